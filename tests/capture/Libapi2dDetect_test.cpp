// Plate detection: the NPU path with a scripted fake runtime, the box file
// path, and the file the one writes for the other.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "CaptureTestSupport.h"
#include "FakeDevices.h"
#include "algorithm/Libapi2D3D.h"
#include "algorithm/Libapi2d.h"
#include "algorithm/Yolov5For928.h"
#include "tests/HostLocale.h"
#include "tests/NonRegularFiles.h"

using namespace capture_test;

namespace {

constexpr int kRows = 400;
constexpr int kCols = 600;

using Box = std::vector<cv::Point2f>;

std::vector<Box> Boxes(MeasureInfo* info)
{
    std::vector<Box> boxes;
    for (const CSubRoi& roi : info->CopySubRois()) boxes.push_back(roi.mBoxConners);
    return boxes;
}

Box MakeBox(float l, float t, float r, float b)
{
    return {{l, t}, {r, t}, {r, b}, {l, b}};
}

class DetectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        info = MeasureInfo::Init(1, "test");
        image = std::make_shared<cv::Mat>(kRows, kCols, CV_8UC3, cv::Scalar::all(80));
        info->SetHqImage(image);
        Config& cfg = MutableConfig();
        cfg.npu_fake = "";
        cfg.yolo_label = 3;
        cfg.yolo_prob = 0.5f;
        cfg.yolo_modol_path = "./models/plates.om";
        cfg.roi_y_offset = 0;
        g_nNpuInited = 0;
        BindFakeNpu();
        std::remove("roi_conners.txt");
    }

    void Script(std::vector<DetectObject> objs)
    {
        g_npuScript.result = DetectResult{};
        g_npuScript.result.count = static_cast<int32_t>(objs.size());
        for (size_t i = 0; i < objs.size(); ++i) g_npuScript.result.objects[i] = objs[i];
    }

    MeasureInfo* info = nullptr;
    std::shared_ptr<cv::Mat> image;
};

using NpuDetect = DetectTest;

TEST_F(NpuDetect, FirstDetectionInitialisesThenEveryRunLoadsExecutesFetchesUnloads)
{
    Script({Obj(100, 50, 200, 120, 3, 0.9f)});
    ASSERT_EQ(Cal2D::LibapiDetectObj(info), 0);

    const std::vector<std::string> run = {"LoadDataset", "Execute", "GetResult", "Unload"};
    std::vector<std::string> first = {"InitStage1", "InitStage2", "LoadModel"};
    first.insert(first.end(), run.begin(), run.end());
    ASSERT_EQ(CallNames(g_npuCalls), first);
    EXPECT_EQ(g_npuCalls[2].text, "./models/plates.om");
    EXPECT_EQ(g_npuCalls[2].ints, (std::vector<int64_t>{0, 0}));
    EXPECT_EQ(g_npuCalls[3].ptr, image->data) << "the image is handed over, not copied";
    EXPECT_EQ(g_npuCalls[3].ints, (std::vector<int64_t>{0, kRows * kCols * 3, kCols, kRows, 16}));
    EXPECT_EQ(g_npuCalls[4].ints, (std::vector<int64_t>{0}));
    EXPECT_EQ(g_npuCalls[5].ints, (std::vector<int64_t>{0}));
    EXPECT_NE(g_npuCalls[5].ptr, nullptr);
    EXPECT_EQ(g_nNpuInited.load(), 1);
    EXPECT_EQ(Boxes(info), (std::vector<Box>{MakeBox(98, 48, 302, 172)}));

    g_npuCalls.clear();
    ASSERT_EQ(Cal2D::LibapiDetectObj(info), 0);
    EXPECT_EQ(CallNames(g_npuCalls), run);
    EXPECT_EQ(info->GetSubRoiCount(), 2) << "detection only appends";
}

struct FailureCase {
    const char* name;
    int FakeNpuScript::*slot;
    int value;
    int expected;
    std::vector<std::string> calls;
    const char* logLine;  // null: nothing logged for it
};

