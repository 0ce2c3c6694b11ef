// The segmenter on the synthetic seven-output brightness model (its first
// output is the saliency, the other six its inverse).

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "algorithm/ConnersProcessor.h"
#include "algorithm/U2Net.h"

// Drives the segmenter through both of its entries: detect gives a mask at the network's output
// size, dark on the object, while DoU2Net gives one at the image's size, bright on it. The fixture
// hands its tests the one instance of the process, so they share its buffers. U2NetTestPeer reads
// that instance's input planes and sizes; the planes hold what a detect call left there, so a test
// reads them right after its own call.
struct U2NetTestPeer {
    static const std::vector<float>& Planes(const U2Net& net) { return net.m_inputValues; }
    static cv::Size InputSize(const U2Net& net) { return {net.m_inputWidth, net.m_inputHeight}; }
    static cv::Size OutputSize(const U2Net& net) { return {net.m_outputWidth, net.m_outputHeight}; }
};

namespace {

// A bright disc on a darker, graded background.
cv::Mat BrightDisc(cv::Size size, cv::Point centre, int radius) {
    cv::Mat img(size, CV_8UC3);
    // The background stays far below the disc: blue runs from 60 to 99 and red from 80 to 109,
    // against 220 and 230 on the disc, so brightness alone separates the two.
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            img.at<cv::Vec3b>(y, x) = cv::Vec3b(60 + x % 40, 70, 80 + y % 30);
    cv::circle(img, centre, radius, cv::Scalar(220, 225, 230), cv::FILLED, cv::LINE_AA);
    return img;
}

class U2NetTest : public ::testing::Test {
protected:
    void SetUp() override {
        net_ = U2Net::Get();
        // A fatal failure in SetUp makes gtest skip the test body, which is why the tests use net_
        // without checking it.
        ASSERT_NE(net_, nullptr) << "./u2metp_tlu_small.onnx missing from the working directory";
    }
    U2Net* net_ = nullptr;
};

TEST_F(U2NetTest, OneInstance) {
    EXPECT_EQ(U2Net::Get(), net_);
    // The vector has its full size before the threads start, so each thread writes a slot of its
    // own and no lock is needed.
    std::vector<U2Net*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = U2Net::Get(); });
    for (auto& t : threads) t.join();
    for (U2Net* p : seen) EXPECT_EQ(p, net_);
}

TEST_F(U2NetTest, PureRedFillsTheNormalisedPlanesInRgbOrder) {
    const cv::Mat red(37, 53, CV_8UC3, cv::Scalar(0, 0, 255));
    ASSERT_FALSE(net_->detect(red).empty());
    const auto& planes = U2NetTestPeer::Planes(*net_);
    const cv::Size in = U2NetTestPeer::InputSize(*net_);
    const size_t plane = static_cast<size_t>(in.area());
    ASSERT_EQ(planes.size(), 3 * plane);
    // Value scaled to 0..1, less the ImageNet mean, over the deviation: (1 - 0.485) / 0.229 =
    // 2.24891 for red, then -0.456 / 0.224 and -0.406 / 0.225. Red is the last channel of the BGR
    // scalar yet must fill plane 0.
    const float expected[3] = {2.24891f, -2.03571f, -1.80444f};
    for (int c = 0; c < 3; ++c) {
        // One colour fills the image, so resizing cannot change it and a sparse sample of the
        // plane is enough.
        for (size_t k = 0; k < plane; k += 997) {
            EXPECT_NEAR(planes[c * plane + k], expected[c], 1e-4) << "plane " << c;
        }
    }
}

TEST_F(U2NetTest, MaskSizes) {
    const cv::Mat big = BrightDisc(cv::Size(3000, 2000), {1500, 1000}, 600);
    const cv::Mat small = net_->detect(big);
    EXPECT_EQ(small.size(), U2NetTestPeer::OutputSize(*net_));
    EXPECT_EQ(small.type(), CV_8UC1);

    ConnersProcessor p;
    const cv::Mat full = p.DoU2Net(big);
    EXPECT_EQ(full.size(), cv::Size(3000, 2000));
    EXPECT_EQ(full.type(), CV_8UC1);
}

