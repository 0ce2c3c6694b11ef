// Geometry helpers of the corner finder, and its two image adjustments.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "algorithm/ConnersGeometry.h"
#include "algorithm/ConnersProcessor.h"

namespace {

// The four numbers of a segment are x1, y1, x2, y2. An expected point of (-1, -1) stands for "no
// usable intersection".
struct IntersectionCase {
    const char* name;
    cv::Vec4i a, b;
    int margin;
    cv::Point expected;
};

// The mask is all 255 here, so only the geometry decides. With a margin of 20 in a 200 x 200 mask,
// x and y may run from 20 to 180, both ends included. The segments are treated as endless lines:
// in the bottom bound case the vertical one stops at y = 100, yet the crossing at (50, 180) is
// expected. The half pixel case crosses at x = 19.5 and must not be rounded up into the range, and
// the truncation case turns y = 30.3 into 30.
TEST(FindLineIntersection, MarginBoundsAndParallels) {
    const cv::Mat mask(200, 200, CV_8UC1, cv::Scalar(255));
    const IntersectionCase cases[] = {
        {"crossing inside", {20, 50, 120, 50}, {50, 20, 50, 120}, 20, {50, 50}},
        {"crossing on the top margin band", {0, 0, 100, 0}, {50, -50, 50, 50}, 20, {-1, -1}},
        {"exactly on the left bound", {20, 0, 20, 100}, {0, 50, 100, 50}, 20, {20, 50}},
        {"exactly on the right bound", {180, 0, 180, 100}, {0, 50, 100, 50}, 20, {180, 50}},
        {"exactly on the bottom bound", {0, 180, 100, 180}, {50, 0, 50, 100}, 20, {50, 180}},
        {"half a pixel left of the bound", {19, 0, 20, 100}, {0, 50, 100, 50}, 20, {-1, -1}},
        {"one pixel right of the bound", {181, 0, 181, 100}, {0, 50, 100, 50}, 20, {-1, -1}},
        {"parallel, shifted sideways", {0, 50, 100, 80}, {0, 60, 100, 90}, 20, {-1, -1}},
        {"the same segment twice", {30, 30, 150, 90}, {30, 30, 150, 90}, 20, {-1, -1}},
        {"truncated toward zero", {0, 0, 200, 101}, {60, 0, 60, 200}, 20, {60, 30}},
        // With no margin the bounds reach the border itself: column 200 does
        // not exist in a 200-wide mask.
        {"margin 0, on the far border", {200, 0, 200, 199}, {0, 199, 100, 199}, 0, {-1, -1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindLineIntersection(c.a, c.b, mask, c.margin), c.expected) << c.name;
    }
}

// The geometry is valid in each of these calls, so the result hangs on the mask alone: the pixel
// under the crossing has to be nonzero. Clearing one pixel is enough to refuse (50, 50), while a
// line one row lower still yields (50, 51).
TEST(FindLineIntersection, NeedsAPlatePixel) {
    cv::Mat mask(200, 200, CV_8UC1, cv::Scalar(255));
    mask.at<uchar>(50, 50) = 0;
    EXPECT_EQ(FindLineIntersection({20, 50, 120, 50}, {50, 20, 50, 120}, mask, 20), cv::Point(-1, -1));
    // The pixel next to it still counts.
    EXPECT_EQ(FindLineIntersection({20, 51, 120, 51}, {50, 20, 50, 120}, mask, 20), cv::Point(50, 51));
    // Only an 8-bit single-channel mask is read.
    EXPECT_EQ(FindLineIntersection({20, 51, 120, 51}, {50, 20, 50, 120}, cv::Mat(), 20), cv::Point(-1, -1));
    // This float mask is nonzero everywhere, so it can be refused only because of its type.
    // Reading it as 8-bit data would misinterpret its bytes.
    EXPECT_EQ(FindLineIntersection({20, 51, 120, 51}, {50, 20, 50, 120},
                                   cv::Mat(200, 200, CV_32FC1, cv::Scalar(1)), 20),
              cv::Point(-1, -1));
}

// The angle between directions is folded so that a segment and its reverse count as the same. The
// limit of 15 degrees is bracketed by atan(0.249), about 13.98, and atan(0.287), about 16.01. The
// wrap case has directions of about 178.9 and -178.9 degrees, which are really 2.3 apart. A
// zero-length segment is reported as parallel to anything it meets here, even a vertical line.
TEST(SegmentsNearlyParallel, DirectionsModulo180) {
    struct Case {
        const char* name;
        cv::Vec4i a, b;
        bool expected;
    } const cases[] = {
        {"same direction", {0, 0, 100, 0}, {0, 10, 100, 10}, true},
        {"opposite directions", {0, 0, 100, 0}, {100, 10, 0, 10}, true},
        {"14 degrees apart", {0, 0, 1000, 0}, {0, 0, 1000, 249}, true},
        {"16 degrees apart", {0, 0, 1000, 0}, {0, 0, 1000, 287}, false},
        {"across the 180 wrap", {0, 0, -100, 2}, {0, 0, -100, -2}, true},
        {"right angle", {0, 0, 100, 0}, {0, 0, 0, 100}, false},
        {"a point is no direction", {5, 5, 5, 5}, {0, 0, 0, 100}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SegmentsNearlyParallel(c.a, c.b, 15.0), c.expected) << c.name;
    }
}

// The rectangle covers columns 40 to 99 and rows 20 to 49, so its mean is (69.5, 34.5). Weighting
// by grey value would pull the result towards the patch of 255 in its top-left corner.
TEST(ComputeCentroid, OfNonzeroPixelsAndOfAnEmptyMask) {
    cv::Mat mask = cv::Mat::zeros(100, 200, CV_8UC1);
    mask(cv::Rect(40, 20, 60, 30)).setTo(7);  // any nonzero value counts as 1
    mask(cv::Rect(40, 20, 10, 10)).setTo(255);
    const cv::Point2f c = ComputeCentroid(mask);
    EXPECT_NEAR(c.x, 69.5, 1e-4);
    EXPECT_NEAR(c.y, 34.5, 1e-4);

    // With no nonzero pixels the mean would be a division of zero by zero. The expected answer is
    // the origin, which a caller can't tell apart from a real centroid at (0, 0).
    const cv::Point2f none = ComputeCentroid(cv::Mat::zeros(100, 200, CV_8UC1));
    EXPECT_TRUE(std::isfinite(none.x) && std::isfinite(none.y));
    EXPECT_EQ(none, cv::Point2f(0, 0));
}

TEST(Distance, Euclidean) {
    // The differences are 3 and 4, which gives exactly 5.
    EXPECT_DOUBLE_EQ(Distance({1, 2}, {4, 6}), 5.0);
    EXPECT_DOUBLE_EQ(Distance({-3, 0}, {-3, 0}), 0.0);
}

// Two points are linked when their distance is less than the limit, so a distance of exactly 100
// leaves them apart. Links carry over: in the first case the outer points are 120 apart but share
// a cluster through the one at 60. The results hold indices into the input, not coordinates.
TEST(ClusterPoints, SingleLinkageStrictlyBelowTheLink) {
    using Clusters = std::vector<std::vector<int>>;
    EXPECT_EQ(ClusterPoints({{0, 0}, {60, 0}, {120, 0}}, 100.0f), (Clusters{{0, 1, 2}}));
    EXPECT_EQ(ClusterPoints({{0, 0}, {100, 0}}, 100.0f), (Clusters{{0}, {1}}));
    // A chain of closer points joins two points 100 apart.
    EXPECT_EQ(ClusterPoints({{0, 0}, {100, 0}, {50, 0}}, 100.0f), (Clusters{{0, 2, 1}}));
    // No points give no clusters, rather than one empty cluster.
    EXPECT_EQ(ClusterPoints({}, 100.0f), Clusters{});
}

TEST(ClusterPoints, OrderOfLowestIndexThenDepthFirst) {
    // From 0 both 1 and 3 are pushed; 3, pushed last, is visited first.
    const std::vector<cv::Point2f> pts{{0, 0}, {10, 0}, {500, 0}, {20, 0}, {505, 0}};
    // The second cluster starts at index 2, the lowest index that the first one left over. The
    // expected vectors fix the order inside a cluster too, so changing the traversal breaks this
    // test even if the grouping stays right.
    const auto clusters = ClusterPoints(pts, 100.0f);
    ASSERT_EQ(clusters.size(), 2u);
    EXPECT_EQ(clusters[0], (std::vector<int>{0, 3, 1}));
    EXPECT_EQ(clusters[1], (std::vector<int>{2, 4}));
}

// The second argument is the centroid that distances are measured from. Points (0, 0) and (6, 8)
// lie 0 and 10 away from it, so the mean is 5, and their own centre is (3, 4). The single point of
// the other group is its own centre, yet its distance is 500, because it is measured to the
// centroid passed in.
TEST(ComputeGroupInfo, CentreAndMeanDistanceToTheCentroid) {
    const std::vector<cv::Point2f> pts{{0, 0}, {300, 400}, {6, 8}};
    const auto info = ComputeGroupInfo({{0, 2}, {1}}, {0, 0}, pts);
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0].center, cv::Point2f(3, 4));
    EXPECT_FLOAT_EQ(info[0].avgDistance, 5.0f);
    EXPECT_EQ(info[0].points, (std::vector<cv::Point2f>{{0, 0}, {6, 8}}));
    EXPECT_FALSE(info[0].used);
    EXPECT_EQ(info[1].center, cv::Point2f(300, 400));
    EXPECT_FLOAT_EQ(info[1].avgDistance, 500.0f);
}

