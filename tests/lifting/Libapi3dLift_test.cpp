/*
 * Tests the lifting of plate corners from pixels to 3D, the rotation that levels a plane, and the
 * checks a plate must pass before it counts as measured. Lifting fits a plane to the lidar points,
 * turns each pixel into a ray through the inverse of H, and intersects the two; here H is mostly
 * the camera matrix itself, so the expected points follow from the pinhole model. The first half
 * uses small exact grids, the second half rendered plates with noise, dust and steep views.
 * Failure cases compare the return code and look for outputs that changed although the call
 * failed.
 */
#include "algorithm/Libapi3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include <Eigen/Geometry>
#include <open3d/geometry/PointCloud.h>

#include "DustyWall.h"
#include "SyntheticPlate.h"
#include "algorithm/Libapi2D3D.h"

namespace {

using lifting_test::Camera;

// A point projects to u = 1000 X/Z + 500 and v = 1000 Y/Z + 400. Going back, pixel (1500, 400) on
// the plane Z = 2 is the point (2, 0, 2).
const Camera kCam{1000.0, 1000.0, 500.0, 400.0};

// A grid of lidar points on the plane through p0 spanned by e1 and e2.
std::vector<cv::Point3f> PlanePoints(const Eigen::Vector3d& p0, const Eigen::Vector3d& e1,
                                     const Eigen::Vector3d& e2, int n = 6, double step = 0.1)
{
    std::vector<cv::Point3f> pts;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // The integer n / 2 makes the grid lopsided for even n: with n = 6 and step 0.1 the
            // offsets run from -0.3 to 0.2, so p0 is a grid point but not the mean.
            const Eigen::Vector3d p = p0 + (i - n / 2) * step * e1 + (j - n / 2) * step * e2;
            pts.emplace_back(static_cast<float>(p.x()), static_cast<float>(p.y()),
                             static_cast<float>(p.z()));
        }
    return pts;
}

open3d::geometry::PointCloud Cloud(const std::vector<cv::Point3f>& pts)
{
    open3d::geometry::PointCloud cloud;
    for (const cv::Point3f& p : pts)
        cloud.points_.emplace_back(p.x, p.y, p.z);
    return cloud;
}

// A plate on Z = 2 whose corners are the pixels of a square of side `side`.
CSubRoi SquareOnZ2(float side)
{
    // The lidar pixels stay empty, since the lifting tests that use this plate need only the 3D
    // points and the corner, midpoint and centre pixels.
    CSubRoi roi;
    roi.mLidarPoints3D = PlanePoints({0, 0, 2}, {1, 0, 0}, {0, 1, 0});
    const float h = side / 2.f;
    // The corners go round the square, so neighbours in the list share a side. For side 0.5 the
    // first is (-0.25, -0.25, 2), which projects to pixel (375, 275).
    const std::vector<Eigen::Vector3d> c3 = {{-h, -h, 2}, {h, -h, 2}, {h, h, 2}, {-h, h, 2}};
    for (const Eigen::Vector3d& c : c3)
        roi.mInnerConners2D.push_back(kCam.Project(c));
    // The modulo closes the outline: midpoint 3 lies between corners 3 and 0. Averaging pixels
    // gives the true 3D midpoint only because the plate has the same depth everywhere.
    for (int j = 0; j < 4; ++j)
        roi.mEdgeMidpoints2D.push_back((roi.mInnerConners2D[j] + roi.mInnerConners2D[(j + 1) % 4]) * 0.5f);
    roi.mCenter2D = kCam.Project({0, 0, 2});
    return roi;
}

void ExpectPoint(const cv::Point3f& p, double x, double y, double z, double tol)
{
    EXPECT_NEAR(p.x, x, tol);
    EXPECT_NEAR(p.y, y, tol);
    EXPECT_NEAR(p.z, z, tol);
}

