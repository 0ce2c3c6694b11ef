// High-resolution image capture: from the camera driver or from a file.

#include <iostream>
#include <sstream>

#include <opencv2/imgcodecs.hpp>

#include "algorithm/CameraHelper.h"
#include "algorithm/CaptureSize.h"
#include "algorithm/Libapi2D3D.h"
#include "algorithm/Libapi2d.h"
#include "utils/BoundedFile.h"
#include "utils/Config.h"
#include "utils/Log.h"

namespace {

// The driver writes rows x cols x 3 bytes straight into the buffer, so any
// other shape would be overrun.
bool IsCameraFrameBuffer(const cv::Mat& image)
{
    return !image.empty() && image.isContinuous() && image.type() == CV_8UC3 &&
           image.rows == kCameraFrameRows && image.cols == kCameraFrameCols;
}

constexpr int kReadFlags = cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION;

// imdecode leaves a target of the right size untouched, and hands it back as
// if decoded, when the bytes hold no readable image header. A decode writes
// every byte, so if all these marks survive, nothing may have been written:
// the bytes are then decoded once more into new pixels, which tells for sure.
constexpr size_t kMarks = 16;

uchar MarkValue(size_t k)
{
    return static_cast<uchar>(0xA5u ^ (k * 37u));
}

size_t MarkOffset(const cv::Mat& m, size_t k)
{
    return k * (m.total() * m.elemSize() / kMarks);
}

void SetMarks(cv::Mat& m)
{
    for (size_t k = 0; k < kMarks; ++k)
        m.data[MarkOffset(m, k)] = MarkValue(k);
}

bool AllMarksLeft(const cv::Mat& m)
{
    for (size_t k = 0; k < kMarks; ++k)
        if (m.data[MarkOffset(m, k)] != MarkValue(k))
            return false;
    return true;
}

// libjpeg's file reader ends a cut-off JPEG as if an end-of-image marker
// followed its last byte: the rows it never reached come out grey. The same
// marker after the bytes read gives the memory reader the same ending.
bool IsCutOffJpeg(const std::string& bytes)
{
    const auto at = [&](size_t k) { return static_cast<uchar>(bytes[k]); };
    const size_t n = bytes.size();
    const bool jpeg = n >= 3 && at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF;
    return jpeg && !(n >= 5 && at(n - 2) == 0xFF && at(n - 1) == 0xD9);
}

// The size the image must have: the configured w x h where set, since the
// intrinsics and the undistortion describe an image of that size; where not
// set, at most the camera's frame. Logs and returns false for any other.
bool DeclaredSizeFits(const std::string& path, int rows, int cols)
{
    const Config& cfg = *Config::Get();
    const bool widthSet = cfg.w > 0;
    const bool heightSet = cfg.h > 0;
    const bool fits = (widthSet ? cols == cfg.w : cols <= kCameraFrameCols) &&
                      (heightSet ? rows == cfg.h : rows <= kCameraFrameRows);
    if (fits)
        return true;
    if (widthSet && heightSet)
        LOG_PRINT(2, "Cal2D::LibapiReadHQImage", "%s is %d x %d pixels, the settings w x h say %d x %d",
                  path.c_str(), cols, rows, cfg.w, cfg.h);
    else
        LOG_PRINT(2, "Cal2D::LibapiReadHQImage",
                  "%s is %d x %d pixels, the settings w x h say %d x %d and the camera's frame is %d x %d",
                  path.c_str(), cols, rows, cfg.w, cfg.h, kCameraFrameCols, kCameraFrameRows);
    return false;
}

// Decodes into dst_im's own pixels when they have the image's size and type
// and no other matrix shares them (so no reader sees them change), as the
// camera fills its buffer; otherwise into new pixels.
void Decode(const cv::Mat& bytes, cv::Mat& dst_im)
{
    if (dst_im.u == nullptr || dst_im.u->refcount != 1 || !dst_im.isContinuous() ||
        dst_im.total() * dst_im.elemSize() < kMarks)
        dst_im.release();
    const bool marked = !dst_im.empty();
    if (marked)
        SetMarks(dst_im);
    cv::imdecode(bytes, kReadFlags, &dst_im);
    if (marked && !dst_im.empty() && dst_im.isContinuous() && AllMarksLeft(dst_im))
        dst_im = cv::imdecode(bytes, kReadFlags);
}

int ReadExposure(std::istream& file)
{
    int exposure = 0;
    if (!(file >> exposure)) {
        exposure = 0;  // an overflowing number leaves the limit behind
    }
    return exposure;
}

int CaptureFromCamera(MeasureInfo* measureInfo, std::shared_ptr<cv::Mat>& image)
{
    std::string text;
    std::string reason;
    const FileCheck check = ReadBoundedFile("./exposure.txt", kNumberFileMaxBytes, text, &reason);
    if (check != FileCheck::kOk) {
        std::cerr << "无法打开文件 exposure.txt 进行读取。\n";
        if (check == FileCheck::kRefused)
            LOG_PRINT(2, "Cal2D::LibapiCapHQImage", "./exposure.txt not read: %s", reason.c_str());
        return -1;
    }
    std::istringstream file(text);
    file.imbue(std::locale::classic());  // whatever the host's global locale
    const int exposure = ReadExposure(file);

    if (!IsCameraFrameBuffer(*image)) {
        LOG_PRINT(2, "Cal2D::LibapiCapHQImage",
                  "image is not a continuous CV_8UC3 %d x %d buffer: rows %d cols %d type %d continuous %d",
                  kCameraFrameRows, kCameraFrameCols, image->rows, image->cols, image->type(),
                  image->isContinuous() ? 1 : 0);
        return -1;
    }

    if (g_nCameraInited.load() == 0) {
        std::cout << "CCameraHelper::Get()->Init() start " << std::endl;
        CCameraHelper::Get()->Init();
        g_nCameraInited.store(1);
        std::cout << "CCameraHelper::Get()->Init() success" << std::endl;
    }

    std::cout << "Get()->GetFrame start " << std::endl;
    const int ret = CCameraHelper::Get()->GetFrame(image->data, exposure, 5);
    if (ret != 0) {
        LOG_PRINT(2, "Cal2D::LibapiCapHQImage", "CCameraHelper::Get()->GetFrame() has error %d", ret);
        return -1;
    }
    std::cout << "Get()->GetFrame success " << std::endl;

    measureInfo->SetHqImage(image);
    return 0;
}

}  // namespace

