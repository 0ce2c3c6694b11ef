// High-resolution image capture: the camera path with a fake driver and the
// file path with real image files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "CaptureTestSupport.h"
#include "FakeDevices.h"
#include "algorithm/CameraHelper.h"
#include "algorithm/Libapi2D3D.h"
#include "algorithm/Libapi2d.h"

using namespace capture_test;

namespace {

// One full-size frame for the whole suite: the driver writes all of it.
std::shared_ptr<cv::Mat>& SharedFrame()
{
    static std::shared_ptr<cv::Mat> frame =
        std::make_shared<cv::Mat>(kCameraFrameRows, kCameraFrameCols, CV_8UC3, cv::Scalar::all(0));
    return frame;
}

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        info = MeasureInfo::Init(1, "test");
        sentinel = std::make_shared<cv::Mat>(2, 2, CV_8UC3, cv::Scalar::all(1));
        info->SetHqImage(sentinel);
        MutableConfig().camera_cap_fake = "";
        MutableConfig().fake_image_fpath = "";
        WriteTextFile("./exposure.txt", "250\n");
        BindFakeCamera({0, 0x5A, true});
    }

    MeasureInfo* info = nullptr;
    std::shared_ptr<cv::Mat> sentinel;
};

using CameraCapture = CaptureTest;

TEST_F(CameraCapture, FrameIsWrittenIntoTheBufferAndStored)
{
    std::shared_ptr<cv::Mat>& frame = SharedFrame();
    uint8_t* const data = frame->data;

    ASSERT_EQ(Cal2D::LibapiCapHQImage(info, frame), 0);

    ASSERT_EQ(g_cameraCalls.size(), 1u);
    EXPECT_EQ(g_cameraCalls[0].ptr, data);
    EXPECT_EQ(g_cameraCalls[0].ints, (std::vector<int64_t>{250, 5}));
    EXPECT_EQ(frame->data, data) << "the frame goes into the buffer handed in, not a new one";
    EXPECT_EQ(info->GetHqImage(), frame);
    const size_t bytes = frame->total() * frame->elemSize();
    EXPECT_EQ(data[0], 0x5A);
    EXPECT_EQ(data[bytes / 2], 0x5A);
    EXPECT_EQ(data[bytes - 1], 0x5A);
}

