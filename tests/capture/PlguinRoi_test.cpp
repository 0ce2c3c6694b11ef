// The ROI plug-in called directly: the distributor's rename, the box tests
// at their thresholds, the crop and its image file, the corners from
// "./conners.txt" and from the corner finder on a rendered scene, and the
// done counter.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "../corners/PlateScene.h"
#include "CaptureTestSupport.h"
#include "RoiScene.h"
#include "algorithm/ConnersProcessor.h"
#include "algorithm/Libapi2D3D.h"
#include "plugins/MsgBase.h"
#include "plugins/PlguinRoi.h"
#include "thead/LibapiThread.h"

using namespace capture_test;

namespace {

using Points = std::vector<cv::Point2f>;

// The threshold boxes below are worked out from this size: a right edge at 2250 and a bottom edge
// at 1050 each leave exactly 150 px to the border. Changing either constant means recomputing
// those cases.
constexpr int kRows = 1200;
constexpr int kCols = 2400;

// The corners run top-left, top-right, bottom-right, bottom-left. The order matters, because the
// plug-in takes the box's width and height from particular points and not from the extremes.
Points MakeBox(float l, float t, float r, float b)
{
    return {{l, t}, {r, t}, {r, b}, {l, b}};
}

std::string ImageFile(int index)
{
    return std::to_string(index) + "_roi_image.png";
}

// Stage threads are only named here, never started.
LibapiThread& Worker()
{
    static LibapiThread thread(-1, "_t_PluginRoi1", nullptr);
    return thread;
}

LibapiThread& Distributor()
{
    static LibapiThread thread(-1, "_t_PluginRoiStart", nullptr);
    return thread;
}

void ExpectNear(const Points& found, const Points& truth, float tolerance)
{
    // The size check guards the indexing below. A fatal assertion leaves only this helper, so the
    // calling test still goes on to its next checks.
    ASSERT_EQ(found.size(), truth.size());
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_NEAR(found[i].x, truth[i].x, tolerance) << "point " << i;
        EXPECT_NEAR(found[i].y, truth[i].y, tolerance) << "point " << i;
    }
}

// Midpoints of the edges j -> j+1 and the mean of the corners.
void ExpectMidpointsAndCentre(const CSubRoi& roi)
{
    const Points& c = roi.mInnerConners2D;
    ASSERT_EQ(c.size(), 4u);
    Points mid;
    // The modulo closes the outline: the fourth midpoint lies between corners 3 and 0. For corners
    // (1300, 400) and (1500, 410) the expected midpoint is (1400, 405).
    for (size_t j = 0; j < 4; ++j) mid.push_back((c[j] + c[(j + 1) % 4]) * 0.5f);
    ExpectNear(roi.mEdgeMidpoints2D, mid, 1e-4f);
    const cv::Point2f centre = (c[0] + c[1] + c[2] + c[3]) * 0.25f;
    EXPECT_NEAR(roi.mCenter2D.x, centre.x, 1e-3f);
    EXPECT_NEAR(roi.mCenter2D.y, centre.y, 1e-3f);
}

