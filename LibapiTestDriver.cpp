/*
 * Runs the measuring pipeline without a host: it brings up the configuration, NPU, model and
 * plugin stages, then starts a run periodically until the process ends. Each round queues one
 * camera and one lidar message as a pair, then sets the host command itself. Reports go to a
 * callback that drops them.
 */
#include "LibapiTestDriver.h"

#include <cstddef>
#include <cstdio>

#include "algorithm/U2Net.h"
#include "algorithm/Yolov5For928.h"
#include "plugins/LibapiPluginManager.h"
#include "plugins/MsgBase.h"
#include "thead/LibapiQueues.h"
#include "thead/LibapiThread.h"
#include "utils/Config.h"
#include "utils/Log.h"

namespace {

constexpr const char* kOp = "runTestDriver";
constexpr const char* kCameraQueue = "_t_PluginCameraPro";
constexpr const char* kLidarQueue = "_t_PlguinLidarPro";
constexpr double kRunPeriodSeconds = 5.0;
constexpr size_t kQueueRoom = 32;  // a push is refused once more than 32 wait

bool HasRoom(const char* name)
{
    const LibapiQueuePtr q = findQueueByName(name);
    // The bound is inclusive: with 32 waiting a push still fits, with 33 it does not. A missing or
    // closed queue counts as full.
    return q && !q->isClosed() && q->size() <= kQueueRoom;
}

}  // namespace

void emptyResultCallback(LibapiRecord* /*record*/) {}

int32_t pushDriverStartMessages()
{
    // A pair with one half refused starts no run. The driver is the only
    // feeder of these queues: room seen here stays there for the push.
    if (!HasRoom(kCameraQueue) || !HasRoom(kLidarQueue)) {
        std::printf("runTestDriver: start skipped, a stage queue is missing or full\n");
        LOG_PRINT(2, kOp, "!HasRoom(%s) || !HasRoom(%s)", kCameraQueue, kLidarQueue);
        return -1;
    }
    const char msg_type[32] = "MsgBase";
    // Both start null because a failed create leaves the pointer untouched, which the check below
    // relies on.
    void* pMsgCamera = nullptr;
    void* pMsgLidar = nullptr;
    libapi_create_MsgBase(msg_type, &pMsgCamera);
    libapi_create_MsgBase(msg_type, &pMsgLidar);
    if (pMsgCamera == nullptr || pMsgLidar == nullptr) {
        LOG_PRINT(2, kOp, "pMsgCamera == nullptr || pMsgLidar == nullptr");
        // Not yet pushed, so the half that was created still belongs to this function.
        if (pMsgCamera != nullptr) libapi_delete_MsgBase(pMsgCamera);
        if (pMsgLidar != nullptr) libapi_delete_MsgBase(pMsgLidar);
        return -1;
    }
    return MsgBase::PushPair([&] {
        const int32_t camera = libapi_push_to_queue(kCameraQueue, pMsgCamera);
        const int32_t lidar = libapi_push_to_queue(kLidarQueue, pMsgLidar);
        // The camera's code wins; camera 0 with lidar -1 gives -1.
        return camera != 0 ? camera : lidar;
    });
}

int32_t runTestDriver()
{
    Config::Get();
    const int32_t npu = CYolov5For928::Get()->Init();
    if (npu != 0) {
        LOG_PRINT(2, kOp, "CYolov5For928::Get()->Init() == %d", npu);
        return npu;
    }
    U2Net::Get();

    LibapiPluginManager* manager = LibapiPluginManager::Get();
    manager->CreateCameraPlugin(nullptr);
    manager->CreateLidarPlugin(nullptr);
    manager->CreateRoiPlugins(nullptr);
    delaySeconds(2.0);
    MsgBase::SetCallback(emptyResultCallback);

    // The function returns only when NPU initialisation fails; a skipped start is simply tried
    // again next round.
    for (;;) {
        pushDriverStartMessages();
        // The same value LibapiContinuetDetection sends.
        MsgBase::SetHostCommand(1);
        delaySeconds(kRunPeriodSeconds);
    }
}
