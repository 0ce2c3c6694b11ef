/*
 * Checks the sub-pixel edge detector at two levels. The helpers in subpixel_detail (derivative
 * kernel, quadratic fit, Hessian eigenvectors, angle) are compared with values worked out by hand.
 * The whole detector then runs on synthetic images whose edges lie at known fractional positions,
 * and its points, angles and strengths are compared with that truth. Further tests cover the
 * contour hierarchy, reused output vectors, refused arguments and input depths. Angles are
 * compared modulo pi throughout, since the sign of a normal depends on which side is brighter.
 */
#include "algorithm/SubpixelContour.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "algorithm/SubpixelContourDetail.h"
#include "tests/contour/SyntheticImages.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Distance of two angles modulo pi (an edge normal has no sign here).
double AxisAngleError(double a, double b) {
    // After the fmod, two directions on either side of the wrap still look far apart, so the
    // shorter way round is taken: 3.10 and 0.05 differ by 3.05, but pi - 3.05 is about 0.09.
    double d = std::fmod(std::fabs(a - b), kPi);
    return std::min(d, kPi - d);
}

// True only when both coordinates are whole, which the tests read as a point that was left on its
// pixel. One whole coordinate is not enough: on a vertical edge at 20.3 a refined point still has
// a whole y.
bool OnPixel(const cv::Point2f& p) {
    return p.x == std::floor(p.x) && p.y == std::floor(p.y);
}

// Besides counting, this checks that the three vectors of each contour run in parallel, one angle
// and one strength per point. A mismatch is reported but does not stop the count.
size_t PointCount(const std::vector<SubpixelContour>& cs) {
    size_t n = 0;
    for (const SubpixelContour& c : cs) {
        EXPECT_EQ(c.angles.size(), c.points.size());
        EXPECT_EQ(c.strengths.size(), c.points.size());
        n += c.points.size();
    }
    return n;
}

TEST(SubpixelContourKernel, RadiusAndTaps) {
    // The radius is 3 alpha rounded to an integer: 0.17 gives 0.51 and so 1, and 2.0 gives exactly
    // 6. The kernel is a column of 2 * radius + 1 taps.
    struct Case {
        double alpha;
        int radius;
    };
    // 3 alpha = 1.5 and 4.5 are halves that go to the even integer.
    const Case cases[] = {{0.17, 1}, {0.25, 1}, {0.5, 2}, {1.0, 3}, {1.5, 4}, {2.0, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE("alpha " + std::to_string(c.alpha));
        cv::Mat kernel;
        // These are ASSERTs because the at<short> reads below rely on the type and the length
        // being right.
        ASSERT_TRUE(subpixel_detail::MakeDerivativeKernel(kernel, c.alpha));
        ASSERT_EQ(kernel.type(), CV_16SC1);
        ASSERT_EQ(kernel.rows, 2 * c.radius + 1);
        ASSERT_EQ(kernel.cols, 1);
        const int r = c.radius;
        EXPECT_EQ(kernel.at<short>(r), 0);
        // Only the taps right of the centre are summed; the left ones mirror them with opposite
        // sign. Rounding moves each tap by at most 0.5, so the sum can miss 128 by at most r / 2,
        // well inside the tolerance of r.
        int rightSum = 0;
        for (int x = 1; x <= r; ++x) {
            EXPECT_EQ(kernel.at<short>(r + x), -kernel.at<short>(r - x));
            EXPECT_GE(kernel.at<short>(r + x), 0);
            rightSum += kernel.at<short>(r + x);
        }
        // Each tap is rounded on its own.
        EXPECT_NEAR(rightSum, 128, r);
    }
    // alpha = 1: taps of -x exp(-x^2 / 2) scaled to 128 are 85.27, 38.05, 4.68.
    cv::Mat kernel;
    ASSERT_TRUE(subpixel_detail::MakeDerivativeKernel(kernel, 1.0));
    const std::vector<short> taps(kernel.begin<short>(), kernel.end<short>());
    EXPECT_EQ(taps, (std::vector<short>{-5, -38, -85, 0, 85, 38, 5}));
}

TEST(SubpixelContourKernel, RefusesAlphaWithoutTaps) {
    // The first two round to radius 0 (3 * 1/6 = 0.5 goes to the even 0, and 0.3 to 0), which
    // leaves only the zero centre tap. At 1e300 the radius would not fit an int.
    const double bad[] = {1.0 / 6.0, 0.1, 0.0, -1.0, 1e300};
    for (const double alpha : bad) {
        SCOPED_TRACE("alpha " + std::to_string(alpha));
        // The kernel starts filled, so finding it empty afterwards proves that a refusal clears
        // the output rather than leaving old taps behind.
        cv::Mat kernel = cv::Mat::ones(3, 1, CV_16SC1);
        EXPECT_FALSE(subpixel_detail::MakeDerivativeKernel(kernel, alpha));
        EXPECT_TRUE(kernel.empty());
    }
}

TEST(SubpixelContourFacet, RecoversAQuadraticExactly) {
    // m[0] is top-left, so x = column offset and y = row offset, y down.
    const double c[6] = {3.0, -1.5, 2.25, -0.75, 1.25, 0.5};
    // The nine samples of the polynomial on the 3 x 3 grid, row by row. The first is at x = y =
    // -1: 3 + 1.5 - 2.25 - 0.75 + 1.25 + 0.5 = 3.25.
    double m[9];
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            const double x = k - 1;
            const double y = r - 1;
            m[r * 3 + k] = c[0] + c[1] * x + c[2] * y + c[3] * x * x + c[4] * x * y + c[5] * y * y;
        }
    }
    double a[6];
    // The samples lie exactly on a quadratic, so all six coefficients must come back up to
    // rounding. Their order is 1, x, y, x^2, xy, y^2, and HessianEigen below is fed the same
    // layout.
    subpixel_detail::FitQuadraticFacet(m, a);
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(a[i], c[i], 1e-12) << "coefficient " << i;
    }
}