int Cal2D::LibapiCapHQImage(MeasureInfo* measureInfo, std::shared_ptr<cv::Mat>& image)
{
    if (measureInfo == nullptr || image == nullptr) {
        LOG_PRINT(2, "Cal2D::LibapiCapHQImage", "measureInfo == nullptr || image == nullptr");
        return -1;
    }

    if (Config::Get()->camera_cap_fake == "true") {
        // Into the buffer handed in, as the camera fills it, unless someone
        // else holds it too (the store, a host copy or a late ROI worker may
        // still be reading its pixels): then into a new matrix.
        if (image.use_count() != 1)
            image = std::make_shared<cv::Mat>();
        const int ret = LibapiReadHQImage(Config::Get()->fake_image_fpath, *image);
        if (ret != 0) {
            return ret;
        }
        measureInfo->SetHqImage(image);
        return 0;
    }
    return CaptureFromCamera(measureInfo, image);
}

int Cal2D::LibapiReadHQImage(std::string path, cv::Mat& dst_im)
{
    // First the file itself: a FIFO would block the decoder for ever and a
    // device would feed it without end.
    std::string bytes;
    std::string reason;
    const FileCheck check = ReadBoundedFile(path, kImageFileMaxBytes, bytes, &reason);
    if (check == FileCheck::kRefused)
        LOG_PRINT(2, "Cal2D::LibapiReadHQImage", "%s not read: %s", path.c_str(), reason.c_str());
    // The size is taken from the header before any pixel is made: a few
    // hundred bytes can declare an image of gigabytes.
    int rows = 0;
    int cols = 0;
    bool sized = false;
    if (check == FileCheck::kOk && !bytes.empty()) {
        sized = ReadImageFileSize(bytes, rows, cols);
        if (!sized)
            LOG_PRINT(2, "Cal2D::LibapiReadHQImage", "%s: no JPEG or PNG header stating the image size",
                      path.c_str());
    }
    // The rest of the analysis reads the image as 8-bit BGR: grey, 16-bit and
    // four-channel files are converted here rather than over-read later.
    if (!sized || !DeclaredSizeFits(path, rows, cols)) {
        dst_im = cv::Mat();
    } else {
        try {
            if (IsCutOffJpeg(bytes))
                bytes.append("\xFF\xD9");
            const cv::Mat encoded(1, static_cast<int>(bytes.size()), CV_8UC1, &bytes[0]);
            Decode(encoded, dst_im);
        } catch (const cv::Exception& e) {
            LOG_PRINT(2, "Cal2D::LibapiReadHQImage", "cv::imdecode failed: %s", e.what());
            dst_im = cv::Mat();
        }
        if (!dst_im.empty() && (dst_im.rows != rows || dst_im.cols != cols)) {
            LOG_PRINT(2, "Cal2D::LibapiReadHQImage", "%s decoded as %d x %d, its header says %d x %d",
                      path.c_str(), dst_im.cols, dst_im.rows, cols, rows);
            dst_im = cv::Mat();
        }
    }
    if (dst_im.empty()) {
        LOG_PRINT(2, "Cal2D::LibapiReadHQImage", "dst_im.empty() dst_im : %s", path.c_str());
        return -445;
    }
    LOG_PRINT(2, "Cal2D::LibapiReadHQImage", "Image read success: %s", path.c_str());
    return 0;
}
