/*
 * Checks the reader of design plate tables: text goes in, and either a filled LibapiBimData or an
 * error that names the line comes out. Most tests go through Parse, which feeds a string to
 * ParseBimTable, while the last two go through ReadBimFile and real paths under the build
 * directory. AllZero then proves the rule the tests share, that a refused input leaves the table
 * wholly zero. Tables are handed over unset or filled with junk, so the clearing must be the
 * parser's own work.
 */
#include "tools/BimTable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/NonRegularFiles.h"

namespace {

bool Parse(const std::string& text, LibapiBimData& table, std::string& error) {
    std::istringstream in(text);
    return measure::ParseBimTable(in, table, error);
}

// Compares raw bytes, so count, names, reserved fields and padding are covered in one go. One
// nonzero byte anywhere makes it false.
bool AllZero(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

TEST(BimTableTest, ReadsItemsAndSkipsCommentsBlanksAndLineEndings) {
    // The first line starts with a UTF-8 byte order mark and ends in CR LF. The mark must be
    // dropped before the '#' test, or the header would be read as a plate with the wrong number of
    // fields.
    const std::string text =
        "\xEF\xBB\xBF# name x y a b  (metres)\r\n"
        "M-01 0.9 0.6 0.6 0.4\r\n"
        "\n"
        "   \t\n"
        "  # indented comment\n"
        "\t预埋件-2\t2.0  -2.2 0.8 0.5\n"
        "M-03 3.1 0.9 4e-1 .4";  // last line without a line end
    LibapiBimData table;
    // Junk in every byte beforehand, so that a field the parser does not write shows up in the
    // checks on nReserved0 and on the unused items.
    std::memset(&table, 0xAB, sizeof(table));
    std::string error;
    ASSERT_TRUE(Parse(text, table, error)) << error;
    ASSERT_EQ(table.count, 3);
    EXPECT_STREQ(table.items[0].szName, "M-01");
    EXPECT_FLOAT_EQ(table.items[0].fX, 0.9f);
    EXPECT_FLOAT_EQ(table.items[0].fY, 0.6f);
    EXPECT_FLOAT_EQ(table.items[0].fA, 0.6f);
    EXPECT_FLOAT_EQ(table.items[0].fB, 0.4f);
    EXPECT_STREQ(table.items[1].szName, "预埋件-2");
    EXPECT_FLOAT_EQ(table.items[1].fY, -2.2f);
    EXPECT_STREQ(table.items[2].szName, "M-03");
    EXPECT_FLOAT_EQ(table.items[2].fA, 0.4f);
    EXPECT_FLOAT_EQ(table.items[2].fB, 0.4f);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(table.items[i].nReserved0, 0);
    // Whatever the caller's table held, entries from count on are zero.
    EXPECT_TRUE(AllZero(&table.items[3], sizeof(LibapiBimItem) * (LIBAPI_MAX_BIM_ITEMS - 3)));
}

TEST(BimTableTest, EmptyOrCommentOnlyTextGivesAnEmptyTable) {
    for (const char* text : {"", "\n\n", "# only a comment\n"}) {
        // Left unset on purpose: the zero check below covers count as well, so an empty table
        // means count 0 and no leftovers.
        LibapiBimData table;
        std::string error;
        ASSERT_TRUE(Parse(text, table, error)) << error;
        EXPECT_TRUE(AllZero(&table, sizeof(table)));
    }
}

TEST(BimTableTest, NameLimitIs255Bytes) {
    const std::string longest(255, 'n');
    LibapiBimData table;
    std::string error;
    ASSERT_TRUE(Parse(longest + " 0 0 1 1\n", table, error)) << error;
    EXPECT_EQ(std::string(table.items[0].szName), longest);
    // 255 bytes of name leave exactly the last byte of szName for the terminator.
    EXPECT_EQ(table.items[0].szName[255], '\0');

    // The added 'n' makes 256 bytes, one more than fits beside the terminator. The name is refused
    // and not cut short.
    EXPECT_FALSE(Parse(longest + "n 0 0 1 1\n", table, error));
    EXPECT_NE(error.find("line 1: name longer than 255 bytes"), std::string::npos) << error;
}

TEST(BimTableTest, ThirtyTwoItemsFitAThirtyThirdIsRefused) {
    std::string text;
    for (int i = 0; i < LIBAPI_MAX_BIM_ITEMS; ++i) text += "P" + std::to_string(i) + " 1 2 0.5 0.5\n";
    LibapiBimData table;
    std::string error;
    ASSERT_TRUE(Parse("# header\n" + text, table, error)) << error;
    EXPECT_EQ(table.count, 32);
    EXPECT_STREQ(table.items[31].szName, "P31");

    EXPECT_FALSE(Parse("# header\n" + text + "\nP32 1 2 0.5 0.5\n", table, error));
    EXPECT_NE(error.find("line 35: more than 32 design plates"), std::string::npos) << error;
    EXPECT_TRUE(AllZero(&table, sizeof(table))) << "a refused file must not leave a half table";
}

TEST(BimTableTest, MalformedLinesAreRefusedWithTheirLineNumber) {
    struct Case {
        const char* line;
        const char* errorPart;
    };
    // A '#' opens a comment only at the start of a line, so "# note" after the numbers counts as
    // two more fields, seven in all. 1e39 is a fine double but lies beyond the largest float,
    // about 3.4e38, and is refused like inf.
    const Case cases[] = {
        {"M-01 1 2 3", "found 4 fields"},
        {"M-01 1 2 3 4 5", "found 6 fields"},
        {"M-01 1 2 3 4 # note", "found 7 fields"},
        {"M-01 x 2 3 4", "x is not a finite number: \"x\""},
        {"M-01 1 2,5 3 4", "y is not a finite number"},
        {"M-01 1 2 nan 4", "a is not a finite number"},
        {"M-01 1 2 3 inf", "b is not a finite number"},
        {"M-01 1e39 2 3 4", "x is not a finite number"},
        {"M-01 1 2 0 4", "must be above 0"},
        {"M-01 1 2 3 -0.4", "must be above 0"},
    };
    for (const Case& c : cases) {
        LibapiBimData table;
        std::string error;
        EXPECT_FALSE(Parse(std::string("OK 1 1 1 1\n#\n") + c.line + "\n", table, error)) << c.line;
        EXPECT_EQ(error.rfind("line 3: ", 0), 0u) << c.line << " -> " << error;
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.line << " -> " << error;
        EXPECT_TRUE(AllZero(&table, sizeof(table))) << c.line;
    }
}

TEST(BimTableTest, FileErrorsNameTheFile) {
    const std::string dir = LIBAPI_BINARY_DIR "/tests/measure";
    LibapiBimData table;
    std::string error;
    EXPECT_FALSE(measure::ReadBimFile(dir + "/no-such-bim.txt", table, error));
    EXPECT_NE(error.find("no-such-bim.txt: cannot open"), std::string::npos) << error;

    const std::string path = dir + "/bad-bim.txt";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before ReadBimFile opens it.
    std::ofstream(path) << "A 1 2 3 4\nB 1 2\n";
    EXPECT_FALSE(measure::ReadBimFile(path, table, error));
    EXPECT_NE(error.find("bad-bim.txt: line 2: expected"), std::string::npos) << error;
    std::remove(path.c_str());
}

// Read with the library's bounded reader: each of these once blocked the
// program for ever or fed it without end.
TEST(BimTableTest, FileThatIsNoRegularFileOrTooLargeIsRefusedAtOnce) {
    const std::string path = LIBAPI_BINARY_DIR "/tests/measure/odd-bim.txt";
    for (const NonRegularFile& c : NonRegularFiles(1u << 20, "A 1 2 3 4\n")) {
        SCOPED_TRACE(c.name);
        // All cases share one path, so whatever the previous case or an aborted run left there has
        // to go before the next object is made.
        std::filesystem::remove_all(path);
        c.make(path);
        LibapiBimData table;
        std::string error;
        EXPECT_FALSE(measure::ReadBimFile(path, table, error));
        EXPECT_EQ(error, path + ": " + c.reason);
        EXPECT_TRUE(AllZero(&table, sizeof(table)));
    }
    std::filesystem::remove_all(path);
}

}  // namespace
