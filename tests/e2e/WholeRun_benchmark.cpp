// Whole measurement runs, timed from the call of LibapiStartDetectionV2 to the
// arrival of record 1012, on the sample scene (4672 x 3500, 4 plates) and on
// a scene of the real camera's size (9344 x 7000, 15 plates, about 600,000
// lidar points), each with the tiny test model and with a model of the small
// U2Net's layers and size whose first output is the same test saliency.
//
// The library keeps process-wide state, so every scene and model runs in a
// process of its own: this program makes the real-size scene and the U2Net-
// sized model (with /usr/bin/python3 and the tools), then starts itself once
// per pair. Each such process reports its first run (it pays what a process
// pays once) and its warm runs, its peak resident memory (VmHWM, which also
// holds what LibapiInit set up) and, per run, the stages as the library's own
// timing lines and events give them:
//   read_ms        event 1001 to event 1002 (the image capture)
//   corners_ms     the "CalConners2D" line (all plates' corner searches)
//   inference_ms   the sum of the "Mat U2Net::detect end" lines
//   projection_ms  the "Cal3D::LibapiCloudPointsPorject" line
//   lifting_ms     from the start of the first plate's "Cal2D::LibapiCalH"
//                  to event 1010 (homographies and lifting of all plates)
//
// Flags besides Google Benchmark's:
//   --wholerun_library=PATH  run another build's libapi.so (side-by-side runs)
//   --wholerun_data=DIR      keep the generated scene and model in DIR
//   --wholerun_warm=N        warm runs per process (default 5)
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "Libapi.h"
#include "tools/BimTable.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kPython = "/usr/bin/python3";
const char* const kModelName = "u2metp_tlu_small.onnx";

struct Options {
    std::string library = LIBAPI_SO;
    std::string data;
    int warm = 5;
    // Set in the process that runs one scene with one model.
    std::string scene;
    std::string model;
    std::string label;
};

bool TakeFlag(const std::string& arg, const char* name, std::string& value) {
    const std::string prefix = std::string("--") + name + "=";
    if (arg.rfind(prefix, 0) != 0) return false;
    value = arg.substr(prefix.size());
    return true;
}

// Takes this program's own flags out of argv; the rest is Google Benchmark's.
Options TakeOptions(int& argc, char** argv, std::vector<std::string>& passOn) {
    Options o;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string warm;
        if (TakeFlag(arg, "wholerun_library", o.library) || TakeFlag(arg, "wholerun_data", o.data) ||
            TakeFlag(arg, "wholerun_scene", o.scene) || TakeFlag(arg, "wholerun_model", o.model) ||
            TakeFlag(arg, "wholerun_label", o.label))
            continue;
        if (TakeFlag(arg, "wholerun_warm", warm)) {
            o.warm = std::max(1, std::atoi(warm.c_str()));
            continue;
        }
        passOn.push_back(arg);
        argv[kept++] = argv[i];
    }
    argc = kept;
    return o;
}

int Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ------------------------------------------------------------ one process

// The library prints its progress and timing lines on standard output; they
// are read here through a pipe, each with the time it arrived.
struct Line {
    Clock::time_point at;
    std::string text;
};

class OutputReader {
public:
    // Lives until the process leaves with _Exit: the library writes until then.
    explicit OutputReader(int fd) : m_fd(fd), m_thread([this] { Read(); }) {}

    // Writes a mark through the library's own stream and returns every line
    // that came before it since the last mark.
    std::vector<Line> UntilMark() {
        const int mark = ++m_marks;
        std::fflush(stdout);
        std::printf("@@wholerun-mark %d\n", mark);
        std::fflush(stdout);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_seenMark >= mark; });
        std::vector<Line> lines;
        lines.swap(m_beforeMark);
        return lines;
    }

private:
    void Read() {
        std::string pending;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) return;
            const Clock::time_point now = Clock::now();
            pending.append(buffer, static_cast<size_t>(n));
            size_t end = 0;
            std::lock_guard<std::mutex> lock(m_mutex);
            for (size_t nl; (nl = pending.find('\n', end)) != std::string::npos; end = nl + 1) {
                std::string text = pending.substr(end, nl - end);
                int mark = 0;
                if (std::sscanf(text.c_str(), "@@wholerun-mark %d", &mark) == 1) {
                    m_seenMark = mark;
                    m_beforeMark.insert(m_beforeMark.end(), m_ready.begin(), m_ready.end());
                    m_ready.clear();
                    m_changed.notify_all();
                } else {
                    m_ready.push_back({now, std::move(text)});
                }
            }
            pending.erase(0, end);
        }
    }

    const int m_fd;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Line> m_ready;       // since the last mark
    std::vector<Line> m_beforeMark;  // handed out by UntilMark
    int m_seenMark = 0;
    int m_marks = 0;
    std::thread m_thread;
};