// Builds groups with nothing but a centre filled in. The tests below depend on the used flag
// starting out false.
std::vector<GroupInfo> Groups(const std::vector<cv::Point2f>& centres) {
    std::vector<GroupInfo> g(centres.size());
    for (size_t i = 0; i < centres.size(); ++i) g[i].center = centres[i];
    return g;
}

// The function changes its argument: the two groups it returns are marked as used and skipped by
// the next call, so the order of these calls matters. Both diagonals are about 141.4 long, and the
// tie goes to the pair found first. Once all four are used, (-1, -1) signals that no pair is left.
TEST(FindFarthestPair, TwoDiagonalsThenNothing) {
    auto g = Groups({{10, 10}, {110, 10}, {110, 110}, {10, 110}});
    EXPECT_EQ(FindFarthestPair(g), std::make_pair(0, 2));
    EXPECT_EQ(FindFarthestPair(g), std::make_pair(1, 3));
    for (const auto& e : g) EXPECT_TRUE(e.used);
    EXPECT_EQ(FindFarthestPair(g), std::make_pair(-1, -1));
}

TEST(FindFarthestPair, FifthClusterIgnoredAndNoPairLeavesFlags) {
    auto five = Groups({{10, 10}, {110, 10}, {60, 60}, {110, 110}, {10, 110}});
    EXPECT_EQ(FindFarthestPair(five), std::make_pair(0, 3));
    EXPECT_EQ(FindFarthestPair(five), std::make_pair(1, 4));
    EXPECT_FALSE(five[2].used);

    // Coinciding centres: no pair at a positive distance, nothing marked.
    auto same = Groups({{5, 5}, {5, 5}, {5, 5}});
    // The distance has to be greater than zero to count. A failed search must leave the flags
    // alone, or these groups would be lost to later calls.
    EXPECT_EQ(FindFarthestPair(same), std::make_pair(-1, -1));
    for (const auto& e : same) EXPECT_FALSE(e.used);
    auto one = Groups({{5, 5}});
    EXPECT_EQ(FindFarthestPair(one), std::make_pair(-1, -1));
    EXPECT_FALSE(one[0].used);
}

