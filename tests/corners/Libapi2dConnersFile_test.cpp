// Corners of one region read from "./conners.txt" ("./config.ini":
// conners_detect_fake "true", a camera without distortion).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algorithm/Libapi2D3D.h"
#include "algorithm/Libapi2d.h"
#include "tests/NonRegularFiles.h"
#include "utils/Log.h"

namespace {

using Conners = std::vector<std::vector<float>>;

using Box = std::vector<cv::Point2f>;

// Corners run clockwise on the image, where y grows downwards: top left, top right, bottom right,
// bottom left.
Box MakeBox(float l, float t, float r, float b) {
    return {{l, t}, {r, t}, {r, b}, {l, b}};
}

// The tests share two things outside the fixture: the corner file in the working directory and the
// process-wide MeasureInfo record. Two of these tests running at once in one directory would
// overwrite each other's file.
class ConnersFileTest : public ::testing::Test {
protected:
    // The file's corners are checked against their plate's box.
    void SetUp() override { Plates({MakeBox(0, 0, 100, 100)}); }
    // Both the file and the record outlive a test, so they are dropped here to keep the next test
    // from reading leftovers.
    void TearDown() override {
        std::remove("./conners.txt");
        MeasureInfo::Reset();
    }

    // A box's position in the list is the roiIndex that the tests pass later. Tests call this
    // again after SetUp and expect index 0 to be the first box of their own list, so they rely on
    // Init starting a new record rather than adding to the old one.
    static void Plates(const std::vector<Box>& boxes) {
        MeasureInfo* info = MeasureInfo::Init(1, "test");
        for (const auto& box : boxes) {
            auto roi = std::make_shared<CSubRoi>();
            roi->mBoxConners = box;
            info->AddSubRoi(roi);
        }
    }

    static void WriteFile(const std::string& text) {
        std::ofstream f("./conners.txt");
        f << text;
    }

    // The ASSERT lines end only this helper, not the calling test; the size checks come first so
    // that the indexing below stays in range.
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
    // The third plate has a box but no numbers in the file, so its failure below comes from the
    // file and not from the record.
    Plates({MakeBox(90, 195, 915, 705), MakeBox(1480, 1190, 1810, 1510), MakeBox(0, 0, 100, 100)});
    // Groups are counted in numbers, not lines: the first plate's eight are spread over two lines,
    // the second's stand on one line with a tab among them. Plate 1 therefore starts at the ninth
    // number, 1500.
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
    // Plate 1 would need numbers 9 to 16 and only four of them are there. SetUp recorded a single
    // plate, so index 1 has no box either; the result is still -1, not the -1987 of a refused
    // check.
    WriteFile("1 2 3 4 5 6 7 8 9 10 11 12");
    Conners conners;
    EXPECT_EQ(Cal2D::LibapiGetEdegsAndConners(image_, edges_, conners, 1), -1);
    EXPECT_TRUE(conners.empty());

    // Reading ends at the word: the eight numbers after it do not become plate 1's corners, while
    // the complete group before it still serves plate 0.
    WriteFile("10 20 90 22 88 80 12 78 corner 9 10 11 12 13 14 15 16");
    EXPECT_EQ(Cal2D::LibapiGetEdegsAndConners(image_, edges_, conners, 1), -1);
    EXPECT_TRUE(conners.empty());
    EXPECT_EQ(Cal2D::LibapiGetEdegsAndConners(image_, edges_, conners, 0), 0);
    ExpectNear(conners, {{10, 20}, {90, 22}, {88, 80}, {12, 78}});
}

// The ROI plug-in reports a plate without corners; this step adds no line.
TEST_F(ConnersFileTest, PlateWithoutCornersLogsNothing) {
    WriteFile("1 2 3 4 5 6 7 8 9 10 11 12");
    Log::Get()->Open(2, "conners_file");
    testing::internal::CaptureStderr();
    // An incomplete group, an index past the end of the numbers and a negative index.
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
    // The entry already there shows that a failed read neither clears nor extends the caller's
    // list.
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
    const auto cases = NonRegularFiles(1u << 20, "1 2 3 4 5 6 7 8\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears whatever the previous case left at the path, even a directory with content,
        // before the next one is made.
        std::filesystem::remove_all(path);
        c.make(path);
        // The log is opened and stopped within each case, so the captured text holds this case's
        // reason and cannot match an earlier one's.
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
    // TearDown's std::remove cannot delete a directory that has content, so the last case is
    // cleared here.
    std::filesystem::remove_all(path);
}

// New corners go behind existing ones: one entry before, five after. A caller who wants exactly
// four must pass an empty list.
TEST_F(ConnersFileTest, AppendsToWhatIsThereAndLeavesEdges) {
    WriteFile("10 20 90 22 88 80 12 78");
    Conners conners{{7, 9}};
    Conners edges{{1, 2, 3, 4}};
    EXPECT_EQ(Cal2D::LibapiGetEdegsAndConners(image_, edges, conners, 0), 0);
    ExpectNear(conners, {{7, 9}, {10, 20}, {90, 22}, {88, 80}, {12, 78}});
    EXPECT_EQ(edges, (Conners{{1, 2, 3, 4}}));
}

// Three plates in a row and their corners, eight numbers a plate; a number
// lost or one too many shifts every later plate onto its neighbours' numbers.
// Each plate must then get its own corners or fail, never others'.
TEST_F(ConnersFileTest, MisalignedFileGivesNoPlateOthersCorners) {
    const std::vector<Box> boxes = {MakeBox(300, 400, 620, 660), MakeBox(900, 410, 1230, 680),
                                    MakeBox(1500, 395, 1800, 650)};
    const std::vector<std::vector<float>> plates = {
        {312.5f, 415.25f, 605, 420, 598.75f, 648, 318, 640.5f},
        {915, 425, 1220, 430.5f, 1212, 668, 920.25f, 661},
        {1511, 407, 1790, 410, 1785.5f, 640, 1508, 636.75f},
    };
    // Writes all plates' numbers, leaving out the one at the zero-based position dropAt; -1 leaves
    // out none. n has already been advanced when it is compared with 3, so the stray 0 follows the
    // third number, 605.
    const auto text = [&](int dropAt, bool extra) {
        std::string t;
        int n = 0;
        for (const auto& p : plates) {
            for (const float v : p) {
                if (n++ == dropAt) continue;
                t += std::to_string(v) + " ";
                if (extra && n == 3) t += "0 ";  // a stray number on the first line
            }
            t += "\n";
        }
        return t;
    };
    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"last number of the first plate missing", text(7, false)},
        {"first number of the second plate missing", text(8, false)},
        {"a ninth number in the first plate", text(-1, true)},
    };
    Plates(boxes);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(c.file);
        int measured = 0;
        for (int i = 0; i < 3; ++i) {
            Conners conners;
            const int ret = Cal2D::LibapiGetEdegsAndConners(image_, edges_, conners, i);
            if (ret != 0) {
                EXPECT_TRUE(conners.empty()) << i;
                continue;
            }
            ++measured;
            ASSERT_EQ(conners.size(), 4u) << i;
            for (size_t k = 0; k < 4; ++k) {
                EXPECT_NEAR(conners[k][0], plates[i][2 * k], 1e-3) << "plate " << i << " corner " << k;
                EXPECT_NEAR(conners[k][1], plates[i][2 * k + 1], 1e-3) << "plate " << i << " corner " << k;
            }
        }
        // A success is allowed only with the plate's own corners, checked above; at least one
        // plate has to notice the shift.
        EXPECT_LT(measured, 3);
    }
}

