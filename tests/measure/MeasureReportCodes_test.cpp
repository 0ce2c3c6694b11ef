/*
 * Checks the tables that turn the library's codes into explanations for a user. One test parses
 * the README and compares its set of failure codes with RunFailureCodes, so a code added on one
 * side alone fails. The others check how a meaning depends on the step a run had reached, and how
 * ReasonLine and SettingsMissingLine pick the telling line from the library's output.
 */
#include "tools/MeasureReportCodes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

using measure::FailureCode;

// The README's table of failure codes is what a host author reads; measure's
// table is what its users read. Both must list the same codes.
TEST(MeasureReportCodesTest, ReadmeTableListsEveryCodeMeasureExplains) {
    std::ifstream in(std::string(LIBAPI_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(in.is_open());
    std::stringstream text;
    text << in.rdbuf();
    const std::string readme = text.str();
    const size_t begin = readme.find("### Failure codes\n");
    ASSERT_NE(begin, std::string::npos);
    // The section runs to the next line that starts with '#'. If it is the last one, find returns
    // npos and the oversized length makes substr take the rest of the text.
    const size_t end = readme.find("\n#", begin + 1);
    std::istringstream section(readme.substr(begin, end - begin));
    // Matches a table row whose first cell is a negative code in backticks, such as "| `-445` |",
    // and captures -445. Heading and separator rows do not match.
    const std::regex row(R"(^\| `(-[0-9]+)` \|)");
    std::set<int> documented;
    for (std::string line; std::getline(section, line);) {
        std::smatch m;
        if (std::regex_search(line, m, row)) {
            // insert reports false for a code already in the set, so a code listed twice in the
            // README fails here with its row.
            EXPECT_TRUE(documented.insert(std::stoi(m[1])).second) << line;
        }
    }
    // A set, because one code may have several entries for different steps, as -1 has, while the
    // README gives each code one row.
    std::set<int> explained;
    for (const FailureCode& entry : measure::RunFailureCodes()) explained.insert(entry.code);
    EXPECT_EQ(documented, explained);
}

TEST(MeasureReportCodesTest, EveryCodeHasAMeaningAndTheStepDecidesWhereItMatters) {
    for (const FailureCode& entry : measure::RunFailureCodes()) {
        EXPECT_LT(entry.code, 0);
        EXPECT_NE(std::string(entry.meaning), "") << entry.code;
        // Looking an entry up by its own code and step must return its own meaning. This fails if
        // another entry for the same code hides it.
        EXPECT_EQ(measure::EventMeaning(entry.code, entry.afterProgress), entry.meaning) << entry.code;
    }
    EXPECT_NE(measure::EventMeaning(-1, 1001), measure::EventMeaning(-1, 1005));
    EXPECT_EQ(measure::EventMeaning(-1, 1009), "a camera-side step failed");
    EXPECT_EQ(measure::EventMeaning(-445, 1005), measure::EventMeaning(-445, 1001)) << "one meaning in any step";
    EXPECT_EQ(measure::EventMeaning(1001, 0), "") << "progress needs no meaning";
    EXPECT_EQ(measure::FindRunFailure(-2231, 1009), nullptr) << "a plate's check is no event";
    // Codes returned by the init call have their own lookup: -996 is known there, while -999 is
    // not.
    ASSERT_NE(measure::FindInitFailure(-996), nullptr);
    EXPECT_EQ(measure::FindInitFailure(-999), nullptr);
}

TEST(MeasureReportCodesTest, ReasonIsTheFirstLineOfTheMostTellingMarker) {
    // The markers are listed from most to least telling, and their order outranks the order of the
    // lines.
    const FailureCode entry{-9, 0, "test", {"first marker", "second marker"}};
    const std::vector<std::string> lines = {
        "2027/01/01 20:42:28 [INFOR] 1 : Op() ==> the second marker, early",
        "2027/01/01 20:42:28 [INFOR] 2 : no arrow : the first marker",
        "first marker again, unstamped",
    };
    // The second line wins although the line above it holds the second marker, and over the third
    // because it comes earlier. With no "==>" to cut at, only the stamp up to the first " : " is
    // removed, so the later " : " stays.
    EXPECT_EQ(measure::ReasonLine(entry, lines), "no arrow : the first marker");
    EXPECT_EQ(measure::ReasonLine(entry, {lines[0]}), "the second marker, early");
    EXPECT_EQ(measure::ReasonLine(entry, {"nothing here"}), "");

    const std::string none = "config.ini: no ./config.ini in the working directory /s (x): every setting reads 0";
    const std::string refused = "config.ini: ./config.ini not read: not a regular file (FIFO)";
    const std::string range = "config.ini: [2D] w = \"1e99\" is out of range, read as 0";
    // The out-of-range line comes first in each list and must be passed over: it concerns one
    // value, whereas the wanted lines say that no settings were read at all. The match is tied to
    // the start of the line, so the "x config.ini" text is not taken.
    EXPECT_EQ(measure::SettingsMissingLine({range, none}), none);
    EXPECT_EQ(measure::SettingsMissingLine({range, refused}), refused);
    EXPECT_EQ(measure::SettingsMissingLine({range, "x config.ini: no y"}), "");
}

}  // namespace
