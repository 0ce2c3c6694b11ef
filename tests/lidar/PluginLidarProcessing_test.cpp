// The lidar plug-in driven through its own stage queue, with the camera
// plug-in's decisions given by the test.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <open3d/geometry/PointCloud.h>

#include "FakeLidarDriver.h"
#include "LidarTestSupport.h"
#include "algorithm/Libapi2D3D.h"
#include "algorithm/Libapi3d.h"
#include "plugins/MsgBase.h"
#include "plugins/PluginLidarProcessing.h"
#include "thead/LibapiPluginFactory.h"
#include "thead/LibapiQueues.h"

namespace {

using namespace std::chrono_literals;

const char kQueue[] = "_t_PlguinLidarPro";
constexpr auto kPatience = 60s;   // only guards against a hang

// Camera intrinsics of the scene; points at depth 2 m.
constexpr double kF = 5000, kCx = 4672, kCy = 3500, kDepth = 2;

// The lidar point that the camera sees at pixel (u, v).
cv::Point3d AtPixel(double u, double v)
{
    return {(u - kCx) * kDepth / kF, (v - kCy) * kDepth / kF, kDepth};
}

std::vector<cv::Point2f> Square(float x0, float y0, float x1, float y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// ---------------------------------------------------------------- observers

std::mutex g_mutex;
std::condition_variable g_cond;
std::vector<int> g_events;
int g_results = 0;         // OnProcess calls finished
int g_lastResult = 0;
int g_ends = 0;            // OnProcessEnd calls

void RecordEvent(LibapiRecord* record)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_events.push_back(record->nCode);
    g_cond.notify_all();
}

// The plug-in as the stage hosts it, plus a record of what it returned.
class ObservedLidarPlugin : public PluginLidarProcessing {
public:
    int OnProcess(LibapiThread* thread, LibapiMsg* pMsg) override
    {
        const int r = PluginLidarProcessing::OnProcess(thread, pMsg);
        std::lock_guard<std::mutex> lock(g_mutex);
        g_lastResult = r;
        ++g_results;
        g_cond.notify_all();
        return r;
    }
    void OnProcessEnd(LibapiThread* thread, LibapiMsg* pMsg) override
    {
        PluginLidarProcessing::OnProcessEnd(thread, pMsg);
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_ends;
        g_cond.notify_all();
    }
};

class LidarPluginTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // One stage for every suite of this file.
        static const bool created = [] {
            MsgBase::SetCallback(&RecordEvent);
            CreatePluginThread<ObservedLidarPlugin>(kQueue);
            return true;
        }();
        (void)created;
    }

    void SetUp() override
    {
        ResetLidarHandOver();
        s_started = false;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_events.clear();
            m_resultsBefore = g_results;
            m_endsBefore = g_ends;
        }
        MsgBase::bLidarProcessIsEnd.store(false);
        // kk is fixed for a process; a case that changes it must not find the
        // corrected cloud still shared with the cropped one by an earlier case.
        g_correctedCloud.reset();
        Config& cfg = MutableConfig();
        cfg.fx = cfg.fy = static_cast<float>(kF);
        cfg.cx = static_cast<float>(kCx);
        cfg.cy = static_cast<float>(kCy);
        cfg.r = cfg.p = cfg.y = cfg.tx = cfg.ty = cfg.tz = 0;
        cfg.kk = 0;
        cfg.dminx = cfg.dminy = -10;
        cfg.dmaxx = cfg.dmaxy = 10;
        cfg.dminz = 0;
        cfg.dmaxz = 10;
        cfg.save_cload = "";
        cfg.cloud_need_points_size = 600000;
        cfg.lidar_cap_fake = "true";
        cfg.fake_lidar_fpath = "scene.xyz";
        WriteScene();

        if (!m_withStore)
            return;
        // Plate 0 and 1 overlap; plate 2's corner search failed.
        MeasureInfo* info = MeasureInfo::Init(1, "test");
        for (const auto& corners : {Square(4000, 3000, 4400, 3400), Square(4200, 3200, 4600, 3600),
                                    std::vector<cv::Point2f>{}}) {
            auto roi = std::make_shared<CSubRoi>();
            roi->mInnerConners2D = corners;
            info->AddSubRoi(roi);
        }
    }

    void TearDown() override
    {
        // A failed case must not leave the stage waiting for a decision.
        if (StillRunning()) {
            Decide(3);
            Finished();
        }
        driver.Unbind();
        ResetLidarHandOver();
    }

    // (4100, 3100) lies in plate 0 only, (4300, 3300) in plates 0 and 1,
    // (4500, 3500) in plate 1 only, (8000, 6000) in none; one point lies
    // behind the camera.
    static void WriteScene()
    {
        std::string text;
        char line[128];
        for (const cv::Point3d& p : {AtPixel(4100, 3100), AtPixel(4300, 3300), AtPixel(4500, 3500),
                                     AtPixel(8000, 6000)}) {
            std::snprintf(line, sizeof(line), "%.17g %.17g %.17g\n", p.x, p.y, p.z);
            text += line;
        }
        text += "0.25 0.25 -2\n";
        WriteTextFile("scene.xyz", text);
    }

    // Each start is a run of its own number; decisions and the done flag are
    // those of that run.
    static void Start()
    {
        s_run = NextRun();
        s_started = true;
        auto* msg = new MsgBase();
        msg->strCommand = "StartDetection";
        msg->nValue = s_run;
        msg->AddRef();
        ASSERT_EQ(0, pushToQueue(kQueue, msg));
    }

    // Waits until OnProcess and OnProcessEnd have run for the message.
    int Finished()
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        const bool done = g_cond.wait_for(lock, kPatience, [&] {
            return g_results > m_resultsBefore && g_ends > m_endsBefore;
        });
        EXPECT_TRUE(done) << "the plug-in did not finish";
        s_started = false;
        return g_lastResult;
    }

    bool StillRunning()
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        return g_results == m_resultsBefore;
    }

    bool WaitForEvents(size_t n)
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        return g_cond.wait_for(lock, kPatience, [&] { return g_events.size() >= n; });
    }

    std::vector<int> Events()
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        return g_events;
    }

    // For the run started and not yet finished, else for the next one.
    static void Decide(int state)
    {
        MsgBase::SetState(MsgBase::StateWord::kCameraState, state, s_started ? s_run : s_run + 1);
    }

    static void WaitDone()
    {
        EXPECT_TRUE(MsgBase::WaitBool(MsgBase::bLidarProcessIsEnd, s_run, kPatience.count()))
            << "no done flag of run " << s_run;
    }

    static int32_t NextRun() { return s_run + 1; }

    static inline int32_t s_run = 0;
    static inline bool s_started = false;

    static CSubRoi Plate(int i)
    {
        CSubRoi copy;
        MeasureInfo::Get()->ReadSubRoi(i, [&](const CSubRoi& roi) { copy = roi; });
        return copy;
    }

    FakeLidarDriver driver;
    bool m_withStore = true;
    int m_resultsBefore = 0;
    int m_endsBefore = 0;
};

