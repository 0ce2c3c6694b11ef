#pragma once
// Area-sampled synthetic scenes with known edge geometry. Pixel (i, j) covers
// [j - 0.5, j + 0.5] x [i - 0.5, i + 0.5], so its centre is at (j, i).

#include <algorithm>
#include <cmath>
#include <functional>

#include <opencv2/core.hpp>

namespace synthetic {

// Grey value of every pixel from the fraction of it that `inside` covers,
// measured on a samples x samples grid.
inline cv::Mat RenderCoverage(int rows, int cols, double background, double foreground,
                              const std::function<bool(double, double)>& inside,
                              int samples = 16, int type = CV_64FC1) {
    cv::Mat img(rows, cols, CV_64FC1);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            int hits = 0;
            for (int a = 0; a < samples; ++a) {
                for (int b = 0; b < samples; ++b) {
                    const double x = j - 0.5 + (b + 0.5) / samples;
                    const double y = i - 0.5 + (a + 0.5) / samples;
                    hits += inside(x, y) ? 1 : 0;
                }
            }
            const double f = static_cast<double>(hits) / (samples * samples);
            img.at<double>(i, j) = background + (foreground - background) * f;
        }
    }
    cv::Mat out;
    img.convertTo(out, type);
    return out;
}

// Exact area average of a step at `edge` across the axis (columns when
// vertical, rows otherwise): `low` before it, `high` after it.
inline cv::Mat RenderStep(int rows, int cols, double edge, bool vertical, double low,
                          double high, int type = CV_8UC1) {
    cv::Mat img(rows, cols, CV_64FC1);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            const double c = vertical ? j : i;
            const double f = std::clamp(c + 0.5 - edge, 0.0, 1.0);
            img.at<double>(i, j) = low + (high - low) * f;
        }
    }
    cv::Mat out;
    img.convertTo(out, type);
    return out;
}

// Vertical linear ramp from `low` to `high` over `width` pixels centred at
// `centre`, area-averaged per pixel.
inline cv::Mat RenderRamp(int rows, int cols, double centre, double width, double low,
                          double high) {
    cv::Mat img(rows, cols, CV_64FC1);
    const int samples = 64;
    for (int j = 0; j < cols; ++j) {
        double sum = 0.0;
        for (int k = 0; k < samples; ++k) {
            const double x = j - 0.5 + (k + 0.5) / samples;
            sum += std::clamp((x - (centre - width / 2)) / width, 0.0, 1.0);
        }
        img.col(j).setTo(low + (high - low) * sum / samples);
    }
    cv::Mat out;
    img.convertTo(out, CV_8UC1);
    return out;
}

}  // namespace synthetic