TEST_F(CameraCapture, ExposureIsTheFilesFirstIntegerOrZero)
{
    const struct {
        const char* text;
        int64_t exposure;
    } cases[] = {
        {"abc\n", 0}, {"", 0}, {"  -7 \n", -7}, {"12abc", 12}, {"99999999999", 0}, {"3000 17", 3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        WriteTextFile("./exposure.txt", c.text);
        g_cameraCalls.clear();
        ASSERT_EQ(Cal2D::LibapiCapHQImage(info, SharedFrame()), 0);
        ASSERT_EQ(g_cameraCalls.size(), 1u);
        EXPECT_EQ(g_cameraCalls[0].ints, (std::vector<int64_t>{c.exposure, 5}));
    }
}

TEST_F(CameraCapture, MissingExposureFileFailsBeforeTheCamera)
{
    std::remove("./exposure.txt");
    g_nCameraInited = 0;

    testing::internal::CaptureStderr();
    const int ret = Cal2D::LibapiCapHQImage(info, SharedFrame());
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(ret, -1);
    EXPECT_NE(err.find("无法打开文件 exposure.txt 进行读取。\n"), std::string::npos);
    EXPECT_TRUE(g_cameraCalls.empty());
    EXPECT_EQ(g_nCameraInited.load(), 0);
    EXPECT_EQ(info->GetHqImage(), sentinel);
}

// A FIFO would block the read for ever, a device would never end: both are
// an unreadable exposure file.
TEST_F(CameraCapture, ExposureFileThatIsNoRegularFileFailsAtOnce)
{
    std::remove("./exposure.txt");
    ASSERT_EQ(mkfifo("./exposure.txt", 0600), 0);
    g_nCameraInited = 0;

    LogCapture log("exposure_fifo");
    testing::internal::CaptureStderr();
    const int ret = Cal2D::LibapiCapHQImage(info, SharedFrame());
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string text = log.End();
    std::remove("./exposure.txt");

    EXPECT_EQ(ret, -1);
    EXPECT_NE(err.find("无法打开文件 exposure.txt 进行读取。\n"), std::string::npos);
    EXPECT_NE(text.find("./exposure.txt not read: not a regular file (FIFO)"), std::string::npos) << text;
    EXPECT_TRUE(g_cameraCalls.empty());
    EXPECT_EQ(info->GetHqImage(), sentinel);
}

TEST_F(CameraCapture, CameraIsInitialisedOnlyByTheFirstCapture)
{
    g_nCameraInited = 0;

    testing::internal::CaptureStdout();
    ASSERT_EQ(Cal2D::LibapiCapHQImage(info, SharedFrame()), 0);
    const std::string first = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    ASSERT_EQ(Cal2D::LibapiCapHQImage(info, SharedFrame()), 0);
    const std::string second = testing::internal::GetCapturedStdout();

    EXPECT_EQ(first,
              "CCameraHelper::Get()->Init() start \nCCameraHelper::Get()->Init() success\n"
              "Get()->GetFrame start \nGet()->GetFrame success \n");
    EXPECT_EQ(second, "Get()->GetFrame start \nGet()->GetFrame success \n");
    EXPECT_EQ(g_nCameraInited.load(), 1);
    EXPECT_EQ(g_cameraCalls.size(), 2u);
}

TEST_F(CameraCapture, DriverFailureIsAnErrorAndNothingIsStored)
{
    BindFakeCamera({3, 0x11, true});
    LogCapture log("driver_failure");
    testing::internal::CaptureStdout();
    const int ret = Cal2D::LibapiCapHQImage(info, SharedFrame());
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string text = log.End();

    EXPECT_EQ(ret, -1);
    EXPECT_EQ(g_cameraCalls.size(), 1u);
    EXPECT_EQ(info->GetHqImage(), sentinel);
    EXPECT_NE(text.find("CCameraHelper::Get()->GetFrame() has error 3"), std::string::npos) << text;
    EXPECT_EQ(out.find("Get()->GetFrame success"), std::string::npos);
}

TEST_F(CameraCapture, WithoutADriverTheCaptureFails)
{
    CCameraHelper::Get()->Bind({});
    LogCapture log("no_driver");
    const int ret = Cal2D::LibapiCapHQImage(info, SharedFrame());
    const std::string text = log.End();

    EXPECT_EQ(ret, -1);
    EXPECT_EQ(info->GetHqImage(), sentinel);
    EXPECT_NE(text.find("slot 4 == nullptr"), std::string::npos) << text;
}

// Headers over the suite's frame memory: if the shape check were missing,
// the fake would write a whole frame through them.
TEST_F(CameraCapture, BufferUnfitForAFrameIsRefusedBeforeTheDriver)
{
    uint8_t* const data = SharedFrame()->data;
    const int rows = kCameraFrameRows;
    const int cols = kCameraFrameCols;
    const struct {
        const char* what;
        std::shared_ptr<cv::Mat> image;
    } cases[] = {
        {"empty", std::make_shared<cv::Mat>()},
        {"one column short", std::make_shared<cv::Mat>(rows, cols - 1, CV_8UC3, data)},
        {"one row short", std::make_shared<cv::Mat>(rows - 1, cols, CV_8UC3, data)},
        {"transposed", std::make_shared<cv::Mat>(cols, rows, CV_8UC3, data)},
        {"grey", std::make_shared<cv::Mat>(rows, cols, CV_8UC1, data)},
        {"16-bit", std::make_shared<cv::Mat>(rows, cols, CV_16UC3, data)},
        {"not continuous", std::make_shared<cv::Mat>(rows, cols, CV_8UC3, data, size_t(cols) * 3 + 3)},
        {"null", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_cameraCalls.clear();
        std::shared_ptr<cv::Mat> image = c.image;
        EXPECT_EQ(Cal2D::LibapiCapHQImage(info, image), -1);
        EXPECT_TRUE(g_cameraCalls.empty());
        EXPECT_EQ(info->GetHqImage(), sentinel);
    }
}

TEST_F(CameraCapture, OnlyTheExactTextTrueSelectsTheFile)
{
    cv::imwrite("switch.png", cv::Mat(4, 6, CV_8UC3, cv::Scalar(1, 2, 3)));
    MutableConfig().fake_image_fpath = "switch.png";
    for (const char* value : {"True", "TRUE", "true ", " true", "1", ""}) {
        SCOPED_TRACE(value);
        MutableConfig().camera_cap_fake = value;
        g_cameraCalls.clear();
        EXPECT_EQ(Cal2D::LibapiCapHQImage(info, SharedFrame()), 0);
        EXPECT_EQ(g_cameraCalls.size(), 1u);
        EXPECT_EQ(SharedFrame()->size(), cv::Size(kCameraFrameCols, kCameraFrameRows));
    }

    MutableConfig().camera_cap_fake = "true";
    std::remove("./exposure.txt");  // the file path needs no exposure
    g_cameraCalls.clear();
    auto image = std::make_shared<cv::Mat>();
    EXPECT_EQ(Cal2D::LibapiCapHQImage(info, image), 0);
    EXPECT_TRUE(g_cameraCalls.empty());
    EXPECT_EQ(image->size(), cv::Size(6, 4));
    EXPECT_EQ(info->GetHqImage(), image);
}

// ---- file path ----

class FileCapture : public CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        MutableConfig().camera_cap_fake = "true";
    }

    // Captures from path into a fresh buffer; the result code goes to ret.
    std::shared_ptr<cv::Mat> Capture(const std::string& path, int& ret)
    {
        MutableConfig().fake_image_fpath = path;
        auto image = std::make_shared<cv::Mat>(3, 3, CV_8UC3, cv::Scalar::all(9));
        ret = Cal2D::LibapiCapHQImage(info, image);
        return image;
    }
};