// The sums x + y are 60, 160, 260 and 160, so (30, 30) comes first. The rest follow clockwise as
// seen on the image, where y points down.
TEST(SortCorners, ClockwiseFromSmallestSumWhateverTheInputOrder) {
    const std::vector<cv::Point2f> expected{{30, 30}, {130, 30}, {130, 130}, {30, 130}};
    std::vector<cv::Point2f> input{{130, 130}, {30, 30}, {30, 130}, {130, 30}};
    EXPECT_EQ(SortCorners(input), expected);
    // next_permutation visits all 24 orders only when it starts from the sorted one, and it has to
    // use the same ordering as this sort. Points have no operator<, hence the explicit comparison
    // by x, then y.
    std::sort(input.begin(), input.end(), [](const cv::Point2f& a, const cv::Point2f& b) {
        return a.x != b.x ? a.x < b.x : a.y < b.y;
    });
    do {
        EXPECT_EQ(SortCorners(input), expected);
    } while (std::next_permutation(input.begin(), input.end(), [](const cv::Point2f& a, const cv::Point2f& b) {
        return a.x != b.x ? a.x < b.x : a.y < b.y;
    }));
}

TEST(SortCorners, TiltedQuadrilateralAndOtherCounts) {
    // A plate turned by 25 degrees: the top-left corner has the smallest x + y.
    const std::vector<cv::Point2f> tilted{{160, 40}, {240, 210}, {70, 290}, {-10, 120}};
    // The sums of the expected corners are 110, 200, 450 and 360, so the start is (-10, 120),
    // although (160, 40) is the highest corner on the image.
    const auto sorted = SortCorners({tilted[2], tilted[0], tilted[3], tilted[1]});
    EXPECT_EQ(sorted, (std::vector<cv::Point2f>{{-10, 120}, {160, 40}, {240, 210}, {70, 290}}));

    // Anything but four points comes back in its original order. Here (1, 1) has the smallest sum
    // and still stays second.
    const std::vector<cv::Point2f> three{{5, 5}, {1, 1}, {3, 9}};
    EXPECT_EQ(SortCorners(three), three);
}

