// The detection exports a host calls: initialise, start and steer runs, copy
// out the plate records and the captured image.

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "ExportGuard.h"
#include "Libapi.h"
#include "algorithm/CameraHelper.h"
#include "algorithm/CaptureSize.h"
#include "algorithm/Libapi2D3D.h"
#include "algorithm/U2Net.h"
#include "algorithm/Yolov5For928.h"
#include "plugins/LibapiPluginManager.h"
#include "plugins/MsgBase.h"
#include "plugins/PluginLidarProcessing.h"
#include "thead/LibapiQueues.h"
#include "thead/LibapiThread.h"
#include "utils/Log.h"
#include "utils/Config.h"

namespace {

std::atomic<bool> g_bLibInited{false};
// Serialises initialisation, and keeps the two start messages of a run paired.
std::mutex g_initMutex;
std::mutex g_startMutex;

constexpr int32_t kQueueRoom = 32;  // a push is refused once more than 32 wait
constexpr int32_t kNoModel = -996;

bool HasRoom(const char* name) {
    const LibapiQueuePtr q = findQueueByName(name);
    return q && !q->isClosed() && q->size() <= size_t(kQueueRoom);
}

void* NewStartMessage() {
    char msg_type[32] = "v1.0";
    void* handle = nullptr;
    if (libapi_create_MsgBase(msg_type, &handle) != 0) return nullptr;
    MsgBase* msg = static_cast<MsgBase*>(static_cast<LibapiMsg*>(handle));
    msg->strCommand = "StartDetection";
    return handle;
}

// table, when given, replaces the stored one; the run takes the stored table
// with it, so starts that come while it waits do not change its names.
int32_t StartRun(const LibapiBimData* table) {
    int32_t camera = -1;
    int32_t lidar = -1;
    {
        std::lock_guard<std::mutex> lock(g_startMutex);
        if (table != nullptr) MsgBase::SetBimData(table);
        const auto runTable = std::make_shared<const LibapiBimData>(MsgBase::GetBimData());
        if (!HasRoom("_t_PluginCameraPro") || !HasRoom("_t_PlguinLidarPro")) {
            std::printf("start refused: a stage queue is missing or full\n");
            return -1;
        }
        // The pushes number the pair from the sequence lone messages draw
        // from too.
        MsgBase::PushPair([&] {
            void* pMsgCamera = NewStartMessage();
            void* pMsgLidar = NewStartMessage();
            if (pMsgCamera != nullptr)
                static_cast<MsgBase*>(static_cast<LibapiMsg*>(pMsgCamera))->spBimData = runTable;
            if (pMsgCamera != nullptr) camera = libapi_push_to_queue("_t_PluginCameraPro", pMsgCamera);
            if (pMsgLidar != nullptr) lidar = libapi_push_to_queue("_t_PlguinLidarPro", pMsgLidar);
            return camera != 0 ? camera : lidar;
        });
    }
    delaySeconds(1.0);
    return camera != 0 ? camera : lidar;
}

}  // namespace

extern "C" {

int32_t LibapiInit(int32_t id, const char* name, LibapiCallback callback) {
    return Guarded("LibapiInit", -1, [&]() -> int32_t {
        if (name == nullptr) return -1;
        std::lock_guard<std::mutex> lock(g_initMutex);
        if (g_bLibInited) return 0;  // a second call changes nothing
        // The lidar side may fail before the camera side opens the first
        // run's log; its reason must reach that file, not be dropped.
        Log::Get()->KeepUntilOpen(LOG_LEVEL_INFOR);
        Config::Get();
        if (CYolov5For928::Get()->Init() != 0) return -998;
        MeasureInfo::Init(id, name);
        MsgBase::SetCallback(callback);
        if (U2Net::Get() == nullptr) return kNoModel;
        LibapiPluginManager* manager = LibapiPluginManager::Get();
        // Every stage is made even when one is refused, so the result names
        // the whole failure; without all thirteen no run could be measured.
        const int camera = manager->CreateCameraPlugin(nullptr);
        const int lidar = manager->CreateLidarPlugin(nullptr);
        const int roi = manager->CreateRoiPlugins(nullptr);
        if (camera != 0 || lidar != 0 || roi != 0) {
            // Nothing of the attempt keeps running or holds a name, so a
            // retry once the cause is gone can succeed.
            manager->RemoveStages();
            return -1;
        }
        // The fixed wait is when the lidar side's projection image and the
        // camera's capture buffer are first touched, well within it, so that
        // no run pays for them.
        std::thread prepare(&PluginLidarProcessing::PrepareProjectionImage);
        std::thread capture([] {
            if (CaptureFillsCameraFrame())
                MeasureInfo::Get()->PrepareHqImage(kCameraFrameRows, kCameraFrameCols);
        });
        // One inference on a blank plate: the model's first run sets up what
        // every later one reuses. Nothing else infers before init returns.
        std::thread infer([] { U2Net::Get()->detect(cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(0))); });
        delaySeconds(2.0);
        prepare.join();
        capture.join();
        infer.join();
        g_bLibInited = true;
        return 0;
    });
}

