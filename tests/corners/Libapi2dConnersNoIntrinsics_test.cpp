// Without a camera matrix ("./config.ini" has no fx, fy) nothing can be
// undistorted: the corner search fails instead of reporting NaN corners. The
// same for a calibration value config.ini holds but cannot read (run in a
// folder of its own, see CMakeLists.txt): no step guesses it as 0.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

#include <open3d/geometry/PointCloud.h>

#include "algorithm/Libapi2d.h"
#include "algorithm/Libapi3d.h"
#include "tests/capture/CaptureTestSupport.h"

namespace {

using Conners = std::vector<std::vector<float>>;

TEST(ConnersWithoutIntrinsics, FailWithCornersUnchanged) {
    {
        std::ofstream f("./conners.txt");
        f << "10 20 30 40 50 60 70 80";
    }
    cv::Mat image;
    Conners edges;
    Conners conners;
    EXPECT_EQ(Cal2D::LibapiGetEdegsAndConners(image, edges, conners, 0), -1987);
    EXPECT_TRUE(conners.empty());
    std::remove("./conners.txt");

    Conners direct{{100, 200}, {300, 400}};
    EXPECT_EQ(Cal2D::UndistortConners(direct), -1987);
    EXPECT_EQ(direct, (Conners{{100, 200}, {300, 400}}));

    cv::Mat dst;
    EXPECT_EQ(Cal2D::UndistortImage(cv::Mat(100, 100, CV_8UC3, cv::Scalar(1, 2, 3)), dst), -1987);
}

TEST(UnreadableCalibration, CameraModelAndMountingAreRefusedNamingTheSetting) {
    capture_test::LogCapture log("unreadable_calibration");
    Conners direct{{100, 200}, {300, 400}};
    EXPECT_EQ(Cal2D::UndistortConners(direct), -1987);
    EXPECT_EQ(direct, (Conners{{100, 200}, {300, 400}}));
    cv::Mat dst;
    EXPECT_EQ(Cal2D::UndistortImage(cv::Mat(100, 100, CV_8UC3, cv::Scalar(1, 2, 3)), dst), -1987);

    auto cloud = std::make_shared<open3d::geometry::PointCloud>();
    cloud->points_ = {{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}};
    EXPECT_EQ(Cal3D::LibapiRotAndTrans(cloud), Cal3D::kRotTransUnreadable);
    EXPECT_TRUE(cloud->points_.empty()) << "no point may stay in a guessed place";
    const std::string text = log.End();

    EXPECT_NE(text.find("Cal2D::UndistortConners() ==> cx = \"abc\" in config.ini is no number"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Cal2D::UndistortImage() ==> cx = \"abc\""), std::string::npos) << text;
    EXPECT_NE(text.find("Cal3D::LibapiRotAndTrans() ==> tx = \"nan\" in config.ini is no number"), std::string::npos)
        << text;
}

}  // namespace
