/*
 * Checks the camera plug-in's computation steps on synthetic plates: lifting image corners to 3D
 * from lidar points, levelling plates onto z = 0, and the small helpers for ids, distances and
 * angles. Plates are copied into a MeasureInfo, CalConners3D lifts them in camera coordinates, and
 * CalData then levels the successful ones and fills in their edge lengths, so tests that need both
 * call them in that order. The steps return 0 even when plates fail. The outcome is read from
 * mSuccess and mStatus of each plate, and several tests also read the log to see which check
 * rejected it.
 */
#include "plugins/PluginCameraProcessing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <tuple>

#include "LogCapture.h"
#include "DustyWall.h"
#include "SyntheticPlate.h"
#include "algorithm/Libapi2D3D.h"
#include "algorithm/Libapi3d.h"

namespace {

using lifting_test::Camera;
using lifting_test::PlateScene;
using P = PluginCameraProcessing;

class CameraComputations : public testing::Test {
protected:
    // Table-driven tests call this again for each case and then read plates from index 0, so they
    // rely on Init handing back a measurement with no plates in it.
    void SetUp() override { info = MeasureInfo::Init(1, "test"); }

    // Stores a copy, so a test can go on changing its local plate and add it again. The returned
    // index is that of the plate just appended, ready for At.
    int Add(const CSubRoi& roi)
    {
        info->AddSubRoi(std::make_shared<CSubRoi>(roi));
        return info->GetSubRoiCount() - 1;
    }
    // Returns a snapshot by value: a plate read after CalConners3D keeps its lifted coordinates
    // when CalData later rewrites the stored one.
    CSubRoi At(int i) const { return *info->GetSubRoi(i); }

    // Runs a step with its console output swallowed.
    template <class F>
    int Quiet(F&& f)
    {
        // GoogleTest allows one stdout capture at a time, so f must not start its own, and a test
        // that checks the printed text captures directly instead of calling this.
        testing::internal::CaptureStdout();
        const int r = f();
        testing::internal::GetCapturedStdout();
        return r;
    }

