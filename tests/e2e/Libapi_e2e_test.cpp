// End-to-end runs of the built libapi.so, as a host runs it: every scenario in
// a process of its own (the library reads ./config.ini when it is loaded and
// its stage threads live until the process ends) on its own copy of a scene.
// The children are `measure` (its JSON report) and e2e_host (its line file).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ImageHash.h"
#include "MiniJson.h"
#include "tests/ChildProcess.h"
#include "tests/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Generous: the sanitizer build runs a pass several times slower.
constexpr double kRunWaitSeconds = 150.0;
// Longer than one kRunWaitSeconds wait, so a child whose single run does not end can still say so
// before it is killed. The limit covers the whole child: two waits that both run out would need
// 300 s and meet it first.
constexpr double kChildTimeoutSeconds = 220.0;

// Codes of a pass that succeeds, in order. Tests compare the whole list, so a missing, repeated or
// swapped code fails as much as a wrong one.
const std::vector<int> kCompletePass = {1001, 1002, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012};

// A file that cannot be opened reads as empty text, so a child that wrote nothing shows up in the
// caller's checks and not as an exception here.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces the whole file. The stream closes on return, so a child started afterwards finds the
// complete text.
void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A scene folder of the test's own; kept for inspection when the test failed.
class Scene : public TempDir {
public:
    Scene() : TempDir("libapi_e2e") {}

    // Copies the contents of the sample into the temporary folder, so a test may rename, spoil or
    // overwrite files without touching the source tree. The error_code overload turns a failed
    // copy into false for the caller's ASSERT_TRUE.
    bool CopySample() {
        std::error_code ec;
        fs::copy(fs::path(LIBAPI_SOURCE_DIR) / "samples" / "wall", dir(), fs::copy_options::recursive, ec);
        return !ec;
    }

    // Runs the scene generator with the scene folder as its target and the options behind it. A
    // time-out counts as failure whatever the exit code says.
    bool Generate(const std::vector<std::string>& options) {
        std::vector<std::string> argv = {"/usr/bin/python3", std::string(LIBAPI_SOURCE_DIR) + "/tools/make_scene.py",
                                         dir().string()};
        argv.insert(argv.end(), options.begin(), options.end());
        const ChildResult r = RunChild(argv, dir(), dir() / "make_scene.out", dir() / "make_scene.err", 120.0);
        return !r.timedOut && r.exitCode == 0;
    }

    // Replaces the value of `key` in the scene's config.ini.
    bool SetIni(const std::string& key, const std::string& value) {
        std::istringstream in(ReadFile(dir() / "config.ini"));
        std::string text;
        bool found = false;
        for (std::string line; std::getline(in, line);) {
            // The key must start the line and be followed directly by '=', so neither a longer key
            // that contains it nor a commented-out line is changed. If the key occurs more than
            // once, all its lines get the new value.
            if (line.rfind(key + "=", 0) == 0) {
                line = key + "=" + value;
                found = true;
            }
            text += line + "\n";
        }
        WriteFile(dir() / "config.ini", text);
        // False means the key was not in the file. Callers assert on it, since the run would
        // otherwise go on with the old setting and test something else.
        return found;
    }
};

// ---- e2e_host output ----

struct HostEvent {
    // One report as the host wrote it down. fromCamera tells the camera thread's reports from
    // those of the other threads; roiData, count and ok come from the roidata=, count= and ok=
    // fields of the line.
    bool fromCamera = false;
    int code = 0;
    int roiData = 0;
    int count = 0;
    int ok = 0;
};

// The space put before the key keeps a short key such as ok from matching the tail of a longer
// one. For " count=4" the number starts 5 + 2 = 7 characters after the match. A missing field
// gives -12345, which no test expects.
int IntField(const std::string& line, const std::string& key) {
    const size_t at = line.find(" " + key + "=");
    return at == std::string::npos ? -12345 : std::atoi(line.c_str() + at + key.size() + 2);
}

// What one e2e_host process left behind: how it ended and the lines of its output file. RunHost
// fills it, and the methods below pick answers out of the lines by their prefix.
struct HostRun {
    ChildResult child;
    std::vector<std::string> lines;
    fs::path outFile;

    // The host's last line must be "done". A host that crashed or was killed midway lacks it, even
    // if all the lines a test looks at are there.
    bool Finished() const { return !lines.empty() && lines.back() == "done"; }

    // The values of "result ACTION = VALUE", in order.
    std::vector<std::string> Results(const std::string& action) const {
        std::vector<std::string> values;
        // The " = " belongs to the prefix, so asking for "start" does not also collect the answers
        // of "startv2".
        const std::string head = "result " + action + " = ";
        for (const std::string& l : lines) {
            if (l.rfind(head, 0) == 0) values.push_back(l.substr(head.size()));
        }
        return values;
    }
    std::string Result(const std::string& action) const {
        const std::vector<std::string> v = Results(action);
        // The placeholder equals no expected answer, so an action that left no line fails its
        // comparison with a readable value.
        return v.empty() ? std::string("<none>") : v.front();
    }

    // The line that starts with `head`, or empty.
    std::string Line(const std::string& head) const {
        // The first match wins. Callers end the prefix with a space where another tag could begin
        // the same way, as "getrecord " and "getrecord1008 " do.
        for (const std::string& l : lines) {
            if (l.rfind(head, 0) == 0) return l;
        }
        return {};
    }

    // Reports grouped by run: those after the k-th start action and before the
    // next; reports before the first start are dropped.
    std::vector<std::vector<HostEvent>> Runs() const {
        std::vector<std::vector<HostEvent>> runs;
        for (const std::string& l : lines) {
            // The group opens on the action line, before its outcome is known, so a refused start
            // still adds an empty group. A restart made inside a callback is no start action and
            // stays in the group of the running pass.
            if (l == "action start" || l.rfind("action startv2", 0) == 0) {
                runs.emplace_back();
            } else if (l.rfind("event ", 0) == 0 && !runs.empty()) {
                // The first four words are read by position, the remaining fields by name from the
                // whole line, so the order of those fields does not matter.
                std::istringstream in(l);
                std::string word, seq, thread;
                HostEvent e;
                in >> word >> seq >> thread >> e.code;
                e.fromCamera = thread == "cam";
                e.roiData = IntField(l, "roidata");
                e.count = IntField(l, "count");
                e.ok = IntField(l, "ok");
                runs.back().push_back(e);
            }
        }
        return runs;
    }
};

