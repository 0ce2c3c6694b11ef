// The process must exit with its stages still running (CTest's time-out
// catches a hang at unload).

#include "thead/LibapiPluginFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "FreshProcess.h"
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
    ExpectPassesInFreshProcess([] {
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
    });
}

// A host that bound a stage's name or id first gets no inert stage in its
// place: nothing started, announced or listed, and its own queue untouched.
TEST(CreatePluginThread, RefusedQueueGivesNoStage) {
    const size_t before = GetThreadList().threads.size();
    const LibapiQueuePtr hostByName = createQueue(900, "host_took_this_name");
    ASSERT_NE(hostByName, nullptr);

    testing::internal::CaptureStdout();
    const auto refused = CreatePluginThread<LidarLike>("host_took_this_name");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(out.find("thread start!"), std::string::npos) << out;
    EXPECT_EQ(GetThreadList().threads.size(), before);
    EXPECT_EQ(findQueueByName("host_took_this_name"), hostByName);
    EXPECT_FALSE(hostByName->isClosed());

    // The next automatic id is taken by the host: refused the same way. The
    // probe stays listed, so a repeated run needs a name of its own.
    static int round = 0;
    const auto probe = CreatePluginThread<LidarLike>("id_probe_" + std::to_string(++round));
    ASSERT_NE(probe, nullptr);
    const LibapiQueuePtr hostById = createQueue(probe->getId() + 1, "host_took_the_next_id");
    ASSERT_NE(hostById, nullptr);
    EXPECT_EQ(CreatePluginThread<LidarLike>("stage_with_a_taken_id"), nullptr);
    EXPECT_EQ(findQueueByName("stage_with_a_taken_id"), nullptr);
    EXPECT_EQ(GetThreadList().threads.size(), before + 1);
    destroyQueue(hostByName.get());
    destroyQueue(hostById.get());
}

// Fresh: the type's name can be registered once per process.
TEST(CreatePluginThread, EmptyNameTakesTheTypeNameAndTheListGrows) {
    ExpectPassesInFreshProcess([] {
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
    });
}

// Keeps the in-flight message reachable: a queue destroyed at exit leaves the
// counts of what it still holds alone, so whether the stage popped it first is
// a matter of timing.
LibapiMsg* volatile g_inFlight = nullptr;

TEST(CreatePluginThread, ProcessExitsWithStagesBlockedInPop) {
    // Leave a message on its way and every stage waiting: unload must stop
    // and wake them all.
    static int round = 0;
    const auto stage = CreatePluginThread<LidarLike>("exit_probe_" + std::to_string(++round));
    ASSERT_NE(stage, nullptr);
    CountedMsg* m = NewCountedMsg();
    m->AddRef();  // ours, never dropped
    g_inFlight = m;
    m->AddRef();
    EXPECT_TRUE(stage->push(m));
    SUCCEED();
}

}  // namespace