// The unload slot also writes a line, so the log shows when it ran relative
// to the detection's own lines.
constexpr const char* kUnloadMark = "fake runtime: data set unloaded";

int MarkingUnload()
{
    LOG_PRINT(2, "FakeNpu", "%s", kUnloadMark);
    return FakeNpuUnload();
}

class NpuFailure : public DetectTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(NpuFailure, StopsAtTheFailingSlotAndUnloadsOnlyWhatWasLoaded)
{
    const FailureCase& c = GetParam();
    g_npuScript.*c.slot = c.value;
    Script({Obj(100, 50, 200, 120, 3, 0.9f)});
    CYolov5For928::Slots slots = FakeNpuSlots();
    slots.pfucLibApiSvpNpuUnloadDataset = &MarkingUnload;
    CYolov5For928::Get()->Bind(slots);

    LogCapture log(std::string("npu_failure_") + c.name);
    EXPECT_EQ(Cal2D::LibapiDetectObj(info), c.expected);
    const std::string text = log.End();

    EXPECT_EQ(CallNames(g_npuCalls), c.calls);
    if (c.logLine != nullptr) {
        EXPECT_NE(text.find(c.logLine), std::string::npos) << text;
    }
    if (c.logLine != nullptr && c.calls.back() == "Unload") {
        // The runtime is released first; the failure is logged after it.
        EXPECT_EQ(CountOccurrences(text, kUnloadMark), 1u) << text;
        EXPECT_LT(text.find(kUnloadMark), text.find(c.logLine)) << text;
    }
    const bool initFailed = c.calls.back() == "InitStage1" || c.calls.back() == "InitStage2" ||
                            c.calls.back() == "LoadModel";
    EXPECT_EQ(g_nNpuInited.load(), initFailed ? 0 : 1);
    if (initFailed) {
        EXPECT_EQ(text.find("Cal2D::LibapiDetectObj"), std::string::npos) << text;
    }
}

const std::vector<std::string> kInit = {"InitStage1", "InitStage2", "LoadModel"};