TEST(SubpixelContourFacet, HessianEigenOrderAndVectors) {
    // The leading eigenvalue is the one of larger magnitude, and on a tie the negative one. For
    // fxx = -3, fxy = 0.5, fyy = 1 the mean is -1 and the spread sqrt(2^2 + 0.5^2) = 2.0616, which
    // gives -3.0616 and 1.0616.
    struct Case {
        double fxx;
        double fxy;
        double fyy;
        double first;   // expected leading eigenvalue
        double second;
    };
    const Case cases[] = {
        {-4, 0, -1, -4, -1},  // ridge across x
        {-1, 0, -4, -4, -1},  // ridge across y
        {2, 0, -2, -2, 2},    // tie, fyy the smaller
        {-2, 0, 2, -2, 2},    // tie, fxx the smaller
        {-1, -1, -1, -2, 0},  // diagonal ridge
        {-3, 0.5, 1, -3.0615528128, 1.0615528128},
        {0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("fxx " + std::to_string(c.fxx) + " fxy " + std::to_string(c.fxy) + " fyy " +
                     std::to_string(c.fyy));
        // Turns second derivatives back into facet coefficients: the second derivative of a[3] x^2
        // is 2 a[3], so fxx is halved, as is fyy, while the mixed term a[4] xy already has fxy as
        // its derivative. fxx = -4 becomes a[3] = -2.
        const double a[6] = {0, 0, 0, c.fxx / 2, c.fxy, c.fyy / 2};
        double val[2];
        double vec[2][2];
        subpixel_detail::HessianEigen(a, val, vec);
        EXPECT_NEAR(val[0], c.first, 1e-9);
        EXPECT_NEAR(val[1], c.second, 1e-9);
        // Each vector stores y before x. With the all-zero Hessian every vector satisfies the
        // eigen equations, so there the unit-length check is the one that catches a zero or NaN
        // vector.
        for (int k = 0; k < 2; ++k) {
            const double vy = vec[k][0];
            const double vx = vec[k][1];
            EXPECT_NEAR(vx * vx + vy * vy, 1.0, 1e-12);
            // H (y, x) = lambda (y, x) with H = [[fyy, fxy], [fxy, fxx]].
            EXPECT_NEAR(c.fyy * vy + c.fxy * vx, val[k] * vy, 1e-9);
            EXPECT_NEAR(c.fxy * vy + c.fxx * vx, val[k] * vx, 1e-9);
        }
    }
    // Axis-aligned cases give exact axis vectors: a vertical edge's normal is
    // (y, x) = (0, 1).
    const double vertical[6] = {0, 0, 0, -2, 0, 0};
    double val[2];
    double vec[2][2];
    subpixel_detail::HessianEigen(vertical, val, vec);
    EXPECT_EQ(vec[0][0], 0.0);
    EXPECT_EQ(vec[0][1], 1.0);
}

TEST(SubpixelContourFacet, VectorAngleIsInZeroToTwoPi) {
    // u is the cosine side and v the sine side, with negative angles moved up by one turn: (1, -1)
    // is -pi/4 and must come back as 7 pi / 4.
    struct Case {
        double u;
        double v;
        double angle;
    };
    const Case cases[] = {
        {1, 0, 0}, {0, 1, kPi / 2}, {-1, 0, kPi}, {0, -1, 3 * kPi / 2}, {1, -1, 7 * kPi / 4},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(subpixel_detail::VectorAngle(c.u, c.v), c.angle, 1e-12);
    }
    // -1e-300 + 2 pi rounds to 2 pi itself, which is outside the range.
    for (const double v : {-1e-300, -1e-17, -1e-9}) {
        // For these tiny negative v either 0 or a value just below 2 pi is acceptable.
        // AxisAngleError sees both as close to 0, while the two range checks rule out 2 pi itself.
        const double a = subpixel_detail::VectorAngle(1.0, v);
        EXPECT_LT(a, 2 * kPi) << v;
        EXPECT_GE(a, 0.0) << v;
        EXPECT_LT(AxisAngleError(a, 0.0), 1e-8) << v;
    }
}

// One straight step. low is the grey level before the edge and high the level after it, so low may
// be the larger number, as in 200 -> 40, which turns the gradient round.
struct StepCase {
    double alpha;
    double edge;     // true position across the edge
    bool vertical;   // edge runs down the image
    double low;
    double high;
};

TEST(SubpixelContour, StraightStepEdgesWithinATenthOfAPixel) {
    // 0 -> 255 with alpha 0.5 drives the gradient near the 16-bit limit.
    const StepCase cases[] = {
        {1.0, 20.5, true, 40, 200},   {1.0, 20.75, true, 40, 200},  {1.0, 21.2, true, 200, 40},
        {0.5, 20.3, true, 0, 255},    {0.5, 20.5, true, 255, 0},    {1.5, 19.9, true, 60, 180},
        {2.0, 21.37, true, 40, 200},  {1.0, 18.5, false, 40, 200},  {1.0, 18.6, false, 200, 40},
        {0.5, 18.35, false, 0, 255},  {2.0, 17.8, false, 40, 200},  {0.25, 20.4, true, 40, 200},
    };
    const int rows = 36;
    const int cols = 42;
    for (const StepCase& c : cases) {
        SCOPED_TRACE("alpha " + std::to_string(c.alpha) + " edge " + std::to_string(c.edge) +
                     (c.vertical ? " vertical " : " horizontal ") + std::to_string(c.low) + "->" +
                     std::to_string(c.high));
        // The two sizes are swapped for a horizontal edge, so the image measures 42 pixels across
        // the edge in both orientations and the edge positions stay well inside it.
        const cv::Mat img = c.vertical
                                ? synthetic::RenderStep(rows, cols, c.edge, true, c.low, c.high)
                                : synthetic::RenderStep(cols, rows, c.edge, false, c.low, c.high);
        std::vector<SubpixelContour> cs;
        DetectSubpixelEdges(img, c.alpha, 10, 30, cs);
        ASSERT_FALSE(cs.empty());
        const double contrast = std::fabs(c.high - c.low);
        // One flag for each row of a vertical edge or column of a horizontal one. Without it, a
        // detector that returned a few accurate points and lost the rest of the line would pass.
        std::vector<bool> seen(static_cast<size_t>(c.vertical ? img.rows : img.cols), false);
        for (const SubpixelContour& sc : cs) {
            ASSERT_EQ(sc.angles.size(), sc.points.size());
            ASSERT_EQ(sc.strengths.size(), sc.points.size());
            for (size_t k = 0; k < sc.points.size(); ++k) {
                const cv::Point2f p = sc.points[k];
                const double across = c.vertical ? p.x : p.y;
                const double along = c.vertical ? p.y : p.x;
                EXPECT_NEAR(across, c.edge, 0.1) << "point " << p;
                // The normal points straight across the edge, so refinement may shift a point only
                // in that direction; its position along the edge has to stay a whole pixel.
                EXPECT_NEAR(along, std::round(along), 1e-3) << "point " << p;
                EXPECT_GT(sc.strengths[k], 0.0f);
                // A step cannot be stronger than its own contrast. The 1 % covers the rounding of
                // taps and grey levels: a step from 40 to 200 may reach 161.6.
                EXPECT_LE(sc.strengths[k], contrast * 1.01);
                EXPECT_GE(sc.angles[k], 0.0f);
                EXPECT_LT(sc.angles[k], static_cast<float>(2 * kPi));
                // The angle is measured from the y axis towards x.
                const double expectedAngle = c.vertical ? kPi / 2 : 0.0;
                EXPECT_LT(AxisAngleError(sc.angles[k], expectedAngle), 1e-3) << "point " << p;
                seen[static_cast<size_t>(std::lround(along))] = true;
            }
        }
        // Every row (column) is on the contour, the border ones included.
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_TRUE(seen[i]) << "no point at " << i;
        }
    }
}