// -1987 marks corners that were read but refused, unlike the -1 for numbers that are not there.
TEST_F(ConnersFileTest, CornersMustFormAConvexQuadrilateralInTheirBox) {
    Plates({MakeBox(100, 100, 300, 300)});
    const struct {
        const char* name;
        const char* file;
        int result;
    } cases[] = {
        {"inside", "110 120 290 115 285 290 112 280", 0},
        {"within the search margin of the box", "70 120 290 115 285 290 112 330", 0},
        {"beyond the margin", "60 120 290 115 285 290 112 280", -1987},
        {"corners in crossed order", "110 120 285 290 290 115 112 280", -1987},
        {"three corners on a line", "110 120 200 120 290 120 112 280", -1987},
        {"a reflex corner", "110 120 290 115 150 150 112 280", -1987},
        {"all four alike", "150 150 150 150 150 150 150 150", -1987},
        // The record's corners turn clockwise; the file's order is reported
        // as it stands, so the other turning order is refused, not relabelled.
        {"counter-clockwise", "110 120 112 280 285 290 290 115", -1987},
        {"counter-clockwise from another corner", "285 290 290 115 110 120 112 280", -1987},
        {"clockwise from another corner", "290 115 285 290 112 280 110 120", 0},
    };
    Log::Get()->Open(2, "conners_file_order");
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(c.file);
        Conners conners;
        EXPECT_EQ(Cal2D::LibapiGetEdegsAndConners(image_, edges_, conners, 0), c.result);
        EXPECT_EQ(conners.size(), c.result == 0 ? 4u : 0u);
    }
    Log::Get()->Stop();
    Log::Get()->Open(0, nullptr);  // waits until the queued lines are written
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("plate 0: check \"clockwise on the image\" failed: the corner file lists the corners "
                        "counter-clockwise"),
              std::string::npos)
        << text;

    // A plate without a record has no box to check against.
    MeasureInfo::Reset();
    // The same corners as the "inside" case that passed, so only the missing record can cause the
    // refusal.
    WriteFile("110 120 290 115 285 290 112 280");
    Conners conners;
    EXPECT_EQ(Cal2D::LibapiGetEdegsAndConners(image_, edges_, conners, 0), -1987);
    EXPECT_TRUE(conners.empty());
}

TEST_F(ConnersFileTest, ZeroDistortionIsTheIdentity) {
    // Includes the origin, fractional positions and a point with a negative x, so that an offset
    // or rounding would show.
    Conners conners{{0, 0}, {3999.5f, 2999.5f}, {2000, 1500}, {123.456f, 2876.5f}, {-50, 3100}};
    // UndistortConners changes the list in place, so the input is copied first for the comparison.
    const Conners before = conners;
    EXPECT_EQ(Cal2D::UndistortConners(conners), 0);
    ExpectNear(conners, before);

    // An empty list counts as success and stays empty.
    Conners none;
    EXPECT_EQ(Cal2D::UndistortConners(none), 0);
    EXPECT_TRUE(none.empty());
}

}  // namespace
