// The whole pipeline in this process on a copy of the sample wall scene
// (every device replaced by a file): how the runs a host starts come out when
// a start message goes to one side alone, when starts overlap, and when they
// come from several host threads. Every run the host meant measures every
// plate and names them after its own design table; a lone pass ends -555.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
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

// A lone pass whose bound is cut ends after this.
constexpr double kLoneBound = 1.0;
constexpr double kDefaultBound = 60.0;
// Rows whose runs must never end on a bound wait with one the test never
// reaches, so such an end shows as a failure, not as a slow pass.
constexpr double kUnreachedBound = 600.0;
// Only guards against a hang; a row ends in seconds.
constexpr auto kPatience = std::chrono::seconds(120);
const char* const kCameraQueue = "_t_PluginCameraPro";
const char* const kLidarQueue = "_t_PlguinLidarPro";

struct SeenRun {
    std::vector<int32_t> codes;
    std::vector<LibapiRoiRecord> plates;  // of record 1012
};

std::mutex g_mutex;
std::condition_variable g_cond;
std::vector<SeenRun> g_runs;
SeenRun g_current;
// The pass running now is a lone one whose bound is cut from its 1008 on.
bool g_lonePass = false;
// Full runs hold in their 1007 callback (see HoldUntilTheLidarWaits).
bool g_hold = false;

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
    bool hold = false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        lonePass = g_lonePass;
        hold = g_hold;
    }
    if (record->nCode == 1007 && hold && !lonePass) HoldUntilTheLidarWaits();
    std::lock_guard<std::mutex> lock(g_mutex);
    if (record->nCode == 1008 && g_lonePass) MsgBase::SetWaitTimeout(kLoneBound);
    g_current.codes.push_back(record->nCode);
    if (record->nCode == 1012 && record->bRoiData != 0)
        g_current.plates.assign(record->roiRecords, record->roiRecords + record->nRoiCount);
    if (record->nCode == 1012 || record->nCode < 0) {
        g_runs.push_back(g_current);
        g_current = SeenRun();
    }
    g_cond.notify_all();
}

// The runs ended since the last Reset, once there are n of them.
std::vector<SeenRun> WaitRuns(size_t n)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    g_cond.wait_for(lock, kPatience, [&] { return g_runs.size() >= n; });
    return g_runs;
}

// Once the run in progress has reported code.
void WaitForCurrent(int32_t code)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    g_cond.wait_for(lock, kPatience, [&] {
        return std::find(g_current.codes.begin(), g_current.codes.end(), code) != g_current.codes.end();
    });
}

void Reset(bool hold)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_runs.clear();
    g_current = SeenRun();
    g_lonePass = false;
    g_hold = hold;
}

void SetLonePass(bool lone)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lonePass = lone;
}

int32_t PushNew(const char* queue)
{
    void* msg = nullptr;
    if (libapi_create_MsgBase("v1.0", &msg) != 0) return -1;
    return libapi_push_to_queue(queue, msg);
}

int32_t SendCameraWithImage()
{
    const cv::Mat image(48, 64, CV_8UC3, cv::Scalar(1, 2, 3));
    return LibapiCameraSendMsgWithImage(image.data, image.cols, image.rows, 3, "StartDetection", kCameraQueue);
}

LibapiBimData Renamed(const LibapiBimData& table, const char* prefix)
{
    LibapiBimData renamed = table;
    for (int i = 0; i < renamed.count; ++i) {
        char name[sizeof(renamed.items[i].szName)];
        std::snprintf(name, sizeof(name), "%s%s", prefix, table.items[i].szName);
        std::memcpy(renamed.items[i].szName, name, sizeof(name));
    }
    return renamed;
}

std::set<std::string> Names(const LibapiBimData& table)
{
    std::set<std::string> names;
    for (int i = 0; i < table.count; ++i) names.insert(table.items[i].szName);
    return names;
}