// With y pointing down, atan2 gives about -179 degrees for the left point, -90 for the top, 0 for
// the right and 90 for the bottom. The left point is nudged up by 0.01 because exactly (-1, 0)
// would be at +180 and come last. Equal points must compare false, as std::sort needs a strict
// ordering.
TEST(CompareAngle, AscendingAnglesRunLeftTopRightBottom) {
    const cv::Point2f c(0, 0);
    EXPECT_TRUE(CompareAngle({-1, -0.01f}, {0, -1}, c));  // left before top
    EXPECT_TRUE(CompareAngle({0, -1}, {1, 0}, c));
    EXPECT_TRUE(CompareAngle({1, 0}, {0, 1}, c));
    EXPECT_FALSE(CompareAngle({1, 0}, {1, 0}, c));
}

// Each channel becomes value * 1.5 + 30: 10 gives 45, 100 gives 180, and 200 gives 330, which
// saturates at 255.
TEST(AdjustBrightnessContrast, ScalesShiftsAndSaturates) {
    ConnersProcessor p;
    cv::Mat img(2, 2, CV_8UC3, cv::Scalar(10, 100, 200));
    const cv::Mat out = p.AdjustBrightnessContrast(img, 1.5f, 30.0f);
    ASSERT_EQ(out.type(), CV_8UC3);
    EXPECT_EQ(out.at<cv::Vec3b>(1, 1), cv::Vec3b(45, 180, 255));

    testing::internal::CaptureStderr();
    EXPECT_TRUE(p.AdjustBrightnessContrast(cv::Mat(), 1.5f, 30.0f).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Image is empty.\n");
}

TEST(AdjustSaturation, FactorAndRefusals) {
    ConnersProcessor p;
    // Saturation 4 or more becomes full; hue and value stay.
    cv::Mat img(1, 2, CV_8UC3);
    // The saturation is (200 - 196) / 200 * 255, about 5. Multiplied by 64 it exceeds 255 and is
    // clamped, while the value, the largest channel, stays 200.
    img.at<cv::Vec3b>(0, 0) = cv::Vec3b(196, 198, 200);  // faint warm grey
    // A grey pixel has saturation 0, and 0 times any factor is still 0, so it must come through
    // unchanged.
    img.at<cv::Vec3b>(0, 1) = cv::Vec3b(120, 120, 120);  // no saturation at all
    const cv::Mat out = p.AdjustSaturation(img, 64);
    ASSERT_EQ(out.type(), CV_8UC3);
    cv::Mat hsv;
    cv::cvtColor(out, hsv, cv::COLOR_BGR2HSV);
    EXPECT_EQ(hsv.at<cv::Vec3b>(0, 0)[1], 255);
    EXPECT_EQ(hsv.at<cv::Vec3b>(0, 0)[2], 200);
    EXPECT_EQ(out.at<cv::Vec3b>(0, 1), cv::Vec3b(120, 120, 120));

    // Emptiness has its own message and is reported ahead of the format. The 16-bit image has
    // three channels but is refused all the same, because the depth must be 8 bits.
    const struct {
        cv::Mat image;
        const char* message;
    } refusals[] = {
        {cv::Mat(), "Error: Image is empty.\n"},
        {cv::Mat(4, 4, CV_8UC1, cv::Scalar(9)), "Error: Image must be a 3-channel BGR image.\n"},
        {cv::Mat(4, 4, CV_8UC4, cv::Scalar(9)), "Error: Image must be a 3-channel BGR image.\n"},
        {cv::Mat(4, 4, CV_16UC3, cv::Scalar(9)), "Error: Image must be a 3-channel BGR image.\n"},
    };
    for (const auto& r : refusals) {
        testing::internal::CaptureStderr();
        EXPECT_TRUE(p.AdjustSaturation(r.image, 64).empty());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message);
    }
}

