// Plate detection: the YOLOv5 detector on the NPU, or a file of boxes.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <fstream>
#include <locale>
#include <iostream>
#include <memory>
#include <vector>

#include "algorithm/FloatFile.h"
#include "algorithm/Libapi2D3D.h"
#include "algorithm/Libapi2d.h"
#include "algorithm/Yolov5For928.h"
#include "utils/Config.h"
#include "utils/Log.h"

namespace {

constexpr const char* kOp = "Cal2D::LibapiDetectObj";
// Each stage of the NPU route has its own code, so the return value alone tells where a run
// stopped. kNpuLoadFailed also covers an image refused before the load, and a failed InitNpu
// passes on the runtime's own value instead.
constexpr int kNpuNotBound = -1995;
constexpr int kNpuLoadFailed = -1994;
constexpr int kNpuExecuteFailed = -1993;
constexpr int kNpuResultFailed = -1992;
constexpr int kNpuUnloadFailed = -1991;
constexpr int kBoxMargin = 2;

// The file is a flat list of x, y values, eight to a box, in the corner order MakeBox writes.
// AppendDetections writes the same file name, so the boxes of an NPU run can be replayed from the
// working directory.
int DetectFromFile(MeasureInfo* measureInfo)
{
    std::vector<float> read_cache;
    if (!ReadFloatFile("./roi_conners.txt", read_cache)) {
        return -1;
    }
    // Only whole groups of eight count: 19 values give two boxes, at 0 and 8, and the last three
    // values are dropped.
    for (size_t first = 0; first + 8 <= read_cache.size(); first += 8) {
        auto roi = std::make_shared<CSubRoi>();
        for (size_t k = 0; k < 4; ++k) {
            roi->mBoxConners.emplace_back(read_cache[first + 2 * k], read_cache[first + 2 * k + 1]);
        }
        measureInfo->AddSubRoi(roi);
    }
    std::cout << "浮点数读取完成。\n";
    return 0;
}

// The flag is set only after both init stages and the model load have returned 0. A failure at any
// step leaves it at 0, so the next detection starts again from stage 1.
int InitNpu(const CYolov5For928::Slots& slots)
{
    if (g_nNpuInited.load() != 0) {
        return 0;
    }
    int ret = slots.pfucLibApiSvpNpuInitStage1();
    if (ret != 0) {
        return ret;
    }
    ret = slots.pfucLibApiSvpNpuInitStage2();
    if (ret != 0) {
        return ret;
    }
    ret = slots.pfucLibApiSvpNpuLoadModel(Config::Get()->yolo_modol_path.c_str(), 0, 0);
    if (ret != 0) {
        return ret;
    }
    g_nNpuInited.store(1);
    return 0;
}

float ClampTo(int64_t v, int64_t upper)
{
    // The upper bound is inclusive, so a corner may lie on width or height itself, one past the
    // last pixel: with width 1920, 1923 becomes 1920 and -2 becomes 0.
    return static_cast<float>(std::min(std::max(v, int64_t{0}), upper));
}

// The detector's values are whatever the runtime wrote; 64-bit sums keep a
// garbage box from overflowing before it is clamped to the image.
std::shared_ptr<CSubRoi> MakeBox(const DetectObject& obj, int offset, int width, int height,
                                 std::ofstream& out)
{
    const int64_t x = obj.x;
    const int64_t y = obj.y;
    const int64_t left = x - kBoxMargin;
    const int64_t right = x + kBoxMargin + obj.w;
    // The offset is added to top and bottom alike, so it moves the box without stretching it. With
    // y 200, h 80 and offset 10, top is 208 and bottom 292; the height of 84 is h plus the margin
    // on both sides.
    const int64_t top = y + offset - kBoxMargin;
    const int64_t bottom = y + obj.h + offset + kBoxMargin;
    // Clockwise on the image from the top left, since y grows downwards. The corners go to the
    // file in this order too.
    const int64_t corners[4][2] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};

    auto roi = std::make_shared<CSubRoi>();
    for (const auto& c : corners) {
        const cv::Point2f p(ClampTo(c[0], width), ClampTo(c[1], height));
        roi->mBoxConners.push_back(p);
        out << p.x << "\n" << p.y << "\n";
    }
    return roi;
}

// Expects a count no larger than kDetectMaxObjects, which the caller checks. Opening with trunc
// drops the boxes of an earlier call, so the file doesn't mix two runs.
void AppendDetections(MeasureInfo* measureInfo, const DetectResult& objs, int width, int height)
{
    const Config& cfg = *Config::Get();
    std::ofstream out("roi_conners.txt", std::ios::out | std::ios::trunc);
    out.imbue(std::locale::classic());  // read back in the same syntax, whatever the host's locale
    if (!out.is_open()) {
        // Without the file the detections still reach measureInfo: writes to a stream that is not
        // open do nothing.
        LOG_PRINT(2, kOp, "roi_conners.txt cannot be opened for writing");
    }
    for (int i = 0; i < objs.count; ++i) {
        const DetectObject& obj = objs.objects[i];
        std::cout << " label: " << cfg.yolo_label << " - " << obj.label << " prob: " << cfg.yolo_prob
                  << " - " << obj.prob << std::endl;
        // A score equal to the threshold, or not a number, is not a plate.
        if (obj.label != cfg.yolo_label || !(obj.prob > cfg.yolo_prob)) {
            continue;
        }
        measureInfo->AddSubRoi(MakeBox(obj, cfg.roi_y_offset, width, height, out));
        const int size = measureInfo->GetSubRoiCount();
        if (size == 16) {
            LOG_PRINT(2, kOp, "[ERROR] pfucLibApiSvpNpuGetModelExecuteResult() objs.count > 16");
        } else {
            LOG_PRINT(2, kOp, "measureInfo->GetSubRois().size() is %d", size);
        }
    }
}

