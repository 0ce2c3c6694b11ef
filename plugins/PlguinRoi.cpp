#include "plugins/PlguinRoi.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <future>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "algorithm/ConnersProcessor.h"
#include "algorithm/Libapi2D3D.h"
#include "algorithm/Libapi2d.h"
#include "plugins/MsgBase.h"
#include "thead/LibapiThread.h"
#include "utils/Log.h"

std::mutex g_roiCountMutex;
int32_t g_nRoiDoneCount = 0;

namespace {

constexpr const char* kOp = "PlguinRoi::OnProcess";
constexpr float kMinRoiArea = 57600.0f;
constexpr int kEdgeMargin = 150;

// Truncation toward zero that stays defined for any float: boxes read from
// a file are taken as they stand.
int TruncToInt(float v)
{
    constexpr float kLimit = 1073741824.0f;  // 2^30, far past any image
    if (std::isnan(v)) {
        return 0;
    }
    if (v >= kLimit) {
        return static_cast<int>(kLimit);
    }
    if (v <= -kLimit) {
        return -static_cast<int>(kLimit);
    }
    return static_cast<int>(v);
}

void PrintPair(float x, float y)
{
    std::ostringstream line;
    line << x << ", " << y << "\n";
    std::cout << line.str();
}

struct PlateInput {
    int32_t id = 0;
    std::vector<cv::Point2f> box;
};

// Box tests in their fixed order; true when the plate may be searched.
bool BoxAccepted(const PlateInput& plate, const cv::Mat& image)
{
    const std::vector<cv::Point2f>& box = plate.box;
    for (const auto& p : box) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
            LOG_PRINT(2, kOp, "box corner (%g, %g) is not finite; mId is %d", p.x, p.y, plate.id);
            return false;
        }
    }
    const float w = box[1].x - box[0].x;
    const float h = box[2].y - box[0].y;
    const float area = w * h;
    // Finite corners far apart still overflow, and a NaN area passes both
    // size tests.
    if (!std::isfinite(area)) {
        LOG_PRINT(2, kOp, "box area is not finite (w %g, h %g); mId is %d", w, h, plate.id);
        return false;
    }

    const float half = static_cast<float>(static_cast<int64_t>(image.cols) * image.rows / 2);
    if (area > half) {
        LOG_PRINT(2, kOp, "[INFO]\t ROI 过大 ; mId is %d, w : %d pixels, h : %d pixels", plate.id, TruncToInt(w),
                  TruncToInt(h));
        return false;
    }
    if (area < kMinRoiArea) {
        LOG_PRINT(2, kOp, "[INFO]\t ROI 过小 ; mId is %d, w : %d pixels, h : %d pixels", plate.id, TruncToInt(w),
                  TruncToInt(h));
        return false;
    }

    const cv::Rect rt = GetBoundingRect(box);
    const int64_t right = static_cast<int64_t>(rt.x) + rt.width;
    const int64_t bottom = static_cast<int64_t>(rt.y) + rt.height;
    if (rt.x < kEdgeMargin || right > image.cols - kEdgeMargin || rt.y < kEdgeMargin ||
        bottom > image.rows - kEdgeMargin) {
        LOG_PRINT(2, kOp, "[INFO]\t ROI 距边缘过近 ; offset x is %d, offset y : %d\n", rt.x, rt.y);
        return false;
    }
    return true;
}

// Run whose "roi_process" messages g_nRoiDoneCount counts (0: untagged);
// guarded by g_roiCountMutex.
int32_t g_nRoiDoneRun = 0;

// A message of run 0 is untagged and belongs to whatever run the store holds.
bool StoreHoldsRun(const MeasureInfo* measureInfo, int32_t run)
{
    const int32_t stored = measureInfo->GetRun();
    return run == 0 || stored == 0 || stored == run;
}

// Writes the plate's results under the store's lock through the pointer the
// worker holds, so a host copy never sees half of them, and only while the
// store still holds the message's run.
template <class F>
void WritePlate(MeasureInfo* measureInfo, const CSubRoiPtr& subRoiPtr, int32_t run, F&& write)
{
    measureInfo->WithSubRois([&](CSubRoiList&) {
        if (StoreHoldsRun(measureInfo, run)) write(*subRoiPtr);
    });
}

