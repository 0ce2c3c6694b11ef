/*
 * Builds records by hand, feeds them to a RunMonitor and checks what it reports back. Reports go
 * in through OnRecord, OnExportFailure and OnHostFailure. WaitForProgress then hands out the
 * events not yet taken and says whether the run is over, while Finish returns the run as a whole
 * with its outcome. The clock is the real one, so a deadline in a test is real waiting time.
 */
#include "tools/RunMonitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using measure::RunMonitor;
using measure::RunOutcome;
using Clock = RunMonitor::Clock;

// Records live on the heap: at 75 KB they are too big for comfort on a test thread's stack.
std::unique_ptr<LibapiRecord> Record(int code, const char* text = "event") {
    auto record = std::make_unique<LibapiRecord>();
    std::memset(record.get(), 0, sizeof(LibapiRecord));
    record->nCode = code;
    // The copy stops one byte short of the field, so its last byte stays zero and even a text that
    // is too long ends with a terminator.
    std::strncpy(record->szText, text, sizeof(record->szText) - 1);
    return record;
}

// The plates are named P0, P1 and so on, and all count as measured. The caller must keep plates
// within the length of roiRecords, as the loop does not check it.
std::unique_ptr<LibapiRecord> FinalRecord(int plates) {
    auto record = Record(1012, "计算预埋件数据已完成");
    record->bRoiData = 1;
    record->nRoiCount = plates;
    for (int i = 0; i < plates; ++i) {
        std::snprintf(record->roiRecords[i].szName, 256, "P%d", i);
        record->roiRecords[i].bSuccess = 1;
    }
    return record;
}

// The record is freed when the statement ends, so whatever a test reads back later must be held by
// the monitor itself.
void Send(RunMonitor& monitor, int code) { monitor.OnRecord(*Record(code)); }

// Runs fn on a thread of its own, as the library's lidar thread would.
template <typename Fn>
void OnOtherThread(Fn fn) {
    // Joining here means the report is in before the caller goes on: the sending thread differs,
    // but the order of events stays fixed.
    std::thread(fn).join();
}

std::vector<int> Codes(const std::vector<measure::EventLine>& events) {
    std::vector<int> codes;
    for (const auto& e : events) codes.push_back(e.code);
    return codes;
}

TEST(RunMonitorTest, FinalRecordEndsTheRunWithItsPlates) {
    RunMonitor monitor(Clock::now());
    for (const int code : {1001, 1002, 1005}) Send(monitor, code);
    auto progress = monitor.WaitForProgress(Clock::now() + std::chrono::seconds(5));
    // The run must still be open, so the wait has to return on the waiting events and not sit out
    // its five seconds, which would end the run as a timeout.
    EXPECT_EQ(Codes(progress.events), (std::vector<int>{1001, 1002, 1005}));
    EXPECT_FALSE(progress.finished);

    auto record1006 = FinalRecord(3);
    record1006->nCode = 1006;  // a result record, but not the final one
    monitor.OnRecord(*record1006);
    monitor.OnRecord(*FinalRecord(2));
    Send(monitor, 1001);  // after the end: not part of this run
    progress = monitor.WaitForProgress(Clock::now() + std::chrono::seconds(5));
    // Only what is new since the last wait comes back, and the 1001 sent after the end is dropped.
    EXPECT_EQ(Codes(progress.events), (std::vector<int>{1006, 1012}));
    EXPECT_TRUE(progress.finished);

    const measure::RunReport report = monitor.Finish();
    EXPECT_EQ(report.outcome, RunOutcome::Ok);
    EXPECT_EQ(Codes(report.events), (std::vector<int>{1001, 1002, 1005, 1006, 1012}));
    // Two plates, not three: they come from record 1012 and not from the earlier 1006. The
    // assertion stops the test before plates[1] is read from a shorter list.
    ASSERT_EQ(report.plates.size(), 2u);
    EXPECT_EQ(report.plates[1].name, "P1");
    EXPECT_EQ(report.events.back().text, "计算预埋件数据已完成");
    EXPECT_GE(report.events.back().seconds, report.events.front().seconds);
}

TEST(RunMonitorTest, CameraFailureEndsTheRunLidarFailureDoesNot) {
    RunMonitor monitor(Clock::now());
    Send(monitor, 1001);
    OnOtherThread([&] { Send(monitor, -558); });  // the lidar reports, the camera goes on
    EXPECT_FALSE(monitor.WaitForProgress(Clock::now() + std::chrono::seconds(5)).finished);
    Send(monitor, 1002);
    // This thread also sent 1001 and 1002, which marks it as the camera; the -558 came from a
    // thread that had sent no progress.
    Send(monitor, -445);  // the camera thread's failure ends its run
    const auto progress = monitor.WaitForProgress(Clock::now() + std::chrono::seconds(5));
    EXPECT_TRUE(progress.finished);
    const measure::RunReport report = monitor.Finish();
    EXPECT_EQ(report.outcome, RunOutcome::Error);
    EXPECT_EQ(Codes(report.events), (std::vector<int>{1001, -558, 1002, -445}));
    // Each event knows the step it came in, whichever thread sent it.
    std::vector<int> steps;
    for (const auto& e : report.events) steps.push_back(e.afterProgress);
    // An event carries the progress code before it, not its own: 1001 has 0, -558 and 1002 both
    // have 1001, and -445 has 1002.
    EXPECT_EQ(steps, (std::vector<int>{0, 1001, 1001, 1002}));
    EXPECT_TRUE(report.plates.empty());
}

