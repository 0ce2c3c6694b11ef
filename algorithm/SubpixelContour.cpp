/*
 * Finds edges in a single-channel image and places their points with sub-pixel precision. The
 * image is blurred and differentiated into dx and dy, a thinned edge mask is traced into pixel
 * contours, and each contour pixel is then moved along the edge normal to the peak of a quadratic
 * fitted to the gradient magnitudes around it. Gradients and thresholds carry a common factor of
 * 128 from the integer kernel, which is divided out only in the reported strengths. Unsupported
 * input, an OpenCV exception or a failed allocation gives empty results.
 */
#include "algorithm/SubpixelContour.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

#include <opencv2/imgproc.hpp>

#include "algorithm/EdgeThinning.h"
#include "algorithm/SubpixelContourDetail.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr float kTwoPiF = static_cast<float>(kTwoPi);

// Nearest integer with halves to the even one, independent of the FPU mode.
double RoundHalfEven(double v) {
    double f = std::floor(v);
    const double d = v - f;
    // 2.5 stays at 2 because the floor is even, 3.5 goes to 4, and -2.5 has the odd floor -3 and
    // goes to -2.
    if (d > 0.5 || (d == 0.5 && std::fmod(f, 2.0) != 0.0)) {
        f += 1.0;
    }
    return f;
}

// Thresholds are scaled like the kernel; beyond the int range no squared
// 16-bit magnitude can pass them anyway, so clamping keeps the result.
int ScaleThreshold(int t) {
    // 128 is the sum of one half of the derivative kernel, so a threshold of 20 is compared as
    // 2560.
    const double q = RoundHalfEven(128.0 * static_cast<double>(t));
    if (q > static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (q < static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(q);
}

bool IsSupportedDepth(int depth) {
    return depth == CV_8U || depth == CV_16U || depth == CV_16S || depth == CV_32F ||
           depth == CV_64F;
}

bool IsSupportedMode(int mode) {
    // RETR_FLOODFILL is left out because findContours wants a 32-bit integer image for it, and the
    // edge mask is 8-bit.
    return mode == cv::RETR_EXTERNAL || mode == cv::RETR_LIST || mode == cv::RETR_CCOMP ||
           mode == cv::RETR_TREE;
}

double GetGradientMagnitude(const cv::Mat& dx, const cv::Mat& dy, int row, int col) {
    // Both matrices must be CV_16S, as at<short> does not convert. Widening to double keeps the
    // squares from overflowing.
    const double gx = dx.at<short>(row, col);
    const double gy = dy.at<short>(row, col);
    return std::sqrt(gx * gx + gy * gy);
}

// Missing rows or columns at the border are replaced by the pixel's own.
void GetMagnitudeNeighbourhood(const cv::Mat& dx, const cv::Mat& dy, const cv::Point& p, int w,
                               int h, double m[9]) {
    // At x = 0 the columns read are 0, 0 and 1, so the window never leaves the image. The result
    // is row by row, with the pixel itself in m[4].
    const int top = p.y - 1 < 0 ? p.y : p.y - 1;
    const int bottom = p.y + 1 >= h ? p.y : p.y + 1;
    const int left = p.x - 1 < 0 ? p.x : p.x - 1;
    const int right = p.x + 1 >= w ? p.x : p.x + 1;
    const int rowsIdx[3] = {top, p.y, bottom};
    const int colsIdx[3] = {left, p.x, right};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            m[r * 3 + c] = GetGradientMagnitude(dx, dy, rowsIdx[r], colsIdx[c]);
        }
    }
}

