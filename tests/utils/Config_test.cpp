// Each suite runs in its own process and working directory, because
// "./config.ini" is read while the program is loaded (see CMakeLists.txt).
#include "utils/Config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/NonRegularFiles.h"
#include "utils/Ini/IniParser.h"

namespace {

struct Setting {
    const char* key;
    bool text;
};

// Read order of the settings.
const std::vector<Setting> kSettings = {
    {"w", false}, {"h", false}, {"fx", false}, {"fy", false}, {"cx", false}, {"cy", false},
    {"k1", false}, {"k2", false}, {"p1", false}, {"p2", false}, {"k3", false}, {"yolo_label", false},
    {"yolo_prob", false}, {"yolo_modol_path", true}, {"save_image", true}, {"roi_y_offset", false},
    {"edge_min_line_len", false}, {"edge_max_line_gap", false}, {"edge_min_angle_th", false},
    {"kk", false}, {"r", false}, {"p", false}, {"y", false}, {"tx", false}, {"ty", false},
    {"tz", false}, {"dminx", false}, {"dmaxx", false}, {"dminy", false}, {"dmaxy", false},
    {"dminz", false}, {"dmaxz", false}, {"cloud_need_points_size", false}, {"save_cload", true},
    {"fake", true}, {"camera_cap_fake", true}, {"lidar_cap_fake", true}, {"npu_fake", true},
    {"conners_detect_fake", true}, {"fake_image_fpath", true}, {"fake_lidar_fpath", true},
    {"export_time", false}, {"bim_angle_offset_max", false}, {"bin_dist_offset_max", false},
};

// The load text of a file that sets only the given keys.
std::string ExpectedLoadText(const std::map<std::string, std::string>& set) {
    std::string text;
    for (const Setting& s : kSettings) {
        const auto it = set.find(s.key);
        text += std::string(s.key) + ": " + (it != set.end() ? it->second : (s.text ? "" : "0")) + "\n";
    }
    return text;
}

std::string ReadFile(const std::string& path) {
    std::ifstream is(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------- no file

TEST(ConfigMissing, EverySettingIsZeroOrEmpty) {
    ASSERT_NE(access("./config.ini", F_OK), 0) << "this suite needs a directory without config.ini";
    const Config* cfg = Config::Get();
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(cfg->GetLoadText(), ExpectedLoadText({}));
    EXPECT_EQ(cfg->w, 0);
    EXPECT_EQ(cfg->h, 0);
    EXPECT_EQ(cfg->fx, 0.0f);
    EXPECT_EQ(cfg->kk, 0.0f);
    EXPECT_EQ(cfg->cloud_need_points_size, 0);
    EXPECT_EQ(cfg->bin_dist_offset_max, 0.0f);
    EXPECT_EQ(cfg->yolo_modol_path, "");
    EXPECT_NE(cfg->camera_cap_fake, "true");
    EXPECT_NE(cfg->npu_fake, "true");
    // Reading never marks the document, so nothing is written back at exit.
    EXPECT_FALSE(config_ini.is_modified());
}

TEST(ConfigMissing, LoadedOnceAndShared) {
    const Config* a = Config::Get();
    const std::string text = a->GetLoadText();
    EXPECT_EQ(Config::Get(), a);
    EXPECT_EQ(Config::Get()->GetLoadText(), text);
}

// ---------------------------------------------------------------- full file

// Must stay the first test of its suite: it makes the very first call.
TEST(ConfigValues, FirstCallFromManyThreadsSeesFilledObject) {
    constexpr int kThreads = 8;
    std::vector<const Config*> seen(kThreads, nullptr);
    std::vector<float> fx(kThreads, 0.0f);
    std::vector<size_t> textSize(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            const Config* cfg = Config::Get();
            seen[i] = cfg;
            fx[i] = cfg->bin_dist_offset_max;
            textSize[i] = cfg->GetLoadText().size();
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(seen[i], seen[0]);
        // The last setting read is already there for every caller.
        EXPECT_FLOAT_EQ(fx[i], 0.1f);
        EXPECT_EQ(textSize[i], textSize[0]);
    }
}

TEST(ConfigValues, LoadTextListsEverySettingInOrder) {
    const std::string expected = ExpectedLoadText({
        {"w", "1920"},
        {"h", "2160.9"},
        {"fx", "3456.79"},
        {"fy", "1234.57"},
        {"cx", "1e-05"},
        {"cy", "3.5e+06"},
        {"k1", "-0.5"},
        {"k2", "0.5"},
        {"k3", "1000"},
        {"yolo_label", "12"},
        {"yolo_prob", "0.45"},
        {"yolo_modol_path", "\"/opt/models/yolo v5.om\" ; the detector"},
        {"save_image", "true"},
        {"roi_y_offset", "-20"},
        {"edge_min_line_len", "3"},
        {"edge_max_line_gap", "5"},
        {"kk", "0.25"},
        {"r", "0.1"},
        {"p", "-0.2"},
        {"y", "3.14159"},
        {"tx", "1"},
        {"ty", "-2.5"},
        {"tz", "100"},
        {"dminx", "-10"},
        {"dmaxx", "10"},
        {"dminy", "-5"},
        {"dmaxy", "5"},
        {"dminz", "0.5"},
        {"dmaxz", "30"},
        {"cloud_need_points_size", "120000"},
        {"save_cload", "True"},
        {"fake", "false"},
        {"camera_cap_fake", "true"},
        {"lidar_cap_fake", "True"},
        {"npu_fake", "TRUE"},
        {"conners_detect_fake", "true"},
        {"fake_image_fpath", "./data/image one.jpg"},
        {"fake_lidar_fpath", "\"./data/cloud.ply\""},
        {"bim_angle_offset_max", "5"},
        {"bin_dist_offset_max", "0.1"},
    });
    EXPECT_EQ(Config::Get()->GetLoadText(), expected);
}

TEST(ConfigValues, TypedFields) {
    const Config* cfg = Config::Get();
    EXPECT_EQ(cfg->w, 1920);  // written W under [2d]
    EXPECT_EQ(cfg->h, 2160);  // read as a float, truncated
    EXPECT_FLOAT_EQ(cfg->fx, 3456.789f);
    EXPECT_FLOAT_EQ(cfg->cx, 0.00001f);
    EXPECT_FLOAT_EQ(cfg->p1, 0.0f);
    EXPECT_FLOAT_EQ(cfg->k3, 1000.0f);
    EXPECT_EQ(cfg->yolo_label, 12);
    EXPECT_EQ(cfg->edge_min_line_len, 3);
    EXPECT_EQ(cfg->edge_min_angle_th, 0);
    EXPECT_EQ(cfg->roi_y_offset, -20);
    // The repeated [2D] does not override the first values.
    EXPECT_FLOAT_EQ(cfg->kk, 0.25f);
    EXPECT_FLOAT_EQ(cfg->y, 3.14159265f);
    EXPECT_EQ(cfg->cloud_need_points_size, 120000);
    EXPECT_EQ(cfg->export_time, 0);  // hex is not read
    EXPECT_EQ(cfg->yolo_modol_path, "\"/opt/models/yolo v5.om\" ; the detector");
    EXPECT_EQ(cfg->fake_lidar_fpath, "\"./data/cloud.ply\"");
    EXPECT_EQ(cfg->fake_image_fpath, "./data/image one.jpg");
}

TEST(ConfigValues, DeviceSwitchesAreExactTexts) {
    const Config* cfg = Config::Get();
    EXPECT_TRUE(cfg->camera_cap_fake == "true");
    EXPECT_TRUE(cfg->conners_detect_fake == "true");
    EXPECT_FALSE(cfg->lidar_cap_fake == "true");  // True
    EXPECT_FALSE(cfg->npu_fake == "true");        // TRUE
    EXPECT_FALSE(cfg->save_cload == "true");      // True
}

TEST(ConfigValues, FileIsLeftAsItWas) {
    Config::Get();
    EXPECT_FALSE(config_ini.is_modified());
    EXPECT_EQ(ReadFile("./config.ini"), ReadFile(LIBAPI_SOURCE_DIR "/tests/utils/fixtures/config_values.ini"));
}

// ---------------------------------------------------------------- CR-only file with a byte-order mark

TEST(ConfigExponentCr, ExponentsAndSectionPlacement) {
    const Config* cfg = Config::Get();
    EXPECT_EQ(cfg->w, 1);     // "1e3" as an int stops at the 'e'
    EXPECT_EQ(cfg->h, 1000);  // "1e3" as a float
    EXPECT_FLOAT_EQ(cfg->fx, 2.5f);
    EXPECT_FLOAT_EQ(cfg->kk, 0.0f);  // kk written under [3D] is not the 2D setting
    EXPECT_FLOAT_EQ(cfg->r, 1.0f);
    EXPECT_EQ(cfg->GetLoadText(), ExpectedLoadText({{"w", "1"}, {"h", "1000"}, {"fx", "2.5"}, {"r", "1"}}));
}

// ---------------------------------------------------------------- values outside the ranges

TEST(ConfigRange, OutOfRangeAndNonDecimalReadAsZero) {
    const Config* cfg = Config::Get();
    EXPECT_EQ(cfg->w, 0);
    // No int holds 1e10: stored as 0, while the load text shows the float.
    EXPECT_EQ(cfg->h, 0);
    EXPECT_EQ(cfg->fx, 0.0f);
    EXPECT_EQ(cfg->fy, 0.0f);
    EXPECT_EQ(cfg->cx, 0.0f);
    EXPECT_EQ(cfg->cy, 0.0f);
    EXPECT_EQ(cfg->k1, 0.0f);
    EXPECT_FLOAT_EQ(cfg->k2, -2160.9f);
    EXPECT_EQ(cfg->r, 0.0f);
    EXPECT_EQ(cfg->GetLoadText(), ExpectedLoadText({{"h", "1e+10"}, {"k2", "-2160.9"}}));
}

// ---------------------------------------------------------------- loads in a fresh process

// What a fresh load prints: run by ConfigLoad below in a directory of its own,
// never by itself in CTest.
TEST(ConfigChild, PrintsTheLoadText) {
    const Config* cfg = Config::Get();
    std::cout << "LOAD TEXT\n" << cfg->GetLoadText();
    for (const Setting& s : kSettings) {
        const std::string unreadable = cfg->FirstUnreadable({s.key});
        if (!unreadable.empty()) std::cout << "UNREADABLE " << unreadable << "\n";
    }
}

struct ChildRun {
    std::string output;  // standard output and error
    int status = -1;
};

// This program, filtered to ConfigChild, in dir: the document is parsed while
// it loads, before main. The time-out only guards against a load that hangs.
ChildRun LoadIn(const std::string& dir) {
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string cmd = "cd '" + dir + "' && timeout 60 '" + exe + "' --gtest_filter=ConfigChild.* 2>&1";
    ChildRun run;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) return run;
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) run.output.append(buf, n);
    run.status = pclose(pipe);
    return run;
}

class ConfigLoad : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/config_load_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/config.ini";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string dir;
    std::string path;
};