    MeasureInfo* info = nullptr;
    // Has to agree with the camera in ./config.ini, because lifted corners are reprojected with
    // that one; a focal length 2% off is enough to make a plate fail.
    Camera cam;
};

double Distance(const cv::Point3f& a, const Eigen::Vector3d& b)
{
    return (Eigen::Vector3d(a.x, a.y, a.z) - b).norm();
}

double Distance(const cv::Point3f& a, const cv::Point3f& b)
{
    return std::sqrt(double(a.x - b.x) * (a.x - b.x) + double(a.y - b.y) * (a.y - b.y) +
                     double(a.z - b.z) * (a.z - b.z));
}

// The seed is passed in so that a case sees the same noise on every run, while different cases can
// have different noise. The default centre lies 5 m straight ahead of the camera.
PlateScene TiltedPlate(double tiltDeg, const Eigen::Vector3d& axis, unsigned seed,
                       const Eigen::Vector3d& center = {0.0, 0.0, 5.0})
{
    PlateScene s;
    s.center = center;
    s.pose = lifting_test::Tilt(tiltDeg, axis);
    s.seed = seed;
    return s;
}

TEST_F(CameraComputations, HasValidRoiLooksForOneSuccessfulPlate)
{
    EXPECT_FALSE(P::HasValidRoi(nullptr));
    EXPECT_FALSE(P::HasValidRoi(info));
    CSubRoi failed;
    Add(failed);
    Add(failed);
    EXPECT_FALSE(P::HasValidRoi(info));
    CSubRoi good;
    // The successful plate comes after two failed ones, so a search that stopped at the first
    // plate would return false here.
    good.mSuccess = true;
    Add(good);
    EXPECT_TRUE(P::HasValidRoi(info));
}

// A plate whose homography or lifting fails is marked and skipped wherever it
// sits in the list; the result stays 0 so the run reaches its final record.
TEST_F(CameraComputations, OneBadPlateNeverHidesTheOthers)
{
    const CSubRoi good = TiltedPlate(20.0, {1, 0, 0}, 3).MakeRoi(cam);
    CSubRoi fewPairs = good;
    // Three pairs are one short of the four a homography needs. Both lists are cut together
    // because entry i of one belongs to entry i of the other.
    fewPairs.mLidarPoints2D.resize(3);
    fewPairs.mLidarPoints3D.resize(3);
    CSubRoi nanCorner = good;
    nanCorner.mInnerConners2D[2] = cv::Point2f(std::nanf(""), 100.f);
    CSubRoi rejected = good;
    // Already failed before lifting, so CalConners3D must pass over it and leave its status at -1;
    // plates that fail during lifting get -3.
    rejected.mSuccess = false;
    const PlateScene scene = TiltedPlate(20.0, {1, 0, 0}, 3);
    const CSubRoi oneRow = scene.MakeScannedRoi(cam, {scene.ElevationAt(0.05)});
    CSubRoi dusty = good;
    lifting_test::ScatterInFront(dusty, 0.9, 4);

    enum Kind { kGood, kFewPairs, kNan, kRejected, kOneRow, kDusty };
    const auto plate = [&](Kind k) -> const CSubRoi& {
        switch (k) {
        case kGood: return good;
        case kFewPairs: return fewPairs;
        case kNan: return nanCorner;
        case kRejected: return rejected;
        case kOneRow: return oneRow;
        case kDusty: return dusty;
        }
        // Not reached for the listed kinds; it gives the lambda a return value on the path after
        // the switch.
        return good;
    };
    // The good plate stands first, in the middle and last, so a step that stopped at a bad plate
    // would leave a later good one without corners.
    const std::vector<std::vector<Kind>> orders = {
        {kGood, kFewPairs, kNan},
        {kNan, kGood, kRejected, kFewPairs},
        {kFewPairs, kRejected, kNan, kGood},
        {kOneRow, kGood, kDusty},
        {kDusty, kOneRow, kGood},
    };
    for (const std::vector<Kind>& order : orders) {
        SetUp();
        for (Kind k : order)
            Add(plate(k));
        EXPECT_EQ(Quiet([&] { return P::CalConners3D(info); }), 0);
        for (size_t i = 0; i < order.size(); ++i) {
            SCOPED_TRACE(i);
            const CSubRoi roi = At(static_cast<int>(i));
            if (order[i] == kGood) {
                EXPECT_TRUE(roi.mSuccess);
                EXPECT_EQ(roi.mStatus, -1);
                EXPECT_EQ(roi.mInnerConners3D.size(), 4u);
                EXPECT_EQ(roi.mEdgeMidpoints3D.size(), 4u);
            } else {
                // A failed plate must carry no partial result: no corners, and a centre still at
                // the origin.
                EXPECT_FALSE(roi.mSuccess);
                EXPECT_EQ(roi.mStatus, order[i] == kRejected ? -1 : -3);
                EXPECT_TRUE(roi.mInnerConners3D.empty());
                EXPECT_EQ(roi.mCenter3D, cv::Point3f(0, 0, 0));
            }
        }
        EXPECT_TRUE(P::HasValidRoi(info));
    }
}

// Two plates on one tilted wall: levelling keeps every distance, flattens z
// and does not mirror the layout.
TEST_F(CameraComputations, CalDataLevelsPlatesOnTheirCommonPlane)
{
    const Eigen::Matrix3d pose = lifting_test::Tilt(25.0, {1, 1, 0});
    PlateScene a;
    a.pose = pose;
    // Without range noise the lifted plates are exact enough for the 1e-4 tolerances below; b
    // inherits this and the pose through the copy.
    a.rangeNoise = 0.0;
    PlateScene b = a;
    // The offset has no z part in the plate's own frame, so after rotation by the shared pose it
    // stays within a's plane and both plates lie on one wall.
    b.center = a.center + pose * Eigen::Vector3d(1.0, 0.3, 0.0);
    b.width = 0.3;
    b.height = 0.5;
    Add(a.MakeRoi(cam));
    CSubRoi rejected = a.MakeRoi(cam);
    rejected.mSuccess = false;
    // A recognisable centre, placed between the two good plates, shows later that levelling
    // neither moved nor measured the failed one.
    rejected.mCenter3D = cv::Point3f(1, 2, 3);
    Add(rejected);
    Add(b.MakeRoi(cam));
    ASSERT_EQ(Quiet([&] { return P::CalConners3D(info); }), 0);
    const CSubRoi liftedA = At(0);
    const CSubRoi liftedB = At(2);

    testing::internal::CaptureStdout();
    EXPECT_EQ(P::CalData(info), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("mInnerConners3D 计算后的结果：\n"), std::string::npos);

    const CSubRoi levelA = At(0);
    const CSubRoi levelB = At(2);
    // std::tie builds tuples of references, so each pass works on the existing snapshots and scene
    // without copying them.
    for (const auto& [lifted, level, scene] :
         {std::tie(liftedA, levelA, a), std::tie(liftedB, levelB, b)}) {
        ASSERT_EQ(level.mEdgeLengths.size(), 4u);
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(level.mEdgeLengths[k], scene.EdgeLengths()[k], 1e-4);
            // Compared exactly: levelled points have z set to zero, not merely close to it.
            EXPECT_EQ(level.mInnerConners3D[k].z, 0.f);
            EXPECT_EQ(level.mEdgeMidpoints3D[k].z, 0.f);
        }
        EXPECT_EQ(level.mCenter3D.z, 0.f);
        // Image corners run clockwise with y down: the levelled plate keeps
        // that turn.
        const cv::Point3f& c0 = level.mInnerConners3D[0];
        const cv::Point3f& c1 = level.mInnerConners3D[1];
        const cv::Point3f& c3 = level.mInnerConners3D[3];
        // The z part of the cross product of the edges from corner 0 to corners 1 and 3. For
        // corners (0, 0), (0.6, 0) and (0, 0.4) it is 0.6 * 0.4 - 0 * 0 = 0.24; a mirrored plate
        // would give a negative value.
        EXPECT_GT((c1.x - c0.x) * (c3.y - c0.y) - (c1.y - c0.y) * (c3.x - c0.x), 0.f);
        EXPECT_NEAR(Distance(level.mCenter3D, level.mInnerConners3D[0]),
                    Distance(lifted.mCenter3D, lifted.mInnerConners3D[0]), 1e-4);
    }
    // Holds only if both plates are moved by the same rigid transform; levelling each on its own
    // would lose the distance between them, here about 1.04 m.
    EXPECT_NEAR(Distance(levelA.mCenter3D, levelB.mCenter3D),
                Distance(liftedA.mCenter3D, liftedB.mCenter3D), 1e-4);

