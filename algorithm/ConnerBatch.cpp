/*
 * Reads the folder list into memory, then takes the folders in turn: image first, box numbers
 * second. Each box is clipped to the image, cropped and handed to one ConnersProcessor that serves
 * the whole run. An image or box file that cannot be read costs only its own folder, and a search
 * that throws costs only its own box; a list that cannot be read is what makes the run return -1.
 * The corners themselves are not used here, since the run reports only how many searches it made
 * and the counter g_connersFoundCount.
 */
#include "algorithm/ConnerBatch.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "algorithm/CameraHelper.h"
#include "algorithm/CaptureSize.h"
#include "algorithm/ConnersProcessor.h"
#include "utils/BoundedFile.h"
#include "utils/Log.h"

namespace {

constexpr const char* kOp = "RunCornerBatch";
constexpr size_t kValuesPerBox = 8;

// Lines as a user wrote them: files saved on Windows end in CR, and blank
// lines name no folder.
std::vector<std::string> ReadListFile(std::istream& in)
{
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        // The CR has to go before the blank test, which knows only spaces and tabs: a line holding
        // just a CR would otherwise count as a folder name. Spaces around a real name are kept.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.find_first_not_of(" \t") == std::string::npos) {
            continue;
        }
        lines.push_back(line);
    }
    return lines;
}

// A file that is missing is skipped silently, as a folder without boxes; one
// that is no regular file within the bound is skipped with a log line.
bool ReadInput(const std::string& path, size_t maxBytes, std::string& bytes)
{
    std::string reason;
    const FileCheck check = ReadBoundedFile(path, maxBytes, bytes, &reason);
    if (check == FileCheck::kRefused) {
        std::cerr << path << " not read: " << reason << std::endl;
        LOG_PRINT(2, kOp, "%s not read: %s", path.c_str(), reason.c_str());
    }
    return check == FileCheck::kOk;
}

// Reading stops at the first token that is not an int or does not fit one, and the values before
// it are kept: "10 20 x 30" gives 10 and 20. An empty file gives an empty list, so its folder has
// no boxes to search.
std::vector<int> ReadBoxValues(const std::string& bytes)
{
    std::vector<int> values;
    std::istringstream in(bytes);
    in.imbue(std::locale::classic());  // whatever the host's global locale
    int v = 0;
    while (in >> v) {
        values.push_back(v);
    }
    return values;
}

// The box of group k as the detector's file gives it: left/top from the
// top-left corner, width from the top edge, height from the left edge.
// 64-bit so that garbage values cannot overflow before clipping.
struct Box {
    int64_t x;
    int64_t y;
    int64_t w;
    int64_t h;
};

// Needs (k + 1) * 8 values in the list; the caller's loop bound ensures that. The group 100 50 300
// 52 298 110 98 108 gives x 100, y 50, w 300 - 100 = 200 and h 108 - 50 = 58. Corners in another
// order can make w or h negative.
Box BoxOfGroup(const std::vector<int>& values, size_t k)
{
    const size_t b = k * kValuesPerBox;
    const int64_t tlx = values[b + 0];
    const int64_t tly = values[b + 1];
    const int64_t trx = values[b + 2];
    const int64_t bly = values[b + 7];
    return Box{tlx, tly, trx - tlx, bly - tly};
}

// The part of the box inside the image; empty when nothing is left.
cv::Rect ClipToImage(const Box& box, cv::Size size)
{
    // A box with x -10 and w 50 on an image 640 wide runs from 0 to 40, so it loses its left 10
    // columns instead of being shifted. A negative w or h puts the end before the start and comes
    // out empty. What remains lies within the image size, so the casts to int lose nothing.
    const int64_t x0 = std::max<int64_t>(box.x, 0);
    const int64_t y0 = std::max<int64_t>(box.y, 0);
    const int64_t x1 = std::min<int64_t>(box.x + box.w, size.width);
    const int64_t y1 = std::min<int64_t>(box.y + box.h, size.height);
    if (x1 <= x0 || y1 <= y0) {
        return cv::Rect();
    }
    return cv::Rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                    static_cast<int>(y1 - y0));
}