// Declared first so that it runs before any case creates the store.
class LidarPluginNoStoreTest : public LidarPluginTest {
protected:
    LidarPluginNoStoreTest() { m_withStore = false; }
};

TEST_F(LidarPluginNoStoreTest, WithoutStoreTheCameraIsStillReleased)
{
    if (MeasureInfo::Get() != nullptr)
        GTEST_SKIP() << "the store already exists in this process";
    Decide(1);
    Start();
    WaitDone();
    EXPECT_EQ(-999, Finished());
    EXPECT_EQ((std::vector<int>{-999}), Events());
}

TEST_F(LidarPluginTest, ContinueGivesEachPlateItsPointsAndRaisesTheDoneFlag)
{
    Decide(1);
    Start();
    WaitDone();
    EXPECT_EQ(0, Finished());
    EXPECT_TRUE(Events().empty());

    const CSubRoi a = Plate(0), b = Plate(1), failed = Plate(2);
    ASSERT_EQ(2u, a.mLidarPoints2D.size());
    ASSERT_EQ(2u, a.mLidarPoints3D.size());
    EXPECT_NEAR(4100, a.mLidarPoints2D[0].x, 0.01);
    EXPECT_NEAR(3100, a.mLidarPoints2D[0].y, 0.01);
    // Inside both plates: the first one listed takes it.
    EXPECT_NEAR(4300, a.mLidarPoints2D[1].x, 0.01);
    EXPECT_NEAR(kDepth, a.mLidarPoints3D[1].z, 1e-6);
    EXPECT_NEAR(AtPixel(4300, 3300).x, a.mLidarPoints3D[1].x, 1e-6);
    ASSERT_EQ(1u, b.mLidarPoints2D.size());
    EXPECT_NEAR(4500, b.mLidarPoints2D[0].x, 0.01);
    EXPECT_TRUE(failed.mLidarPoints2D.empty());
    EXPECT_TRUE(failed.mLidarPoints3D.empty());

    const MatPtr image = MeasureInfo::Get()->GetProjectionImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(7000, image->rows);
    EXPECT_EQ(9344, image->cols);
    EXPECT_EQ(CV_32FC3, image->type());
    EXPECT_EQ(0, cv::countNonZero(image->reshape(1)));

    // With no height correction the corrected cloud is the cropped one.
    EXPECT_EQ(g_filteredCloud.get(), g_correctedCloud.get());
    // The point behind the camera does not survive the crop.
    EXPECT_EQ(4u, g_cloudPointsVec.size());

    // The next run projects into the same image object.
    MeasureInfo::Init(1, "test");
    MeasureInfo::Get()->AddSubRoi(std::make_shared<CSubRoi>());
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        m_resultsBefore = g_results;
        m_endsBefore = g_ends;
    }
    Decide(1);
    Start();
    WaitDone();
    EXPECT_EQ(0, Finished());
    EXPECT_EQ(image.get(), MeasureInfo::Get()->GetProjectionImage().get());
}