    const CSubRoi untouched = At(1);
    EXPECT_TRUE(untouched.mEdgeLengths.empty());
    EXPECT_EQ(untouched.mCenter3D, cv::Point3f(1, 2, 3));
}

TEST_F(CameraComputations, CalDataOnALevelPlaneOnlyFlattens)
{
    CSubRoi roi;
    roi.mSuccess = true;
    // The plane z = 5 already faces along z, so no rotation is needed and x and y must come
    // through bit for bit, which is why the checks below use exact equality.
    roi.mInnerConners3D = {{0, 0, 5}, {0.6f, 0, 5}, {0.6f, 0.4f, 5}, {0, 0.4f, 5}};
    roi.mEdgeMidpoints3D = {{0.3f, 0, 5}, {0.6f, 0.2f, 5}, {0.3f, 0.4f, 5}, {0, 0.2f, 5}};
    roi.mCenter3D = {0.3f, 0.2f, 5};
    Add(roi);
    EXPECT_EQ(Quiet([&] { return P::CalData(info); }), 0);
    const CSubRoi level = At(0);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(level.mInnerConners3D[k],
                  cv::Point3f(roi.mInnerConners3D[k].x, roi.mInnerConners3D[k].y, 0));
        EXPECT_EQ(level.mEdgeMidpoints3D[k],
                  cv::Point3f(roi.mEdgeMidpoints3D[k].x, roi.mEdgeMidpoints3D[k].y, 0));
    }
    EXPECT_EQ(level.mCenter3D, cv::Point3f(0.3f, 0.2f, 0));
    ASSERT_EQ(level.mEdgeLengths.size(), 4u);
    // Edge k runs from corner k to the next: 0 to 1 spans 0.6 in x, 1 to 2 spans 0.4 in y.
    EXPECT_FLOAT_EQ(level.mEdgeLengths[0], 0.6f);
    EXPECT_FLOAT_EQ(level.mEdgeLengths[1], 0.4f);
}

