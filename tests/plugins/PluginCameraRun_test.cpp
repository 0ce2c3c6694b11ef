// Whole runs of the camera plug-in on the test thread: fake camera, box file
// and corner file from the working directory (config.ini written by CMake),
// the ROI side played by the real ROI plug-in on a thread of the test, and no
// lidar stage. Every cross-stage wait is bounded, so each run here ends on
// its own; the bounds only catch hangs, nothing here is timed.

#include "plugins/PluginCameraProcessing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "../capture/CaptureTestSupport.h"
#include "algorithm/Libapi2D3D.h"
#include "plugins/MsgBase.h"
#include "plugins/PlguinRoi.h"
#include "thead/LibapiQueues.h"
#include "utils/Config.h"
#include "utils/Log.h"

using namespace capture_test;

namespace {

constexpr const char* kRoiQueue = "_t_PluginRoiStart";
constexpr int kRoiQueueId = 40;
constexpr double kShortBound = 1.0;
constexpr double kDefaultBound = 60.0;
// Plates are 300 px boxes on a 1400 x 800 image; the corners sit 50 px inside.
constexpr float kBoxSize = 300.f;
constexpr float kCornerInset = 50.f;

const char* const kPushRefusedLine = "libapi_push_to_queue((char*)\"_t_PluginRoiStart\", pMsgRoi) error";
const char* const kRoiTimeoutLine = "MsgBase::WaitBool(MsgBase::bAllRoisConnersCheckIsEnd) timed out";
const char* const kLidarTimeoutLine = "MsgBase::WaitBool(MsgBase::bLidarProcessIsEnd) timed out";

// ---- what the host callback saw, in order ----

struct Report {
    int32_t code = 0;
    bool record = false;
    int32_t roiCount = 0;
    std::vector<LibapiRoiRecord> plates;
};

std::mutex g_seenMutex;
std::vector<Report> g_reports;
// Reports ("E<code>" event, "R<code>" record) and marks of the ROI side.
std::vector<std::string> g_timeline;
// Set: record 1008 shortens the bound of the waits still to come in the run,
// so a served corner stage never runs into a short bound on a slow machine.
std::atomic<bool> g_shortBoundAfter1008{false};

void OnReport(LibapiRecord* record)
{
    if (record->nCode == 1008 && g_shortBoundAfter1008) MsgBase::SetWaitTimeout(kShortBound);
    Report r;
    r.code = record->nCode;
    r.record = record->bRoiData != 0;
    r.roiCount = record->nRoiCount;
    for (int i = 0; r.record && i < record->nRoiCount; ++i) r.plates.push_back(record->roiRecords[i]);
    std::lock_guard<std::mutex> lock(g_seenMutex);
    g_timeline.push_back((r.record ? "R" : "E") + std::to_string(r.code));
    g_reports.push_back(std::move(r));
}

void Mark(const std::string& what)
{
    std::lock_guard<std::mutex> lock(g_seenMutex);
    g_timeline.push_back(what);
}

void ClearSeen()
{
    std::lock_guard<std::mutex> lock(g_seenMutex);
    g_reports.clear();
    g_timeline.clear();
}

std::vector<Report> Reports()
{
    std::lock_guard<std::mutex> lock(g_seenMutex);
    return g_reports;
}

std::vector<std::string> Timeline()
{
    std::lock_guard<std::mutex> lock(g_seenMutex);
    return g_timeline;
}

// Codes, records marked with a leading R as in the timeline.
std::vector<std::string> Codes()
{
    std::vector<std::string> codes;
    for (const Report& r : Reports()) codes.push_back((r.record ? "R" : "E") + std::to_string(r.code));
    return codes;
}

const Report* Find(const std::vector<Report>& reports, int32_t code)
{
    for (const Report& r : reports)
        if (r.code == code) return &r;
    return nullptr;
}

const std::vector<std::string> kUpToCornerStage = {"E1001", "E1002", "E1005", "R1006", "E1007"};

std::vector<std::string> UpToCornerStageThen(std::vector<std::string> tail)
{
    std::vector<std::string> all = kUpToCornerStage;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
}

// ---- the run's files ----

cv::Point2f BoxOrigin(int plate) { return {200.f + 350.f * static_cast<float>(plate), 200.f}; }

std::vector<cv::Point2f> TrueCorners(int plate)
{
    const cv::Point2f o = BoxOrigin(plate);
    const float a = kCornerInset, b = kBoxSize - kCornerInset;
    return {o + cv::Point2f(a, a), o + cv::Point2f(b, a), o + cv::Point2f(b, b), o + cv::Point2f(a, b)};
}

std::string EightPerLine(const std::vector<cv::Point2f>& points)
{
    std::string text;
    for (const cv::Point2f& p : points) text += std::to_string(p.x) + "\n" + std::to_string(p.y) + "\n";
    return text;
}

// The image the fake camera reads, and box and corner files for plates
// plates (the corner file always has them all).
void WriteScene(int plates)
{
    std::filesystem::create_directories("log");
    cv::imwrite("scene.png", cv::Mat(800, 1400, CV_8UC3, cv::Scalar(90, 92, 94)));
    std::string boxes, corners;
    for (int i = 0; i < plates; ++i) {
        const cv::Point2f o = BoxOrigin(i);
        boxes += EightPerLine({o, o + cv::Point2f(kBoxSize, 0), o + cv::Point2f(kBoxSize, kBoxSize),
                               o + cv::Point2f(0, kBoxSize)});
        corners += EightPerLine(TrueCorners(i));
    }
    WriteTextFile("roi_conners.txt", boxes);
    WriteTextFile("conners.txt", corners);
}

bool IsRunLog(const std::filesystem::path& p) { return p.filename().string().rfind("log_ERROR_", 0) == 0; }

void ClearRunLogs()
{
    std::vector<std::filesystem::path> found;
    for (const auto& e : std::filesystem::directory_iterator("log"))
        if (IsRunLog(e.path())) found.push_back(e.path());
    for (const auto& p : found) std::filesystem::remove(p);
}

// What the run's log holds so far (each line is flushed as it is written).
std::string RunLog()
{
    std::string text;
    for (const auto& e : std::filesystem::directory_iterator("log"))
        if (IsRunLog(e.path())) text += ReadTextFile(e.path().string());
    return text;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- signals ----

int32_t CameraState()
{
    return MsgBase::PeekState(MsgBase::StateWord::kCameraState);
}

int32_t NextRun()
{
    static int32_t run = 100;
    return ++run;
}

// ---- messages ----

struct FreeMessage {
    void operator()(LibapiMsg* m) const { LibapiMsg::FreeMsg(m); }
};
using MessagePtr = std::unique_ptr<MsgBase, FreeMessage>;

MessagePtr NewMessage(const std::string& command, int32_t run = 0)
{
    MessagePtr msg(new MsgBase());
    msg->strCommand = command;
    msg->nValue = run;
    return msg;
}

// One start message of run, as the start export numbers it.
int RunCamera(int32_t run)
{
    PluginCameraProcessing camera;
    MessagePtr msg = NewMessage("StartDetection", run);
    const int r = camera.OnProcess(nullptr, msg.get());
    // The run ends by stopping the log; closing it waits until the worker has
    // written every line of the run.
    Log::Get()->Open(0, nullptr);
    return r;
}

void DropReference(LibapiMsg* msg)
{
    if (msg->Release() <= 0) msg->Free();
}

struct Posted {
    std::string command;
    std::string type;
    int32_t index = -1;
    int32_t count = -1;
    int32_t run = -1;
};

Posted Describe(const LibapiMsg* m)
{
    Posted p;
    p.type = std::string(m->szMsgType, strnlen(m->szMsgType, sizeof(m->szMsgType)));
    p.run = m->nValue;
    if (const auto* msg = dynamic_cast<const MsgBase*>(m)) {
        p.command = msg->strCommand;
        p.index = msg->nRoiIndex;
        p.count = msg->nRoiCount;
    }
    return p;
}

// Takes and frees whatever waits in the queue (nobody else pops it then).
std::vector<Posted> Drain(const LibapiQueuePtr& queue)
{
    std::vector<Posted> taken;
    while (queue && queue->size() > 0) {
        LibapiMsg* m = nullptr;
        queue->pop(m);
        if (m == nullptr) break;
        taken.push_back(Describe(m));
        DropReference(m);
    }
    return taken;
}

LibapiQueuePtr EnsureRoiQueue()
{
    LibapiQueuePtr q = findQueueByName(kRoiQueue);
    return q ? q : createQueue(kRoiQueueId, kRoiQueue);
}

void RemoveRoiQueue()
{
    if (LibapiQueuePtr q = findQueueByName(kRoiQueue)) {
        Drain(q);
        destroyQueue(q.get());
    }
}

// The ROI stages of the pipeline in one thread: the distributor's and the
// worker's calls of the real plug-in on each message, in queue order. Marks
// "P<index>:<plates in the store>" before it works on a plate.
class RoiServer {
public:
    // gate: the server touches the queue only once it holds (or after a
    // generous bound).
    explicit RoiServer(LibapiQueuePtr queue, std::function<bool()> gate = {})
        : m_queue(std::move(queue)), m_thread([this, gate] { Serve(gate); })
    {
    }
    RoiServer(const RoiServer&) = delete;
    RoiServer& operator=(const RoiServer&) = delete;
    ~RoiServer()
    {
        m_stop = true;
        m_queue->wake();
        m_thread.join();
    }

    // Waits (bounded) until n messages have been handled; the messages seen.
    std::vector<Posted> WaitHandled(size_t n)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_seen.size() >= n || std::chrono::steady_clock::now() > end) return m_seen;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::vector<Posted> Seen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    void Serve(const std::function<bool()>& gate)
    {
        if (gate) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (!m_stop && !gate() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        PlguinRoi distributor;
        PlguinRoi worker;
        while (!m_stop) {
            LibapiMsg* m = nullptr;
            m_queue->pop(m, &m_stop);
            if (m == nullptr) continue;
            const Posted p = Describe(m);
            auto* msg = dynamic_cast<MsgBase*>(m);
            if (msg != nullptr && msg->strCommand == "roi_start") {
                const MeasureInfo* info = MeasureInfo::Get();
                Mark("P" + std::to_string(p.index) + ":" + std::to_string(info ? info->GetSubRoiCount() : -1));
                distributor.OnProcess(nullptr, msg);
                worker.OnProcess(nullptr, msg);
                worker.OnProcessEnd(nullptr, msg);
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_seen.push_back(p);
            }
            DropReference(m);
        }
    }

    LibapiQueuePtr m_queue;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<Posted> m_seen;
    std::thread m_thread;
};

class CameraRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Config::Get()->camera_cap_fake, "true") << "config.ini of the test's working directory not read";
        ASSERT_EQ(Config::Get()->npu_fake, "true");
        ASSERT_EQ(Config::Get()->conners_detect_fake, "true");
        WriteScene(2);
        ClearRunLogs();
        ClearSeen();
        MsgBase::SetCallback(OnReport);
        MsgBase::SetWaitTimeout(kShortBound);
        g_shortBoundAfter1008 = false;
        MsgBase::SetState(MsgBase::StateWord::kCameraState, 0, 0);
        MsgBase::bLidarProcessIsEnd = false;
        MeasureInfo::Init(1, "test")->SetProjectionImage(nullptr);
    }

    void TearDown() override
    {
        MsgBase::SetCallback(nullptr);
        MsgBase::SetWaitTimeout(kDefaultBound);
        g_shortBoundAfter1008 = false;
        MsgBase::bLidarProcessIsEnd = false;
        if (LibapiQueuePtr q = findQueueByName(kRoiQueue)) Drain(q);
    }

    // The lidar side is told to stop, for this run.
    static void ExpectCameraStop(int32_t run)
    {
        EXPECT_EQ(CameraState(), 3);
        EXPECT_EQ(MsgBase::WaitState(MsgBase::StateWord::kCameraState, run, 5.0), 3);
    }

    static void ExpectStoreEmpty() { EXPECT_EQ(MeasureInfo::Get()->GetSubRoiCount(), 0); }
};