int32_t LibapiStartDetection(void) {
    return Guarded("LibapiStartDetection", -1, [] {
        if (!g_bLibInited) return -999;
        return StartRun(nullptr);
    });
}

int32_t LibapiStartDetectionV2(const LibapiBimData* table) {
    return Guarded("LibapiStartDetectionV2", -1, [&] {
        if (!g_bLibInited) return -999;
        if (table == nullptr) return -1;
        return StartRun(table);
    });
}

namespace {

int32_t Command(const char* name, int32_t value) {
    return Guarded(name, -1, [&] {
        if (!g_bLibInited) return -999;
        MsgBase::SetHostCommand(value);
        return 0;
    });
}

}  // namespace

int32_t LibapStopDetection(void) { return Command("LibapStopDetection", 3); }
int32_t LibapiContinuetDetection(void) { return Command("LibapiContinuetDetection", 1); }
int32_t LibapRestartConnerDetection(void) { return Command("LibapRestartConnerDetection", 2); }

int32_t LibapGetRecord(LibapiRecord* record) {
    return Guarded("LibapGetRecord", -1, [&] {
        if (record == nullptr) return -1;
        record->nCode = 0;
        record->bRoiData = 1;
        MeasureInfo* info = MeasureInfo::Get();
        if (info == nullptr) {
            record->nRoiCount = 0;
            return 0;
        }
        MsgBase::FillRoiGeometry(*info, *record);
        return 0;
    });
}

int32_t LibapiGetHQImage(void* dst, int32_t width, int32_t height, int32_t /*unused*/) {
    return Guarded("LibapiGetHQImage", -997, [&] {
        MeasureInfo* info = MeasureInfo::Get();
        const MatPtr image = info != nullptr ? info->GetHqImage() : nullptr;
        if (!image || image->empty()) {
            std::cout << "ptr is None width" << std::endl;
            return -997;
        }
        if (dst == nullptr || image->type() != CV_8UC3) {
            std::cout << "cv::Mat* imPtr is None" << std::endl;
            return -997;
        }
        if (width != image->cols || height != image->rows) {
            std::cout << "cv::Mat* imPtr is None" << std::endl
                      << static_cast<const void*>(image.get()) << std::endl
                      << width << " : " << image->cols << std::endl
                      << height << " : " << image->rows << std::endl;
            return -997;
        }
        const size_t rowBytes = size_t(image->cols) * 3;
        uint8_t* out = static_cast<uint8_t*>(dst);
        for (int row = 0; row < image->rows; ++row)
            std::memcpy(out + row * rowBytes, image->ptr(row), rowBytes);
        std::cout << "像素数量 ： " << rowBytes * size_t(image->rows) << std::endl;
        return 0;
    });
}

int32_t LibapiCameraSendMsgWithImage(const void* data, int32_t width, int32_t height,
                                     int32_t channels, const char* command,
                                     const char* queueName) {
    return Guarded("LibapiCameraSendMsgWithImage", -1, [&]() -> int32_t {
        if (data == nullptr || command == nullptr || queueName == nullptr) return -1;
        MsgBase* msg = new MsgBase();
        msg->strCommand = command;
        const int r = LibapiMsg::CopyImageToMsg(msg, 0, 0, data, width, height, channels);
        if (r != 0) {
            LibapiMsg::FreeMsg(msg);
            return r;
        }
        return libapi_push_to_queue(queueName, static_cast<LibapiMsg*>(msg));
    });
}

}  // extern "C"