void RefineSubpixelPoints(const cv::Mat& dx, const cv::Mat& dy,
                          const std::vector<std::vector<cv::Point>>& contoursInPixel,
                          std::vector<SubpixelContour>& contours) {
    const int w = dx.cols;
    const int h = dx.rows;
    // One output per pixel contour, in the same order, so the indices in the hierarchy from
    // findContours hold for these contours too. Within a contour, points, strengths and angles
    // share one index.
    contours.resize(contoursInPixel.size());
    for (std::size_t i = 0; i < contoursInPixel.size(); ++i) {
        const std::vector<cv::Point>& pixels = contoursInPixel[i];
        SubpixelContour& out = contours[i];
        const std::size_t n = pixels.size();
        out.points.resize(n);
        out.strengths.resize(n);
        out.angles.resize(n);
        for (std::size_t j = 0; j < n; ++j) {
            const cv::Point& p = pixels[j];
            double magNeighbour[9];
            GetMagnitudeNeighbourhood(dx, dy, p, w, h, magNeighbour);
            double a[6];
            subpixel_detail::FitQuadraticFacet(magNeighbour, a);
            double eigval[2];
            double eigvec[2][2];
            subpixel_detail::HessianEigen(a, eigval, eigvec);

            // HessianEigen gives its vectors as (y, x), hence ny first. The first vector belongs
            // to the eigenvalue of largest size, the direction in which the magnitude bends most,
            // which is across the edge.
            const double ny = eigvec[0][0];
            const double nx = eigvec[0][1];
            double t = 0.0;
            // Only a downward bend has a maximum to move to. There t is where the slope of the
            // fitted surface along the normal is zero: with 10, 20, 16 in every row, a[1] = 3 and
            // a[3] = -7, so t = 3/14, about 0.21 pixels towards the larger neighbour.
            if (eigval[0] < 0.0) {
                t = -(a[1] * nx + a[2] * ny) /
                    (2.0 * a[3] * nx * nx + 2.0 * a[4] * nx * ny + 2.0 * a[5] * ny * ny);
            }
            // A peak more than half a pixel away in x or y lies outside this pixel, so the point
            // then keeps its whole-pixel position. Strength and angle are written either way.
            const double ox = nx * t;
            const double oy = ny * t;
            float x = static_cast<float>(p.x);
            float y = static_cast<float>(p.y);
            // Also false for a non-finite offset.
            if (std::fabs(ox) <= 0.5 && std::fabs(oy) <= 0.5) {
                x += static_cast<float>(ox);
                y += static_cast<float>(oy);
            }
            out.points[j] = cv::Point2f(x, y);
            // The fitted value at the pixel centre, not at the moved point, brought back to the
            // scale of the image's grey levels.
            out.strengths[j] = static_cast<float>(a[0] / 128.0);
            // The angle is measured from the downward y axis towards x, so a normal along +x gives
            // pi/2. The normal comes from magnitudes alone, so its sign does not tell which side
            // of the edge is brighter.
            float angle = static_cast<float>(subpixel_detail::VectorAngle(ny, nx));
            // float(2 pi) lies above 2 pi; angles that round up to it are 0.
            if (angle >= kTwoPiF) {
                angle = 0.0f;
            }
            out.angles[j] = angle;
        }
    }
}

}  // namespace

namespace subpixel_detail {

// Builds a derivative-of-Gaussian kernel of 2r + 1 integer taps, with r = 3·alpha rounded. For
// alpha = 1 the taps are -85, -38, -5 outwards on one side, 0 in the middle, and 85, 38, 5 on the
// other. On failure the kernel is released.
bool MakeDerivativeKernel(cv::Mat& kernel, double alpha) {
    // An alpha up to about 0.166 rounds to r = 0 and is refused. The negated comparison also
    // catches NaN, and the upper limit keeps 2r + 1 within int.
    const double rd = RoundHalfEven(3.0 * alpha);
    // r = 0 would leave the tap sum at zero and the scale undefined.
    if (!(rd >= 1.0) || rd > static_cast<double>((std::numeric_limits<int>::max() - 1) / 2)) {
        kernel.release();
        return false;
    }
    const int r = static_cast<int>(rd);
    const int n = 2 * r + 1;
    kernel.create(n, 1, CV_16SC1);
    cv::Mat kerF = cv::Mat::zeros(n, 1, CV_32FC1);
    float* const k = kerF.ptr<float>();
    const double a2 = alpha * alpha;
    float sum = 0.0f;
    for (int x = 1; x <= r; ++x) {
        const double xd = static_cast<double>(x);
        const float v = static_cast<float>(-xd * std::exp(-(xd * xd) / (2.0 * a2)));
        sum += v;
        k[r + x] = v;
        k[r - x] = -v;
    }
    // The sum covers only the taps at x >= 1 and is negative, so the scaling also flips the signs:
    // the taps at larger coordinates become positive, and brightness rising with x or y gives a
    // positive derivative.
    const float scale = 128.0f / sum;
    for (int i = 0; i < n; ++i) {
        k[i] *= scale;
    }
    kerF.convertTo(kernel, CV_16S, 1.0, 0.0);
    return true;
}

// Least-squares fit of a0 + a1·x + a2·y + a3·x² + a4·xy + a5·y² to a 3x3 window, with x and y
// running from -1 to 1 around m[4].
void FitQuadraticFacet(const double m[9], double a[6]) {
    a[0] = (-m[0] + 2 * m[1] - m[2] + 2 * m[3] + 5 * m[4] + 2 * m[5] - m[6] + 2 * m[7] - m[8]) /
           9;
    a[1] = (-m[0] + m[2] - m[3] + m[5] - m[6] + m[8]) / 6;
    a[2] = (m[6] + m[7] + m[8] - m[0] - m[1] - m[2]) / 6;
    a[3] = (m[0] - 2 * m[1] + m[2] + m[3] - 2 * m[4] + m[5] + m[6] - 2 * m[7] + m[8]) / 6;
    // Sign as the least-squares xy coefficient with y down, like a2; the
    // opposite sign mirrors the normal of every tilted edge.
    a[4] = (m[0] - m[2] - m[6] + m[8]) / 4;
    a[5] = (m[0] + m[1] + m[2] - 2 * (m[3] + m[4] + m[5]) + m[6] + m[7] + m[8]) / 6;
}

// Diagonalises the matrix ((fyy, fxy), (fxy, fxx)) with one Jacobi rotation. The eigenvalue of
// larger absolute value comes first, and on a tie the smaller one, so a negative value beats its
// positive twin; RefineSubpixelPoints relies on this, as it tests only eigval[0]. For fxx = fyy =
// -2 and fxy = 1, t is 1 and the values are -3 and -1.
void HessianEigen(const double a[6], double eigval[2], double eigvec[2][2]) {
    const double fxy = a[4];
    const double fxx = 2 * a[3];
    const double fyy = 2 * a[5];
    double c = 1.0;
    double s = 0.0;
    double e1 = fyy;
    double e2 = fxx;
    if (fxy != 0.0) {
        const double theta = 0.5 * (fxx - fyy) / fxy;
        // This form takes the smaller of the two possible tangents, at most 1 in size, without
        // subtracting nearly equal numbers when theta is large.
        double t = 1.0 / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        if (theta < 0.0) {
            t = -t;
        }
        c = 1.0 / std::sqrt(t * t + 1.0);
        s = t * c;
        e1 = fyy - t * fxy;
        e2 = fxx + t * fxy;
    }
    const double ae1 = std::fabs(e1);
    const double ae2 = std::fabs(e2);
    if (ae1 > ae2 || (ae1 == ae2 && e1 < e2)) {
        eigval[0] = e1;
        eigval[1] = e2;
        eigvec[0][0] = c;
        eigvec[0][1] = -s;
        eigvec[1][0] = s;
        eigvec[1][1] = c;
    } else {
        eigval[0] = e2;
        eigval[1] = e1;
        eigvec[0][0] = s;
        eigvec[0][1] = c;
        eigvec[1][0] = c;
        eigvec[1][1] = -s;
    }
}

// Angle of the vector (u, v) from the u axis, in [0, 2 pi): the -pi/2 that atan2 gives for (0, -1)
// becomes 3 pi/2.
double VectorAngle(double u, double v) {
    double angle = std::atan2(v, u);
    if (angle < 0.0) {
        angle += kTwoPi;
        // A tiny negative angle plus 2 pi rounds to 2 pi, which is 0.
        if (angle >= kTwoPi) {
            angle = 0.0;
        }
    }
    return angle;
}

}  // namespace subpixel_detail

