#include "utils/Log.h"

#include <chrono>
#include <cstring>
#include <ctime>

namespace {

// Lines are cut here so that one line never exceeds kLineBufferSize - 2 bytes.
constexpr size_t kLineLimit = Log::kLineBufferSize - 1;
// How long teardown and the next Open wait for a stopped worker that is
// still writing: far above one line's write to a disk or a read pipe, short
// enough not to hold up the start of a run.
constexpr auto kWorkerExitWait = std::chrono::seconds(2);
// A write that has not returned after this is taken as stuck (a standard
// error nobody reads): one line's write to a disk, a terminal or a read pipe
// takes well under a millisecond.
constexpr auto kStuckWrite = std::chrono::milliseconds(50);
// Lines waiting for the worker. A run logs a few kilobytes, so this holds
// hundreds of runs for a slow reader and bounds what a reader that never
// comes costs.
constexpr size_t kBacklogBytes = size_t(1) << 20;

const char* LevelName(int32_t level) {
    switch (level) {
    case LOG_LEVEL_ERROR:
        return "ERROR";
    case LOG_LEVEL_DEBUG:
        return "DEBUG";
    default:
        return "INFOR";
    }
}

bool IsLevel(int32_t level) {
    return level >= LOG_LEVEL_ERROR && level <= LOG_LEVEL_DEBUG;
}

std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tmv{};
    localtime_r(&now, &tmv);
    return tmv;
}

// Bounded formatting into a zeroed line buffer; text past the limit is cut.
class LineBuilder {
public:
    LineBuilder() { std::memset(m_buf, 0, sizeof(m_buf)); }

    void Append(const char* fmt, ...) LIBAPI_PRINTF_FMT(2, 3) {
        va_list args;
        va_start(args, fmt);
        VAppend(fmt, args);
        va_end(args);
    }

    void VAppend(const char* fmt, va_list args) LIBAPI_PRINTF_FMT(2, 0) {
        if (fmt == nullptr || m_len + 1 >= kLineLimit) return;
        const int n = std::vsnprintf(m_buf + m_len, kLineLimit - m_len, fmt, args);
        if (n <= 0) return;
        const size_t room = kLineLimit - m_len - 1;
        m_len += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
    }

    std::string Str() const { return std::string(m_buf, m_len); }

private:
    char m_buf[Log::kLineBufferSize];
    size_t m_len = 0;
};

}  // namespace

// ---------------------------------------------------------------- LogTask

LogTask::~LogTask() {
    // The derived destructor joins its worker; a thread still attached here
    // would otherwise terminate the process.
    DetachThread();
}

void LogTask::Start() {
    m_pThread = std::make_unique<std::thread>(&LogTask::ThreadProc, this);
}

bool LogTask::HasThread() const {
    return m_pThread && m_pThread->joinable();
}

void LogTask::JoinThread() {
    if (HasThread()) m_pThread->join();
    m_pThread.reset();
}

void LogTask::DetachThread() {
    if (HasThread()) m_pThread->detach();
    m_pThread.reset();
}

void LogTask::ThreadProc(LogTask* task) {
    task->Run();
}

// ---------------------------------------------------------------- Log

namespace {
Log log_instance;
}  // namespace

Log* Log::Get() {
    return &log_instance;
}

Log::Log() = default;

Log::~Log() {
    std::lock_guard<std::mutex> ctrl(m_ctrlMutex);
    State& s = *m_state;
    bool exited = true;
    {
        std::unique_lock<std::mutex> lock(s.m_lineMutex);
        m_nLevel = 0;
        s.m_bStop = true;
        // The worker ends after the line in hand; the rest is written below,
        // so teardown never waits on a backlog.
        s.m_stopAt = s.m_popped;
        s.m_lineCond.notify_all();
        if (HasThread()) exited = AwaitWorkerExitLocked(lock);
    }
    // A worker still stuck in a write after the bound is left behind; it
    // only touches the shared state, which it keeps alive.
    if (exited) {
        JoinThread();
    } else {
        DetachThread();
    }

    std::lock_guard<std::mutex> lock(s.m_lineMutex);
    // Held only by a worker stuck in its file write: the file and the rest
    // of the lines then stay with it.
    std::unique_lock<std::mutex> fileLock(s.m_fileMutex, std::try_to_lock);
    if (!fileLock.owns_lock()) return;
    // Only to the file: standard error may be a pipe nobody reads any more.
    // One flush at the close instead of one per line keeps a long backlog quick.
    if (s.m_pFile) {
        for (const std::string& line : s.m_lines) std::fputs(line.c_str(), s.m_pFile.get());
    }
    s.m_popped += s.m_lines.size();
    s.m_lines.clear();
    s.m_queuedBytes = 0;
    s.m_backIsNotice = false;
    s.m_pFile.reset();
}