void ProcessPlate(int roiIndex, int32_t run)
{
    MeasureInfo* measureInfo = MeasureInfo::Get();
    if (measureInfo == nullptr) {
        LOG_PRINT(2, kOp, "MeasureInfo::Get() == nullptr: roi index %d ignored", roiIndex);
        return;
    }
    // The list may have been emptied under a message of an abandoned run.
    const CSubRoiPtr subRoiPtr = measureInfo->GetSubRoi(roiIndex);
    if (subRoiPtr == nullptr) {
        LOG_PRINT(2, kOp, "GetSubRoi(%d) == nullptr: no plate at this index, message ignored", roiIndex);
        return;
    }
    PlateInput plate;
    bool sameRun = false;
    measureInfo->WithSubRois([&](CSubRoiList&) {
        sameRun = StoreHoldsRun(measureInfo, run);
        plate.id = subRoiPtr->mId;
        plate.box = subRoiPtr->mBoxConners;
    });
    if (!sameRun) {
        LOG_PRINT(2, kOp, "run %d != measureInfo->GetRun() %d: plate %d of another run ignored", run,
                  measureInfo->GetRun(), roiIndex);
        return;
    }

    const std::shared_ptr<cv::Mat> image = measureInfo->GetHqImage();
    if (image == nullptr || image->empty() || image->type() != CV_8UC3) {
        LOG_PRINT(2, kOp, "GetHqImage() == nullptr || empty || not CV_8UC3; mId is %d", plate.id);
        return;
    }
    if (plate.box.size() != 4) {
        LOG_PRINT(2, kOp, "mBoxConners.size() == %zu != 4; mId is %d", plate.box.size(), plate.id);
        return;
    }
    if (!BoxAccepted(plate, *image)) {
        return;
    }

    cv::Point2f origin;
    cv::Rect rt;
    cv::Mat roiMat = PlguinRoi::CropRoi(*image, plate.box, origin, rt);
    // The finder drops what lies near its region's border, and a detector
    // box may hug the plate: it searches the box with surroundings.
    const cv::Rect searchRect = ConnersProcessor::SearchRegion(rt, image->size());
    if (!roiMat.empty()) {
        origin = cv::Point2f(static_cast<float>(searchRect.x), static_cast<float>(searchRect.y));
    }
    WritePlate(measureInfo, subRoiPtr, run, [&](CSubRoi& roi) { roi.mRoiOrigin = origin; });
    if (roiMat.empty()) {
        LOG_PRINT(2, kOp, "roiMat.empty(): rect %d %d %d %d; mId is %d", rt.x, rt.y, rt.width, rt.height,
                  plate.id);
        return;
    }

    // Written while the corner search runs; the future's destructor waits for
    // it on every way out, so the file is whole before the plate counts as done.
    const std::future<void> pngWritten = std::async(std::launch::async, [roiIndex, roiMat] {
        try {
            cv::imwrite(std::to_string(roiIndex) + "_roi_image.png", roiMat);
        } catch (const cv::Exception& e) {
            LOG_PRINT(2, kOp, "imwrite %d_roi_image.png failed: %s", roiIndex, e.what());
        }
    });

    std::vector<std::vector<float>> sort_lines4;
    std::vector<std::vector<float>> sort_conners4;
    int ret = -1;
    try {
        cv::Mat searchMat = (*image)(searchRect);
        ret = Cal2D::LibapiGetEdegsAndConners(searchMat, sort_lines4, sort_conners4, roiIndex);
    } catch (const std::exception& e) {
        // Must not end the stage thread: the plate just fails.
        LOG_PRINT(2, kOp, "Cal2D::LibapiGetEdegsAndConners threw: %s", e.what());
        sort_conners4.clear();
    }
    bool fourCorners = sort_conners4.size() == 4;
    for (const auto& c : sort_conners4) {
        fourCorners = fourCorners && c.size() >= 2;
    }
    if (ret != 0 || !fourCorners) {
        WritePlate(measureInfo, subRoiPtr, run, [](CSubRoi& roi) { roi.mSuccess = false; });
        LOG_PRINT(2, kOp, " Cal2D::LibapiGetEdegsAndConners error ; mId is %d : ", plate.id);
        return;
    }

    // The corner step already gives whole-image pixels on both of its paths.
    std::vector<cv::Point2f> c;
    for (const auto& corner : sort_conners4) {
        PrintPair(corner[0], corner[1]);
        c.emplace_back(corner[0], corner[1]);
        PrintPair(c.back().x, c.back().y);
    }
    std::vector<cv::Point2f> midpoints;
    for (size_t j = 0; j < 4; ++j) {
        const cv::Point2f& a = c[j];
        const cv::Point2f& b = c[(j + 1) % 4];
        midpoints.emplace_back((a.x + b.x) / 2, (a.y + b.y) / 2);
    }
    const cv::Point2f center((c[0].x + c[1].x + c[2].x + c[3].x) / 4, (c[0].y + c[1].y + c[2].y + c[3].y) / 4);

    WritePlate(measureInfo, subRoiPtr, run, [&](CSubRoi& roi) {
        roi.mSuccess = true;
        roi.mInnerConners2D.insert(roi.mInnerConners2D.end(), c.begin(), c.end());
        roi.mEdgeMidpoints2D.insert(roi.mEdgeMidpoints2D.end(), midpoints.begin(), midpoints.end());
        roi.mCenter2D = center;
    });
}

}  // namespace

