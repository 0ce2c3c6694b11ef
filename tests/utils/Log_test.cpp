#include "utils/Log.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

const char* const kChildDirEnv = "LOG_TEST_CHILD_DIR";
// Shapes for Matches: '#' stands for one digit.
const std::string kStamp = "####-##-## ##-##-##";
const std::string kTime = "####/##/## ##:##:##";

bool Matches(const std::string& text, const std::string& shape) {
    if (text.size() != shape.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool ok = shape[i] == '#' ? (text[i] >= '0' && text[i] <= '9') : text[i] == shape[i];
        if (!ok) return false;
    }
    return true;
}

std::string ReadFile(const std::string& path) {
    std::ifstream is(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>());
}

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        }
        closedir(d);
    }
    return names;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream is(text);
    for (std::string line; std::getline(is, line);) lines.push_back(line);
    return lines;
}

// The message part of a line: what follows "() ==> ".
std::string Message(const std::string& line) {
    const size_t at = line.find("() ==> ");
    return at == std::string::npos ? std::string() : line.substr(at + 7);
}

size_t ThreadCount() {
    return ListDir("/proc/self/task").size();
}

// Every line queued so far is written and the file closed when this returns.
void Drain() {
    Log::Get()->Stop();
    Log::Get()->Open(0, nullptr);
}

// Each test runs in a fresh directory that holds an empty ./log.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        m_oldDir = cwd;
        char tmpl[] = "/tmp/log_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        ASSERT_EQ(chdir(m_dir.c_str()), 0);
        ASSERT_EQ(mkdir("log", 0755), 0);
    }

    void TearDown() override {
        Drain();
        ASSERT_EQ(chdir(m_oldDir.c_str()), 0);
        std::system(("rm -rf '" + m_dir + "'").c_str());
    }

    // The one log file whose name starts with prefix; fails when not exactly one.
    std::string OnlyLog(const std::string& prefix) {
        std::vector<std::string> found;
        for (const std::string& n : ListDir("log")) {
            if (n.compare(0, prefix.size(), prefix) == 0) found.push_back(n);
        }
        EXPECT_EQ(found.size(), 1u) << "log files starting with " << prefix;
        return found.empty() ? std::string() : found.front();
    }

    std::string m_oldDir;
    std::string m_dir;
};

TEST_F(LogTest, LineFormatAndFileName) {
    Log::Get()->Open(2, "ERROR");
    const int line = __LINE__ + 1;
    LOG_PRINT(2, "PluginCameraProcessing::OnProcess", "cap image size is w: %d, h: %d", 5472, 3648);
    Drain();

    const std::string name = OnlyLog("log_");
    EXPECT_TRUE(Matches(name, "log_ERROR_" + kStamp + ".txt")) << name;
    const std::string expected = kTime + " [INFOR] " + std::to_string(line) +
                                 " : PluginCameraProcessing::OnProcess() ==> cap image size is w: 5472, h: 3648\n";
    const std::string text = ReadFile("log/" + name);
    EXPECT_TRUE(Matches(text, expected)) << text;
}

TEST_F(LogTest, NullTagNamesFileByTimeOnly) {
    Log::Get()->Open(2, nullptr);
    LOG_PRINT(2, "Op", "x");
    Drain();
    const std::string name = OnlyLog("log_");
    EXPECT_TRUE(Matches(name, "log_" + kStamp + ".txt")) << name;
}

TEST_F(LogTest, LevelsAgainstThreshold) {
    struct Case {
        int threshold;
        std::string expected;  // level names of the lines written for levels 0..4
    };
    const Case cases[] = {
        {1, "[ERROR]"},
        {2, "[ERROR][INFOR]"},
        {3, "[ERROR][INFOR][DEBUG]"},
    };
    for (const Case& c : cases) {
        const std::string tag = "T" + std::to_string(c.threshold);
        Log::Get()->Open(c.threshold, tag.c_str());
        for (int level = 0; level <= 4; ++level) Log::Get()->Print(level, __FILE__, "Op", __LINE__, "L%d", level);
        Drain();
        std::string names;
        for (const std::string& l : SplitLines(ReadFile("log/" + OnlyLog("log_" + tag + "_")))) {
            const size_t open = l.find('[');
            names += l.substr(open, 7);
        }
        EXPECT_EQ(names, c.expected) << "threshold " << c.threshold;
    }
}