TEST(SubpixelContour, StrengthGrowsWithContrast) {
    // Mean strength over all points of one vertical step. It returns 0 when nothing was found,
    // which the ASSERT below catches before s50 is used as a divisor.
    auto meanStrength = [](double contrast) {
        const cv::Mat img = synthetic::RenderStep(30, 40, 20.3, true, 40, 40 + contrast);
        std::vector<SubpixelContour> cs;
        DetectSubpixelEdges(img, 1.0, 5, 10, cs);
        double sum = 0.0;
        size_t n = 0;
        for (const SubpixelContour& c : cs) {
            for (const float s : c.strengths) {
                sum += s;
                ++n;
            }
        }
        return n ? sum / n : 0.0;
    };
    const double s50 = meanStrength(50);
    const double s150 = meanStrength(150);
    ASSERT_GT(s50, 0.0);
    // Strength has to be linear in contrast, so tripling the step from 50 to 150 grey levels
    // triples the mean.
    EXPECT_NEAR(s150 / s50, 3.0, 0.05);
}

TEST(SubpixelContour, RampEdgesFindTheRampCentre) {
    // Ramps up to a few pixels wide, smoothed enough that the magnitude has
    // one ridge (a ramp much wider than alpha has a flat top instead).
    struct Case {
        double width;
        double alpha;
        double centre;
    };
    const Case cases[] = {{2, 1.0, 20.3}, {2, 1.5, 20.75}, {4, 1.0, 20.0},
                          {4, 2.0, 20.3}, {6, 1.5, 20.75}, {3, 1.0, 21.4}};
    for (const Case& c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.width) + " alpha " + std::to_string(c.alpha) +
                     " centre " + std::to_string(c.centre));
        const cv::Mat img = synthetic::RenderRamp(30, 44, c.centre, c.width, 40, 200);
        std::vector<SubpixelContour> cs;
        DetectSubpixelEdges(img, c.alpha, 5, 15, cs);
        // The checks sit inside loops over the points, so an empty result would pass them all;
        // this makes it fail instead.
        ASSERT_GT(PointCount(cs), 0u);
        for (const SubpixelContour& sc : cs) {
            for (size_t k = 0; k < sc.points.size(); ++k) {
                EXPECT_NEAR(sc.points[k].x, c.centre, 0.1) << "point " << sc.points[k];
                EXPECT_GT(sc.strengths[k], 0.0f);
                EXPECT_LT(AxisAngleError(sc.angles[k], kPi / 2), 1e-3);
            }
        }
    }
}

