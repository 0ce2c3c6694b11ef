// Projection of the lidar points onto the image and their assignment to the
// plates' corner polygons.

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "algorithm/Libapi3d.h"

namespace {

using Polygons = std::vector<std::vector<cv::Point2f>>;
using Out2D = std::vector<std::vector<cv::Point2f>>;
using Out3D = std::vector<std::vector<cv::Point3f>>;

// With the identity camera matrix a point (x, y, 1) lands on pixel (x, y).
cv::Mat IdentityCamera()
{
    return cv::Mat::eye(3, 3, CV_32F);
}

// Rows of the pinhole matrix: a point lands on u = fx * x / z + cx and v = fy * y / z + cy.
cv::Mat Camera(float fx, float fy, float cx, float cy)
{
    return (cv::Mat_<float>(3, 3) << fx, 0, cx, 0, fy, cy, 0, 0, 1);
}

// Corners go round the outline, since consecutive points form the edges. Listing them row by row
// would cross two edges and leave part of the square outside.
std::vector<cv::Point2f> Square(float x0, float y0, float x1, float y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// Only the size of the image is used.
const cv::Mat& FullFrame()
{
    // Mat takes rows before columns, so the frame is 9344 wide and 7000 high. Being static, it is
    // allocated once, and the reference stays valid as a default argument. Its pixels are never
    // set.
    static const cv::Mat frame(7000, 9344, CV_8UC1);
    return frame;
}

// The outer index of both lists is the polygon's; the inner index pairs a pixel in out2D with its
// lidar point in out3D.
struct Result {
    int code;
    Out2D out2D;
    Out3D out3D;
};

// Sizes the output lists to the polygons before the call, so tests can index them even when no
// point is assigned.
Result Project(const std::vector<cv::Point3d>& pts, const Polygons& polys, const cv::Mat& image = FullFrame(),
           const cv::Mat& camera = IdentityCamera())
{
    Result r;
    r.out2D.resize(polys.size());
    r.out3D.resize(polys.size());
    r.code = Cal3D::LibapiCloudPointsPorject(pts, camera, polys, image, r.out2D, r.out3D);
    return r;
}

struct MarginCase {
    double x, y;
    bool assigned;
};

class MarginTest : public ::testing::TestWithParam<MarginCase> {};

// The bounds come from the image size: 100 < x < 9344 - 100 = 9244 and 100 < y < 7000 - 100 =
// 6900, with both ends excluded.
TEST_P(MarginTest, OnlyPixelsMoreThan100InsideTheFrameAreAssigned)
{
    const MarginCase& c = GetParam();
    // Larger than the frame on every side, so for a pixel within the frame only the margin
    // decides.
    const Polygons all{Square(-10, -10, 9400, 7100)};
    const Result r = Project({{c.x, c.y, 1.0}}, all);
    ASSERT_EQ(0, r.code);
    EXPECT_EQ(c.assigned ? 1u : 0u, r.out2D[0].size()) << c.x << ", " << c.y;
    EXPECT_EQ(r.out2D[0].size(), r.out3D[0].size());
}

INSTANTIATE_TEST_SUITE_P(Frame9344x7000, MarginTest,
                         ::testing::Values(MarginCase{100, 3000, false}, MarginCase{100.5, 3000, true},
                                           MarginCase{9244, 3000, false}, MarginCase{9243.5, 3000, true},
                                           MarginCase{4000, 100, false}, MarginCase{4000, 100.5, true},
                                           MarginCase{4000, 6900, false}, MarginCase{4000, 6899.5, true},
                                           MarginCase{-500, 3000, false}, MarginCase{4000, 8000, false}));

// A point belongs to a plate only when it is strictly inside. The pixel (200.5, 399.5) is half a
// pixel from two edges and still counts.
TEST(Projection, EdgesAndCornersAreNotInside)
{
    const Polygons polys{Square(200, 200, 400, 400)};
    const Result r = Project({{300, 200, 1},     // on an edge
                          {400, 300, 1},     // on an edge
                          {200, 200, 1},     // on a corner
                          {400, 400, 1},     // on a corner
                          {300, 300, 1},     // inside
                          {200.5, 399.5, 1}, // inside, near a corner
                          {401, 300, 1}},    // outside
                         polys);
    ASSERT_EQ(0, r.code);
    ASSERT_EQ(2u, r.out2D[0].size());
    EXPECT_EQ(cv::Point2f(300, 300), r.out2D[0][0]);
    EXPECT_EQ(cv::Point2f(200.5f, 399.5f), r.out2D[0][1]);
    EXPECT_EQ(cv::Point3f(300, 300, 1), r.out3D[0][0]);
}

// Each point goes to one plate at most. (350, 350) lies in both squares and is given to list 0
// alone, and the points within a list keep their cloud order: 350 before 250.
TEST(Projection, OverlappingPolygonsGiveThePointToTheFirstListed)
{
    const Polygons polys{Square(200, 200, 400, 400), Square(300, 300, 500, 500)};
    const Result r = Project({{350, 350, 1}, {450, 450, 1}, {250, 250, 1}}, polys);
    ASSERT_EQ(0, r.code);
    EXPECT_EQ((std::vector<cv::Point2f>{{350, 350}, {250, 250}}), r.out2D[0]);
    EXPECT_EQ((std::vector<cv::Point2f>{{450, 450}}), r.out2D[1]);
}

TEST(Projection, OnlyFourPointPolygonsTakePart)
{
    // The test point (300, 300) also lies inside the triangle and the five-point shape, so either
    // would claim it first if it took part. Skipped polygons keep their index, so the square's
    // results are found at 3.
    const Polygons polys{
        {{200, 200}, {400, 200}, {300, 400}},                            // three points
        {{200, 200}, {300, 150}, {400, 200}, {400, 400}, {200, 400}},    // five points
        {},                                                              // a failed plate
        Square(200, 200, 400, 400),
    };
    // The caller gives no output lists: each polygon still gets its own.
    Out2D out2D;
    Out3D out3D;
    ASSERT_EQ(0, Cal3D::LibapiCloudPointsPorject({{300, 300, 1}}, IdentityCamera(), polys, FullFrame(),
                                                 out2D, out3D));
    ASSERT_EQ(4u, out2D.size());
    ASSERT_EQ(4u, out3D.size());
    EXPECT_TRUE(out2D[0].empty());
    EXPECT_TRUE(out2D[1].empty());
    EXPECT_TRUE(out2D[2].empty());
    EXPECT_EQ(1u, out2D[3].size());
    EXPECT_EQ(1u, out3D[3].size());
}

TEST(Projection, NoPolygonsAppendsNothing)
{
    Out2D out2D;
    Out3D out3D;
    EXPECT_EQ(0, Cal3D::LibapiCloudPointsPorject({{300, 300, 1}}, IdentityCamera(), {}, FullFrame(),
                                                 out2D, out3D));
    EXPECT_TRUE(out2D.empty());
    EXPECT_TRUE(out3D.empty());
}

// Division by z flips both signs for a point behind the camera, so the pixel alone can't reveal it
// and the depth itself has to be tested. A NaN depth must fail that test as well.
TEST(Projection, PointsAtOrBehindTheCameraAreNeverAssigned)
{
    const Polygons polys{Square(200, 200, 400, 400)};
    // (-300, -300, -1) projects mirrored onto (300, 300), inside the plate.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Result r = Project({{-300, -300, -1}, {0, 0, 0}, {300, 300, nan}, {600, 600, 2}}, polys);
    ASSERT_EQ(0, r.code);
    ASSERT_EQ(1u, r.out3D[0].size());
    // The lidar coordinates are stored as given, not divided by depth: (600, 600, 2) projects to
    // 600 / 2 = 300 on both axes.
    EXPECT_EQ(cv::Point3f(600, 600, 2), r.out3D[0][0]);
    EXPECT_EQ(cv::Point2f(300, 300), r.out2D[0][0]);
}

// Earlier entries stay in front, so a caller that reuses its lists for another frame must clear
// them itself.
TEST(Projection, OutputsAreAppendedTo)
{
    const Polygons polys{Square(200, 200, 400, 400)};
    Out2D out2D{{{1, 1}}};
    Out3D out3D{{{1, 1, 1}}};
    ASSERT_EQ(0, Cal3D::LibapiCloudPointsPorject({{300, 300, 1}}, IdentityCamera(), polys, FullFrame(),
                                                 out2D, out3D));
    ASSERT_EQ(2u, out2D[0].size());
    EXPECT_EQ(cv::Point2f(300, 300), out2D[0][1]);
    EXPECT_EQ(cv::Point3f(300, 300, 1), out3D[0][1]);
}

// Cal3D::dstPoints2D outlives the call and holds one pixel per input point, assigned or not. Each
// call replaces its content, so it must be read before the next projection: here its size goes
// from 3 to 1.
TEST(Projection, EachCallStartsFromAnEmptyPixelList)
{
    const Polygons polys{Square(200, 200, 400, 400)};
    const Result first = Project({{250, 250, 1}, {260, 260, 1}, {270, 270, 1}}, polys);
    ASSERT_EQ(0, first.code);
    EXPECT_EQ(3u, Cal3D::dstPoints2D.size());
    const Result second = Project({{350, 350, 1}}, polys);
    ASSERT_EQ(0, second.code);
    ASSERT_EQ(1u, Cal3D::dstPoints2D.size());
    EXPECT_EQ(cv::Point2d(350, 350), Cal3D::dstPoints2D[0]);
    EXPECT_EQ((std::vector<cv::Point2f>{{350, 350}}), second.out2D[0]);
    // Emptying the list keeps its storage, so later frames need no new allocation up to this many
    // points.
    EXPECT_GE(Cal3D::dstPoints2D.capacity(), 1500000u);
}

// An empty point list, an empty camera matrix and a 2x2 one all give the same code, and the check
// comes before anything is appended.
TEST(Projection, MissingInputsAreRefusedWithoutTouchingOutputs)
{
    const Polygons polys{Square(200, 200, 400, 400)};
    Out2D out2D(1);
    Out3D out3D(1);
    EXPECT_EQ(Cal3D::kProjectNoInput,
              Cal3D::LibapiCloudPointsPorject({}, IdentityCamera(), polys, FullFrame(), out2D, out3D));
    EXPECT_EQ(Cal3D::kProjectNoInput,
              Cal3D::LibapiCloudPointsPorject({{300, 300, 1}}, cv::Mat(), polys, FullFrame(), out2D, out3D));
    // A matrix of the wrong shape would make OpenCV throw.
    EXPECT_EQ(Cal3D::kProjectNoInput, Cal3D::LibapiCloudPointsPorject({{300, 300, 1}}, cv::Mat::eye(2, 2, CV_32F),
                                                                      polys, FullFrame(), out2D, out3D));
    EXPECT_TRUE(out2D[0].empty());
    EXPECT_TRUE(out3D[0].empty());
}

// A rendered scene: a tilted wall of points seen by a real camera, fifteen
// plates as arbitrary convex quadrilaterals; the result must equal the
// plain first-match search with pointPolygonTest on every point.
TEST(Projection, RenderedSceneMatchesTheDirectSearch)
{
    // With this camera a wall point at x = y = 0.1 has z = 1.5 + 0.03 + 0.01 = 1.54 and lands near
    // u = 5000 * 0.1 / 1.54 + 4672 = 4996.7.
    const cv::Mat camera = Camera(5000, 5000, 4672, 3500);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<cv::Point3d> pts;
    // Depth stays within 1.5 ± 0.45, so the whole wall is in front of the camera.
    for (int i = 0; i < 60000; ++i) {
        const double x = 1.2 * u(rng), y = 0.9 * u(rng);
        pts.emplace_back(x, y, 1.5 + 0.3 * x + 0.1 * y);
    }
    // Projects to about (4338.7, 3166.7), well within the margin, so only the depth test keeps it
    // out.
    pts.emplace_back(0.1, 0.1, -1.5);  // behind the camera
    Polygons polys;
    std::uniform_real_distribution<float> cx(600, 8700), cy(600, 6400), rad(100, 450);
    // Centres are drawn independently, so plates may overlap and their order in the list then
    // matters.
    for (int j = 0; j < 15; ++j) {
        const float mx = cx(rng), my = cy(rng), a = rad(rng), b = rad(rng);
        polys.push_back({{mx - a, my - b}, {mx + a * 0.9f, my - b * 1.1f}, {mx + a, my + b}, {mx - a * 1.2f, my + b * 0.8f}});
    }
    polys.push_back({{1000, 1000}, {2000, 1000}, {1500, 2000}});  // ignored
    const Result r = Project(pts, polys, FullFrame(), camera);
    ASSERT_EQ(0, r.code);

    // Zero rotation, translation and distortion: the points are taken as already being in the
    // camera's frame.
    std::vector<cv::Point2d> px;
    cv::projectPoints(pts, cv::Mat::zeros(1, 3, CV_32F), cv::Mat::zeros(3, 1, CV_32F), camera,
                      cv::Mat::zeros(1, 5, CV_32F), px);
    Out2D want2D(polys.size());
    Out3D want3D(polys.size());
    size_t assigned = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        if (pts[i].z <= 0 || !(100 < px[i].x && px[i].x < 9244 && 100 < px[i].y && px[i].y < 6900))
            continue;
        // Narrowed to float before the polygon test, so that the test sees the same value that is
        // stored and the lists can be compared with plain equality.
        const cv::Point2f p(static_cast<float>(px[i].x), static_cast<float>(px[i].y));
        for (size_t j = 0; j < polys.size(); ++j) {
            // The size is checked first, which keeps the triangle out. With measureDist false the
            // result is +1 inside, 0 on an edge and -1 outside, so > 0 excludes the edges.
            if (polys[j].size() == 4 && cv::pointPolygonTest(polys[j], p, false) > 0) {
                want2D[j].push_back(p);
                want3D[j].push_back(cv::Point3f(pts[i]));
                ++assigned;
                // Stopping at the first hit is what gives overlapping plates their priority.
                break;
            }
        }
    }
    // Without this, two sets of empty lists would compare equal and the test would pass without
    // checking anything.
    EXPECT_GT(assigned, 1000u);
    EXPECT_EQ(want2D, r.out2D);
    EXPECT_EQ(want3D, r.out3D);
}

// The projection runs on several threads once a frame holds enough points.
// A cloud of the real frame's size and some at the splits between threads:
// every pixel must equal, bit for bit, what one projectPoints call over the
// whole list gives (points at, behind and on the camera, and ones that are
// not numbers, included), and every plate's list must hold its points in
// cloud order.
TEST(Projection, ThreadedProjectionEqualsOneCallBitForBit)
{
    const cv::Mat camera = Camera(6800, 6800, 4672, 3500);
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    Polygons polys;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> cx(700, 8600), cy(700, 6300), rad(150, 500);
    for (int j = 0; j < 15; ++j) {
        const float mx = cx(rng), my = cy(rng), a = rad(rng), b = rad(rng);
        polys.push_back({{mx - a, my - b}, {mx + a, my - b * 0.9f}, {mx + a * 1.1f, my + b}, {mx - a, my + b}});
    }
    // All three counts are odd, so the points can't be split evenly between two threads. The
    // generator isn't reseeded, so each round gets different points for the same plates.
    for (const size_t count : {size_t(65535), size_t(131073), size_t(600001)}) {
        SCOPED_TRACE(count);
        std::uniform_real_distribution<double> u(-1, 1);
        std::vector<cv::Point3d> pts;
        pts.reserve(count);
        while (pts.size() < count) {
            const double x = 0.75 * u(rng), y = 0.55 * u(rng);
            pts.emplace_back(x, y, 1.1 + 0.2 * x + 0.1 * y);
            // The size is read after the append, so the special points sit at indices 0 to 3 of
            // each block of 50000. A count of 65535 gets two such groups, 0 to 3 and 50000 to
            // 50003.
            switch (pts.size() % 50000) {
                case 1: pts.back().z = 0.0; break;
                case 2: pts.back().z = -pts.back().z; break;
                case 3: pts.back().x = kNaN; break;
                case 4: pts.back().z = kInf; break;
                default: break;
            }
        }
        const Result r = Project(pts, polys, FullFrame(), camera);
        ASSERT_EQ(0, r.code);

        std::vector<cv::Point2d> px;
        cv::projectPoints(pts, cv::Mat::zeros(1, 3, CV_32F), cv::Mat::zeros(3, 1, CV_32F), camera,
                          cv::Mat::zeros(1, 5, CV_32F), px);
        // Must hold before memcmp, which would otherwise read past the shorter list.
        ASSERT_EQ(px.size(), Cal3D::dstPoints2D.size());
        // Bytes are compared because NaN never equals itself, so an element-wise comparison would
        // fail on matching NaN pixels. It would also take -0.0 for 0.0.
        EXPECT_EQ(0, std::memcmp(px.data(), Cal3D::dstPoints2D.data(), px.size() * sizeof(cv::Point2d)));

        Out2D want2D(polys.size());
        Out3D want3D(polys.size());
        for (size_t i = 0; i < pts.size(); ++i) {
            // Written as a negated "greater than" so that a depth that is not a number would be
            // skipped too. A NaN pixel fails the margin in the same way, which keeps NaN out of
            // the lists compared below.
            if (!(pts[i].z > 0) || !(100 < px[i].x && px[i].x < 9244 && 100 < px[i].y && px[i].y < 6900))
                continue;
            const cv::Point2f p(static_cast<float>(px[i].x), static_cast<float>(px[i].y));
            for (size_t j = 0; j < polys.size(); ++j) {
                // No size check is needed here, as every polygon built above has four corners.
                if (cv::pointPolygonTest(polys[j], p, false) > 0) {
                    want2D[j].push_back(p);
                    want3D[j].push_back(cv::Point3f(pts[i]));
                    break;
                }
            }
        }
        size_t assigned = 0;
        for (const auto& list : want2D)
            assigned += list.size();
        // At least a twentieth of the cloud must hit a plate, for example more than 3276 of 65535
        // points, so the equality below rests on real data.
        EXPECT_GT(assigned, count / 20);
        // Vector equality includes order, so results gathered by several threads have to be joined
        // in cloud order.
        EXPECT_EQ(want2D, r.out2D);
        EXPECT_EQ(want3D, r.out3D);
    }
}

// ----------------------------------------------------------- the XYZ image

TEST(XyzImage, WritesPointsIntoTheirPixelsWithinTheImage)
{
    cv::Mat xyz = cv::Mat::zeros(20, 30, CV_32FC3);
    cv::Mat debug;
    // A leftover entry that the call must drop: the size afterwards is 6, not 7. Unlike the
    // per-plate lists, this output is replaced.
    std::vector<cv::Point2d> px{{99, 99}};
    // All depths are 1, so x and y are the pixel. The point with x = -0.5 must be refused before
    // truncation, which would turn it into column 0 and overwrite the first point's value at row
    // 5.
    const std::vector<cv::Point3d> pts{{0, 5, 1}, {2.7, 3.9, 1}, {30, 5, 1}, {29.99, 19.99, 1}, {-0.5, 5, 1}, {5, 20, 1}};
    ASSERT_EQ(0, Cal3D::LibapiCloudPointsPorject(pts, IdentityCamera(), px, xyz, false, debug));
    ASSERT_EQ(pts.size(), px.size());
    EXPECT_EQ(cv::Vec3f(0, 5, 1), xyz.at<cv::Vec3f>(5, 0));     // x = 0 is written
    EXPECT_EQ(cv::Vec3f(2.7f, 3.9f, 1), xyz.at<cv::Vec3f>(3, 2));  // truncated toward zero
    EXPECT_EQ(cv::Vec3f(29.99f, 19.99f, 1), xyz.at<cv::Vec3f>(19, 29));
    // x = cols, x < 0 and y = rows are outside: exactly three pixels written.
    cv::Mat written;
    // Channel 2 holds z, which is 1 for every point, so each written pixel counts once. Channel 0
    // wouldn't do, as the first point has x = 0.
    cv::extractChannel(xyz, written, 2);
    EXPECT_EQ(3, cv::countNonZero(written));
}

TEST(XyzImage, RefusesMissingOrUnsuitableInputs)
{
    std::vector<cv::Point2d> px;
    cv::Mat debug;
    cv::Mat xyz = cv::Mat::zeros(20, 30, CV_32FC3);
    // One byte per pixel, whereas a point needs three floats, so the type has to be checked before
    // anything is written.
    cv::Mat gray = cv::Mat::zeros(20, 30, CV_8UC1);
    EXPECT_EQ(Cal3D::kProjectNoInput, Cal3D::LibapiCloudPointsPorject({}, IdentityCamera(), px, xyz, false, debug));
    EXPECT_EQ(Cal3D::kProjectNoInput, Cal3D::LibapiCloudPointsPorject({{1, 1, 1}}, cv::Mat(), px, xyz, false, debug));
    EXPECT_EQ(Cal3D::kProjectNoInput, Cal3D::LibapiCloudPointsPorject({{1, 1, 1}}, IdentityCamera(), px, gray, false, debug));
    // Show requested without a debug image: refused before any window opens.
    EXPECT_EQ(Cal3D::kProjectNoInput, Cal3D::LibapiCloudPointsPorject({{1, 1, 1}}, IdentityCamera(), px, xyz, true, debug));
    // countNonZero accepts a single channel only; reshape(1) views the same data that way. No
    // refused call may have written to the image.
    EXPECT_EQ(0, cv::countNonZero(xyz.reshape(1)));
}

TEST(CheckMat, EmptyImageIsRefused)
{
    EXPECT_EQ(Cal3D::kProjectNoInput, Cal3D::LibapiCheckMat(cv::Mat()));
    EXPECT_EQ(0, Cal3D::LibapiCheckMat(cv::Mat::zeros(2, 2, CV_8UC1)));
}

// An empty image counts as success here, whereas LibapiCheckMat answers it with kProjectNoInput.
TEST(ShowIm2D3D, EmptyImageShowsNothingAndSucceeds)
{
    EXPECT_EQ(0, Cal3D::LibapiShowIm2D3D(cv::Mat()));
}

}  // namespace