TEST(CalConners3D, CameraMatrixAsHLiftsPixelsOntoThePlane)
{
    const std::vector<cv::Point2f> pixels = {{1500, 400}, {500, 400}, {500, 1400}, {0, 0}};
    // Points pushed off the plane's sides change the sign the fit may pick,
    // never the result.
    for (double sign : {1.0, -1.0}) {
        // Negating the first direction mirrors the grid's offsets but keeps the plane Z = 2, so
        // both rounds must give the same corners.
        std::vector<cv::Point3f> plane = PlanePoints({0, 0, 2}, {sign, 0, 0}, {0, 1, 0});
        std::vector<cv::Point3f> out = {{9, 9, 9}};
        testing::internal::CaptureStdout();
        ASSERT_EQ(Cal3D::LibapiCalConners3D(pixels, kCam.Matrix(), plane, out), 0);
        testing::internal::GetCapturedStdout();
        // One entry was there before the call and four are appended, so the lifted corners begin
        // at index 1.
        ASSERT_EQ(out.size(), 5u);
        ExpectPoint(out[1], 2, 0, 2, 1e-5);
        ExpectPoint(out[2], 0, 0, 2, 1e-5);
        ExpectPoint(out[3], 0, 2, 2, 1e-5);
        // Pixel (0, 0) has the ray ((0 - 500) / 1000, (0 - 400) / 1000, 1) = (-0.5, -0.4, 1),
        // which reaches Z = 2 at (-1, -0.8, 2).
        ExpectPoint(out[4], -1, -0.8, 2, 1e-5);
    }
}