// Runs the plug-in on the test's own thread, against state that outlives a single test: the
// measure store, the configuration, the done counter, the flag and files in the working directory.
// SetUp puts all of these back to a known start. The file names are fixed, so two processes
// testing in the same directory would disturb each other.
class RoiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        info = MeasureInfo::Init(1, "test");
        info->SetRun(0);
        image = std::make_shared<cv::Mat>(kRows, kCols, CV_8UC3);
        // The upper bound is exclusive, so bytes take the values 0 to 255. Random content makes
        // the later pixel comparison meaningful: on a plain image a crop shifted by one pixel
        // would look the same.
        cv::randu(*image, cv::Scalar::all(0), cv::Scalar::all(256));
        info->SetHqImage(image);
        Config& cfg = MutableConfig();
        // The setting is text, not a bool. With "true" the corners come from "./conners.txt", so a
        // random image without any plate will do; tests of the real finder switch it to "false".
        cfg.conners_detect_fake = "true";
        cfg.w = kCols;
        cfg.h = kRows;
        cfg.fx = cfg.fy = 2000.0f;
        cfg.cx = kCols / 2.0f;
        cfg.cy = kRows / 2.0f;
        cfg.k1 = cfg.k2 = cfg.p1 = cfg.p2 = cfg.k3 = 0.0f;
        // Files left by an earlier test would falsify the checks on whether an image was written.
        // The range starts at -1 because one test sends that index. Removing a file that does not
        // exist merely returns an error, which is ignored here.
        for (int i = -1; i < 12; ++i) std::remove(ImageFile(i).c_str());
        std::remove("./conners.txt");
        g_nRoiDoneCount = 0;
        MsgBase::bAllRoisConnersCheckIsEnd = false;
    }

    // Returns the new plate's index, which is what messages refer to. The default id 77 reappears
    // in the expected log texts.
    int AddPlate(const Points& box, int id = 77)
    {
        auto roi = std::make_shared<CSubRoi>();
        roi->mId = id;
        roi->mBoxConners = box;
        info->AddSubRoi(roi);
        return info->GetSubRoiCount() - 1;
    }

    // One worker's handling of one message, as its stage runs it.
    int Run(int index, int count, const std::string& command = "roi_process",
            LibapiThread* thread = &Worker(), int32_t run = 0)
    {
        // The count is the run's total and not the number of messages sent here: Run(1, 3) handles
        // one plate of three. The message lives on the stack, so no reference counting is
        // involved, and both plug-in calls get the same message, so the tests see the state after
        // the whole sequence.
        MsgBase msg;
        msg.strCommand = command;
        msg.nRoiIndex = index;
        msg.nRoiCount = count;
        msg.nValue = run;
        plugin.setStartTime();
        const int ret = plugin.OnProcess(thread, &msg);
        plugin.OnProcessEnd(thread, &msg);
        return ret;
    }

    CSubRoi Plate(int index) const
    {
        // The result is a snapshot. Later runs do not change it, so tests fetch the plate again
        // after each step they want to check.
        CSubRoi copy;
        info->ReadSubRoi(index, [&copy](const CSubRoi& roi) { copy = roi; });
        return copy;
    }

    static void WriteConners(const std::vector<Points>& plates)
    {
        // Each corner becomes one "x y" line, four lines per plate, in index order; an empty list
        // leaves an empty file. The stream prints six significant digits, enough for 1026.25, but
        // a finer fraction above 1000 would be rounded and could miss the 1e-3 tolerance.
        std::ostringstream text;
        for (const auto& p : plates)
            for (const auto& c : p) text << c.x << " " << c.y << "\n";
        WriteTextFile("./conners.txt", text.str());
    }

    MeasureInfo* info = nullptr;
    std::shared_ptr<cv::Mat> image;
    PlguinRoi plugin;
};

TEST_F(RoiTest, DistributorOnlyRenamesAndDoesNotCount)
{
    const int index = AddPlate(MakeBox(500, 500, 800, 800));
    // The plate is acceptable and its corners are available, so a distributor that handled the
    // plate itself would leave corners or an image behind and be caught below.
    WriteConners({MakeBox(520, 520, 780, 780)});

    MsgBase msg;
    msg.strCommand = "roi_start";
    msg.nRoiIndex = index;
    msg.nRoiCount = 1;
    EXPECT_EQ(plugin.OnProcess(&Distributor(), &msg), 0);
    EXPECT_EQ(msg.strCommand, "roi_process");
    plugin.OnProcessEnd(&Distributor(), &msg);

    EXPECT_EQ(g_nRoiDoneCount, 0);
    EXPECT_FALSE(MsgBase::bAllRoisConnersCheckIsEnd.load());
    EXPECT_TRUE(Plate(index).mInnerConners2D.empty());
    EXPECT_FALSE(std::filesystem::exists(ImageFile(index)));
}