TEST_F(LogTest, ThresholdZeroOrBelowLogsNothing) {
    Log::Get()->Open(0, "Z");
    LOG_PRINT(1, "Op", "dropped");
    Log::Get()->Open(-1, "Z");
    LOG_PRINT(1, "Op", "dropped");
    Drain();
    EXPECT_TRUE(ListDir("log").empty());
    EXPECT_EQ(Log::Get()->GetLevel(), 0);
}

TEST_F(LogTest, OutsideTextIsNeverAFormat) {
    Log::Get()->Open(2, "P");
    LOG_PRINT(2, "Op%s%n", "%s", "100% %d %n %s");
    Drain();
    const std::string text = ReadFile("log/" + OnlyLog("log_P_"));
    EXPECT_NE(text.find(" : Op%s%n() ==> 100% %d %n %s\n"), std::string::npos) << text;
}

TEST_F(LogTest, LongLineIsCutWithItsLineEnd) {
    Log::Get()->Open(2, "L");
    const std::string big(30000, 'x');
    LOG_PRINT(2, "Op", "%s", big.c_str());
    Log::Get()->Write(2, "%s", big.c_str());
    Drain();
    const std::string text = ReadFile("log/" + OnlyLog("log_L_"));
    ASSERT_EQ(text.size(), 2u * 20478u);
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST_F(LogTest, StopDrainsIntoTheCurrentFileAndLaterLinesGoToTheNext) {
    constexpr int kLines = 2000;
    Log::Get()->Open(2, "A");
    for (int i = 0; i < kLines; ++i) LOG_PRINT(2, "Op", "n=%d", i);
    Log::Get()->Stop();
    LOG_PRINT(2, "Op", "after stop");
    Log::Get()->Open(2, "B");
    LOG_PRINT(2, "Op", "second run");
    Drain();

    const std::vector<std::string> a = SplitLines(ReadFile("log/" + OnlyLog("log_A_")));
    ASSERT_EQ(a.size(), static_cast<size_t>(kLines));
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(Message(a[i]), "n=" + std::to_string(i)) << "line " << i;
    const std::vector<std::string> b = SplitLines(ReadFile("log/" + OnlyLog("log_B_")));
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(Message(b[0]), "after stop");
    EXPECT_EQ(Message(b[1]), "second run");
}

TEST_F(LogTest, RunAfterRunLogsTheSame) {
    for (int run = 0; run < 3; ++run) {
        Log::Get()->Open(2, "ERROR");
        LOG_PRINT(2, "Op", "run %d", run);
        Log::Get()->Stop();
    }
    Drain();
    std::string all;
    for (const std::string& n : ListDir("log")) all += ReadFile("log/" + n);
    for (int run = 0; run < 3; ++run) EXPECT_NE(all.find("==> run " + std::to_string(run) + "\n"), std::string::npos);
}

TEST_F(LogTest, AtMostOneWorkerAndLinesStayInOrder) {
    const size_t base = ThreadCount();
    Log::Get()->Open(2, "W");
    EXPECT_EQ(ThreadCount(), base + 1);
    // A run that ended without Stop: the next Open keeps the one worker.
    Log::Get()->Open(2, "W");
    Log::Get()->Open(2, "W");
    EXPECT_EQ(ThreadCount(), base + 1);

    constexpr int kWriters = 4;
    constexpr int kPerWriter = 1000;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([w] {
            for (int i = 0; i < kPerWriter; ++i) LOG_PRINT(2, "Op", "%d %d", w, i);
        });
    }
    for (auto& t : writers) t.join();
    Drain();
    EXPECT_EQ(ThreadCount(), base);

    int next[kWriters] = {};
    size_t count = 0;
    for (const std::string& l : SplitLines(ReadFile("log/" + OnlyLog("log_W_")))) {
        int w = -1, i = -1;
        ASSERT_EQ(std::sscanf(Message(l).c_str(), "%d %d", &w, &i), 2) << l;
        ASSERT_TRUE(w >= 0 && w < kWriters);
        EXPECT_EQ(i, next[w]++) << "writer " << w << " out of order";
        ++count;
    }
    EXPECT_EQ(count, static_cast<size_t>(kWriters * kPerWriter));
}