TEST(CalRoiConners3D, SquareFacingTheCameraPrintsItsSidesAndGrowsByFour)
{
    CSubRoi roi = SquareOnZ2(0.5f);
    testing::internal::CaptureStdout();
    ASSERT_EQ(Cal3D::LibapiCalRoiConners3D(roi, kCam.Matrix()), 0);
    const std::string first = testing::internal::GetCapturedStdout();
    // One length is printed for each side of the square, with no other text.
    EXPECT_EQ(first, "0.5\n0.5\n0.5\n0.5\n");
    ASSERT_EQ(roi.mInnerConners3D.size(), 4u);
    ASSERT_EQ(roi.mEdgeMidpoints3D.size(), 4u);
    ExpectPoint(roi.mInnerConners3D[0], -0.25, -0.25, 2, 1e-5);
    ExpectPoint(roi.mInnerConners3D[2], 0.25, 0.25, 2, 1e-5);
    ExpectPoint(roi.mEdgeMidpoints3D[1], 0.25, 0, 2, 1e-5);
    ExpectPoint(roi.mCenter3D, 0, 0, 2, 1e-5);

    // A second call appends four more; the printed lengths stay those of the
    // first four corners.
    CSubRoi bigger = SquareOnZ2(1.0f);
    // Only the corner pixels are replaced. The midpoints and the centre still belong to the
    // smaller square, and the new corners land at indices 4 to 7.
    roi.mInnerConners2D = bigger.mInnerConners2D;
    testing::internal::CaptureStdout();
    ASSERT_EQ(Cal3D::LibapiCalRoiConners3D(roi, kCam.Matrix()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "0.5\n0.5\n0.5\n0.5\n");
    EXPECT_EQ(roi.mInnerConners3D.size(), 8u);
    EXPECT_EQ(roi.mEdgeMidpoints3D.size(), 8u);
    ExpectPoint(roi.mInnerConners3D[4], -0.5, -0.5, 2, 1e-5);
}

// Each case spoils one input of a plate that otherwise lifts, or passes an H that cannot be
// inverted. A failed call must print nothing, append nothing and keep the old centre, so a caller
// never sees a half-lifted plate.
TEST(CalRoiConners3D, UnliftablePlatesFailAndStayUntouched)
{
    // Powers of two keep the float inverses exact, so the zero tests meet
    // exact zeros. This H is its own inverse and sends the column u = 512 to
    // a direction with third component 0.
    const cv::Mat hZeroDir = (cv::Mat_<double>(3, 3) << 1, 0, 0, 0, 1, 0, 1.0 / 512, 0, -1);
    const Camera pow2Cam{1024.0, 1024.0, 512.0, 384.0};

    struct Case {
        const char* name;
        CSubRoi roi;
        cv::Mat H;
        int code;
    };
    std::vector<Case> cases;
    {
        CSubRoi r = SquareOnZ2(0.5f);
        // Three points are the least that fix a plane, so two are just below the limit.
        r.mLidarPoints3D.resize(2);
        cases.push_back({"two lidar points", r, kCam.Matrix(), Cal3D::kLiftNoPlane});
    }
    {
        CSubRoi r = SquareOnZ2(0.5f);
        r.mLidarPoints3D.clear();
        cases.push_back({"no lidar points", r, kCam.Matrix(), Cal3D::kLiftNoPlane});
    }
    {
        CSubRoi r = SquareOnZ2(0.5f);
        r.mInnerConners2D.pop_back();
        cases.push_back({"three corners", r, kCam.Matrix(), Cal3D::kLiftTooFewConners});
    }
    {
        CSubRoi r = SquareOnZ2(0.5f);
        r.mEdgeMidpoints2D.resize(3);
        cases.push_back({"three midpoints", r, kCam.Matrix(), Cal3D::kLiftTooFewConners});
    }
    cases.push_back({"singular H", SquareOnZ2(0.5f), cv::Mat::zeros(3, 3, CV_64F), Cal3D::kLiftSingularH});
    // The third row is the sum of the first two, so the determinant is 0 although H is not a zero
    // matrix.
    cases.push_back({"rank-two H", SquareOnZ2(0.5f),
                     (cv::Mat_<double>(3, 3) << 1, 0, 0, 0, 1, 0, 1, 1, 0), Cal3D::kLiftSingularH});
    cases.push_back({"empty H", SquareOnZ2(0.5f), cv::Mat(), Cal3D::kLiftSingularH});
    {
        // The plane X = 1 runs parallel to every ray through the column u = cx.
        CSubRoi r = SquareOnZ2(0.5f);
        r.mLidarPoints3D = PlanePoints({1, 0, 2}, {0, 1, 0}, {0, 0, 1});
        // The ray of this corner is (0, (100 - 384) / 1024, 1). It has no X component and
        // therefore never reaches X = 1.
        r.mInnerConners2D[0] = cv::Point2f(512.f, 100.f);
        cases.push_back({"ray parallel to the plane", r, pow2Cam.Matrix(), Cal3D::kLiftNoIntersection});
    }
    {
        CSubRoi r = SquareOnZ2(0.5f);
        // The third component of the direction is u / 512 - 1, which is exactly 0 for u = 512. The
        // corners and midpoints have other columns, so only the centre fails.
        r.mCenter2D = cv::Point2f(512.f, 300.f);
        cases.push_back({"direction with zero third component", r, hZeroDir,
                         Cal3D::kLiftNoIntersection});
    }
    {
        CSubRoi r = SquareOnZ2(0.5f);
        // All four corners and three midpoints could still be lifted here, so the empty lists
        // afterwards show that results are stored only once the whole plate succeeds.
        r.mEdgeMidpoints2D[2] = cv::Point2f(std::nanf(""), 10.f);
        cases.push_back({"pixel not finite", r, kCam.Matrix(), Cal3D::kLiftNoIntersection});
    }

    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The centre has no empty state as the lists have, so a recognisable value stands in to
        // reveal a write.
        c.roi.mCenter3D = cv::Point3f(7, 7, 7);
        testing::internal::CaptureStdout();
        EXPECT_EQ(Cal3D::LibapiCalRoiConners3D(c.roi, c.H), c.code);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(c.roi.mInnerConners3D.empty());
        EXPECT_TRUE(c.roi.mEdgeMidpoints3D.empty());
        EXPECT_EQ(c.roi.mCenter3D, cv::Point3f(7, 7, 7));
    }
}

TEST(CalConners3D, FailsCleanlyOnShortInputs)
{
    const std::vector<cv::Point2f> four = {{1500, 400}, {500, 400}, {500, 1400}, {0, 0}};
    const std::vector<cv::Point3f> plane = PlanePoints({0, 0, 2}, {1, 0, 0}, {0, 1, 0});
    std::vector<cv::Point3f> out;
    EXPECT_EQ(Cal3D::LibapiCalConners3D({four.begin(), four.begin() + 3}, kCam.Matrix(), plane, out),
              Cal3D::kLiftTooFewConners);
    EXPECT_EQ(Cal3D::LibapiCalConners3D(four, kCam.Matrix(), {plane.begin(), plane.begin() + 2}, out),
              Cal3D::kLiftNoPlane);
    EXPECT_EQ(Cal3D::LibapiCalConners3D(four, cv::Mat::zeros(3, 3, CV_64F), plane, out),
              Cal3D::kLiftSingularH);
    // Checked once after the three calls; an entry appended by any of them would still be there.
    EXPECT_TRUE(out.empty());
}

