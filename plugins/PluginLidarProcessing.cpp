/*
 * Runs the lidar half of a measurement run: it captures and crops the cloud, flattens it into a
 * point list, waits for the camera side's decision and then projects the points onto the plates.
 * The capture comes before the wait, so both sides work at the same time. Clouds, list and
 * projection image outlive a pass and are emptied, not rebuilt, for the next one. The run number
 * taken at the start goes with each wait and done flag, which keeps a late run from answering for
 * a newer one.
 */
#include "plugins/PluginLidarProcessing.h"

#include <chrono>
#include <exception>
#include <iostream>
#include <mutex>

#include <open3d/geometry/PointCloud.h>

#include "algorithm/Libapi2D3D.h"
#include "algorithm/Libapi3d.h"
#include "plugins/MsgBase.h"
#include "utils/Config.h"
#include "utils/Log.h"
#include "utils/Timing.h"

LidarCloudPtr g_rawCloud;
LidarCloudPtr g_filteredCloud;
LidarCloudPtr g_correctedCloud;
// The points of g_correctedCloud in double precision, refilled on every pass; the projection reads
// this list, not the cloud.
std::vector<cv::Point3d> g_cloudPointsVec;

namespace {

using Clock = std::chrono::steady_clock;

const char* const kOp = "PluginLidarProcessing::OnProcess";
// Room for one pass, at 24 bytes a point about 36 MB per container. A larger cloud still fits, at
// the price of a reallocation.
constexpr size_t kReservedPoints = 1500000;
constexpr int kImageRows = 7000;
constexpr int kImageCols = 9344;

// Values of the camera's state word. 0 is left out because the wait returns it when no decision
// came.
enum CameraDecision { kContinue = 1, kRestart = 2, kStop = 3 };

void SendEvent(int code)
{
    MsgBase::SendEvent(code, MsgBase::GetEventText(code));
}

// The projection image made and first touched by PrepareProjectionImage
// while LibapiInit waits, taken over by the plug-in on its first pass.
std::mutex g_preparedImageMutex;
std::shared_ptr<cv::Mat> g_preparedImage;

// Clearing keeps the vector's capacity, so the reservation is paid for once and later passes
// refill the same memory.
void PrepareCloud(LidarCloudPtr& cloud)
{
    if (!cloud) {
        cloud = std::make_shared<open3d::geometry::PointCloud>();
        cloud->points_.reserve(kReservedPoints);
    }
    cloud->points_.clear();
}

}  // namespace

// Stops at the first step that fails and returns its code. The cloud is transformed in place
// before the crop, so the crop limits of the settings apply to transformed coordinates, not to the
// sensor's own.
int PluginLidarProcessing::CapCloudPointsAndPretreatment(LidarCloudPtr& raw, LidarCloudPtr& filtered,
                                                         LidarCloudPtr& corrected)
{
    int ret = Cal3D::LibapiCapCloudPoints(raw);
    if (ret != 0)
        return ret;
    ret = Cal3D::LibapiRotAndTrans(raw);
    if (ret != 0)
        return ret;
    const Config& cfg = *Config::Get();
    ret = Cal3D::LibapiFilterCloudPointsByDist(raw, filtered, cfg.dminx, cfg.dmaxx, cfg.dminy, cfg.dmaxy,
                                               cfg.dminz, cfg.dmaxz);
    if (ret != 0)
        return ret;
    // With nothing left to correct, corrected stays as the caller passed it; RunPasses has emptied
    // it beforehand.
    if (!filtered || filtered->points_.empty())
        return 0;
    return Cal3D::LibapiCorrectCloudPoint(filtered, corrected, 0);
}

void PluginLidarProcessing::PrepareProjectionImage() noexcept
{
    try {
        auto image = std::make_shared<cv::Mat>(kImageRows, kImageCols, CV_32FC3, cv::Scalar::all(0));
        // Taken after the slow allocation, so a pass that wants the image is not held up by it. A
        // second call finds the slot filled and drops its own image.
        std::lock_guard<std::mutex> lock(g_preparedImageMutex);
        if (!g_preparedImage)
            g_preparedImage = std::move(image);
    } catch (const std::exception& e) {
        // The first pass then makes the image itself.
        LOG_PRINT(2, kOp, "PrepareProjectionImage: %s", e.what());
    }
}

