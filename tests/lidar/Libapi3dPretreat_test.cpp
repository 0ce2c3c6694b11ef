// Pretreatment of the raw cloud: rigid transform, box crop, height correction
// and conversion into a point list.

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <open3d/geometry/PointCloud.h>

#include "LidarTestSupport.h"
#include "algorithm/Libapi3d.h"

namespace {

using open3d::geometry::PointCloud;
using CloudPtr = std::shared_ptr<PointCloud>;

// Held in float because the angles in Config are set as floats. The rounded value is about 4.4e-8
// above pi/2, so a quarter turn leaves residues of that size where exact arithmetic gives zero.
constexpr float kHalfPi = static_cast<float>(M_PI / 2);

// Takes the vector by value and moves it in, so a caller that passes a named vector keeps its own
// copy to compare with after the cloud has been changed in place.
CloudPtr CloudOf(std::vector<Eigen::Vector3d> points)
{
    auto cloud = std::make_shared<PointCloud>();
    cloud->points_ = std::move(points);
    return cloud;
}

// Writes the settings that LibapiRotAndTrans reads, as that call takes nothing but the cloud.
// Angles are in radians. The values stay in the shared Config until they are overwritten.
void SetTransform(float r, float p, float y, float tx, float ty, float tz)
{
    Config& cfg = MutableConfig();
    cfg.r = r;
    cfg.p = p;
    cfg.y = y;
    cfg.tx = tx;
    cfg.ty = ty;
    cfg.tz = tz;
}

// Base for the tests that change the shared Config. Without the reset, a transform or a kk left by
// one test would shift the points of the next.
class PretreatTest : public ::testing::Test {
protected:
    // GoogleTest runs this even after a failed ASSERT, which only leaves the test body, so a
    // failing case can't pass its settings on.
    void TearDown() override
    {
        SetTransform(0, 0, 0, 0, 0, 0);
        MutableConfig().kk = 0.0f;
    }
};

// ----------------------------------------------------------- rigid transform

struct RotCase {
    // Becomes the suffix of the test's name, so it must be unique in the list and hold only
    // letters, digits and underscores.
    const char* name;
    float r, p, y, tx, ty, tz;
    Eigen::Vector3d in, out;
};

// WithParamInterface is mixed in instead of deriving from TestWithParam, because PretreatTest
// already brings the ::testing::Test base and its TearDown.
class RotAndTransTest : public PretreatTest, public ::testing::WithParamInterface<RotCase> {};

TEST_P(RotAndTransTest, MapsThePoint)
{
    const RotCase& c = GetParam();
    SetTransform(c.r, c.p, c.y, c.tx, c.ty, c.tz);
    CloudPtr cloud = CloudOf({c.in});
    ASSERT_EQ(0, Cal3D::LibapiRotAndTrans(cloud));
    ASSERT_EQ(1u, cloud->points_.size());
    // The tolerance covers the rounding of kHalfPi; the printed point shows which axis went wrong.
    EXPECT_LT((cloud->points_[0] - c.out).norm(), 1e-6) << cloud->points_[0].transpose();
}

// In the last case the roll takes (0,1,0) to (0,0,1), and adding (1,2,3) gives (1,2,4).
// Translating first would give (1,3,3), which the roll turns into (1,-3,3).
INSTANTIATE_TEST_SUITE_P(
    Cases, RotAndTransTest,
    ::testing::Values(
        RotCase{"identity", 0, 0, 0, 0, 0, 0, {1.5, -2, 3}, {1.5, -2, 3}},
        RotCase{"roll", kHalfPi, 0, 0, 0, 0, 0, {0, 1, 0}, {0, 0, 1}},
        RotCase{"pitch", 0, kHalfPi, 0, 0, 0, 0, {1, 0, 0}, {0, 0, -1}},
        RotCase{"yaw", 0, 0, kHalfPi, 0, 0, 0, {1, 0, 0}, {0, 1, 0}},
        // x first, then z: Rz·Rx·(0,0,1) = (1,0,0), not Rx·Rz·(0,0,1) = (0,-1,0).
        RotCase{"roll_then_yaw", kHalfPi, 0, kHalfPi, 0, 0, 0, {0, 0, 1}, {1, 0, 0}},
        RotCase{"translate", 0, 0, 0, 1, -2, 0.5f, {1, 1, 1}, {2, -1, 1.5}},
        // Rotation before translation.
        RotCase{"roll_and_translate", kHalfPi, 0, 0, 1, 2, 3, {0, 1, 0}, {1, 2, 4}}),
    [](const ::testing::TestParamInfo<RotCase>& info) { return std::string(info.param.name); });

TEST_F(PretreatTest, RotAndTransComposesRzRyRxThenTranslates)
{
    // Kept as floats so that the expected matrix uses the same rounded angles as Config. A double
    // 0.3 differs from 0.3f by 1.2e-8, which at a coordinate of 50 is an error near 6e-7, far
    // above the 1e-9 allowed below.
    const float r = 0.3f, p = -1.1f, y = 2.4f;
    SetTransform(r, p, y, 0.25f, -4.0f, 7.5f);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-50, 50);
    std::vector<Eigen::Vector3d> pts(1000);
    for (auto& q : pts)
        q = Eigen::Vector3d(u(rng), u(rng), u(rng));
    CloudPtr cloud = CloudOf(pts);
    ASSERT_EQ(0, Cal3D::LibapiRotAndTrans(cloud));

