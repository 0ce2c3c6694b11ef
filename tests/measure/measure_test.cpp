// Runs the measure program against a stand-in library and checks what a user
// sees: the printed events and table, the JSON file and the exit status.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kWorkRoot = fs::path(LIBAPI_BINARY_DIR) / "tests" / "measure" / "runs";

struct RunResult {
    int exitCode = -1;  // -1: killed by a signal or by the guard below
    std::string out;
    std::string err;
};

// A file that cannot be opened gives an empty string, so a missing output shows up as a failed
// comparison in the test that wanted it.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts exe with args in cwd; a run that outlives the guard is killed, so a
// hanging program fails the test instead of stalling it.
RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args, const fs::path& cwd) {
    // Output goes to files and not to pipes, so the child cannot block on a full pipe while the
    // parent only polls. The child opens these paths after its chdir, so cwd has to be absolute.
    const fs::path outPath = cwd / "stdout.txt", errPath = cwd / "stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        // The child leaves through _exit, which skips the exit handlers and stdio buffers it
        // inherited from the test process. Status 126 stands for a failed preparation and 127 for
        // a failed execv, apart from the 0, 1 and 2 that the tests expect of the program.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the arguments by this null pointer. The strings behind the other
        // pointers belong to exe and args, which outlive the call.
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    RunResult result;
    int status = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // With WNOHANG the call returns 0 as long as the child runs, so the loop can watch the clock
    // between polls. The guard of 120 s lies well above the longest --timeout used here, 60 s, so
    // the program's own time-out comes first.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > giveUp) {
            kill(pid, SIGKILL);
            // The second, blocking wait collects the killed child. Its status then says killed by
            // a signal, so exitCode keeps its -1.
            waitpid(pid, &status, 0);
            ADD_FAILURE() << exe << " did not end";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    // The program ends with _Exit, so a sanitizer finding would not change its status.
    EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
    return result;
}

class MeasureProgramTest : public ::testing::Test {
protected:
    // Each test works in a folder named after it, emptied first so that files of an earlier test
    // run cannot satisfy a check. A test may call this again to start over with empty folders, as
    // the one for failed runs does for each case.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = kWorkRoot / info->name();
        fs::remove_all(root_);
        fs::create_directories(root_ / "scene");
        fs::create_directories(root_ / "caller");
    }

    // An empty mode or bim leaves that file out, which is how a test gets a scene without
    // config.ini or bim.txt. The streams are temporaries and close at the end of their statements,
    // so the files are complete before the program starts.
    void WriteScene(const std::string& mode, const std::string& bim) {
        if (!mode.empty()) std::ofstream(root_ / "scene" / "config.ini") << "[sys]\nmode=" << mode << "\n";
        if (!bim.empty()) std::ofstream(root_ / "scene" / "bim.txt") << bim;
    }

    // Runs from the caller folder with paths relative to it, as a user would.
    RunResult Measure(std::vector<std::string> args) {
        const fs::path lib = fs::relative(FAKE_LIBAPI, root_ / "caller");
        // The option goes in front, so the scene folder that the tests pass last stays last.
        args.insert(args.begin(), {"--lib", lib.string()});
        RunResult result = RunProgram(MEASURE_EXE, args, root_ / "caller");
        // A sanitizer report of the run goes where the library's output goes.
        const std::string library = LibraryOutput();
        // RunProgram looks only at the two standard streams, and without --verbose the library's
        // output is not there.
        EXPECT_EQ(library.find("Sanitizer"), std::string::npos) << library;
        return result;
    }

    // What the runs in the scene wrote into the library output files.
    std::string LibraryOutput() const {
        // A scene without a log folder yields no text rather than an error. With several files
        // their order is unspecified, so callers should only search the text.
        std::string text;
        if (!fs::is_directory(root_ / "scene" / "log")) return text;
        for (const auto& entry : fs::directory_iterator(root_ / "scene" / "log")) {
            // rfind with position 0 can match only at the start, so this is a prefix test.
            if (entry.path().filename().string().rfind("library_", 0) == 0) text += ReadFile(entry.path());
        }
        return text;
    }

    fs::path root_;
};

// Lengths are in metres here and in millimetres in the report: M-01 with a = 0.6 and b = 0.4 is
// shown as 600.0 and 400.0. In mode ok the library measures M-01 but not the second plate, hence
// the "1 of 2" in the results. The second name checks that non-ASCII text comes through.
const char kTwoPlates[] = "# name x y a b\nM-01 0.9 0.6 0.6 0.4\n预埋件 2.0 2.2 0.8 0.5\n";

