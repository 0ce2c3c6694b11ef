// Collects what the library reports during one run. The library calls back
// synchronously on its camera and lidar threads, possibly both at once, so the
// callback side only copies under the lock and wakes the waiting main thread.
#ifndef MEASURE_RUN_MONITOR_H
#define MEASURE_RUN_MONITOR_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Libapi.h"
#include "tools/MeasureReport.h"

namespace measure {

class RunMonitor {
public:
    using Clock = std::chrono::steady_clock;

    explicit RunMonitor(Clock::time_point start) : start_(start) {}
    RunMonitor(const RunMonitor&) = delete;
    RunMonitor& operator=(const RunMonitor&) = delete;

    // Any library thread. Ignored once the run has ended.
    void OnRecord(const LibapiRecord& record);

    // The host side gave up (library not loaded, an export refused): the run
    // ends with an error.
    void OnHostFailure(std::string message);
    // An export of the library refused with this code.
    void OnExportFailure(const std::string& exportName, int code);

    struct Progress {
        std::vector<EventLine> events;  // not handed out before
        bool finished = false;          // the run ended or the deadline passed
    };

    // Blocks until there are new events, the run ends, or the deadline passes.
    Progress WaitForProgress(Clock::time_point deadline);

    // Ends the run (as a time-out if nothing else ended it) and returns what it
    // collected; later reports are ignored.
    RunReport Finish();

private:
    void EndLocked(RunOutcome outcome);

    const Clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<EventLine> events_;
    size_t handedOut_ = 0;
    bool ended_ = false;
    RunReport report_;
    // Only the camera thread sends progress codes, and its failure events end
    // its run; the lidar thread's failures are reported while the run goes on.
    std::thread::id progressThread_;
    bool progressThreadKnown_ = false;
    int lastProgress_ = 0;
};

}  // namespace measure

#endif