    const Eigen::Matrix3d R = (Eigen::AngleAxisd(y, Eigen::Vector3d::UnitZ()) *
                               Eigen::AngleAxisd(p, Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(r, Eigen::Vector3d::UnitX()))
                                  .toRotationMatrix();
    // These three values are exact in float, so the double literals equal what Config holds.
    const Eigen::Vector3d t(0.25, -4.0, 7.5);
    ASSERT_EQ(pts.size(), cloud->points_.size());
    for (size_t i = 0; i < pts.size(); ++i)
        ASSERT_LT((cloud->points_[i] - (R * pts[i] + t)).norm(), 1e-9) << i;
}

// An empty cloud is a success here, unlike in LibapiCloudPointToVec, which reports it with a code
// of its own.
TEST_F(PretreatTest, RotAndTransOnEmptyCloudStaysEmpty)
{
    SetTransform(1, 1, 1, 1, 1, 1);
    CloudPtr cloud = std::make_shared<PointCloud>();
    EXPECT_EQ(0, Cal3D::LibapiRotAndTrans(cloud));
    EXPECT_TRUE(cloud->points_.empty());
}

// ------------------------------------------------------------------ box crop

// Box 0 < x < 10, -5 < y < 5, 1 < z < 20.
int Crop(const CloudPtr& src, CloudPtr& dst)
{
    return Cal3D::LibapiFilterCloudPointsByDist(src, dst, 0, 10, -5, 5, 1, 20);
}

// Both ends of each range are exclusive. Every comparison with NaN is false, so a point is kept
// only when all its tests hold; a filter that instead looked for a reason to drop would let NaN
// through.
TEST_F(PretreatTest, CropDropsPointsOnEveryBoundAndOutside)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const CloudPtr src = CloudOf({
        {5, 0, 10},      // kept
        {0, 0, 10},      // on lower x
        {10, 0, 10},     // on upper x
        {5, -5, 10},     // on lower y
        {5, 5, 10},      // on upper y
        {5, 0, 20},      // on upper z
        {5, 0, 1},       // on lower z
        {5, 0, -3},      // behind the lower z bound
        {nan, 0, 10},    // NaN fails its tests
        {5, 0, nan},
        {9.999, 4.999, 19.999},  // kept
        {-1, 0, 10},
    });
    CloudPtr dst = std::make_shared<PointCloud>();
    ASSERT_EQ(0, Crop(src, dst));
    ASSERT_EQ(2u, dst->points_.size());
    EXPECT_EQ(Eigen::Vector3d(5, 0, 10), dst->points_[0]);
    // Compared with a tolerance because the kept coordinate has passed through float, which can't
    // hold 9.999 exactly.
    EXPECT_NEAR(9.999, dst->points_[1].x(), 1e-6);
}

TEST_F(PretreatTest, CropComparesAndStoresInSinglePrecision)
{
    // 10.0000001 rounds to 10.0f, which lies on the bound.
    const CloudPtr src = CloudOf({{0.1, 0.2, 1.5}, {10.0000001, 0, 5}});
    CloudPtr dst = std::make_shared<PointCloud>();
    ASSERT_EQ(0, Crop(src, dst));
    ASSERT_EQ(1u, dst->points_.size());
    // 0.1 narrowed to float and widened again is 0.10000000149011612; rounding to 15 decimals
    // makes it equal the literal.
    EXPECT_EQ(0.100000001490116, std::round(dst->points_[0].x() * 1e15) / 1e15);
    EXPECT_EQ(static_cast<double>(0.1f), dst->points_[0].x());
    EXPECT_EQ(static_cast<double>(0.2f), dst->points_[0].y());
}

// The destination is never cleared, so a caller that reuses a cloud must empty it first or the
// earlier points stay in front.
TEST_F(PretreatTest, CropAppendsAfterExistingPointsInOrder)
{
    const CloudPtr src = CloudOf({{1, 1, 2}, {50, 0, 5}, {2, 2, 3}});
    CloudPtr dst = CloudOf({{-7, -7, -7}});
    ASSERT_EQ(0, Crop(src, dst));
    ASSERT_EQ(3u, dst->points_.size());
    EXPECT_EQ(Eigen::Vector3d(-7, -7, -7), dst->points_[0]);
    EXPECT_EQ(Eigen::Vector3d(1, 1, 2), dst->points_[1]);
    EXPECT_EQ(Eigen::Vector3d(2, 2, 3), dst->points_[2]);

    // An empty source leaves the destination as it was.
    ASSERT_EQ(0, Crop(std::make_shared<PointCloud>(), dst));
    EXPECT_EQ(3u, dst->points_.size());
}