TEST_F(RoiTest, OtherCommandsAreIgnoredAndNotCounted)
{
    const int index = AddPlate(MakeBox(500, 500, 800, 800));
    WriteConners({MakeBox(520, 520, 780, 780)});
    // The near misses in case and trailing space pin down that the command is compared exactly.
    for (const char* command : {"", "ROI_PROCESS", "roi_process ", "StartDetection"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(Run(index, 1, command), 0);
        EXPECT_EQ(g_nRoiDoneCount, 0);
        EXPECT_TRUE(Plate(index).mInnerConners2D.empty());
    }
    EXPECT_FALSE(MsgBase::bAllRoisConnersCheckIsEnd.load());
    EXPECT_FALSE(std::filesystem::exists(ImageFile(index)));
    // A null message must be tolerated and reported as 0 as well.
    EXPECT_EQ(plugin.OnProcess(&Worker(), nullptr), 0);
}

enum class Verdict { Accepted, TooLarge, TooSmall, NearEdge };

struct BoxCase {
    const char* name;
    Points box;
    Verdict verdict;
    // When null, the case checks only which kind of rejection was logged, not its wording.
    const char* line;  // the rejection's log text
};

class RoiBoxTest : public RoiTest, public ::testing::WithParamInterface<BoxCase> {};

// Half the 2400 x 1200 image is 1,440,000 px^2; the margin is 150 px.
TEST_P(RoiBoxTest, BoxTestsDecideAtTheirThresholds)
{
    const BoxCase& c = GetParam();
    const int index = AddPlate(c.box);
    // The expected region comes from the same helper that has its own table test below, so
    // fractional boxes are truncated here too: a left edge of 149.9 becomes 149.
    const cv::Rect rt = GetBoundingRect(c.box);
    // Corners well inside the box, in whole-image pixels.
    const Points corners = {cv::Point2f(rt.x + 20.25f, rt.y + 21.5f), cv::Point2f(rt.x + rt.width - 19.0f, rt.y + 30.0f),
                            cv::Point2f(rt.x + rt.width - 25.0f, rt.y + rt.height - 20.0f),
                            cv::Point2f(rt.x + 22.0f, rt.y + rt.height - 23.75f)};
    WriteConners({corners});

    LogCapture log(std::string("box_") + c.name);
    EXPECT_EQ(Run(index, 1), 0);
    const std::string text = log.End();

    const CSubRoi roi = Plate(index);
    // The exchange reads the flag and lowers it in one step. The run's total is 1, so this single
    // plate must end the run whether it was accepted or not.
    EXPECT_TRUE(MsgBase::bAllRoisConnersCheckIsEnd.exchange(false)) << "every plate is counted";
    // Each kind of rejection must appear exactly once or not at all, so a box that fails one test
    // may not be logged under another as well.
    EXPECT_EQ(CountOccurrences(text, "ROI 过大"), c.verdict == Verdict::TooLarge ? 1u : 0u) << text;
    EXPECT_EQ(CountOccurrences(text, "ROI 过小"), c.verdict == Verdict::TooSmall ? 1u : 0u) << text;
    EXPECT_EQ(CountOccurrences(text, "ROI 距边缘过近"), c.verdict == Verdict::NearEdge ? 1u : 0u) << text;
    if (c.line != nullptr) {
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
    }

    if (c.verdict != Verdict::Accepted) {
        EXPECT_FALSE(roi.mSuccess);
        // A refused plate keeps its default origin, which shows that it was turned away before any
        // region was stored for it.
        EXPECT_EQ(roi.mRoiOrigin, cv::Point2f(0, 0));
        EXPECT_TRUE(roi.mInnerConners2D.empty());
        EXPECT_TRUE(roi.mEdgeMidpoints2D.empty());
        EXPECT_FALSE(std::filesystem::exists(ImageFile(index)));
        return;
    }
    EXPECT_TRUE(roi.mSuccess);
    // The finder searched the box with its surroundings; the file holds the box alone.
    const cv::Rect searched = ConnersProcessor::SearchRegion(rt, image->size());
    // The stored origin belongs to the larger search region, so it is not the box's own top-left
    // corner.
    EXPECT_EQ(roi.mRoiOrigin, cv::Point2f(static_cast<float>(searched.x), static_cast<float>(searched.y)));
    ExpectNear(roi.mInnerConners2D, corners, 1e-3f);  // no origin added: already whole-image
    ExpectMidpointsAndCentre(roi);
    // Reading unchanged avoids any conversion, and PNG is lossless, so the largest difference over
    // all pixels and channels must be exactly zero.
    const cv::Mat written = cv::imread(ImageFile(index), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(cv::norm(written, (*image)(rt), cv::NORM_INF), 0.0) << "the file holds the plate's region";
}

// Each case is built to fail at most one test. 1600 x 900 is exactly half the image and passes,
// while 1601 x 900 = 1,440,900 does not. 240 x 240 = 57,600 passes, and a height of 239.5 fails
// and is logged as 239. The trapezoid measures 200 x 280 = 56,000 by its first points and is
// refused, although its bounding rectangle of 640 x 280 would be large enough. A right edge at
// 2251 or a bottom edge at 1051 leaves 149 px. Case names become part of the test names, so they
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, RoiBoxTest,
    ::testing::Values(
        BoxCase{"half_exactly", MakeBox(400, 150, 2000, 1050), Verdict::Accepted, nullptr},
        BoxCase{"above_half", MakeBox(400, 150, 2001, 1050), Verdict::TooLarge,
                "[INFO]\t ROI 过大 ; mId is 77, w : 1601 pixels, h : 900 pixels"},
        BoxCase{"min_area_exactly", MakeBox(500, 500, 740, 740), Verdict::Accepted, nullptr},
        BoxCase{"below_min", MakeBox(500, 500, 740, 739.5f), Verdict::TooSmall,
                "[INFO]\t ROI 过小 ; mId is 77, w : 240 pixels, h : 239 pixels"},
        // Width from points 0 and 1, height from points 0 and 2: the wide
        // bounding rectangle does not count.
        BoxCase{"size_from_first_three_points", {{300, 300}, {500, 300}, {800, 580}, {160, 580}},
                Verdict::TooSmall, "w : 200 pixels, h : 280 pixels"},
        BoxCase{"margins_exactly_x", MakeBox(150, 300, 2250, 900), Verdict::Accepted, nullptr},
        BoxCase{"margins_exactly_y", MakeBox(1000, 150, 1400, 1050), Verdict::Accepted, nullptr},
        BoxCase{"left_149", MakeBox(149, 300, 500, 600), Verdict::NearEdge,
                "[INFO]\t ROI 距边缘过近 ; offset x is 149, offset y : 300\n"},
        BoxCase{"left_truncated", MakeBox(149.9f, 300, 500, 600), Verdict::NearEdge, "offset x is 149,"},
        BoxCase{"right_2251", MakeBox(1900, 300, 2251, 600), Verdict::NearEdge, nullptr},
        BoxCase{"top_149", MakeBox(500, 149, 900, 500), Verdict::NearEdge, "offset y : 149\n"},
        BoxCase{"bottom_1051", MakeBox(500, 700, 900, 1051), Verdict::NearEdge, nullptr},
        BoxCase{"outside_image", MakeBox(-400, -300, 300, 400), Verdict::NearEdge, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RoiTest, FailedCornerSearchMarksThePlateButKeepsItsImage)
{
    const int index = AddPlate(MakeBox(500, 500, 800, 800), 4242);
    // Set to true beforehand so that the check below proves the failure clears it, rather than
    // finding a value that was false all along.
    info->UpdateSubRoi(index, [](CSubRoi& roi) { roi.mSuccess = true; });
    WriteConners({});  // nothing for index 0

    LogCapture log("corner_failure");
    EXPECT_EQ(Run(index, 1), 0);
    const std::string text = log.End();

    const CSubRoi roi = Plate(index);
    EXPECT_FALSE(roi.mSuccess);
    EXPECT_TRUE(roi.mInnerConners2D.empty());
    EXPECT_TRUE(roi.mEdgeMidpoints2D.empty());
    EXPECT_EQ(roi.mCenter2D, cv::Point2f(0, 0));
    EXPECT_NE(text.find(" Cal2D::LibapiGetEdegsAndConners error ; mId is 4242 : "), std::string::npos) << text;
    EXPECT_TRUE(std::filesystem::exists(ImageFile(index))) << "written before the search";
    EXPECT_TRUE(MsgBase::bAllRoisConnersCheckIsEnd.load());
}

TEST_F(RoiTest, FakeCornersAreStoredAsTheFileGivesThem)
{
    const Points a = {{612.5f, 540.25f}, {790, 560}, {770.75f, 760}, {600, 742}};
    const Points b = {{1300, 400}, {1500, 410}, {1490, 610}, {1290, 600}};
    AddPlate(MakeBox(560, 500, 830, 800));
    AddPlate(MakeBox(1250, 350, 1550, 650));
    WriteConners({a, b});

    testing::internal::CaptureStdout();
    // Plate 1 is handled first on purpose: the index must select the four lines of the file, not
    // the order in which messages arrive.
    Run(1, 2);
    Run(0, 2);
    const std::string out = testing::internal::GetCapturedStdout();

    ExpectNear(Plate(0).mInnerConners2D, a, 1e-3f);
    ExpectNear(Plate(1).mInnerConners2D, b, 1e-3f);
    ExpectMidpointsAndCentre(Plate(0));
    ExpectMidpointsAndCentre(Plate(1));
    EXPECT_NE(out.find("612.5, 540.25\n"), std::string::npos) << out;
    EXPECT_EQ(CountOccurrences(out, "1300, 400\n"), 2u) << "raw and stored pair";
}

TEST_F(RoiTest, CounterRaisesTheFlagAfterTheLastPlateEvenWhenAllAreRejected)
{
    // Each box is 100 x 100 px, far below the minimum area. The three stand side by side at x =
    // 500, 800 and 1100.
    for (int i = 0; i < 3; ++i) AddPlate(MakeBox(500 + 300 * i, 500, 600 + 300 * i, 600));  // all too small

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        testing::internal::CaptureStdout();
        // The indices arrive as 2, 0, 1, so neither the highest index nor the last one may end the
        // run by itself; only the third message does. The second pass repeats this without a reset
        // in between, which works only if the counter went back to 0.
        Run(2, 3);
        EXPECT_FALSE(MsgBase::bAllRoisConnersCheckIsEnd.load());
        Run(0, 3);
        EXPECT_FALSE(MsgBase::bAllRoisConnersCheckIsEnd.load());
        EXPECT_EQ(g_nRoiDoneCount, 2);
        Run(1, 3);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(MsgBase::bAllRoisConnersCheckIsEnd.exchange(false));
        EXPECT_EQ(g_nRoiDoneCount, 0);
        // The whole captured output is compared, so anything else printed to standard output while
        // rejecting a plate breaks this test.
        EXPECT_EQ(out, "MsgBase::bAllRoisConnersCheckIsEnd is ok\n");
    }
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(std::filesystem::exists(ImageFile(i)));
}

TEST_F(RoiTest, MessagesWithoutAPlateAreIgnoredButCounted)
{
    AddPlate(MakeBox(500, 500, 800, 800));
    WriteConners({MakeBox(520, 520, 780, 780)});

    LogCapture log("no_plate");
    // Index 5 lies past the one stored plate and -1 lies before it. Both must still count, or
    // whoever waits for three plates would wait for ever.
    EXPECT_EQ(Run(5, 3), 0);
    EXPECT_EQ(Run(-1, 3), 0);
    EXPECT_FALSE(MsgBase::bAllRoisConnersCheckIsEnd.load());
    // From here on the test works through Run alone, which does not touch the info pointer.
    MeasureInfo::Reset();  // the run was given up: the list is empty now
    EXPECT_EQ(Run(0, 3), 0);
    const std::string text = log.End();

    EXPECT_TRUE(MsgBase::bAllRoisConnersCheckIsEnd.load());
    EXPECT_EQ(CountOccurrences(text, "no plate at this index"), 3u) << text;
    EXPECT_FALSE(std::filesystem::exists(ImageFile(0)));
}

// A count left by an abandoned run (plates posted, then the run ended) must
// not keep the next run waiting for a count it has already passed.
TEST_F(RoiTest, LeftoverCountDoesNotStallTheNextRun)
{
    AddPlate(MakeBox(500, 500, 600, 600));
    AddPlate(MakeBox(900, 500, 1000, 600));
    // With 4 already counted and a total of 2, the next message makes 5. A test for equality would
    // never hold again, so reaching or passing the total has to end the run. The message after
    // that must then count as 1 of 2.
    g_nRoiDoneCount = 4;
    Run(0, 2);
    EXPECT_TRUE(MsgBase::bAllRoisConnersCheckIsEnd.exchange(false));
    EXPECT_EQ(g_nRoiDoneCount, 0);
    Run(1, 2);
    EXPECT_FALSE(MsgBase::bAllRoisConnersCheckIsEnd.load());
    EXPECT_EQ(g_nRoiDoneCount, 1);
}

// Messages carry their run in nValue: a late one of an earlier run neither
// writes the store's plates nor counts; a later run starts its own count.
TEST_F(RoiTest, RunTagsKeepLateMessagesOutOfTheCurrentRun)
{
    info->SetRun(6);
    AddPlate(MakeBox(500, 500, 800, 800));
    AddPlate(MakeBox(1000, 500, 1300, 800));
    WriteConners({MakeBox(520, 520, 780, 780), MakeBox(1020, 520, 1280, 780)});

    Run(0, 2, "roi_process", &Worker(), 6);
    EXPECT_TRUE(Plate(0).mSuccess);
    EXPECT_EQ(g_nRoiDoneCount, 1);

    // Index 1 is a valid plate that has not been handled yet, so only the run tag, 5 against the
    // store's 6, can keep this message from writing or counting.
    Run(1, 2, "roi_process", &Worker(), 5);
    EXPECT_FALSE(Plate(1).mSuccess);
    EXPECT_TRUE(Plate(1).mInnerConners2D.empty());
    EXPECT_FALSE(std::filesystem::exists(ImageFile(1)));
    EXPECT_EQ(g_nRoiDoneCount, 1) << "not counted into run 6";
    EXPECT_FALSE(MsgBase::bAllRoisConnersCheckIsEnd.load());

    Run(1, 2, "roi_process", &Worker(), 6);
    EXPECT_TRUE(Plate(1).mSuccess);
    EXPECT_TRUE(MsgBase::WaitBool(MsgBase::bAllRoisConnersCheckIsEnd, 6, 1.0));

    // Run 7's first message restarts the count; the store still holds run 6,
    // so its plate is left alone.
    Run(0, 2, "roi_process", &Worker(), 6);
    EXPECT_EQ(g_nRoiDoneCount, 1);
    // Emptied so that a write by run 7 would show; otherwise the corners from run 6 would hide it.
    info->UpdateSubRoi(0, [](CSubRoi& roi) { roi.mInnerConners2D.clear(); });
    // The total is 1, so this one message has to end run 7 even though its plate is skipped.
    Run(0, 1, "roi_process", &Worker(), 7);
    EXPECT_TRUE(Plate(0).mInnerConners2D.empty());
    EXPECT_TRUE(MsgBase::WaitBool(MsgBase::bAllRoisConnersCheckIsEnd, 7, 1.0));
    EXPECT_EQ(g_nRoiDoneCount, 0);
}

TEST_F(RoiTest, MissingOrUnusableImageIsSkippedButCounted)
{
    const int index = AddPlate(MakeBox(500, 500, 800, 800));
    WriteConners({MakeBox(520, 520, 780, 780)});
    // The three images are a null pointer, an empty matrix and a single-channel one of the right
    // size. Each must end its run without storing corners.
    for (const auto& bad : {std::shared_ptr<cv::Mat>(), std::make_shared<cv::Mat>(),
                            std::make_shared<cv::Mat>(kRows, kCols, CV_8UC1)}) {
        info->SetHqImage(bad);
        EXPECT_EQ(Run(index, 1), 0);
        EXPECT_TRUE(MsgBase::bAllRoisConnersCheckIsEnd.exchange(false));
        EXPECT_TRUE(Plate(index).mInnerConners2D.empty());
    }
    // The good image returns while the box drops to three corners, so the box is now the only
    // reason left to skip the plate. The file check at the end covers all four attempts.
    info->UpdateSubRoi(index, [](CSubRoi& roi) { roi.mBoxConners.pop_back(); });
    info->SetHqImage(image);
    EXPECT_EQ(Run(index, 1), 0);
    EXPECT_TRUE(Plate(index).mInnerConners2D.empty());
    EXPECT_FALSE(std::filesystem::exists(ImageFile(index)));
}

// The corner finder on rendered plates: the stored corners are whole-image
// pixels, so they match the truth without any origin added here.
TEST_F(RoiTest, RenderedPlatesGetTheirCornersInImagePixels)
{
    MutableConfig().conners_detect_fake = "false";
    const RoiScene scene = RenderRoiScene(3, 1);
    // The new matrix is a second header on the same pixels, not a copy of them.
    auto sceneImage = std::make_shared<cv::Mat>(scene.image);
    info->SetHqImage(sceneImage);
    // The principal point moves to the centre of the rendered image, since the values from SetUp
    // belong to the random one.
    MutableConfig().cx = sceneImage->cols / 2.0f;
    MutableConfig().cy = sceneImage->rows / 2.0f;
    for (const auto& p : scene.plates) AddPlate(p.box);

    for (int i = 0; i < 3; ++i) Run(i, 3);

    EXPECT_TRUE(MsgBase::bAllRoisConnersCheckIsEnd.load());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const CSubRoi roi = Plate(i);
        ASSERT_TRUE(roi.mSuccess);
        EXPECT_LT(MaxCornerError(roi.mInnerConners2D, scene.plates[i].corners), 1.5);
        ExpectMidpointsAndCentre(roi);
        EXPECT_TRUE(std::filesystem::exists(ImageFile(i)));
    }
}

// Detector boxes usually hug the plate; the finder drops what lies within
// 20 px of its region's border, so it must see past the box.
TEST_F(RoiTest, TightBoxesStillGiveTheCorners)
{
    MutableConfig().conners_detect_fake = "false";
    // All three margins are below the 20 px the finder discards, so searching the bare box would
    // lose the plate's corners in every round.
    for (const float margin : {2.0f, 5.0f, 10.0f}) {
        SCOPED_TRACE(margin);
        // Starting over empties the plate list, so the indices 0 to 2 refer to this round's plates
        // and not to the previous round's.
        info = MeasureInfo::Init(1, "test");
        info->SetRun(0);
        const RoiScene scene = RenderRoiScene(3, 1, margin);
        auto sceneImage = std::make_shared<cv::Mat>(scene.image);
        info->SetHqImage(sceneImage);
        MutableConfig().cx = sceneImage->cols / 2.0f;
        MutableConfig().cy = sceneImage->rows / 2.0f;
        for (const auto& p : scene.plates) AddPlate(p.box);

        testing::internal::CaptureStdout();
        for (int i = 0; i < 3; ++i) Run(i, 3);
        // The captured text is dropped; capturing only keeps the finder's output out of the test
        // log.
        testing::internal::GetCapturedStdout();

        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const CSubRoi roi = Plate(i);
            ASSERT_TRUE(roi.mSuccess);
            EXPECT_LT(MaxCornerError(roi.mInnerConners2D, scene.plates[i].corners), 1.0);
            // The box itself is stored as the detector gave it.
            EXPECT_EQ(roi.mBoxConners, scene.plates[i].box);
        }
    }
}

