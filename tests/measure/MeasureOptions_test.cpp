/*
 * Checks how the command line of measure becomes a MeasureOptions, and which of Run, Help or
 * UsageError results. ParseArguments takes the arguments without the program name and fills the
 * options passed in; on a usage error the result's text must name the offending part.
 * ParseTimeoutSeconds is also tested alone, since its limits are easier to see there.
 */
#include "tools/MeasureOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using measure::MeasureOptions;
using measure::ParseArguments;
using measure::ParseStatus;

TEST(MeasureOptionsTest, DefaultsWithOnlyTheSceneDir) {
    MeasureOptions options;
    const auto result = ParseArguments({"samples/wall"}, options);
    ASSERT_EQ(result.status, ParseStatus::Run) << result.error;
    EXPECT_EQ(options.sceneDir, "samples/wall");
    // An empty path stands for an option that was not given. That is unambiguous because an
    // explicit empty value, as in "--lib=", is refused as a usage error.
    EXPECT_EQ(options.libPath, "");
    EXPECT_EQ(options.jsonPath, "");
    EXPECT_EQ(options.bimPath, "");
    EXPECT_DOUBLE_EQ(options.timeoutSeconds, 120.0);
    EXPECT_FALSE(options.verbose);
}

TEST(MeasureOptionsTest, EveryOptionInBothFormsAndAnyOrder) {
    struct Case {
        std::vector<std::string> args;
    };
    // The same settings three times: values as separate arguments, values after '=', and a mix of
    // both, with the scene directory last, first and in the middle. All must give identical
    // options.
    const Case cases[] = {
        {{"--lib", "a/libapi.so", "--json", "out.json", "--timeout", "2.5", "--bim", "b.txt", "--verbose", "scene"}},
        {{"scene", "--verbose", "--bim=b.txt", "--timeout=2.5", "--json=out.json", "--lib=a/libapi.so"}},
        {{"--verbose", "--timeout", "2.5", "--lib=a/libapi.so", "scene", "--json", "out.json", "--bim", "b.txt"}},
    };
    for (const Case& c : cases) {
        // Fresh options for each case, or a value left by the previous one would hide an option
        // that was not read.
        MeasureOptions options;
        const auto result = ParseArguments(c.args, options);
        ASSERT_EQ(result.status, ParseStatus::Run) << result.error;
        EXPECT_EQ(options.libPath, "a/libapi.so");
        EXPECT_EQ(options.jsonPath, "out.json");
        EXPECT_EQ(options.bimPath, "b.txt");
        EXPECT_DOUBLE_EQ(options.timeoutSeconds, 2.5);
        EXPECT_EQ(options.sceneDir, "scene");
        EXPECT_TRUE(options.verbose);
    }
}

TEST(MeasureOptionsTest, DoubleDashLetsTheSceneDirStartWithADash) {
    MeasureOptions options;
    // After "--" an argument is taken as the scene directory even with leading dashes. Without it,
    // "--odd-folder" would be treated as an option, as "--frobnicate" is in the usage error cases.
    const auto result = ParseArguments({"--timeout", "3", "--", "--odd-folder"}, options);
    ASSERT_EQ(result.status, ParseStatus::Run) << result.error;
    EXPECT_EQ(options.sceneDir, "--odd-folder");
}

TEST(MeasureOptionsTest, HelpWinsOverEverythingElse) {
    // Only the first list names its type; that fixes the element type, and the second braces are
    // then converted to it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-h"}, {"scene", "--help"}}) {
        MeasureOptions options;
        EXPECT_EQ(ParseArguments(args, options).status, ParseStatus::Help);
    }
}

TEST(MeasureOptionsTest, UsageErrorsNameTheProblem) {
    struct Case {
        std::vector<std::string> args;
        const char* errorPart;
    };
    // A repeated option is refused even when the two forms are mixed, as with "--bim=a" and "--bim
    // b", so neither value silently wins. An option at the very end has no value to take, and a
    // flag such as --verbose accepts none.
    const Case cases[] = {
        {{}, "SCENE_DIR missing"},
        {{"a", "b"}, "only one SCENE_DIR"},
        {{""}, "SCENE_DIR is empty"},
        {{"--lib"}, "--lib needs a value"},
        {{"scene", "--json"}, "--json needs a value"},
        {{"--lib=", "scene"}, "non-empty value"},
        {{"--frobnicate", "scene"}, "unknown option --frobnicate"},
        {{"--timeout=", "scene"}, "non-empty value"},
        {{"--timeout", "abc", "scene"}, "--timeout needs"},
        {{"--timeout", "0", "scene"}, "--timeout needs"},
        {{"--lib", "x", "--lib", "y", "scene"}, "--lib given twice"},
        {{"--bim=a", "--bim", "b", "scene"}, "--bim given twice"},
        {{"--verbose=yes", "scene"}, "--verbose takes no value"},
    };
    for (const Case& c : cases) {
        MeasureOptions options;
        const auto result = ParseArguments(c.args, options);
        EXPECT_EQ(result.status, ParseStatus::UsageError) << c.errorPart;
        EXPECT_NE(result.error.find(c.errorPart), std::string::npos) << "got: " << result.error;
    }
}

TEST(MeasureOptionsTest, TimeoutAcceptsOnlyPositiveFiniteBoundedSeconds) {
    struct Case {
        const char* text;
        bool ok;
        double seconds;
    };
    // 1e6 seconds is still accepted and 1e7 is not. The whole text has to be a number: "5s" and "5
    // " leave something behind, whereas a leading blank is allowed. "1e999" overflows a double and
    // is refused like "inf".
    const Case cases[] = {
        {"120", true, 120.0}, {"0.25", true, 0.25}, {"1e6", true, 1e6}, {"1e-3", true, 1e-3},
        {"0", false, 0},      {"-5", false, 0},     {"1e7", false, 0},  {"inf", false, 0},
        {"nan", false, 0},    {"5s", false, 0},     {" 5", true, 5.0},  {"5 ", false, 0},
        {"", false, 0},       {"1e999", false, 0},
    };
    for (const Case& c : cases) {
        // No accepted case yields -1, so finding it afterwards proves that a refused text left the
        // output untouched.
        double seconds = -1.0;
        EXPECT_EQ(measure::ParseTimeoutSeconds(c.text, seconds), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_DOUBLE_EQ(seconds, c.seconds) << c.text;
        } else {
            EXPECT_DOUBLE_EQ(seconds, -1.0) << "a refused value must not be stored: " << c.text;
        }
    }
}

}  // namespace
