// The camera thread's run sequence: capture, detection, the corner stage on
// the ROI threads, the host's decision, the 3D step and the final record.

#include "plugins/PluginCameraProcessing.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include <opencv2/core.hpp>

#include "algorithm/Libapi2D3D.h"
#include "algorithm/Libapi2d.h"
#include "plugins/MsgBase.h"
#include "plugins/PlguinRoi.h"
#include "thead/LibapiQueues.h"
#include "thead/LibapiThread.h"
#include "utils/Config.h"
#include "utils/Log.h"
#include "utils/Timing.h"

namespace {

constexpr const char* kOp = "PluginCameraProcessing::OnProcess";
constexpr int kCaptureRows = 7000;
constexpr int kCaptureCols = 9344;
constexpr int kMaxPostedPlates = 15;
constexpr int kCameraContinue = 1;
constexpr int kCameraRestart = 2;
constexpr int kCameraStop = 3;

void Event(int32_t code) { MsgBase::SendEvent(code, MsgBase::GetEventText(code)); }

void Record(int32_t code) { MsgBase::SendRoiRecord(code, MsgBase::GetEventText(code)); }

// Ends a pass on an error before the host decision: the lidar side is told
// to stop so it never waits for a decision that will not come.
int FailBeforeDecision(MeasureInfo* info, int32_t run, int32_t r) {
    MsgBase::SetState(MsgBase::StateWord::kCameraState, kCameraStop, run);
    Event(r);
    info->Reset();
    return r;
}

// The corner stage counts its run's plates from zero.
void ResetRoiCount() {
    std::lock_guard<std::mutex> lock(g_roiCountMutex);
    g_nRoiDoneCount = 0;
}

// Waits, bounded, until the workers have finished `posted` plates.
void WaitRoiCount(int posted, double timeoutSeconds) {
    const auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(g_roiCountMutex);
            if (g_nRoiDoneCount >= posted) return;
        }
        if (SecondsSince(t0) >= timeoutSeconds) return;
        delaySeconds(0.05);
    }
}

}  // namespace

int PluginCameraProcessing::OnProcess(LibapiThread* /*thread*/, LibapiMsg* pMsg) {
    MsgBase* msg = static_cast<MsgBase*>(pMsg);
    if (msg == nullptr) return 0;
    const bool python = msg->strCommand == "PythonProcessing";
    const int32_t run = python ? 0 : MsgBase::TakeRunNumber(*msg, MsgBase::RunSide::kCamera);
    try {
        if (python) return TakeHostImage(msg);
        if (MsgBase::IsSuperseded(run)) {
            // Its lidar half never comes: the run fails now, not after a
            // whole pass and the bound of its lidar wait.
            LOG_PRINT(2, kOp, "run %d superseded by a later start before it began", run);
            Event(-555);
            return -555;
        }
        return RunPasses(run, msg->spBimData ? *msg->spBimData : MsgBase::GetBimData());
    } catch (const std::exception& e) {
        LOG_PRINT(2, kOp, "exception: %s", e.what());
    } catch (...) {
        LOG_PRINT(2, kOp, "%s", "unknown exception");
    }
    // Whatever failed, the partner side must not wait for ever.
    if (!python) MsgBase::SetState(MsgBase::StateWord::kCameraState, kCameraStop, run);
    Event(kCameraException);
    if (MeasureInfo* info = MeasureInfo::Get()) info->Reset();
    if (!python) Log::Get()->Stop();
    return kCameraException;
}

void PluginCameraProcessing::OnProcessEnd(LibapiThread* /*thread*/, LibapiMsg* /*pMsg*/) {
    m_endTime = std::chrono::steady_clock::now();
    m_elapsedMs = std::chrono::duration<double, std::milli>(m_endTime - m_startTime).count();
}

int PluginCameraProcessing::RunPasses(int32_t run, const LibapiBimData& bimData) {
    // The lidar's flag is left alone: its side may already have raised it for
    // this run (its failure paths do so at once), and raises of earlier runs
    // carry their own run number, which the wait discards.
    MsgBase::bAllRoisConnersCheckIsEnd = false;
    InitLog();
    m_bimData = bimData;
    int r = 0;
    bool again = true;
    while (again) {
        // Restarted passes start from a fresh store as well.
        MeasureInfo* info = MeasureInfo::Init(1, "test");
        info->SetRun(run);
        r = RunPass(info, run, again);
        if (r != 0 || !again) break;
    }
    Log::Get()->Stop();
    return r;
}