// The loop has to stop at the source's original size: the appended (1,1,2) also lies in the box
// and would otherwise be copied again and again. The rejected (50,0,5) stays too, hence 2 + 1 = 3
// points.
TEST_F(PretreatTest, CropIntoItselfAppendsTheKeptPointsOnce)
{
    CloudPtr cloud = CloudOf({{1, 1, 2}, {50, 0, 5}});
    ASSERT_EQ(0, Crop(cloud, cloud));
    ASSERT_EQ(3u, cloud->points_.size());
    EXPECT_EQ(Eigen::Vector3d(1, 1, 2), cloud->points_[2]);
}

// --------------------------------------------------------- height correction

TEST_F(PretreatTest, ZeroOffsetSharesTheSourceCloud)
{
    MutableConfig().kk = 0.0f;
    const CloudPtr src = CloudOf({{1, 2, 3}});
    // This cloud is let go, not appended to: with a zero offset the call points dst at the source
    // object, which saves a copy but ties the two together.
    CloudPtr dst = CloudOf({{9, 9, 9}});
    ASSERT_EQ(0, Cal3D::LibapiCorrectCloudPoint(src, dst, 0));
    EXPECT_EQ(src.get(), dst.get());
    // One object under two names: clearing one clears the other.
    dst->points_.clear();
    EXPECT_TRUE(src->points_.empty());
}

// With a non-zero offset dst keeps its own cloud and the source stays unchanged. The numbers are
// exact in binary (2.0 - 0.5 = 1.5), so plain equality works.
TEST_F(PretreatTest, OffsetIsSubtractedFromZAndAppended)
{
    MutableConfig().kk = 0.5f;
    const CloudPtr src = CloudOf({{1, 2, 2.0}, {-1, -2, -3}});
    CloudPtr dst = CloudOf({{9, 9, 9}});
    ASSERT_EQ(0, Cal3D::LibapiCorrectCloudPoint(src, dst, 0));
    ASSERT_NE(src.get(), dst.get());
    ASSERT_EQ(3u, dst->points_.size());
    EXPECT_EQ(Eigen::Vector3d(9, 9, 9), dst->points_[0]);
    EXPECT_EQ(Eigen::Vector3d(1, 2, 1.5), dst->points_[1]);
    EXPECT_EQ(Eigen::Vector3d(-1, -2, -3.5), dst->points_[2]);
    EXPECT_EQ(Eigen::Vector3d(1, 2, 2.0), src->points_[0]);
}

// NaN == 0 is false, so the offset takes the subtracting path, and 3 - NaN makes z NaN instead of
// sharing the source.
TEST_F(PretreatTest, NanOffsetCountsAsNonZero)
{
    MutableConfig().kk = std::numeric_limits<float>::quiet_NaN();
    const CloudPtr src = CloudOf({{1, 2, 3}});
    CloudPtr dst = std::make_shared<PointCloud>();
    ASSERT_EQ(0, Cal3D::LibapiCorrectCloudPoint(src, dst, 0));
    ASSERT_NE(src.get(), dst.get());
    ASSERT_EQ(1u, dst->points_.size());
    EXPECT_TRUE(std::isnan(dst->points_[0].z()));
}

// The originals keep places 0 and 1, and the shifted copies follow with z of 5 - 1 = 4 and 6 - 1 =
// 5. The copies must not be shifted in turn.
TEST_F(PretreatTest, CorrectionIntoItselfAppendsShiftedCopies)
{
    MutableConfig().kk = 1.0f;
    CloudPtr cloud = CloudOf({{1, 1, 5}, {2, 2, 6}});
    ASSERT_EQ(0, Cal3D::LibapiCorrectCloudPoint(cloud, cloud, 0));
    ASSERT_EQ(4u, cloud->points_.size());
    EXPECT_EQ(Eigen::Vector3d(1, 1, 4), cloud->points_[2]);
    EXPECT_EQ(Eigen::Vector3d(2, 2, 5), cloud->points_[3]);
}

// ---------------------------------------------------------------- conversion

TEST_F(PretreatTest, ConversionAppendsEveryPointInOrder)
{
    const CloudPtr src = CloudOf({{1, 2, 3}, {4, 5, 6}});
    std::vector<cv::Point3d> list{{-1, -1, -1}};
    ASSERT_EQ(0, Cal3D::LibapiCloudPointToVec(src, list));
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ(cv::Point3d(-1, -1, -1), list[0]);
    EXPECT_EQ(cv::Point3d(1, 2, 3), list[1]);
    EXPECT_EQ(cv::Point3d(4, 5, 6), list[2]);
}

// A null pointer and an empty cloud give the same code, so the pointer has to be tested before its
// points are read. The list keeps its old entry.
TEST_F(PretreatTest, ConversionOfEmptyOrMissingCloudFails)
{
    std::vector<cv::Point3d> list{{1, 1, 1}};
    EXPECT_EQ(Cal3D::kToVecEmptyCloud,
              Cal3D::LibapiCloudPointToVec(std::make_shared<PointCloud>(), list));
    EXPECT_EQ(Cal3D::kToVecEmptyCloud, Cal3D::LibapiCloudPointToVec(nullptr, list));
    EXPECT_EQ(1u, list.size());
}

}  // namespace
