// The plate corner finder on rendered plate regions, with the synthetic
// brightness model as "./u2metp_tlu_small.onnx" in the working directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "PlateScene.h"
#include "algorithm/ConnersGeometry.h"
#include "algorithm/ConnersProcessor.h"
#include "utils/Log.h"

namespace fs = std::filesystem;

namespace {

const std::string kNoPlate = "没有识别预埋件边缘";
const std::string kNoSegment = "没有检测到直线";
const std::string kFewCorners = "预埋件角点数量小于";

class ConnersProcessorTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories("./save");
        for (const auto& e : fs::directory_iterator("./save")) fs::remove_all(e.path());
    }

    // Debug files written so far, by name.
    static std::map<std::string, cv::Mat> Saved() {
        std::map<std::string, cv::Mat> files;
        for (const auto& e : fs::directory_iterator("./save")) {
            files[e.path().filename().string()] = cv::imread(e.path().string(), cv::IMREAD_UNCHANGED);
        }
        return files;
    }

    // The three files of one failure: the names share prefix and random part.
    // The random part decides how they sort, so the first file is the one
    // whose two companions exist.
    static void ExpectDebugImages(const std::string& firstPrefix, const std::string& prefix, cv::Size size) {
        const auto files = Saved();
        ASSERT_EQ(files.size(), 3u);
        std::string name;
        for (const auto& file : files) {
            const std::string& f = file.first;
            if (f.rfind(firstPrefix, 0) != 0 || f.size() < firstPrefix.size() + 8) continue;
            const std::string candidate = f.substr(firstPrefix.size(), 8);
            if (files.count(prefix + candidate + "1.jpg") == 1 && files.count(prefix + candidate + "2.jpg") == 1)
                name = candidate;
        }
        ASSERT_FALSE(name.empty()) << files.begin()->first;
        for (const std::string& f : {firstPrefix + name + ".jpg", prefix + name + "1.jpg", prefix + name + "2.jpg"}) {
            ASSERT_EQ(files.count(f), 1u) << f;
            EXPECT_EQ(files.at(f).size(), size) << f;
        }
        EXPECT_EQ(files.at(prefix + name + "1.jpg").channels(), 1);
    }

    ConnersProcessor finder_;
};

struct PlateCase {
    const char* name;
    cv::Size region;
    std::vector<cv::Point2f> corners;  // clockwise on the image
    PlateStyle style;
};

PlateStyle Style(uint32_t seed, bool brushed = false, int stains = 0, int bolts = 0) {
    PlateStyle s;
    s.seed = seed;
    s.concreteNoise = 9.0;
    s.brushed = brushed;
    s.stains = stains;
    s.bolts = bolts;
    return s;
}