// Google Benchmark's table goes to the standard output this process started
// with, which the library's lines no longer reach.
class FdBuf : public std::streambuf {
public:
    explicit FdBuf(int fd) : m_fd(fd) {}

protected:
    int overflow(int c) override {
        if (c == EOF) return 0;
        const char ch = static_cast<char>(c);
        return ::write(m_fd, &ch, 1) == 1 ? c : EOF;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::streamsize done = 0;
        while (done < n) {
            const ssize_t w = ::write(m_fd, s + done, static_cast<size_t>(n - done));
            if (w <= 0) break;
            done += w;
        }
        return done;
    }

private:
    int m_fd;
};

struct Library {
    decltype(&LibapiInit) init = nullptr;
    decltype(&LibapiStartDetectionV2) start = nullptr;
    LibapiBimData table{};
};

Library g_lib;
OutputReader* g_output = nullptr;
std::ostream* g_report = &std::cerr;  // this program's own messages

// What the callback saw of the current run.
std::mutex g_mutex;
std::condition_variable g_changed;
bool g_ended = false;
int g_endCode = 0;
Clock::time_point g_endTime;
Clock::time_point g_eventTime[13];  // events 1000 .. 1012

void OnRecord(LibapiRecord* record) {
    if (record == nullptr) return;
    const Clock::time_point now = Clock::now();
    const int code = record->nCode;
    const bool final = code == 1012 && record->bRoiData != 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (code >= 1000 && code <= 1012) g_eventTime[code - 1000] = now;
        if (!final && code >= 0) return;
        if (g_ended) return;
        g_ended = true;
        g_endCode = code;
        g_endTime = now;
    }
    g_changed.notify_all();
}

double PeakResidentMiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;  // kB
    }
    return 0.0;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stages {
    double read = 0, corners = 0, inference = 0, projection = 0, lifting = 0;
};

// "<what> time is : <seconds>" lines of one run.
Stages StagesOf(const std::vector<Line>& lines, const Clock::time_point (&events)[13]) {
    Stages s;
    s.read = Ms(events[2] - events[1]);
    bool liftStarted = false;
    for (const Line& line : lines) {
        const size_t at = line.text.find(" time is : ");
        if (at == std::string::npos) continue;
        const std::string what = line.text.substr(0, at);
        const double seconds = std::atof(line.text.c_str() + at + 11);
        if (what == "CalConners2D") s.corners = seconds * 1e3;
        else if (what == "Mat U2Net::detect end") s.inference += seconds * 1e3;
        else if (what == "Cal3D::LibapiCloudPointsPorject") s.projection = seconds * 1e3;
        else if (what == "Cal2D::LibapiCalH" && !liftStarted) {
            liftStarted = true;
            const auto begin = line.at - std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
            s.lifting = Ms(events[10] - begin);
        }
    }
    return s;
}

void BM_WholeRun(benchmark::State& state) {
    Stages total;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_ended = false;
            for (Clock::time_point& t : g_eventTime) t = Clock::time_point();
        }
        const Clock::time_point t0 = Clock::now();
        const int rc = g_lib.start(&g_lib.table);
        if (rc != 0) {
            state.SkipWithError("LibapiStartDetectionV2 refused");
            break;
        }
        Clock::time_point events[13];
        {
            std::unique_lock<std::mutex> lock(g_mutex);
            if (!g_changed.wait_for(lock, std::chrono::seconds(300), [] { return g_ended; })) {
                state.SkipWithError("no record 1012 within 300 s");
                break;
            }
            if (g_endCode != 1012) {
                state.SkipWithError(("the run failed with " + std::to_string(g_endCode)).c_str());
                break;
            }
            std::copy(std::begin(g_eventTime), std::end(g_eventTime), std::begin(events));
            state.SetIterationTime(std::chrono::duration<double>(g_endTime - t0).count());
        }
        // The camera thread prints its last lines after the record: let it
        // finish before the next run starts (LibapiStartDetectionV2 waits 1 s).
        const Stages s = StagesOf(g_output->UntilMark(), events);
        total.read += s.read;
        total.corners += s.corners;
        total.inference += s.inference;
        total.projection += s.projection;
        total.lifting += s.lifting;
    }
    using benchmark::Counter;
    state.counters["peak_MiB"] = PeakResidentMiB();
    state.counters["read_ms"] = Counter(total.read, Counter::kAvgIterations);
    state.counters["corners_ms"] = Counter(total.corners, Counter::kAvgIterations);
    state.counters["inference_ms"] = Counter(total.inference, Counter::kAvgIterations);
    state.counters["projection_ms"] = Counter(total.projection, Counter::kAvgIterations);
    state.counters["lifting_ms"] = Counter(total.lifting, Counter::kAvgIterations);
}

