// Corners of one region read from "./conners.txt" ("./config.ini":
// conners_detect_fake "true", a camera without distortion).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "algorithm/Libapi2d.h"
#include "utils/Log.h"

namespace {

using Conners = std::vector<std::vector<float>>;

class ConnersFileTest : public ::testing::Test {
protected:
    void TearDown() override { std::remove("./conners.txt"); }

    static void WriteFile(const std::string& text) {
        std::ofstream f("./conners.txt");
        f << text;
    }

    static void ExpectNear(const Conners& got, const Conners& expected) {
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].size(), 2u);
            EXPECT_NEAR(got[i][0], expected[i][0], 1e-3) << i;
            EXPECT_NEAR(got[i][1], expected[i][1], 1e-3) << i;
        }
    }

    cv::Mat image_;  // not read on this path
    Conners edges_;
};

TEST_F(ConnersFileTest, EightValuesPerPlate) {
    WriteFile("100.5 200.25 900 210\n910.75 700 95 690.5\n"
              "1500 1200\t1800 1210 1790 1500 1490 1495\n");
    const struct {
        int roiIndex;
        int result;
        Conners conners;
    } cases[] = {
        {0, 0, {{100.5f, 200.25f}, {900, 210}, {910.75f, 700}, {95, 690.5f}}},
        {1, 0, {{1500, 1200}, {1800, 1210}, {1790, 1500}, {1490, 1495}}},
        {2, -1, {}},
        {-1, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.roiIndex);
        Conners conners;
        EXPECT_EQ(Cal2D::LibapiGetEdegsAndConners(image_, edges_, conners, c.roiIndex), c.result);
        ExpectNear(conners, c.conners);
    }
}

TEST_F(ConnersFileTest, IncompleteGroupAndTrailingWord) {
    WriteFile("1 2 3 4 5 6 7 8 9 10 11 12");
    Conners conners;
    EXPECT_EQ(Cal2D::LibapiGetEdegsAndConners(image_, edges_, conners, 1), -1);
    EXPECT_TRUE(conners.empty());

    WriteFile("1 2 3 4 5 6 7 8 corner 9 10 11 12 13 14 15 16");
    EXPECT_EQ(Cal2D::LibapiGetEdegsAndConners(image_, edges_, conners, 1), -1);
    EXPECT_TRUE(conners.empty());
    EXPECT_EQ(Cal2D::LibapiGetEdegsAndConners(image_, edges_, conners, 0), 0);
    ExpectNear(conners, {{1, 2}, {3, 4}, {5, 6}, {7, 8}});
}

// The ROI plug-in reports a plate without corners; this step adds no line.
TEST_F(ConnersFileTest, PlateWithoutCornersLogsNothing) {
    WriteFile("1 2 3 4 5 6 7 8 9 10 11 12");
    Log::Get()->Open(2, "conners_file");
    testing::internal::CaptureStderr();
    for (const int roiIndex : {1, 2, -1}) {
        SCOPED_TRACE(roiIndex);
        Conners conners;
        EXPECT_EQ(Cal2D::LibapiGetEdegsAndConners(image_, edges_, conners, roiIndex), -1);
    }
    // A line of the test's own shows the log was being written.
    LOG_PRINT(2, "ConnersFileTest", "cases done");
    Log::Get()->Stop();
    Log::Get()->Open(0, nullptr);  // waits until the queued lines are written
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("ConnersFileTest() ==> cases done\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("GetSortConnersAndEdgess"), std::string::npos) << text;
    EXPECT_EQ(text.find("conners.txt"), std::string::npos) << text;
}

TEST_F(ConnersFileTest, MissingFile) {
    std::remove("./conners.txt");
    Conners conners{{4, 4}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(Cal2D::LibapiGetEdegsAndConners(image_, edges_, conners, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "无法打开文件进行读取。\n");
    EXPECT_EQ(conners, (Conners{{4, 4}}));
}

// Each once blocked the corner step for ever or read without end; now each is
// a corner file that cannot be read, with a line saying why.
TEST_F(ConnersFileTest, FileThatIsNoRegularFileOrTooLargeFails) {
    const char* const path = "./conners.txt";
    const struct {
        const char* name;
        std::function<void()> make;
        const char* reason;
    } cases[] = {
        {"FIFO", [&] { ASSERT_EQ(mkfifo(path, 0600), 0); }, "not a regular file (FIFO)"},
        {"/dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); },
         "not a regular file (character device)"},
        {"/dev/urandom", [&] { std::filesystem::create_symlink("/dev/urandom", path); },
         "not a regular file (character device)"},
        {"directory", [&] { std::filesystem::create_directory(path); }, "not a regular file (directory)"},
        {"oversize",
         [&] {
             WriteFile("1 2 3 4 5 6 7 8\n");
             ASSERT_EQ(truncate(path, (off_t{1} << 20) + 1), 0);
         },
         "larger than 1048576 bytes (1048577)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path);
        c.make();
        Log::Get()->Open(2, "conners_not_regular");
        testing::internal::CaptureStderr();
        Conners conners{{4, 4}};
        EXPECT_EQ(Cal2D::LibapiGetEdegsAndConners(image_, edges_, conners, 0), -1);
        Log::Get()->Stop();
        Log::Get()->Open(0, nullptr);  // waits until the queued lines are written
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("无法打开文件进行读取。\n"), std::string::npos) << err;
        EXPECT_NE(err.find(std::string(path) + " not read: " + c.reason), std::string::npos) << err;
        EXPECT_EQ(conners, (Conners{{4, 4}}));
    }
    std::filesystem::remove_all(path);
}

TEST_F(ConnersFileTest, AppendsToWhatIsThereAndLeavesEdges) {
    WriteFile("10 20 30 40 50 60 70 80");
    Conners conners{{7, 9}};
    Conners edges{{1, 2, 3, 4}};
    EXPECT_EQ(Cal2D::LibapiGetEdegsAndConners(image_, edges, conners, 0), 0);
    ExpectNear(conners, {{7, 9}, {10, 20}, {30, 40}, {50, 60}, {70, 80}});
    EXPECT_EQ(edges, (Conners{{1, 2, 3, 4}}));
}

TEST_F(ConnersFileTest, ZeroDistortionIsTheIdentity) {
    Conners conners{{0, 0}, {3999.5f, 2999.5f}, {2000, 1500}, {123.456f, 2876.5f}, {-50, 3100}};
    const Conners before = conners;
    EXPECT_EQ(Cal2D::UndistortConners(conners), 0);
    ExpectNear(conners, before);

    Conners none;
    EXPECT_EQ(Cal2D::UndistortConners(none), 0);
    EXPECT_TRUE(none.empty());
}

}  // namespace
