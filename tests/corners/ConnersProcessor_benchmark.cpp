// Corner finder over rendered plates: accuracy against the known corners and
// time per plate of ConnersProcessor::Process, with the synthetic brightness
// model. Runs in a scratch working directory of its own (model, ./save/).
//
// Counters: plates, found (four corners), within_1px (share of plates whose
// four corners all lie within 1 px), mean_err_px and max_err_px (over every
// corner of the plates found).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "PlateScene.h"
#include "algorithm/ConnersProcessor.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPlates = 100;

const std::vector<PlateScene>& Plates() {
    static const std::vector<PlateScene> plates = [] {
        std::vector<PlateScene> v;
        for (int i = 0; i < kPlates; ++i) v.push_back(RandomPlate(static_cast<uint32_t>(1000 + i)));
        return v;
    }();
    return plates;
}

// The finder prints its timing lines; keep them out of the report.
class QuietStdout {
public:
    QuietStdout() : saved_(std::cout.rdbuf(sink_.rdbuf())) {}
    ~QuietStdout() { std::cout.rdbuf(saved_); }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    std::ostringstream sink_;
    std::streambuf* saved_;
};

void BM_ConnersProcessorProcess(benchmark::State& state) {
    const auto& plates = Plates();
    ConnersProcessor finder;
    size_t next = 0;
    {
        QuietStdout quiet;
        for (auto _ : state) {
            std::vector<cv::Point2f> corners;
            benchmark::DoNotOptimize(finder.Process(plates[next].image, corners, "", 0));
            next = (next + 1) % plates.size();
        }
    }

    int found = 0, within = 0, counted = 0;
    double sum = 0.0, worst = 0.0;
    {
        QuietStdout quiet;
        for (const auto& plate : plates) {
            std::vector<cv::Point2f> corners;
            if (finder.Process(plate.image, corners, "", 0) != 0 || corners.size() != 4) continue;
            ++found;
            double plateWorst = 0.0;
            for (size_t k = 0; k < 4; ++k) {
                const double e = cv::norm(corners[k] - plate.corners[k]);
                sum += e;
                ++counted;
                plateWorst = std::max(plateWorst, e);
            }
            worst = std::max(worst, plateWorst);
            if (plateWorst <= 1.0) ++within;
        }
    }
    state.counters["plates"] = static_cast<double>(plates.size());
    state.counters["found"] = found;
    state.counters["within_1px"] = static_cast<double>(within) / static_cast<double>(plates.size());
    state.counters["mean_err_px"] = counted > 0 ? sum / counted : 0.0;
    state.counters["max_err_px"] = worst;
}
BENCHMARK(BM_ConnersProcessorProcess)->Unit(benchmark::kMillisecond);

bool PrepareWorkingDirectory() {
    const fs::path dir = fs::temp_directory_path() / ("conners_benchmark_" + std::to_string(::getpid()));
    std::error_code ec;
    fs::create_directories(dir / "save", ec);
    fs::copy_file(fs::path(LIBAPI_SOURCE_DIR) / "tests/data/u2net_brightness.onnx", dir / "u2metp_tlu_small.onnx",
                  fs::copy_options::overwrite_existing, ec);
    if (ec) {
        std::cerr << "cannot prepare " << dir << ": " << ec.message() << '\n';
        return false;
    }
    fs::current_path(dir, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    if (!PrepareWorkingDirectory()) return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const fs::path dir = fs::current_path();
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
    return 0;
}
