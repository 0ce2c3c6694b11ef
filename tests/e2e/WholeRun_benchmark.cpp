// A whole measurement run on the sample scene, timed from the call of
// LibapiStartDetectionV2 to the arrival of record 1012: the first run of the
// process (it pays the first touch of the projection image) and warm runs
// after it, all in one process; with the process's peak resident memory.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "Libapi.h"
#include "tools/BimTable.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Library {
    decltype(&LibapiInit) init = nullptr;
    decltype(&LibapiStartDetectionV2) start = nullptr;
    LibapiBimData table{};
};

Library g_lib;

// What the callback saw of the current run.
std::mutex g_mutex;
std::condition_variable g_changed;
bool g_ended = false;
int g_endCode = 0;
Clock::time_point g_endTime;

void OnRecord(LibapiRecord* record) {
    if (record == nullptr) return;
    const bool final = record->nCode == 1012 && record->bRoiData != 0;
    if (!final && record->nCode >= 0) return;
    const Clock::time_point now = Clock::now();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_ended) return;
        g_ended = true;
        g_endCode = record->nCode;
        g_endTime = now;
    }
    g_changed.notify_all();
}

double PeakResidentMiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;  // kB
    }
    return 0.0;
}

void BM_WholeRun(benchmark::State& state) {
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_ended = false;
        }
        const Clock::time_point t0 = Clock::now();
        const int rc = g_lib.start(&g_lib.table);
        if (rc != 0) {
            state.SkipWithError("LibapiStartDetectionV2 refused");
            break;
        }
        std::unique_lock<std::mutex> lock(g_mutex);
        if (!g_changed.wait_for(lock, std::chrono::seconds(300), [] { return g_ended; })) {
            state.SkipWithError("no record 1012 within 300 s");
            break;
        }
        if (g_endCode != 1012) {
            state.SkipWithError(("the run failed with " + std::to_string(g_endCode)).c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(g_endTime - t0).count());
    }
    state.counters["peak_MiB"] = PeakResidentMiB();
}

bool Prepare(fs::path& scene) {
    std::string pattern = (fs::temp_directory_path() / "libapi_wholerun_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return false;
    scene = pattern;
    std::error_code ec;
    fs::copy(fs::path(LIBAPI_SOURCE_DIR) / "samples" / "wall", scene, fs::copy_options::recursive, ec);
    if (ec) return false;
    std::string error;
    if (!measure::ReadBimFile((scene / "bim.txt").string(), g_lib.table, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    // The library reads ./config.ini while it is loaded.
    if (chdir(scene.c_str()) != 0) return false;
    void* handle = dlopen(LIBAPI_SO, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return false;
    }
    g_lib.init = reinterpret_cast<decltype(g_lib.init)>(dlsym(handle, "LibapiInit"));
    g_lib.start = reinterpret_cast<decltype(g_lib.start)>(dlsym(handle, "LibapiStartDetectionV2"));
    return g_lib.init != nullptr && g_lib.start != nullptr && g_lib.init(1, "bench", &OnRecord) == 0;
}

}  // namespace

// Registered in this order and run in it: "first" is the process's first run.
BENCHMARK(BM_WholeRun)->Name("WholeRun/first")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRun)->Name("WholeRun/warm")->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fs::path scene;
    const bool ready = Prepare(scene);
    if (ready) benchmark::RunSpecifiedBenchmarks();
    else std::fprintf(stderr, "WholeRun_benchmark: the library could not be prepared in %s\n", scene.c_str());
    benchmark::Shutdown();
    std::error_code ec;
    if (!scene.empty()) fs::remove_all(scene, ec);
    // The library's stage threads run until unload: leave without running
    // static destructors under them.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(ready ? 0 : 1);
}