bool Log::AwaitWorkerExitLocked(std::unique_lock<std::mutex>& lineLock) {
    State& s = *m_state;
    if (s.m_exitCond.wait_for(lineLock, kWorkerExitWait, [&s] { return s.m_workerExited; })) return true;
    // Before it is given up on, the worker must hold the state itself;
    // reaching that point depends on no file system.
    s.m_exitCond.wait(lineLock, [&s] { return s.m_workerHoldsState || s.m_workerExited; });
    if (s.m_workerExited) return true;
    ++s.m_generation;
    s.m_lineCond.notify_all();
    return false;
}

bool Log::AwaitStoppedWorkerLocked(std::unique_lock<std::mutex>& lineLock) {
    State& s = *m_state;
    const auto deadline = std::chrono::steady_clock::now() + kWorkerExitWait;
    while (!s.m_workerExited) {
        // Held up by a stuck sink, or writing on beyond the bound: the
        // worker is kept for the next run rather than joined by a second.
        if (s.StuckLocked() || std::chrono::steady_clock::now() >= deadline) return false;
        s.m_exitCond.wait_for(lineLock, kStuckWrite / 5);
    }
    return true;
}

bool Log::State::StuckLocked() const {
    return m_writeSince != std::chrono::steady_clock::time_point{} &&
           std::chrono::steady_clock::now() - m_writeSince >= kStuckWrite;
}

void Log::State::PushLocked(std::string line) {
    if (m_queuedBytes + line.size() > kBacklogBytes && !m_lines.empty()) {
        m_backDropped = m_backIsNotice ? m_backDropped + 1 : 1;
        LineBuilder b;
        b.Append("%s [%s] ", TimeText().c_str(), LevelName(LOG_LEVEL_ERROR));
        b.Append("%d : %s() ==> %llu lines dropped: the log output did not keep up\n", __LINE__, "Log::Push",
                 static_cast<unsigned long long>(m_backDropped));
        std::string notice = b.Str();
        if (m_backIsNotice) {
            m_queuedBytes -= m_lines.back().size();
            m_lines.back() = std::move(notice);
        } else {
            m_lines.push_back(std::move(notice));
            ++m_pushed;
            m_backIsNotice = true;
        }
        m_queuedBytes += m_lines.back().size();
        return;
    }
    m_queuedBytes += line.size();
    m_lines.push_back(std::move(line));
    ++m_pushed;
    m_backIsNotice = false;
}

std::string Log::State::PopLocked() {
    std::string line = std::move(m_lines.front());
    m_lines.pop_front();
    m_queuedBytes -= line.size();
    ++m_popped;
    if (m_lines.empty()) m_backIsNotice = false;
    return line;
}

bool Log::State::StopReachedLocked() const {
    return m_bStop && m_popped >= m_stopAt;
}

void Log::State::WriteLineLocked(const std::string& line) {
    if (m_pFile && !line.empty()) {
        std::fprintf(m_pFile.get(), "%s", line.c_str());
        std::fflush(m_pFile.get());
    }
}

void Log::Run() {
    // From here on the worker uses only its own reference: teardown may have
    // to leave it behind and destroy this object.
    const std::shared_ptr<State> state = m_state;
    State& s = *state;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(s.m_lineMutex);
        s.m_workerHoldsState = true;
        generation = s.m_generation;
        s.m_exitCond.notify_all();
    }
    const auto givenUp = [&s, generation] { return s.m_generation != generation; };
    for (;;) {
        std::string line;
        {
            std::unique_lock<std::mutex> lock(s.m_lineMutex);
            // The last write, if any, has returned; an Open may be waiting
            // for the lines before a stop.
            s.m_writeSince = {};
            s.m_exitCond.notify_all();
            s.m_lineCond.wait(lock, [&] { return givenUp() || s.StopReachedLocked() || !s.m_lines.empty(); });
            // A worker given up on leaves the rest to its successor.
            if (givenUp()) return;
            if (s.StopReachedLocked()) break;
            line = s.PopLocked();
            s.m_writeSince = std::chrono::steady_clock::now();
        }
        {
            std::lock_guard<std::mutex> fileLock(s.m_fileMutex);
            s.WriteLineLocked(line);
        }
        std::fprintf(stderr, "%s", line.c_str());
    }
    std::lock_guard<std::mutex> lock(s.m_lineMutex);
    s.m_workerExited = true;
    s.m_exitCond.notify_all();
}

