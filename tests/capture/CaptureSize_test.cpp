// The image header read that decides whether the camera-sized capture buffer
// is made ahead: it must agree with what the decoder makes of the file, and
// never read past a header that is cut off.

#include "algorithm/CaptureSize.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "CaptureTestSupport.h"

using namespace capture_test;

namespace {

std::string Encode(const std::string& ext, const cv::Size& size, const std::vector<int>& params = {})
{
    cv::Mat image(size, CV_8UC3);
    cv::randu(image, 0, 255);
    std::vector<uchar> bytes;
    EXPECT_TRUE(cv::imencode(ext, image, bytes, params));
    return std::string(bytes.begin(), bytes.end());
}

// The first bytes of a PNG stating width x height; nothing after the header.
std::string PngHeader(uint32_t width, uint32_t height)
{
    std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(static_cast<char>((v >> shift) & 0xFF));
    return b + std::string("\x08\x02\0\0\0", 5);
}

struct EncodedCase {
    const char* name;
    std::string bytes;
};

TEST(ReadImageFileSize, AgreesWithTheDecoder)
{
    const std::vector<int> progressive = {cv::IMWRITE_JPEG_PROGRESSIVE, 1};
    const std::vector<EncodedCase> cases = {
        {"jpeg", Encode(".jpg", {641, 479})},
        {"progressive jpeg", Encode(".jpg", {37, 1025}, progressive)},
        {"png", Encode(".png", {1, 3})},
        {"png, wide", Encode(".png", {2049, 2})},
    };
    for (const EncodedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat decoded = cv::imdecode(std::vector<uchar>(c.bytes.begin(), c.bytes.end()),
                                             cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        ASSERT_FALSE(decoded.empty());
        int rows = -1;
        int cols = -1;
        ASSERT_TRUE(ReadImageFileSize(c.bytes, rows, cols));
        EXPECT_EQ(rows, decoded.rows);
        EXPECT_EQ(cols, decoded.cols);
    }
}

TEST(ReadImageFileSize, JpegSizeIsFoundPastOtherSegments)
{
    // A comment segment before the frame header, and fill bytes before its marker.
    std::string jpeg = Encode(".jpg", {300, 200});
    const std::string comment("\xFF\xFF\xFF\xFE\x00\x07" "abcde", 11);
    jpeg.insert(2, comment);
    int rows = -1;
    int cols = -1;
    ASSERT_TRUE(ReadImageFileSize(jpeg, rows, cols));
    EXPECT_EQ(rows, 200);
    EXPECT_EQ(cols, 300);
}

TEST(ReadImageFileSize, NoSizeFromWhatStatesNone)
{
    const std::string jpeg = Encode(".jpg", {64, 48});
    const std::string png = Encode(".png", {64, 48});
    std::vector<EncodedCase> cases = {
        {"empty", ""},
        {"bmp", Encode(".bmp", {64, 48})},
        {"text", "P3 64 48 255"},
        {"png of width 0", PngHeader(0, 48)},
        {"png wider than int", PngHeader(0x80000000u, 48)},
        {"jpeg with a segment length below 2", std::string("\xFF\xD8\xFF\xE0\x00\x01", 6)},
        {"jpeg with a scan before any frame", std::string("\xFF\xD8\xFF\xDA\x00\x08", 6)},
    };
    // Every cut through the headers, so a read past the end shows under ASan.
    for (size_t n = 0; n < 24; ++n)
        cases.push_back({"cut-off png", png.substr(0, n)});
    size_t frame = jpeg.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    for (size_t n = 0; n < frame + 9; ++n)
        cases.push_back({"cut-off jpeg", jpeg.substr(0, n)});
    for (const EncodedCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.bytes.size()) + " bytes");
        int rows = -1;
        int cols = -1;
        EXPECT_FALSE(ReadImageFileSize(c.bytes, rows, cols));
        EXPECT_EQ(rows, -1);
        EXPECT_EQ(cols, -1);
    }
}

TEST(CaptureFillsCameraFrame, OnlyTheCameraOrAFileOfItsSize)
{
    struct Case {
        const char* name;
        const char* fake;
        std::string file;  // written to ./capture_size.png when not empty
        bool fills;
    };
    const Case cases[] = {
        {"camera", "", "", true},
        {"file of the camera's size", "true", PngHeader(9344, 7000), true},
        {"file of the sample's size", "true", PngHeader(4672, 3500), false},
        {"file turned", "true", PngHeader(7000, 9344), false},
        {"file missing", "true", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove("./capture_size.png");
        if (!c.file.empty())
            WriteTextFile("./capture_size.png", c.file);
        MutableConfig().camera_cap_fake = c.fake;
        MutableConfig().fake_image_fpath = "./capture_size.png";
        EXPECT_EQ(CaptureFillsCameraFrame(), c.fills);
    }
    MutableConfig().camera_cap_fake = "";
}

}  // namespace
