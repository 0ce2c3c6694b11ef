// Corners of one region on the detector path, with a distorting camera
// ("./config.ini": conners_detect_fake off, k1..k3, p1, p2 set).

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "PlateScene.h"
#include "algorithm/Libapi2D3D.h"
#include "algorithm/Libapi2d.h"

namespace {

// The camera of config.ini.
const cv::Matx33d kCamera(3200.5, 0, 2010.4, 0, 3195.25, 1490.7, 0, 0, 1);
const cv::Vec<double, 5> kDistortion(-0.12, 0.08, 0.0007, -0.0004, -0.01);

// Where the lens puts an ideal (undistorted) pixel.
std::vector<cv::Point2f> Distort(const std::vector<cv::Point2f>& ideal) {
    std::vector<cv::Point3f> rays;
    for (const auto& p : ideal) {
        rays.emplace_back(static_cast<float>((p.x - kCamera(0, 2)) / kCamera(0, 0)),
                          static_cast<float>((p.y - kCamera(1, 2)) / kCamera(1, 1)), 1.0f);
    }
    std::vector<cv::Point2f> out;
    cv::projectPoints(rays, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), kCamera, kDistortion, out);
    return out;
}

std::vector<cv::Point2f> ToPoints(const std::vector<std::vector<float>>& conners) {
    std::vector<cv::Point2f> pts;
    for (const auto& c : conners) pts.emplace_back(c.at(0), c.at(1));
    return pts;
}

class Libapi2dConnersTest : public ::testing::Test {
protected:
    void SetUp() override {
        MeasureInfo* info = MeasureInfo::Init(1, "test");
        ASSERT_NE(info, nullptr);
        auto roi = std::make_shared<CSubRoi>();
        roi->mRoiOrigin = kOrigin;
        info->AddSubRoi(roi);
    }
    void TearDown() override { MeasureInfo::Reset(); }

    const cv::Point2f kOrigin{300.0f, 200.0f};  // far from the centre: strong distortion
};

TEST_F(Libapi2dConnersTest, DetectorPathGivesWholeImageCornersInTheUndistortedFrame) {
    PlateScene scene = RenderPlate({320, 270}, RotatedRect({160.3f, 135.4f}, 230, 180, 7), PlateStyle{});
    std::vector<std::vector<float>> edges{{1.0f, 2.0f, 3.0f}};
    std::vector<std::vector<float>> conners;
    ASSERT_EQ(Cal2D::LibapiGetEdegsAndConners(scene.image, edges, conners, 0), 0);
    ASSERT_EQ(conners.size(), 4u);
    EXPECT_EQ(edges, (std::vector<std::vector<float>>{{1.0f, 2.0f, 3.0f}}));

    // Put back through the lens, the corners land on the plate's corners in
    // the whole image; the lens moves them by several pixels here, so a
    // corner undistorted in region coordinates would miss by far.
    const auto relensed = Distort(ToPoints(conners));
    for (size_t k = 0; k < 4; ++k) {
        const cv::Point2f truth = scene.corners[k] + kOrigin;
        EXPECT_LE(cv::norm(relensed[k] - truth), 1.0) << "corner " << k;
        EXPECT_GT(cv::norm(cv::Point2f(conners[k][0], conners[k][1]) - truth), 10.0) << "corner " << k;
    }
}

TEST_F(Libapi2dConnersTest, KnownDistortionRoundTrip) {
    std::vector<cv::Point2f> ideal;
    for (float x = 100.0f; x < 4000.0f; x += 650.0f)
        for (float y = 80.0f; y < 3000.0f; y += 560.0f) ideal.emplace_back(x, y);
    std::vector<std::vector<float>> conners;
    for (const auto& p : Distort(ideal)) conners.push_back({p.x, p.y});
    ASSERT_EQ(Cal2D::UndistortConners(conners), 0);
    ASSERT_EQ(conners.size(), ideal.size());
    for (size_t i = 0; i < ideal.size(); ++i) {
        EXPECT_NEAR(conners[i][0], ideal[i].x, 0.01) << i;
        EXPECT_NEAR(conners[i][1], ideal[i].y, 0.01) << i;
    }
}

TEST_F(Libapi2dConnersTest, FailuresLeaveTheCornersAlone) {
    const std::vector<std::vector<float>> before{{5.0f, 6.0f}};
    std::vector<std::vector<float>> edges;

    // No plate record at that index: the region origin is unknown.
    PlateScene plate = RenderPlate({320, 270}, RotatedRect({160, 135}, 230, 180, 0), PlateStyle{});
    auto conners = before;
    EXPECT_EQ(Cal2D::LibapiGetEdegsAndConners(plate.image, edges, conners, 3), -1987);
    EXPECT_EQ(conners, before);
    EXPECT_EQ(Cal2D::LibapiGetEdegsAndConners(plate.image, edges, conners, -1), -1987);
    EXPECT_EQ(conners, before);

    // Three corners from the finder.
    PlateScene triangle = RenderPolygon({300, 270}, {{32.5f, 238.2f}, {150.3f, 30.7f}, {268.1f, 236.6f}}, PlateStyle{});
    std::vector<std::vector<float>> empty;
    EXPECT_EQ(Cal2D::LibapiGetEdegsAndConners(triangle.image, edges, empty, 0), -1987);
    EXPECT_TRUE(empty.empty());

    // Four corners the checks refuse: a shadow across one corner.
    PlateScene shadowed = RandomPlate(2000, 0, PlateTrouble::ShadowedCorner);
    auto refused = before;
    EXPECT_EQ(Cal2D::LibapiGetEdegsAndConners(shadowed.image, edges, refused, 0), -1987);
    EXPECT_EQ(refused, before);

    // An entry without two values cannot be undistorted.
    std::vector<std::vector<float>> shortEntry{{1.0f, 2.0f}, {3.0f}};
    EXPECT_EQ(Cal2D::UndistortConners(shortEntry), -1987);
    EXPECT_EQ(shortEntry, (std::vector<std::vector<float>>{{1.0f, 2.0f}, {3.0f}}));
}

TEST_F(Libapi2dConnersTest, UndistortImageMovesADotToItsIdealPixel) {
    const cv::Point2f ideal(600.0f, 500.0f);
    const cv::Point2f seen = Distort({ideal})[0];
    cv::Mat src = cv::Mat::zeros(3000, 4000, CV_8UC1);
    cv::circle(src, cv::Point(cvRound(seen.x), cvRound(seen.y)), 4, cv::Scalar(255), cv::FILLED);
    cv::Mat dst;
    ASSERT_EQ(Cal2D::UndistortImage(src, dst), 0);
    ASSERT_EQ(dst.size(), src.size());
    const cv::Moments m = cv::moments(dst, false);
    ASSERT_GT(m.m00, 0.0);
    EXPECT_NEAR(m.m10 / m.m00, ideal.x, 1.0);
    EXPECT_NEAR(m.m01 / m.m00, ideal.y, 1.0);

    cv::Mat none;
    EXPECT_EQ(Cal2D::UndistortImage(cv::Mat(), none), -1987);
}

}  // namespace