TEST_F(LidarPluginTest, RestartCapturesAgainWithoutSendingAnything)
{
    MutableConfig().lidar_cap_fake = "";
    driver.SetFrame({{0.1f, 0.1f, 2, 0x10}});
    driver.Bind();
    Decide(2);
    Start();
    // The second capture has begun once the driver sees Start after Init.
    for (auto until = std::chrono::steady_clock::now() + kPatience;
         driver.startCalls.load() == 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(1, driver.initCalls.load());
    ASSERT_EQ(1, driver.startCalls.load());
    EXPECT_TRUE(StillRunning());
    Decide(1);
    WaitDone();
    EXPECT_EQ(0, Finished());
    EXPECT_EQ(2, driver.stopCalls.load());
    EXPECT_TRUE(Events().empty());
}

struct StopCase {
    const char* name;
    float dmaxz;   // 0 keeps nothing
    int expected;
};

class LidarPluginStopTest : public LidarPluginTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(LidarPluginStopTest, StopReturnsTheConversionResult)
{
    MutableConfig().dmaxz = GetParam().dmaxz;
    Decide(3);
    Start();
    EXPECT_EQ(GetParam().expected, Finished());
    EXPECT_FALSE(MsgBase::bLidarProcessIsEnd.load());
}

INSTANTIATE_TEST_SUITE_P(Stop, LidarPluginStopTest,
                         ::testing::Values(StopCase{"points", 10, 0}, StopCase{"empty_crop", 0, -556}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(LidarPluginTest, EmptyCropFailsTheProjectionAndStoresNoImage)
{
    // A successful run first, so that an image is stored.
    Decide(1);
    Start();
    WaitDone();
    ASSERT_EQ(0, Finished());
    ASSERT_TRUE(MeasureInfo::Get()->GetProjectionImage());

    {
        std::lock_guard<std::mutex> lock(g_mutex);
        m_resultsBefore = g_results;
        m_endsBefore = g_ends;
    }
    MutableConfig().dmaxz = 0;
    Decide(1);
    Start();
    WaitDone();
    EXPECT_EQ(-551, Finished());
    EXPECT_EQ((std::vector<int>{-556, -551}), Events());
    EXPECT_FALSE(MeasureInfo::Get()->GetProjectionImage());
}

TEST_F(LidarPluginTest, CaptureErrorIsSentAndTheDecisionStillAwaited)
{
    // A successful run leaves its image in the store.
    Decide(1);
    Start();
    WaitDone();
    ASSERT_EQ(0, Finished());
    const MatPtr before = MeasureInfo::Get()->GetProjectionImage();
    ASSERT_TRUE(before);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        m_resultsBefore = g_results;
        m_endsBefore = g_ends;
    }

    MutableConfig().fake_lidar_fpath = "no_such_file.ply";
    Start();
    ASSERT_TRUE(WaitForEvents(2));
    EXPECT_EQ((std::vector<int>{-1999, -556}), Events());
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(StillRunning());
    Decide(1);
    WaitDone();
    EXPECT_EQ(-558, Finished());
    EXPECT_EQ((std::vector<int>{-1999, -556, -558}), Events());
    // The earlier run's image stays.
    EXPECT_EQ(before.get(), MeasureInfo::Get()->GetProjectionImage().get());
}

TEST_F(LidarPluginTest, LidarThatNeverDeliversTimesOutLikeAnyCaptureError)
{
    MutableConfig().lidar_cap_fake = "";
    driver.deliver = false;
    driver.Bind(0.3);
    Decide(1);
    Start();
    WaitDone();
    EXPECT_EQ(-558, Finished());
    EXPECT_EQ((std::vector<int>{-1996, -556, -558}), Events());
    EXPECT_EQ(1, driver.stopCalls.load());
}

// Once Open3D threw on this file and the run ended with the save failure's code.
TEST_F(LidarPluginTest, CloudDeclaringMorePointsThanItHoldsIsACaptureError)
{
    WriteTextFile("huge.ply",
                  "ply\nformat binary_little_endian 1.0\nelement vertex 2000000000\nproperty float x\n"
                  "property float y\nproperty float z\nend_header\nAAAAAAAAAAAA");
    MutableConfig().fake_lidar_fpath = "huge.ply";
    Decide(1);
    Start();
    WaitDone();
    EXPECT_EQ(-558, Finished());
    EXPECT_EQ((std::vector<int>{-1999, -556, -558}), Events());
}

TEST_F(LidarPluginTest, ExceptionInTheCaptureEndsTheRunWithACodeOfItsOwn)
{
    ASSERT_NE(PluginLidarProcessing::kLidarException, Cal3D::kSaveFailed);
    MutableConfig().lidar_cap_fake = "";
    LidarDriverBinding throwing;
    throwing.init = [](void*) -> int { throw std::runtime_error("driver fault"); };
    throwing.start = [](int) -> int { throw std::runtime_error("driver fault"); };
    throwing.stop = [] { return 0; };
    CLidarHelper::Get()->BindDriver(throwing);
    Decide(1);
    Start();
    WaitDone();
    EXPECT_EQ(PluginLidarProcessing::kLidarException, Finished());
    EXPECT_EQ((std::vector<int>{PluginLidarProcessing::kLidarException}), Events());
}

TEST_F(LidarPluginTest, NoDriverBoundFailsTheCaptureAtOnce)
{
    MutableConfig().lidar_cap_fake = "";
    Decide(1);
    Start();
    WaitDone();
    EXPECT_EQ(-558, Finished());
    EXPECT_EQ((std::vector<int>{-1996, -556, -558}), Events());
}

TEST_F(LidarPluginTest, HeightCorrectionMakesASeparateCorrectedCloud)
{
    MutableConfig().kk = 0.5f;
    Decide(1);
    Start();
    WaitDone();
    EXPECT_EQ(0, Finished());
    EXPECT_NE(g_filteredCloud.get(), g_correctedCloud.get());
    ASSERT_FALSE(g_cloudPointsVec.empty());
    EXPECT_NEAR(kDepth - 0.5, g_cloudPointsVec[0].z, 1e-6);
}

}  // namespace