cv::Mat Gradient(int rows, int cols, int type)
{
    cv::Mat m(rows, cols, type);
    const int channels = m.channels();
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            for (int k = 0; k < channels; ++k) {
                const int v = (x * 7 + y * 13 + k * 50) % 256;
                if (m.depth() == CV_16U)
                    m.ptr<uint16_t>(y)[x * channels + k] = static_cast<uint16_t>(v * 257);
                else
                    m.ptr<uint8_t>(y)[x * channels + k] = static_cast<uint8_t>(v);
            }
    return m;
}

TEST_F(FileCapture, ColourFileIsReadUnchanged)
{
    const cv::Mat truth = Gradient(40, 60, CV_8UC3);
    ASSERT_TRUE(cv::imwrite("colour.png", truth));
    LogCapture log("colour");
    int ret = -1;
    auto image = Capture("colour.png", ret);
    const std::string text = log.End();

    ASSERT_EQ(ret, 0);
    EXPECT_EQ(info->GetHqImage(), image);
    ASSERT_EQ(image->type(), CV_8UC3);
    EXPECT_EQ(cv::norm(*image, truth, cv::NORM_INF), 0.0);
    EXPECT_NE(text.find("Image read success: colour.png"), std::string::npos) << text;
}

// Files of other depths and channel counts come in as 8-bit BGR, so nothing
// later reads them with the wrong element size.
TEST_F(FileCapture, OtherFormatsBecomeEightBitBgr)
{
    const cv::Mat grey = Gradient(20, 30, CV_8UC1);
    const cv::Mat deep = Gradient(20, 30, CV_16UC3);
    const cv::Mat rgba = Gradient(20, 30, CV_8UC4);
    ASSERT_TRUE(cv::imwrite("grey.png", grey));
    ASSERT_TRUE(cv::imwrite("deep.png", deep));
    ASSERT_TRUE(cv::imwrite("rgba.png", rgba));

    cv::Mat greyBgr, deepBgr, rgbaBgr;
    cv::cvtColor(grey, greyBgr, cv::COLOR_GRAY2BGR);
    deep.convertTo(deepBgr, CV_8U, 1.0 / 257.0);
    cv::cvtColor(rgba, rgbaBgr, cv::COLOR_BGRA2BGR);
    const struct {
        const char* path;
        cv::Mat expected;
    } cases[] = {{"grey.png", greyBgr}, {"deep.png", deepBgr}, {"rgba.png", rgbaBgr}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        int ret = -1;
        auto image = Capture(c.path, ret);
        ASSERT_EQ(ret, 0);
        ASSERT_EQ(image->type(), CV_8UC3);
        EXPECT_LE(cv::norm(*image, c.expected, cv::NORM_INF), 1.0);
    }
}