TEST_F(LogTest, MissingLogDirectoryWritesToStandardErrorOnly) {
    ASSERT_EQ(rmdir("log"), 0);
    ::testing::internal::CaptureStderr();
    Log::Get()->Open(2, "E");
    LOG_PRINT(2, "Op", "only on stderr");
    Drain();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Op() ==> only on stderr\n"), std::string::npos) << err;
    EXPECT_NE(access("log", F_OK), 0);
}

TEST_F(LogTest, DebugInfoAndHexDump) {
    Log::Get()->Open(3, "D");
    Log::Get()->Debug("tag:", "v=%d;", 1);
    Log::Get()->Info("tag:", "i=%d;", 2);
    const unsigned char bytes[] = {0x41, 0xFF};
    Log::Get()->HexDump("dump", bytes, 2);
    Drain();
    Log::Get()->Open(2, "I");
    Log::Get()->Debug("tag:", "dropped");
    Log::Get()->HexDump("dropped", bytes, 2);
    Log::Get()->Info("tag:", "kept");
    Drain();

    const std::string d = ReadFile("log/" + OnlyLog("log_D_"));
    const std::string expected =
        kTime + " [DEBUG] tag:v=1;" + kTime + "  tag:i=2;" + kTime + " [DEBUG] dump \n41 FF \n";
    EXPECT_TRUE(Matches(d, expected)) << d;
    const std::string i = ReadFile("log/" + OnlyLog("log_I_"));
    EXPECT_TRUE(Matches(i, kTime + "  tag:kept")) << i;
}

TEST(LogFormatHex, LineEndBeforeEvery24thByte) {
    unsigned char data[25];
    for (int i = 0; i < 25; ++i) data[i] = static_cast<unsigned char>(i);
    char buf[256];
    Log::FormatHex(buf, sizeof(buf), data, 25);
    std::string expected = "\n";
    for (int i = 0; i < 24; ++i) {
        char g[4];
        std::snprintf(g, sizeof(g), "%02X ", i);
        expected += g;
    }
    expected += "\n18 \n";
    EXPECT_EQ(std::string(buf), expected);
}

TEST(LogFormatHex, StopsWhereTheFinalLineEndWouldNotFit) {
    const unsigned char data[] = {0xAB, 0xCD, 0xEF, 0x01};
    char buf[10];
    std::memset(buf, '#', sizeof(buf));
    Log::FormatHex(buf, sizeof(buf), data, 4);
    EXPECT_EQ(std::string(buf), "\nAB CD \n");
    Log::FormatHex(buf, sizeof(buf), data, 0);
    EXPECT_EQ(std::string(buf), "\n");
    Log::FormatHex(buf, 1, data, 4);
    EXPECT_EQ(buf[0], '\0');
}

// ---------------------------------------------------------------- fresh processes

// Runs this test binary again with one LogChild test in dir; fails on a
// non-zero exit or when the child does not end within the bound.
void RunChild(const std::string& test, const std::string& dir) {
    const std::string filter = "--gtest_filter=LogChild." + test;
    const std::string env = std::string(kChildDirEnv) + "=" + dir;
    // Once, whatever GTEST_REPEAT the parent runs under: each child writes its own files.
    std::vector<char*> argv = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(filter.c_str()),
                               const_cast<char*>("--gtest_repeat=1"), nullptr};
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(const_cast<char*>(env.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "child " << test << " hung";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(WIFEXITED(status)) << "child " << test << " did not exit normally";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "child " << test << " failed";
}

class LogFresh : public LogTest {};

TEST_F(LogFresh, LinesBeforeTheFirstOpenAreDropped) {
    RunChild("BeforeFirstOpen", m_dir);
    const std::string text = ReadFile("log/" + OnlyLog("log_F_"));
    EXPECT_EQ(text.find("early"), std::string::npos) << text;
    EXPECT_NE(text.find("==> late\n"), std::string::npos) << text;
}

// A stage may fail before the first run's file is open; once the library
// asked for it, its line waits for that file. Above the level nothing is kept.
TEST_F(LogFresh, KeptLinesBeforeTheFirstOpenGoToTheFirstFile) {
    RunChild("KeptBeforeFirstOpen", m_dir);
    const std::vector<std::string> lines = SplitLines(ReadFile("log/" + OnlyLog("log_K_")));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("[ERROR] "), std::string::npos) << lines[0];
    EXPECT_EQ(Message(lines[0]), "kept");
    EXPECT_EQ(Message(lines[1]), "kept info");
    EXPECT_EQ(Message(lines[2]), "late");
}

