// The whole pipeline in this process on a copy of the sample wall scene
// (every device replaced by a file): a start message sent to one side alone
// must not spoil the run that starts after it. A lone camera pass ends -555
// once its lidar wait runs out; the bound of that wait is cut short from the
// 1008 record of the lone pass on, so each lone pass takes seconds.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "Libapi.h"
#include "plugins/MsgBase.h"
#include "tools/BimTable.h"

namespace {

constexpr double kLoneBound = 1.0;
constexpr double kDefaultBound = 60.0;
// Only guards against a hang; a run ends in seconds.
constexpr auto kPatience = std::chrono::seconds(200);
const char* const kCameraQueue = "_t_PluginCameraPro";

std::mutex g_mutex;
std::condition_variable g_cond;
std::vector<int32_t> g_codes;
std::vector<LibapiRoiRecord> g_finalPlates;
bool g_lonePass = false;

// A host slow in its 1007 callback: the camera goes on to its corners and its
// decision only after the lidar side has reached its wait and met whatever the
// lone pass left in the camera state word (taken or discarded, the word is
// empty then), and has had time to project and raise its done flag if it took
// that word as its decision. Without this the lidar side may simply be slower
// than the camera and never meet the stale word.
void HoldUntilTheLidarWaits()
{
    using Clock = std::chrono::steady_clock;
    const auto poll = std::chrono::milliseconds(10);
    auto end = Clock::now() + std::chrono::seconds(30);
    while (MsgBase::PeekState(MsgBase::StateWord::kCameraState) != 0 && Clock::now() < end)
        std::this_thread::sleep_for(poll);
    end = Clock::now() + std::chrono::seconds(3);
    while (!MsgBase::bLidarProcessIsEnd.load() && Clock::now() < end)
        std::this_thread::sleep_for(poll);
}

void OnReport(LibapiRecord* record)
{
    bool lonePass = false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        lonePass = g_lonePass;
    }
    if (record->nCode == 1007 && !lonePass) HoldUntilTheLidarWaits();
    std::lock_guard<std::mutex> lock(g_mutex);
    if (record->nCode == 1008 && g_lonePass) MsgBase::SetWaitTimeout(kLoneBound);
    g_codes.push_back(record->nCode);
    if (record->nCode == 1012 && record->bRoiData != 0) {
        g_finalPlates.assign(record->roiRecords, record->roiRecords + record->nRoiCount);
    }
    g_cond.notify_all();
}

// Waits until a report with code `until` or any failure code arrives; the
// codes seen since the last Clear.
std::vector<int32_t> WaitFor(int32_t until)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    g_cond.wait_for(lock, kPatience, [&] {
        return std::any_of(g_codes.begin(), g_codes.end(), [&](int32_t c) { return c == until || c < 0; });
    });
    return g_codes;
}

void Clear(bool lonePass)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_codes.clear();
    g_finalPlates.clear();
    g_lonePass = lonePass;
}

// What a host sends alone before a start: one start message to the camera,
// made and pushed or sent with an image, or one to the lidar.
enum class Lone { kCameraCreated, kCameraWithImage, kLidar };
// How the start after it comes: the export, or a pair the host pushes itself.
enum class Start { kExport, kHandPushedPair };

const char* const kLidarQueue = "_t_PlguinLidarPro";

int32_t PushNew(const char* queue)
{
    void* msg = nullptr;
    if (libapi_create_MsgBase("v1.0", &msg) != 0) return -1;
    return libapi_push_to_queue(queue, msg);
}

int32_t SendLoneMessage(Lone how)
{
    if (how == Lone::kCameraCreated) return PushNew(kCameraQueue);
    if (how == Lone::kLidar) return PushNew(kLidarQueue);
    const cv::Mat image(48, 64, CV_8UC3, cv::Scalar(1, 2, 3));
    return LibapiCameraSendMsgWithImage(image.data, image.cols, image.rows, 3, "StartDetection", kCameraQueue);
}

TEST(LoneStartMessage, TheStartAfterItMeasuresEveryPlate)
{
    LibapiBimData table;
    std::string error;
    ASSERT_TRUE(measure::ReadBimFile("bim.txt", table, error)) << error;
    ASSERT_EQ(table.count, 4);
    std::set<std::string> designNames;
    for (int i = 0; i < table.count; ++i) designNames.insert(table.items[i].szName);

    ASSERT_EQ(LibapiInit(7, "host", OnReport), 0);
    const std::vector<int32_t> complete = {1001, 1002, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012};
    std::vector<int32_t> lonePass = complete;
    lonePass.resize(7);  // up to the lidar wait after 1009
    lonePass.push_back(-555);

    struct Row {
        const char* name;
        Lone lone;
        Start start;
    };
    // The first row hands in the table; a hand-pushed pair runs with it too.
    const std::vector<Row> rows = {
        {"camera message, then the export", Lone::kCameraCreated, Start::kExport},
        {"camera message with an image, then the export", Lone::kCameraWithImage, Start::kExport},
        {"camera message, then a hand-pushed pair", Lone::kCameraCreated, Start::kHandPushedPair},
        {"lidar message, then the export", Lone::kLidar, Start::kExport},
        {"camera message, then the export again", Lone::kCameraCreated, Start::kExport},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Clear(true);
        ASSERT_EQ(SendLoneMessage(row.lone), 0);
        if (row.lone != Lone::kLidar) {
            // The lidar side never answers a lone camera pass; it ends -555.
            EXPECT_EQ(WaitFor(-555), lonePass);
            EXPECT_EQ(MsgBase::PeekState(MsgBase::StateWord::kCameraState), 1) << "the lone pass left its continue";
        }

        Clear(false);
        MsgBase::SetWaitTimeout(kDefaultBound);
        if (row.start == Start::kExport) {
            ASSERT_EQ(LibapiStartDetectionV2(&table), 0);
        } else {
            ASSERT_EQ(PushNew(kCameraQueue), 0);
            ASSERT_EQ(PushNew(kLidarQueue), 0);
        }
        EXPECT_EQ(WaitFor(1012), complete);

        std::lock_guard<std::mutex> lock(g_mutex);
        ASSERT_EQ(g_finalPlates.size(), 4u);
        std::set<std::string> names;
        for (size_t i = 0; i < g_finalPlates.size(); ++i) {
            const LibapiRoiRecord& plate = g_finalPlates[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(plate.bSuccess, 1);
            names.insert(plate.szName);
            float extent = 0.f;
            for (int k = 0; k < 4; ++k) {
                EXPECT_GT(plate.fEdgeLengths[k], 0.f) << "edge " << k;
                extent += std::abs(plate.fConners3D[k][0]) + std::abs(plate.fConners3D[k][1]);
            }
            EXPECT_GT(extent, 0.f) << "no 3D corners";
        }
        EXPECT_EQ(names, designNames) << "every plate named after its design plate";
    }
}

}  // namespace
