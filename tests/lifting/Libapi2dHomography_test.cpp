/*
 * Tests the 2D step of the plate measurement: the homography fit from lidar points to pixels and
 * the helper calls around it. The fit cases build their pairs from a chosen camera, so the fitted
 * H can be compared with that camera's matrix once both have the same scale. The failure cases
 * give H a value first and then read the return code, the log and the console to tell a refused
 * input from an attempted fit. The fixture at the end makes a small projection image whose x and y
 * values repeat the column and row, so each selected 3D point can be matched to its pixel.
 */
#include "algorithm/Libapi2d.h"

#include <gtest/gtest.h>

#include <memory>

#include "LogCapture.h"
#include "SyntheticPlate.h"
#include "algorithm/Libapi2D3D.h"

namespace {

using lifting_test::Camera;
using lifting_test::LogCapture;
using lifting_test::PlateScene;

// H is defined up to scale: compare after fixing H(2, 2) = 1.
void ExpectProportional(const cv::Mat& H, const cv::Mat& K, double tol)
{
    // These asserts come first because at<double> on a matrix of another size or type would read
    // the wrong memory. A failed assert returns from this helper only, and the calling test runs
    // on.
    ASSERT_EQ(H.rows, 3);
    ASSERT_EQ(H.cols, 3);
    ASSERT_EQ(H.type(), CV_64F);
    const cv::Mat h = H / H.at<double>(2, 2);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(h.at<double>(r, c), K.at<double>(r, c), tol) << "element " << r << "," << c;
}

TEST(CalH, ExactPinholePairsGiveTheCameraMatrix)
{
    const Camera cam{1000.0, 1200.0, 500.0, 400.0};
    // Four pairs, and the same four with the far points pushed along their
    // rays: (X, Y, Z) and (2X, 2Y, 2Z) stand for the same plane point.
    const std::vector<Eigen::Vector3d> pts = {
        {-0.4, -0.3, 2.0}, {0.5, -0.2, 2.5}, {0.3, 0.4, 3.0}, {-0.2, 0.35, 2.2}};
    for (double far : {1.0, 2.0}) {
        std::vector<cv::Point2f> vec2D;
        std::vector<cv::Point3f> vec3D;
        for (size_t i = 0; i < pts.size(); ++i) {
            // Only pairs 0 and 2 are scaled. With far = 2 the first point becomes (-0.8, -0.6, 4),
            // its X/Z stays -0.2, its pixel does not move, and H must come out the same.
            const Eigen::Vector3d p = pts[i] * (i % 2 == 0 ? far : 1.0);
            vec2D.push_back(cam.Project(p));
            vec3D.emplace_back(p.x(), p.y(), p.z());
        }
        cv::Mat H;
        ASSERT_EQ(Cal2D::LibapiCalH(vec2D, vec3D, H), 0);
        ExpectProportional(H, cam.Matrix(), 1e-3);
    }
}

TEST(CalH, RenderedPlateWithOutliersStillGivesTheCameraMatrix)
{
    const Camera cam;
    PlateScene scene;
    scene.pose = lifting_test::Tilt(25.0, Eigen::Vector3d(1.0, 1.0, 0.0));
    CSubRoi roi = scene.MakeRoi(cam);
    // Every tenth pair is off by 40 pixels: RANSAC must drop them.
    for (size_t i = 0; i < roi.mLidarPoints2D.size(); i += 10)
        roi.mLidarPoints2D[i] += cv::Point2f(40.f, -40.f);
    cv::Mat H;
    ASSERT_EQ(Cal2D::LibapiCalH(roi.mLidarPoints2D, roi.mLidarPoints3D, H), 0);
    // The tolerance grows with the focal length, as the large elements of the matrix do: 0.05 for
    // fx = 1000, 0.5 for fx = 10000.
    ExpectProportional(H, cam.Matrix(), 0.05 * cam.fx / 1000.0);
}

TEST(CalH, TooFewOrUnequalPairsGiveNoFitButStillLog)
{
    const Camera cam{1000.0, 1000.0, 500.0, 400.0};
    std::vector<cv::Point2f> four2D;
    std::vector<cv::Point3f> four3D;
    for (const Eigen::Vector3d& p : std::vector<Eigen::Vector3d>{
             {-0.4, -0.3, 2.0}, {0.5, -0.2, 2.5}, {0.3, 0.4, 3.0}, {-0.2, 0.35, 2.2}}) {
        four2D.push_back(cam.Project(p));
        four3D.emplace_back(p.x(), p.y(), p.z());
    }
    // A homography needs four pairs, so three of the same good pairs sit just below the limit.
    const std::vector<cv::Point2f> three2D(four2D.begin(), four2D.begin() + 3);
    const std::vector<cv::Point3f> three3D(four3D.begin(), four3D.begin() + 3);

    struct Case {
        const char* name;
        std::vector<cv::Point2f> vec2D;
        std::vector<cv::Point3f> vec3D;
        const char* sizeLine;
    };
    const Case cases[] = {
        {"three pairs", three2D, three3D, "vec2D.size() == 3 || vec3D.size() == 3"},
        {"four pixels, three points", four2D, three3D, "vec2D.size() == 4 || vec3D.size() == 3"},
        {"three pixels, four points", three2D, four3D, "vec2D.size() == 3 || vec3D.size() == 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Because H starts as the identity, an empty H afterwards shows that the call itself
        // cleared it.
        cv::Mat H = cv::Mat::eye(3, 3, CV_64F);
        LogCapture log("calh_few");
        testing::internal::CaptureStdout();
        EXPECT_EQ(Cal2D::LibapiCalH(c.vec2D, c.vec3D, H), -448);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(H.empty());
        EXPECT_NE(log.End().find(std::string("Cal2D::LibapiCalH() ==> ") + c.sizeLine),
                  std::string::npos);
        // With position 0, rfind can match only at the very start, which makes this a prefix test;
        // the time printed after the prefix varies from run to run.
        EXPECT_EQ(out.rfind("Cal2D::LibapiCalH time is : ", 0), 0u) << out;
    }
}

// An empty list is told apart from a list that is too short: the code is -444 instead of -448, H
// keeps its elements, and the line with the sizes is not logged.
TEST(CalH, EmptyListLeavesHAsItWas)
{
    const std::vector<cv::Point2f> one2D = {{1.f, 2.f}};
    const std::vector<cv::Point3f> one3D = {{1.f, 2.f, 3.f}};
    struct Case {
        std::vector<cv::Point2f> vec2D;
        std::vector<cv::Point3f> vec3D;
    };
    for (const Case& c : {Case{{}, one3D}, Case{one2D, {}}, Case{{}, {}}}) {
        cv::Mat H = (cv::Mat_<double>(3, 3) << 1, 2, 3, 4, 5, 6, 7, 8, 9);
        // A plain cv::Mat copy would share its data with H and change along with it, so the
        // comparison needs a clone.
        const cv::Mat before = H.clone();
        LogCapture log("calh_empty");
        EXPECT_EQ(Cal2D::LibapiCalH(c.vec2D, c.vec3D, H), -444);
        EXPECT_EQ(cv::norm(H, before, cv::NORM_INF), 0.0);
        const std::string text = log.End();
        EXPECT_NE(text.find("Cal2D::LibapiCalH() ==> vec2D.size() == 0 || vec3D.size() == 0"),
                  std::string::npos);
        EXPECT_EQ(text.find("vec2D.size() == 1"), std::string::npos);
    }
}

TEST(GetSubImFromRois, OnlyChecksItsInputs)
{
    const cv::Mat image(20, 30, CV_8UC3, cv::Scalar(1, 2, 3));
    const std::vector<cv::Rect> two = {{0, 0, 5, 5}, {10, 10, 5, 5}};
    EXPECT_EQ(Cal2D::LibapiGetSubImFromRois(image, 0, 0, two), 0);
    // An image without data and an empty list of regions give the same code, so a caller cannot
    // tell them apart by it.
    EXPECT_EQ(Cal2D::LibapiGetSubImFromRois(cv::Mat(), 0, 0, two), -1982);
    EXPECT_EQ(Cal2D::LibapiGetSubImFromRois(image, 0, 0, {}), -1982);
}

TEST(CheckBoxConners, AnyCornerCountGivesZeroAndNoLogLine)
{
    // Opened once before the loop, the capture covers all four calls, and a line from any of them
    // would fail the final check.
    LogCapture log("box_conners");
    for (size_t corners : {0u, 3u, 4u, 5u}) {
        CSubRoi roi;
        roi.mBoxConners.assign(corners, cv::Point2f(1.f, 2.f));
        EXPECT_EQ(Cal2D::LibapiCheckBoxConners(roi), 0) << corners << " corners";
    }
    EXPECT_EQ(log.End(), "");
}

class Select2DTo3D : public testing::Test {
protected:
    void SetUp() override
    {
        info = MeasureInfo::Init(1, "test");
        // Z = 3 + column / 2 so the depth bound cuts the square in two.
        auto image = std::make_shared<cv::Mat>(12, 16, CV_32FC3);
        for (int i = 0; i < image->rows; ++i)
            for (int j = 0; j < image->cols; ++j)
                image->at<cv::Vec3f>(i, j) = cv::Vec3f(static_cast<float>(j), static_cast<float>(i),
                                                       3.0f + 0.5f * static_cast<float>(j));
        info->SetProjectionImage(image);
        // The square covers columns 0 to 4 and rows 2 to 6, 25 pixels with its border. Column 0
        // has Z = 3.0 and falls below the depth bound, which leaves 20.
        roi.mInnerConners2D = {{0.f, 2.f}, {4.f, 2.f}, {4.f, 6.f}, {0.f, 6.f}};
    }

    MeasureInfo* info = nullptr;
    CSubRoi roi;
};

TEST_F(Select2DTo3D, TakesDeepPixelsInsideOrOnTheCorners)
{
    // One entry placed in each list beforehand shows that the call appends and keeps what is
    // already there.
    std::vector<cv::Point2f> out2D = {{-1.f, -1.f}};
    std::vector<cv::Point3f> out3D = {{-1.f, -1.f, -1.f}};
    testing::internal::CaptureStdout();
    EXPECT_EQ(Cal2D::LibapiSelect2DTo3DPoints(info, roi, out2D, out3D), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // Columns 1..4 have Z >= 3.5; rows 2..6 lie in the square, borders included.
    ASSERT_EQ(out2D.size(), 1u + 4u * 5u);
    ASSERT_EQ(out3D.size(), out2D.size());
    EXPECT_EQ(out2D[1], cv::Point2f(1.f, 2.f));
    EXPECT_EQ(out2D.back(), cv::Point2f(4.f, 6.f));
    for (size_t k = 1; k < out2D.size(); ++k) {
        EXPECT_EQ(out3D[k].x, out2D[k].x);
        EXPECT_EQ(out3D[k].y, out2D[k].y);
        EXPECT_GE(out3D[k].z, 3.5f);
    }
    // Both printed counts are list sizes after the call, so they include the entry placed
    // beforehand: 1 + 20 = 21.
    EXPECT_EQ(out.rfind("21\n21\nCal2D::LibapiSelect2DTo3DPoints time is : ", 0), 0u) << out;
}

TEST_F(Select2DTo3D, WithoutEffectOnOtherImagesOrCornerCounts)
{
    CSubRoi three = roi;
    three.mInnerConners2D.pop_back();
    std::vector<cv::Point2f> out2D;
    std::vector<cv::Point3f> out3D;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Cal2D::LibapiSelect2DTo3DPoints(info, three, out2D, out3D), 0);
    EXPECT_TRUE(out2D.empty());

    info->SetProjectionImage(std::make_shared<cv::Mat>(12, 16, CV_8UC3, cv::Scalar(9, 9, 9)));
    EXPECT_EQ(Cal2D::LibapiSelect2DTo3DPoints(info, roi, out2D, out3D), 0);
    EXPECT_TRUE(out2D.empty());

    info->SetProjectionImage(MatPtr());
    EXPECT_EQ(Cal2D::LibapiSelect2DTo3DPoints(info, roi, out2D, out3D), 0);
    EXPECT_EQ(Cal2D::LibapiSelect2DTo3DPoints(nullptr, roi, out2D, out3D), 0);
    // Ends the capture, which must be closed before another can start. The text is dropped because
    // only the lists matter here.
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(out2D.empty());
    EXPECT_TRUE(out3D.empty());
}

}  // namespace