int PluginCameraProcessing::RunPass(MeasureInfo* info, int32_t run, bool& again) {
    again = false;
    Event(1001);

    int r = CapHqImage(info);
    if (r != 0) {
        LOG_PRINT(2, kOp, "%s", "[ERROR] CapHqImage is error!");
        return FailBeforeDecision(info, run, r);
    }
    Event(1002);
    LOG_PRINT(2, kOp, "%s", "CapHqImage is success!");
    const auto t0 = std::chrono::steady_clock::now();

    Event(1005);
    r = DetectObjs(info);
    if (r != 0) {
        LOG_PRINT(2, kOp, "[ERROR] PluginCameraProcessing::OnProcess DetectObjs is error! %d", r);
        return FailBeforeDecision(info, run, r);
    }
    Record(1006);
    LOG_PRINT(2, kOp, "%s", "DetectObjs is success!");

    Event(1007);
    r = CalConners2D(info, run);
    if (r != 0) {
        LOG_PRINT(2, kOp, "%s", "[ERROR] CalConners2D is error!");
        return FailBeforeDecision(info, run, r);
    }
    if (!HasValidRoi(info)) {
        MsgBase::SetState(MsgBase::StateWord::kCameraState, kCameraStop, run);
        Event(-1983);
        info->Reset();
        LOG_PRINT(2, kOp, "%s", "[ERROR] CalConners2D has no good conner !");
        return 0;
    }
    LOG_PRINT(2, kOp, "%s", "CalConners2D is success!");

    // The default goes in before the record, so a command given from inside
    // the 1008 callback is not overwritten.
    MsgBase::SetState(MsgBase::StateWord::kHostCommand, kCameraContinue, run);
    Record(1008);
    const int32_t decision =
        MsgBase::WaitState(MsgBase::StateWord::kHostCommand, run, kHostDecisionSeconds);
    if (decision == kCameraRestart) {
        MsgBase::SetState(MsgBase::StateWord::kCameraState, kCameraRestart, run);
        info->Reset();
        again = true;
        return 0;
    }
    if (decision == kCameraStop) {
        MsgBase::SetState(MsgBase::StateWord::kCameraState, kCameraStop, run);
        info->Reset();
        return 0;
    }
    MsgBase::SetState(MsgBase::StateWord::kCameraState, kCameraContinue, run);

    Event(1009);
    if (!MsgBase::WaitBool(MsgBase::bLidarProcessIsEnd, run, MsgBase::GetWaitTimeout())) {
        LOG_PRINT(2, kOp, "[ERROR] MsgBase::WaitBool(MsgBase::bLidarProcessIsEnd) %s",
                  MsgBase::IsSuperseded(run) ? "given up: a later start superseded the run" : "timed out");
        Event(-555);
        info->Reset();
        return -555;
    }
    if (info->GetProjectionImage() == nullptr) {
        Event(-555);
        info->Reset();
        return -555;
    }

    r = CalConners3D(info);
    if (r != 0) {
        Event(r);
        info->Reset();
        LOG_PRINT(2, kOp, "%s", "[ERROR] CalConners3D is error!");
        return r;
    }
    Event(1010);
    LOG_PRINT(2, kOp, "%s", "CalConners3D is success!");
    Event(1011);
    r = CalData(info, m_bimData);
    if (r != 0) {
        Event(r);
        info->Reset();
        LOG_PRINT(2, kOp, "%s", "[ERROR] CalData is error!");
        return r;
    }
    LOG_PRINT(2, kOp, "%s", "CalData is success!");
    Record(1012);
    info->Reset();
    PrintTiming("PluginCameraProcessing::OnProcess", t0);
    return 0;
}

int PluginCameraProcessing::InitLog() {
    const std::string infoLogPath = "ERROR";
    Log::Get()->Open(2, infoLogPath.c_str());
    LOG_PRINT(2, "InitLog", "%s", Config::Get()->GetLoadText().c_str());
    return 0;
}

int PluginCameraProcessing::CapHqImage(MeasureInfo* info) {
    // The camera writes into the buffer in place, so take it out of the store
    // first: nobody can take a new reference then, and one still held (a host
    // copy, a late ROI worker) makes us write into a new buffer instead.
    const auto fits = [](const MatPtr& m) {
        return m && m.use_count() == 1 && m->rows == kCaptureRows && m->cols == kCaptureCols &&
               m->type() == CV_8UC3;
    };
    MatPtr hqImPtr = info->GetHqImage();
    info->SetHqImage(nullptr);
    // The buffer made ahead serves the first capture; a later one drops it.
    MatPtr prepared = info->TakePreparedHqImage();
    if (!fits(hqImPtr))
        hqImPtr = std::move(prepared);
    prepared.reset();
    if (!fits(hqImPtr))
        hqImPtr = std::make_shared<cv::Mat>(kCaptureRows, kCaptureCols, CV_8UC3);
    return Cal2D::LibapiCapHQImage(info, hqImPtr);
}

