// Corner finder over rendered plates: accuracy against the known corners and
// time per plate of ConnersProcessor::Process, with the synthetic brightness
// model. Runs in a scratch working directory of its own (model, ./save/).
//
// Counters: plates, found (four corners), within_1px (share of plates whose
// four corners all lie within 1 px), mean_err_px and max_err_px (over every
// corner of the plates found), and what the corner checks measured on them:
// min_edge_support (the weakest edge's share on the mask's outline) and
// max_area_mismatch.
//
// BM_SearchRegion: the same kind of plates with more concrete around them,
// searched once in their region as the box gives it and once in the search
// region grown around it; max_shift_px is the largest distance between the
// two results' corners.
//
// BM_TroubledPlates: 20 plates each with a shadowed corner (arg 1), low
// contrast (arg 2), or dull and out of focus (arg 3); measured_right (all
// corners within 2 px), measured_wrong, failed, and failed_checks (of the
// failed, those whose four corners the checks refused).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "PlateScene.h"
#include "algorithm/ConnersGeometry.h"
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
    double sum = 0.0, worst = 0.0, minSupport = 1.0, maxMismatch = 0.0;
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
            const cv::Mat plateMask = finder.DoU2Net(plate.image) > ConnersProcessor::kPlateMaskLevel;
            minSupport = std::min(minSupport,
                                  MinEdgeSupport(corners, plateMask, ConnersProcessor::kEdgeSupportTolerancePx));
            maxMismatch = std::max(maxMismatch, AreaMismatch(corners, plateMask));
        }
    }
    state.counters["min_edge_support"] = minSupport;
    state.counters["max_area_mismatch"] = maxMismatch;
    state.counters["plates"] = static_cast<double>(plates.size());
    state.counters["found"] = found;
    state.counters["within_1px"] = static_cast<double>(within) / static_cast<double>(plates.size());
    state.counters["mean_err_px"] = counted > 0 ? sum / counted : 0.0;
    state.counters["max_err_px"] = worst;
}
BENCHMARK(BM_ConnersProcessorProcess)->Unit(benchmark::kMillisecond);

// Corners in whole-image pixels of a search in `rect` of image for the
// plate whose box is `box`, as the ROI stage searches it.
int SearchIn(ConnersProcessor& finder, const cv::Mat& image, const cv::Rect& rect, const cv::Rect& box,
             std::vector<cv::Point2f>& corners) {
    const int ret = finder.Process(image(rect), box - rect.tl(), corners, 0);
    for (auto& c : corners) c += cv::Point2f(static_cast<float>(rect.x), static_cast<float>(rect.y));
    return ret;
}

void BM_SearchRegion(benchmark::State& state) {
    static const std::vector<PlateScene> plates = [] {
        std::vector<PlateScene> v;
        for (int i = 0; i < kPlates; ++i)
            v.push_back(RandomPlate(static_cast<uint32_t>(1000 + i), ConnersProcessor::kSearchMargin));
        return v;
    }();
    ConnersProcessor finder;
    size_t next = 0;
    QuietStdout quiet;
    for (auto _ : state) {
        const PlateScene& p = plates[next];
        std::vector<cv::Point2f> corners;
        benchmark::DoNotOptimize(
            SearchIn(finder, p.image, ConnersProcessor::SearchRegion(p.region, p.image.size()), p.region, corners));
        next = (next + 1) % plates.size();
    }
    int foundBox = 0, foundSearch = 0;
    double shift = 0.0, sum = 0.0, worst = 0.0;
    int counted = 0;
    for (const auto& p : plates) {
        std::vector<cv::Point2f> inBox, inSearch;
        const bool box = SearchIn(finder, p.image, p.region, p.region, inBox) == 0 && inBox.size() == 4;
        const cv::Rect searched = ConnersProcessor::SearchRegion(p.region, p.image.size());
        const bool search = SearchIn(finder, p.image, searched, p.region, inSearch) == 0 && inSearch.size() == 4;
        foundBox += box;
        foundSearch += search;
        if (search) {
            for (size_t k = 0; k < 4; ++k) {
                const double e = cv::norm(inSearch[k] - p.corners[k]);
                sum += e;
                ++counted;
                worst = std::max(worst, e);
            }
        }
        if (box && search) shift = std::max(shift, MaxCornerError(inBox, inSearch));
    }
    state.counters["found_box"] = foundBox;
    state.counters["found_search"] = foundSearch;
    state.counters["max_shift_px"] = shift;
    state.counters["mean_err_px"] = counted > 0 ? sum / counted : 0.0;
    state.counters["max_err_px"] = worst;
}
BENCHMARK(BM_SearchRegion)->Unit(benchmark::kMillisecond);

void BM_TroubledPlates(benchmark::State& state) {
    const PlateTrouble troubles[] = {PlateTrouble::ShadowedCorner, PlateTrouble::LowContrast,
                                     PlateTrouble::DimAndSoft};
    const PlateTrouble trouble = troubles[state.range(0) - 1];
    std::vector<PlateScene> plates;
    for (int i = 0; i < 20; ++i) plates.push_back(RandomPlate(static_cast<uint32_t>(2000 + i), 0, trouble));
    ConnersProcessor finder;
    QuietStdout quiet;
    int right = 0, wrong = 0, failed = 0, refused = 0;
    double worstWrong = 0.0;
    for (auto _ : state) {
        right = wrong = failed = refused = 0;
        for (const auto& p : plates) {
            std::vector<cv::Point2f> corners;
            const int ret = finder.Process(p.image, corners, "", 0);
            if (ret != 0 || corners.size() != 4) {
                ++failed;
                refused += ret == -3;
                continue;
            }
            const double e = MaxCornerError(corners, p.corners);
            if (e <= 2.0) {
                ++right;
            } else {
                ++wrong;
                worstWrong = std::max(worstWrong, e);
            }
        }
    }
    state.counters["measured_right"] = right;
    state.counters["measured_wrong"] = wrong;
    state.counters["failed"] = failed;
    state.counters["failed_checks"] = refused;
    state.counters["worst_wrong_px"] = worstWrong;
}
BENCHMARK(BM_TroubledPlates)->Arg(1)->Arg(2)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond);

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