// The move leaves the shared slot empty, so the image has one owner from then on. Zeroing on every
// pass removes the pixels a previous pass projected.
void PluginLidarProcessing::ZeroProjectionImage()
{
    if (!m_projectionImage) {
        std::lock_guard<std::mutex> lock(g_preparedImageMutex);
        m_projectionImage = std::move(g_preparedImage);
    }
    if (!m_projectionImage)
        m_projectionImage = std::make_shared<cv::Mat>(kImageRows, kImageCols, CV_32FC3);
    m_projectionImage->setTo(cv::Scalar::all(0));
}

// A message, when given, must be a MsgBase, since the cast is unchecked. Exceptions end here: they
// become an event, the done flag and a return code, and do not reach the calling thread.
int PluginLidarProcessing::OnProcess(LibapiThread* /*thread*/, LibapiMsg* pMsg)
{
    // Any message starts a run, even none: that run is numbered here.
    MsgBase none;
    MsgBase& msg = pMsg != nullptr ? *static_cast<MsgBase*>(pMsg) : none;
    const int32_t run = MsgBase::TakeRunNumber(msg, MsgBase::RunSide::kLidar);
    if (MsgBase::IsSuperseded(run)) {
        // Its camera half never comes; the capture would only hold back the
        // run that took its place.
        LOG_PRINT(2, kOp, "run %d superseded by a later start before it began", run);
        return 0;
    }
    try {
        return RunPasses(run);
    } catch (const std::exception& e) {
        LOG_PRINT(2, kOp, "exception: %s", e.what());
    } catch (...) {
        LOG_PRINT(2, kOp, "unknown exception");
    }
    // The camera side must never wait for ever on a lidar run that died.
    SendEvent(kLidarException);
    MsgBase::SetBool(MsgBase::bLidarProcessIsEnd, run);
    return kLidarException;
}

int PluginLidarProcessing::RunPasses(int32_t run)
{
    int r = 0;
    bool again = true;
    while (again) {
        again = false;
        PrepareCloud(g_rawCloud);
        PrepareCloud(g_filteredCloud);
        PrepareCloud(g_correctedCloud);
        // Restarted on each pass, so the time printed at the end covers the last pass alone, its
        // wait for the camera included.
        const auto start = Clock::now();

        // A failure is reported as an event but does not leave the pass, which still goes on to
        // take the camera's decision below.
        r = CapCloudPointsAndPretreatment(g_rawCloud, g_filteredCloud, g_correctedCloud);
        if (r != 0) {
            LOG_PRINT(2, kOp, "[ERROR] CapCloudPointsAndPretreatment is error!");
            SendEvent(r);
        } else {
            LOG_PRINT(2, kOp, "CapCloudPointsAndPretreatment is success!");
        }

        if (g_cloudPointsVec.empty())
            g_cloudPointsVec.reserve(kReservedPoints);
        g_cloudPointsVec.clear();
        r = Cal3D::LibapiCloudPointToVec(g_correctedCloud, g_cloudPointsVec);
        if (r != 0) {
            LOG_PRINT(2, kOp, "[ERROR] LibapiCloudPointToVec is error!");
            SendEvent(r);
        } else {
            LOG_PRINT(2, kOp, "LibapiCloudPointToVec is success!");
        }

        // Zeroed while the camera side still works, not after its decision.
        ZeroProjectionImage();

        const int32_t decision =
            MsgBase::WaitState(MsgBase::StateWord::kCameraState, run, MsgBase::GetWaitTimeout());
        if (decision == 0)
            LOG_PRINT(2, kOp, "%s",
                      MsgBase::IsSuperseded(run) ? "[ERROR] a later start superseded the run, taken as stop"
                                                 : "[ERROR] no camera decision in time, taken as stop");
        if (decision == kRestart) {
            again = true;
            continue;
        }
        // Stop (3) ends the run quietly and 0 was logged above, so a value such as 7 is the case
        // that gets this line.
        if (decision != kContinue) {
            if (decision != kStop && decision != 0)
                LOG_PRINT(2, kOp, "nCameraState %d is not a decision, taken as stop", decision);
            return r;
        }

        if (!g_rawCloud || g_rawCloud->IsEmpty()) {
            SendEvent(kRawCloudEmpty);
            MsgBase::SetBool(MsgBase::bLidarProcessIsEnd, run);
            LOG_PRINT(2, kOp, "[ERROR] cloud_ptr.get()->IsEmpty()");
            return kRawCloudEmpty;
        }

        r = ProjectOntoPlates(run);
        if (r != 0)
            return r;

        MsgBase::SetBool(MsgBase::bLidarProcessIsEnd, run);
        PrintTiming("PluginLidarProcessing::OnProcess", start);
    }
    return r;
}