TEST_F(MeasureProgramTest, CompleteRunPrintsEventsAndTable) {
    WriteScene("ok", kTwoPlates);
    const RunResult r = Measure({"--timeout", "60", "../scene"});
    // An unloaded stand-in with running threads aborts: exit 0 also shows the
    // program ended without unloading it.
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The -558 is printed like any other event, yet the run still ends as ok: this failure does
    // not stop it.
    for (const char* line : {"   1001 开始采集数据\n", "   1002 采集数据已完成\n",
                             "   -558 未定义事件 (the captured point cloud is empty)\n",
                             "   1012 计算预埋件数据已完成\n", "result: ok, 1 of 2 plates measured\n"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
    }
    // Events come first, in order, then the table.
    EXPECT_LT(r.out.find(" 1001 "), r.out.find(" 1012 "));
    EXPECT_LT(r.out.find(" 1012 "), r.out.find("plates of record 1012"));
    // The cells come from both plates: 600.0 and 400.0 are the sides of M-01, 800.0 and 500.0
    // those of the second plate, whose y is 2.2000.
    for (const char* cell : {"M-01", "预埋件", "600.0", "400.0", "800.0", "500.0", "0.9000", "2.2000", "5.0000",
                             "(100.0, 50.0)", "yes", "no"}) {
        EXPECT_NE(r.out.find(cell), std::string::npos) << cell << " in\n" << r.out;
    }
}

// The library's own lines, written through stdio, iostreams and the bare
// descriptors, some while it is being loaded.
const char* const kLibraryLines[] = {"fake libapi: loading\n", "fake libapi: raw 0.599867\n",
                                     "fake libapi: camera time is : 0.25\n", "fake libapi: lidar bytes\n"};

TEST_F(MeasureProgramTest, LibraryOutputGoesToTheScenesLogFolder) {
    WriteScene("ok", kTwoPlates);
    // Without this check a folder left from before would hide that the program has to create it.
    ASSERT_FALSE(fs::exists(root_ / "scene" / "log")) << "the folder is made when missing";
    const RunResult r = Measure({"../scene"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string screen = r.out + r.err;
    // Both streams are searched together, so a library line that leaks through either one fails
    // the test.
    EXPECT_EQ(screen.find("fake libapi"), std::string::npos) << screen;
    for (const char* part : {"   1001 开始采集数据\n", "   -558 未定义事件 (the captured", "M-01", "result: ok, 1 of 2"}) {
        EXPECT_NE(r.out.find(part), std::string::npos) << part << " in\n" << r.out;
    }
    // The screen names the file, as the caller reaches it.
    const std::string head = "library output: ../scene/log/library_";
    // The file must be named on the very first line, before any event. The assertion also protects
    // the substr below, which counts on this prefix.
    ASSERT_EQ(r.out.rfind(head, 0), 0u) << r.out;
    // Cuts out the path between the prefix and the first line end; the length is the position of
    // the line end less the length of the prefix.
    const std::string shown = r.out.substr(std::strlen("library output: "), r.out.find('\n') - std::strlen("library output: "));
    // The printed path is relative to the caller's folder, so opening it from there proves that a
    // user can follow it.
    const std::string library = ReadFile(root_ / "caller" / shown);
    for (const char* line : kLibraryLines) EXPECT_NE(library.find(line), std::string::npos) << line << " in\n" << library;
    EXPECT_EQ(library.find("1001"), std::string::npos) << "measure's own lines stay on the screen:\n" << library;
}

TEST_F(MeasureProgramTest, VerboseLeavesTheLibraryOutputOnTheScreen) {
    WriteScene("ok", kTwoPlates);
    const RunResult r = Measure({"--verbose", "../scene"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string screen = r.out + r.err;
    // On a shared stream a line of the library and one of measure may cut
    // into each other, so only the text is looked for.
    for (const std::string line : kLibraryLines) {
        const std::string text = line.substr(0, line.size() - 1);
        EXPECT_NE(screen.find(text), std::string::npos) << text << " in\n" << screen;
    }
    EXPECT_NE(r.out.find("result: ok, 1 of 2"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("library output:"), std::string::npos) << r.out;
    // With --verbose nothing may be diverted, so the scene must hold no library text either.
    EXPECT_EQ(LibraryOutput(), "");
}

TEST_F(MeasureProgramTest, UnwritableLibraryOutputStopsBeforeTheLibraryLoads) {
    WriteScene("ok", kTwoPlates);
    // A regular file named log keeps a folder of that name from being made. Unlike removed write
    // permission, this also works when the tests run as root.
    std::ofstream(root_ / "scene" / "log") << "a file where the folder should be\n";
    const RunResult r = Measure({"../scene"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("measure: cannot open log/library_"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--verbose"), std::string::npos) << r.err;
    EXPECT_EQ((r.out + r.err).find("fake libapi"), std::string::npos) << "the library must not be loaded";
}

TEST_F(MeasureProgramTest, UnwritableJsonFileFailsTheRun) {
    WriteScene("ok", kTwoPlates);
    // The measurement itself succeeds and only saving fails, so the result line has to give both
    // facts and the status must still be 1.
    const RunResult r = Measure({"--json", "missing-folder/result.json", "../scene"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(r.out.find("result: ok"), std::string::npos) << r.out;
    // Starts at /caller because the part of the path before it depends on the build folder. The
    // same reason is expected on both streams.
    const std::string why = "/caller/missing-folder/result.json: No such file or directory\n";
    EXPECT_NE(r.out.find("result: failed, 1 of 2 plates measured but the report was not saved: cannot write "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(why), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("measure: cannot write "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
}

// A design table that is no regular file once blocked the program before its
// time-out ran, or read a gigabyte from /dev/zero: now it is refused at once,
// by the library's bounded reader. Anything else that blocks (here a FIFO as
// the JSON file, which no reader opens) ends at the time-out.
TEST_F(MeasureProgramTest, NoInputOrOutputOutlastsTheTimeout) {
    WriteScene("ok", kTwoPlates);
    const fs::path bim = root_ / "scene" / "bim.txt";
    // mkfifo fails if the name exists, so the regular table has to go first.
    fs::remove(bim);
    ASSERT_EQ(mkfifo(bim.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((root_ / "caller" / "fifo.json").c_str(), 0600), 0);
    // The scene's own bim.txt is a FIFO by now and would be refused, so the last case needs
    // another table to get as far as writing its JSON file. An empty one is enough.
    std::ofstream(root_ / "caller" / "no-plates.txt") << "";
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* errPart;
    } cases[] = {
        {"bim.txt a FIFO", {"--timeout", "60", "../scene"}, "bim.txt: not a regular file (FIFO)"},
        {"--bim /dev/zero", {"--timeout", "60", "--bim", "/dev/zero", "../scene"},
         "/dev/zero: not a regular file (character device)"},
        {"JSON file a FIFO", {"--timeout", "2", "--bim", "no-plates.txt", "--json", "fifo.json", "../scene"},
         "measure: --timeout reached before the program could end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        const RunResult r = Measure(c.args);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
        // The first two cases allow 60 s, so ending within 30 s shows that they were refused and
        // did not just time out. The last one has a time-out of 2 s.
        EXPECT_LT(seconds, 30.0) << "ends at its time-out, not the test's guard";
    }
}

TEST_F(MeasureProgramTest, JsonIsWrittenRelativeToTheCallersFolder) {
    WriteScene("ok", kTwoPlates);
    // Uses the form with an equals sign; the other tests pass the file name as a separate
    // argument.
    const RunResult r = Measure({"--json=result.json", "../scene"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string json = ReadFile(root_ / "caller" / "result.json");
    // The expected start breaks off after "t": because the time of an event differs from run to
    // run.
    EXPECT_EQ(json.rfind("{\"result\":\"ok\",\"events\":[{\"code\":1001,\"text\":\"开始采集数据\",\"t\":", 0), 0u)
        << json;
    // The edge lengths go round the plate, so the 0.6 by 0.4 of M-01 becomes 600, 400, 600, 400.
    // The plate that was not measured is listed too, with success false.
    for (const char* part : {"{\"code\":-558,", "\"name\":\"M-01\",\"success\":true,", "\"name\":\"预埋件\",\"success\":false,",
                             "\"edge_lengths_mm\":[600,400,600,400]", "\"center3d\":[0.9,0.6,5]",
                             "\"corners2d\":[[100,50],[101,50],[102,50],[103,50]]"}) {
        EXPECT_NE(json.find(part), std::string::npos) << part << " in\n" << json;
    }
    EXPECT_EQ(json.back(), '\n');
    // The library runs inside the scene folder, so a relative name resolved too late would put the
    // file there.
    EXPECT_FALSE(fs::exists(root_ / "scene" / "result.json"));
}

TEST_F(MeasureProgramTest, FailedRunsEndWithStatusOneAndSayWhy) {
    // One way for a run to fail: mode and extra bring it about, and the other fields are what the
    // screen, the error stream and the JSON file must then contain.
    struct Case {
        const char* mode;
        std::vector<std::string> extra;
        const char* outPart;
        const char* errPart;
        // Placed right after the opening quote of the result value and followed by a closing
        // quote. A longer entry therefore closes that value itself and goes on into the error
        // field, whose last quote is the one added by the check.
        const char* jsonResult;
    };
    const Case cases[] = {
        // The library's reason line, written after its event, is waited for.
        {"camera-error", {},
         "\nresult: error -445: the image file could not be read or decoded, or its size is not the camera's w x h; the library logged: "
         "\"dst_im.empty() dst_im : ./image.jpg\"\n",
         "",
         "error\",\"error\":\"-445: the image file could not be read or decoded, or its size is not the camera's w x h; the library logged: "
         "\\\"dst_im.empty() dst_im : ./image.jpg\\\""},
        {"silent", {"--timeout", "0.5"}, "result: timeout, no record 1012 within 0.5 s\n", "", "timeout"},
        {"nothing-measured", {}, "result: failed, none of its 2 plates was measured\n", "", "failed\",\"error\":\"none of its 2 plates was measured"},
        {"init-fails", {},
         "\nresult: error, LibapiInit returned -996: the segmentation model ./u2metp_tlu_small.onnx, or the "
         "library's libapi_impl.so, could not be loaded; the library logged: \"U2Net: loading "
         "./u2metp_tlu_small.onnx failed: cannot open: No such file or directory\"\n",
         "measure: LibapiInit returned -996\n", "error"},
        {"start-fails", {}, "\nresult: error, LibapiStartDetectionV2 returned -999: the library is not initialised; "
         "the library's output is in ../scene/log/library_", "measure: LibapiStartDetectionV2 returned -999\n", "error"},
        // Without config.ini the stand-in refuses: the library was loaded inside the scene folder.
        {"", {}, "\nresult: error, LibapiInit returned -7; the library's output is in ../scene/log/library_",
         "measure: LibapiInit returned -7\n", "error"},
    };
    for (const Case& c : cases) {
        // The fixture has prepared the folders only once for the whole test. Without a fresh start
        // the last case, which needs config.ini to be missing, would find the one written for
        // start-fails.
        SetUp();
        WriteScene(c.mode, kTwoPlates);
        std::vector<std::string> args = c.extra;
        // The extra options come before these, so the scene folder remains the last argument.
        args.insert(args.end(), {"--json", "r.json", "../scene"});
        const RunResult r = Measure(args);
        EXPECT_EQ(r.exitCode, 1) << c.mode << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(c.outPart), std::string::npos) << c.mode << ":\n" << r.out;
        EXPECT_NE(r.err.find(c.errPart), std::string::npos) << c.mode << ":\n" << r.err;
        EXPECT_EQ(r.out.find("result: ok"), std::string::npos) << c.mode << ":\n" << r.out;
        const std::string json = ReadFile(root_ / "caller" / "r.json");
        // Only the start of the file is compared, up to the quote that ends the expected part, so
        // later fields are free to vary.
        EXPECT_EQ(json.rfind(std::string("{\"result\":\"") + c.jsonResult + "\"", 0), 0u) << c.mode << ": " << json;
    }
}

TEST_F(MeasureProgramTest, CameraErrorStopsAtItsEvent) {
    WriteScene("camera-error", kTwoPlates);
    const RunResult r = Measure({"../scene"});
    EXPECT_EQ(r.exitCode, 1);
    // The explanation in brackets belongs to the event line itself, not just to the result line at
    // the end.
    EXPECT_NE(r.out.find("   -445 未定义事件 (the image file could not be read or decoded, or its size is not the camera's w x h)\n"), std::string::npos)
        << r.out;
    // The run ends before a record 1012 arrives, so there are no plates to print.
    EXPECT_EQ(r.out.find("plates of record"), std::string::npos) << r.out;
}

TEST_F(MeasureProgramTest, WithoutBimFileTheRunHasNoDesignPlates) {
    // With no bim.txt and no --bim the program warns and still runs to record 1012. The run then
    // counts as failed, because a result without plates has measured nothing.
    WriteScene("ok", "");
    const RunResult r = Measure({"../scene"});
    EXPECT_EQ(r.exitCode, 1) << "no plates, none measured";
    EXPECT_NE(r.err.find("running without design plates"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("result: failed, record 1012 holds no plate\n"), std::string::npos) << r.out;
}

TEST_F(MeasureProgramTest, BimOptionNamesAnotherTable) {
    WriteScene("ok", kTwoPlates);
    // The name is given relative to the caller's folder, although the scene has a table of its
    // own. The side of 0.25 m must show as 250.0, and M-01 must be absent: the named table
    // replaces the scene's and is not added to it.
    std::ofstream(root_ / "caller" / "other.txt") << "X-9 1 2 0.25 0.125\n";
    const RunResult r = Measure({"--bim", "other.txt", "../scene"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("X-9"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("250.0"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("M-01"), std::string::npos) << r.out;
}

TEST_F(MeasureProgramTest, DefaultLibraryIsTheOneBesideTheProgram) {
    WriteScene("ok", kTwoPlates);
    const fs::path bin = root_ / "bin";
    fs::create_directories(bin);
    fs::copy_file(MEASURE_EXE, bin / "measure");
    // The copy has to be called libapi.so, the name the program looks for in its own folder when
    // --lib is not given.
    fs::copy_file(FAKE_LIBAPI, bin / "libapi.so");
    fs::permissions(bin / "measure", fs::perms::owner_all, fs::perm_options::add);
    // Calls RunProgram directly, since Measure would add --lib and so bypass the default.
    const RunResult r = RunProgram((bin / "measure").string(), {"../scene"}, root_ / "caller");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("result: ok, 1 of 2"), std::string::npos) << r.out;
}

TEST_F(MeasureProgramTest, SetupErrorsStopBeforeAnyRun) {
    WriteScene("ok", kTwoPlates);
    std::ofstream(root_ / "caller" / "bad.txt") << "M-01 1 2 3\n";
    // Status 2 stands for a command line that is wrong in itself, such as an option given twice,
    // and status 1 for a well-formed one whose files or folders cannot be used.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* errPart;
    };
    const Case cases[] = {
        {{"--lib", "nowhere/libapi.so", "../scene"}, 1, "library "},
        {{"--lib", FAKE_LIBAPI, "--bim", "bad.txt", "../scene"}, 1, "bad.txt: line 1: expected \"name x y a b\""},
        {{"--lib", FAKE_LIBAPI, "--bim", "missing.txt", "../scene"}, 1, "missing.txt: cannot open"},
        {{"--lib", FAKE_LIBAPI, "../no-scene"}, 1, "cannot enter ../no-scene"},
        {{"--lib", FAKE_LIBAPI, "--lib", FAKE_LIBAPI, "../scene"}, 2, "--lib given twice"},
        {{"--timeout", "-1", "../scene"}, 2, "--timeout needs"},
        {{}, 2, "SCENE_DIR missing"},
    };
    for (const Case& c : cases) {
        // The arguments are passed as they stand, because an added --lib would change the cases
        // that give it themselves, give it twice or leave it out.
        const RunResult r = RunProgram(MEASURE_EXE, c.args, root_ / "caller");
        EXPECT_EQ(r.exitCode, c.exitCode) << c.errPart << "\n" << r.err;
        EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
        // Code 1001 is the first event of a run, so its absence shows that none began.
        EXPECT_EQ(r.out.find(" 1001 "), std::string::npos) << "no run may start: " << r.out;
    }
    // Help that was asked for is no error: it goes to standard output with status 0 and needs no
    // scene folder.
    const RunResult help = RunProgram(MEASURE_EXE, {"--help"}, root_ / "caller");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: "), std::string::npos);
}

TEST_F(MeasureProgramTest, LibraryWithoutTheExportsIsAnError) {
    WriteScene("ok", kTwoPlates);
    // This library can be loaded but lacks the needed functions, so the failure must come from the
    // symbol lookup, with the missing name in the message.
    const RunResult r = RunProgram(MEASURE_EXE, {"--lib", MEASURE_CORE_LESS_LIB, "../scene"}, root_ / "caller");
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("symbol LibapiInit missing from the library"), std::string::npos) << r.err;
}

}  // namespace