// Boxes far outside any image, or without a finite area, are refused before
// any arithmetic on them can overflow.
TEST_F(RoiTest, HugeAndNonFiniteBoxesAreRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Width comes from points 0 and 1 and height from points 0 and 2. In "nan_area" the width of
    // 6e38 exceeds the float range and becomes infinite while the height is 0, and infinity times
    // 0 is NaN. In "overflowing_area" both sides are infinite. The other three have a sound 400 x
    // 300 area and go wrong only in point 3, so the area test cannot stop them.
    const struct {
        const char* name;
        Points box;
        const char* line;
    } cases[] = {
        {"int_overflow_x", {{500, 500}, {900, 500}, {900, 800}, {-2e9f, 2e9f}}, "ROI 距边缘过近"},
        {"nan_area", {{-3e38f, -3e38f}, {3e38f, -3e38f}, {3e38f, -3e38f}, {-3e38f, 3e38f}}, "box area is not finite"},
        {"overflowing_area", {{-3e38f, -3e38f}, {3e38f, -3e38f}, {3e38f, 3e38f}, {-3e38f, 3e38f}},
         "box area is not finite"},
        {"nan_corner", {{500, 500}, {900, 500}, {900, 800}, {nan, 800}}, "is not finite; mId is 77"},
        {"infinite_corner", {{500, 500}, {900, 500}, {900, 800}, {500, inf}}, "is not finite; mId is 77"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        info = MeasureInfo::Init(1, "test");
        info->SetRun(0);
        const int index = AddPlate(c.box);
        LogCapture log(std::string("huge_") + c.name);
        EXPECT_EQ(Run(index, 1), 0);
        const std::string text = log.End();
        const CSubRoi roi = Plate(index);
        EXPECT_FALSE(roi.mSuccess);
        EXPECT_TRUE(roi.mInnerConners2D.empty());
        EXPECT_FALSE(std::filesystem::exists(ImageFile(index)));
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        EXPECT_TRUE(MsgBase::bAllRoisConnersCheckIsEnd.exchange(false));
    }
}

TEST(GetBoundingRect, IntegerRectangleOfTruncatedCoordinates)
{
    // The minimum starts at 9999 and the maximum at 0, which explains the results for no points
    // and for a point beyond 9999. Coordinates are cut towards zero, so -3.7 gives -3 and, with
    // 5.5 cut to 5, a width of 8. Huge values are held at 2^30 on either side. NaN is skipped per
    // coordinate: the point with a NaN x still supplies y = 220, giving a height of 220 - 5 = 215.
    const struct {
        const char* name;
        Points points;
        cv::Rect rect;
    } cases[] = {
        {"none", {}, cv::Rect(9999, 9999, -9999, -9999)},
        {"box", MakeBox(10, 20, 110, 220), cv::Rect(10, 20, 100, 200)},
        {"fractions", {{10.9f, 20.2f}, {110.99f, 20.7f}, {110.5f, 220.9f}, {10.1f, 219.0f}}, cv::Rect(10, 20, 100, 200)},
        {"negative", {{-3.7f, -1.2f}, {5.5f, 4.0f}}, cv::Rect(-3, -1, 8, 5)},
        {"beyond_9999", {{12000.0f, 5.0f}}, cv::Rect(9999, 5, 12000 - 9999, 0)},
        {"huge", {{1e20f, -1e20f}, {0.0f, 0.0f}}, cv::Rect(0, -1073741824, 1073741824, 1073741824)},
        // 2^31 does not fit in int: the extent stops at INT_MAX.
        {"both_signs_huge", {{-2e9f, -3e38f}, {2e9f, 3e38f}},
         cv::Rect(-1073741824, -1073741824, std::numeric_limits<int>::max(), std::numeric_limits<int>::max())},
        {"nan_ignored", {{10, 20}, {std::numeric_limits<float>::quiet_NaN(), 220}, {110, 5}},
         cv::Rect(10, 5, 100, 215)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetBoundingRect(c.points), c.rect);
    }
}

TEST(CropRoi, ViewOverTheBoundingRectangle)
{
    cv::Mat image(300, 400, CV_8UC3, cv::Scalar::all(3));
    cv::Point2f origin;
    cv::Rect rect;
    // The fractions are cut, 50.5 to 50 and 160.7 to 160, so the view covers 200 x 100 pixels.
    const cv::Mat view = PlguinRoi::CropRoi(image, MakeBox(50.5f, 60, 250, 160.7f), origin, rect);
    EXPECT_EQ(rect, cv::Rect(50, 60, 200, 100));
    EXPECT_EQ(origin, cv::Point2f(50, 60));
    EXPECT_EQ(view.size(), cv::Size(200, 100));
    // The view's first byte must be the image's own pixel at row 60, column 50. Writing to the
    // view would therefore change the image.
    EXPECT_EQ(view.data, image.ptr(60, 50)) << "a view, not a copy";

    // The box ends at x = 450 in an image 400 wide. The result is an empty matrix instead of the
    // exception OpenCV raises for a region outside its matrix, and the rectangle is still
    // reported.
    EXPECT_TRUE(PlguinRoi::CropRoi(image, MakeBox(350, 10, 450, 100), origin, rect).empty());
    EXPECT_EQ(rect, cv::Rect(350, 10, 100, 90));
    // Without points the rectangle has negative sides, which must give an empty result too.
    EXPECT_TRUE(PlguinRoi::CropRoi(image, {}, origin, rect).empty());
}

}  // namespace