TEST(StartSequences, EveryRunTheHostMeantMeasuresEveryPlateWithItsTable)
{
    LibapiBimData first;
    std::string error;
    ASSERT_TRUE(measure::ReadBimFile("bim.txt", first, error)) << error;
    ASSERT_EQ(first.count, 4);
    const LibapiBimData second = Renamed(first, "A-");
    const LibapiBimData third = Renamed(first, "B-");

    ASSERT_EQ(LibapiInit(7, "host", OnReport), 0);
    const std::vector<int32_t> complete = {1001, 1002, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012};

    // A lone camera pass that runs until its (cut) bound, then the start.
    const auto loneCameraThen = [&](const std::function<int32_t()>& lone, const std::function<void()>& start) {
        return [=] {
            SetLonePass(true);
            ASSERT_EQ(lone(), 0);
            ASSERT_EQ(WaitRuns(1).size(), 1u);
            EXPECT_EQ(MsgBase::PeekState(MsgBase::StateWord::kCameraState), 1) << "the lone pass left its continue";
            SetLonePass(false);
            MsgBase::SetWaitTimeout(kDefaultBound);
            start();
        };
    };
    const auto exportStart = [&] { ASSERT_EQ(LibapiStartDetectionV2(&first), 0); };
    const auto handPushedPair = [] {
        ASSERT_EQ(PushNew(kCameraQueue), 0);
        ASSERT_EQ(PushNew(kLidarQueue), 0);
    };
    const auto loneCamera = [] { return PushNew(kCameraQueue); };

    struct Row {
        const char* name;
        // Full runs hold in 1007, for the rows whose lone pass ran to its end.
        bool hold;
        std::function<void()> act;
        // The runs in the order they end: the table each is named after, or
        // null for a lone pass that ends -555 without its partner.
        std::vector<const LibapiBimData*> runs;
    };
    // A hand-pushed pair runs with the table last handed in: the first's,
    // until the last row.
    const std::vector<Row> rows = {
        {"camera message, then the export", true, loneCameraThen(loneCamera, exportStart), {nullptr, &first}},
        {"camera message with an image, then the export", true, loneCameraThen(SendCameraWithImage, exportStart),
         {nullptr, &first}},
        {"camera message, then a hand-pushed pair", true, loneCameraThen(loneCamera, handPushedPair),
         {nullptr, &first}},
        {"lidar message, then the export", true,
         [&] {
             ASSERT_EQ(PushNew(kLidarQueue), 0);
             exportStart();
         },
         {&first}},
        {"camera message, then the export again", true, loneCameraThen(loneCamera, exportStart), {nullptr, &first}},
        // The lone pass is given up when the start comes, not at its bound.
        {"camera message, then at once the export", false,
         [&] {
             MsgBase::SetWaitTimeout(kUnreachedBound);
             ASSERT_EQ(PushNew(kCameraQueue), 0);
             exportStart();
         },
         {nullptr, &first}},
        // The same with the lone pass under way: it ends at its lidar wait.
        {"camera message, then the export once its pass began", false,
         [&] {
             MsgBase::SetWaitTimeout(kUnreachedBound);
             ASSERT_EQ(PushNew(kCameraQueue), 0);
             WaitForCurrent(1001);
             exportStart();
         },
         {nullptr, &first}},
        // A half whose run ended on its bound is nobody's partner.
        {"lidar message left to its bound, then two hand-pushed pairs", false,
         [&] {
             MsgBase::SetWaitTimeout(kLoneBound);
             ASSERT_EQ(PushNew(kLidarQueue), 0);
             // The lidar side captures, then waits out the bound.
             std::this_thread::sleep_for(std::chrono::seconds(5));
             MsgBase::SetWaitTimeout(kUnreachedBound);
             handPushedPair();
             ASSERT_EQ(WaitRuns(1).size(), 1u);
             handPushedPair();
         },
         {&first, &first}},
        // Each run keeps the table of its own start while later ones wait.
        {"three host threads start 0.1 s apart with three tables", false,
         [&] {
             MsgBase::SetWaitTimeout(kUnreachedBound);
             const LibapiBimData* tables[] = {&first, &second, &third};
             std::vector<std::thread> hosts;
             std::vector<int32_t> results(3, -12345);
             for (int i = 0; i < 3; ++i) {
                 hosts.emplace_back([&, i] {
                     std::this_thread::sleep_for(std::chrono::milliseconds(100 * i));
                     results[size_t(i)] = LibapiStartDetectionV2(tables[i]);
                 });
             }
             for (std::thread& t : hosts) t.join();
             EXPECT_EQ(results, (std::vector<int32_t>{0, 0, 0}));
         },
         {&first, &second, &third}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reset(row.hold);
        MsgBase::SetWaitTimeout(kDefaultBound);
        row.act();
        const std::vector<SeenRun> runs = WaitRuns(row.runs.size());
        // The later rows still show what they would.
        EXPECT_EQ(runs.size(), row.runs.size());
        for (size_t r = 0; r < std::min(runs.size(), row.runs.size()); ++r) {
            SCOPED_TRACE("run " + std::to_string(r));
            const SeenRun& run = runs[r];
            if (row.runs[r] == nullptr) {
                // Given up before it began, or after its corners.
                ASSERT_FALSE(run.codes.empty());
                EXPECT_EQ(run.codes.back(), -555);
                EXPECT_EQ(std::count(run.codes.begin(), run.codes.end(), 1012), 0);
                continue;
            }
            EXPECT_EQ(run.codes, complete);
            ASSERT_EQ(run.plates.size(), 4u);
            std::set<std::string> names;
            for (size_t i = 0; i < run.plates.size(); ++i) {
                const LibapiRoiRecord& plate = run.plates[i];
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
            EXPECT_EQ(names, Names(*row.runs[r])) << "every plate named after its run's design plate";
        }
    }
}

}  // namespace