// Reports of the lidar side come from another thread and may fall anywhere between the camera's,
// so a failing run's order can be checked only on this filtered list.
std::vector<int> CameraCodes(const std::vector<HostEvent>& run) {
    std::vector<int> codes;
    for (const HostEvent& e : run) {
        if (e.fromCamera) codes.push_back(e.code);
    }
    return codes;
}

// Codes of all threads in the order the host wrote them down. Used to look for a lidar code
// wherever it fell, or to show that nothing else was reported.
std::vector<int> AllCodes(const std::vector<HostEvent>& run) {
    std::vector<int> codes;
    for (const HostEvent& e : run) codes.push_back(e.code);
    return codes;
}

// Returns the first report with this code, or null. The pointer leads into the caller's vector and
// is good only as long as that vector is unchanged.
const HostEvent* Find(const std::vector<HostEvent>& run, int code) {
    for (const HostEvent& e : run) {
        if (e.code == code) return &e;
    }
    return nullptr;
}

// Runs the actions in one host process, with the scene folder as its working directory because the
// library reads ./config.ini and its other inputs from there. The output file is read whatever the
// exit, so a failed host still yields the lines it got into the file.
HostRun RunHost(const Scene& scene, const std::vector<std::string>& actions) {
    HostRun run;
    run.outFile = scene / "host.lines";
    std::vector<std::string> argv = {E2E_HOST, LIBAPI_SO, scene.dir().string(), run.outFile.string()};
    argv.insert(argv.end(), actions.begin(), actions.end());
    run.child = RunChild(argv, scene.dir(), scene / "host.stdout", scene / "host.stderr", kChildTimeoutSeconds);
    std::istringstream in(ReadFile(run.outFile));
    for (std::string l; std::getline(in, l);) run.lines.push_back(l);
    return run;
}

// Gives "end 150.000000", as std::to_string prints six decimals. The host repeats the action's
// text in its result line, so Result(End()) finds the answer only because both sides use this same
// text.
std::string End() { return "end " + std::to_string(kRunWaitSeconds); }

// A macro, so that gtest reports the line of the test and not of a helper. The checks are not
// fatal, so the test goes on to compare the reports, which tell more about where the host stopped.
#define EXPECT_HOST_FINISHED(run)                                                               \
    do {                                                                                        \
        EXPECT_FALSE((run).child.timedOut) << "e2e_host was killed at its time-out";            \
        EXPECT_EQ((run).child.exitCode, 0);                                                     \
        EXPECT_TRUE((run).Finished()) << "see " << (run).outFile;                               \
    } while (0)

// ---- scene truth ----

struct TruthPlate {
    // A plate as the scene was made: corners in image pixels and edges in millimetres, both in the
    // order of the truth file.
    std::string name;
    double corners[4][2] = {};
    double edgesMm[4] = {};
};

std::vector<TruthPlate> ReadTruth(const fs::path& path) {
    e2e::JsonValue root;
    std::string error;
    std::vector<TruthPlate> plates;
    if (!e2e::ParseJson(ReadFile(path), root, error)) {
        // Marks the test as failed and returns no plates. Callers must assert the count before
        // they index the result.
        ADD_FAILURE() << path << ": " << error;
        return plates;
    }
    for (const e2e::JsonValue& p : root["plates"].items) {
        TruthPlate t;
        t.name = p["name"].text;
        for (size_t j = 0; j < 4; ++j) {
            t.corners[j][0] = p["corners_px"][j][0].number;
            t.corners[j][1] = p["corners_px"][j][1].number;
            // The truth file holds metres and the report millimetres: 0.25 becomes 250.
            t.edgesMm[j] = p["edge_lengths"][j].number * 1000.0;
        }
        plates.push_back(t);
    }
    return plates;
}

// Compares corner j with corner j, so the order counts as well as the place. A 100 px square
// listed from its next corner on gives a mean of 100, not 0; a small distance therefore also
// proves the same first corner and direction.
double MeanCornerDistance(const double measured[4][2], const TruthPlate& truth) {
    double sum = 0.0;
    for (int j = 0; j < 4; ++j) {
        sum += std::hypot(measured[j][0] - truth.corners[j][0], measured[j][1] - truth.corners[j][1]);
    }
    return sum / 4.0;
}

// Index of the truth plate nearest to the measured corners.
size_t NearestTruth(const double corners[4][2], const std::vector<TruthPlate>& truth, double& distance) {
    // With an empty truth this returns index 0 and leaves distance at 1e300, so callers check the
    // count first. On equal distances the earlier plate is kept.
    size_t best = 0;
    distance = 1e300;
    for (size_t t = 0; t < truth.size(); ++t) {
        const double d = MeanCornerDistance(corners, truth[t]);
        if (d < distance) {
            distance = d;
            best = t;
        }
    }
    return best;
}

// ---- measure on the sample, both corner modes ----

struct ModeCase {
    // One way of getting the corners: from the scene's corner file or from the finder in the
    // image. The measured edges may be off by toleranceMm, which is wider for the finder (5
    // against 3).
    const char* name;
    bool connersFile;
    double toleranceMm;
};

class MeasureSample : public ::testing::TestWithParam<ModeCase> {};

