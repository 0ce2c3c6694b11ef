// Each build runs in a fresh process: the thirteen stages must get the ids 0 to 12.

#include "plugins/LibapiPluginManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/thead/FreshProcess.h"
#include "thead/LibapiPluginFactory.h"
#include "thead/LibapiQueues.h"

namespace {

// The order matters: an entry's index is the queue id the first test expects and the stage's
// position in the thread list. Index 0 is the camera, 1 the lidar, 2 the ROI start stage and 3 to
// 12 the ten workers.
const std::vector<std::string> kStageNames = {
    "_t_PluginCameraPro", "_t_PlguinLidarPro", "_t_PluginRoiStart", "_t_PluginRoi1",
    "_t_PluginRoi2",      "_t_PluginRoi3",     "_t_PluginRoi4",     "_t_PluginRoi5",
    "_t_PluginRoi6",      "_t_PluginRoi7",     "_t_PluginRoi8",     "_t_PluginRoi9",
    "_t_PluginRoi10"};

TEST(LibapiPluginManager, BuildsTheThirteenStagesAndWiresTheRoiWorkers) {
    ExpectPassesInFreshProcess([] {
        LibapiPluginManager* manager = LibapiPluginManager::Get();
        EXPECT_EQ(manager, LibapiPluginManager::Get());
        // Camera, lidar, ROI is the order that yields the ids checked below; swapping these calls
        // would shift them.
        EXPECT_EQ(manager->CreateCameraPlugin(nullptr), 0);
        EXPECT_EQ(manager->CreateLidarPlugin(nullptr), 0);
        EXPECT_EQ(manager->CreateRoiPlugins(nullptr), 0);
        EXPECT_EQ(manager->InitPluginConfig(nullptr, nullptr), 0);

        const std::vector<LibapiQueuePtr> queues = getQueueList();
        // Fatal on mismatch, because the loop indexes kStageNames by queue position and a longer
        // list would read past its end.
        ASSERT_EQ(queues.size(), kStageNames.size());
        for (size_t i = 0; i < queues.size(); ++i) {
            EXPECT_EQ(queues[i]->getId(), int(i));
            EXPECT_EQ(queues[i]->getName(), kStageNames[i]);
        }

        const std::vector<LibapiProcessThreadPtr>& stages = GetThreadList().threads;
        ASSERT_EQ(stages.size(), kStageNames.size());
        for (size_t i = 0; i < stages.size(); ++i) {
            EXPECT_EQ(stages[i]->getState(), THREAD_RUNNING);
            EXPECT_EQ(stages[i]->getParent(), nullptr);
            // Only the ROI start stage hands messages on: to the ten workers, in order.
            const auto& next = stages[i]->getNextThreads();
            if (i != 2) {
                EXPECT_TRUE(next.empty()) << kStageNames[i];
                continue;
            }
            ASSERT_EQ(next.size(), 10u);
            // Worker k sits three places further on in the thread list: k = 0 is _t_PluginRoi1 at
            // index 3, k = 9 is _t_PluginRoi10 at index 12.
            for (size_t k = 0; k < next.size(); ++k) EXPECT_EQ(next[k], stages[3 + k].get());
        }
    });
}

// A host that bound stage names first: those stages are refused and reported,
// the others run, and the ROI start stage points only at running workers.
TEST(LibapiPluginManager, StagesWhoseQueueTheHostBoundAreReported) {
    ExpectPassesInFreshProcess([] {
        // Ids 100 and 101 lie outside 0 to 12, so these queues collide with the stages by name
        // alone.
        ASSERT_TRUE(createQueue(100, "_t_PlguinLidarPro"));
        ASSERT_TRUE(createQueue(101, "_t_PluginRoi4"));
        LibapiPluginManager* manager = LibapiPluginManager::Get();
        testing::internal::CaptureStdout();
        EXPECT_EQ(manager->CreateCameraPlugin(nullptr), 0);
        EXPECT_EQ(manager->CreateLidarPlugin(nullptr), -1);
        // One refused worker is enough for -1, yet the other ROI stages are still created, as the
        // count below shows.
        EXPECT_EQ(manager->CreateRoiPlugins(nullptr), -1);
        // Ends the capture, so output from later checks reaches the console again.
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("_t_PlguinLidarPro thread start!"), std::string::npos) << out;
        EXPECT_EQ(out.find("_t_PluginRoi4 thread start!"), std::string::npos) << out;

        const std::vector<LibapiProcessThreadPtr>& stages = GetThreadList().threads;
        // 13 names less the two refused stages leaves 11.
        ASSERT_EQ(stages.size(), kStageNames.size() - 2);
        for (const LibapiProcessThreadPtr& stage : stages) {
            EXPECT_NE(stage->getName(), "_t_PlguinLidarPro");
            EXPECT_NE(stage->getName(), "_t_PluginRoi4");
            EXPECT_EQ(stage->getState(), THREAD_RUNNING) << stage->getName();
        }
        // The host's own queue keeps the name and its id; the refused stage did not replace it.
        EXPECT_EQ(findQueueByName("_t_PlguinLidarPro")->getId(), 100);
        // Without the lidar stage the ROI start stage moves up from index 2 to 1.
        const LibapiProcessThreadPtr& roiStart = stages[1];
        ASSERT_EQ(roiStart->getName(), "_t_PluginRoiStart");
        const auto& next = roiStart->getNextThreads();
        ASSERT_EQ(next.size(), 9u);
        // Fatal on null, since entries are dereferenced right after.
        for (const LibapiProcessThread* worker : next) ASSERT_NE(worker, nullptr);
        // The refused worker leaves no gap: _t_PluginRoi3 stays at index 2 and _t_PluginRoi5 moves
        // up from 4 to 3.
        EXPECT_EQ(next[2]->getName(), "_t_PluginRoi3");
        EXPECT_EQ(next[3]->getName(), "_t_PluginRoi5");
    });
}

}  // namespace