// The second argument is both input and output. Where src - dst is larger than 2 in size, dst
// becomes src plus 50 percent of that difference, clamped to 0..255. Elsewhere dst keeps its own
// value and is not replaced by src.
TEST(EnhanceDetail, ChangesOnlyDifferencesAboveThreshold) {
    cv::Mat src(1, 4, CV_8UC3);
    src.at<cv::Vec3b>(0, 0) = cv::Vec3b(100, 250, 10);
    src.at<cv::Vec3b>(0, 1) = cv::Vec3b(77, 77, 77);
    src.at<cv::Vec3b>(0, 2) = cv::Vec3b(0, 0, 0);
    src.at<cv::Vec3b>(0, 3) = cv::Vec3b(1, 2, 3);
    cv::Mat same = src.clone();
    EnhanceDetail(src, same, 5, 2, 50);
    EXPECT_EQ(cv::norm(same, src, cv::NORM_INF), 0.0);

    cv::Mat dst(1, 4, CV_8UC3);
    // Traced per channel: 100 + 25 = 125, then 250 + 125 = 375, which clamps to 255, then 10 - 1 =
    // 9.
    dst.at<cv::Vec3b>(0, 0) = cv::Vec3b(50, 0, 13);  // diffs 50, 250, -3
    dst.at<cv::Vec3b>(0, 1) = cv::Vec3b(75, 79, 77);  // diffs 2, -2, 0: at the threshold
    dst.at<cv::Vec3b>(0, 2) = cv::Vec3b(200, 0, 0);   // diff -200
    dst.at<cv::Vec3b>(0, 3) = cv::Vec3b(1, 2, 3);
    EnhanceDetail(src, dst, 0, 2, 50);
    EXPECT_EQ(dst.at<cv::Vec3b>(0, 0), cv::Vec3b(125, 255, 9));  // -1.5 truncates to -1
    EXPECT_EQ(dst.at<cv::Vec3b>(0, 1), cv::Vec3b(75, 79, 77));
    EXPECT_EQ(dst.at<cv::Vec3b>(0, 2), cv::Vec3b(0, 0, 0));      // -100 clamps to 0
    EXPECT_EQ(dst.at<cv::Vec3b>(0, 3), cv::Vec3b(1, 2, 3));
}

// The name depends on the clock in whole seconds, so two calls within one second return the same
// name. The clock is read before and after both calls, and they are compared only if it did not
// tick in between. Otherwise the attempt is repeated, up to five times.
TEST(GenerateRandomName, EightCharactersSameWithinOneSecond) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::time_t before = std::time(nullptr);
        const std::string a = GenerateRandomName();
        const std::string b = GenerateRandomName();
        const std::time_t after = std::time(nullptr);
        ASSERT_EQ(a.size(), 8u);
        EXPECT_EQ(a.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << a;
        if (before == after) {
            EXPECT_EQ(a, b);
            return;
        }
    }
    FAIL() << "the clock moved on during every attempt";
}

using Quad = std::vector<cv::Point2f>;