cv::Mat ReadImage(const std::string& path)
{
    // A folder without its image is skipped silently; OpenCV would warn.
    std::string bytes;
    // An empty file stops here too, because the one-row Mat below needs at least one byte to point
    // at.
    if (!ReadInput(path, kImageFileMaxBytes, bytes) || bytes.empty()) {
        return cv::Mat();
    }
    // The header's size first: a few hundred bytes may declare gigabytes.
    int rows = 0;
    int cols = 0;
    // Rows and columns are each held to their own limit, whatever the total area. When no size can
    // be read from the header, the decision is left to the decoder.
    if (ReadImageFileSize(bytes, rows, cols) && (rows > kCameraFrameRows || cols > kCameraFrameCols)) {
        std::cerr << path << " not read: " << cols << " x " << rows << " pixels, beyond the camera's frame of "
                  << kCameraFrameCols << " x " << kCameraFrameRows << std::endl;
        LOG_PRINT(2, kOp, "%s not read: %d x %d pixels, beyond the camera's frame", path.c_str(), cols, rows);
        return cv::Mat();
    }
    try {
        // As stored: the boxes index the pixels, not an EXIF-rotated view.
        const cv::Mat encoded(1, static_cast<int>(bytes.size()), CV_8UC1, &bytes[0]);
        // The input Mat only wraps the string's memory, while the decoded image owns its pixels
        // and so outlives bytes. Data that cannot be decoded gives an empty Mat, which the caller
        // skips.
        return cv::imdecode(encoded, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    } catch (const std::exception& e) {
        LOG_PRINT(2, kOp, "cv::imdecode(%s): %s", path.c_str(), e.what());
        return cv::Mat();
    }
}

}  // namespace

bool FileExists(const std::string& path)
{
    // SIZE_MAX as the bound keeps the file's size from deciding the answer.
    return BoundedFile(path, SIZE_MAX).ok();
}

int RunCornerBatch()
{
    ConnersProcessor connersProcessor;
    std::vector<cv::Point2f> trueConners;

    std::string listText;
    std::string reason;
    const FileCheck check = ReadBoundedFile("./path.txt", kListFileMaxBytes, listText, &reason);
    if (check != FileCheck::kOk) {
        std::cerr << "Failed to open path.txt" << std::endl;
        if (check == FileCheck::kRefused) {
            std::cerr << "./path.txt not read: " << reason << std::endl;
            LOG_PRINT(2, kOp, "./path.txt not read: %s", reason.c_str());
        }
        LOG_PRINT(2, kOp, "!list.is_open() (./path.txt)");
        return -1;
    }
    std::istringstream list(listText);
    const std::vector<std::string> file_list = ReadListFile(list);

    int count = 0;
    for (size_t i = 0; i < file_list.size(); ++i) {
        std::string file_path = file_list[i];
        std::replace(file_path.begin(), file_path.end(), '\\', '/');
        std::cout << i + 1 << " : " << file_path << std::endl;

        const std::string im_hq_path = file_path + "/output.jpg";
        const cv::Mat im_hq = ReadImage(im_hq_path);
        if (im_hq.empty()) {
            continue;
        }
        const std::string conners_file_path = file_path + "/roi_conners.txt";
        std::string boxText;
        if (!ReadInput(conners_file_path, kNumberFileMaxBytes, boxText)) {
            continue;
        }
        const std::vector<int> float_list = ReadBoxValues(boxText);

        // The integer division drops an incomplete last group: 19 values make 2 boxes and the last
        // 3 are ignored.
        for (size_t k = 0; k < float_list.size() / kValuesPerBox; ++k) {
            const Box box = BoxOfGroup(float_list, k);
            const cv::Rect roi = ClipToImage(box, im_hq.size());
            if (roi.empty()) {
                std::cerr << conners_file_path << " box " << k << " (" << box.x << ", " << box.y << ", "
                          << box.w << " x " << box.h << ") covers nothing of the " << im_hq.cols << " x "
                          << im_hq.rows << " image: skipped" << std::endl;
                LOG_PRINT(2, kOp, "roi.empty() (%s box %zu)", conners_file_path.c_str(), k);
                continue;
            }
            if (roi.x != box.x || roi.y != box.y || roi.width != box.w || roi.height != box.h) {
                LOG_PRINT(2, kOp, "%s box %zu clipped to %d %d %d %d", conners_file_path.c_str(), k, roi.x,
                          roi.y, roi.width, roi.height);
            }
            // The crop is a view into im_hq, not a copy, so anything written to it would also show
            // in later boxes that overlap this one.
            const cv::Mat _roi_im = im_hq(roi);
            // The vector is reused between boxes; clearing it keeps one box's corners out of the
            // next search.
            trueConners.clear();
            try {
                connersProcessor.Process(_roi_im, trueConners, im_hq_path, static_cast<int>(k));
            } catch (const std::exception& e) {
                std::cerr << conners_file_path << " box " << k << ": corner search failed: " << e.what()
                          << std::endl;
                LOG_PRINT(2, kOp, "connersProcessor.Process (%s box %zu): %s", conners_file_path.c_str(), k,
                          e.what());
            } catch (...) {
                std::cerr << conners_file_path << " box " << k << ": corner search failed" << std::endl;
                LOG_PRINT(2, kOp, "connersProcessor.Process (%s box %zu): unknown exception",
                          conners_file_path.c_str(), k);
            }
            // Searches that threw are counted as well, but boxes that were skipped as empty are
            // not. The index k does count those, so it stays the box's position in its file.
            ++count;
            std::cout << count << " " << g_connersFoundCount.load() << std::endl;
        }
    }
    std::cout << count << " " << g_connersFoundCount.load() << std::endl;
    return 0;
}