int PluginCameraProcessing::DetectObjs(MeasureInfo* info) { return Cal2D::LibapiDetectObj(info); }

int PluginCameraProcessing::TakeHostImage(MsgBase* msg) {
    MeasureInfo* info = MeasureInfo::Init(1, "test");
    const LibapiParam param = msg->params[0];
    const int64_t bytes = int64_t(param.nWidth) * param.nHeight * 3;
    if (!param.bUsed || param.spData == nullptr || param.nChannels != 3 || param.nWidth <= 0 ||
        param.nHeight <= 0) {
        LOG_PRINT(2, "pythonProcessing", "%s", "params[0] holds no 8-bit three-channel image");
        Event(-1);
        return -1;
    }
    auto image = std::make_shared<cv::Mat>(param.nHeight, param.nWidth, CV_8UC3);
    std::memcpy(image->data, param.spData.get(), size_t(bytes));
    LOG_PRINT(2, kOp, " cap image size is w: %d, h: %d", param.nWidth, param.nHeight);
    info->SetHqImage(image);
    LOG_PRINT(2, kOp, "%s", "get image");
    return pythonProcessing(info);
}

int PluginCameraProcessing::pythonProcessing(MeasureInfo* info) {
    Event(1005);
    const int r = DetectObjs(info);
    if (r != 0) {
        LOG_PRINT(2, "pythonProcessing", "[ERROR] pythonProcessing DetectObjs is error! %d", r);
        Event(r);
        info->Reset();
        return r;
    }
    Record(1006);
    LOG_PRINT(2, "pythonProcessing", "%s", "DetectObjs is success!");
    return 0;
}

int PluginCameraProcessing::CalConners2D(MeasureInfo* info, int32_t run) {
    MsgBase::bAllRoisConnersCheckIsEnd = false;
    const auto t0 = std::chrono::steady_clock::now();
    const int n = info->GetSubRoiCount();
    if (n == 0) {
        LOG_PRINT(2, "CalConners2D", "%s", "roi_size = measureInfoPtr->GetSubRois().size() == 0");
        return -1990;
    }
    info->WithSubRois([&](CSubRoiList& rois) {
        for (const CSubRoiPtr& roi : rois) {
            roi->mMeasureId = info->GetInitValue();
            GetTimeId(roi->mId);
            roi->mName = info->GetInitText();
            roi->mSuccess = false;
            roi->mStatus = -1;
        }
        return 0;
    });

    if (n <= kMaxPostedPlates) {
        ResetRoiCount();
        char msg_type[32] = "v0.1";
        int posted = 0;
        for (int i = 0; i < n; ++i) {
            void* handle = nullptr;
            if (libapi_create_MsgBase(msg_type, &handle) != 0 || handle == nullptr) {
                LOG_PRINT(2, "CalConners2D", "%s", "libapi_create_MsgBase(msg_type, &handle) error");
                WaitRoiCount(posted, MsgBase::GetWaitTimeout());
                return -1989;
            }
            MsgBase* pMsgRoi = static_cast<MsgBase*>(static_cast<LibapiMsg*>(handle));
            pMsgRoi->nRoiCount = n;
            pMsgRoi->nRoiIndex = i;
            pMsgRoi->strCommand = "roi_start";
            pMsgRoi->SetValue(run);
            if (libapi_push_to_queue("_t_PluginRoiStart", handle) != 0) {
                LOG_PRINT(2, "CalConners2D", "%s",
                          "libapi_push_to_queue((char*)\"_t_PluginRoiStart\", pMsgRoi) error");
                // Let the plates already posted finish before the store goes.
                WaitRoiCount(posted, MsgBase::GetWaitTimeout());
                return -1989;
            }
            ++posted;
        }
        if (!MsgBase::WaitBool(MsgBase::bAllRoisConnersCheckIsEnd, run, MsgBase::GetWaitTimeout())) {
            LOG_PRINT(2, "CalConners2D", "%s",
                      "MsgBase::WaitBool(MsgBase::bAllRoisConnersCheckIsEnd) timed out");
            return kRoiWaitTimeout;
        }
    } else {
        LOG_PRINT(2, "CalConners2D", "%d plates: the corner stage takes at most %d, none posted", n,
                  kMaxPostedPlates);
    }
    LOG_PRINT(2, "CalConners2D", "%s", "MsgBase::WaitBool(MsgBase::bAllRoisConnersCheckIsEnd)");
    PrintTiming("CalConners2D", t0);
    return 0;
}