TEST_F(CameraComputations, CalDataWithoutSuccessfulPlateChangesNothing)
{
    CSubRoi roi = PlateScene().MakeRoi(cam);
    roi.mSuccess = false;
    // Arbitrary corners that any levelling would alter; with no successful plate there is no plane
    // to level on, so they must stay as they are.
    roi.mInnerConners3D = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {1, 1, 1}};
    Add(roi);
    EXPECT_EQ(Quiet([&] { return P::CalData(info); }), 0);
    const CSubRoi after = At(0);
    EXPECT_EQ(after.mInnerConners3D, roi.mInnerConners3D);
    EXPECT_TRUE(after.mEdgeLengths.empty());
    EXPECT_EQ(Quiet([&] { return P::CalData(nullptr); }), 0);
}

// The measurement as the host receives it: a 0.6 m x 0.4 m plate 5 m away,
// tilted 20 degrees, lidar on a 1 cm grid with 5 mm range noise.
TEST_F(CameraComputations, SyntheticPlateIsMeasuredWithinThreeMillimetres)
{
    struct Case {
        const char* name;
        Eigen::Vector3d axis;
        Eigen::Vector3d center;
    };
    const Case cases[] = {
        {"tilt about x", {1, 0, 0}, {0.0, 0.0, 5.0}},
        {"tilt about y, off axis", {0, 1, 0}, {-0.8, 0.5, 5.0}},
        {"tilt about a diagonal", {1, -1, 0}, {0.6, -0.4, 5.0}},
    };
    unsigned seed = 11;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Each case takes the next seed, 11, 12 and 13, so the 3 mm bound is met with three
        // different noise patterns.
        const PlateScene scene = TiltedPlate(20.0, c.axis, seed++, c.center);
        Add(scene.MakeRoi(cam));
        ASSERT_EQ(Quiet([&] { return P::CalConners3D(info); }), 0);
        const CSubRoi lifted = At(0);
        // Must stop the test here: a failed plate has an empty corner list, and the loop below
        // would index past its end.
        ASSERT_TRUE(lifted.mSuccess);
        // The true corners are in camera coordinates, so they are compared before CalData moves
        // the plate onto z = 0. Edge lengths do not depend on the frame and are checked
        // afterwards.
        const std::vector<Eigen::Vector3d> truth = scene.Conners();
        for (int k = 0; k < 4; ++k)
            EXPECT_LT(Distance(lifted.mInnerConners3D[k], truth[k]), 0.003) << "corner " << k;

        ASSERT_EQ(Quiet([&] { return P::CalData(info); }), 0);
        const CSubRoi level = At(0);
        ASSERT_EQ(level.mEdgeLengths.size(), 4u);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(level.mEdgeLengths[k], scene.EdgeLengths()[k], 0.003) << "edge " << k;
    }
}

