// Parsing time against input size for the inputs whose comment blocks travel
// between sections: the time per line must stay flat as the size triples.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "utils/Ini/IniParser.h"

namespace {

// 0: comment lines, then as many new headers; 1: a block that stays behind
// [a] while [a] and [b] alternate; 2: a block that travels between [a] and [b]
// at every header.
std::string Input(int pattern, int n) {
    std::string text;
    if (pattern == 1) text += "[a]\n";
    if (pattern == 2) text += "[a]\n[b]\n\n";
    for (int i = 0; i < n; ++i) text += ";c\n";
    for (int i = 0; i < n; ++i) {
        if (pattern == 0) text += "[s" + std::to_string(i) + "]\n";
        if (pattern == 1) text += i % 2 ? "[a]\n" : "[b]\n";
        if (pattern == 2) text += i % 2 ? "[b]\n" : "[a]\n";
    }
    return text;
}

void BM_ParseTravellingComments(benchmark::State& state) {
    const std::string text = Input(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        xini_file_t doc("");
        std::istringstream is(text);
        doc.parse_stream(is);
        benchmark::DoNotOptimize(doc.section_count());
    }
    state.SetItemsProcessed(state.iterations() * 2 * state.range(1));
}
BENCHMARK(BM_ParseTravellingComments)
    ->ArgsProduct({{0, 1, 2}, {20000, 60000}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