TEST_F(ConnersProcessorTest, RenderedPlatesGiveTheirCornersInOrder) {
    const PlateCase cases[] = {
        {"axis-aligned", {300, 240}, RotatedRect({150.4f, 120.7f}, 220, 160, 0), Style(1)},
        {"rotated 10 degrees", {340, 300}, RotatedRect({170.2f, 150.1f}, 220, 170, 10), Style(2, true)},
        {"rotated 30 degrees", {400, 380}, RotatedRect({200.6f, 190.3f}, 230, 180, 30), Style(3, false, 2, 2)},
        {"rotated -30 degrees", {400, 380}, RotatedRect({199.5f, 190.8f}, 230, 180, -30), Style(4, true, 1, 0)},
        {"trapezoid", {360, 260}, {{95.3f, 40.2f}, {265.8f, 42.6f}, {322.1f, 215.4f}, {38.7f, 212.9f}}, Style(5)},
        {"wide plate", {640, 230}, RotatedRect({320.3f, 115.2f}, 560, 150, 3), Style(6, true, 0, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PlateScene scene = RenderPlate(c.region, c.corners, c.style);
        std::vector<cv::Point2f> found;
        ASSERT_EQ(finder_.Process(scene.image, found, "", 0), 0);
        ASSERT_EQ(found.size(), 4u);
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_LE(cv::norm(found[k] - scene.corners[k]), 1.0)
                << "corner " << k << " found " << found[k] << " truth " << scene.corners[k];
        }
    }
    EXPECT_TRUE(Saved().empty());
}

// Two Hough segments of one edge, a few degrees apart, cross on that edge far
// from the corners; unless such pairs are skipped the crossing joins the
// nearest corner's cluster and drags its centre off the corner.
// The finder's accuracy on rendered plates with known corners, so that a
// change of its constants (refinement, blur, clustering, border rule) shows.
TEST_F(ConnersProcessorTest, GoldenPlatesKeepTheirAccuracy) {
    std::vector<PlateScene> plates;
    // 1052: a 3 x 3 blur of the mask leaves one corner without a cluster.
    for (const uint32_t seed : {1000u, 1003u, 1011u, 1026u, 1037u, 1052u, 1064u, 1078u, 1098u})
        plates.push_back(RandomPlate(seed));
    // A neighbour's bright edge along the region's top border: its line
    // crosses the plate's side edges 14 px from the border, which the border
    // rule keeps out of the top corners' clusters.
    PlateScene strip = RenderPlate({360, 300}, RotatedRect({180.3f, 158.6f}, 240, 180, 4), Style(21));
    const PlateScene neighbour = RenderPlate({360, 300}, RotatedRect({180, -40}, 900, 108, 0), Style(22));
    neighbour.image(cv::Rect(0, 0, 360, 20)).copyTo(strip.image(cv::Rect(0, 0, 360, 20)));
    plates.push_back(strip);

    double sum = 0.0, worst = 0.0;
    int counted = 0;
    for (size_t i = 0; i < plates.size(); ++i) {
        std::vector<cv::Point2f> found;
        testing::internal::CaptureStdout();
        const int ret = finder_.Process(plates[i].image, found, "", 0);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(ret, 0) << "plate " << i;
        ASSERT_EQ(found.size(), 4u) << "plate " << i;
        for (size_t k = 0; k < 4; ++k) {
            const double e = cv::norm(found[k] - plates[i].corners[k]);
            EXPECT_LE(e, 0.7) << "plate " << i << " corner " << k;
            sum += e;
            worst = std::max(worst, e);
            ++counted;
        }
    }
    EXPECT_LE(sum / counted, 0.3) << "worst " << worst;
}

// Plates whose mask misleads the finder: a shadow across one corner makes
// the mask a pentagon, four of whose five corners used to be kept; a plate
// barely brighter than the concrete gives a mask of noise. Each must end
// with its own corners or with none.
TEST_F(ConnersProcessorTest, MisleadingMasksEndMeasuredRightOrFailed) {
    const struct {
        const char* name;
        PlateTrouble trouble;
        int plates;
        int minRefused;  // ended by the corner checks (the rest end earlier)
    } cases[] = {
        {"shadowed corner", PlateTrouble::ShadowedCorner, 8, 4},
        {"low contrast", PlateTrouble::LowContrast, 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int refused = 0;
        for (int i = 0; i < c.plates; ++i) {
            const PlateScene scene = RandomPlate(static_cast<uint32_t>(2000 + i), 0, c.trouble);
            std::vector<cv::Point2f> found;
            testing::internal::CaptureStdout();
            const int ret = finder_.Process(scene.image, found, "", i);
            testing::internal::GetCapturedStdout();
            if (ret == 0 && found.size() == 4) {
                EXPECT_LE(MaxCornerError(found, scene.corners), 2.0) << "plate " << i;
            } else {
                EXPECT_TRUE(found.empty()) << "plate " << i;
                refused += ret == -3;
            }
        }
        EXPECT_GE(refused, c.minRefused);
    }
}

// A refused plate says which check it failed, and which plate it is.
TEST_F(ConnersProcessorTest, FailedCheckIsLoggedWithThePlate) {
    const PlateScene scene = RandomPlate(2000, 0, PlateTrouble::ShadowedCorner);
    Log::Get()->Open(2, "conners_check");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    std::vector<cv::Point2f> found;
    const int ret = finder_.Process(scene.image, found, "", 7);
    testing::internal::GetCapturedStdout();
    Log::Get()->Stop();
    Log::Get()->Open(0, nullptr);  // waits until the queued lines are written
    const std::string text = testing::internal::GetCapturedStderr();
    ASSERT_EQ(ret, -3);
    EXPECT_TRUE(found.empty());
    EXPECT_NE(text.find("plate 7: check \"edges on the mask's outline\" failed"), std::string::npos) << text;
    EXPECT_TRUE(Saved().empty()) << "a refused plate leaves no debug images";
}

TEST_F(ConnersProcessorTest, NearlyParallelSegmentsGiveNoCandidate) {
    const PlateScene scene = RandomPlate(36);
    const cv::Mat mask = finder_.DoU2Net(scene.image);
    cv::Mat blurred;
    const auto lines = ConnersProcessor::FindOutlineSegments(mask, blurred);

    auto nearestCorner = [&](const cv::Point2f& p) {
        double best = 1e9;
        for (const auto& c : scene.corners) best = std::min(best, cv::norm(p - c));
        return best;
    };
    const auto all = ConnersProcessor::FindCornerCandidates(lines, blurred, 0.0);
    int strays = 0;
    for (const auto& p : all) {
        // Off every corner, yet close enough to one to share its cluster.
        if (nearestCorner(p) > 40.0 && nearestCorner(p) < 100.0) ++strays;
    }
    ASSERT_GT(strays, 0) << "the rendered plate no longer shows the crossing; pick another";

    const auto gated = ConnersProcessor::FindCornerCandidates(lines, blurred, ConnersProcessor::kMinCornerAngleDeg);
    for (const auto& p : gated) EXPECT_LT(nearestCorner(p), 10.0) << p;

    std::vector<cv::Point2f> found;
    ASSERT_EQ(finder_.Process(scene.image, found, "", 0), 0);
    EXPECT_LE(MaxCornerError(found, scene.corners), 1.0);
}

TEST_F(ConnersProcessorTest, FlatImageEndsWithNoPlate) {
    const cv::Mat flat(200, 260, CV_8UC3, cv::Scalar(120, 120, 120));
    std::vector<cv::Point2f> found;
    testing::internal::CaptureStdout();
    EXPECT_EQ(finder_.Process(flat, found, "", 0), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(found.empty());
    EXPECT_NE(out.find("ConnersProcessor::Process after DoU2Net 2 time is : "), std::string::npos);
    EXPECT_NE(out.find("roi " + kNoPlate + "\n"), std::string::npos);
    ExpectDebugImages(kNoPlate, kNoPlate, flat.size());
}

// Without ./save/ the debug images cannot be kept: one line says so, however
// many failures and images follow (a test of its own: the line is once per
// process).
TEST_F(ConnersProcessorTest, MissingSaveFolderIsLoggedOnce) {
    fs::remove_all("./save");
    const cv::Mat flat(200, 260, CV_8UC3, cv::Scalar(120, 120, 120));
    Log::Get()->Open(2, "save_folder");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    std::vector<cv::Point2f> found;
    EXPECT_EQ(finder_.Process(flat, found, "", 0), -1);
    EXPECT_EQ(finder_.Process(flat, found, "", 0), -1);
    testing::internal::GetCapturedStdout();
    Log::Get()->Stop();
    Log::Get()->Open(0, nullptr);  // waits until the queued lines are written
    const std::string text = testing::internal::GetCapturedStderr();
    const std::string line = "./save/ must exist and be writable to keep the debug images";
    const size_t at = text.find(line);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find(line, at + 1), std::string::npos) << "once:\n" << text;
    EXPECT_NE(text.find("./save/" + kNoPlate), std::string::npos) << "names the first image:\n" << text;
    EXPECT_FALSE(fs::exists("./save"));
}

TEST_F(ConnersProcessorTest, MaskMeanDecidesTheRetry) {
    // A plate covering a quarter of the region or less leaves the mask's
    // mean below 64 on both tries.
    const PlateScene small = RenderPlate({420, 420}, RotatedRect({210, 210}, 150, 130, 5), Style(7));
    std::vector<cv::Point2f> found;
    testing::internal::CaptureStdout();
    EXPECT_EQ(finder_.Process(small.image, found, "", 0), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("after DoU2Net 2 time is"), std::string::npos);
    ExpectDebugImages(kNoPlate, kNoPlate, small.image.size());

    const PlateScene large = RenderPlate({300, 260}, RotatedRect({150, 130}, 220, 180, 5), Style(8));
    testing::internal::CaptureStdout();
    EXPECT_EQ(finder_.Process(large.image, found, "", 0), 0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("after DoU2Net 2 time is"), std::string::npos);
    EXPECT_NE(out.find("ConnersProcessor::Process befor DoU2Net 1 time is : "), std::string::npos);
    EXPECT_EQ(found.size(), 4u);
}

cv::Mat Disc() {
    PlateStyle style = Style(9);
    std::vector<cv::Point2f> circle;
    for (int k = 0; k < 90; ++k) {
        const double a = -2.0 * CV_PI * k / 90.0;
        circle.emplace_back(static_cast<float>(140 + 100 * std::cos(a)), static_cast<float>(135 + 100 * std::sin(a)));
    }
    return RenderPolygon({280, 270}, circle, style).image;
}

TEST_F(ConnersProcessorTest, DiscEndsWithNoSegment) {
    const cv::Mat disc = Disc();
    std::vector<cv::Point2f> found;
    testing::internal::CaptureStdout();
    EXPECT_EQ(finder_.Process(disc, found, "", 0), -2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(found.empty());
    EXPECT_NE(out.find("roi " + kNoSegment + "\n"), std::string::npos);
    ExpectDebugImages(kNoSegment, kNoSegment, disc.size());
}

TEST_F(ConnersProcessorTest, TriangleEndsWithThreeClustersAndNoCorners) {
    const PlateScene triangle =
        RenderPolygon({300, 270}, {{32.5f, 238.2f}, {150.3f, 30.7f}, {268.1f, 236.6f}}, Style(10));
    std::vector<cv::Point2f> found{{1.0f, 2.0f}};
    const int before = g_connersFoundCount.load();
    testing::internal::CaptureStdout();
    EXPECT_EQ(finder_.Process(triangle.image, found, "", 0), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(found, (std::vector<cv::Point2f>{{1.0f, 2.0f}}));
    EXPECT_EQ(g_connersFoundCount.load(), before);
    EXPECT_NE(out.find(kFewCorners + "4\n"), std::string::npos);
    ExpectDebugImages(kFewCorners + "4", kFewCorners, triangle.image.size());
}

TEST_F(ConnersProcessorTest, UnusableImagesAreRefused) {
    const cv::Mat images[] = {cv::Mat(), cv::Mat(200, 200, CV_8UC1, cv::Scalar(128)),
                              cv::Mat(200, 200, CV_16UC3, cv::Scalar(1000, 1000, 1000))};
    for (const auto& img : images) {
        std::vector<cv::Point2f> found;
        EXPECT_EQ(finder_.Process(img, found, "", 0), -1) << "type " << img.type();
        EXPECT_TRUE(found.empty());
    }
    EXPECT_TRUE(Saved().empty());
}

TEST_F(ConnersProcessorTest, FoundCountCountsSuccessesOnly) {
    const PlateScene plate = RenderPlate({340, 290}, RotatedRect({170, 145}, 220, 160, 12), Style(11));
    const int before = g_connersFoundCount.load();
    std::vector<cv::Point2f> found;
    ASSERT_EQ(finder_.Process(plate.image, found, "", 0), 0);
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(g_connersFoundCount.load(), before + 1);
    found.clear();
    EXPECT_EQ(finder_.Process(Disc(), found, "", 0), -2);
    EXPECT_EQ(g_connersFoundCount.load(), before + 1);
}

TEST_F(ConnersProcessorTest, ConcurrentSearchesAgreeAndDebugFilesStayWhole) {
    const PlateScene plate = RenderPlate({320, 260}, RotatedRect({160, 130}, 230, 170, -8), Style(12, true));
    std::vector<cv::Point2f> expected;
    ASSERT_EQ(finder_.Process(plate.image, expected, "", 0), 0);
    ASSERT_EQ(expected.size(), 4u);
    const cv::Mat disc = Disc();

    std::vector<std::vector<cv::Point2f>> results(10);
    std::vector<int> codes(10, 99);
    std::vector<std::thread> threads;
    for (int i = 0; i < 10; ++i) {
        threads.emplace_back([&, i] {
            ConnersProcessor own;
            codes[i] = own.Process(i % 2 ? disc : plate.image, results[i], "", i);
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 10; ++i) {
        if (i % 2) {
            EXPECT_EQ(codes[i], -2) << i;
        } else {
            EXPECT_EQ(codes[i], 0) << i;
            EXPECT_EQ(results[i], expected) << i;
        }
    }
    // Failures within one second share their names; every file still reads.
    const auto files = Saved();
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files.size() % 3, 0u);
    for (const auto& [name, image] : files) EXPECT_EQ(image.size(), disc.size()) << name;
}

}  // namespace