TEST(RunMonitorTest, RefusedExportEndsTheRunWithItsNameAndCode) {
    RunMonitor monitor(Clock::now());
    monitor.OnExportFailure("LibapiInit", -996);
    monitor.OnExportFailure("LibapiStartDetectionV2", -1);  // the run has ended already
    const measure::RunReport report = monitor.Finish();
    EXPECT_EQ(report.outcome, RunOutcome::Error);
    EXPECT_EQ(report.failure, "LibapiInit returned -996");
    EXPECT_EQ(report.failedExport, "LibapiInit");
    EXPECT_EQ(report.exportCode, -996);
}

TEST(RunMonitorTest, FailureBeforeAnyProgressDoesNotEndTheRun) {
    // Without a progress event the sender cannot be told apart; the deadline decides.
    RunMonitor monitor(Clock::now());
    Send(monitor, -558);
    const auto progress = monitor.WaitForProgress(Clock::now() + std::chrono::milliseconds(20));
    EXPECT_EQ(Codes(progress.events), (std::vector<int>{-558}));
    EXPECT_FALSE(progress.finished);
}

TEST(RunMonitorTest, DeadlineEndsTheRunAsTimeoutAndLaterReportsAreIgnored) {
    RunMonitor monitor(Clock::now());
    Send(monitor, 1001);
    // Takes 1001 out of the queue first; otherwise the timed wait below would return it at once
    // and never reach its deadline.
    EXPECT_FALSE(monitor.WaitForProgress(Clock::now() + std::chrono::seconds(5)).finished);
    const Clock::time_point before = Clock::now();
    const auto progress = monitor.WaitForProgress(before + std::chrono::milliseconds(50));
    EXPECT_TRUE(progress.finished);
    EXPECT_TRUE(progress.events.empty());
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(50));
    const measure::RunReport report = monitor.Finish();
    EXPECT_EQ(report.outcome, RunOutcome::Timeout);
    // Even a complete final record must not turn a timeout into a success or add to the single
    // event.
    monitor.OnRecord(*FinalRecord(1));
    EXPECT_EQ(monitor.Finish().outcome, RunOutcome::Timeout);
    EXPECT_EQ(monitor.Finish().events.size(), 1u);
}

TEST(RunMonitorTest, HostFailureEndsTheRunWithItsMessage) {
    RunMonitor monitor(Clock::now());
    monitor.OnHostFailure("LibapiInit returned -996");
    EXPECT_TRUE(monitor.WaitForProgress(Clock::now() + std::chrono::seconds(5)).finished);
    monitor.OnHostFailure("second");
    const measure::RunReport report = monitor.Finish();
    EXPECT_EQ(report.outcome, RunOutcome::Error);
    EXPECT_EQ(report.failure, "LibapiInit returned -996");
}

TEST(RunMonitorTest, WakesTheWaiterWhenAnotherThreadReports) {
    RunMonitor monitor(Clock::now());
    std::thread camera([&] {
        // The pause makes it likely that the main thread is already waiting when the report comes.
        // The test holds in either order.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Send(monitor, 1001);
    });
    const auto progress = monitor.WaitForProgress(Clock::now() + std::chrono::seconds(30));
    camera.join();
    EXPECT_EQ(Codes(progress.events), (std::vector<int>{1001}));
}

TEST(RunMonitorTest, TwoThreadsReportingAtOnceLoseNothing) {
    RunMonitor monitor(Clock::now());
    constexpr int kPerThread = 2000;
    // Holds both threads back until each exists, so that their reports overlap.
    std::atomic<bool> go{false};
    auto sender = [&](int base) {
        auto record = Record(0);
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kPerThread; ++i) {
            // One record is reused for all reports of a thread, so the monitor must have taken the
            // code by the time OnRecord returns.
            record->nCode = base + i;
            monitor.OnRecord(*record);
        }
    };
    // The codes run from 1 to 2000 and so include 1012, here with bRoiData at 0. All of them are
    // expected to arrive, so such a record must not end the run.
    std::thread camera(sender, 1);
    std::thread lidar(sender, -100000);  // negative only: never ends the run
    go.store(true);
    std::vector<int> seen;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while (seen.size() < 2u * kPerThread && Clock::now() < deadline) {
        for (const int code : Codes(monitor.WaitForProgress(deadline).events)) seen.push_back(code);
    }
    camera.join();
    lidar.join();
    ASSERT_EQ(seen.size(), 2u * kPerThread);
    // Each counter starts one below its thread's first code, so the first codes expected are 1 and
    // -100000.
    int lastCamera = 0, lastLidar = -100001;
    for (const int code : seen) {
        // The sign tells the threads apart. As each code must be exactly one above the last of its
        // thread, a lost, doubled or swapped report fails here.
        int& last = code > 0 ? lastCamera : lastLidar;
        EXPECT_EQ(code, last + 1) << "each thread's reports keep their order";
        last = code;
    }
}

}  // namespace