TEST_F(CameraRun, MissingRoiQueueRefusesTheFirstPushAndEndsWith1989)
{
    RemoveRoiQueue();
    const int32_t run = NextRun();
    EXPECT_EQ(RunCamera(run), -1989);

    EXPECT_EQ(Codes(), UpToCornerStageThen({"E-1989"}));
    ExpectCameraStop(run);
    ExpectStoreEmpty();
    const std::string log = RunLog();
    EXPECT_TRUE(Contains(log, kPushRefusedLine)) << log;
    EXPECT_TRUE(Contains(log, "[ERROR] CalConners2D is error!")) << log;
    EXPECT_FALSE(Contains(log, kRoiTimeoutLine)) << "nothing was posted, so nothing is waited for";
}

// The queue takes two of three plates: the camera waits until the ROI side has
// finished those two before it gives up the run and empties the store, or
// until its bound when nobody serves them.
TEST_F(CameraRun, RefusedPushWaitsForThePlatesAlreadyPosted)
{
    const LibapiQueuePtr queue = EnsureRoiQueue();
    ASSERT_TRUE(queue);
    struct Row {
        const char* name;
        bool served;
    };
    for (const Row row : {Row{"served", true}, Row{"unserved", false}}) {
        SCOPED_TRACE(row.name);
        Drain(queue);
        WriteScene(3);
        ClearRunLogs();
        ClearSeen();
        // 31 waiting messages leave room for two more (the queue holds 33).
        for (int i = 0; i < 31; ++i) {
            MsgBase* filler = NewMessage("filler").release();
            filler->AddRef();
            ASSERT_EQ(pushToQueue(kRoiQueue, filler), 0);
        }
        // Served, the server works only after the refusal; the bound must not
        // run out before it is done, so it is the default one.
        MsgBase::SetWaitTimeout(row.served ? kDefaultBound : kShortBound);
        std::unique_ptr<RoiServer> server;
        if (row.served) {
            server = std::make_unique<RoiServer>(queue, [] { return Contains(RunLog(), kPushRefusedLine); });
        }

        const int32_t run = NextRun();
        EXPECT_EQ(RunCamera(run), -1989);
        EXPECT_EQ(Codes(), UpToCornerStageThen({"E-1989"}));
        ExpectCameraStop(run);
        ExpectStoreEmpty();
        EXPECT_TRUE(Contains(RunLog(), kPushRefusedLine));

        if (row.served) {
            const std::vector<std::string> timeline = Timeline();
            const size_t last = std::min<size_t>(4, timeline.size());
            const std::vector<std::string> tail(timeline.end() - last, timeline.end());
            EXPECT_EQ(tail, (std::vector<std::string>{"E1007", "P0:3", "P1:3", "E-1989"}))
                << "the store must still hold the plates while posted plates are worked on";
            EXPECT_EQ(server->WaitHandled(33).size(), 33u);
            server.reset();
        } else {
            const std::vector<Posted> left = Drain(queue);
            ASSERT_EQ(left.size(), 33u);
            for (int i = 0; i < 2; ++i) {
                const Posted& p = left[31 + i];
                EXPECT_EQ(p.command, "roi_start");
                EXPECT_EQ(p.type, "v0.1");
                EXPECT_EQ(p.index, i);
                EXPECT_EQ(p.count, 3);
                EXPECT_EQ(p.run, run);
            }
        }
    }
}

