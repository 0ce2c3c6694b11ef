// A model whose map holds NaN wherever the image is darker than the plate
// ("./u2metp_tlu_small.onnx" is tools/make_models.py's nan_background).

#include <gtest/gtest.h>

#include <vector>

#include <opencv2/imgproc.hpp>

#include "PlateScene.h"
#include "algorithm/ConnersProcessor.h"
#include "algorithm/U2Net.h"

namespace {

TEST(U2NetNan, NanNeverCountsAsPlate) {
    const PlateScene scene = RandomPlate(1011);
    ConnersProcessor finder;
    testing::internal::CaptureStdout();
    const cv::Mat mask = finder.DoU2Net(scene.image);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(mask.size(), scene.image.size());

    // Concrete (the NaN part) stays background, the plate stays plate.
    cv::Mat inside = cv::Mat::zeros(mask.size(), CV_8UC1);
    std::vector<cv::Point> polygon;
    for (const auto& c : scene.corners) polygon.emplace_back(cvRound(c.x), cvRound(c.y));
    cv::fillConvexPoly(inside, polygon, cv::Scalar(255));
    cv::Mat plateCore, concrete;
    cv::erode(inside, plateCore, cv::Mat(), cv::Point(-1, -1), 6);
    cv::dilate(inside, concrete, cv::Mat(), cv::Point(-1, -1), 6);
    concrete = ~concrete;
    EXPECT_LT(cv::mean(mask, concrete)[0], 20.0);
    EXPECT_GT(cv::mean(mask, plateCore)[0], 200.0);

    // So the plate is measured right.
    std::vector<cv::Point2f> found;
    testing::internal::CaptureStdout();
    const int ret = finder.Process(scene.image, found, "", 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(ret, 0);
    EXPECT_LE(MaxCornerError(found, scene.corners), 1.0);

    // A map of NaN alone shows no object.
    const cv::Mat dark(240, 320, CV_8UC3, cv::Scalar(30, 30, 30));
    const cv::Mat none = U2Net::Get()->detect(dark);
    ASSERT_FALSE(none.empty());
    EXPECT_EQ(cv::countNonZero(none != 255), 0);
}

}  // namespace