TEST_P(MeasureSample, MeasuresTheFourPlatesOfTheTruth) {
    const ModeCase mode = GetParam();
    Scene scene;
    ASSERT_TRUE(scene.CopySample());
    // Asserted, because without the key in config.ini both cases would run in the same corner mode
    // and still might pass.
    ASSERT_TRUE(scene.SetIni("conners_detect_fake", mode.connersFile ? "true" : "false"));

    const fs::path json = scene / "report.json";
    // The tool's own time-out of 150 s comes before the 220 s at which the child is killed, so a
    // run that hangs can still be reported by the tool.
    const ChildResult r = RunChild({MEASURE_EXE, "--json", json.string(), "--timeout", std::to_string(kRunWaitSeconds),
                                    scene.dir().string()},
                                   scene.dir(), scene / "measure.stdout", scene / "measure.stderr",
                                   kChildTimeoutSeconds);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);

    e2e::JsonValue report;
    std::string error;
    ASSERT_TRUE(e2e::ParseJson(ReadFile(json), report, error)) << error;
    EXPECT_EQ(report["result"].text, "ok");

    // The codes, in order, and the texts the host sees for them.
    const std::map<int, std::string> texts = {
        {1001, "开始采集数据"},      {1002, "采集数据已完成"},     {1005, "开始识别预埋件"},
        {1006, "识别预埋件已完成"},  {1007, "开始检测角点"},       {1008, "检测角点已完成"},
        {1009, "开始计算角点3D数据"}, {1010, "角点3D数据计算已完成"}, {1011, "开始计算预埋件数据"},
        {1012, "计算预埋件数据已完成"}};
    std::vector<int> codes;
    for (const e2e::JsonValue& e : report["events"].items) {
        const int code = int(e["code"].number);
        codes.push_back(code);
        // A code without an entry is passed over here; the comparison of the whole list after the
        // loop catches it.
        if (texts.count(code)) {
            EXPECT_EQ(e["text"].text, texts.at(code)) << "event " << code;
        }
    }
    EXPECT_EQ(codes, kCompletePass);

    const std::vector<TruthPlate> truth = ReadTruth(scene / "truth.json");
    ASSERT_EQ(truth.size(), 4u);
    const e2e::JsonValue& plates = report["plates"];
    ASSERT_EQ(plates.size(), 4u);
    // Plates are matched by position, not by index, so the report may list them in another order.
    // Four measured plates that take four different truth plates leave none missed.
    std::vector<bool> taken(truth.size(), false);
    for (size_t i = 0; i < plates.size(); ++i) {
        const e2e::JsonValue& p = plates[i];
        SCOPED_TRACE("plate " + std::to_string(i) + " " + p["name"].text);
        EXPECT_TRUE(p["success"].boolean);
        double corners[4][2];
        for (size_t j = 0; j < 4; ++j) {
            corners[j][0] = p["corners2d"][j][0].number;
            corners[j][1] = p["corners2d"][j][1].number;
        }
        double distance = 0.0;
        const size_t t = NearestTruth(corners, truth, distance);
        // Three pixels, averaged over the corners. The assertion ends the test, since names and
        // edges compared with the wrong plate would mean nothing.
        ASSERT_LT(distance, 3.0) << "no true plate at these corners";
        EXPECT_FALSE(taken[t]) << "two plates measured at " << truth[t].name;
        taken[t] = true;
        // The design table names the plate it registered against: it must be
        // the design plate that lies where this plate was found.
        EXPECT_EQ(p["name"].text, truth[t].name);
        for (size_t j = 0; j < 4; ++j) {
            // Edge j can be compared with edge j because the small corner distance above has
            // already shown that both lists start at the same corner.
            EXPECT_NEAR(p["edge_lengths_mm"][j].number, truth[t].edgesMm[j], mode.toleranceMm) << "edge " << j;
        }
    }
}

