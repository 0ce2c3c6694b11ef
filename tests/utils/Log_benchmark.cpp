// Cost of one log line on the writing thread: dropped by the threshold, and
// formatted and queued while the worker writes to a real file.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "utils/Log.h"

namespace {

void BM_PrintDropped(benchmark::State& state) {
    Log::Get()->Open(0, nullptr);
    for (auto _ : state) LOG_PRINT(2, "Bench::Dropped", "value %d", 42);
}
BENCHMARK(BM_PrintDropped);

std::string g_benchDir;

void BM_PrintQueued(benchmark::State& state) {
    // Only the first thread sets up and tears down; the timing loop starts
    // and ends together for all threads.
    if (state.thread_index() == 0) {
        char tmpl[] = "/tmp/log_bench_XXXXXX";
        if (mkdtemp(tmpl) == nullptr || chdir(tmpl) != 0 || mkdir("log", 0755) != 0) {
            state.SkipWithError("no temporary directory");
            return;
        }
        g_benchDir = tmpl;
        Log::Get()->Open(2, "BENCH");
    }
    for (auto _ : state) LOG_PRINT(2, "Bench::Queued", "value %d of %s", 42, "a short text");
    if (state.thread_index() == 0) {
        Log::Get()->Stop();
        Log::Get()->Open(0, nullptr);
        std::system(("rm -rf '" + g_benchDir + "'").c_str());
    }
}
BENCHMARK(BM_PrintQueued)->Threads(1)->Threads(4);

}  // namespace

BENCHMARK_MAIN();