TEST_F(LogFresh, ExitWhileTheWorkerRunsWritesEverythingAndEnds) {
    RunChild("ExitWhileWorkerRuns", m_dir);
    const std::vector<std::string> x = SplitLines(ReadFile("log/" + OnlyLog("log_X_")));
    ASSERT_EQ(x.size(), 5000u);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(Message(x[i]), "n=" + std::to_string(i));
    const std::vector<std::string> y = SplitLines(ReadFile("log/" + OnlyLog("log_Y_")));
    ASSERT_EQ(y.size(), 5001u);
    EXPECT_EQ(Message(y[0]), "queued after stop");
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(Message(y[i + 1]), "m=" + std::to_string(i));
}

TEST_F(LogFresh, ExitAfterStopWritesTheLinesQueuedLater) {
    RunChild("ExitAfterStop", m_dir);
    const std::vector<std::string> z = SplitLines(ReadFile("log/" + OnlyLog("log_Z_")));
    ASSERT_EQ(z.size(), 2u);
    EXPECT_EQ(Message(z[0]), "before stop");
    EXPECT_EQ(Message(z[1]), "after stop");
}

TEST_F(LogFresh, TeardownWithAWorkerStuckOnStandardErrorWritesTheRestAndEnds) {
    RunChild("TeardownWithStuckWorker", m_dir);
    const std::vector<std::string> s = SplitLines(ReadFile("log/" + OnlyLog("log_S_")));
    ASSERT_EQ(s.size(), static_cast<size_t>(std::atoi(ReadFile("lines").c_str())));
    for (size_t i = 0; i < s.size(); ++i) {
        char expected[32];
        std::snprintf(expected, sizeof(expected), "n=%06zu", i);
        ASSERT_EQ(Message(s[i]), expected) << "line " << i;
    }
}

TEST_F(LogFresh, OpenAfterAStopWithAWorkerStuckOnStandardErrorGoesOn) {
    RunChild("ReopenWithStuckWorker", m_dir);
    // Every line once, in order: the stuck worker's backlog goes on in the
    // next file, after the lines it managed to write into its own.
    std::vector<std::string> all = SplitLines(ReadFile("log/" + OnlyLog("log_P_")));
    const std::vector<std::string> q = SplitLines(ReadFile("log/" + OnlyLog("log_Q_")));
    all.insert(all.end(), q.begin(), q.end());
    const size_t lines = static_cast<size_t>(std::atoi(ReadFile("lines").c_str()));
    ASSERT_EQ(all.size(), lines + 1);
    for (size_t i = 0; i < lines; ++i) {
        char expected[32];
        std::snprintf(expected, sizeof(expected), "n=%06zu", i);
        ASSERT_EQ(Message(all[i]), expected) << "line " << i;
    }
    EXPECT_EQ(Message(all.back()), "next run");
}

TEST_F(LogFresh, RunsOnAStuckStandardErrorKeepOneWorkerAndCountWhatTheyDrop) {
    RunChild("RunsOnStuckStandardError", m_dir);
}

// Standard error as a pipe of one page that nobody reads until Restore, so
// the logger's worker sticks in a write.
class StuckStandardError {
public:
    void Stick() {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const long page = sysconf(_SC_PAGESIZE);
        ASSERT_EQ(fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(page)), page);
        m_capacity = static_cast<size_t>(page);
        m_savedErr = dup(2);
        ASSERT_GE(m_savedErr, 0);
        ASSERT_EQ(dup2(fds[1], 2), 2);
        close(fds[1]);
        m_readFd = fds[0];
    }

    size_t capacity() const { return m_capacity; }
    int readFd() const { return m_readFd; }

    // Until a line of this length no longer fits; the bound only catches a hang.
    void WaitUntilFull(size_t lineLength, std::chrono::steady_clock::time_point deadline) const {
        for (int queued = 0;
             ioctl(m_readFd, FIONREAD, &queued) == 0 && m_capacity - static_cast<size_t>(queued) >= lineLength;) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the pipe never filled";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Standard error back; with drain, the pipe is read until its last
    // writer is done, which lets a stuck write return.
    void Restore(bool drain) {
        ASSERT_EQ(dup2(m_savedErr, 2), 2);
        close(m_savedErr);
        char buf[4096];
        while (drain && read(m_readFd, buf, sizeof(buf)) > 0) {
        }
        close(m_readFd);
    }

private:
    int m_readFd = -1;
    int m_savedErr = -1;
    size_t m_capacity = 0;
};

