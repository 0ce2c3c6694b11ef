// Edge-length accuracy and time per plate of the 3D step (checks, homography,
// lifting, levelling) over random synthetic plates: 3 to 8 m away, tilted up to 30
// degrees, lidar on a 1 cm grid with 5 mm range noise. The counters report the
// mean and maximum edge-length error in mm and the seconds per plate.
//
// The dust and noise sweeps run the four plates of the sample wall (seeds 51
// to 55) through the same steps and count each plate measured right (every
// edge and the centre within 3 mm of the truth), failed, or wrong (measured
// outside that). They count outcomes, not time: one iteration each.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <random>
#include <sstream>

#include <open3d/utility/Random.h>

#include "DustyWall.h"
#include "SyntheticPlate.h"
#include "algorithm/Libapi2D3D.h"
#include "algorithm/Libapi3d.h"
#include "plugins/PluginCameraProcessing.h"
#include "utils/Config.h"

namespace {

using lifting_test::Camera;
using lifting_test::PlateScene;

constexpr int kPlates = 100;

std::vector<PlateScene> RandomPlates()
{
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> distance(3.0, 8.0);
    std::uniform_real_distribution<double> tilt(0.0, 30.0);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_real_distribution<double> size(0.3, 0.8);
    std::vector<PlateScene> plates;
    for (int i = 0; i < kPlates; ++i) {
        PlateScene s;
        const double z = distance(rng);
        // Keep the plate well inside the view.
        s.center = Eigen::Vector3d(0.3 * z * unit(rng), 0.2 * z * unit(rng), z);
        const double angle = M_PI * unit(rng);
        s.pose = lifting_test::Tilt(tilt(rng), {std::cos(angle), std::sin(angle), 0.0});
        s.width = size(rng);
        s.height = size(rng);
        s.seed = 1000u + static_cast<unsigned>(i);
        plates.push_back(s);
    }
    return plates;
}

// The 3D step checks the corners with the camera of the settings, which the
// process loaded before the benchmark began: give them the plates' camera.
void UseCameraOf(const Camera& cam)
{
    Config& cfg = const_cast<Config&>(*Config::Get());
    cfg.fx = static_cast<float>(cam.fx);
    cfg.fy = static_cast<float>(cam.fy);
    cfg.cx = static_cast<float>(cam.cx);
    cfg.cy = static_cast<float>(cam.cy);
}

void BM_PlateEdgeLengths(benchmark::State& state)
{
    const Camera cam;
    UseCameraOf(cam);
    const std::vector<PlateScene> scenes = RandomPlates();
    std::vector<CSubRoi> rois;
    for (const PlateScene& s : scenes)
        rois.push_back(s.MakeRoi(cam));

    // The steps print their timing and lengths; keep the report readable.
    std::ostringstream sink;
    std::streambuf* const console = std::cout.rdbuf(sink.rdbuf());

    double sumErr = 0.0;
    double maxErr = 0.0;
    int edges = 0;
    int failed = 0;
    for (auto _ : state) {
        sumErr = 0.0;
        maxErr = 0.0;
        edges = 0;
        failed = 0;
        for (size_t i = 0; i < rois.size(); ++i) {
            MeasureInfo* info = MeasureInfo::Init(1, "test");
            info->AddSubRoi(std::make_shared<CSubRoi>(rois[i]));
            PluginCameraProcessing::CalConners3D(info);
            PluginCameraProcessing::CalData(info);
            const CSubRoi result = *info->GetSubRoi(0);
            if (!result.mSuccess || result.mEdgeLengths.size() != 4) {
                ++failed;
                continue;
            }
            for (int k = 0; k < 4; ++k) {
                const double err = std::fabs(result.mEdgeLengths[k] - scenes[i].EdgeLengths()[k]) * 1000.0;
                sumErr += err;
                maxErr = std::max(maxErr, err);
                ++edges;
            }
        }
        sink.str(std::string());
    }
    std::cout.rdbuf(console);

    state.counters["mean_err_mm"] = edges > 0 ? sumErr / edges : 0.0;
    state.counters["max_err_mm"] = maxErr;
    state.counters["failed_plates"] = failed;
    state.counters["s_per_plate"] = benchmark::Counter(
        static_cast<double>(kPlates), benchmark::Counter::kIsIterationInvariantRate |
                                          benchmark::Counter::kInvert);
}

BENCHMARK(BM_PlateEdgeLengths)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the checks before a plate counts as measured cost per plate (lidar
// spread before the homography; reprojection and shape after the lifting).
void BM_PlateChecks(benchmark::State& state)
{
    const Camera cam;
    std::vector<CSubRoi> rois;
    std::ostringstream sink;
    std::streambuf* const console = std::cout.rdbuf(sink.rdbuf());
    for (const PlateScene& s : RandomPlates()) {
        CSubRoi roi = s.MakeRoi(cam);
        Cal3D::LibapiCalRoiConners3D(roi, cam.Matrix());
        rois.push_back(roi);
    }
    std::cout.rdbuf(console);
    const cv::Mat K = cam.Matrix();
    int failed = 0;
    for (auto _ : state) {
        failed = 0;
        for (const CSubRoi& roi : rois)
            failed += Cal3D::LibapiCheckPlatePoints(roi) != 0 ||
                      Cal3D::LibapiCheckLiftedConners(roi, K) != 0;
    }
    state.counters["failed_plates"] = failed;
    state.counters["s_per_plate"] = benchmark::Counter(
        static_cast<double>(kPlates), benchmark::Counter::kIsIterationInvariantRate |
                                          benchmark::Counter::kInvert);
}

BENCHMARK(BM_PlateChecks)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

namespace {

constexpr double kToleranceM = 0.003;
constexpr unsigned kFirstSeed = 51;
constexpr unsigned kSeeds = 5;
constexpr int kPlateSeed = 20240101;

struct Outcomes {
    int right = 0;
    int failed = 0;
    int wrong = 0;
    double maxErrMm = 0.0;  // of the plates measured
};

// Where the viewing ray of the plate's image centre meets the plate: the mean
// of the image corners, which is not the image of the plate's own centre.
Eigen::Vector3d TrueCentre(const CSubRoi& roi, const PlateScene& scene, const Camera& cam)
{
    const Eigen::Vector3d ray((roi.mCenter2D.x - cam.cx) / cam.fx, (roi.mCenter2D.y - cam.cy) / cam.fy,
                              1.0);
    const Eigen::Vector3d n = scene.pose.col(2);
    return ray * (n.dot(scene.center) / n.dot(ray));
}

// The plane fits draw from one random sequence per process: seeding it anew
// for every plate makes a plate's outcome independent of the plates before
// it, so two builds can be compared plate by plate.
void Measure(const CSubRoi& roi, const PlateScene& scene, const Camera& cam, Outcomes& out)
{
    open3d::utility::random::Seed(kPlateSeed);
    MeasureInfo* info = MeasureInfo::Init(1, "test");
    info->AddSubRoi(std::make_shared<CSubRoi>(roi));
    PluginCameraProcessing::CalConners3D(info);
    const cv::Point3f c = info->GetSubRoi(0)->mCenter3D;
    PluginCameraProcessing::CalData(info);
    const CSubRoi result = *info->GetSubRoi(0);
    if (!result.mSuccess || result.mEdgeLengths.size() != 4) {
        ++out.failed;
        return;
    }
    double err = (Eigen::Vector3d(c.x, c.y, c.z) - TrueCentre(roi, scene, cam)).norm();
    for (int k = 0; k < 4; ++k)
        err = std::max(err, std::fabs(result.mEdgeLengths[k] - scene.EdgeLengths()[k]));
    out.maxErrMm = std::max(out.maxErrMm, err * 1000.0);
    if (err <= kToleranceM)
        ++out.right;
    else
        ++out.wrong;
}

void Report(benchmark::State& state, const Outcomes& o)
{
    state.counters["right"] = o.right;
    state.counters["failed"] = o.failed;
    state.counters["wrong"] = o.wrong;
    state.counters["max_err_mm"] = o.maxErrMm;
}

// Arguments: lidar grid in mm, scattered points in percent of the plate's
// points (dust spread evenly through the air in front of the wall).
// Every plate of the wall, every seed: the plate's region made by spoil from
// its scene, measured and counted. The plates' console output is kept off
// the benchmark's table.
template <typename Spoil>
void SweepWallPlates(benchmark::State& state, double grid, double noise, Spoil spoil)
{
    const Camera cam = lifting_test::WallCamera();
    UseCameraOf(cam);
    std::ostringstream sink;
    std::streambuf* const console = std::cout.rdbuf(sink.rdbuf());
    Outcomes o;
    for (auto _ : state) {
        o = Outcomes();
        for (unsigned seed = kFirstSeed; seed < kFirstSeed + kSeeds; ++seed) {
            for (const PlateScene& s : lifting_test::WallPlates(grid, noise, seed)) {
                CSubRoi roi = s.MakeRoi(cam);
                spoil(roi, s, cam);
                Measure(roi, s, cam, o);
            }
        }
        sink.str(std::string());
    }
    std::cout.rdbuf(console);
    Report(state, o);
}

void BM_DustSweep(benchmark::State& state)
{
    const double share = state.range(1) / 100.0;
    SweepWallPlates(state, state.range(0) / 1000.0, 0.005, [share](CSubRoi& roi, const PlateScene& s, const Camera& cam) {
        lifting_test::AddDustInFront(roi, s, cam, share, s.seed + 7919u);
    });
}

BENCHMARK(BM_DustSweep)
    ->ArgsProduct({{10, 20}, {0, 10, 20, 30, 40, 50, 60, 70, 75, 80, 85, 90}})
    ->ArgNames({"grid_mm", "dust_pct"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Arguments: lidar grid in mm, range noise in mm (one standard deviation).
void BM_RangeNoiseSweep(benchmark::State& state)
{
    SweepWallPlates(state, state.range(0) / 1000.0, state.range(1) / 1000.0,
                    [](CSubRoi&, const PlateScene&, const Camera&) {});
}

BENCHMARK(BM_RangeNoiseSweep)
    ->ArgsProduct({{10, 20}, {1, 5, 10, 15, 20, 25, 30, 40}})
    ->ArgNames({"grid_mm", "noise_mm"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