// The last argument names the cases after ModeCase::name in place of a number, so those names must
// be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Modes, MeasureSample,
                         ::testing::Values(ModeCase{"ConnersFile", true, 3.0}, ModeCase{"CornerFinder", false, 5.0}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// ---- failure runs: each ends, and the same process runs again ----

void ExpectCompleteRun(const std::vector<HostEvent>& run, int plates) {
    // Checks one group from Runs(): the camera's full list of codes, then the record that came
    // with 1012. Both count and ok must equal the number of plates, so a plate that was found but
    // not measured fails.
    EXPECT_EQ(CameraCodes(run), kCompletePass);
    const HostEvent* final = Find(run, 1012);
    // A fatal failure here leaves only this function; the calling test goes on.
    ASSERT_NE(final, nullptr);
    EXPECT_EQ(final->roiData, 1);
    EXPECT_EQ(final->count, plates);
    EXPECT_EQ(final->ok, plates);
}

TEST(FailureRuns, MissingImageEndsWith445AndTheNextRunCompletes) {
    Scene scene;
    ASSERT_TRUE(scene.CopySample());
    // Renamed, not deleted, so the host can put the image back between two runs of the same
    // process.
    fs::rename(scene / "image.jpg", scene / "image.keep");
    const HostRun run = RunHost(scene, {"init", "startv2", End(), "mv image.keep image.jpg", "startv2", End()});
    EXPECT_HOST_FINISHED(run);
    // Both starts are accepted although the first run fails. The missing image shows only later,
    // as a report.
    EXPECT_EQ(run.Results("startv2"), (std::vector<std::string>{"0", "0"}));
    const auto runs = run.Runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(CameraCodes(runs[0]), (std::vector<int>{1001, -445}));
    ExpectCompleteRun(runs[1], 4);
}

// All the run's log files, one text.
std::string LogText(const Scene& scene) {
    // The folder's order is unspecified, so the joined text is good for finding a line but not for
    // comparing the order of lines from different files.
    std::string text;
    for (const auto& entry : fs::directory_iterator(scene / "log")) text += ReadFile(entry.path());
    return text;
}

// The image at half size with boxes and corners to match once measured its
// plates at half their size: the camera settings describe the full image.
TEST(FailureRuns, HalfSizeImageEndsWith445AndTheNextRunMeasures) {
    Scene scene;
    ASSERT_TRUE(scene.CopySample());
    const cv::Mat full = cv::imread((scene / "image.jpg").string(), cv::IMREAD_COLOR);
    // The fixed size is asserted because the expected log line below is built on it: half of 4672
    // x 3500 is 2336 x 1750.
    ASSERT_EQ(full.size(), cv::Size(4672, 3500));
    cv::Mat half;
    cv::resize(full, half, full.size() / 2, 0, 0, cv::INTER_AREA);
    fs::rename(scene / "image.jpg", scene / "image.keep");
    ASSERT_TRUE(cv::imwrite((scene / "image.jpg").string(), half));
    for (const char* name : {"roi_conners.txt", "conners.txt"}) {
        std::istringstream in(ReadFile(scene / name));
        std::string text;
        // Boxes and corners are halved with the image, so they still lie on the plates and the
        // image size is the one thing that contradicts the settings.
        for (double v; in >> v;) text += std::to_string(v / 2) + "\n";
        fs::rename(scene / name, scene / (std::string(name) + ".keep"));
        WriteFile(scene / name, text);
    }
    const HostRun run = RunHost(scene, {"init", "startv2", End(), "mv image.keep image.jpg",
                                        "mv roi_conners.txt.keep roi_conners.txt", "mv conners.txt.keep conners.txt",
                                        "startv2", End()});
    EXPECT_HOST_FINISHED(run);
    const auto runs = run.Runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(CameraCodes(runs[0]), (std::vector<int>{1001, -445}));
    ExpectCompleteRun(runs[1], 4);
    // A missing image ends with -445 as well, so the code alone does not show that the size was
    // the reason. The log line does.
    EXPECT_NE(LogText(scene).find("image.jpg is 2336 x 1750 pixels, the settings w x h say 4672 x 3500"),
              std::string::npos);
}

// Inputs that once hung the camera thread for ever (a FIFO as the image) or
// ended the lidar side with the cloud-save code (a cloud declaring far more
// points than it holds): each run ends with its code, and the next completes.
TEST(FailureRuns, FifoImageAndImpossibleCloudEndAndTheNextRunCompletes) {
    Scene scene;
    ASSERT_TRUE(scene.CopySample());
    fs::rename(scene / "image.jpg", scene / "image.keep");
    // Nothing ever opens this FIFO for writing, so a plain open for reading would wait without
    // end.
    ASSERT_EQ(mkfifo((scene / "image.jpg").c_str(), 0600), 0);
    fs::rename(scene / "cloud.ply", scene / "cloud.keep");
    // The header promises 2,000,000,000 points of 12 bytes, about 24 GB, while the body holds 12
    // bytes, a single point.
    WriteFile(scene / "cloud.ply",
              "ply\nformat binary_little_endian 1.0\nelement vertex 2000000000\nproperty float x\n"
              "property float y\nproperty float z\nend_header\nAAAAAAAAAAAA");
    // The inputs are repaired one at a time: the first run meets the FIFO, the second a good image
    // with the impossible cloud, the third two good files.
    const HostRun run = RunHost(scene, {"init", "startv2", End(), "mv image.keep image.jpg", "startv2", End(),
                                        "mv cloud.keep cloud.ply", "startv2", End()});
    EXPECT_HOST_FINISHED(run);
    const auto runs = run.Runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(CameraCodes(runs[0]), (std::vector<int>{1001, -445}));
    EXPECT_EQ(CameraCodes(runs[1]), (std::vector<int>{1001, 1002, 1005, 1006, 1007, 1008, 1009, -555}));
    const std::vector<int> all = AllCodes(runs[1]);
    // The camera side ends with -555 when it gets no points, whatever the cause. Which step failed
    // shows in the lidar thread's own code, so the search runs over all threads: -1999 must be
    // there and -1998 must not.
    EXPECT_NE(std::find(all.begin(), all.end(), -1999), all.end());
    EXPECT_EQ(std::find(all.begin(), all.end(), -1998), all.end());
    ExpectCompleteRun(runs[2], 4);
}

// A PLY whose first element has 9e18 rows and no property once kept the lidar
// thread reading rows of nothing until the run's 60 s bound: it is refused
// with the reader's code at once, and the next run measures.
TEST(FailureRuns, CloudWithARowOfNothingIsRefusedAndTheNextRunCompletes) {
    Scene scene;
    ASSERT_TRUE(scene.CopySample());
    fs::rename(scene / "cloud.ply", scene / "cloud.keep");
    // Rows without properties take no bytes, so the size of the file cannot contradict the 9e18
    // rows, a number that still fits a signed 64-bit integer. The one real vertex behind them is
    // complete with its 12 bytes.
    WriteFile(scene / "cloud.ply",
              std::string("ply\nformat binary_little_endian 1.0\nelement junk 9000000000000000000\n"
                          "element vertex 1\nproperty float x\nproperty float y\nproperty float z\n"
                          "end_header\n") +
                  std::string(12, 'A'));
    const HostRun run = RunHost(scene, {"init", "startv2", End(), "mv cloud.keep cloud.ply", "startv2", End()});
    EXPECT_HOST_FINISHED(run);
    const auto runs = run.Runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(CameraCodes(runs[0]), (std::vector<int>{1001, 1002, 1005, 1006, 1007, 1008, 1009, -555}));
    const std::vector<int> all = AllCodes(runs[0]);
    EXPECT_NE(std::find(all.begin(), all.end(), -1999), all.end());
    ExpectCompleteRun(runs[1], 4);
}

// config.ini as /dev/zero once exhausted memory inside dlopen, and as a FIFO
// or /dev/urandom never let the load finish: now each loads as no file.
TEST(FailureRuns, ConfigThatIsNoRegularFileLoadsAsNoFile) {
    // A scene and a host process for each kind, since the library reads config.ini just once, when
    // it is loaded.
    for (const char* kind : {"fifo", "/dev/zero", "/dev/urandom"}) {
        SCOPED_TRACE(kind);
        Scene scene;
        ASSERT_TRUE(scene.CopySample());
        const fs::path config = scene / "config.ini";
        fs::remove(config);
        if (std::string(kind) == "fifo") {
            ASSERT_EQ(mkfifo(config.c_str(), 0600), 0);
        } else {
            // A link to the device, so the file's type has to be judged by what the link leads to.
            fs::create_symlink(kind, config);
        }
        const HostRun run = RunHost(scene, {"init"});
        EXPECT_HOST_FINISHED(run);
        // Initialisation does not depend on the settings file: without it the call still succeeds.
        EXPECT_EQ(run.Result("init"), "0");
        const std::string reason = std::string("not a regular file (") +
                                   (std::string(kind) == "fifo" ? "FIFO" : "character device") + ")";
        // The newline in the expected text pins the reason to the end of its line, so added words
        // would fail the test.
        EXPECT_NE(ReadFile(scene / "host.stderr").find("config.ini: ./config.ini not read: " + reason + "\n"),
                  std::string::npos);
    }
}

TEST(FailureRuns, EmptyBoxFileEndsWith1990AndTheNextRunCompletes) {
    Scene scene;
    ASSERT_TRUE(scene.CopySample());
    fs::rename(scene / "roi_conners.txt", scene / "roi_conners.keep");
    // The file exists and can be read but holds no box. Detection therefore completes, with a
    // count of 0 on 1006, and the run ends one step later, after 1007.
    WriteFile(scene / "roi_conners.txt", "");
    const HostRun run =
        RunHost(scene, {"init", "startv2", End(), "mv roi_conners.keep roi_conners.txt", "startv2", End()});
    EXPECT_HOST_FINISHED(run);
    const auto runs = run.Runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(CameraCodes(runs[0]), (std::vector<int>{1001, 1002, 1005, 1006, 1007, -1990}));
    const HostEvent* detected = Find(runs[0], 1006);
    ASSERT_NE(detected, nullptr);
    EXPECT_EQ(detected->count, 0);
    ExpectCompleteRun(runs[1], 4);
}

TEST(FailureRuns, CropThatKeepsNothingEndsWith555EveryRun) {
    Scene scene;
    ASSERT_TRUE(scene.CopySample());
    // A box far beside the wall: no lidar point survives the crop.
    ASSERT_TRUE(scene.SetIni("dminx", "50"));
    ASSERT_TRUE(scene.SetIni("dmaxx", "51"));
    const HostRun run = RunHost(scene, {"init", "startv2", End(), "startv2", End()});
    EXPECT_HOST_FINISHED(run);
    // The answer of an end action is the code that closed the run, here the same failure twice:
    // one failed run must not change how the next one ends.
    EXPECT_EQ(run.Results("end " + std::to_string(kRunWaitSeconds)), (std::vector<std::string>{"-555", "-555"}));
    const auto runs = run.Runs();
    ASSERT_EQ(runs.size(), 2u);
    for (const auto& r : runs) {
        EXPECT_EQ(CameraCodes(r), (std::vector<int>{1001, 1002, 1005, 1006, 1007, 1008, 1009, -555}));
        // The lidar side reports its own failure on its own thread.
        bool lidarFailed = false;
        // Any negative code from a thread other than the camera's will do; the test does not fix
        // which one.
        for (const HostEvent& e : r) lidarFailed = lidarFailed || (!e.fromCamera && e.code < 0);
        EXPECT_TRUE(lidarFailed);
    }
}

TEST(FailureRuns, MissingModelFailsInitUntilTheModelIsBack) {
    Scene scene;
    ASSERT_TRUE(scene.CopySample());
    fs::rename(scene / "u2metp_tlu_small.onnx", scene / "model.keep");
    // The camera stage's queue name is still free after the failed call (and
    // is given back before the retry, which needs it).
    const HostRun run = RunHost(scene, {"init", "startv2", "threads", "bind 300 _t_PluginCameraPro",
                                        "unbind _t_PluginCameraPro", "mv model.keep u2metp_tlu_small.onnx", "init",
                                        "threads", "startv2", End()});
    EXPECT_HOST_FINISHED(run);
    EXPECT_EQ(run.Result("bind 300 _t_PluginCameraPro"), "0");
    EXPECT_EQ(run.Result("unbind _t_PluginCameraPro"), "0");
    EXPECT_EQ(run.Results("init"), (std::vector<std::string>{"-996", "0"}));
    // A start is refused with -999 as long as no initialisation has succeeded, and accepted after
    // the retry.
    EXPECT_EQ(run.Results("startv2"), (std::vector<std::string>{"-999", "0"}));
    // The failed call started no stage; the retry started all thirteen.
    const std::vector<std::string> threads = run.Results("threads");
    ASSERT_EQ(threads.size(), 2u);
    // A lower bound, not an exact count, since the retry also loads the model and that may start
    // threads beyond the stages.
    EXPECT_GE(std::atoi(threads[1].c_str()) - std::atoi(threads[0].c_str()), 13);
    const auto runs = run.Runs();
    ASSERT_EQ(runs.size(), 2u);
    // The refused start still opened a group, so the first one is there but empty and the real
    // pass is the second.
    EXPECT_TRUE(runs[0].empty());
    ExpectCompleteRun(runs[1], 4);
}

// A failed run as a newcomer meets it: the last line on the screen says what
// failed and quotes the library's own line saying why.
TEST(FailureRuns, MeasureNamesTheCauseOnItsLastLine) {
    struct Case {
        // One way to spoil a scene and what the tool must then say. spoil is a plain function
        // pointer, so the lambdas given for it cannot capture anything.
        const char* name;
        void (*spoil)(const Scene&);
        std::string start;                 // the last line starts so
        std::vector<std::string> quoted;   // and quotes a library line holding these
    };
    const Case cases[] = {
        {"no cloud", [](const Scene& s) { fs::remove(s / "cloud.ply"); },
         "result: error -555: the 3D step got no lidar points: the lidar side failed or did not finish in time; "
         "the lidar side reported -1999 first: the point cloud file could not be read; the library logged: \"",
         {"./cloud.ply not read: cannot open: No such file or directory"}},
        {"broken model", [](const Scene& s) { WriteFile(s / "u2metp_tlu_small.onnx", std::string(4096, '\x5a')); },
         "result: error, LibapiInit returned -996: the segmentation model ./u2metp_tlu_small.onnx, or the "
         "library's libapi_impl.so, could not be loaded; the library logged: \"",
         {"U2Net: loading ./u2metp_tlu_small.onnx failed: "}},
        {"no config.ini", [](const Scene& s) { fs::remove(s / "config.ini"); },
         "result: error -1: the camera image was not captured: no camera driver is bound, or no exposure.txt "
         "could be read; the library logged: \"",
         {"config.ini: no ./config.ini in the working directory ", " (cannot open: No such file or directory): "
          "every setting reads 0 or empty"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        ASSERT_TRUE(scene.CopySample());
        // The scene is spoiled before the child starts, because config.ini is read while the
        // library loads and the model during initialisation.
        c.spoil(scene);
        const ChildResult r = RunChild({MEASURE_EXE, "--timeout", std::to_string(kRunWaitSeconds), scene.dir().string()},
                                       scene.dir(), scene / "measure.stdout", scene / "measure.stderr",
                                       kChildTimeoutSeconds);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 1);
        const std::string out = ReadFile(scene / "measure.stdout");
        ASSERT_FALSE(out.empty());
        // The search starts one character before the final newline, so it finds the newline that
        // ends the line before. In "a\nb\n", of size 4, it starts at index 2, finds index 1 and
        // leaves "b\n" as the last line.
        const size_t lastStart = out.rfind('\n', out.size() - 2);
        const std::string last = out.substr(lastStart == std::string::npos ? 0 : lastStart + 1);
        EXPECT_EQ(last.rfind(c.start, 0), 0u) << out;
        EXPECT_EQ(last.substr(last.size() - 2), "\"\n") << "the quote ends the line:\n" << out;
        // Only parts of the quoted line are compared, since the text around them can differ from
        // run to run, such as the path of the temporary folder.
        for (const std::string& part : c.quoted) EXPECT_NE(last.find(part), std::string::npos) << part << "\n" << out;
    }
}

TEST(FailureRuns, SixteenPlatesEndWith1983AndPostNothing) {
    Scene scene;
    ASSERT_TRUE(scene.Generate({"--plates", "16"}));
    // The first four boxes, for the run after the refused one.
    std::istringstream boxes(ReadFile(scene / "roi_conners.txt"));
    std::string four;
    std::string line;
    // The box file holds one number per line: 4 plates with 4 corners of 2 coordinates make 32
    // lines.
    for (int i = 0; i < 32 && std::getline(boxes, line); ++i) four += line + "\n";
    WriteFile(scene / "roi_conners.four", four);

    // The files action counts files by the end of their name. It runs after each pass, so the
    // first answer belongs to the refused pass alone.
    const HostRun run = RunHost(scene, {"init", "startv2", End(), "files _roi_image.png",
                                        "mv roi_conners.four roi_conners.txt", "startv2", End(),
                                        "files _roi_image.png"});
    EXPECT_HOST_FINISHED(run);
    const auto runs = run.Runs();
    ASSERT_EQ(runs.size(), 2u);
    // Detection itself succeeds and reports its 16 plates on 1006; the refusal comes after 1007,
    // before any plate is handed on.
    EXPECT_EQ(CameraCodes(runs[0]), (std::vector<int>{1001, 1002, 1005, 1006, 1007, -1983}));
    const HostEvent* detected = Find(runs[0], 1006);
    ASSERT_NE(detected, nullptr);
    EXPECT_EQ(detected->count, 16);
    // An ROI worker writes one image per plate it takes: none took any.
    EXPECT_EQ(run.Results("files _roi_image.png"), (std::vector<std::string>{"0", "4"}));
    ExpectCompleteRun(runs[1], 4);
}

// ---- the host's decision from inside the 1008 callback ----

TEST(HostCommands, StopInside1008EndsThePassAndTheNextStartRunsFully) {
    Scene scene;
    ASSERT_TRUE(scene.CopySample());
    const HostRun run =
        RunHost(scene, {"init", "on1008 stop", "startv2", "wait 1008 " + std::to_string(kRunWaitSeconds), "quiet 3",
                        "stop", "start", End()});
    EXPECT_HOST_FINISHED(run);
    EXPECT_EQ(run.Result("wait 1008 " + std::to_string(kRunWaitSeconds)), "1008");
    EXPECT_EQ(run.Line("in1008 stop"), "in1008 stop = 0");
    EXPECT_EQ(run.Result("quiet 3"), "0");
    // A stop given between runs is overwritten by the next pass's default.
    EXPECT_EQ(run.Result("stop"), "0");
    const auto runs = run.Runs();
    ASSERT_EQ(runs.size(), 2u);
    // Nothing at all after 1008, from either thread.
    EXPECT_EQ(AllCodes(runs[0]), (std::vector<int>{1001, 1002, 1005, 1006, 1007, 1008}));
    ExpectCompleteRun(runs[1], 4);
}

TEST(HostCommands, RestartInside1008RunsTheWholePassAgain) {
    Scene scene;
    ASSERT_TRUE(scene.CopySample());
    const HostRun run = RunHost(scene, {"init", "on1008 restart", "startv2", End()});
    EXPECT_HOST_FINISHED(run);
    EXPECT_EQ(run.Line("in1008 restart"), "in1008 restart = 0");
    // The end action passes over the abandoned first pass and answers with the code that closed
    // the second.
    EXPECT_EQ(run.Result(End()), "1012");
    const auto runs = run.Runs();
    ASSERT_EQ(runs.size(), 1u);
    // The restart is no start action, so both passes lie in one group: six codes up to 1008, then
    // the ten of a complete pass, sixteen in all.
    std::vector<int> expected = {1001, 1002, 1005, 1006, 1007, 1008};
    expected.insert(expected.end(), kCompletePass.begin(), kCompletePass.end());
    EXPECT_EQ(AllCodes(runs[0]), expected);
    const HostEvent* final = Find(runs[0], 1012);
    ASSERT_NE(final, nullptr);
    EXPECT_EQ(final->ok, 4);
}

// ---- export edge cases ----

TEST(Exports, ATwoPlateTableServesThePlainStartThatFollows) {
    Scene scene;
    ASSERT_TRUE(scene.CopySample());
    std::istringstream in(ReadFile(scene / "bim.txt"));
    std::string two;
    for (std::string l; std::getline(in, l);) {
        // The space after the name keeps "M-01 " from also taking a longer name that begins the
        // same way.
        if (l.rfind("M-01 ", 0) == 0 || l.rfind("M-03 ", 0) == 0) two += l + "\n";
    }
    WriteFile(scene / "two.txt", two);
    // The second start names no table. Since bim.txt still lists the other plates, equal names in
    // both runs show that the table given to the first start stays in use.
    const HostRun run = RunHost(scene, {"init", "startv2 two.txt", End(), "start", End()});
    EXPECT_HOST_FINISHED(run);
    EXPECT_EQ(run.Results(End()), (std::vector<std::string>{"1012", "1012"}));
    // Plates without a design plate keep the run's own name.
    std::vector<std::string> names;
    for (const std::string& l : run.lines) {
        if (l.rfind("names ", 0) == 0) names.push_back(l);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"names M-01 test M-03 test", "names M-01 test M-03 test"}));
}