// The bodies run only inside a child started by RunChild.
class LogChild : public ::testing::Test {
protected:
    void SetUp() override {
        const char* dir = std::getenv(kChildDirEnv);
        if (dir == nullptr) GTEST_SKIP() << "runs only as a child process";
        ASSERT_EQ(chdir(dir), 0);
    }
};

TEST_F(LogChild, BeforeFirstOpen) {
    LOG_PRINT(1, "Op", "early");
    Log::Get()->Open(2, "F");
    LOG_PRINT(2, "Op", "late");
    Drain();
}

TEST_F(LogChild, KeptBeforeFirstOpen) {
    Log::Get()->KeepUntilOpen(LOG_LEVEL_INFOR);
    LOG_PRINT(1, "Op", "kept");
    LOG_PRINT(2, "Op", "kept info");
    LOG_PRINT(3, "Op", "dropped debug");
    Log::Get()->Open(2, "K");
    LOG_PRINT(2, "Op", "late");
    Drain();
}

TEST_F(LogChild, ExitWhileWorkerRuns) {
    Log::Get()->Open(2, "X");
    for (int i = 0; i < 5000; ++i) LOG_PRINT(2, "Op", "n=%d", i);
    Log::Get()->Stop();
    LOG_PRINT(2, "Op", "queued after stop");
    Log::Get()->Open(2, "Y");
    for (int i = 0; i < 5000; ++i) LOG_PRINT(2, "Op", "m=%d", i);
    // No Stop: the running worker and its queue are left to the teardown at exit.
    std::exit(0);
}

// Standard error is a pipe nobody reads until the logger is gone, so its
// worker is stuck in a write with a backlog queued when teardown starts.
TEST_F(LogChild, TeardownWithStuckWorker) {
    StuckStandardError err;
    ASSERT_NO_FATAL_FAILURE(err.Stick());
    const size_t capacity = err.capacity();
    // A sanitizer runtime may start a helper thread along with the first
    // thread; have that happen before counting.
    std::thread([] {}).join();
    const size_t base = ThreadCount();

    auto log = std::make_unique<Log>();
    log->Open(2, "S");
    const size_t lineLength = Log::TimeText().size() + std::strlen(" [INFOR] 1 : Op() ==> n=000000\n");
    const size_t lines = 4 * capacity / lineLength + 100;
    for (size_t i = 0; i < lines; ++i) log->Print(2, __FILE__, "Op", 1, "n=%06zu", i);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    ASSERT_NO_FATAL_FAILURE(err.WaitUntilFull(lineLength, deadline));
    log.reset();

    // Once fd 2 is back and the pipe drained, the worker's write returns.
    ASSERT_NO_FATAL_FAILURE(err.Restore(true));
    while (ThreadCount() > base) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline + std::chrono::seconds(30)) << "the worker never ended";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::ofstream("lines") << lines;
}

// A run ends with a stop while standard error is a pipe nobody reads: the
// next run's Open must not wait for the stuck worker.
TEST_F(LogChild, ReopenWithStuckWorker) {
    StuckStandardError err;
    ASSERT_NO_FATAL_FAILURE(err.Stick());
    const size_t capacity = err.capacity();

    auto log = std::make_unique<Log>();
    log->Open(2, "P");
    const size_t lineLength = Log::TimeText().size() + std::strlen(" [INFOR] 1 : Op() ==> n=000000\n");
    const size_t lines = 4 * capacity / lineLength + 100;
    for (size_t i = 0; i < lines; ++i) log->Print(2, __FILE__, "Op", 1, "n=%06zu", i);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    ASSERT_NO_FATAL_FAILURE(err.WaitUntilFull(lineLength, deadline));
    log->Stop();
    // The bound only tells a stall from the logger's own wait.
    auto reopened = std::async(std::launch::async, [&] { log->Open(2, "Q"); });
    const bool stalled = reopened.wait_for(std::chrono::seconds(20)) != std::future_status::ready;
    log->Print(2, __FILE__, "Op", 1, "next run");

    // With fd 2 back, the pipe ends once the pending writes are drained.
    ASSERT_NO_FATAL_FAILURE(err.Restore(true));
    reopened.get();
    EXPECT_FALSE(stalled) << "Open waited for a worker stuck on standard error";
    log->Stop();
    log->Open(0, nullptr);
    log.reset();
    std::ofstream("lines") << lines;
}