// Each once hung the load or exhausted memory inside it; now each is a file
// that cannot be read: every setting is 0 or empty, with one line saying why.
TEST_F(ConfigLoad, FileThatIsNoRegularFileOrTooLargeIsReadAsNoFile) {
    const auto cases = NonRegularFiles(4u << 20, "[2D]\nw=1\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path);
        c.make(path);
        const ChildRun run = LoadIn(dir);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find(std::string("config.ini: ./config.ini not read: ") + c.reason + "\n"),
                  std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("LOAD TEXT\n" + ExpectedLoadText({})), std::string::npos) << run.output;
    }
}

// Without the file every setting reads 0, so the load says where it looked,
// once; a file that is there says nothing about itself.
TEST_F(ConfigLoad, MissingFileGivesOneLineNamingTheWorkingDirectory) {
    const std::string where = std::filesystem::canonical(dir).string();
    const ChildRun missing = LoadIn(dir);
    EXPECT_EQ(missing.status, 0) << missing.output;
    const std::string line = "config.ini: no ./config.ini in the working directory " + where +
                             " (cannot open: No such file or directory): every setting reads 0 or empty\n";
    const size_t at = missing.output.find(line);
    EXPECT_NE(at, std::string::npos) << missing.output;
    EXPECT_EQ(missing.output.find("config.ini:", at + 1), std::string::npos) << "one line:\n" << missing.output;
    EXPECT_NE(missing.output.find("LOAD TEXT\n" + ExpectedLoadText({})), std::string::npos) << missing.output;

    std::ofstream(path) << "[2D]\nw=1\n";
    const ChildRun present = LoadIn(dir);
    EXPECT_EQ(present.status, 0) << present.output;
    EXPECT_EQ(present.output.find("config.ini:"), std::string::npos) << present.output;
}

