// An NPU runtime whose first initialisation step always fails, bound the way
// a real runtime binds: from a static initialiser of a file linked into the
// program. Every call is appended to "./npu_calls.txt" in the working
// directory, so the test sees when and how often the runtime is reached.

#include <cstdint>
#include <cstdio>

#include "algorithm/Yolov5For928.h"

namespace {

constexpr int kInitStage1Failure = -7;

void Note(const char* call)
{
    if (std::FILE* f = std::fopen("./npu_calls.txt", "a")) {
        std::fprintf(f, "%s\n", call);
        std::fclose(f);
    }
}

int InitStage1()
{
    Note("init stage 1");
    return kInitStage1Failure;
}

int Succeed()
{
    Note("other");
    return 0;
}

int LoadModel(const char*, int, int)
{
    Note("load model");
    return 0;
}

int LoadDataset(int, const uint8_t*, int, int, int, int)
{
    Note("load dataset");
    return 0;
}

int Execute(int)
{
    Note("execute");
    return 0;
}

int Result(int, DetectResult*)
{
    Note("result");
    return 0;
}

const bool g_bound = [] {
    CYolov5For928::Slots slots;
    slots.pfucLibApiSvpNpuInitStage1 = &InitStage1;
    slots.pfucLibApiSvpNpuInitStage2 = &Succeed;
    slots.pfucLibApiSvpNpuLoadModel = &LoadModel;
    slots.pfucLibApiSvpNpuLoadDataset = &LoadDataset;
    slots.pfucLibApiSvpNpuUnloadDataset = &Succeed;
    slots.pfucLibApiSvpNpuModelExecute = &Execute;
    slots.pfucLibApiSvpNpuGetModelExecuteResult = &Result;
    CYolov5For928::Get()->Bind(slots);
    return true;
}();

}  // namespace