TEST(SubpixelContour, TiltedEdgesGetTheirNormalAndPosition) {
    // A straight edge through (40.3, 39.6) with normal at `deg` from the x
    // axis. Points that keep their pixel (offset beyond half a pixel) are
    // left out; the others must lie on the line and point across it.
    struct Case {
        double deg;
        double alpha;
        double low;
        double high;
        double angleTolDeg;
    };
    // 22 cases in all: eight directions with two alphas, then three directions at full contrast
    // with two smaller alphas. The last group gets a wider angle tolerance, 8 degrees instead of
    // 5.
    std::vector<Case> cases;
    for (const double deg : {10, 30, 45, 60, 80, 120, 135, 160}) {
        for (const double alpha : {1.0, 1.5}) {
            cases.push_back({deg, alpha, 50, 200, 5});
        }
    }
    // Full 8-bit contrast with little smoothing: diagonal gradients of more
    // than 27146 whose tangent products need more than 32 bits.
    for (const double deg : {30, 45, 135}) {
        for (const double alpha : {0.4, 0.5}) {
            cases.push_back({deg, alpha, 0, 255, 8});
        }
    }
    const int size = 80;
    const double cx = 40.3;
    const double cy = 39.6;
    for (const Case& c : cases) {
        SCOPED_TRACE("normal " + std::to_string(c.deg) + " deg, alpha " + std::to_string(c.alpha) +
                     ", contrast " + std::to_string(c.high - c.low));
        // Unit normal of the edge in image axes, y pointing down. The bright side is where (x -
        // cx) * nx + (y - cy) * ny is positive, and the same expression later gives a point's
        // signed distance from the line.
        const double nx = std::cos(c.deg * kPi / 180);
        const double ny = std::sin(c.deg * kPi / 180);
        const cv::Mat img = synthetic::RenderCoverage(
            size, size, c.low, c.high,
            [&](double x, double y) { return (x - cx) * nx + (y - cy) * ny > 0; }, 16, CV_8UC1);
        std::vector<SubpixelContour> cs;
        DetectSubpixelEdges(img, c.alpha, 10, 30, cs);
        // x goes first because the detector measures angles from the y axis towards x. A normal at
        // 30 degrees from the x axis is therefore expected at atan2(0.866, 0.5), which is 60
        // degrees.
        const double trueAngle = std::atan2(nx, ny);
        // Both counters keep the loop from passing on too little evidence: total counts points
        // away from the border, moved those that left their pixel. Only moved points get the
        // strict position and angle checks.
        size_t moved = 0;
        size_t total = 0;
        for (const SubpixelContour& sc : cs) {
            for (size_t k = 0; k < sc.points.size(); ++k) {
                const cv::Point2f p = sc.points[k];
                // Away from the image border, where the blur reflects.
                if (p.x < 4 || p.y < 4 || p.x > size - 5 || p.y > size - 5) {
                    continue;
                }
                ++total;
                const double dist = (p.x - cx) * nx + (p.y - cy) * ny;
                // The loose bound holds for every point, including those left on a whole pixel,
                // which can lie more than half a pixel from the line. Moved points must come
                // within 0.1 further down.
                EXPECT_LT(std::fabs(dist), 0.75) << "point " << p;
                EXPECT_GT(sc.strengths[k], 0.0f);
                if (OnPixel(p)) {
                    continue;
                }
                ++moved;
                EXPECT_LT(std::fabs(dist), 0.1) << "point " << p;
                EXPECT_LT(AxisAngleError(sc.angles[k], trueAngle), c.angleTolDeg * kPi / 180)
                    << "point " << p << " angle " << sc.angles[k];
            }
        }
        EXPECT_GT(total, 100u);
        EXPECT_GT(moved, total / 3);
    }
}