TEST_F(U2NetTest, FirstOutputGivesAMaskBrightOnTheObjectStretchedToFullRange) {
    const cv::Mat img = BrightDisc(cv::Size(400, 300), {200, 150}, 80);
    const cv::Mat detectMask = net_->detect(img);
    ConnersProcessor p;
    const cv::Mat mask = p.DoU2Net(img);
    double lo = 0, hi = 0;
    cv::minMaxLoc(mask, &lo, &hi);
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(hi, 255.0);
    // detect is dark on the object, DoU2Net bright.
    EXPECT_LT(detectMask.at<uchar>(detectMask.rows / 2, detectMask.cols / 2), 10);
    // at() takes the row first: (150, 200) is the disc's centre, and (280, 390) lies near the
    // bottom right corner.
    EXPECT_GT(mask.at<uchar>(150, 200), 245);
    EXPECT_LT(mask.at<uchar>(20, 20), 10);
    EXPECT_LT(mask.at<uchar>(280, 390), 10);
}

TEST_F(U2NetTest, ConstantOutputMeansNoObject) {
    const cv::Mat flat(120, 160, CV_8UC3, cv::Scalar(90, 90, 90));
    const cv::Mat detectMask = net_->detect(flat);
    ASSERT_FALSE(detectMask.empty());
    // The comparison marks the pixels that differ from 255, so a count of zero means the whole
    // mask is background. A constant map has no range to stretch.
    EXPECT_EQ(cv::countNonZero(detectMask != 255), 0);
    ConnersProcessor p;
    const cv::Mat mask = p.DoU2Net(flat);
    ASSERT_EQ(mask.size(), flat.size());
    EXPECT_EQ(cv::countNonZero(mask), 0);
}

TEST_F(U2NetTest, GreyAndBgraAreTakenAsBgrOtherFormatsRefused) {
    cv::Mat grey(200, 240, CV_8UC1, cv::Scalar(70));
    cv::circle(grey, {120, 100}, 50, cv::Scalar(230), cv::FILLED);
    cv::Mat bgr, bgra;
    cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    const cv::Mat expected = net_->detect(bgr);
    ASSERT_FALSE(expected.empty());
    // A largest difference of 0 means the masks agree in every pixel.
    EXPECT_EQ(cv::norm(net_->detect(grey), expected, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(net_->detect(bgra), expected, cv::NORM_INF), 0.0);

    const cv::Mat refused[] = {cv::Mat(), cv::Mat(20, 20, CV_16UC3, cv::Scalar(1000)),
                               cv::Mat(20, 20, CV_32FC3, cv::Scalar(0.5)), cv::Mat(20, 20, CV_8UC2)};
    ConnersProcessor p;
    for (const auto& img : refused) {
        EXPECT_TRUE(net_->detect(img).empty()) << "type " << img.type();
        EXPECT_TRUE(p.DoU2Net(img).empty()) << "type " << img.type();
    }
}

TEST_F(U2NetTest, TenThreadsGetTheMasksOfTenSequentialCalls) {
    std::vector<cv::Mat> images;
    for (int i = 0; i < 10; ++i) {
        // Size, centre and radius all change with i, so a mask built from another call's data
        // shows. The last image is 453 x 341 with radius 76 at (199, 165).
        images.push_back(BrightDisc(cv::Size(300 + 17 * i, 260 + 9 * i), {100 + 11 * i, 120 + 5 * i}, 40 + 4 * i));
    }
    ConnersProcessor p;
    std::vector<cv::Mat> sequential;
    for (const auto& img : images) sequential.push_back(p.DoU2Net(img));

    std::vector<cv::Mat> parallel(images.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < images.size(); ++i) {
        threads.emplace_back([&, i] {
            ConnersProcessor own;
            parallel[i] = own.DoU2Net(images[i]);
        });
    }
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < images.size(); ++i) {
        // The sizes are asserted first because cv::norm throws when they differ.
        ASSERT_EQ(parallel[i].size(), sequential[i].size()) << i;
        EXPECT_EQ(cv::norm(parallel[i], sequential[i], cv::NORM_INF), 0.0) << i;
    }
}

}  // namespace