TEST(Exports, BeforeInitAndAroundInit) {
    Scene scene;
    ASSERT_TRUE(scene.CopySample());
    // The thirteen queue names in the order of their ids, 0 to 12; the loop below relies on the
    // index being the id. The spelling, _t_PlguinLidarPro included, must match the library's, or a
    // bind meant to be refused would find a free name.
    const std::vector<std::string> stages = {"_t_PluginCameraPro", "_t_PlguinLidarPro", "_t_PluginRoiStart",
                                             "_t_PluginRoi1",      "_t_PluginRoi2",     "_t_PluginRoi3",
                                             "_t_PluginRoi4",      "_t_PluginRoi5",     "_t_PluginRoi6",
                                             "_t_PluginRoi7",      "_t_PluginRoi8",     "_t_PluginRoi9",
                                             "_t_PluginRoi10"};
    // The calls up to initnull run before any initialisation, and the second start follows the
    // refused null name. The three threads actions frame the two initialisations: before the
    // first, after it and after the second.
    std::vector<std::string> actions = {"start",    "startv2", "stop",         "continue",  "restart", "getrecord",
                                        "hq 4672 3500", "initnull", "start",  "threads",   "init",    "threads",
                                        "hq 4672 3500"};
    std::vector<std::string> refusedBinds;
    // Three binds for each of the thirteen stages, 39 in all, so that a taken name and a taken id
    // are each refused alone as well as together.
    for (size_t i = 0; i < stages.size(); ++i) {
        const std::string id = std::to_string(i);
        refusedBinds.push_back("bind " + id + " " + stages[i]);                         // taken pair
        refusedBinds.push_back("bind " + std::to_string(200 + i) + " " + stages[i]);     // taken name
        refusedBinds.push_back("bind " + id + " e2e_fresh_" + id);                       // taken id
    }
    actions.insert(actions.end(), refusedBinds.begin(), refusedBinds.end());
    // A second set of stages would take the ids 13 to 25.
    for (const char* a : {"bind 100 e2e_fresh", "unbind e2e_fresh", "init", "threads", "bind 13 e2e_probe13", "nulls",
                          "sendnull", "startv2"}) {
        // These follow the refused binds because the actions run in the order they are listed; the
        // one accepted start comes last, and the end action waits for it.
        actions.push_back(a);
    }
    actions.push_back(End());
    const HostRun run = RunHost(scene, actions);
    EXPECT_HOST_FINISHED(run);

    for (const char* a : {"stop", "continue", "restart"}) EXPECT_EQ(run.Result(a), "-999") << a;
    EXPECT_EQ(run.Results("start"), (std::vector<std::string>{"-999", "-999"}));  // also after a null name
    EXPECT_EQ(run.Results("startv2"), (std::vector<std::string>{"-999", "0"}));
    EXPECT_EQ(run.Line("getrecord "), "getrecord rc=0 code=0 roidata=1 count=0 changed_elsewhere=0 geometry_equal=1");
    // Asked once before and once after initialisation; the answer is the same, as there is no
    // image to copy until a run has captured one.
    EXPECT_EQ(run.Results("hq 4672 3500"), (std::vector<std::string>{"rc=-997", "rc=-997"}));  // no capture yet
    EXPECT_EQ(run.Result("initnull"), "-1");
    EXPECT_EQ(run.Results("init"), (std::vector<std::string>{"0", "0"}));

    const std::vector<std::string> threads = run.Results("threads");
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_GE(std::atoi(threads[1].c_str()) - std::atoi(threads[0].c_str()), 13);
    // Compared exactly, unlike the first start of the stages: a second initialisation has nothing
    // to add.
    EXPECT_EQ(threads[2], threads[1]) << "the second init started threads";

    for (const std::string& b : refusedBinds) EXPECT_EQ(run.Result(b), "-1") << b;
    EXPECT_EQ(run.Result("bind 100 e2e_fresh"), "0");
    EXPECT_EQ(run.Result("unbind e2e_fresh"), "0");
    // The stages hold the ids 0 to 12, so 13 is the first one a second set would take. That it can
    // still be bound shows that no such set was registered.
    EXPECT_EQ(run.Result("bind 13 e2e_probe13"), "0") << "the second init registered queues";

    // Expected answers, keyed by function and by the argument that is passed as null. Every one is
    // refused with -1.
    const std::map<std::string, std::string> nulls = {
        {"LibapiInit.name", "-1"},
        {"LibapiStartDetectionV2.table", "-1"},
        {"LibapGetRecord.record", "-1"},
        {"LibapiCameraSendMsgWithImage.command", "-1"},
        {"LibapiCameraSendMsgWithImage.queue", "-1"},
        {"libapi_create_MsgBase.type", "-1"},
        {"libapi_create_MsgBase.out", "-1"},
        {"libapi_copy_image_to_msg.msg", "-1"},
        {"libapi_delete_MsgBase.msg", "-1"},
        {"libapi_copy.dst", "-1"},
        {"libapi_copy.src", "-1"},
        {"libapi_bind_queue.name", "-1"},
        {"libapi_ubbind_queue.name", "-1"},
        {"libapi_push_to_queue.msg", "-1"},
        {"libapi_pop_from_queue.name", "-1"},
        {"libapi_pop_from_queue.out", "-1"},
        {"libapi_push_to_queue.name", "-1"},
    };
    // The whole line is compared, so a probe the host did not run gives an empty line and fails.
    for (const auto& n : nulls) EXPECT_EQ(run.Line("null " + n.first + " "), "null " + n.first + " = " + n.second);
    // Null image bytes: refused like every null pointer, nothing queued.
    const std::string sent = run.Result("sendnull");
    EXPECT_NE(sent.find("queued_nothing=1"), std::string::npos) << sent;
    // IntField looks for a space before the key, and this answer begins with rc=, so a space is
    // put in front.
    EXPECT_EQ(IntField(" " + sent, "rc"), -1) << sent;

    // After all that the library still runs a complete pass.
    const auto runs = run.Runs();
    // The refused starts opened groups of their own, so the complete pass is the last group and
    // not the first.
    ASSERT_FALSE(runs.empty());
    ExpectCompleteRun(runs.back(), 4);
}