// A number outside its type's range is still read as 0, and said so.
TEST_F(ConfigLoad, OutOfRangeSettingIsZeroWithALineNamingKeyAndText) {
    std::ofstream(path) << "[2D]\nw=99999999999\nh=1e10\nfx=1e39\nfy=2.5\n[3D]\nr=1e308\ntx=-1e308\n"
                           "[sys]\nbim_angle_offset_max=1e300\nbin_dist_offset_max=0.5\n";
    const ChildRun run = LoadIn(dir);
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* line : {"config.ini: [2D] w = \"99999999999\" is out of range, read as 0\n",
                             "config.ini: [2D] h = \"1e10\" is out of range, read as 0\n",
                             "config.ini: [2D] fx = \"1e39\" is out of range, read as 0\n",
                             "config.ini: [3D] r = \"1e308\" is out of range, read as 0\n",
                             "config.ini: [3D] tx = \"-1e308\" is out of range, read as 0\n",
                             "config.ini: [sys] bim_angle_offset_max = \"1e300\" is out of range, read as 0\n"}) {
        EXPECT_NE(run.output.find(line), std::string::npos) << line << run.output;
    }
    EXPECT_EQ(run.output.find("fy ="), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("bin_dist_offset_max ="), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("LOAD TEXT\n" + ExpectedLoadText({{"h", "1e+10"}, {"fy", "2.5"},
                                                                  {"bin_dist_offset_max", "0.5"}})),
              std::string::npos)
        << run.output;
}