// Run after run while standard error is a pipe nobody reads, then read
// again: one worker all along, no Open waits for it, and what did not fit
// the backlog is dropped, counted in one line where it was dropped.
TEST_F(LogChild, RunsOnStuckStandardError) {
    StuckStandardError stuck;
    ASSERT_NO_FATAL_FAILURE(stuck.Stick());
    std::thread([] {}).join();
    const size_t base = ThreadCount();

    // Twice the backlog in all, so lines must be dropped.
    constexpr int kRuns = 20;
    constexpr int kLinesPerRun = 100;
    const std::string filler(1000, 'x');
    auto log = std::make_unique<Log>();
    for (int run = 0; run < kRuns; ++run) {
        log->Open(2, "R");
        ASSERT_LE(ThreadCount(), base + 1) << "run " << run;
        for (int i = 0; i < kLinesPerRun; ++i) log->Print(2, __FILE__, "Op", 1, "r=%02d i=%03d %s", run, i, filler.c_str());
        log->Stop();
    }
    log->Open(2, "R");
    log->Print(2, __FILE__, "Op", 1, "final");
    log->Stop();

    // The sink moves again.
    std::string err;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buf[65536];
    while (err.find("==> final\n") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the worker never wrote its last line";
        const ssize_t n = read(stuck.readFd(), buf, sizeof(buf));
        ASSERT_GT(n, 0);
        err.append(buf, size_t(n));
    }
    ASSERT_NO_FATAL_FAILURE(stuck.Restore(false));
    log->Open(0, nullptr);
    EXPECT_EQ(ThreadCount(), base);
    log.reset();

    int written = 0;
    int next = 0;
    unsigned long long dropped = 0;
    int notices = 0;
    for (const std::string& l : SplitLines(err)) {
        int run = -1, i = -1;
        unsigned long long n = 0;
        if (std::sscanf(Message(l).c_str(), "r=%d i=%d", &run, &i) == 2) {
            const int at = run * kLinesPerRun + i;
            ASSERT_GE(at, next) << "out of order: " << Message(l).substr(0, 12);
            if (at > next) {
                // Only a notice stands where lines are missing.
                ASSERT_EQ(static_cast<unsigned long long>(at - next), dropped) << "lines lost without a notice";
            }
            next = at + 1;
            dropped = 0;
            ++written;
        } else if (std::sscanf(Message(l).c_str(), "%llu lines dropped: the log output did not keep up", &n) == 1) {
            EXPECT_NE(l.find(" [ERROR] "), std::string::npos) << l;
            EXPECT_EQ(dropped, 0u) << "one notice per gap";
            dropped = n;
            ++notices;
        }
    }
    EXPECT_EQ(static_cast<unsigned long long>(kRuns * kLinesPerRun - next), dropped) << "a gap at the end";
    EXPECT_GE(notices, 1);
    EXPECT_LT(written, kRuns * kLinesPerRun);

    // The files got the same lines as standard error, in the same order.
    std::vector<std::string> files;
    for (const std::string& n : ListDir("log")) {
        if (n.rfind("log_R_", 0) == 0) files.push_back(n);
    }
    std::sort(files.begin(), files.end());
    std::string all;
    for (const std::string& n : files) all += ReadFile("log/" + n);
    EXPECT_TRUE(all == err) << all.size() << " bytes in the files, " << err.size() << " on standard error";
}

TEST_F(LogChild, ExitAfterStop) {
    Log::Get()->Open(2, "Z");
    LOG_PRINT(2, "Op", "before stop");
    Log::Get()->Stop();
    LOG_PRINT(2, "Op", "after stop");
    std::exit(0);
}

}  // namespace