bool PrepareLibrary(const Options& o, fs::path& scene) {
    std::string pattern = (fs::temp_directory_path() / "libapi_wholerun_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return false;
    scene = pattern;
    std::error_code ec;
    fs::copy(o.scene, scene, fs::copy_options::recursive, ec);
    if (!ec && !o.model.empty())
        fs::copy_file(o.model, scene / kModelName, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        *g_report << "copy: " << ec.message() << std::endl;
        return false;
    }
    std::string error;
    if (!measure::ReadBimFile((scene / "bim.txt").string(), g_lib.table, error)) {
        *g_report << error << std::endl;
        return false;
    }
    // The library reads ./config.ini while it is loaded.
    if (chdir(scene.c_str()) != 0) return false;
    void* handle = dlopen(o.library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        *g_report << "dlopen: " << dlerror() << std::endl;
        return false;
    }
    g_lib.init = reinterpret_cast<decltype(g_lib.init)>(dlsym(handle, "LibapiInit"));
    g_lib.start = reinterpret_cast<decltype(g_lib.start)>(dlsym(handle, "LibapiStartDetectionV2"));
    return g_lib.init != nullptr && g_lib.start != nullptr && g_lib.init(1, "bench", &OnRecord) == 0;
}

int RunOne(const Options& o, int argc, char** argv) {
    // Our own output keeps the original descriptors; the library's standard
    // output and error go into the pipe.
    const int report = dup(STDOUT_FILENO);
    int fds[2];
    if (report < 0 || pipe(fds) != 0) return 1;
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    g_output = new OutputReader(fds[0]);
    FdBuf reportBuf(report);
    std::ostream out(&reportBuf);
    g_report = &out;

    benchmark::Initialize(&argc, argv);
    fs::path scene;
    const bool ready = PrepareLibrary(o, scene);
    if (ready) {
        g_output->UntilMark();  // drop what init printed
        benchmark::RegisterBenchmark(("WholeRun/" + o.label + "/first").c_str(), BM_WholeRun)
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("WholeRun/" + o.label + "/warm").c_str(), BM_WholeRun)
            ->Iterations(o.warm)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::ConsoleReporter reporter(isatty(report) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                           : benchmark::ConsoleReporter::OO_Tabular);
        reporter.SetOutputStream(&out);
        reporter.SetErrorStream(&out);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
        out << "WholeRun_benchmark: the library " << o.library << " could not be prepared in " << scene.string()
            << " for " << o.label << std::endl;
    }
    benchmark::Shutdown();
    std::error_code ec;
    if (!scene.empty()) fs::remove_all(scene, ec);
    out.flush();
    // The library's stage threads run until unload: leave without running
    // static destructors under them.
    std::_Exit(ready ? 0 : 1);
}

// ------------------------------------------------------------ all of them

bool MakeData(const fs::path& dir, fs::path& realScene, fs::path& u2netModel) {
    const fs::path tools = fs::path(LIBAPI_SOURCE_DIR) / "tools";
    realScene = dir / "real_9344x7000";
    u2netModel = dir / "u2net_sized.onnx";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::exists(realScene / "image.jpg") &&
        Spawn({kPython, (tools / "make_scene.py").string(), realScene.string(), "--size", "9344x7000",
               "--plates", "15", "--points", "600000"}) != 0)
        return false;
    if (!fs::exists(u2netModel) &&
        Spawn({kPython, (tools / "make_models.py").string(), "--u2net-sized", u2netModel.string()}) != 0)
        return false;
    return true;
}

int RunAll(const Options& o, const std::vector<std::string>& passOn) {
    fs::path dir = o.data;
    bool temporary = false;
    if (dir.empty()) {
        std::string pattern = (fs::temp_directory_path() / "libapi_wholerun_data_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return 1;
        dir = pattern;
        temporary = true;
    }
    fs::path realScene, u2netModel;
    if (!MakeData(dir, realScene, u2netModel)) {
        std::fprintf(stderr, "WholeRun_benchmark: the scene or the model could not be made in %s\n",
                     dir.c_str());
        return 1;
    }
    const fs::path sample = fs::path(LIBAPI_SOURCE_DIR) / "samples" / "wall";
    const struct {
        const char* label;
        fs::path scene;
        fs::path model;
    } runs[] = {{"sample/tiny", sample, {}},
                {"sample/u2net_sized", sample, u2netModel},
                {"9344x7000/tiny", realScene, {}},
                {"9344x7000/u2net_sized", realScene, u2netModel}};
    std::printf("library %s\n", o.library.c_str());
    std::fflush(stdout);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    int failed = 0;
    for (const auto& run : runs) {
        std::vector<std::string> args = {self, "--wholerun_scene=" + run.scene.string(),
                                         "--wholerun_label=" + std::string(run.label),
                                         "--wholerun_library=" + o.library,
                                         "--wholerun_warm=" + std::to_string(o.warm)};
        if (!run.model.empty()) args.push_back("--wholerun_model=" + run.model.string());
        args.insert(args.end(), passOn.begin(), passOn.end());
        if (Spawn(args) != 0) ++failed;
    }
    std::error_code ec;
    if (temporary) fs::remove_all(dir, ec);
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> passOn;
    const Options o = TakeOptions(argc, argv, passOn);
    if (!o.scene.empty()) return RunOne(o, argc, argv);
    return RunAll(o, passOn);
}