// A JPEG whose EXIF block says "rotate 90": the pixels are taken as stored.
TEST_F(FileCapture, ExifOrientationIsIgnored)
{
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", Gradient(30, 80, CV_8UC3), jpeg));
    const std::vector<uint8_t> app1 = {
        0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0,            // APP1, length 34
        'I', 'I', 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00,                 // TIFF header
        0x01, 0x00,                                                   // one entry
        0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,  // Orientation = 6
        0x00, 0x00, 0x00, 0x00};                                      // no next IFD
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    {
        std::ofstream out("rotated.jpg", std::ios::binary);
        out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    }
    ASSERT_EQ(cv::imread("rotated.jpg", cv::IMREAD_COLOR).size(), cv::Size(30, 80))
        << "the file must carry an orientation OpenCV would apply";

    int ret = -1;
    auto image = Capture("rotated.jpg", ret);
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(image->size(), cv::Size(80, 30));
}

TEST_F(FileCapture, MissingEmptyOrBrokenFileFailsAndStoresNothing)
{
    WriteTextFile("broken.png", "not an image at all");
    int n = 0;
    for (const char* path : {"no_such_file.png", "", "broken.png", "."}) {
        SCOPED_TRACE(path);
        LogCapture log("bad_file_" + std::to_string(n++));
        int ret = 0;
        auto image = Capture(path, ret);
        const std::string text = log.End();

        EXPECT_EQ(ret, -445);
        EXPECT_TRUE(image->empty());
        EXPECT_EQ(info->GetHqImage(), sentinel);
        EXPECT_NE(text.find(std::string("dst_im.empty() dst_im : ") + path + "\n"), std::string::npos) << text;
    }
}

