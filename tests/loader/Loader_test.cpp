// How hosts load the library: plain C hosts without libm that bind at once,
// a host that defines export names itself, a front whose implementation is
// missing or wrong, and what the loaded file shows. Each host runs in a process
// of its own (the library reads ./config.ini while it loads and its threads live
// until the process ends), the measuring ones on their own copy of the sample.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/ChildProcess.h"
#include "tests/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Generous: the sanitizer build loads and runs several times slower.
constexpr double kRunWaitSeconds = 150.0;
constexpr double kChildTimeoutSeconds = 200.0;
// samples/wall holds four plates, all measurable.
constexpr int kSamplePlates = 4;

const std::set<std::string> kExports = {
    "LibapiInit",          "LibapiStartDetection",        "LibapiStartDetectionV2",
    "LibapStopDetection",  "LibapiContinuetDetection",    "LibapRestartConnerDetection",
    "LibapGetRecord",      "LibapiGetHQImage",            "LibapiCameraSendMsgWithImage",
    "libapi_create_MsgBase", "libapi_delete_MsgBase",     "libapi_copy_image_to_msg",
    "libapi_copy",         "libapi_bind_queue",           "libapi_ubbind_queue",
    "libapi_push_to_queue", "libapi_pop_from_queue",      "libapi_init_plugin",
    "libapi_init_plugin_config"};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines) {
        if (l == line) return true;
    }
    return false;
}

std::string LineStartingWith(const std::vector<std::string>& lines, const std::string& head) {
    for (const std::string& l : lines) {
        if (l.rfind(head, 0) == 0) return l;
    }
    return {};
}

struct HostRun {
    int exitCode = -1;
    bool timedOut = false;
    std::vector<std::string> out;
    std::vector<std::string> err;

    std::string Dump() const {
        std::string text = "host stdout:\n";
        for (const std::string& l : out) text += "  " + l + "\n";
        text += "host stderr (last lines):\n";
        const size_t from = err.size() > 20 ? err.size() - 20 : 0;
        for (size_t i = from; i < err.size(); ++i) text += "  " + err[i] + "\n";
        return text;
    }
};

// Runs a host in cwd with extra environment, its output in files there;
// kills it at the deadline.
HostRun RunHost(const std::vector<std::string>& argv, const fs::path& cwd,
                const std::map<std::string, std::string>& env) {
    const fs::path outFile = cwd / "host.stdout";
    const fs::path errFile = cwd / "host.stderr";
    HostRun run;
    const ChildResult child = RunChild(argv, cwd, outFile, errFile, kChildTimeoutSeconds, env);
    run.exitCode = child.exitCode;
    run.timedOut = child.timedOut;
    run.out = Lines(ReadFile(outFile));
    run.err = Lines(ReadFile(errFile));
    return run;
}

// The output of a binutils command on a file, one line each.
std::vector<std::string> ToolLines(const std::string& command, const std::string& file) {
    std::vector<std::string> lines;
    const std::string full = command + " '" + file + "' 2>/dev/null";
    FILE* pipe = popen(full.c_str(), "r");
    if (pipe == nullptr) return lines;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string l(buffer);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        lines.push_back(l);
    }
    pclose(pipe);
    return lines;
}

std::set<std::string> DefinedDynamicSymbols(const std::string& file) {
    std::set<std::string> names;
    for (const std::string& l : ToolLines("nm -D --defined-only", file)) {
        std::istringstream in(l);
        std::string address, type, name;
        if (in >> address >> type >> name) names.insert(name);
    }
    return names;
}

std::set<std::string> NeededLibraries(const std::string& file) {
    std::set<std::string> needed;
    for (const std::string& l : ToolLines("readelf -dW", file)) {
        if (l.find("(NEEDED)") == std::string::npos) continue;
        const size_t open = l.find('[');
        const size_t close = l.find(']', open);
        if (open != std::string::npos && close != std::string::npos)
            needed.insert(l.substr(open + 1, close - open - 1));
    }
    return needed;
}

bool IsSanitizerRuntime(const std::string& name) {
    for (const char* runtime : {"libasan.", "libubsan.", "libtsan.", "liblsan."}) {
        if (name.rfind(runtime, 0) == 0) return true;
    }
    return false;
}

// ---- what a host sees of the file ----