// Slots 7, 8 and 6 on a loaded data set. It is unloaded exactly once on every
// path, and before a failure is logged, so the log shows the runtime released.
int ExecuteCollectAndUnload(const CYolov5For928::Slots& slots, MeasureInfo* measureInfo, int width, int height)
{
    int ret = slots.pfucLibApiSvpNpuModelExecute(0);
    if (ret != 0) {
        slots.pfucLibApiSvpNpuUnloadDataset();  // the execute error is the one reported
        LOG_PRINT(2, kOp, " CYolov5For928::Get()->pfucLibApiSvpNpuModelExecute() has error %d", ret);
        return kNpuExecuteFailed;
    }
    LOG_PRINT(2, kOp, " CYolov5For928::Get()->pfucLibApiSvpNpuModelExecute() success");

    // Zeroed first, so count is 0 rather than stack garbage if the runtime reports success without
    // filling it.
    DetectResult objs{};
    ret = slots.pfucLibApiSvpNpuGetModelExecuteResult(0, &objs);
    if (ret != 0) {
        slots.pfucLibApiSvpNpuUnloadDataset();  // the fetch error is the one reported
        LOG_PRINT(2, kOp, " CYolov5For928::Get()->pfucLibApiSvpNpuGetModelExecuteResult() has error %d", ret);
        return kNpuResultFailed;
    }
    LOG_PRINT(2, kOp, "pfucLibApiSvpNpuGetModelExecuteResult objs.count = %d", objs.count);
    if (objs.count == 0) {
        LOG_PRINT(2, kOp, " pfucLibApiSvpNpuGetModelExecuteResult() objs.count == 0");
    } else if (objs.count > kDetectMaxObjects) {
        // The objects of such a result are not read at all. As with a count of 0, no plate is
        // added, but the data set is still unloaded and the call can return 0.
        LOG_PRINT(2, kOp, " pfucLibApiSvpNpuGetModelExecuteResult() objs.count > 128");
    } else {
        AppendDetections(measureInfo, objs, width, height);
    }

    // The plates are already in measureInfo by now, so kNpuUnloadFailed does not mean that none
    // were added.
    ret = slots.pfucLibApiSvpNpuUnloadDataset();
    if (ret != 0) {
        LOG_PRINT(2, kOp, " CYolov5For928::Get()->pfucLibApiSvpNpuUnloadDataset() has error %d", ret);
        return kNpuUnloadFailed;
    }
    LOG_PRINT(2, kOp, "LibApiSvpNpuModelExecute success");
    return 0;
}

int DetectWithNpu(MeasureInfo* measureInfo)
{
    // One copy of the slots serves the whole run, so the pointers checked here are the ones called
    // later.
    const CYolov5For928::Slots slots = CYolov5For928::Get()->GetSlots();
    if (!slots.DetectionSlotsBound()) {
        LOG_PRINT(2, kOp, "CYolov5For928 slots 0, 1, 3, 5, 6, 7, 8 not all bound: no NPU runtime");
        return kNpuNotBound;
    }
    int ret = InitNpu(slots);
    if (ret != 0) {
        return ret;
    }

    // Holding the shared pointer until the return keeps the pixels alive while the runtime works
    // on the raw data pointer.
    const std::shared_ptr<cv::Mat> image = measureInfo->GetHqImage();
    // The load call gets a pointer, a byte count and the size, but no row stride, so the rows must
    // follow each other without gaps. The count is passed as an int, hence the INT_MAX limit; a
    // 3840 x 2160 image takes 24,883,200 bytes.
    if (image == nullptr || image->empty() || image->type() != CV_8UC3 || !image->isContinuous() ||
        image->total() * image->elemSize() > static_cast<size_t>(INT_MAX)) {
        LOG_PRINT(2, kOp, "image == nullptr || empty || not a continuous CV_8UC3 image of at most INT_MAX bytes");
        return kNpuLoadFailed;
    }
    const int width = image->cols;
    const int height = image->rows;
    const int channels = image->channels();
    const int bytes = static_cast<int>(image->total() * image->elemSize());

    // Once this succeeds a data set is loaded, and ExecuteCollectAndUnload takes over the duty to
    // release it. Any return added between the two must unload it first.
    ret = slots.pfucLibApiSvpNpuLoadDataset(0, image->data, bytes, width, height, 16);
    if (ret != 0) {
        LOG_PRINT(2, kOp, " CYolov5For928::Get()->pfucLibApiSvpNpuLoadDataset() has error %d", ret);
        LOG_PRINT(2, kOp, " w: %d h : %d ch : %d", width, height, channels);
        return kNpuLoadFailed;
    }
    LOG_PRINT(2, kOp, " CYolov5For928::Get()->pfucLibApiSvpNpuLoadDataset() success");

    return ExecuteCollectAndUnload(slots, measureInfo, width, height);
}

}  // namespace

// Both routes deliver their boxes through measureInfo->AddSubRoi. Only the exact text "true"
// selects the file; any other value runs the NPU. -1 stands for a null measureInfo as well as for
// a box file that could not be read.
int Cal2D::LibapiDetectObj(MeasureInfo* measureInfo)
{
    if (measureInfo == nullptr) {
        LOG_PRINT(2, kOp, "measureInfo == nullptr");
        return -1;
    }
    if (Config::Get()->npu_fake == "true") {
        return DetectFromFile(measureInfo);
    }
    return DetectWithNpu(measureInfo);
}
