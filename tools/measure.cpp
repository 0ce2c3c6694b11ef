// measure: loads libapi.so, runs one measurement in a scene folder and prints
// the events as they arrive and the plates of the final record.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "Libapi.h"
#include "tools/BimTable.h"
#include "tools/MeasureOptions.h"
#include "tools/MeasureOutput.h"
#include "tools/MeasureReport.h"
#include "tools/RunMonitor.h"

namespace {

using measure::RunMonitor;

constexpr int kUsageExit = 2;
constexpr int kFailureExit = 1;

// The callback has no user pointer, so the one monitor of the process is global.
std::atomic<RunMonitor*> g_monitor{nullptr};
// Set before the library is loaded and never changed after.
measure::Screen g_screen;

// Called from the library's C frames: nothing may be thrown back into them.
void OnLibraryRecord(LibapiRecord* record) {
    RunMonitor* const monitor = g_monitor.load();
    if (monitor == nullptr || record == nullptr) return;
    try {
        monitor->OnRecord(*record);
    } catch (...) {
        std::fputs("measure: out of memory, a report of the library was lost\n", g_screen.err);
    }
}

void PrintError(const std::string& message) {
    std::fprintf(g_screen.err, "measure: %s\n", message.c_str());
}

std::string CurrentDirectory() {
    std::vector<char> buf(PATH_MAX);
    return getcwd(buf.data(), buf.size()) != nullptr ? std::string(buf.data()) : std::string();
}

// Relative paths on the command line mean the caller's directory, which stops
// being the working directory once we move into the scene.
std::string Absolute(const std::string& path, const std::string& cwd) {
    if (path.empty() || path[0] == '/') return path;
    return cwd + "/" + path;
}

std::string Canonical(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

std::string DefaultLibraryPath() {
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = readlink("/proc/self/exe", buf.data(), PATH_MAX);
    if (n <= 0) return {};
    std::string exe(buf.data(), static_cast<size_t>(n));
    return exe.substr(0, exe.find_last_of('/') + 1) + "libapi.so";
}

struct RunSetup {
    std::string libPath;   // absolute
    std::string jsonPath;  // absolute or empty
    LibapiBimData table;
};

bool ResolveLibrary(const measure::MeasureOptions& options, const std::string& cwd, std::string& libPath) {
    const std::string wanted = options.libPath.empty() ? DefaultLibraryPath() : Absolute(options.libPath, cwd);
    libPath = Canonical(wanted);
    if (libPath.empty()) {
        PrintError("library " + wanted + " not found: " + std::strerror(errno));
        return false;
    }
    return true;
}

// Reads the design table; SCENE_DIR/bim.txt is optional, a named file is not.
bool LoadDesignTable(const measure::MeasureOptions& options, const std::string& cwd, LibapiBimData& table) {
    std::memset(&table, 0, sizeof(table));
    std::string path = Absolute(options.bimPath, cwd);
    if (options.bimPath.empty()) {
        path = Absolute(options.sceneDir, cwd) + "/bim.txt";
        if (access(path.c_str(), F_OK) != 0) {
            std::fprintf(stderr, "measure: no %s: running without design plates\n", path.c_str());
            return true;
        }
    }
    std::string error;
    if (!measure::ReadBimFile(path, table, error)) {
        PrintError(error);
        return false;
    }
    return true;
}

template <typename Fn>
bool LookUp(void* library, const char* name, Fn& fn, std::string& error) {
    fn = reinterpret_cast<Fn>(dlsym(library, name));
    if (fn == nullptr) error = std::string("symbol ") + name + " missing from the library";
    return fn != nullptr;
}

void LoadAndStart(const std::string& libPath, const LibapiBimData& table, RunMonitor* monitor) {
    void* library = dlopen(libPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        monitor->OnHostFailure("cannot load " + libPath + ": " + (why != nullptr ? why : "unknown error"));
        return;
    }
    decltype(&LibapiInit) init = nullptr;
    decltype(&LibapiStartDetectionV2) start = nullptr;
    std::string error;
    if (!LookUp(library, "LibapiInit", init, error) || !LookUp(library, "LibapiStartDetectionV2", start, error)) {
        monitor->OnHostFailure(error);
        return;
    }
    const int32_t initResult = init(1, "measure", &OnLibraryRecord);
    if (initResult != 0) {
        monitor->OnExportFailure("LibapiInit", initResult);
        return;
    }
    const int32_t startResult = start(&table);
    if (startResult != 0) monitor->OnExportFailure("LibapiStartDetectionV2", startResult);
}

// Runs on its own thread so that a library call that never returns still
// leaves the main thread free to give up at the deadline.
void DriveLibrary(const std::string libPath, const LibapiBimData table, RunMonitor* monitor) {
    try {
        LoadAndStart(libPath, table, monitor);
    } catch (...) {
        monitor->OnHostFailure("out of memory while starting the library");
    }
}

measure::RunReport FollowRun(RunMonitor& monitor, RunMonitor::Clock::time_point deadline) {
    for (;;) {
        const RunMonitor::Progress progress = monitor.WaitForProgress(deadline);
        for (const measure::EventLine& event : progress.events) {
            std::fprintf(g_screen.out, "%s\n", measure::FormatEventLine(event).c_str());
        }
        std::fflush(g_screen.out);
        if (progress.finished) return monitor.Finish();
    }
}

void PrintResult(const measure::RunReport& report, double timeoutSeconds, const std::string& writeError) {
    if (!report.failure.empty()) PrintError(report.failure);
    if (!writeError.empty()) PrintError(writeError);
    if (report.failure.empty() && report.outcome == measure::RunOutcome::Ok) {
        std::fprintf(g_screen.out, "\nplates of record %d (edges in mm, centre in m, levelled so z is 0):\n%s",
                     measure::kFinalRecordCode, measure::FormatPlateTable(report.plates).c_str());
        std::fprintf(g_screen.out, "\nplate corners in the image (px):\n%s",
                     measure::FormatCornerTable(report.plates).c_str());
    }
    std::fprintf(g_screen.out, "%s\n", measure::ResultLine(report, timeoutSeconds, writeError).c_str());
}

// Returns why the report could not be saved, or nothing.
std::string WriteJson(const std::string& path, const measure::RunReport& report) {
    const std::string text = measure::FormatJsonReport(report);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return "cannot write " + path + ": " + std::strerror(errno);
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    const int writeErrno = errno;
    if (std::fclose(out) != 0 || !written) {
        return "cannot write " + path + ": " + std::strerror(written ? errno : writeErrno);
    }
    return {};
}

// Sends the library's standard output and error into the scene's log folder
// before the library is loaded, so that its raw numbers and timings do not
// bury the events; measure keeps writing to the original terminal.
bool SendLibraryOutputToLog(const std::string& sceneDir, std::string& name) {
    name = measure::LibraryOutputName(std::time(nullptr));
    measure::Screen screen;
    std::string error;
    if (!measure::MoveLibraryOutput(name, screen, error)) {
        PrintError(error + " (--verbose leaves the library's output on the screen)");
        return false;
    }
    g_screen = screen;
    std::fprintf(g_screen.out, "library output: %s/%s\n", sceneDir.c_str(), name.c_str());
    return true;
}

// --timeout bounds the whole program, not only the run: a step that blocks
// outside it (a FIFO named as the JSON file, a stalled screen) ends the
// program this long after the deadline, time enough to report a run that
// timed out.
constexpr std::chrono::seconds kReportGrace{1};

// The library logs through a worker thread of its own, so the line saying
// why may reach the file a little after the failure event: wait for it, a
// bounded time, only when a reason is expected and not yet there, and never
// into the watchdog's grace.
constexpr auto kReasonWait = std::chrono::milliseconds(1500);
constexpr auto kReasonPoll = std::chrono::milliseconds(50);

std::string ExplainFailure(const measure::RunReport& report, const std::string& outputName,
                           const std::string& shownName, RunMonitor::Clock::time_point deadline) {
    if (outputName.empty() || report.outcome != measure::RunOutcome::Error) return measure::Explain(report, {}, {}).text;
    const auto giveUp = std::min(RunMonitor::Clock::now() + kReasonWait, deadline + kReportGrace / 2);
    for (;;) {
        const measure::Explanation why = measure::Explain(report, measure::ReadLibraryOutput(outputName), shownName);
        if (why.quoted || RunMonitor::Clock::now() >= giveUp) return why.text;
        std::this_thread::sleep_for(kReasonPoll);
    }
}

// The library has no de-initialisation: its thirteen stage threads run until
// it is unloaded. Returning from main would run the library's static
// destructors under those threads (and a late callback could reach our
// destroyed state), which may crash or hang. So, with everything flushed, the
// process ends without running exit handlers.
[[noreturn]] void EndProcess(int code) {
    std::fflush(g_screen.out);
    std::fflush(g_screen.err);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

void StartWatchdog(RunMonitor::Clock::time_point deadline) {
    const int screenErr = dup(STDERR_FILENO);  // the screen, even after the library's output moves
    std::thread([deadline, screenErr] {
        std::this_thread::sleep_until(deadline + kReportGrace);
        static const char kLine[] = "measure: --timeout reached before the program could end\n";
        if (screenErr >= 0 && write(screenErr, kLine, sizeof(kLine) - 1) < 0) {
            // nothing left to tell it to
        }
        std::_Exit(kFailureExit);
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    const RunMonitor::Clock::time_point started = RunMonitor::Clock::now();
    measure::MeasureOptions options;
    const measure::ParseResult parsed = measure::ParseArguments(std::vector<std::string>(argv + 1, argv + argc), options);
    const std::string program = argc > 0 ? argv[0] : "measure";
    if (parsed.status == measure::ParseStatus::Help) {
        std::fputs(measure::UsageText(program).c_str(), stdout);
        return 0;
    }
    if (parsed.status == measure::ParseStatus::UsageError) {
        PrintError(parsed.error);
        std::fputs(measure::UsageText(program).c_str(), stderr);
        return kUsageExit;
    }
    const auto deadline = started + std::chrono::duration_cast<RunMonitor::Clock::duration>(
                                        std::chrono::duration<double>(options.timeoutSeconds));
    StartWatchdog(deadline);

    const std::string cwd = CurrentDirectory();
    if (cwd.empty()) {
        PrintError(std::string("cannot read the current directory: ") + std::strerror(errno));
        return kFailureExit;
    }
    RunSetup setup;
    if (!ResolveLibrary(options, cwd, setup.libPath) || !LoadDesignTable(options, cwd, setup.table)) {
        return kFailureExit;
    }
    setup.jsonPath = Absolute(options.jsonPath, cwd);
    // The library reads ./config.ini while it is being loaded.
    if (chdir(options.sceneDir.c_str()) != 0) {
        PrintError("cannot enter " + options.sceneDir + ": " + std::strerror(errno));
        return kFailureExit;
    }
    std::string outputName;  // relative to the scene folder; empty when the output stays on the screen
    if (!options.verbose && !SendLibraryOutputToLog(options.sceneDir, outputName)) return kFailureExit;

    static RunMonitor monitor(started);  // outlives every library thread: never destroyed before _Exit
    g_monitor.store(&monitor);
    std::thread(DriveLibrary, setup.libPath, setup.table, &monitor).detach();

    measure::RunReport report = FollowRun(monitor, deadline);
    report.cause =
        ExplainFailure(report, outputName, outputName.empty() ? "" : options.sceneDir + "/" + outputName, deadline);
    const std::string writeError = setup.jsonPath.empty() ? std::string() : WriteJson(setup.jsonPath, report);
    PrintResult(report, options.timeoutSeconds, writeError);
    EndProcess(writeError.empty() ? measure::ExitCodeFor(report) : kFailureExit);
}
