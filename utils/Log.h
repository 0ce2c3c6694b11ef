#pragma once
// Process-wide levelled logger: callers format on their own thread, one worker
// writes the lines to the run's log file and to standard error.
//
// Usage (a level-2 line with the qualified operation name and line number):
//     LOG_PRINT(2, "Cal2D::LibapiCalH", "vec2D.size() == %d", n);
// which is short for
//     Log::Get()->Print(2, __FILE__, "Cal2D::LibapiCalH", __LINE__, "vec2D.size() == %d", n);
// Text that is not a format (a dump, a path) always goes through "%s":
//     LOG_PRINT(2, "InitLog", "%s", text.c_str());
// Levels: 1 "ERROR", 2 "INFOR", 3 "DEBUG". Nothing is written until Open.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#if defined(__GNUC__)
#define LIBAPI_PRINTF_FMT(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define LIBAPI_PRINTF_FMT(fmt_index, first_arg)
#endif

#define LOG_PRINT(level, opname, ...) \
    Log::Get()->Print((level), __FILE__, (opname), __LINE__, __VA_ARGS__)

constexpr int32_t LOG_LEVEL_ERROR = 1;
constexpr int32_t LOG_LEVEL_INFOR = 2;
constexpr int32_t LOG_LEVEL_DEBUG = 3;

// Owns the worker thread; the derived class decides what the worker runs.
class LogTask {
public:
    LogTask() = default;
    LogTask(const LogTask&) = delete;
    LogTask& operator=(const LogTask&) = delete;

    virtual void Run() = 0;
    virtual ~LogTask();

protected:
    // Starts a worker running Run(); the caller makes sure none is running.
    void Start();
    bool HasThread() const;
    void JoinThread();
    void DetachThread();

    static void ThreadProc(LogTask* task);

    std::unique_ptr<std::thread> m_pThread;
};

class Log : public LogTask {
public:
    static constexpr size_t kLineBufferSize = 20480;

    static Log* Get();

    Log();
    ~Log() override;

    void Run() override;

    // level <= 0 closes the file and logs nothing until the next Open.
    void Open(int32_t level, const char* tag);
    // Lets the worker write every line queued so far, then end.
    void Stop();
    // Before the first Open: lines up to level are queued from now on and go
    // first into the file the next Open opens (within the backlog bound).
    void KeepUntilOpen(int32_t level);

    void Print(int32_t level, const char* file, const char* func, int32_t line, const char* fmt, ...)
        LIBAPI_PRINTF_FMT(6, 7);
    void Write(int32_t level, const char* fmt, ...) LIBAPI_PRINTF_FMT(3, 4);
    void VWrite(int32_t level, const char* fmt, va_list args) LIBAPI_PRINTF_FMT(3, 0);
    void Debug(const char* tag, const char* fmt, ...) LIBAPI_PRINTF_FMT(3, 4);
    void Info(const char* tag, const char* fmt, ...) LIBAPI_PRINTF_FMT(3, 4);
    void HexDump(const char* title, const void* data, int32_t length);

    void Push(const std::string& line);

    static std::string TimeText();
    static void FormatHex(char* buffer, size_t bufferLength, const void* data, int32_t length);

    int32_t GetLevel() const { return m_nLevel.load(); }

private:
    struct FileCloser {
        void operator()(FILE* f) const { std::fclose(f); }
    };

    // Everything the worker touches. The worker holds its own reference, so a
    // worker that teardown had to give up on (stuck in a write) never reaches
    // freed memory; it drops the state when it ends.
    struct State {
        std::atomic<bool> m_bStop{false};
        std::unique_ptr<FILE, FileCloser> m_pFile;
        std::deque<std::string> m_lines;
        std::mutex m_lineMutex;
        std::condition_variable m_lineCond;

        // Guards writes to m_pFile, so that writers queueing lines never wait
        // for the disk; taken after m_lineMutex when both are needed.
        std::mutex m_fileMutex;
        std::condition_variable m_exitCond;
        // Set by the worker once it holds its reference to this state.
        bool m_workerHoldsState = false;
        bool m_workerExited = true;
        // The current worker's number; a worker whose number is no longer
        // current was given up on and ends after the line in hand.
        uint64_t m_generation = 0;
        // Sequence numbers that tell lines queued before a stop from later ones.
        uint64_t m_pushed = 0;
        uint64_t m_popped = 0;
        uint64_t m_stopAt = 0;

        // Bytes of m_lines. Past the backlog a line is dropped and counted
        // in a notice queued where it would have been; later drops add to
        // the last notice while no line was queued after it.
        size_t m_queuedBytes = 0;
        bool m_backIsNotice = false;
        uint64_t m_backDropped = 0;
        // When the worker began the write in hand; zero between writes.
        std::chrono::steady_clock::time_point m_writeSince{};

        bool StopReachedLocked() const;
        void WriteLineLocked(const std::string& line);
        void PushLocked(std::string line);
        std::string PopLocked();
        // The worker is in a write that has not returned for a long time.
        bool StuckLocked() const;
    };

    // Waits a bounded time for the current worker to end; a worker still
    // writing then is given up on (it ends on its own later) and false comes
    // back. The caller then joins or detaches the thread.
    bool AwaitWorkerExitLocked(std::unique_lock<std::mutex>& lineLock);
    // Waits while a stopped worker writes the lines queued before its stop;
    // true once it has ended. A worker stuck in a write ends the wait at
    // once (false): it stays the one worker and goes on after the stop.
    bool AwaitStoppedWorkerLocked(std::unique_lock<std::mutex>& lineLock);

    const std::shared_ptr<State> m_state = std::make_shared<State>();
    std::atomic<int32_t> m_nLevel{0};
    // Serialises Open, Stop and teardown, which may join the worker.
    std::mutex m_ctrlMutex;
};