// Nobody serves the ROI queue: the corner stage gives up after the bound with
// its own code, the lidar side is told to stop, and the next run, whose ROI
// side first gets the abandoned messages, runs to its final record.
TEST_F(CameraRun, UnservedRoiQueueTimesOutWith1980AndTheNextRunCompletes)
{
    const LibapiQueuePtr queue = EnsureRoiQueue();
    ASSERT_TRUE(queue);
    Drain(queue);

    const int32_t first = NextRun();
    EXPECT_EQ(RunCamera(first), PluginCameraProcessing::kRoiWaitTimeout);
    EXPECT_EQ(PluginCameraProcessing::kRoiWaitTimeout, -1980);
    EXPECT_EQ(Codes(), UpToCornerStageThen({"E-1980"}));
    ExpectCameraStop(first);
    ExpectStoreEmpty();
    const std::string log = RunLog();
    EXPECT_TRUE(Contains(log, kRoiTimeoutLine)) << log;
    EXPECT_TRUE(Contains(log, "[ERROR] CalConners2D is error!")) << log;
    ASSERT_EQ(queue->size(), 2u);

    RoiServer server(queue);
    const std::vector<Posted> abandoned = server.WaitHandled(2);
    ASSERT_EQ(abandoned.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(abandoned[i].command, "roi_start");
        EXPECT_EQ(abandoned[i].type, "v0.1");
        EXPECT_EQ(abandoned[i].index, i);
        EXPECT_EQ(abandoned[i].count, 2);
        EXPECT_EQ(abandoned[i].run, first);
    }

    ClearSeen();
    ClearRunLogs();
    MsgBase::SetWaitTimeout(kDefaultBound);
    const int32_t second = NextRun();
    MeasureInfo::Get()->SetProjectionImage(std::make_shared<cv::Mat>(800, 1400, CV_8UC3, cv::Scalar::all(0)));
    MsgBase::SetBool(MsgBase::bLidarProcessIsEnd, second);
    EXPECT_EQ(RunCamera(second), 0);
    EXPECT_EQ(Codes(), UpToCornerStageThen({"R1008", "E1009", "E1010", "E1011", "R1012"}));
    const std::vector<Report> reports = Reports();
    const Report* corners = Find(reports, 1008);
    ASSERT_NE(corners, nullptr);
    ASSERT_EQ(corners->roiCount, 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(corners->plates[i].bSuccess, 1);
        const std::vector<cv::Point2f> truth = TrueCorners(i);
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(corners->plates[i].fConners[k][0], truth[k].x, 0.01);
            EXPECT_NEAR(corners->plates[i].fConners[k][1], truth[k].y, 0.01);
        }
    }
    const std::vector<Posted> all = server.WaitHandled(4);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[2].run, second);
    EXPECT_EQ(all[3].run, second);
    EXPECT_EQ(CameraState(), 1);
    ExpectStoreEmpty();
}