// A plane already parallel to Z = 0 is reported by a code of its own, so a nonzero result here
// does not mean that the fit failed. R is not set to the identity, and a caller must not use it
// after this code.
TEST(GetPlaneRotation, LevelPlanesReportMinus2222AndLeaveR)
{
    for (double z : {1.0, -3.0}) {
        const auto cloud = Cloud(PlanePoints({0, 0, z}, {1, 0, 0}, {0, 1, 0}));
        // A matrix full of fives is no rotation, so neither an identity nor a computed rotation
        // could pass for it.
        Eigen::Matrix3d R = Eigen::Matrix3d::Constant(5.0);
        testing::internal::CaptureStdout();
        EXPECT_EQ(Cal3D::LibapiGetPlaneRotation(cloud, R), -2222);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "平面已经与z=0平面平行。\n");
        EXPECT_EQ(R, Eigen::Matrix3d::Constant(5.0));
    }
}

// The fit may return a plane's normal with either sign, which would give two different rotations.
// The expected values assume a normal turned to z > 0, or to y > 0 when z is 0, and the rotation
// takes that normal onto (0, 0, 1).
TEST(GetPlaneRotation, NormalIsOrientedBeforeTheRotation)
{
    const Eigen::Vector3d x(1, 0, 0);
    struct Case {
        const char* name;
        Eigen::Vector3d normal;    // of the plane, either sign
        Eigen::Vector3d through;   // a point of the plane
        double degrees;            // expected angle
        Eigen::Vector3d axis;      // expected axis
    };
    // For the normal (0, 0.6, -0.8) the turned normal is (0, -0.6, 0.8). Its angle to the z axis
    // is acos(0.8), about 36.87 degrees, and its cross product with (0, 0, 1) is (-0.6, 0, 0),
    // hence the axis -x.
    const Case cases[] = {
        {"normal (0, 1, 0)", {0, 1, 0}, {0, 2, 4}, 90.0, x},
        {"normal (0, 1, 0) below the camera", {0, 1, 0}, {0, -2, 4}, 90.0, x},
        {"normal (0, 0.6, -0.8)", {0, 0.6, -0.8}, {0.3, 2, 4}, std::acos(0.8) * 180.0 / M_PI, -x},
        {"normal (0, 0.8, -0.6)", {0, 0.8, -0.6}, {0, 4, 1}, std::acos(0.6) * 180.0 / M_PI, -x},
        {"wall facing the camera", {0, -std::sin(0.1), std::cos(0.1)}, {0, 0, 5}, 0.1 * 180.0 / M_PI, -x},
    };
    bool sawNegativeFit = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two unit vectors at right angles to the normal span the plane; which pair is chosen does
        // not matter to the fit.
        const Eigen::Vector3d e1 = c.normal.unitOrthogonal();
        const Eigen::Vector3d e2 = c.normal.normalized().cross(e1);
        const auto cloud = Cloud(PlanePoints(c.through, e1, e2, 8, 0.05));
        // The orientation rule only shows where the fit itself returns a
        // normal with z < 0; make sure the cases still contain one.
        const Eigen::Vector4d raw = std::get<0>(cloud.SegmentPlane(0.01, 3, 1000, 0.99999999));
        // One negative fit among all cases is enough. The sign depends on the points the fit
        // happens to draw, so no single case is required to show it.
        sawNegativeFit = sawNegativeFit || raw.z() < 0.0;

        Eigen::Matrix3d R;
        ASSERT_EQ(Cal3D::LibapiGetPlaneRotation(cloud, R), 0);
        const Eigen::AngleAxisd aa(R);
        EXPECT_NEAR(aa.angle() * 180.0 / M_PI, c.degrees, 1e-3);
        EXPECT_NEAR((aa.axis() - c.axis).norm(), 0.0, 1e-5);
        // Applies the same sign rule to the known normal, independently of the fit, so that R can
        // be tested on the vector it should level.
        const Eigen::Vector3d up = c.normal.z() > 0 || (c.normal.z() == 0 && c.normal.y() > 0)
                                       ? c.normal.normalized()
                                       : Eigen::Vector3d(-c.normal.normalized());
        EXPECT_NEAR((R * up - Eigen::Vector3d(0, 0, 1)).norm(), 0.0, 1e-5);
        // The transpose of a rotation is its inverse; a matrix that also scaled or sheared would
        // fail here.
        EXPECT_NEAR((R.transpose() * R - Eigen::Matrix3d::Identity()).norm(), 0.0, 1e-9);
    }
    EXPECT_TRUE(sawNegativeFit);
}

