// The ROI stages as the pipeline builds them: the distributor and its ten
// workers, fed with one "roi_start" message per plate of a rendered scene.
// Ten plates at once exercise the workers in parallel (run it under a
// sanitizer to check the sharing).

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../corners/PlateScene.h"
#include "CaptureTestSupport.h"
#include "RoiScene.h"
#include "algorithm/Libapi2D3D.h"
#include "plugins/MsgBase.h"
#include "plugins/PlguinRoi.h"
#include "thead/LibapiPluginFactory.h"
#include "thead/LibapiQueues.h"

using namespace capture_test;

namespace {

constexpr int kWorkers = 10;

void BuildRoiStages()
{
    static const bool built = [] {
        LibapiProcessThreadPtr start = CreatePluginThread<PlguinRoi>("_t_PluginRoiStart");
        for (int i = 1; i <= kWorkers; ++i)
            start->addNextThread(CreatePluginThread<PlguinRoi>("_t_PluginRoi" + std::to_string(i)).get());
        return true;
    }();
    (void)built;
}

// Posts the run's messages as the camera stage does; false when one is refused.
bool PostPlates(int count, int32_t run = 0)
{
    for (int i = 0; i < count; ++i) {
        MsgBase* msg = new MsgBase();
        msg->nValue = run;
        msg->strCommand = "roi_start";
        msg->nRoiCount = count;
        msg->nRoiIndex = i;
        msg->AddRef();
        if (pushToQueue("_t_PluginRoiStart", msg) != 0) {
            if (msg->Release() == 0) msg->Free();
            return false;
        }
    }
    return true;
}

// The camera waits without a limit; a test must not.
bool WaitAllDone(std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (MsgBase::bAllRoisConnersCheckIsEnd.exchange(false)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

int DoneCount()
{
    std::lock_guard<std::mutex> lock(g_roiCountMutex);
    return g_nRoiDoneCount;
}

class RoiStages : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scene = new RoiScene(RenderRoiScene(5, 2));
        BuildRoiStages();
    }
    static void TearDownTestSuite()
    {
        delete scene;
        scene = nullptr;
    }

    void SetUp() override
    {
        info = MeasureInfo::Init(1, "test");
        info->SetRun(0);
        info->SetHqImage(std::make_shared<cv::Mat>(scene->image));
        Config& cfg = MutableConfig();
        cfg.conners_detect_fake = "false";
        cfg.w = scene->image.cols;
        cfg.h = scene->image.rows;
        cfg.fx = cfg.fy = 2000.0f;
        cfg.cx = scene->image.cols / 2.0f;
        cfg.cy = scene->image.rows / 2.0f;
        cfg.k1 = cfg.k2 = cfg.p1 = cfg.p2 = cfg.k3 = 0.0f;
        for (int i = 0; i < kWorkers; ++i) std::filesystem::remove(std::to_string(i) + "_roi_image.png");
        MsgBase::bAllRoisConnersCheckIsEnd = false;
    }

    void AddPlates(const std::vector<std::vector<cv::Point2f>>& boxes)
    {
        for (const auto& box : boxes) {
            auto roi = std::make_shared<CSubRoi>();
            roi->mId = 31;
            roi->mBoxConners = box;
            info->AddSubRoi(roi);
        }
    }

    static RoiScene* scene;
    MeasureInfo* info = nullptr;
};

RoiScene* RoiStages::scene = nullptr;

TEST_F(RoiStages, TenWorkersFindTheCornersOfTenPlatesAtOnce)
{
    ASSERT_EQ(scene->plates.size(), static_cast<size_t>(kWorkers));
    std::vector<std::vector<cv::Point2f>> boxes;
    for (const auto& p : scene->plates) boxes.push_back(p.box);
    AddPlates(boxes);

    ASSERT_TRUE(PostPlates(kWorkers));
    ASSERT_TRUE(WaitAllDone(std::chrono::seconds(240)));

    const std::vector<CSubRoi> plates = info->CopySubRois();
    for (int i = 0; i < kWorkers; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(plates[i].mSuccess);
        EXPECT_LT(MaxCornerError(plates[i].mInnerConners2D, scene->plates[i].corners), 1.5);
        EXPECT_EQ(plates[i].mEdgeMidpoints2D.size(), 4u);
        EXPECT_TRUE(std::filesystem::exists(std::to_string(i) + "_roi_image.png"));
    }
    EXPECT_EQ(DoneCount(), 0);
}

// Rejected, failed and found plates all count: the flag rises once per run,
// tagged with the run, and the counter is ready for the next one.
TEST_F(RoiStages, MixedRunsEachEndWithTheFlag)
{
    const auto tooSmall = [](float x) {
        return std::vector<cv::Point2f>{{x, 300}, {x + 100, 300}, {x + 100, 400}, {x, 400}};
    };
    // The last cell painted over: its box holds no plate to find.
    auto image = std::make_shared<cv::Mat>(scene->image.clone());
    (*image)(cv::Rect(1800, 600, kSceneCell, kSceneCell)).setTo(cv::Scalar(92, 90, 88));
    const std::vector<cv::Point2f> blank = {{1850, 650}, {2150, 650}, {2150, 950}, {1850, 950}};
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const int32_t runNumber = 100 + run;
        info = MeasureInfo::Init(1, "test");
        info->SetRun(runNumber);
        info->SetHqImage(image);
        AddPlates({tooSmall(300), scene->plates[3].box, blank, tooSmall(900), scene->plates[7].box,
                   tooSmall(1500), tooSmall(1800)});
        ASSERT_TRUE(PostPlates(7, runNumber));
        ASSERT_TRUE(MsgBase::WaitBool(MsgBase::bAllRoisConnersCheckIsEnd, runNumber, 240.0));

        const std::vector<CSubRoi> plates = info->CopySubRois();
        EXPECT_TRUE(plates[1].mSuccess);
        EXPECT_TRUE(plates[4].mSuccess);
        EXPECT_LT(MaxCornerError(plates[4].mInnerConners2D, scene->plates[7].corners), 1.5);
        for (int i : {0, 2, 3, 5, 6}) EXPECT_FALSE(plates[i].mSuccess) << i;
        EXPECT_FALSE(std::filesystem::exists("0_roi_image.png"));
        EXPECT_TRUE(std::filesystem::exists("2_roi_image.png")) << "searched, so written";
        EXPECT_EQ(DoneCount(), 0);
    }
}

}  // namespace