// After a continue decision the camera waits for the lidar's done flag of its
// own run: a raise left from an earlier run is not taken, and without one the
// wait ends after the bound on the -555 path. The projection image is there in
// those rows, so a wrongly taken flag would carry the run on to 1012.
TEST_F(CameraRun, LidarWaitEndsOnTheSignalOfItsOwnRunOnly)
{
    const LibapiQueuePtr queue = EnsureRoiQueue();
    ASSERT_TRUE(queue);
    Drain(queue);
    RoiServer server(queue);
    MsgBase::SetWaitTimeout(kDefaultBound);
    g_shortBoundAfter1008 = true;

    enum Raise { kNone, kEarlierRun, kThisRun };
    struct Row {
        const char* name;
        Raise raise;
        bool projection;
        std::vector<std::string> tail;
        int result;
        bool timedOut;
    };
    const std::vector<Row> rows = {
        {"no lidar stage", kNone, true, {"E1009", "E-555"}, -555, true},
        {"raise of an earlier run", kEarlierRun, true, {"E1009", "E-555"}, -555, true},
        {"raise of this run, no projection", kThisRun, false, {"E1009", "E-555"}, -555, false},
        {"raise of this run", kThisRun, true, {"E1009", "E1010", "E1011", "R1012"}, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClearSeen();
        ClearRunLogs();
        const int32_t run = NextRun();
        MeasureInfo::Get()->SetProjectionImage(
            row.projection ? std::make_shared<cv::Mat>(800, 1400, CV_8UC3, cv::Scalar::all(0)) : nullptr);
        if (row.raise != kNone) MsgBase::SetBool(MsgBase::bLidarProcessIsEnd, row.raise == kThisRun ? run : run - 1);

        EXPECT_EQ(RunCamera(run), row.result);
        std::vector<std::string> expected = UpToCornerStageThen({"R1008"});
        expected.insert(expected.end(), row.tail.begin(), row.tail.end());
        EXPECT_EQ(Codes(), expected);
        EXPECT_EQ(CameraState(), 1) << "the decision was continue";
        EXPECT_FALSE(MsgBase::bLidarProcessIsEnd.load());
        ExpectStoreEmpty();
        const std::string log = RunLog();
        EXPECT_EQ(Contains(log, kLidarTimeoutLine), row.timedOut) << log;
        MsgBase::SetState(MsgBase::StateWord::kCameraState, 0, 0);
        MsgBase::SetWaitTimeout(kDefaultBound);
    }
}

// ---- detection alone on an image the host sent ----

class PythonProcessing : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Config::Get()->npu_fake, "true") << "config.ini of the test's working directory not read";
        WriteScene(2);
        ClearSeen();
        MsgBase::SetCallback(OnReport);
        MsgBase::SetState(MsgBase::StateWord::kCameraState, 0, 0);
        MsgBase::bLidarProcessIsEnd = false;
    }
    void TearDown() override { MsgBase::SetCallback(nullptr); }
};

