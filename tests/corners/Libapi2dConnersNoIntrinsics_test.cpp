// Without a camera matrix ("./config.ini" has no fx, fy) nothing can be
// undistorted: the corner search fails instead of reporting NaN corners.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

#include "algorithm/Libapi2d.h"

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

}  // namespace