TEST(GetPlaneRotation, DegenerateCloudsFailWithoutTouchingR)
{
    struct Case {
        const char* name;
        std::vector<cv::Point3f> pts;
    };
    const Case cases[] = {
        {"empty", {}},
        {"two points", {{0, 0, 1}, {1, 0, 1}}},
        {"one point repeated", std::vector<cv::Point3f>(10, cv::Point3f(1, 2, 3))},
        {"collinear", {{0, 0, 1}, {1, 1, 2}, {2, 2, 3}, {3, 3, 4}, {4, 4, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Eigen::Matrix3d R = Eigen::Matrix3d::Constant(5.0);
        // Only a nonzero code is required, because these clouds need not all fail at the same
        // step. Repeated or collinear points pass a count of three but still fix no plane.
        const int rc = Cal3D::LibapiGetPlaneRotation(Cloud(c.pts), R);
        EXPECT_NE(rc, 0);
        EXPECT_EQ(R, Eigen::Matrix3d::Constant(5.0));
    }
}

TEST(CvMatToEigen, NarrowsEveryElement)
{
    // 0.1 and 1e-8 have no exact binary form, so they round differently in float and double, while
    // 3.0e6 fits both. The comparison below is exact against a plain cast.
    const cv::Mat m = (cv::Mat_<double>(2, 3) << 1.0, -2.5, 1e-8, 3.0e6, 0.1, 7.0);
    const Eigen::MatrixXf e = CvMatToEigen(m);
    ASSERT_EQ(e.rows(), 2);
    ASSERT_EQ(e.cols(), 3);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(e(r, c), static_cast<float>(m.at<double>(r, c)));
    EXPECT_EQ(CvMatToEigen(cv::Mat()).size(), 0);
}

}  // namespace

// ---- checks before a plate counts as measured ----

using lifting_test::PlateScene;

const Camera kWide;   // the 9344 x 7000 camera of the rendered plates

PlateScene TiltedScene()
{
    PlateScene s;
    // The plate sits off the optical axis and is turned about a slanted axis, so errors in x, y
    // and depth cannot hide behind symmetry.
    s.center = {-0.7, 0.4, 5.0};
    s.pose = lifting_test::Tilt(20.0, {1, 1, 0});
    return s;
}

TEST(PlateChecks, LidarPointsMustSpanThePlate)
{
    const PlateScene scene = TiltedScene();   // 0.6 m x 0.4 m
    // Every case below changes its own copy, and this full grid stays as it is.
    const CSubRoi dense = scene.MakeRoi(kWide);
    struct Case {
        const char* name;
        CSubRoi roi;
        int code;
    };
    std::vector<Case> cases;
    cases.push_back({"1 cm grid", dense, 0});
    // A single scan row can have many points and still lie along one line, leaving the plane free
    // to turn about it. The spread has to be checked apart from the count.
    cases.push_back({"one scan row", scene.MakeScannedRoi(kWide, {scene.ElevationAt(0.05)}),
                     Cal3D::kCheckPointsAlongLine});
    cases.push_back({"one scan row near an edge",
                     scene.MakeScannedRoi(kWide, {scene.ElevationAt(-0.18)}),
                     Cal3D::kCheckPointsAlongLine});
    // Two close rows are barely better than one: over 2 cm a few millimetres of range noise tilt
    // the plane strongly. Rows 20 cm apart on a plate 40 cm high are accepted.
    cases.push_back({"two scan rows 2 cm apart",
                     scene.MakeScannedRoi(kWide, {scene.ElevationAt(0.0), scene.ElevationAt(0.02)}),
                     Cal3D::kCheckPointsAlongLine});
    cases.push_back({"two scan rows 20 cm apart",
                     scene.MakeScannedRoi(kWide, {scene.ElevationAt(-0.1), scene.ElevationAt(0.1)}),
                     0});
    {
        CSubRoi r = dense;
        r.mLidarPoints2D.clear();
        r.mLidarPoints3D.clear();
        // With 40 points to a row, a step of 41 moves one row down and one column on, so the 40
        // points picked lie on a slanted line.
        for (size_t i = 0; i < 40 * 41; i += 41) {   // 60 x 40 grid
            r.mLidarPoints2D.push_back(dense.mLidarPoints2D[i]);
            r.mLidarPoints3D.push_back(dense.mLidarPoints3D[i]);
        }
        cases.push_back({"grid diagonal", r, Cal3D::kCheckPointsAlongLine});
    }
    {
        // Eight pairs on two columns and two rows of the grid: enough.
        CSubRoi r = dense;
        r.mLidarPoints2D.clear();
        r.mLidarPoints3D.clear();
        for (size_t i = 0; i < 8; ++i) {
            // 300 = 7 * 40 + 20, so the picks alternate between columns 0 and 20 while the rows go
            // from 0 to 52. The points spread both ways although there are only eight.
            const size_t k = i * 300;
            r.mLidarPoints2D.push_back(dense.mLidarPoints2D[k]);
            r.mLidarPoints3D.push_back(dense.mLidarPoints3D[k]);
        }
        cases.push_back({"eight pairs", r, 0});
        // The list already holds a copy of the eight pairs, so r can be cut down to seven, one
        // below the accepted minimum.
        r.mLidarPoints2D.pop_back();
        r.mLidarPoints3D.pop_back();
        cases.push_back({"seven pairs", r, Cal3D::kCheckTooFewPoints});
    }
    {
        CSubRoi r = dense;
        // The pixel and point lists are matched by index, so a difference of one in length makes
        // the pairing doubtful and the plate fails.
        r.mLidarPoints3D.pop_back();
        cases.push_back({"unpaired pixel", r, Cal3D::kCheckTooFewPoints});
    }
    {
        CSubRoi r = dense;
        // One bad pixel among the whole grid is enough to fail the plate.
        r.mLidarPoints2D[5].x = std::nanf("");
        cases.push_back({"pixel not finite", r, Cal3D::kCheckPointsAlongLine});
    }
    {
        CSubRoi r = dense;
        // Four equal corners enclose no area, so there is no plate size to compare the spread of
        // the points with.
        r.mInnerConners2D.assign(4, r.mInnerConners2D[0]);
        cases.push_back({"corners without area", r, Cal3D::kCheckPointsAlongLine});
    }
    {
        CSubRoi r = dense;
        r.mInnerConners2D.pop_back();
        cases.push_back({"three corners", r, Cal3D::kLiftTooFewConners});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Cal3D::LibapiCheckPlatePoints(c.roi), c.code);
    }
}

TEST(PlateChecks, LiftedCornersMustReprojectAndKeepTheirShape)
{
    // The plate is lifted with its true camera, so each case starts from corners that pass and
    // brings in one error.
    CSubRoi lifted = TiltedScene().MakeRoi(kWide);
    testing::internal::CaptureStdout();
    ASSERT_EQ(Cal3D::LibapiCalRoiConners3D(lifted, kWide.Matrix()), 0);
    testing::internal::GetCapturedStdout();

    Camera shifted = kWide;
    // Moving cx shifts every projected pixel by the same amount: half a pixel is tolerated, three
    // pixels are not.
    shifted.cx += 0.5;
    Camera farShifted = kWide;
    farShifted.cx += 3.0;
    Camera longer = kWide;
    // A focal length error moves a pixel in proportion to its distance from cx. The plate centre
    // has X/Z = -0.7 / 5 = -0.14, so 1% moves it by 0.0014 * fx pixels; on the optical axis it
    // would not move at all.
    longer.fx *= 1.01;
    struct Case {
        const char* name;
        CSubRoi roi;
        cv::Mat K;
        int code;
    };
    std::vector<Case> cases;
    cases.push_back({"its own camera", lifted, kWide.Matrix(), 0});
    // The same camera stored as floats must give the same verdict, so the check may not assume
    // CV_64F.
    cases.push_back({"single precision camera", lifted, [] {
                         cv::Mat k;
                         kWide.Matrix().convertTo(k, CV_32F);
                         return k;
                     }(), 0});
    cases.push_back({"principal point 0.5 px off", lifted, shifted.Matrix(), 0});
    cases.push_back({"principal point 3 px off", lifted, farShifted.Matrix(),
                     Cal3D::kCheckReprojection});
    cases.push_back({"focal length 1% off", lifted, longer.Matrix(), Cal3D::kCheckReprojection});
    cases.push_back({"no camera", lifted, cv::Mat(), Cal3D::kCheckReprojection});
    cases.push_back({"zero camera", lifted, cv::Mat::zeros(3, 3, CV_64F), Cal3D::kCheckReprojection});
    {
        // A ray that met the plane behind the camera projects onto the right
        // pixel all the same: only the shape check sees it.
        CSubRoi r = lifted;
        // Negating all three coordinates leaves X/Z and Y/Z as they were, so the reprojection
        // error stays the same.
        r.mInnerConners3D[1] = -r.mInnerConners3D[1];
        cases.push_back({"corner behind the camera", r, kWide.Matrix(), Cal3D::kCheckShape});
    }
    {
        CSubRoi r = lifted;
        r.mCenter3D = -r.mCenter3D;
        cases.push_back({"centre behind the camera", r, kWide.Matrix(), Cal3D::kCheckShape});
    }
    {
        CSubRoi r = lifted;
        // A depth of 0 cannot be divided by in a projection; the expected code is the one for the
        // shape, not for the reprojection.
        r.mEdgeMidpoints3D[3].z = 0.f;
        cases.push_back({"midpoint in the camera", r, kWide.Matrix(), Cal3D::kCheckShape});
    }
    {
        CSubRoi r = lifted;
        // Pixels and 3D points are swapped together, so each pair still reprojects. Only the
        // outline changes: its sides now run 0, 1, 3, 2 and cross.
        std::swap(r.mInnerConners2D[2], r.mInnerConners2D[3]);
        std::swap(r.mInnerConners3D[2], r.mInnerConners3D[3]);
        cases.push_back({"crossed corners", r, kWide.Matrix(), Cal3D::kCheckShape});
    }
    {
        CSubRoi r = lifted;
        r.mInnerConners3D.pop_back();
        cases.push_back({"three 3D corners", r, kWide.Matrix(), Cal3D::kLiftTooFewConners});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Cal3D::LibapiCheckLiftedConners(c.roi, c.K), c.code);
    }
}