cv::Mat Pattern(int width, int height, int channels)
{
    cv::Mat image(height, width, CV_8UC(channels));
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(256));
    return image;
}

TEST_F(PythonProcessing, AThreeChannelImageInSlotZeroIsDetectedAndItsPlatesStay)
{
    const cv::Mat image = Pattern(640, 480, 3);
    MessagePtr msg = NewMessage("PythonProcessing");
    ASSERT_EQ(LibapiMsg::CopyImageToMsg(msg.get(), 0, 0, image.data, image.cols, image.rows, 3), 0);

    LogCapture logs("camrun_python");
    PluginCameraProcessing camera;
    EXPECT_EQ(camera.OnProcess(nullptr, msg.get()), 0);
    const std::string log = logs.End();

    EXPECT_EQ(Codes(), (std::vector<std::string>{"E1005", "R1006"}));
    EXPECT_TRUE(Contains(log, " cap image size is w: 640, h: 480")) << log;
    EXPECT_TRUE(Contains(log, "get image")) << log;
    EXPECT_TRUE(Contains(log, "DetectObjs is success!")) << log;

    const std::vector<Report> reports = Reports();
    ASSERT_EQ(reports.size(), 2u);
    ASSERT_EQ(reports[1].roiCount, 2);
    const std::vector<CSubRoi> plates = MeasureInfo::Get()->CopySubRois();
    ASSERT_EQ(plates.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(plates[i].mBoxConners.size(), 4u);
        EXPECT_EQ(plates[i].mBoxConners[0], BoxOrigin(i));
        EXPECT_EQ(plates[i].mBoxConners[2], BoxOrigin(i) + cv::Point2f(kBoxSize, kBoxSize));
        EXPECT_EQ(reports[1].plates[i].fBox[0][0], BoxOrigin(i).x);
        EXPECT_EQ(reports[1].plates[i].fBox[2][1], BoxOrigin(i).y + kBoxSize);
    }
    const std::shared_ptr<cv::Mat> stored = MeasureInfo::Get()->GetHqImage();
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), image.size());
    ASSERT_EQ(stored->type(), CV_8UC3);
    EXPECT_EQ(cv::norm(*stored, image, cv::NORM_INF), 0.0);
    // The lidar side's signals are not this path's business.
    EXPECT_EQ(CameraState(), 0);
    EXPECT_FALSE(MsgBase::bLidarProcessIsEnd.load());
}