TEST(SubpixelContour, DiscContourFollowsTheCircle) {
    const double cx = 47.3;
    const double cy = 45.8;
    const double radius = 25.4;
    const cv::Mat img = synthetic::RenderCoverage(
        96, 96, 50, 200,
        [&](double x, double y) { return std::hypot(x - cx, y - cy) < radius; }, 16, CV_8UC1);
    std::vector<SubpixelContour> cs;
    DetectSubpixelEdges(img, 1.0, 10, 30, cs);
    size_t moved = 0;
    const size_t total = PointCount(cs);
    for (const SubpixelContour& sc : cs) {
        for (size_t k = 0; k < sc.points.size(); ++k) {
            const cv::Point2f p = sc.points[k];
            // Signed distance from the circle, negative inside. As with the tilted edges, unmoved
            // points get the loose bound and moved ones the strict one.
            const double err = std::hypot(p.x - cx, p.y - cy) - radius;
            EXPECT_LT(std::fabs(err), 0.75) << "point " << p;
            if (OnPixel(p)) {
                continue;
            }
            ++moved;
            EXPECT_LT(std::fabs(err), 0.1) << "point " << p;
            // The normal of a circle runs along its radius, so the expected angle changes from
            // point to point. The arguments are again x before y, to match the detector's
            // convention.
            const double radial = std::atan2(p.x - cx, p.y - cy);
            EXPECT_LT(AxisAngleError(sc.angles[k], radial), 5 * kPi / 180) << "point " << p;
        }
    }
    EXPECT_GT(total, 250u);  // both sides of a ring of about 145 pixels
    EXPECT_GT(moved, total * 8 / 10);
}

