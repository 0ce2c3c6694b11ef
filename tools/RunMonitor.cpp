/*
 * Gathers the events of one run from the library's threads and hands them in batches to a waiting
 * thread. One mutex guards the list and the end state; whatever ends the run first fixes the
 * outcome, and later reports are dropped. WaitForProgress moves a cursor along the list, while
 * Finish copies all of it.
 */
#include "tools/RunMonitor.h"

namespace measure {

void RunMonitor::OnRecord(const LibapiRecord& record) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    EventLine event{seconds, record.nCode, FieldText(record.szText, sizeof(record.szText))};
    // The plate copy is the expensive part; make it before taking the lock.
    std::vector<PlateResult> plates;
    const bool final = record.nCode == kFinalRecordCode && record.bRoiData != 0;
    if (final) plates = PlatesFromRecord(record);

    const std::thread::id sender = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ended_) return;
        // Read before lastProgress_ moves on, so an event carries the progress code before it:
        // 1001 followed by -1 stores 1001 with the -1.
        event.afterProgress = lastProgress_;
        events_.push_back(std::move(event));
        if (record.nCode > 0) lastProgress_ = record.nCode;
        // The first sender of a positive code is taken for the camera thread. A negative code from
        // another thread, or before that, is listed without ending the run.
        if (record.nCode > 0 && !progressThreadKnown_) {
            progressThread_ = sender;
            progressThreadKnown_ = true;
        }
        if (final) {
            report_.plates = std::move(plates);
            EndLocked(RunOutcome::Ok);
        } else if (record.nCode < 0 && progressThreadKnown_ && sender == progressThread_) {
            EndLocked(RunOutcome::Error);
        }
    }
    changed_.notify_all();
}

void RunMonitor::OnHostFailure(std::string message) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ended_) return;
        report_.failure = std::move(message);
        EndLocked(RunOutcome::Error);
    }
    changed_.notify_all();
}

void RunMonitor::OnExportFailure(const std::string& exportName, int code) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ended_) return;
        report_.failure = exportName + " returned " + std::to_string(code);
        report_.failedExport = exportName;
        report_.exportCode = code;
        EndLocked(RunOutcome::Error);
    }
    changed_.notify_all();
}

RunMonitor::Progress RunMonitor::WaitForProgress(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return ended_ || handedOut_ < events_.size(); });
    Progress progress;
    // Once ended_ is set nothing is added, so the batch that reports the end also holds the last
    // events.
    progress.events.assign(events_.begin() + static_cast<std::ptrdiff_t>(handedOut_), events_.end());
    handedOut_ = events_.size();
    progress.finished = ended_ || Clock::now() >= deadline;
    return progress;
}

RunReport RunMonitor::Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ended_) EndLocked(RunOutcome::Timeout);
    RunReport report = report_;
    report.events = events_;
    return report;
}

void RunMonitor::EndLocked(RunOutcome outcome) {
    ended_ = true;
    report_.outcome = outcome;
}

}  // namespace measure