cv::Rect GetBoundingRect(const std::vector<cv::Point2f>& points)
{
    int minX = 9999;
    int minY = 9999;
    int maxX = 0;
    int maxY = 0;
    for (const auto& p : points) {
        if (static_cast<float>(minX) > p.x) minX = TruncToInt(p.x);
        if (p.x > static_cast<float>(maxX)) maxX = TruncToInt(p.x);
        if (static_cast<float>(minY) > p.y) minY = TruncToInt(p.y);
        if (p.y > static_cast<float>(maxY)) maxY = TruncToInt(p.y);
    }
    // Coordinates reach +-2^30, so a difference may not fit in int.
    auto extent = [](int lo, int hi) {
        const int64_t d = static_cast<int64_t>(hi) - lo;
        return static_cast<int>(std::min<int64_t>(d, std::numeric_limits<int>::max()));
    };
    return cv::Rect(minX, minY, extent(minX, maxX), extent(minY, maxY));
}

cv::Mat PlguinRoi::CropRoi(const cv::Mat& image, const std::vector<cv::Point2f>& box, cv::Point2f& origin,
                           cv::Rect& rect)
{
    rect = GetBoundingRect(box);
    origin = cv::Point2f(static_cast<float>(rect.x), static_cast<float>(rect.y));
    const cv::Rect bounds(0, 0, image.cols, image.rows);
    if (rect.width <= 0 || rect.height <= 0 || (rect & bounds) != rect) {
        return cv::Mat();
    }
    return image(rect);
}

int PlguinRoi::OnProcess(LibapiThread* /*thread*/, LibapiMsg* pMsg)
{
    MsgBase* msg = dynamic_cast<MsgBase*>(pMsg);
    if (msg == nullptr) {
        return 0;
    }
    if (msg->strCommand == "roi_start") {
        msg->strCommand = "roi_process";
        return 0;
    }
    if (msg->strCommand != "roi_process") {
        return 0;
    }
    try {
        ProcessPlate(msg->nRoiIndex, msg->nValue);
    } catch (const std::exception& e) {
        // The plate just fails; the message is still counted as done.
        LOG_PRINT(2, kOp, "exception: %s; roi index %d", e.what(), msg->nRoiIndex);
    } catch (...) {
        LOG_PRINT(2, kOp, "unknown exception; roi index %d", msg->nRoiIndex);
    }
    return 0;
}

void PlguinRoi::OnProcessEnd(LibapiThread* thread, LibapiMsg* pMsg)
{
    m_endTime = std::chrono::steady_clock::now();
    m_elapsedMs = std::chrono::duration<double, std::milli>(m_endTime - m_startTime).count();

    if (thread != nullptr && thread->getName() == "_t_PluginRoiStart") {
        return;
    }
    const MsgBase* msg = dynamic_cast<const MsgBase*>(pMsg);
    if (msg == nullptr || msg->strCommand != "roi_process") {
        return;
    }
    const int32_t run = msg->nValue;
    std::lock_guard<std::mutex> lock(g_roiCountMutex);
    if (run != 0 && run != g_nRoiDoneRun) {
        if (run < g_nRoiDoneRun) {
            return;  // a late message of an earlier run counts into no run
        }
        g_nRoiDoneRun = run;  // the first message of a new run
        g_nRoiDoneCount = 0;
    }
    ++g_nRoiDoneCount;
    // At or past the count: a count left over from an abandoned run must not
    // keep the camera waiting for ever.
    if (g_nRoiDoneCount >= msg->nRoiCount) {
        // Ready for the next run before the camera can see the flag.
        g_nRoiDoneCount = 0;
        MsgBase::SetBool(MsgBase::bAllRoisConnersCheckIsEnd, run);
        std::cout << "MsgBase::bAllRoisConnersCheckIsEnd is ok" << std::endl;
    }
}