// Three nested filled rectangles with sub-pixel sides, alternating bright
// and dark: each gives a closed one-pixel edge ring and so two contours
// (its outer boundary and its hole).
struct Rect2d {
    double x0, y0, x1, y1;
    bool Contains(double x, double y) const { return x > x0 && x < x1 && y > y0 && y < y1; }
    // Distance to the nearest of the four lines through the sides, not to the sides themselves: a
    // point far beyond a corner but level with one side still gets 0. It is meaningful only for
    // points near the rectangle.
    double Distance(const cv::Point2f& p) const {
        return std::min(std::min(std::fabs(p.x - x0), std::fabs(p.x - x1)),
                        std::min(std::fabs(p.y - y0), std::fabs(p.y - y1)));
    }
    // Near a corner means close to a vertical and to a horizontal side at once; being close to one
    // side only does not count.
    bool NearCorner(const cv::Point2f& p, double d) const {
        return (std::fabs(p.x - x0) < d || std::fabs(p.x - x1) < d) &&
               (std::fabs(p.y - y0) < d || std::fabs(p.y - y1) < d);
    }
};

// Holds one image that is rendered once for the whole suite. The tests share it and only read it,
// so their order does not matter.
class NestedSquares : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        image_ = synthetic::RenderCoverage(
            120, 130, 40, 200,
            [](double x, double y) {
                // Counts how many rectangles contain the point; an odd count is bright. (40, 60)
                // lies in the outer two, so it is dark, while (60, 60) lies in all three and is
                // bright again.
                int depth = 0;
                for (const Rect2d& r : kRects) {
                    depth += r.Contains(x, y) ? 1 : 0;
                }
                return depth % 2 == 1;
            },
            8, CV_8UC1);
    }

    // The rectangle a contour belongs to, from its mean distance.
    static int RectOf(const SubpixelContour& c) {
        // An empty contour would give 0 / 0, a NaN that never compares smaller than bestErr, so
        // the result stays -1 and matches no rectangle.
        int best = -1;
        double bestErr = 1e9;
        for (int r = 0; r < 3; ++r) {
            double sum = 0;
            for (const cv::Point2f& p : c.points) {
                sum += kRects[r].Distance(p);
            }
            const double err = sum / static_cast<double>(c.points.size());
            if (err < bestErr) {
                bestErr = err;
                best = r;
            }
        }
        return best;
    }

    static void ExpectOnRect(const SubpixelContour& c, int r) {
        for (const cv::Point2f& p : c.points) {
            // Points within 3 pixels of a corner are skipped, because smoothing rounds the corner
            // off and the contour no longer follows the straight sides there.
            if (!kRects[r].NearCorner(p, 3.0)) {
                EXPECT_LT(kRects[r].Distance(p), 0.1) << "rect " << r << " point " << p;
            }
        }
    }

    // Ordered from the outside in. The tests rely on this: the index returned by RectOf doubles as
    // the nesting level of the ring.
    static const Rect2d kRects[3];
    static cv::Mat image_;
};

const Rect2d NestedSquares::kRects[3] = {
    {10.3, 9.7, 119.4, 109.6}, {30.6, 29.8, 99.2, 89.3}, {50.1, 49.4, 80.7, 70.4}};
cv::Mat NestedSquares::image_;

TEST_F(NestedSquares, TreeNestsOutsideIn) {
    std::vector<SubpixelContour> cs;
    std::vector<cv::Vec4i> h;
    DetectSubpixelEdgesWithHierarchy(image_, 1.0, 10, 30, cs, h, cv::RETR_TREE);
    // Three rings with two boundaries each. The sizes are asserted because the loop below indexes
    // both vectors with the same i.
    ASSERT_EQ(cs.size(), 6u);
    ASSERT_EQ(h.size(), 6u);
    for (size_t i = 0; i < cs.size(); ++i) {
        // Depth from the parent chain; ring k holds depths 2k and 2k + 1.
        int depth = 0;
        // Entry 3 of a hierarchy record is the parent and entry 2 the first child, -1 meaning
        // none. The ASSERT inside also ends the walk if the parent links ever form a cycle. Depths
        // 2 and 3, for example, both belong to ring 1.
        for (int p = h[i][3]; p >= 0; p = h[static_cast<size_t>(p)][3]) {
            ++depth;
            ASSERT_LE(depth, 6);
        }
        EXPECT_EQ(RectOf(cs[i]), depth / 2) << "contour " << i;
        ExpectOnRect(cs[i], depth / 2);
        // A chain: one child each, except the innermost.
        EXPECT_EQ(h[i][2] >= 0, depth < 5) << "contour " << i;
    }
}