// A host that holds a stage's queue name before LibapiInit gets no library
// that looks ready but lacks that stage; the refused attempt leaves no stage
// running and no name taken, so once the host lets the name go a second
// LibapiInit builds all thirteen stages and runs measure.
TEST(Exports, InitFailsWhenTheHostHoldsAStageQueue) {
    Scene scene;
    ASSERT_TRUE(scene.CopySample());
    // The camera's name is bound and let go again between the two initialisations: the bind shows
    // that the refused attempt gave it back, and the unbind is needed because the retry has to
    // register that name itself.
    const HostRun run = RunHost(scene, {"bind 100 _t_PlguinLidarPro", "init", "start", "startv2", "threads",
                                        "bind 101 _t_PluginCameraPro", "unbind _t_PluginCameraPro",
                                        "unbind _t_PlguinLidarPro", "init", "threads", "startv2", End()});
    EXPECT_HOST_FINISHED(run);
    EXPECT_EQ(run.Result("bind 100 _t_PlguinLidarPro"), "0");
    EXPECT_EQ(run.Results("init"), (std::vector<std::string>{"-1", "0"}));
    EXPECT_EQ(run.Result("start"), "-999") << "a run without its lidar stage";
    EXPECT_EQ(run.Results("startv2"), (std::vector<std::string>{"-999", "0"}));
    EXPECT_EQ(run.Result("bind 101 _t_PluginCameraPro"), "0") << "the refused attempt keeps no stage name";
    EXPECT_EQ(run.Result("unbind _t_PlguinLidarPro"), "0");
    const std::vector<std::string> threads = run.Results("threads");
    ASSERT_EQ(threads.size(), 2u);
    // The first count is taken after the refused initialisation, so any stage left over from it
    // would already be included and bring the difference below 13.
    EXPECT_GE(std::atoi(threads[1].c_str()) - std::atoi(threads[0].c_str()), 13)
        << "the first attempt left stages running";
    EXPECT_EQ(run.Result(End()), "1012");
    const auto runs = run.Runs();
    ASSERT_FALSE(runs.empty());
    ExpectCompleteRun(runs.back(), 4);
}

