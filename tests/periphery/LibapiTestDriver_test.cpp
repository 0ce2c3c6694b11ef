// The stand-alone driver as a user runs it: a process started in a synthetic
// measurement folder (tools/make_scene.py, every device read from a file),
// watched from outside, and ended by the test since the driver never returns.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LibapiTestDriver.h"
#include "plugins/MsgBase.h"
#include "thead/LibapiQueues.h"

namespace fs = std::filesystem;

namespace {

// Bound of every wait for the driver: generous, a sanitizer build is slow.
constexpr std::chrono::seconds kPatience(150);

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int CountLines(const std::string& text, const std::string& line)
{
    int n = 0;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) n += l == line ? 1 : 0;
    return n;
}

// The runs' log files, oldest first (named by the second each run began).
std::vector<fs::path> RunLogs(const fs::path& scene)
{
    std::vector<fs::path> logs;
    for (const auto& e : fs::directory_iterator(scene / "log")) {
        if (e.path().filename().string().rfind("log_", 0) == 0) logs.push_back(e.path());
    }
    std::sort(logs.begin(), logs.end());
    return logs;
}

bool FirstRunLogHas(const fs::path& scene, const std::string& text)
{
    const std::vector<fs::path> logs = RunLogs(scene);
    return !logs.empty() && ReadText(logs.front()).find(text) != std::string::npos;
}

// A fresh scene folder; npu_fake as given.
fs::path MakeScene(const std::string& name, bool npuFake)
{
    const fs::path dir = fs::absolute(name);
    fs::remove_all(dir);
    const std::string cmd = "/usr/bin/python3 '" LIBAPI_SOURCE_DIR "/tools/make_scene.py' '" + dir.string() +
                            "' --conners-file > '" + dir.string() + ".gen.log' 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    if (!npuFake) {
        std::string config = ReadText(dir / "config.ini");
        const std::string on = "npu_fake=true";
        const size_t at = config.find(on);
        if (at == std::string::npos) return {};
        config.replace(at, on.size(), "npu_fake=false");
        std::ofstream(dir / "config.ini", std::ios::binary) << config;
    }
    return dir;
}