// Each of these once blocked the camera thread in the decoder for ever or fed
// it without end; now each is a file that cannot be read, said with its reason.
TEST_F(FileCapture, FileThatIsNoRegularFileOrTooLargeFailsAtOnce)
{
    for (const char* name : {"fifo.png", "zero.png", "dir.png", "big.png"}) std::remove(name);
    ASSERT_EQ(mkfifo("fifo.png", 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", "zero.png"), 0);
    ASSERT_EQ(mkdir("dir.png", 0700), 0);
    {
        // Sparse: one byte over the bound costs no disk.
        std::ofstream big("big.png", std::ios::binary);
    }
    ASSERT_EQ(truncate("big.png", (off_t{256} << 20) + 1), 0);

    const struct {
        const char* path;
        const char* reason;
    } cases[] = {{"fifo.png", "not a regular file (FIFO)"},
                 {"/dev/zero", "not a regular file (character device)"},
                 {"/dev/urandom", "not a regular file (character device)"},
                 {"zero.png", "not a regular file (character device)"},
                 {"dir.png", "not a regular file (directory)"},
                 {"big.png", "larger than 268435456 bytes (268435457)"}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log("not_regular_" + std::to_string(n++));
        int ret = 0;
        auto image = Capture(c.path, ret);
        const std::string text = log.End();

        EXPECT_EQ(ret, -445);
        EXPECT_TRUE(image->empty());
        EXPECT_EQ(info->GetHqImage(), sentinel);
        EXPECT_NE(text.find(std::string(c.path) + " not read: " + c.reason), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("dst_im.empty() dst_im : ") + c.path + "\n"), std::string::npos) << text;
    }
    for (const char* name : {"fifo.png", "zero.png", "big.png"}) std::remove(name);
    rmdir("dir.png");
}

// The matrix handed in is normally the stored image, which a host copy may be
// reading: the file goes into a new matrix, on success and on failure alike.
TEST_F(FileCapture, FileIsReadIntoANewMatrixNeverIntoTheOneHandedIn)
{
    ASSERT_TRUE(cv::imwrite("fresh.png", Gradient(4, 6, CV_8UC3)));
    const std::shared_ptr<cv::Mat> held = sentinel;  // a reader's reference
    const cv::Mat before = held->clone();
    const uint8_t* const pixels = held->data;
    const struct {
        const char* path;
        int ret;
    } cases[] = {{"fresh.png", 0}, {"no_such_file.png", -445}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        MutableConfig().fake_image_fpath = c.path;
        std::shared_ptr<cv::Mat> image = held;
        EXPECT_EQ(Cal2D::LibapiCapHQImage(info, image), c.ret);
        EXPECT_NE(image, held);
        EXPECT_EQ(image->empty(), c.ret != 0);
        EXPECT_EQ(held->data, pixels);
        EXPECT_EQ(cv::norm(*held, before, cv::NORM_INF), 0.0);
    }
    EXPECT_EQ(info->GetHqImage()->size(), cv::Size(6, 4));
}

// A camera-like picture: noise over a bright plate, so a decode is no
// trivial pattern.
cv::Mat NoisyScene(int rows, int cols)
{
    cv::Mat m(rows, cols, CV_8UC3);
    cv::RNG rng(31);
    rng.fill(m, cv::RNG::UNIFORM, 40, 120);
    cv::rectangle(m, cv::Rect(cols / 4, rows / 4, cols / 2, rows / 3), cv::Scalar(190, 195, 200), cv::FILLED);
    return m;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// What the capture must give for a file: imread's pixels, bit for bit.
cv::Mat ReadAsImread(const std::string& path)
{
    return cv::imread(path, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
}

// A buffer of the file's size that nobody else holds is filled in place, as
// the camera path fills it, again and again; the pixels are imread's.
TEST_F(FileCapture, FileIsDecodedIntoAnUnsharedBufferOfItsSize)
{
    const cv::Mat scene = NoisyScene(120, 160);
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", scene, jpeg));
    WriteBytes("scene.jpg", jpeg);
    // A cut-off JPEG decodes partly, the rest filled in by the decoder.
    WriteBytes("cut.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2));
    ASSERT_TRUE(cv::imwrite("scene.png", scene));

    // A cut-off JPEG too: from the bytes read, never opened again by name,
    // its missing rows as imread makes them.
    for (const char* path : {"scene.jpg", "scene.png", "cut.jpg"}) {
        SCOPED_TRACE(path);
        const cv::Mat truth = ReadAsImread(path);
        ASSERT_EQ(truth.size(), scene.size());
        MutableConfig().fake_image_fpath = path;
        auto image = std::make_shared<cv::Mat>(scene.rows, scene.cols, CV_8UC3, cv::Scalar::all(9));
        for (int run = 0; run < 2; ++run) {
            const uint8_t* const pixels = image->data;
            ASSERT_EQ(Cal2D::LibapiCapHQImage(info, image), 0);
            EXPECT_EQ(image->data, pixels) << "run " << run;
            EXPECT_EQ(cv::norm(*image, truth, cv::NORM_INF), 0.0) << "run " << run;
            EXPECT_EQ(info->GetHqImage(), image);
            info->SetHqImage(nullptr);  // taken out of the store, as the camera plug-in does
        }
    }
}

// Pixels that another matrix still shares (a late ROI worker's view of the
// last frame) are never written, nor is a buffer of another size reused.
TEST_F(FileCapture, SharedOrMisfitBufferIsNotWritten)
{
    ASSERT_TRUE(cv::imwrite("scene.png", NoisyScene(120, 160)));
    const cv::Mat truth = ReadAsImread("scene.png");
    MutableConfig().fake_image_fpath = "scene.png";

    auto image = std::make_shared<cv::Mat>(Gradient(120, 160, CV_8UC3));
    const cv::Mat view = (*image)(cv::Rect(10, 20, 30, 40));
    const cv::Mat viewBefore = view.clone();
    ASSERT_EQ(Cal2D::LibapiCapHQImage(info, image), 0);
    EXPECT_NE(image->data, view.datastart);
    EXPECT_EQ(cv::norm(view, viewBefore, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(*image, truth, cv::NORM_INF), 0.0);

    auto small = std::make_shared<cv::Mat>(Gradient(60, 80, CV_8UC3));
    ASSERT_EQ(Cal2D::LibapiCapHQImage(info, small), 0);
    EXPECT_EQ(cv::norm(*small, truth, cv::NORM_INF), 0.0);
}

// Bytes that look like an image but hold no readable header leave a buffer
// of the right size untouched inside the decoder: the capture must still
// fail rather than pass the last frame off as this file's.
TEST_F(FileCapture, UnreadableFileFailsEvenWithAReusableBuffer)
{
    const std::vector<uint8_t> junk(300, 0x5C);
    std::vector<uint8_t> jpegStart = {0xFF, 0xD8, 0xFF, 0xE0};
    jpegStart.insert(jpegStart.end(), junk.begin(), junk.end());
    std::vector<uint8_t> pngStart = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    pngStart.insert(pngStart.end(), junk.begin(), junk.end());
    WriteBytes("junk.jpg", jpegStart);
    WriteBytes("junk.png", pngStart);
    WriteBytes("text.png", junk);

    // Last frames of a camera's size and of a few pixels only.
    for (const cv::Size last : {cv::Size(160, 120), cv::Size(2, 1)}) {
        for (const char* path : {"junk.jpg", "junk.png", "text.png"}) {
            SCOPED_TRACE(std::string(path) + " into " + std::to_string(last.width) + "x" +
                         std::to_string(last.height));
            MutableConfig().fake_image_fpath = path;
            auto image = std::make_shared<cv::Mat>(Gradient(last.height, last.width, CV_8UC3));
            EXPECT_EQ(Cal2D::LibapiCapHQImage(info, image), -445);
            EXPECT_TRUE(image->empty());
            EXPECT_EQ(info->GetHqImage(), sentinel);
        }
    }
}

// The size the header declares is checked before any pixel is made: the
// configured w x h where set (the intrinsics describe an image of that size),
// else at most the camera's frame. A few hundred bytes may declare gigabytes.
TEST_F(FileCapture, DeclaredSizeIsCheckedBeforeDecoding)
{
    const cv::Mat scene = NoisyScene(120, 160);
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", scene, jpeg));
    WriteBytes("right.jpg", jpeg);
    ASSERT_TRUE(cv::imwrite("right.png", scene));
    cv::Mat half, twice;
    cv::resize(scene, half, cv::Size(80, 60));
    cv::resize(scene, twice, cv::Size(320, 240));
    ASSERT_TRUE(cv::imwrite("half.jpg", half));
    ASSERT_TRUE(cv::imwrite("twice.png", twice));
    ASSERT_TRUE(cv::imwrite("turned.png", scene.t()));
    ASSERT_TRUE(cv::imwrite("scene.bmp", scene));

    // A small JPEG whose frame header says 30000 x 30000; a PNG header saying
    // the same before a few IDAT bytes.
    std::vector<uint8_t> small;
    ASSERT_TRUE(cv::imencode(".jpg", NoisyScene(8, 8), small));
    const size_t sof = std::string(small.begin(), small.end()).find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    for (size_t at : {sof + 5, sof + 7}) {
        small[at] = 30000 >> 8;
        small[at + 1] = 30000 & 0xFF;
    }
    WriteBytes("huge.jpg", small);
    std::vector<uint8_t> png;
    ASSERT_TRUE(cv::imencode(".png", NoisyScene(8, 8), png));
    for (size_t at : {size_t{16}, size_t{20}}) {
        png[at] = 0;
        png[at + 1] = 0;
        png[at + 2] = 30000 >> 8;
        png[at + 3] = 30000 & 0xFF;
    }
    WriteBytes("huge.png", png);

    const char* const kUnset = "the camera's frame is 9344 x 7000";
    const struct {
        const char* name;
        int w, h;  // settings
        const char* path;
        int ret;
        const char* line;  // in the log; for 0 the image is imread's
    } cases[] = {
        {"configured size, JPEG", 160, 120, "right.jpg", 0, nullptr},
        {"configured size, PNG", 160, 120, "right.png", 0, nullptr},
        {"no size set", 0, 0, "right.png", 0, nullptr},
        {"only the width set", 160, 0, "right.jpg", 0, nullptr},
        {"half size", 160, 120, "half.jpg", -445, "half.jpg is 80 x 60 pixels, the settings w x h say 160 x 120"},
        {"double size", 160, 120, "twice.png", -445, "twice.png is 320 x 240 pixels, the settings w x h say 160 x 120"},
        {"turned", 160, 120, "turned.png", -445, "turned.png is 120 x 160 pixels, the settings w x h say 160 x 120"},
        {"other height, width only set", 80, 0, "right.jpg", -445, "right.jpg is 160 x 120 pixels, the settings w x h say 80 x 0"},
        {"JPEG beyond the frame", 0, 0, "huge.jpg", -445, kUnset},
        {"PNG beyond the frame", 0, 0, "huge.png", -445, kUnset},
        {"JPEG declaring other than set", 160, 120, "huge.jpg", -445, "huge.jpg is 30000 x 30000 pixels, the settings w x h say 160 x 120"},
        {"no JPEG or PNG header", 0, 0, "scene.bmp", -445, "scene.bmp: no JPEG or PNG header stating the image size"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MutableConfig().w = c.w;
        MutableConfig().h = c.h;
        info->SetHqImage(sentinel);
        LogCapture log("declared_size_" + std::to_string(n++));
        int ret = 1;
        auto image = Capture(c.path, ret);
        const std::string text = log.End();

        EXPECT_EQ(ret, c.ret);
        if (c.ret == 0) {
            EXPECT_EQ(cv::norm(*image, ReadAsImread(c.path), cv::NORM_INF), 0.0);
            EXPECT_TRUE(info->GetHqImage() == image);
        } else {
            EXPECT_TRUE(image->empty());
            EXPECT_TRUE(info->GetHqImage() == sentinel);
            EXPECT_NE(text.find(c.line), std::string::npos) << text;
        }
    }
    MutableConfig().w = 0;
    MutableConfig().h = 0;
}

TEST(ReadHQImage, ReadsIntoTheGivenMatrix)
{
    cv::imwrite("direct.png", cv::Mat(5, 7, CV_8UC3, cv::Scalar(10, 20, 30)));
    cv::Mat dst(2, 2, CV_8UC1);
    EXPECT_EQ(Cal2D::LibapiReadHQImage("direct.png", dst), 0);
    EXPECT_EQ(dst.size(), cv::Size(7, 5));
    EXPECT_EQ(dst.at<cv::Vec3b>(4, 6), cv::Vec3b(10, 20, 30));

    EXPECT_EQ(Cal2D::LibapiReadHQImage("missing.png", dst), -445);
    EXPECT_TRUE(dst.empty());
}

TEST(CaptureArguments, NullRecordOrImageIsRefused)
{
    auto image = std::make_shared<cv::Mat>();
    EXPECT_EQ(Cal2D::LibapiCapHQImage(nullptr, image), -1);
}

}  // namespace
