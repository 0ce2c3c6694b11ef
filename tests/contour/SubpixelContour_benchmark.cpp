/*
 * Times the full sub-pixel edge detection and, separately, the thinning and tracing of ready-made
 * gradients. Both benchmarks draw the same kind of synthetic scene at 480 x 640 and 1536 x 2048
 * before the timed loop starts. Items are pixels, so the reported rate can be compared between the
 * two sizes.
 */
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "algorithm/EdgeThinning.h"
#include "algorithm/SubpixelContour.h"

namespace {

// A plate-like scene: nested rectangles and discs on a noisy background.
cv::Mat Scene(int rows, int cols) {
    cv::Mat img(rows, cols, CV_8UC1, cv::Scalar(60));
    for (int k = 0; k < 8; ++k) {
        const int inset = k * std::min(rows, cols) / 20;
        cv::rectangle(img, cv::Rect(inset, inset, cols - 2 * inset, rows - 2 * inset),
                      cv::Scalar(k % 2 ? 60 : 190), cv::FILLED);
    }
    for (int k = 0; k < 12; ++k) {
        cv::circle(img, cv::Point(cols / 2 + (k - 6) * cols / 16, rows / 2), rows / 30,
                   cv::Scalar(k % 2 ? 230 : 20), cv::FILLED, cv::LINE_AA);
    }
    cv::Mat noise(rows, cols, CV_8UC1);
    // The fixed seed gives the same noise on every run, so timings of different builds refer to
    // identical pixels.
    cv::RNG(7).fill(noise, cv::RNG::NORMAL, 0, 3);
    cv::add(img, noise, img);
    return img;
}

void BM_DetectSubpixelEdges(benchmark::State& state) {
    const cv::Mat img = Scene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<SubpixelContour> cs;
    for (auto _ : state) {
        DetectSubpixelEdges(img, 1.0, 10, 30, cs);
        benchmark::DoNotOptimize(cs.data());
    }
    state.SetItemsProcessed(state.iterations() * img.total());
}
BENCHMARK(BM_DetectSubpixelEdges)->Args({480, 640})->Args({1536, 2048})->Unit(benchmark::kMillisecond);

void BM_SuppressAndTraceEdges(benchmark::State& state) {
    const cv::Mat img = Scene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // Blur and Sobel stay outside the timed loop; only the thinning and tracing are measured. The
    // edge map is allocated once as well, and each iteration writes into it again.
    cv::Mat blur;
    cv::GaussianBlur(img, blur, cv::Size(0, 0), 1.0);
    cv::Mat dx;
    cv::Mat dy;
    cv::Sobel(blur, dx, CV_16S, 1, 0);
    cv::Sobel(blur, dy, CV_16S, 0, 1);
    cv::Mat edge = cv::Mat::zeros(img.size(), CV_8UC1);
    for (auto _ : state) {
        SuppressAndTraceEdges(img, dx, dy, 40, 120, edge);
        benchmark::DoNotOptimize(edge.data);
    }
    state.SetItemsProcessed(state.iterations() * img.total());
}
BENCHMARK(BM_SuppressAndTraceEdges)->Args({480, 640})->Args({1536, 2048})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
