// Runs in a process of its own: the id counter and the stage list start fresh,
// and the process must exit with its stages still running (CTest's time-out
// catches a hang at unload).

#include "thead/LibapiPluginFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "TestMessages.h"

namespace {

using namespace std::chrono_literals;

struct CameraLike : BaseRunnable {
    inline static std::atomic<int> seen{0};
    int OnProcess(LibapiThread*, LibapiMsg*) override {
        ++seen;
        return 0;
    }
};
struct LidarLike : BaseRunnable {};

TEST(CreatePluginThread, FirstStagesGetIdsFromZeroAndQueuesOfTheirNames) {
    testing::internal::CaptureStdout();
    const auto camera = CreatePluginThread<CameraLike>("_t_PluginCameraPro");
    const auto lidar = CreatePluginThread<LidarLike>("_t_PlguinLidarPro");
    const auto roi = CreatePluginThread<LidarLike>("_t_PluginRoiStart");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("_t_PluginCameraPro thread start! "), std::string::npos) << out;

    EXPECT_EQ(camera->getId(), 0);
    EXPECT_EQ(lidar->getId(), 1);
    EXPECT_EQ(roi->getId(), 2);
    for (const auto& stage : {camera, lidar, roi}) {
        EXPECT_EQ(stage->getState(), THREAD_RUNNING);
        const LibapiQueuePtr q = findQueueByName(stage->getName());
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->getId(), stage->getId());
    }
    // An explicit id leaves the counter alone.
    LibapiThread explicitId(7, "explicit_7", nullptr);
    LibapiThread next(-1, "auto_after_explicit", nullptr);
    EXPECT_EQ(explicitId.getId(), 7);
    EXPECT_EQ(next.getId(), 3);
}

TEST(CreatePluginThread, EmptyNameTakesTheTypeNameAndTheListGrows) {
    const size_t before = GetThreadList().threads.size();
    const auto stage = CreatePluginThread<CameraLike>("");
    EXPECT_EQ(GetThreadList().threads.size(), before + 1);
    EXPECT_EQ(stage->getName(), typeid(CameraLike*).name());
    EXPECT_EQ(findQueueByName(stage->getName()), stage->getQueue());

    const int seenBefore = CameraLike::seen;
    CountedMsg* m = NewCountedMsg();
    m->AddRef();
    ASSERT_EQ(pushToQueue(stage->getName().c_str(), m), 0);
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (CameraLike::seen == seenBefore && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(CameraLike::seen, seenBefore + 1);
}

// Keeps the in-flight message reachable: a queue destroyed at exit leaves the
// counts of what it still holds alone, so whether the stage popped it first is
// a matter of timing.
LibapiMsg* volatile g_inFlight = nullptr;

TEST(CreatePluginThread, ProcessExitsWithStagesBlockedInPop) {
    // Leave a message on its way and every stage waiting: unload must stop
    // and wake them all.
    const auto stage = CreatePluginThread<LidarLike>("exit_probe");
    CountedMsg* m = NewCountedMsg();
    m->AddRef();  // ours, never dropped
    g_inFlight = m;
    m->AddRef();
    EXPECT_TRUE(stage->push(m));
    SUCCEED();
}

}  // namespace