// A slot that holds no 8-bit three-channel image: event -1 and nothing stored;
// a good image whose detection fails: 1005, then the failure.
TEST_F(PythonProcessing, AnythingButAThreeChannelImageInSlotZeroIsRefused)
{
    struct Row {
        const char* name;
        int slot;
        int channels;
        bool boxFile;
        std::vector<std::string> codes;
        bool stored;
    };
    const std::vector<Row> rows = {
        {"no image", -1, 3, true, {"E-1"}, false},
        {"image in slot 1", 1, 3, true, {"E-1"}, false},
        {"one channel", 0, 1, true, {"E-1"}, false},
        {"four channels", 0, 4, true, {"E-1"}, false},
        {"no box file", 0, 3, false, {"E1005", "E-1"}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClearSeen();
        if (!row.boxFile) std::filesystem::remove("roi_conners.txt");
        MeasureInfo* info = MeasureInfo::Init(1, "test");
        info->AddSubRoi(std::make_shared<CSubRoi>());
        const auto before = std::make_shared<cv::Mat>(10, 10, CV_8UC3, cv::Scalar::all(7));
        info->SetHqImage(before);

        const cv::Mat image = Pattern(64, 48, row.channels);
        MessagePtr msg = NewMessage("PythonProcessing");
        if (row.slot >= 0) {
            ASSERT_EQ(LibapiMsg::CopyImageToMsg(msg.get(), row.slot, 0, image.data, 64, 48, row.channels), 0);
        }
        PluginCameraProcessing camera;
        EXPECT_EQ(camera.OnProcess(nullptr, msg.get()), -1);

        EXPECT_EQ(Codes(), row.codes);
        EXPECT_EQ(MeasureInfo::Get()->GetSubRoiCount(), 0);
        if (row.stored) {
            ASSERT_TRUE(MeasureInfo::Get()->GetHqImage());
            EXPECT_EQ(MeasureInfo::Get()->GetHqImage()->size(), cv::Size(64, 48));
        } else {
            EXPECT_EQ(MeasureInfo::Get()->GetHqImage(), before);
        }
        EXPECT_EQ(CameraState(), 0);
        WriteScene(2);
    }
}

}  // namespace