// Dust in front of the plate: the plane with the most points runs through the
// camera along the plate's viewing frustum once the dust far outnumbers the
// plate's own points. The plate's plane lifts it right at any amount of dust
// it still wins against; a plane by the camera fails the plate untouched, and
// so does a plane blurred by range noise wider than the fit distance, where
// dust close to the wall must not count as noise.
TEST(CalRoiConners3D, PlaneThatRunsByTheCameraFails)
{
    const Camera wallCam = lifting_test::WallCamera();
    const PlateScene wallPlate = lifting_test::WallPlates(0.02, 0.005, 3)[2];   // 0.4 m x 0.4 m
    const PlateScene densePlate = lifting_test::WallPlates(0.01, 0.01, 3)[1];   // 0.8 m x 0.5 m
    // The noise has to be set on a copy of the scene before the region is made from it, since the
    // points take their noise there. The dust is added afterwards, and a share of 0 asks for none.
    const auto noisy = [&](const PlateScene& plate, double rangeNoise, double dust) {
        PlateScene s = plate;
        s.rangeNoise = rangeNoise;
        CSubRoi roi = s.MakeRoi(wallCam);
        lifting_test::AddDustInFront(roi, s, wallCam, dust, 17);
        return roi;
    };
    const PlateScene tilted = TiltedScene();
    // Here points of the plate itself are scattered, so the plate loses as many as the dust gains.
    const auto moved = [&](double share) {
        CSubRoi roi = tilted.MakeRoi(kWide);
        lifting_test::ScatterInFront(roi, share, 5);
        return roi;
    };
    // Here dust is added and the plate keeps its points. The share counts against the total: at
    // 0.9 there are nine dust points for each plate point.
    const auto dusty = [&](double share) {
        CSubRoi roi = wallPlate.MakeRoi(wallCam);
        lifting_test::AddDustInFront(roi, wallPlate, wallCam, share, 17);
        return roi;
    };
    // With the centre on the optical axis the tilt equals the angle between view and normal. The
    // plane then passes the camera at 5 * cos(80) = 0.87 m or 5 * cos(88) = 0.17 m, so the steeper
    // plate looks like a plane through the camera even without dust.
    const auto seenAt = [&](double degrees) {
        PlateScene s = tilted;
        s.pose = lifting_test::Tilt(degrees, {0, 1, 0});
        s.center = {0.0, 0.0, 5.0};
        return s;
    };
    const PlateScene grazing80 = seenAt(80.0);
    const PlateScene grazing88 = seenAt(88.0);
    struct Case {
        const char* name;
        // The table only points to scenes and cameras, so these must be named objects that outlive
        // it, not temporaries.
        const PlateScene* scene;
        const Camera* cam;
        CSubRoi roi;
        int code;
    };
    const Case cases[] = {
        {"no dust", &tilted, &kWide, moved(0.0), 0},
        {"three in ten points moved towards the camera", &tilted, &kWide, moved(0.3), 0},
        {"nine in ten points moved towards the camera", &tilted, &kWide, moved(0.9),
         Cal3D::kLiftPlaneByCamera},
        // The plate's plane then holds only half of the points.
        {"as much dust as plate", &wallPlate, &wallCam, dusty(0.5), 0},
        {"seven in ten points dust", &wallPlate, &wallCam, dusty(0.7), 0},
        {"nine in ten points dust", &wallPlate, &wallCam, dusty(0.9), Cal3D::kLiftPlaneByCamera},
        {"seven in ten points dust, 10 mm range noise", &densePlate, &wallCam,
         noisy(densePlate, 0.01, 0.7), 0},
        // Measured centimetres off without the noise check.
        {"30 mm range noise", &wallPlate, &wallCam, noisy(wallPlate, 0.03, 0.0),
         Cal3D::kLiftNoisyPlane},
        {"40 mm range noise, half of the points dust", &wallPlate, &wallCam,
         noisy(wallPlate, 0.04, 0.5), Cal3D::kLiftNoisyPlane},
        {"plate seen 80 degrees off its normal", &grazing80, &kWide, grazing80.MakeRoi(kWide), 0},
        {"plate seen 88 degrees off its normal", &grazing88, &kWide, grazing88.MakeRoi(kWide),
         Cal3D::kLiftPlaneByCamera},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lifting writes into the plate, and the table is const, so each case works on a copy.
        CSubRoi roi = c.roi;
        testing::internal::CaptureStdout();
        // The true camera matrix serves as H, so a wrong result can come only from the plane fit
        // and not from a homography fit.
        const int code = Cal3D::LibapiCalRoiConners3D(roi, c.cam->Matrix());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, c.code);
        if (code != 0) {
            EXPECT_TRUE(roi.mInnerConners3D.empty());
            EXPECT_TRUE(roi.mEdgeMidpoints3D.empty());
            continue;
        }
        // The true corners come in the same order as the lifted ones, so they are compared index
        // by index, each within 3 mm.
        const std::vector<Eigen::Vector3d> truth = c.scene->Conners();
        ASSERT_EQ(roi.mInnerConners3D.size(), 4u);
        for (int k = 0; k < 4; ++k) {
            const cv::Point3f& p = roi.mInnerConners3D[k];
            EXPECT_LT((Eigen::Vector3d(p.x, p.y, p.z) - truth[k]).norm(), 0.003) << "corner " << k;
        }
    }
}