// Either winding is accepted, but every corner must turn the same way by a nonzero amount. That
// rules out mixed turns (crossed or reflex) as well as zero turns (three on a line, repeated
// corners). NaN makes every ordered comparison false, so it needs to end in a refusal rather than
// slip past a sign check.
TEST(IsConvexQuadrilateral, OrderAndShape) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        Quad quad;
        bool convex;
    } cases[] = {
        {"clockwise on the image", {{10, 10}, {90, 12}, {88, 70}, {12, 68}}, true},
        {"counter-clockwise", {{10, 10}, {12, 68}, {88, 70}, {90, 12}}, true},
        {"crossed (two corners swapped)", {{10, 10}, {88, 70}, {90, 12}, {12, 68}}, false},
        {"a reflex corner", {{10, 10}, {90, 12}, {40, 30}, {12, 68}}, false},
        {"three on a line", {{10, 10}, {50, 10}, {90, 10}, {12, 68}}, false},
        {"a corner twice", {{10, 10}, {90, 12}, {90, 12}, {12, 68}}, false},
        {"all on one point", {{5, 5}, {5, 5}, {5, 5}, {5, 5}}, false},
        {"not finite", {{10, 10}, {90, 12}, {88, nan}, {12, 68}}, false},
        {"three corners", {{10, 10}, {90, 12}, {88, 70}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsConvexQuadrilateral(c.quad), c.convex) << c.name;
}

// A 160 x 120 plate at (40, 30) in a 240 x 180 mask.
cv::Mat RectMask() {
    cv::Mat mask = cv::Mat::zeros(180, 240, CV_8UC1);
    // The filled pixels are columns 40 to 199 and rows 30 to 149. This is why the plate's corners
    // in the tests below end at 199 and 149, not at 200 and 150.
    cv::rectangle(mask, cv::Rect(40, 30, 160, 120), cv::Scalar(255), cv::FILLED);
    return mask;
}

// The result is the share of an edge that lies within the given distance of the mask's outline,
// taken for the worst of the four edges. One edge that is wholly off therefore gives 0, however
// well the others fit.
TEST(MinEdgeSupport, EdgesOnAndOffTheOutline) {
    const Quad plate{{40, 30}, {199, 30}, {199, 149}, {40, 149}};
    const cv::Mat mask = RectMask();
    EXPECT_DOUBLE_EQ(MinEdgeSupport(plate, mask, 1.0), 1.0);

    // The right edge 5 px outside the mask: on it within 6 px, off within 3.
    const Quad wide{{40, 30}, {204, 30}, {204, 149}, {40, 149}};
    EXPECT_DOUBLE_EQ(MinEdgeSupport(wide, mask, 6.0), 1.0);
    EXPECT_DOUBLE_EQ(MinEdgeSupport(wide, mask, 3.0), 0.0);

    // A corner cut off the mask: the corner kept in its place leaves its two
    // edges off the outline where the cut runs.
    cv::Mat cut = mask.clone();
    const std::vector<cv::Point> corner{{199, 149}, {199, 100}, {140, 149}};
    cv::fillConvexPoly(cut, corner, cv::Scalar(0));
    // The right edge is 119 long and the cut starts at y = 100, so about 70 / 119 = 0.59 of it
    // remains. The 3 px tolerance adds only a few pixels where the cut begins, which keeps the
    // result under 0.7.
    EXPECT_LT(MinEdgeSupport(plate, cut, 3.0), 0.7);
    // The pentagon's chord instead of its corner: a diagonal across the plate.
    const Quad chord{{40, 30}, {199, 30}, {140, 149}, {40, 149}};
    EXPECT_LT(MinEdgeSupport(chord, cut, 6.0), 0.5);

    // The region's border is the outline of a plate that fills it.
    const cv::Mat full(100, 120, CV_8UC1, cv::Scalar(255));
    EXPECT_DOUBLE_EQ(MinEdgeSupport({{0, 0}, {119, 0}, {119, 99}, {0, 99}}, full, 1.0), 1.0);

    // Input that can't be measured, such as three corners or an empty mask, scores 0, the same as
    // an edge with no support at all.
    EXPECT_EQ(MinEdgeSupport({{40, 30}, {199, 30}, {199, 149}}, mask, 6.0), 0.0);
    EXPECT_EQ(MinEdgeSupport(plate, cv::Mat(), 6.0), 0.0);
}

// The quad's area is compared with that of the outer outline around the quad's centre, and the
// difference is given relative to the outline. It counts in both directions: half the width gives
// 0.5, and a width of 190.8 against 159 gives 0.2.
TEST(AreaMismatch, AgainstTheOutlineUnderTheCentre) {
    cv::Mat mask = RectMask();
    // The hole lies under the plate's centre, so a lookup that read the mask pixel there would
    // find nothing. The outline has to be the outer one, with the hole's area included.
    cv::circle(mask, cv::Point(120, 90), 15, cv::Scalar(0), cv::FILLED);  // a bolt: a hole in the mask
    // This second region checks that the outline is picked by position and that its area is not
    // added to the plate's.
    cv::rectangle(mask, cv::Rect(0, 0, 20, 20), cv::Scalar(255), cv::FILLED);  // something else bright
    const double area = 159.0 * 119.0;  // the outline runs through the border pixels' centres
    const struct {
        const char* name;
        Quad quad;
        double expected;
    } cases[] = {
        {"the plate, its hole counted", {{40, 30}, {199, 30}, {199, 149}, {40, 149}}, 0.0},
        {"the left half", {{40, 30}, {119.5f, 30}, {119.5f, 149}, {40, 149}}, 0.5},
        {"a fifth more", {{40, 30}, {230.8f, 30}, {230.8f, 149}, {40, 149}}, 0.2},
        {"centre in the hole", {{110, 80}, {130, 80}, {130, 100}, {110, 100}}, 1.0 - 400.0 / area},
    };
    for (const auto& c : cases) EXPECT_NEAR(AreaMismatch(c.quad, mask), c.expected, 0.01) << c.name;
    // Infinity means that no outline was found, so the result exceeds any finite limit. It is
    // compared with EXPECT_EQ because the difference of two infinities is NaN, which no tolerance
    // accepts.
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(AreaMismatch({{210, 160}, {230, 160}, {230, 175}, {210, 175}}, mask), inf) << "off the mask";
    EXPECT_EQ(AreaMismatch({{40, 30}, {199, 30}, {199, 149}, {40, 149}}, cv::Mat()), inf);
}

TEST(SearchRegion, GrownByTheMarginAndClipped) {
    // The expected boxes are written in terms of the margin, so they follow the constant if it
    // changes. They fit only within a range: the box at x = 5 needs a margin of at least 5 to be
    // clipped at 0, and the inside case needs one of at most 300 to stay clear of the top.
    const int m = ConnersProcessor::kSearchMargin;
    const cv::Size image(2000, 1500);
    const struct {
        const char* name;
        cv::Rect box;
        cv::Rect expected;
    } cases[] = {
        {"inside", {400, 300, 250, 200}, {400 - m, 300 - m, 250 + 2 * m, 200 + 2 * m}},
        {"at the top-left corner", {5, 0, 250, 200}, {0, 0, 250 + 5 + m, 200 + m}},
        {"at the bottom-right corner", {1800, 1400, 200, 100}, {1800 - m, 1400 - m, 200 + m, 100 + m}},
        {"outside", {2100, 100, 50, 50}, {}},
    };
    // Clipping cuts off only the part beyond the image. At the top left the width is 250 plus the
    // 5 columns available on the left plus the margin on the right. A box that lies outside gives
    // an empty rectangle.
    for (const auto& c : cases) EXPECT_EQ(ConnersProcessor::SearchRegion(c.box, image), c.expected) << c.name;
    // The border rule keeps a corner on the box's edge.
    EXPECT_GT(m, ConnersProcessor::kIntersectionMargin + 5);
}

TEST(MakeSavePath, DropsDotsAndReplacesSlashes) {
    // The dot of the extension is dropped too, so "d.jpg" turns into "djpg" before the number and
    // a new ".jpg" are added.
    EXPECT_EQ(MakeSavePath("a/b.c/d.jpg", 3), "./orsund_data/test_commer/a_bc_djpg3.jpg");
    // Only forward slashes are replaced; a backslash stays in the name.
    EXPECT_EQ(MakeSavePath("x\\y.png", 0), "./orsund_data/test_commer/x\\ypng0.jpg");
}

}  // namespace