// On success the caller raises the done flag, after the plates have their points; the failures
// below raise it themselves.
int PluginLidarProcessing::ProjectOntoPlates(int32_t run)
{
    MeasureInfo* const measureInfo = MeasureInfo::Get();
    if (measureInfo == nullptr) {
        // Nothing to project onto; the camera side must still be released.
        SendEvent(kNotInitialised);
        MsgBase::SetBool(MsgBase::bLidarProcessIsEnd, run);
        LOG_PRINT(2, kOp, "[ERROR] MeasureInfo::Get() == nullptr");
        return kNotInitialised;
    }

    const Config& cfg = *Config::Get();
    const cv::Mat cameraMatrix = (cv::Mat_<float>(3, 3) << cfg.fx, 0, cfg.cx, 0, cfg.fy, cfg.cy, 0, 0, 1);

    const std::vector<std::vector<cv::Point2f>> vecConners = measureInfo->GetAllConners();
    // One list per plate as GetAllConners saw them, so a plate list that
    // changes meanwhile cannot put the indices out of step.
    std::vector<std::vector<cv::Point2f>> vecInConners2D(vecConners.size());
    std::vector<std::vector<cv::Point3f>> vecInConners3D(vecConners.size());
    std::cout << "vecConners.size " << vecConners.size() << std::endl;

    const int r = Cal3D::LibapiCloudPointsPorject(g_cloudPointsVec, cameraMatrix, vecConners,
                                                  *m_projectionImage, vecInConners2D, vecInConners3D);
    if (r != 0) {
        SendEvent(r);
        // A failed projection may have written part of the image, so a null pointer is handed over
        // in its place.
        const std::shared_ptr<cv::Mat> empty;
        measureInfo->SetProjectionImage(empty);
        MsgBase::SetBool(MsgBase::bLidarProcessIsEnd, run);
        LOG_PRINT(2, kOp, "[ERROR] LibapiCloudPointsPorject is error");
        return r;
    }

    LOG_PRINT(2, kOp, "LibapiCloudPointsPorject is success!");
    measureInfo->SetProjectionImage(m_projectionImage);
    // A store whose run number is 0 is accepted as well. When the plates belong to another run
    // nothing is written, yet the method still returns 0.
    measureInfo->WithSubRois([&](CSubRoiList& rois) {
        // Plates of a later run are not this run's to write.
        if (measureInfo->GetRun() != run && measureInfo->GetRun() != 0)
            return;
        // Bounded by both sizes: with 3 lists and 5 plates now, plates 0 to 2 get points and 3 and
        // 4 keep theirs; with 2 plates the third list is dropped.
        for (size_t i = 0; i < rois.size() && i < vecInConners2D.size(); ++i) {
            if (!rois[i])
                continue;
            rois[i]->mLidarPoints2D = vecInConners2D[i];
            rois[i]->mLidarPoints3D = vecInConners3D[i];
        }
    });
    std::cout << "vecInConners3D.size " << vecInConners3D.size() << std::endl;
    std::cout << "vecInConners2D.size " << vecInConners2D.size() << std::endl;
    return 0;
}

void PluginLidarProcessing::OnProcessEnd(LibapiThread* /*thread*/, LibapiMsg* /*pMsg*/)
{
    m_endTime = Clock::now();
    // Fractional milliseconds from a steady clock, so setting the system time does not distort
    // them; 1.5 s gives 1500.0.
    m_elapsedMs = std::chrono::duration<double, std::milli>(m_endTime - m_startTime).count();
    std::cout << " PluginLidarProcessing is end! " << std::endl;
}