// Each numeric setting that is there but no finite number is read as 0 with
// the line an out-of-range one gets, and is remembered as unreadable, so the
// steps that must not guess (camera model, lidar mounting) can refuse. The
// forms that read keep reading without a line; a number followed by other
// text keeps the number, with a line saying so.
TEST_F(ConfigLoad, NumericSettingThatIsNoFiniteNumberIsZeroWithALine) {
    const std::string longText(1000, '7');
    const struct {
        const char* section;
        const char* key;
        std::string text;
        const char* load;  // value in the load text
        const char* line;  // after "config.ini: [section] key = "; nullptr: no line
    } cases[] = {
        {"2D", "w", "abc", "0", "\"abc\" is not a finite number, read as 0"},
        {"2D", "h", "nan", "0", "\"nan\" is not a finite number, read as 0"},
        {"2D", "fx", "3400.5", "3400.5", nullptr},
        {"2D", "fy", "12abc", "12", "\"12abc\" is read as 12, the text after it ignored"},
        {"2D", "cx", "nan", "0", "\"nan\" is not a finite number, read as 0"},
        {"2D", "cy", "abc", "0", "\"abc\" is not a finite number, read as 0"},
        {"2D", "k1", "", "0", nullptr},  // set to nothing: as if missing
        {"2D", "k2", "-inf", "0", "\"-inf\" is not a finite number, read as 0"},
        {"2D", "p1", "1e", "0", "\"1e\" is not a finite number, read as 0"},
        // hex: the 0 before the x, as formatted input reads it
        {"2D", "p2", "0x1p3", "0", "\"0x1p3\" is read as 0, the text after it ignored"},
        {"2D", "k3", longText, "0",
         "\"7777777777777777777777777777777777777777...\" (1000 characters) is out of range, read as 0"},
        {"2D", "yolo_label", "two", "0", "\"two\" is not a finite number, read as 0"},
        {"2D", "roi_y_offset", "-12", "-12", nullptr},
        {"3D", "r", "nan", "0", "\"nan\" is not a finite number, read as 0"},
        {"3D", "p", "-0.02", "-0.02", nullptr},
        {"3D", "y", "1,5", "1", "\"1,5\" is read as 1, the text after it ignored"},
        {"3D", "tx", "nan", "0", "\"nan\" is not a finite number, read as 0"},
        {"3D", "ty", "inf", "0", "\"inf\" is not a finite number, read as 0"},
        {"3D", "tz", "1e-3", "0.001", nullptr},
        {"sys", "bin_dist_offset_max", ".", "0", "\".\" is not a finite number, read as 0"},
    };
    std::string ini;
    std::string section;
    std::map<std::string, std::string> load;
    for (const auto& c : cases) {
        if (section != c.section) ini += std::string("[") + c.section + "]\n";
        section = c.section;
        ini += std::string(c.key) + "=" + c.text + "\n";
        if (std::string(c.load) != "0") load[c.key] = c.load;
    }
    std::ofstream(path) << ini;
    const ChildRun run = LoadIn(dir);
    EXPECT_EQ(run.status, 0) << run.output;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string named = std::string("config.ini: [") + c.section + "] " + c.key + " = ";
        const std::string unreadable = std::string("UNREADABLE ") + c.key + " = ";
        if (c.line != nullptr) {
            EXPECT_NE(run.output.find(named + c.line + "\n"), std::string::npos) << run.output;
            // A number read before ignored text is a value, not an unreadable one.
            const bool refused = std::string(c.line).find(", read as 0") != std::string::npos;
            EXPECT_EQ(run.output.find(unreadable) != std::string::npos, refused) << run.output;
        } else {
            EXPECT_EQ(run.output.find(named), std::string::npos) << run.output;
            EXPECT_EQ(run.output.find(unreadable), std::string::npos) << run.output;
        }
    }
    EXPECT_EQ(run.output.find(std::string(41, '7')), std::string::npos) << "a long value is cut short";
    EXPECT_NE(run.output.find("LOAD TEXT\n" + ExpectedLoadText(load)), std::string::npos) << run.output;
}

}  // namespace
