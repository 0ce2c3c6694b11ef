#pragma once
// Fake camera driver and fake NPU runtime bound through the device objects'
// setters. They record every call with its arguments and answer as scripted.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "algorithm/CameraHelper.h"
#include "algorithm/Yolov5For928.h"

namespace capture_test {

struct DeviceCall {
    std::string slot;
    std::vector<int64_t> ints;   // the int arguments in order
    const void* ptr = nullptr;   // the pointer argument, if any
    std::string text;            // the text argument, if any
};

// ---- camera ----

struct FakeCameraScript {
    int result = 0;
    uint8_t fill = 0;  // every byte of the frame
    bool writeFrame = true;
};

inline FakeCameraScript g_cameraScript;
inline std::vector<DeviceCall> g_cameraCalls;

inline int FakeCameraGetFrame(unsigned char* frame, int exposure, int number)
{
    g_cameraCalls.push_back({"GetFrame", {exposure, number}, frame, {}});
    // A driver writes a whole frame: a buffer of any other shape is overrun.
    if (g_cameraScript.writeFrame)
        std::memset(frame, g_cameraScript.fill, size_t{kCameraFrameRows} * kCameraFrameCols * 3);
    return g_cameraScript.result;
}
inline int FakeCameraSlot0()
{
    g_cameraCalls.push_back({"Slot0", {}, nullptr, {}});
    return 0;
}
inline int FakeCameraSlot1(int v)
{
    g_cameraCalls.push_back({"Slot1", {v}, nullptr, {}});
    return v + 1;
}
inline int FakeCameraSlot2()
{
    g_cameraCalls.push_back({"Slot2", {}, nullptr, {}});
    return 22;
}
inline int FakeCameraSlot3(intptr_t a, intptr_t b, intptr_t c, int d)
{
    g_cameraCalls.push_back({"Slot3", {static_cast<int64_t>(a), static_cast<int64_t>(b),
                                       static_cast<int64_t>(c), d}, nullptr, {}});
    return 33;
}

inline CCameraHelper::Slots FakeCameraSlots()
{
    CCameraHelper::Slots s;
    s.slot0 = &FakeCameraSlot0;
    s.slot1 = &FakeCameraSlot1;
    s.slot2 = &FakeCameraSlot2;
    s.slot3 = &FakeCameraSlot3;
    s.slot4 = &FakeCameraGetFrame;
    return s;
}

inline void BindFakeCamera(const FakeCameraScript& script = {})
{
    g_cameraScript = script;
    g_cameraCalls.clear();
    CCameraHelper::Get()->Bind(FakeCameraSlots());
}

// ---- NPU ----

struct FakeNpuScript {
    int initStage1 = 0;
    int initStage2 = 0;
    int loadModel = 0;
    int loadDataset = 0;
    int execute = 0;
    int getResult = 0;
    int unload = 0;
    DetectResult result{};  // copied into the caller's record by slot 8
};

inline FakeNpuScript g_npuScript;
inline std::vector<DeviceCall> g_npuCalls;

inline int FakeNpuInitStage1()
{
    g_npuCalls.push_back({"InitStage1", {}, nullptr, {}});
    return g_npuScript.initStage1;
}
inline int FakeNpuInitStage2()
{
    g_npuCalls.push_back({"InitStage2", {}, nullptr, {}});
    return g_npuScript.initStage2;
}
inline int FakeNpuSpare()
{
    g_npuCalls.push_back({"Spare", {}, nullptr, {}});
    return 0;
}
inline int FakeNpuLoadModel(const char* path, int a, int b)
{
    g_npuCalls.push_back({"LoadModel", {a, b}, path, path ? path : "<null>"});
    return g_npuScript.loadModel;
}
inline int FakeNpuLoadDataset(int a, const uint8_t* data, int bytes, int width, int height, int last)
{
    g_npuCalls.push_back({"LoadDataset", {a, bytes, width, height, last}, data, {}});
    return g_npuScript.loadDataset;
}
inline int FakeNpuUnload()
{
    g_npuCalls.push_back({"Unload", {}, nullptr, {}});
    return g_npuScript.unload;
}
inline int FakeNpuExecute(int a)
{
    g_npuCalls.push_back({"Execute", {a}, nullptr, {}});
    return g_npuScript.execute;
}
inline int FakeNpuGetResult(int a, DetectResult* objs)
{
    g_npuCalls.push_back({"GetResult", {a}, objs, {}});
    if (g_npuScript.getResult == 0) *objs = g_npuScript.result;
    return g_npuScript.getResult;
}

inline CYolov5For928::Slots FakeNpuSlots()
{
    CYolov5For928::Slots s;
    s.pfucLibApiSvpNpuInitStage1 = &FakeNpuInitStage1;
    s.pfucLibApiSvpNpuInitStage2 = &FakeNpuInitStage2;
    s.pfucLibApiSvpNpuSpare2 = &FakeNpuSpare;
    s.pfucLibApiSvpNpuLoadModel = &FakeNpuLoadModel;
    s.pfucLibApiSvpNpuSpare4 = &FakeNpuSpare;
    s.pfucLibApiSvpNpuLoadDataset = &FakeNpuLoadDataset;
    s.pfucLibApiSvpNpuUnloadDataset = &FakeNpuUnload;
    s.pfucLibApiSvpNpuModelExecute = &FakeNpuExecute;
    s.pfucLibApiSvpNpuGetModelExecuteResult = &FakeNpuGetResult;
    return s;
}

inline void BindFakeNpu(const FakeNpuScript& script = {})
{
    g_npuScript = script;
    g_npuCalls.clear();
    CYolov5For928::Get()->Bind(FakeNpuSlots());
}

inline std::vector<std::string> CallNames(const std::vector<DeviceCall>& calls)
{
    std::vector<std::string> names;
    for (const auto& c : calls) names.push_back(c.slot);
    return names;
}

inline DetectObject Obj(int x, int y, int w, int h, int label, float prob)
{
    DetectObject o{};
    o.x = x;
    o.y = y;
    o.w = w;
    o.h = h;
    o.label = label;
    o.prob = prob;
    return o;
}

}  // namespace capture_test