void Log::Open(int32_t level, const char* tag) {
    std::lock_guard<std::mutex> ctrl(m_ctrlMutex);
    State& s = *m_state;
    bool stoppedWorker = false;
    {
        std::lock_guard<std::mutex> lock(s.m_lineMutex);
        stoppedWorker = HasThread() && s.m_bStop;
    }
    // A stopped worker first finishes the lines queued before its stop, into
    // the file they were meant for. One stuck in a write (a standard error
    // nobody reads) is not waited for, so the next run never stalls here,
    // and no second worker is started beside it: it stays the worker and
    // writes the rest into the new file once its write returns.
    if (stoppedWorker) {
        bool exited = true;
        {
            std::unique_lock<std::mutex> lock(s.m_lineMutex);
            exited = AwaitStoppedWorkerLocked(lock);
        }
        if (exited) JoinThread();
    }

    std::lock_guard<std::mutex> lock(s.m_lineMutex);
    std::lock_guard<std::mutex> fileLock(s.m_fileMutex);
    m_nLevel = level;
    s.m_pFile.reset();
    if (level <= 0) return;

    s.m_bStop = false;
    const std::tm t = LocalNow();
    char stamp[64];
    std::snprintf(stamp, sizeof(stamp), "%4d-%02d-%02d %02d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    std::string path = "./log/log_";
    if (tag != nullptr) {
        path += tag;
        path += "_";
    }
    path += stamp;
    path += ".txt";
    // No file ("./log" missing): the lines still go to standard error.
    s.m_pFile.reset(std::fopen(path.c_str(), "a+"));

    // A worker kept while stuck may have ended since.
    if (HasThread() && s.m_workerExited) JoinThread();
    if (!HasThread()) {
        s.m_workerExited = false;
        s.m_workerHoldsState = false;
        Start();
    }
}

void Log::Stop() {
    std::lock_guard<std::mutex> ctrl(m_ctrlMutex);
    State& s = *m_state;
    std::lock_guard<std::mutex> lock(s.m_lineMutex);
    s.m_bStop = true;
    s.m_stopAt = s.m_pushed;
    s.m_lineCond.notify_all();
}

void Log::KeepUntilOpen(int32_t level) {
    std::lock_guard<std::mutex> ctrl(m_ctrlMutex);
    std::lock_guard<std::mutex> lock(m_state->m_lineMutex);
    if (!HasThread() && m_nLevel < level) m_nLevel = level;
}

void Log::Print(int32_t level, const char* /*file*/, const char* func, int32_t line, const char* fmt, ...) {
    if (!IsLevel(level) || level > m_nLevel) return;
    LineBuilder b;
    b.Append("%s [%s] ", TimeText().c_str(), LevelName(level));
    b.Append("%d : %s() ==> ", static_cast<int>(line), func != nullptr ? func : "");
    va_list args;
    va_start(args, fmt);
    b.VAppend(fmt, args);
    va_end(args);
    b.Append("%s", "\n");
    Push(b.Str());
}

void Log::Write(int32_t level, const char* fmt, ...) {
    if (!IsLevel(level)) return;
    va_list args;
    va_start(args, fmt);
    VWrite(level, fmt, args);
    va_end(args);
}

void Log::VWrite(int32_t level, const char* fmt, va_list args) {
    if (level > m_nLevel) return;
    LineBuilder b;
    b.Append("%s [%s] ", TimeText().c_str(), LevelName(level));
    b.VAppend(fmt, args);
    Push(b.Str());
}

void Log::Debug(const char* tag, const char* fmt, ...) {
    if (m_nLevel < LOG_LEVEL_DEBUG) return;
    LineBuilder b;
    b.Append("%s [DEBUG] %s", TimeText().c_str(), tag != nullptr ? tag : "");
    va_list args;
    va_start(args, fmt);
    b.VAppend(fmt, args);
    va_end(args);
    Push(b.Str());
}

void Log::Info(const char* tag, const char* fmt, ...) {
    if (m_nLevel < LOG_LEVEL_INFOR) return;
    LineBuilder b;
    b.Append("%s  %s", TimeText().c_str(), tag != nullptr ? tag : "");
    va_list args;
    va_start(args, fmt);
    b.VAppend(fmt, args);
    va_end(args);
    Push(b.Str());
}

void Log::HexDump(const char* title, const void* data, int32_t length) {
    if (m_nLevel < LOG_LEVEL_DEBUG) return;
    auto hex = std::make_unique<char[]>(kLineBufferSize);
    FormatHex(hex.get(), kLineBufferSize, data, length);
    Write(LOG_LEVEL_DEBUG, "%s %s", title != nullptr ? title : "", hex.get());
}

void Log::FormatHex(char* buffer, size_t bufferLength, const void* data, int32_t length) {
    if (buffer == nullptr || bufferLength == 0) return;
    std::memset(buffer, 0, bufferLength);
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t used = 0;
    for (int32_t i = 0; bytes != nullptr && i < length; ++i) {
        const size_t need = (i % 24 == 0 ? 1 : 0) + 3;
        // Room for this byte, the final line end and the terminator.
        if (used + need + 2 > bufferLength) break;
        if (i % 24 == 0) buffer[used++] = '\n';
        std::snprintf(buffer + used, bufferLength - used, "%02X ", bytes[i]);
        used += 3;
    }
    if (used + 2 <= bufferLength) buffer[used] = '\n';
}

void Log::Push(const std::string& line) {
    State& s = *m_state;
    std::lock_guard<std::mutex> lock(s.m_lineMutex);
    s.PushLocked(line);
    s.m_lineCond.notify_all();
}

std::string Log::TimeText() {
    const std::tm t = LocalNow();
    char text[64];
    std::snprintf(text, sizeof(text), "%4d/%02d/%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}
