// A stand-in for libapi.so that measure loads in its tests. Like the real
// library it reads ./config.ini while being loaded, reports from two threads of
// its own, writes raw lines to standard output and error (through C stdio,
// iostreams and the bare descriptor, from load on) and keeps its threads
// running until the process ends; its mode comes from the "mode" line of that
// file.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <iostream>
#include <thread>

#include <unistd.h>

#include "Libapi.h"

namespace {

std::string LoadMode() {
    std::fputs("fake libapi: loading\n", stdout);
    std::ifstream in("./config.ini");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("mode=", 0) == 0) return line.substr(5);
    }
    return "no-config";
}

const std::string g_mode = LoadMode();
LibapiCallback g_callback = nullptr;
std::atomic<int> g_running{0};
std::atomic<bool> g_lidarReported{false};

// The real library's stage threads are std::thread objects destroyed at
// unload; a host that returns from main while they run ends in std::terminate.
struct UnloadGuard {
    ~UnloadGuard() {
        if (g_running.load() > 0) {
            std::fputs("fake libapi: unloaded while its threads run\n", stderr);
            std::abort();
        }
    }
} g_unloadGuard;

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void SendEvent(int code, const char* text) {
    auto record = std::make_unique<LibapiRecord>();
    std::memset(record.get(), 0, sizeof(LibapiRecord));
    record->nCode = code;
    std::strncpy(record->szText, text, sizeof(record->szText) - 1);
    if (g_callback != nullptr) g_callback(record.get());
}

// Plates named after the design table, every second one measured.
void SendFinalRecord(const LibapiBimData& table, bool anyMeasured) {
    auto record = std::make_unique<LibapiRecord>();
    std::memset(record.get(), 0, sizeof(LibapiRecord));
    record->nCode = 1012;
    std::strcpy(record->szText, "计算预埋件数据已完成");
    record->bRoiData = 1;
    record->nRoiCount = table.count;
    for (int i = 0; i < table.count; ++i) {
        LibapiRoiRecord& roi = record->roiRecords[i];
        std::memcpy(roi.szName, table.items[i].szName, sizeof(roi.szName));
        roi.bSuccess = anyMeasured && i % 2 == 0 ? 1 : 0;
        for (int j = 0; j < 4; ++j) {
            roi.fConners[j][0] = 100.0f * i + j;
            roi.fConners[j][1] = 50.0f;
        }
        roi.fEdgeLengths[0] = roi.fEdgeLengths[2] = table.items[i].fA;
        roi.fEdgeLengths[1] = roi.fEdgeLengths[3] = table.items[i].fB;
        roi.fCenter3D[0] = table.items[i].fX;
        roi.fCenter3D[1] = table.items[i].fY;
        roi.fCenter3D[2] = 5.0f;
    }
    if (g_callback != nullptr) g_callback(record.get());
}

void Idle() {
    for (;;) Pause(1000);
}

void Camera(LibapiBimData table) {
    SendEvent(1001, "开始采集数据");
    std::cout << "fake libapi: raw 0.599867" << std::endl;
    std::fprintf(stderr, "fake libapi: camera time is : %g\n", 0.25);
    Pause(20);
    if (g_mode == "camera-error") {
        SendEvent(-445, "未定义事件");
        // The real library's log worker writes the reason a little after
        // the event that it explains.
        Pause(300);
        std::fprintf(stderr, "2027/01/01 00:00:00 [INFOR] 185 : Cal2D::LibapiReadHQImage() ==> dst_im.empty() "
                             "dst_im : ./image.jpg\n");
        Idle();
    }
    // The lidar's failure event comes in the middle of the run, as it does in
    // the real pipeline, whatever the scheduling.
    for (int i = 0; i < 1000 && !g_lidarReported.load(); ++i) Pause(10);
    SendEvent(1002, "采集数据已完成");
    if (g_mode == "silent") Idle();
    Pause(20);
    SendFinalRecord(table, g_mode != "nothing-measured");
    Idle();
}

void Lidar() {
    static const char kLine[] = "fake libapi: lidar bytes\n";
    if (write(STDERR_FILENO, kLine, sizeof(kLine) - 1) < 0) {
        // Nothing to report it to.
    }
    Pause(10);
    SendEvent(-558, "未定义事件");
    g_lidarReported.store(true);
    Idle();
}

}  // namespace

extern "C" {

LIBAPI_EXPORT int32_t LibapiInit(int32_t id, const char* name, LibapiCallback callback) {
    if (g_mode == "no-config") return -7;
    if (g_mode == "init-fails") {
        std::fputs("U2Net: loading ./u2metp_tlu_small.onnx failed: cannot open: No such file or directory\n", stderr);
        return -996;
    }
    if (id != 1 || name == nullptr || std::strcmp(name, "measure") != 0) return -8;
    g_callback = callback;
    return 0;
}

LIBAPI_EXPORT int32_t LibapiStartDetectionV2(const LibapiBimData* table) {
    if (table == nullptr) return -1;
    if (g_mode == "start-fails") return -999;
    g_running += 2;
    std::thread(Camera, *table).detach();
    std::thread(Lidar).detach();
    return 0;
}

}