// What the host may be told about a plate: measured within 3 mm, or failed
// with nothing claimed.
void ExpectMeasuredRightOrFailed(const CSubRoi& level, const PlateScene& scene, bool measured)
{
    EXPECT_EQ(level.mSuccess, measured);
    // Branches on the actual outcome, not the expected one, so a plate with the wrong outcome is
    // still checked for consistency and its edge lengths are never read when absent.
    if (!level.mSuccess) {
        EXPECT_EQ(level.mStatus, -3);
        EXPECT_TRUE(level.mInnerConners3D.empty());
        EXPECT_TRUE(level.mEdgeLengths.empty());
        return;
    }
    // A failed ASSERT leaves only this helper; the calling test carries on with its log checks.
    ASSERT_EQ(level.mEdgeLengths.size(), 4u);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(level.mEdgeLengths[k], scene.EdgeLengths()[k], 0.003) << "edge " << k;
}

// A lidar with few beams, or far away, crosses a plate with one scan row:
// the homography and the plane are then free about that row. Such plates
// were "measured" with corners behind the camera or metres wrong.
TEST_F(CameraComputations, ScanRowsGiveAPlateMeasuredRightOrFailed)
{
    struct Case {
        const char* name;
        std::vector<double> rowHeights;   // on the plate, metres from its centre
        bool measured;
    };
    // Heights grow downwards, as image y does: on a plate 0.4 m high the top edge is at -0.2, so a
    // row at -0.17 runs 3 cm below it.
    const Case cases[] = {
        {"one row", {0.05}, false},
        {"one row near the top edge", {-0.17}, false},
        // Measured right without the spread check at this noise; the bound
        // keeps a margin for noisier ranges, where the plane tilts about the rows.
        {"two rows 3 cm apart", {0.0, 0.03}, false},
        {"two rows 20 cm apart", {-0.1, 0.1}, true},
        {"rows every 5 cm", {-0.15, -0.1, -0.05, 0.0, 0.05, 0.1, 0.15}, true},
    };
    for (const Eigen::Vector3d& axis : {Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(1, -1, 0)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SetUp();
            const PlateScene scene = TiltedPlate(20.0, axis, 5, {0.6, -0.4, 5.0});
            std::vector<double> elevations;
            for (double v : c.rowHeights)
                elevations.push_back(scene.ElevationAt(v));
            Add(scene.MakeScannedRoi(cam, elevations));
            // Must exist before the steps run, and End must come before the text is read.
            // Construction deletes earlier files with this tag, so the text holds nothing from the
            // previous case.
            lifting_test::LogCapture log("scan_rows");
            EXPECT_EQ(Quiet([&] { return P::CalConners3D(info); }), 0);
            EXPECT_EQ(Quiet([&] { return P::CalData(info); }), 0);
            const std::string text = log.End();
            ExpectMeasuredRightOrFailed(At(0), scene, c.measured);
            if (!c.measured) {
                EXPECT_NE(text.find("roi 0: lidar spread check failed"), std::string::npos) << text;
            }
        }
    }
}