void DetectSubpixelEdgesWithHierarchy(const cv::Mat& image, double alpha, int low, int high,
                                      std::vector<SubpixelContour>& contours,
                                      std::vector<cv::Vec4i>& hierarchy, int mode) {
    if (image.empty() || image.channels() != 1 || !IsSupportedDepth(image.depth()) ||
        !std::isfinite(alpha) || !IsSupportedMode(mode)) {
        contours.clear();
        hierarchy.clear();
        return;
    }
    try {
        cv::Mat kernel;
        if (!subpixel_detail::MakeDerivativeKernel(kernel, alpha)) {
            contours.clear();
            hierarchy.clear();
            return;
        }
        cv::Mat blur;
        // The empty size lets OpenCV derive the window from alpha.
        cv::GaussianBlur(image, blur, cv::Size(0, 0), alpha, alpha);
        const cv::Mat one = cv::Mat::ones(1, 1, CV_16SC1);
        cv::Mat dx;
        cv::Mat dy;
        // The 1x1 kernel leaves the other axis as it is, so dx differentiates along columns and dy
        // along rows only, with no further smoothing.
        cv::sepFilter2D(blur, dx, CV_16S, kernel, one, cv::Point(-1, -1), 0.0);
        cv::sepFilter2D(blur, dy, CV_16S, one, kernel, cv::Point(-1, -1), 0.0);

        cv::Mat edge = cv::Mat::zeros(image.rows, image.cols, CV_8UC1);
        SuppressAndTraceEdges(image, dx, dy, ScaleThreshold(low), ScaleThreshold(high), edge);

        std::vector<std::vector<cv::Point>> contoursInPixel;
        // CHAIN_APPROX_NONE keeps every traced border pixel; a compressed chain would leave the
        // pixels inside straight runs unrefined.
        cv::findContours(edge, contoursInPixel, hierarchy, mode, cv::CHAIN_APPROX_NONE,
                         cv::Point(0, 0));
        RefineSubpixelPoints(dx, dy, contoursInPixel, contours);
    } catch (const cv::Exception&) {
        // An allocation the image library refuses (e.g. a huge alpha).
        contours.clear();
        // The exception may come after the contours were traced or partly refined, so both outputs
        // are emptied to keep them matched.
        hierarchy.clear();
    } catch (const std::bad_alloc&) {
        contours.clear();
        hierarchy.clear();
    }
}

void DetectSubpixelEdges(const cv::Mat& image, double alpha, int low, int high,
                         std::vector<SubpixelContour>& contours) {
    // RETR_LIST sets up no parent and child links, so the hierarchy is dropped here.
    std::vector<cv::Vec4i> hierarchy;
    DetectSubpixelEdgesWithHierarchy(image, alpha, low, high, contours, hierarchy,
                                     cv::RETR_LIST);
}
