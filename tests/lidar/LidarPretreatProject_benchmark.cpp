// Pretreatment and projection of one full lidar frame (600,000 points) onto
// the 9344 x 7000 image with fifteen plates. Goal: under 60 ms on one core.

#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <open3d/geometry/PointCloud.h>
#include <opencv2/calib3d.hpp>

#include "LidarTestSupport.h"
#include "algorithm/Libapi3d.h"

namespace {

using open3d::geometry::PointCloud;
using CloudPtr = std::shared_ptr<PointCloud>;

// Times pretreatment and projection of a synthetic lidar frame, apart and together. Pretreat
// copies the shared frame and takes it through raw, filtered and corrected clouds into a flat
// point list, which the projection then sorts into plates. Each benchmark calls Configure before
// it touches a cloud, because the settings are one process-wide object. Clouds keeps its buffers
// from one pass to the next.
constexpr int kPoints = 600000;
// The principal point is the middle of the 9344 x 7000 image.
constexpr float kF = 5000, kCx = 4672, kCy = 3500;

// A wall 2-3 m in front of the lidar that fills the camera's view, plus some
// points outside the crop box.
const std::vector<Eigen::Vector3d>& Frame()
{
    // Built once on the first call; the fixed seed gives every benchmark the same points.
    static const std::vector<Eigen::Vector3d> frame = [] {
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> ux(-1.9, 1.9), uy(-1.4, 1.4), noise(-0.01, 0.01);
        std::vector<Eigen::Vector3d> pts;
        pts.reserve(kPoints);
        for (int i = 0; i < kPoints; ++i) {
            const double x = ux(rng), y = uy(rng);
            // Every twentieth point, 30,000 in all, lies at 12, beyond the limit of 8 that
            // Pretreat passes to the filter. The others lie on a tilted plane: x = 1, y = 1 gives
            // 2.3 plus noise.
            const double z = (i % 20 == 0) ? 12.0 : 2.0 + 0.2 * x + 0.1 * y + noise(rng);
            pts.emplace_back(x, y, z);
        }
        return pts;
    }();
    return frame;
}

std::vector<std::vector<cv::Point2f>> Plates()
{
    std::vector<std::vector<cv::Point2f>> plates;
    for (int j = 0; j < 15; ++j) {
        // Five columns by three rows: j = 7 is column 2, row 1, so its corner is (4000, 3200).
        const float x = 800.0f + 1600.0f * static_cast<float>(j % 5), y = 1200.0f + 2000.0f * static_cast<float>(j / 5);
        // The corners are slightly skewed, so no edge runs parallel to the image axes.
        plates.push_back({{x, y}, {x + 420, y + 15}, {x + 410, y + 430}, {x - 10, y + 415}});
    }
    return plates;
}

void Configure()
{
    Config& cfg = MutableConfig();
    cfg.r = 0.01f;
    cfg.p = -0.02f;
    cfg.y = 0.015f;
    cfg.tx = 0.05f;
    cfg.ty = -0.03f;
    cfg.tz = 0.1f;
    cfg.kk = 0.02f;
}

cv::Mat Camera()
{
    return (cv::Mat_<float>(3, 3) << kF, 0, kCx, 0, kF, kCy, 0, 0, 1);
}

struct Clouds {
    CloudPtr raw = std::make_shared<PointCloud>();
    CloudPtr filtered = std::make_shared<PointCloud>();
    CloudPtr corrected = std::make_shared<PointCloud>();
    std::vector<cv::Point3d> list;

    Clouds()
    {
        // Room for more than twice the frame, so that filling the buffers does not reallocate
        // inside a timed loop; clear() in Pretreat keeps the capacity.
        raw->points_.reserve(1500000);
        filtered->points_.reserve(1500000);
        corrected->points_.reserve(1500000);
        list.reserve(1500000);
    }
};

void Pretreat(Clouds& c)
{
    // The rotation step is given no separate output cloud, so it gets a fresh copy each pass. The
    // copy counts towards the measured time.
    c.raw->points_ = Frame();
    c.filtered->points_.clear();
    c.corrected->points_.clear();
    c.list.clear();
    Cal3D::LibapiRotAndTrans(c.raw);
    Cal3D::LibapiFilterCloudPointsByDist(c.raw, c.filtered, -5, 5, -5, 5, 0.5f, 8);
    Cal3D::LibapiCorrectCloudPoint(c.filtered, c.corrected, 0);
    Cal3D::LibapiCloudPointToVec(c.corrected, c.list);
}

void BM_Pretreatment(benchmark::State& state)
{
    Configure();
    Clouds c;
    for (auto _ : state) {
        Pretreat(c);
        benchmark::DoNotOptimize(c.list.data());
    }
    state.counters["points"] = static_cast<double>(c.list.size());
}

void BM_ProjectionOnto15Plates(benchmark::State& state)
{
    Configure();
    Clouds c;
    // Done once outside the loop, so only the projection is timed.
    Pretreat(c);
    const cv::Mat camera = Camera();
    const auto plates = Plates();
    const cv::Mat image(7000, 9344, CV_8UC1);
    size_t assigned = 0;
    for (auto _ : state) {
        // New lists for each pass, one per plate, so results do not pile up; their allocation is
        // part of the time.
        std::vector<std::vector<cv::Point2f>> out2D(plates.size());
        std::vector<std::vector<cv::Point3f>> out3D(plates.size());
        Cal3D::LibapiCloudPointsPorject(c.list, camera, plates, image, out2D, out3D);
        // Reset so that the counter reports one pass and not the sum of all.
        assigned = 0;
        for (const auto& l : out2D)
            assigned += l.size();
        benchmark::DoNotOptimize(out3D.data());
    }
    state.counters["assigned"] = static_cast<double>(assigned);
}

// Reference: OpenCV's projection alone, the floor of the projection step.
void BM_ProjectPointsAlone(benchmark::State& state)
{
    Configure();
    Clouds c;
    Pretreat(c);
    const cv::Mat camera = Camera();
    std::vector<cv::Point2d> px;
    px.reserve(1500000);
    for (auto _ : state) {
        // Zero rotation, translation and distortion leave the plain pinhole formula: x = 0.4 at z
        // = 2 lands at u = 5000 * 0.4 / 2 + 4672 = 5672.
        cv::projectPoints(c.list, cv::Mat::zeros(1, 3, CV_32F), cv::Mat::zeros(3, 1, CV_32F), camera,
                          cv::Mat::zeros(1, 5, CV_32F), px);
        benchmark::DoNotOptimize(px.data());
    }
}

void BM_PretreatmentAndProjection(benchmark::State& state)
{
    Configure();
    Clouds c;
    const cv::Mat camera = Camera();
    const auto plates = Plates();
    const cv::Mat image(7000, 9344, CV_8UC1);
    for (auto _ : state) {
        // Inside the loop here, so the time covers the whole path from raw frame to plate lists.
        Pretreat(c);
        std::vector<std::vector<cv::Point2f>> out2D(plates.size());
        std::vector<std::vector<cv::Point3f>> out3D(plates.size());
        Cal3D::LibapiCloudPointsPorject(c.list, camera, plates, image, out2D, out3D);
        benchmark::DoNotOptimize(out3D.data());
    }
}

BENCHMARK(BM_Pretreatment)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectionOnto15Plates)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectPointsAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PretreatmentAndProjection)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