// Dust, rain or spray in front of the wall: with nine points in ten scattered
// the plates were "measured" 0.4 to 5 m wrong; with half of them dust the
// plate's plane is still right to a millimetre and the plate is measured.
// Range noise of twice the fit distance blurs the plane instead: failed too.
TEST_F(CameraComputations, DustInFrontGivesAPlateMeasuredRightOrFailed)
{
    struct Case {
        const char* name;
        bool even;   // dust spread evenly through the air, else points moved towards the camera
        double scattered;
        bool measured;
        // Cases that omit the last two fields get 5 mm noise and expect the plane offset check to
        // be the one that rejects them.
        double rangeNoise = 0.005;
        const char* check = "plane offset";
    };
    // The last case adds a dust share of 0.0, so range noise alone, eight times the default, has
    // to cause the failure.
    const Case cases[] = {
        {"three in ten points moved", false, 0.3, true},
        {"nine in ten points moved", false, 0.9, false},
        {"every point moved", false, 1.0, false},
        {"half of the points dust", true, 0.5, true},
        {"nine in ten points dust", true, 0.9, false},
        {"40 mm range noise", true, 0.0, false, 0.04, "plane noise"},
    };
    unsigned seed = 21;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        PlateScene scene = TiltedPlate(20.0, {0, 1, 0}, seed, {-0.8, 0.5, 5.0});
        // Has to be set before MakeRoi, which generates the lidar points from the scene.
        scene.rangeNoise = c.rangeNoise;
        CSubRoi roi = scene.MakeRoi(cam);
        // The seed advances in exactly one branch, so the scene and its dust share a number and
        // the next case gets a new one.
        if (c.even)
            lifting_test::AddDustInFront(roi, scene, cam, c.scattered, seed++);
        else
            lifting_test::ScatterInFront(roi, c.scattered, seed++);
        Add(roi);
        lifting_test::LogCapture log("dust");
        EXPECT_EQ(Quiet([&] { return P::CalConners3D(info); }), 0);
        EXPECT_EQ(Quiet([&] { return P::CalData(info); }), 0);
        const std::string text = log.End();
        ExpectMeasuredRightOrFailed(At(0), scene, c.measured);
        if (!c.measured) {
            EXPECT_NE(text.find(std::string("roi 0: ") + c.check + " check failed"),
                      std::string::npos)
                << text;
        }
    }
}

// The plug-in projects with the camera of ./config.ini, as the lidar stage
// does: a plate whose points were projected with another camera fails.
TEST_F(CameraComputations, CornersMustReprojectWithTheConfiguredCamera)
{
    Camera other = cam;
    // Scaling the focal length shifts a point in proportion to its distance from the principal
    // point: one 500 pixels out lands 10 pixels further. The plate is therefore placed well off
    // the optical axis.
    other.fx *= 1.02;
    other.fy *= 1.02;
    const PlateScene scene = TiltedPlate(15.0, {1, 0, 0}, 8, {0.9, 0.6, 5.0});
    Add(scene.MakeRoi(other));
    lifting_test::LogCapture log("reprojection");
    EXPECT_EQ(Quiet([&] { return P::CalConners3D(info); }), 0);
    const std::string text = log.End();
    EXPECT_FALSE(At(0).mSuccess);
    EXPECT_NE(text.find("roi 0: reprojection check failed"), std::string::npos) << text;
}

TEST_F(CameraComputations, SixteenPlatesAreRefusedWithTheCountAndTheLimit)
{
    // One more than the limit of 15. The call still returns 0, so the refusal shows only in the
    // log and in no plate being successful.
    for (int i = 0; i < 16; ++i)
        Add(PlateScene().MakeRoi(cam));
    lifting_test::LogCapture log("limit");
    EXPECT_EQ(Quiet([&] { return P::CalConners2D(info, 1); }), 0);
    const std::string text = log.End();
    EXPECT_NE(text.find("16 plates: the corner stage takes at most 15"), std::string::npos)
        << text;
    EXPECT_FALSE(P::HasValidRoi(info));
}

// Hashes the four bytes, lowest first, in a 64-bit state that wraps on overflow, and keeps the low
// 32 bits. Each byte is XORed in before the multiplication; swapping the two gives different ids.
// 1700000000 is 0x6553f100, so the bytes go in as 00, f1, 53, 65.
uint32_t Fnv1a(int32_t seconds)
{
    uint64_t h = 14695981039346656037ull;
    // Unsigned, so that the shifts below bring in zeros whatever the sign of the input.
    const uint32_t s = static_cast<uint32_t>(seconds);
    for (int i = 0; i < 4; ++i) {
        h ^= (s >> (8 * i)) & 0xff;
        h *= 1099511628211ull;
    }
    return static_cast<uint32_t>(h);
}