TEST(LoadedFile, ShowsOnlyTheExportsAndNeedsOnlyTheCRuntime) {
    EXPECT_EQ(DefinedDynamicSymbols(LIBAPI_SO), kExports) << LIBAPI_SO;
    // Loaded directly by a host, the implementation shows the same surface.
    EXPECT_EQ(DefinedDynamicSymbols(LIBAPI_IMPL_SO), kExports) << LIBAPI_IMPL_SO;

    const std::set<std::string> needed = NeededLibraries(LIBAPI_SO);
    EXPECT_EQ(needed.count("libm.so.6"), 1u) << "libm must be loaded before the implementation";
    for (const std::string& name : needed) {
        const bool runtime = name == "libc.so.6" || name == "libm.so.6" || name == "libdl.so.2";
        EXPECT_TRUE(runtime || (LIBAPI_SANITIZED && IsSanitizerRuntime(name))) << name;
    }
}

// ---- a whole run through hosts that bind at once ----

struct SampleCase {
    const char* name;
    const char* host;
    const char* library;
    const char* binding;  // loader_host's now | lazy | global
    bool bindNowEnv;
    // Loaded through two symbolic links in another folder, the first one
    // relative, as installed libraries are.
    bool throughLinks = false;
};

void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.name; }

class SampleRun : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SampleRun, LoadsAndMeasuresEveryPlate) {
    const SampleCase& c = GetParam();
    TempDir scene("libapi_loader");
    ASSERT_FALSE(scene.dir().empty());
    std::error_code ec;
    fs::copy(fs::path(LIBAPI_SOURCE_DIR) / "samples" / "wall", scene.dir(), fs::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();

    std::string library = c.library;
    TempDir links("libapi_loader");
    if (c.throughLinks) {
        ASSERT_FALSE(links.dir().empty());
        fs::create_directories(links / "lib", ec);
        fs::create_directories(links / "versions", ec);
        ASSERT_FALSE(ec) << ec.message();
        fs::create_symlink(c.library, links / "versions" / "libapi.so.1", ec);
        ASSERT_FALSE(ec) << ec.message();
        fs::create_symlink(fs::path("..") / "versions" / "libapi.so.1", links / "lib" / "libapi.so", ec);
        ASSERT_FALSE(ec) << ec.message();
        library = (links / "lib" / "libapi.so").string();
    }

    std::map<std::string, std::string> env;
    if (c.bindNowEnv) env["LD_BIND_NOW"] = "1";
    const HostRun run = RunHost({c.host, library, c.binding, "measure", std::to_string(kRunWaitSeconds)},
                                scene.dir(), env);

    ASSERT_FALSE(run.timedOut) << run.Dump();
    EXPECT_EQ(run.exitCode, 0) << run.Dump();
    // A sanitizer runtime brings libm with it; the plain build is the real test.
    if (!LIBAPI_SANITIZED) {
        EXPECT_TRUE(HasLine(run.out, "host libm before load: no")) << run.Dump();
    }
    EXPECT_EQ(LineStartingWith(run.out, "init = ").rfind("init = 0,", 0), 0u) << run.Dump();
    EXPECT_TRUE(HasLine(run.out, "start = 0")) << run.Dump();
    EXPECT_TRUE(HasLine(run.out, "final plates " + std::to_string(kSamplePlates) + " measured " +
                                     std::to_string(kSamplePlates)))
        << run.Dump();
    // The library's own calls of its exports never reach a host's functions
    // of the same names.
    EXPECT_TRUE(HasLine(run.out, "interposed calls 0")) << run.Dump();
    std::printf("%s: %s\n%s\n", c.name, LineStartingWith(run.out, "loaded in ").c_str(),
                LineStartingWith(run.out, "init = ").c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, SampleRun,
    ::testing::Values(SampleCase{"DlopenNow", LOADER_HOST, LIBAPI_SO, "now", false},
                      SampleCase{"BindNowEnvironment", LOADER_HOST, LIBAPI_SO, "lazy", true},
                      SampleCase{"HostLinkedZNow", LOADER_HOST_ZNOW, LIBAPI_SO, "lazy", false},
                      SampleCase{"InterposingHostGlobal", LOADER_HOST_INTERPOSE, LIBAPI_SO, "global", false},
                      // Loaded directly the implementation keeps its old needs:
                      // lazy binding in a host without libm.
                      SampleCase{"InterposingHostImplementation", LOADER_HOST_INTERPOSE, LIBAPI_IMPL_SO,
                                 "lazy", false},
                      // The implementation lies beside the file, not beside the links.
                      SampleCase{"ThroughTwoLinks", LOADER_HOST, LIBAPI_SO, "now", false, true}),
    [](const ::testing::TestParamInfo<SampleCase>& info) { return std::string(info.param.name); });

// ---- a front without a working implementation ----

// What every export returns then: never success, never a crash.
const std::vector<std::pair<std::string, int>> kMissingResults = {
    {"LibapiInit", -996},
    {"LibapiStartDetection", -999},
    {"LibapiStartDetectionV2", -999},
    {"LibapStopDetection", -999},
    {"LibapiContinuetDetection", -999},
    {"LibapRestartConnerDetection", -999},
    {"LibapGetRecord", -1},
    {"LibapiGetHQImage", -997},
    {"LibapiCameraSendMsgWithImage", -1},
    {"libapi_create_MsgBase", -1},
    {"libapi_copy_image_to_msg", -1},
    {"libapi_copy", -1},
    {"libapi_delete_MsgBase", -1},
    {"libapi_bind_queue", -1},
    {"libapi_push_to_queue", -1},
    {"libapi_ubbind_queue", -1},
    {"libapi_pop_from_queue", -1},
    {"libapi_init_plugin", -1},
    {"libapi_init_plugin_config", -1},
};

enum class Implementation { Missing, NotALibrary, WithoutExports, OnlyInWorkingDirectory };

struct MissingCase {
    const char* name;
    Implementation implementation;
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class BrokenImplementation : public ::testing::TestWithParam<MissingCase> {};

TEST_P(BrokenImplementation, EveryExportFailsWithItsCode) {
    TempDir front("libapi_loader");
    TempDir work("libapi_loader");
    ASSERT_FALSE(front.dir().empty());
    ASSERT_FALSE(work.dir().empty());
    std::error_code ec;
    fs::copy_file(LIBAPI_SO, front / "libapi.so", ec);
    ASSERT_FALSE(ec) << ec.message();
    const fs::path besideFront = front / fs::path(LIBAPI_IMPL_SO).filename();
    std::map<std::string, std::string> env;
    switch (GetParam().implementation) {
        case Implementation::Missing:
            break;
        case Implementation::NotALibrary:
            std::ofstream(besideFront) << "not a shared library\n";
            break;
        case Implementation::WithoutExports:
            fs::copy_file(NO_EXPORTS_SO, besideFront, ec);
            break;
        case Implementation::OnlyInWorkingDirectory:
            // Where a careless front might look: the working directory and the
            // search path. A real implementation there must not be taken.
            fs::copy_file(LIBAPI_IMPL_SO, work / fs::path(LIBAPI_IMPL_SO).filename(), ec);
            env["LD_LIBRARY_PATH"] = work.dir().string();
            break;
    }
    ASSERT_FALSE(ec) << ec.message();

    const HostRun run = RunHost({LOADER_HOST, (front / "libapi.so").string(), "now", "exports"}, work.dir(), env);

    ASSERT_FALSE(run.timedOut) << run.Dump();
    EXPECT_EQ(run.exitCode, 0) << run.Dump();
    for (const auto& [name, code] : kMissingResults)
        EXPECT_TRUE(HasLine(run.out, name + " = " + std::to_string(code))) << name << "\n" << run.Dump();
    // One line, naming the file that could not be used.
    ASSERT_EQ(run.err.size(), 1u) << run.Dump();
    EXPECT_EQ(run.err[0].rfind("LibapiInit: implementation not loaded: ", 0), 0u) << run.err[0];
    EXPECT_NE(run.err[0].find(fs::path(LIBAPI_IMPL_SO).filename().string()), std::string::npos) << run.err[0];
}

INSTANTIATE_TEST_SUITE_P(Fronts, BrokenImplementation,
                         ::testing::Values(MissingCase{"Missing", Implementation::Missing},
                                           MissingCase{"NotALibrary", Implementation::NotALibrary},
                                           MissingCase{"WithoutExports", Implementation::WithoutExports},
                                           MissingCase{"OnlyInWorkingDirectory",
                                                       Implementation::OnlyInWorkingDirectory}),
                         [](const ::testing::TestParamInfo<MissingCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