std::vector<std::string> Init(std::vector<std::string> rest)
{
    std::vector<std::string> all = kInit;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    Slots, NpuFailure,
    ::testing::Values(
        FailureCase{"stage1", &FakeNpuScript::initStage1, 7, 7, {"InitStage1"}, nullptr},
        FailureCase{"stage2", &FakeNpuScript::initStage2, -3, -3, {"InitStage1", "InitStage2"}, nullptr},
        FailureCase{"model", &FakeNpuScript::loadModel, 5, 5, kInit, nullptr},
        FailureCase{"load", &FakeNpuScript::loadDataset, 9, -1994, Init({"LoadDataset"}),
                    " CYolov5For928::Get()->pfucLibApiSvpNpuLoadDataset() has error 9"},
        FailureCase{"execute", &FakeNpuScript::execute, 4, -1993, Init({"LoadDataset", "Execute", "Unload"}),
                    " CYolov5For928::Get()->pfucLibApiSvpNpuModelExecute() has error 4"},
        FailureCase{"result", &FakeNpuScript::getResult, 2, -1992,
                    Init({"LoadDataset", "Execute", "GetResult", "Unload"}),
                    " CYolov5For928::Get()->pfucLibApiSvpNpuGetModelExecuteResult() has error 2"},
        FailureCase{"unload", &FakeNpuScript::unload, 6, -1991,
                    Init({"LoadDataset", "Execute", "GetResult", "Unload"}),
                    " CYolov5For928::Get()->pfucLibApiSvpNpuUnloadDataset() has error 6"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NpuDetect, FailedLoadLogsTheImageShape)
{
    g_npuScript.loadDataset = 1;
    LogCapture log("load_shape");
    EXPECT_EQ(Cal2D::LibapiDetectObj(info), -1994);
    const std::string text = log.End();
    EXPECT_NE(text.find(" w: 600 h : 400 ch : 3"), std::string::npos) << text;
}

TEST_F(NpuDetect, FailedUnloadKeepsTheAppendedPlates)
{
    g_npuScript.unload = 1;
    Script({Obj(100, 50, 200, 120, 3, 0.9f), Obj(300, 50, 200, 120, 3, 0.9f)});
    EXPECT_EQ(Cal2D::LibapiDetectObj(info), -1991);
    EXPECT_EQ(info->GetSubRoiCount(), 2);
}

TEST_F(NpuDetect, FailedInitialisationIsRetriedFromTheFirstStep)
{
    g_npuScript.loadModel = 5;
    EXPECT_EQ(Cal2D::LibapiDetectObj(info), 5);
    g_npuScript.loadModel = 0;
    g_npuCalls.clear();
    EXPECT_EQ(Cal2D::LibapiDetectObj(info), 0);
    EXPECT_EQ(CallNames(g_npuCalls), Init({"LoadDataset", "Execute", "GetResult", "Unload"}));
}

TEST_F(NpuDetect, WithoutARuntimeNoSlotIsCalled)
{
    CYolov5For928::Get()->Bind({});
    LogCapture log("no_runtime");
    EXPECT_EQ(Cal2D::LibapiDetectObj(info), -1995);
    EXPECT_NE(log.End().find("not all bound"), std::string::npos);
    EXPECT_EQ(g_nNpuInited.load(), 0);

    // Any one missing slot of the seven that are called is enough.
    CYolov5For928::Slots noUnload = FakeNpuSlots();
    noUnload.pfucLibApiSvpNpuUnloadDataset = nullptr;
    CYolov5For928::Slots noExecute = FakeNpuSlots();
    noExecute.pfucLibApiSvpNpuModelExecute = nullptr;
    for (const auto& slots : {noUnload, noExecute}) {
        CYolov5For928::Get()->Bind(slots);
        g_npuCalls.clear();
        EXPECT_EQ(Cal2D::LibapiDetectObj(info), -1995);
        EXPECT_TRUE(g_npuCalls.empty());
    }
    CYolov5For928::Slots slots = FakeNpuSlots();
    slots.pfucLibApiSvpNpuLoadModel = nullptr;
    CYolov5For928::Get()->Bind(slots);
    EXPECT_EQ(Cal2D::LibapiDetectObj(info), -1995);
    EXPECT_EQ(g_nNpuInited.load(), 0);

    // Bound later: the next detection initialises.
    BindFakeNpu();
    EXPECT_EQ(Cal2D::LibapiDetectObj(info), 0);
    EXPECT_EQ(g_nNpuInited.load(), 1);
    // The spare slots are never used, bound or not.
    for (const auto& call : g_npuCalls) EXPECT_NE(call.slot, "Spare");
}

TEST_F(NpuDetect, NoUsableImageIsAFailedLoad)
{
    info->SetHqImage(std::make_shared<cv::Mat>());
    EXPECT_EQ(Cal2D::LibapiDetectObj(info), -1994);
    info->SetHqImage(std::make_shared<cv::Mat>(10, 10, CV_8UC1));
    EXPECT_EQ(Cal2D::LibapiDetectObj(info), -1994);
    info->SetHqImage(nullptr);
    EXPECT_EQ(Cal2D::LibapiDetectObj(info), -1994);
    for (const auto& call : g_npuCalls) {
        EXPECT_NE(call.slot, "LoadDataset");
        EXPECT_NE(call.slot, "Unload");
    }
    EXPECT_EQ(Cal2D::LibapiDetectObj(nullptr), -1);
}

TEST_F(NpuDetect, CountsWithoutEntriesAppendNothing)
{
    const struct {
        int count;
        const char* line;
        bool fileRewritten;
    } cases[] = {
        {0, " pfucLibApiSvpNpuGetModelExecuteResult() objs.count == 0", false},
        {129, " pfucLibApiSvpNpuGetModelExecuteResult() objs.count > 128", false},
        {INT_MAX, " pfucLibApiSvpNpuGetModelExecuteResult() objs.count > 128", false},
        {-3, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        WriteTextFile("roi_conners.txt", "1\n2\n");
        Script({Obj(100, 50, 200, 120, 3, 0.9f)});
        g_npuScript.result.count = c.count;
        LogCapture log("count_" + std::to_string(c.count));
        EXPECT_EQ(Cal2D::LibapiDetectObj(info), 0);
        const std::string text = log.End();

        EXPECT_EQ(info->GetSubRoiCount(), 0);
        EXPECT_NE(text.find("pfucLibApiSvpNpuGetModelExecuteResult objs.count = " + std::to_string(c.count)),
                  std::string::npos)
            << text;
        if (c.line != nullptr) {
            EXPECT_NE(text.find(c.line), std::string::npos) << text;
        }
        EXPECT_EQ(ReadTextFile("roi_conners.txt"), c.fileRewritten ? "" : "1\n2\n");
        EXPECT_NE(text.find("LibApiSvpNpuModelExecute success"), std::string::npos);
        EXPECT_EQ(CallNames(g_npuCalls).back(), "Unload");
    }
}

TEST_F(NpuDetect, KeepsOnlyTheConfiguredLabelScoringAboveTheThreshold)
{
    const float p = 0.5f;
    Script({
        Obj(10, 10, 300, 300, 3, p),                                   // equal: dropped
        Obj(20, 20, 300, 300, 3, std::nextafter(p, 1.0f)),              // just above: kept
        Obj(30, 30, 300, 300, 4, 0.99f),                               // other class
        Obj(40, 40, 300, 300, 3, std::numeric_limits<float>::quiet_NaN()),
        Obj(50, 50, 300, 300, 3, std::nextafter(p, 0.0f)),              // just below
        Obj(60, 60, 300, 300, 3, 1.0f),                                // kept
    });
    testing::internal::CaptureStdout();
    EXPECT_EQ(Cal2D::LibapiDetectObj(info), 0);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(Boxes(info), (std::vector<Box>{MakeBox(18, 18, 322, 322), MakeBox(58, 58, 362, 362)}));
    EXPECT_EQ(CountOccurrences(out, " label: 3 - "), 6u) << "every entry is printed, kept or not";
    EXPECT_NE(out.find(" label: 3 - 4 prob: 0.5 - 0.99\n"), std::string::npos) << out;
}

// Corners of one detection after offset, 2-px margin and clamping to the
// image's width and height themselves.
struct GeometryCase {
    const char* name;
    DetectObject obj;
    int offset;
    Box box;
};

class NpuBoxGeometry : public DetectTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(NpuBoxGeometry, CornersAreWidenedMovedAndClamped)
{
    const GeometryCase& c = GetParam();
    MutableConfig().roi_y_offset = c.offset;
    Script({c.obj});
    ASSERT_EQ(Cal2D::LibapiDetectObj(info), 0);
    ASSERT_EQ(Boxes(info), (std::vector<Box>{c.box}));

    std::vector<std::string> expected;
    for (const auto& p : c.box) {
        char x[32], y[32];
        std::snprintf(x, sizeof(x), "%g", p.x);
        std::snprintf(y, sizeof(y), "%g", p.y);
        expected.push_back(x);
        expected.push_back(y);
    }
    EXPECT_EQ(SplitLines(ReadTextFile("roi_conners.txt")), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, NpuBoxGeometry,
    ::testing::Values(
        GeometryCase{"inside", Obj(100, 50, 200, 120, 3, 0.9f), 0, MakeBox(98, 48, 302, 172)},
        GeometryCase{"origin", Obj(0, 0, 50, 40, 3, 0.9f), 0, MakeBox(0, 0, 52, 42)},
        GeometryCase{"right_edge", Obj(500, 100, 99, 50, 3, 0.9f), 0, MakeBox(498, 98, 600, 152)},
        GeometryCase{"bottom_edge", Obj(10, 300, 50, 98, 3, 0.9f), 0, MakeBox(8, 298, 62, 400)},
        GeometryCase{"offset", Obj(100, 50, 200, 120, 3, 0.9f), 100, MakeBox(98, 148, 302, 272)},
        GeometryCase{"offset_past_bottom", Obj(100, 250, 200, 120, 3, 0.9f), 100, MakeBox(98, 348, 302, 400)},
        GeometryCase{"negative_offset", Obj(100, 50, 200, 120, 3, 0.9f), -60, MakeBox(98, 0, 302, 112)},
        GeometryCase{"garbage_max", Obj(INT_MAX, INT_MAX, INT_MAX, INT_MAX, 3, 0.9f), 0, MakeBox(600, 400, 600, 400)},
        GeometryCase{"garbage_min", Obj(INT_MIN, INT_MIN, INT_MIN, INT_MIN, 3, 0.9f), INT_MIN, MakeBox(0, 0, 0, 0)},
        GeometryCase{"garbage_mixed", Obj(INT_MIN, INT_MAX, INT_MAX, -5, 3, 0.9f), INT_MAX, MakeBox(0, 400, 1, 400)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NpuDetect, TheSixteenthPlateIsFlaggedOnce)
{
    std::vector<DetectObject> objs;
    for (int i = 0; i < 20; ++i) objs.push_back(Obj(10 + i, 10, 100, 100, 3, 0.9f));
    Script(objs);
    LogCapture log("sixteen");
    EXPECT_EQ(Cal2D::LibapiDetectObj(info), 0);
    const std::string text = log.End();

    EXPECT_EQ(info->GetSubRoiCount(), 20);
    EXPECT_EQ(CountOccurrences(text, "[ERROR] pfucLibApiSvpNpuGetModelExecuteResult() objs.count > 16"), 1u);
    EXPECT_EQ(CountOccurrences(text, "measureInfo->GetSubRois().size() is "), 19u);
    EXPECT_NE(text.find("measureInfo->GetSubRois().size() is 15\n"), std::string::npos);
    EXPECT_EQ(text.find("measureInfo->GetSubRois().size() is 16\n"), std::string::npos);
    EXPECT_NE(text.find("measureInfo->GetSubRois().size() is 17\n"), std::string::npos);
    EXPECT_EQ(SplitLines(ReadTextFile("roi_conners.txt")).size(), 160u);
}

TEST_F(NpuDetect, FullResultOfOneHundredTwentyEightEntries)
{
    std::vector<DetectObject> objs;
    for (int i = 0; i < kDetectMaxObjects; ++i) objs.push_back(Obj(i, i, 10, 10, i % 2 == 0 ? 3 : 1, 0.9f));
    Script(objs);
    EXPECT_EQ(Cal2D::LibapiDetectObj(info), 0);
    EXPECT_EQ(info->GetSubRoiCount(), 64);
    EXPECT_EQ(Boxes(info).back(), MakeBox(124, 124, 138, 138));
}

// ---- box file ----

class FileDetect : public DetectTest {
protected:
    void SetUp() override
    {
        DetectTest::SetUp();
        MutableConfig().npu_fake = "true";
    }
};

TEST_F(FileDetect, EveryCompleteGroupOfEightIsOneBoxTakenAsItStands)
{
    WriteTextFile("./roi_conners.txt",
                  "-5 -6 700.5 -6\n700.5 900 -5 900\n"
                  "1 2 3 4 5 6 7 8\n"
                  "9\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(Cal2D::LibapiDetectObj(info), 0);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(Boxes(info), (std::vector<Box>{{{-5, -6}, {700.5f, -6}, {700.5f, 900}, {-5, 900}},
                                              {{1, 2}, {3, 4}, {5, 6}, {7, 8}}}));
    EXPECT_EQ(out, "浮点数读取完成。\n");
    EXPECT_TRUE(g_npuCalls.empty());
}

TEST_F(FileDetect, ReadingStopsAtTheFirstNonNumber)
{
    WriteTextFile("./roi_conners.txt", "1 2 3 4 5 6 7 8 9 10 11 12 box 13 14 15 16");
    EXPECT_EQ(Cal2D::LibapiDetectObj(info), 0);
    EXPECT_EQ(info->GetSubRoiCount(), 1);
}

// A host's global locale (a decimal comma, dots grouping thousands) does not
// change the boxes: "700.5" stays 700.5 and "1.234" is no 1234.
TEST_F(FileDetect, HostLocaleDoesNotChangeTheBoxes)
{
    const GermanLocale german;
    WriteTextFile("./roi_conners.txt", "-5 -6 700.5 -6 700.5 900 -5 900\n1.234 2 3 4 5 6 7 8\n");
    german.UseInCpp();
    testing::internal::CaptureStdout();
    EXPECT_EQ(Cal2D::LibapiDetectObj(info), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Boxes(info), (std::vector<Box>{{{-5, -6}, {700.5f, -6}, {700.5f, 900}, {-5, 900}},
                                              {{1.234f, 2}, {3, 4}, {5, 6}, {7, 8}}}));
}

TEST_F(FileDetect, EmptyFileGivesNoPlate)
{
    WriteTextFile("./roi_conners.txt", "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(Cal2D::LibapiDetectObj(info), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "浮点数读取完成。\n");
    EXPECT_EQ(info->GetSubRoiCount(), 0);
}

TEST_F(FileDetect, MissingFileFails)
{
    std::remove("./roi_conners.txt");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Cal2D::LibapiDetectObj(info), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "无法打开文件进行读取。\n");
    EXPECT_EQ(info->GetSubRoiCount(), 0);
}

// Each once blocked the detection for ever or read without end; now each is
// a box file that cannot be read, with a line saying why.
TEST_F(FileDetect, BoxFileThatIsNoRegularFileOrTooLargeFails)
{
    const char* const path = "./roi_conners.txt";
    const auto cases = NonRegularFiles(1u << 20, "1 2 3 4 5 6 7 8\n");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path);
        c.make(path);
        LogCapture log("box_file_" + std::to_string(n++));
        testing::internal::CaptureStderr();
        EXPECT_EQ(Cal2D::LibapiDetectObj(info), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string text = log.End();
        EXPECT_NE(err.find("无法打开文件进行读取。\n"), std::string::npos) << err;
        EXPECT_NE(text.find(std::string(path) + " not read: " + c.reason), std::string::npos) << text;
        EXPECT_EQ(info->GetSubRoiCount(), 0);
    }
    std::filesystem::remove_all(path);
}

TEST_F(DetectTest, FileWrittenByTheNpuReadsBackAsTheSameBoxes)
{
    Script({Obj(0, 0, 80, 60, 3, 0.9f), Obj(550, 370, 100, 100, 3, 0.9f), Obj(200, 100, 123, 77, 3, 0.8f),
            Obj(5, 5, 5, 5, 9, 0.9f)});
    MutableConfig().roi_y_offset = 7;
    ASSERT_EQ(Cal2D::LibapiDetectObj(info), 0);
    const std::vector<Box> fromNpu = Boxes(info);
    ASSERT_EQ(fromNpu.size(), 3u);

    info = MeasureInfo::Init(1, "test");
    MutableConfig().npu_fake = "true";
    g_npuCalls.clear();
    ASSERT_EQ(Cal2D::LibapiDetectObj(info), 0);
    EXPECT_EQ(Boxes(info), fromNpu);
    EXPECT_TRUE(g_npuCalls.empty());
}

// Under a host's locale that groups thousands, a corner at 1205 must not be
// written as "1.205" and read back as 1.205.
TEST_F(DetectTest, FileWrittenUnderAHostLocaleReadsBackAsTheSameBoxes)
{
    const GermanLocale german;
    german.UseInCpp();
    image = std::make_shared<cv::Mat>(1500, 2000, CV_8UC3, cv::Scalar::all(80));
    info->SetHqImage(image);
    Script({Obj(1200, 1100, 300, 200, 3, 0.9f)});
    ASSERT_EQ(Cal2D::LibapiDetectObj(info), 0);
    const std::vector<Box> fromNpu = Boxes(info);
    ASSERT_EQ(fromNpu.size(), 1u);
    ASSERT_GT(fromNpu[0][1].x, 1000.f);

    info = MeasureInfo::Init(1, "test");
    MutableConfig().npu_fake = "true";
    ASSERT_EQ(Cal2D::LibapiDetectObj(info), 0);
    EXPECT_EQ(Boxes(info), fromNpu);
}

}  // namespace