// One driver process in its measurement folder; killed when it goes out of
// scope unless it has ended by itself.
class DriverProcess {
public:
    DriverProcess(const std::string& exe, const fs::path& dir) : m_dir(dir)
    {
        const std::string out = (dir / "driver_output.txt").string();
        m_pid = fork();
        if (m_pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, STDOUT_FILENO);
                dup2(fd, STDERR_FILENO);
                close(fd);
            }
            execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }

    ~DriverProcess()
    {
        if (m_pid > 0 && !m_ended) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    bool Started() const { return m_pid > 0; }

    // Polls until done() holds or the process ends; false when it did not
    // hold in time.
    bool WaitUntil(const std::function<bool()>& done)
    {
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < until) {
            if (done()) return true;
            if (Ended()) return done();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    bool Ended()
    {
        if (!m_ended && waitpid(m_pid, &m_status, WNOHANG) == m_pid) m_ended = true;
        return m_ended;
    }

    // Ends a still running driver; true when it was still running.
    bool Stop()
    {
        if (Ended()) return false;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
        m_ended = true;
        return WIFSIGNALED(m_status) && WTERMSIG(m_status) == SIGKILL;
    }

    std::string Output() const { return ReadText(m_dir / "driver_output.txt"); }
    int Status() const { return m_status; }

private:
    fs::path m_dir;
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_ended = false;
};

TEST(LibapiTestDriverTest, StartsARunEveryFiveSecondsUntilStopped)
{
    const fs::path scene = MakeScene("scene_runs", true);
    ASSERT_FALSE(scene.empty()) << "tools/make_scene.py failed";
    DriverProcess driver(PERIPHERY_TEST_DRIVER, scene);
    ASSERT_TRUE(driver.Started());

    // Each run opens a log of its own; the first one ran to its end (its
    // last record went to the empty callback) before the second began.
    const std::string complete = "PluginCameraProcessing::OnProcess() ==> CalData is success!";
    EXPECT_TRUE(driver.WaitUntil([&] { return RunLogs(scene).size() >= 2 && FirstRunLogHas(scene, complete); }))
        << "runs seen: " << RunLogs(scene).size() << "\n"
        << driver.Output();
    EXPECT_TRUE(driver.Stop()) << "the driver ended by itself, status " << driver.Status() << "\n"
                               << driver.Output();
}

// The device's initialisation calls no runtime slot: the NPU itself starts
// at the first detection. A runtime whose initialisation fails therefore does
// not stop the driver; every run tries it again and fails its detection.
TEST(LibapiTestDriverTest, FailingNpuRuntimeFailsEachRunAndTheDriverGoesOn)
{
    const fs::path scene = MakeScene("scene_npu", false);
    ASSERT_FALSE(scene.empty()) << "tools/make_scene.py failed";
    fs::remove(scene / "npu_calls.txt");
    DriverProcess driver(PERIPHERY_TEST_DRIVER_FAILING_NPU, scene);
    ASSERT_TRUE(driver.Started());

    const auto tries = [&] { return CountLines(ReadText(scene / "npu_calls.txt"), "init stage 1"); };
    const std::string failed = "DetectObjs is error! -7";
    EXPECT_TRUE(driver.WaitUntil([&] { return tries() >= 2 && FirstRunLogHas(scene, failed); }))
        << "initialisation tries: " << tries() << "\n"
        << driver.Output();
    EXPECT_TRUE(driver.Stop()) << "the driver ended by itself, status " << driver.Status() << "\n"
                               << driver.Output();
    // Nothing past the failed first step was ever called.
    EXPECT_EQ(ReadText(scene / "npu_calls.txt").find("load dataset"), std::string::npos);
    EXPECT_GE(RunLogs(scene).size(), 2u);
}

// The start pair in-process, on queues bound under the stages' names.
class DriverStartPairTest : public ::testing::Test {
protected:
    static constexpr const char* kCamera = "_t_PluginCameraPro";
    static constexpr const char* kLidar = "_t_PlguinLidarPro";

    void TearDown() override
    {
        for (const char* name : {kCamera, kLidar}) {
            Drain(name);
            libapi_ubbind_queue(name);
        }
    }

    static void Bind()
    {
        ASSERT_EQ(libapi_bind_queue(900, kCamera, 0), 0);
        ASSERT_EQ(libapi_bind_queue(901, kLidar, 0), 0);
    }

    static size_t Size(const char* name) { return findQueueByName(name)->size(); }

    // Pops and frees everything queued; the popped messages, in order.
    static std::vector<std::string> Drain(const char* name)
    {
        std::vector<std::string> seen;
        const LibapiQueuePtr q = findQueueByName(name);
        while (q && q->size() > 0) {
            void* handle = nullptr;
            if (libapi_pop_from_queue(name, &handle) != 0) break;
            const auto* msg = static_cast<MsgBase*>(static_cast<LibapiMsg*>(handle));
            seen.push_back(std::string(msg->szMsgType) + "|" + msg->strCommand + "|" + std::to_string(msg->nValue));
            libapi_delete_MsgBase(handle);
        }
        return seen;
    }

    static void Fill(const char* name)
    {
        while (Size(name) < 33) {
            void* handle = nullptr;
            ASSERT_EQ(libapi_create_MsgBase("filler", &handle), 0);
            ASSERT_EQ(libapi_push_to_queue(name, handle), 0);
        }
    }
};

// The push numbers each pair: both halves alike, the next pair one higher.
TEST_F(DriverStartPairTest, QueuesOneNumberedMessageOnEachStage)
{
    Bind();
    ASSERT_EQ(pushDriverStartMessages(), 0);
    ASSERT_EQ(pushDriverStartMessages(), 0);
    const std::vector<std::string> camera = Drain(kCamera);
    ASSERT_EQ(camera.size(), 2u);
    const int first = std::stoi(camera[0].substr(camera[0].rfind('|') + 1));
    const std::vector<std::string> pair{"MsgBase||" + std::to_string(first),
                                        "MsgBase||" + std::to_string(first + 1)};
    EXPECT_GT(first, 0);
    EXPECT_EQ(camera, pair);
    EXPECT_EQ(Drain(kLidar), pair);
}

// A half pair would make the camera's n-th run meet the lidar's (n+1)-th.
TEST_F(DriverStartPairTest, QueuesNeitherWhenOneStageCannotTakeIt)
{
    struct Case {
        const char* name;
        const char* full;   // filled to the 33 a queue holds
        const char* other;  // stays as it was
    };
    const Case cases[] = {
        {"camera full", kCamera, kLidar},
        {"lidar full", kLidar, kCamera},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bind();
        Fill(c.full);
        EXPECT_EQ(pushDriverStartMessages(), -1);
        EXPECT_EQ(Size(c.full), 33u);
        EXPECT_EQ(Size(c.other), 0u);
        TearDown();
    }
    ASSERT_EQ(libapi_bind_queue(900, kCamera, 0), 0);
    EXPECT_EQ(pushDriverStartMessages(), -1) << "no lidar stage";
    EXPECT_EQ(Size(kCamera), 0u);
}

}  // namespace