TEST_F(NestedSquares, RetrievalModes) {
    struct Case {
        int mode;
        size_t count;
        const char* name;
    };
    const Case cases[] = {{cv::RETR_EXTERNAL, 1, "external"},
                          {cv::RETR_LIST, 6, "list"},
                          {cv::RETR_CCOMP, 6, "two-level"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SubpixelContour> cs;
        std::vector<cv::Vec4i> h;
        DetectSubpixelEdgesWithHierarchy(image_, 1.0, 10, 30, cs, h, c.mode);
        ASSERT_EQ(cs.size(), c.count);
        ASSERT_EQ(h.size(), c.count);
        int outers = 0;
        for (size_t i = 0; i < cs.size(); ++i) {
            const int parent = h[i][3];
            if (c.mode == cv::RETR_EXTERNAL) {
                EXPECT_EQ(RectOf(cs[i]), 0);
            }
            // The external and list modes build no tree, so every parent must be -1 and the
            // two-level checks below do not apply.
            if (c.mode != cv::RETR_CCOMP) {
                EXPECT_EQ(parent, -1);
                continue;
            }
            // Two levels: every hole's parent is the outer boundary of the
            // same ring.
            if (parent < 0) {
                ++outers;
            } else {
                // The parent must itself be at the top level, otherwise there would be a third
                // level, and it must trace the same rectangle as its hole. With three outer
                // boundaries counted, the other three contours are the holes.
                EXPECT_EQ(h[static_cast<size_t>(parent)][3], -1);
                EXPECT_EQ(RectOf(cs[i]), RectOf(cs[static_cast<size_t>(parent)]));
            }
        }
        if (c.mode == cv::RETR_CCOMP) {
            EXPECT_EQ(outers, 3);
        }
    }
    // The plain entry is the list mode.
    std::vector<SubpixelContour> plain;
    DetectSubpixelEdges(image_, 1.0, 10, 30, plain);
    EXPECT_EQ(plain.size(), 6u);
}

TEST_F(NestedSquares, ReusedOutputIsShortenedAndOverwritten) {
    std::vector<SubpixelContour> reused;
    std::vector<cv::Vec4i> h;
    // Leaves six contours in the output vectors. The later call with the plain step must give
    // exactly what empty vectors receive, with no contour, point or hierarchy record surviving
    // from this one.
    DetectSubpixelEdgesWithHierarchy(image_, 1.0, 10, 30, reused, h, cv::RETR_TREE);
    ASSERT_EQ(reused.size(), 6u);

    const cv::Mat step = synthetic::RenderStep(40, 40, 20.3, true, 40, 200);
    DetectSubpixelEdgesWithHierarchy(step, 1.0, 10, 30, reused, h, cv::RETR_TREE);
    std::vector<SubpixelContour> fresh;
    std::vector<cv::Vec4i> freshH;
    DetectSubpixelEdgesWithHierarchy(step, 1.0, 10, 30, fresh, freshH, cv::RETR_TREE);
    ASSERT_EQ(reused.size(), fresh.size());
    EXPECT_EQ(h, freshH);
    for (size_t i = 0; i < fresh.size(); ++i) {
        EXPECT_EQ(reused[i].points, fresh[i].points);
        EXPECT_EQ(reused[i].angles, fresh[i].angles);
        EXPECT_EQ(reused[i].strengths, fresh[i].strengths);
    }
}

TEST(SubpixelContour, NoEdgeAboveHighGivesNothing) {
    struct Case {
        const char* name;
        cv::Mat image;
        int low;
        int high;
    };
    // The 20-level step has weak maxima at most, with none above high to start an edge. The single
    // pixel has zero gradient, and since the thresholds are strict, even 0 is not exceeded.
    const Case cases[] = {
        {"flat", cv::Mat(30, 30, CV_8UC1, cv::Scalar(90)), 10, 30},
        {"step below high", synthetic::RenderStep(30, 30, 15.5, true, 100, 120), 5, 30},
        {"largest thresholds", synthetic::RenderStep(30, 30, 15.5, true, 0, 255),
         std::numeric_limits<int>::max(), std::numeric_limits<int>::max()},
        {"one pixel", cv::Mat(1, 1, CV_8UC1, cv::Scalar(200)), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both outputs start with stale entries, so empty results show that they were cleared and
        // not just left untouched.
        std::vector<SubpixelContour> cs(3);
        cs[0].points.assign(4, cv::Point2f(1, 1));
        std::vector<cv::Vec4i> h(3, cv::Vec4i(1, 2, 3, 4));
        DetectSubpixelEdgesWithHierarchy(c.image, 1.0, c.low, c.high, cs, h, cv::RETR_TREE);
        EXPECT_TRUE(cs.empty());
        EXPECT_TRUE(h.empty());
    }
}

TEST(SubpixelContour, RefusedArgumentsGiveEmptyOutputs) {
    const cv::Mat step = synthetic::RenderStep(30, 30, 15.3, true, 40, 200);
    cv::Mat colour;
    cv::cvtColor(step, colour, cv::COLOR_GRAY2BGR);
    cv::Mat signed8;
    // Halving keeps the grey levels within the signed 8-bit range (200 becomes 100). The edge is
    // still in the image, so the depth is the reason for the empty result.
    step.convertTo(signed8, CV_8S, 0.5);
    cv::Mat int32;
    step.convertTo(int32, CV_32S);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        cv::Mat image;
        double alpha;
        int mode;
    };
    const Case cases[] = {
        {"alpha 1/6", step, 1.0 / 6.0, cv::RETR_LIST},
        {"alpha 0.1", step, 0.1, cv::RETR_LIST},
        {"alpha 0", step, 0.0, cv::RETR_LIST},
        {"alpha negative", step, -1.0, cv::RETR_LIST},
        {"alpha NaN", step, nan, cv::RETR_LIST},
        {"alpha +inf", step, inf, cv::RETR_LIST},
        {"alpha -inf", step, -inf, cv::RETR_LIST},
        {"alpha beyond int kernels", step, 1e300, cv::RETR_LIST},
        {"mode -1", step, 1.0, -1},
        {"flood-fill mode", step, 1.0, cv::RETR_FLOODFILL},
        {"mode 99", step, 1.0, 99},
        {"empty image", cv::Mat(), 1.0, cv::RETR_LIST},
        {"three channels", colour, 1.0, cv::RETR_LIST},
        {"signed 8-bit", signed8, 1.0, cv::RETR_LIST},
        {"32-bit integer", int32, 1.0, cv::RETR_LIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The vectors start non-empty for the same purpose as above: a refused call has to clear
        // them as well.
        std::vector<SubpixelContour> cs(2);
        std::vector<cv::Vec4i> h(2);
        DetectSubpixelEdgesWithHierarchy(c.image, c.alpha, 10, 30, cs, h, c.mode);
        EXPECT_TRUE(cs.empty());
        EXPECT_TRUE(h.empty());
    }
    // Positive control: the same step is found with a valid alpha and mode.
    std::vector<SubpixelContour> cs;
    // An alpha of 0.17 is just above the refused 1/6: 3 * 0.17 = 0.51 rounds to radius 1, the
    // smallest kernel that has taps.
    DetectSubpixelEdges(step, 0.17, 10, 30, cs);
    EXPECT_FALSE(cs.empty());
}

TEST(SubpixelContour, AcceptedInputDepths) {
    // The same grey levels in every depth the filters take.
    const cv::Mat step8 = synthetic::RenderStep(30, 36, 17.6, true, 40, 200, CV_64FC1);
    for (const int depth : {CV_8U, CV_16U, CV_16S, CV_32F, CV_64F}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        cv::Mat img;
        // Converts without scaling, so 40 and 200 keep their values in each depth and the same
        // thresholds of 10 and 30 apply. The integer depths only round the partly covered pixels
        // at the edge.
        step8.convertTo(img, depth);
        std::vector<SubpixelContour> cs;
        DetectSubpixelEdges(img, 1.0, 10, 30, cs);
        ASSERT_GT(PointCount(cs), 0u);
        for (const SubpixelContour& sc : cs) {
            for (const cv::Point2f& p : sc.points) {
                EXPECT_NEAR(p.x, 17.6, 0.1);
            }
        }
    }
}

}  // namespace