TEST(Exports, RecordAndImageCopiesDuringAndAfterARun) {
    Scene scene;
    ASSERT_TRUE(scene.CopySample());
    // 3500 x 4672 has as many pixels as 4672 x 3500, namely 16,352,000, so comparing buffer sizes
    // could not tell them apart; the call has to check width and height. The last getrecord asks
    // again once the run is over.
    const HostRun run = RunHost(scene, {"init", "on1008 getrecord", "startv2", End(), "hq 4672 3500", "hq 3500 4672",
                                        "hqnull 4672 3500", "getrecord"});
    EXPECT_HOST_FINISHED(run);
    EXPECT_EQ(run.Result(End()), "1012");

    // Inside 1008: geometry as in the callback's record, every other byte left.
    EXPECT_EQ(run.Line("getrecord1008 "),
              "getrecord1008 rc=0 code=0 roidata=1 count=4 changed_elsewhere=0 geometry_equal=1");
    std::vector<std::vector<double>> boxes;
    {
        std::istringstream in(ReadFile(scene / "roi_conners.txt"));
        std::vector<double> values;
        for (double v; in >> v;) values.push_back(v);
        ASSERT_EQ(values.size(), 32u);
        // Eight numbers make a box, so box 1 takes the values 8 to 15. The count of 32 is asserted
        // first because these iterators are not checked.
        for (size_t i = 0; i < 4; ++i) boxes.emplace_back(values.begin() + 8 * i, values.begin() + 8 * (i + 1));
    }
    const std::vector<TruthPlate> truth = ReadTruth(scene / "truth.json");
    ASSERT_EQ(truth.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        // The space after the index ends the number, and the line must exist before it is taken
        // apart.
        const std::string l = run.Line("getrecord1008_roi " + std::to_string(i) + " ");
        ASSERT_FALSE(l.empty()) << "plate " << i;
        std::istringstream in(l);
        std::string tag, index, word;
        in >> tag >> index >> word;
        std::vector<double> box(8);
        for (double& v : box) in >> v;
        in >> word;
        double corners[4][2];
        for (auto& c : corners) in >> c[0] >> c[1];
        // One check covers all the reads above: once an extraction fails, the stream stays failed.
        ASSERT_TRUE(in) << l;
        for (size_t k = 0; k < 8; ++k) EXPECT_NEAR(box[k], boxes[i][k], 1e-3) << "plate " << i << " box " << k;
        double distance = 0.0;
        const size_t t = NearestTruth(corners, truth, distance);
        // Distances are in image pixels, with the same limit of 3 as in the measuring test.
        EXPECT_LT(distance, 3.0) << "plate " << i << " near " << truth[t].name;
    }

    // The image copy is the captured image itself.
    const cv::Mat image = cv::imread((scene / "image.jpg").string(), cv::IMREAD_COLOR);
    ASSERT_EQ(image.cols, 4672);
    ASSERT_EQ(image.rows, 3500);
    // The hash runs over the pixel bytes in one stretch, 4672 * 3500 * 3 = 49,056,000 of them.
    // With gaps between the rows it would take in padding and miss the last pixels.
    ASSERT_TRUE(image.isContinuous());
    char hash[32];
    // Padded to 16 digits, so a hash with leading zeros still has the same length as the host's
    // text; with the final zero byte it fits the 32 characters.
    std::snprintf(hash, sizeof(hash), "%016llx",
                  static_cast<unsigned long long>(Fnv1a(image.data, image.total() * image.elemSize())));
    EXPECT_EQ(run.Result("hq 4672 3500"), std::string("rc=0 fnv=") + hash);
    // Refused for the swapped sides, and on the next line for the null target, with the same code
    // that the call gives before there is a capture.
    EXPECT_EQ(run.Result("hq 3500 4672"), "rc=-997");
    EXPECT_EQ(run.Result("hqnull 4672 3500"), "rc=-997");

    // After 1012 the run has let its plates go.
    EXPECT_EQ(run.Line("getrecord "), "getrecord rc=0 code=0 roidata=1 count=0 changed_elsewhere=0 geometry_equal=1");
}

}  // namespace