int32_t NowSeconds()
{
    return static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count());
}

TEST(GetTimeId, HashesTheCurrentSecond)
{
    // The reference itself, against values worked out independently:
    // little-endian bytes of 1700000000, and 'a' 0 0 0.
    EXPECT_EQ(Fnv1a(1700000000), 0x3a4bc19au);
    EXPECT_EQ(Fnv1a(0x61), 0x0e4fe984u);
    // The clock may tick during the call, so the id may belong to the second read before it or the
    // one read after it.
    const int32_t before = NowSeconds();
    int id = 0;
    EXPECT_EQ(P::GetTimeId(id), 0);
    const int32_t after = NowSeconds();
    // The id is a signed int and may be negative; the cast compares its bits with the unsigned
    // hash.
    const uint32_t got = static_cast<uint32_t>(id);
    EXPECT_TRUE(got == Fnv1a(before) || got == Fnv1a(after)) << got;
    EXPECT_NE(Fnv1a(before), Fnv1a(before + 1));
}

TEST(PointHelpers, VectorAndDistance)
{
    // Second point minus first: (4 - 1, -2 - 2) = (3, -4).
    EXPECT_EQ(P::CalPointsVector({1.f, 2.f}, {4.f, -2.f}), cv::Point2f(3.f, -4.f));
    EXPECT_FLOAT_EQ(P::CalPointsDistance({0.f, 0.f}, {3.f, 4.f}), 5.f);
    EXPECT_FLOAT_EQ(P::CalPointsDistance({-1.f, 7.f}, {-1.f, 7.f}), 0.f);
}

TEST(PointHelpers, VectorsAngleTakesItsSignFromTheSecondVector)
{
    const float pi = static_cast<float>(M_PI);
    struct Case {
        cv::Point2f p1, p2, q1, q2;
        float angle;
    };
    // The size comes from the cosine, the sign from whether q2.y is above q1.y. In the last row
    // (-3, 0) and (1, sqrt(3)) give -3 / (3 * 2) = -0.5, hence 2 * pi / 3, positive as y rises.
    // For opposite vectors rounding can push the cosine below -1, where acos returns NaN, hence
    // the clamp.
    const Case cases[] = {
        {{0, 0}, {1, 0}, {0, 0}, {0, 1}, pi / 2},
        {{0, 0}, {1, 0}, {0, 0}, {0, -1}, -pi / 2},
        {{0, 0}, {1, 0}, {0, 0}, {-1, 0}, -pi},      // q2.y == q1.y: negative
        {{0, 0}, {1, 0}, {5, 5}, {9, 5}, -0.f},
        {{0, 0}, {0, 1}, {0, 0}, {1, 1}, pi / 4},    // sign ignores the first vector
        {{2, 2}, {1, 1}, {0, 0}, {2, 2}, pi},        // opposite directions, clamped cosine
        {{0, 0}, {-3, 0}, {1, 1}, {2, 1 + std::sqrt(3.f)}, 2 * pi / 3},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(P::CalVectorsAngle(c.p1, c.p2, c.q1, c.q2), c.angle, 1e-6)
            << c.q1 << " -> " << c.q2;
}

TEST(PointHelpers, VectorsAngleOfAZeroVectorIsZero)
{
    // The first pair makes p1 -> p2 zero, the second q1 -> q2. Either would put a zero length in
    // the divisor, so the result must be exactly 0 and the message must appear on stderr, not
    // stdout.
    for (const auto& [p2, q2] : {std::pair<cv::Point2f, cv::Point2f>{{1, 1}, {3, 3}},
                                 std::pair<cv::Point2f, cv::Point2f>{{3, 4}, {1, 1}}}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(P::CalVectorsAngle({1, 1}, p2, {1, 1}, q2), 0.f);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "其中一个向量的长度为零\n");
    }
}

}  // namespace
