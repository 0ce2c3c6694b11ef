#include "utils/Ini/IniParser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::unique_ptr<xini_file_t> Parse(const std::string& text) {
    auto doc = std::make_unique<xini_file_t>("");
    std::istringstream is(text);
    doc->parse_stream(is);
    return doc;
}

std::string Written(const xini_file_t& doc) {
    std::ostringstream os;
    doc.write_to(os);
    return os.str();
}

std::string ReadFile(const std::string& path) {
    std::ifstream is(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream os(path, std::ios::binary | std::ios::trunc);
    os << text;
}

// A fresh directory per test so saved files never leak between cases.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/ini_test_XXXXXX";
        const char* dir = mkdtemp(tmpl);
        m_path = dir != nullptr ? dir : "/tmp";
    }
    ~TempDir() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

struct WriteCase {
    const char* name;
    std::string input;
    std::string written;
};

class IniWriteOut : public ::testing::TestWithParam<WriteCase> {};

TEST_P(IniWriteOut, NormalisedText) {
    const WriteCase& c = GetParam();
    const auto doc = Parse(c.input);
    EXPECT_EQ(Written(*doc), c.written);
    // The normal form reads back to itself.
    EXPECT_EQ(Written(*Parse(Written(*doc))), c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, IniWriteOut,
    ::testing::Values(
        WriteCase{"Empty", "", ""},
        WriteCase{"OnlyBlankLines", "  \n\t\n", "\n\n"},
        WriteCase{"KeyBeforeHeaderThenSection", "a=1\n[s]\nk=v\n", "a=1\n\n[s]\nk=v\n"},
        WriteCase{"HeaderFirstLeavesUnnamedEmpty", "[s]\nk=v\n", "[s]\nk=v\n"},
        WriteCase{"BlanksAroundNamesAndValues", "  [  my section ]  tail\n my key  =  v w \n",
                  "[my section]\nmy key=v w\n"},
        WriteCase{"CrLf", "[s]\r\nk = v\r\n\r\nj=2\r\n", "[s]\nk=v\n\nj=2\n"},
        WriteCase{"CrOnly", "[s]\rk=v\rx=1\r", "[s]\nk=v\nx=1\n"},
        WriteCase{"CrInsideLine", "k=1\r\rj=2", "k=1\n\nj=2\n"},
        WriteCase{"CrBeforeCrLf", "k=1\r\r\nj=2\n", "k=1\nj=2\n"},
        WriteCase{"CrAndBlankBeforeLf", "a=1\r \nb=2\n", "a=1\nb=2\n"},
        WriteCase{"BlankAndCrBeforeLine", " \r a=1\n", "a=1\n"},
        WriteCase{"NoFinalLineEnd", "[s]\nk=v", "[s]\nk=v\n"},
        WriteCase{"FinalLineEndAddsNoEmptyLine", "k=1\n", "k=1\n"},
        WriteCase{"EmptyLineBeforeEnd", "k=1\n\n", "k=1\n\n"},
        WriteCase{"BlankRestIsNotALine", "k=1\n   ", "k=1\n"},
        WriteCase{"RepeatedKeyFirstWins", "[s]\nk=1\nK=2\nk = 3\n", "[s]\nk=1\n"},
        WriteCase{"RepeatedSectionMerges", "[a]\nx=1\n[b]\ny=2\n[A]\nx=3\nz=4\n",
                  "[a]\nx=1\n\nz=4\n\n[b]\ny=2\n"},
        WriteCase{"RepeatedSectionEndingEmpty", "[a]\nx=1\n\n[b]\ny=2\n[a]\nz=4\n",
                  "[a]\nx=1\n\nz=4\n\n[b]\ny=2\n"},
        WriteCase{"HeaderRepeatedWhileCurrent", "[s]\nk=1\n[S]\nj=2\n", "[s]\nk=1\nj=2\n"},
        WriteCase{"EmptyHeaderContinuesUnnamed", "k=1\n[s]\nx=1\n[]\nj=2\n", "k=1\n\nj=2\n\n[s]\nx=1\n"},
        WriteCase{"TopCommentsMoveToFirstHeader", "; c1\n# c2\n[s]\nk=v\n", "; c1\n# c2\n[s]\nk=v\n"},
        WriteCase{"CommentUnderKeyStays", "[a]\nk=1\n;c\n[b]\n", "[a]\nk=1\n;c\n\n[b]\n"},
        WriteCase{"CommentUnderOwnHeaderStays", "[a]\n;c\n[b]\n", "[a]\n;c\n\n[b]\n"},
        WriteCase{"CommentAfterEmptyLineTravels", "[a]\nk=1\n\n;c\n[b]\nx=1\n", "[a]\nk=1\n\n;c\n[b]\nx=1\n"},
        WriteCase{"CommentAndEmptyLineTravel", "[a]\nk=1\n\n;c\n\n[b]\n", "[a]\nk=1\n\n;c\n\n[b]\n"},
        WriteCase{"CommentsTravelToMergedSection", "[a]\nx=1\n[b]\ny=2\n\n;c\n[a]\nz=1\n",
                  "[a]\nx=1\n\n;c\n\nz=1\n\n[b]\ny=2\n\n"},
        WriteCase{"ValueKeepsQuotesAndRemark", "[s]\np = \"a b\" ; note # x\n", "[s]\np=\"a b\" ; note # x\n"},
        WriteCase{"SecondEqualsStaysInValue", "a=b=c\n", "a=b=c\n"},
        WriteCase{"EmptyValue", "a=\n", "a=\n"},
        WriteCase{"RejectedLinesDropped", "[s]\na;b=1\nc#d=2\n=x\njunk\n", "[s]\n"},
        WriteCase{"TextAfterHeaderIgnored", "[x]y=1\n", "[x]\n"},
        WriteCase{"OpenBracketKey", "[unterminated=1\n", "[unterminated=1\n"},
        WriteCase{"NulInsideLine", std::string("k=a\0b\n", 6), std::string("k=a\0b\n", 6)}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST(IniLookup, NamesMatchWithoutCase) {
    auto doc = Parse("[2d]\nW=1920\n[ my section ]\nmy key=v\n");
    ASSERT_NE(doc->find_section("2D"), nullptr);
    EXPECT_EQ(doc->find_section("2D"), doc->find_section("2d"));
    EXPECT_EQ(static_cast<int>((*doc)["2D"]["w"]), 1920);
    EXPECT_EQ((*doc)["2D"].find_key("w")->key(), "W");
    EXPECT_STREQ(static_cast<const char*>((*doc)["My Section"]["MY KEY"]), "v");
    // Brackets and blanks around a looked-up section name are trimmed.
    EXPECT_EQ(&(*doc)[" [2D] "], doc->find_section("2d"));
    EXPECT_EQ(doc->section_count(), 3u);
}

TEST(IniLookup, MissingSectionAndKeyAreCreatedWithoutMarking) {
    auto doc = Parse("[a]\nx=1\n;tail\n");
    doc->set_modified(false);
    xini_keyvalue_t& kv = (*doc)["a"]["new"];
    EXPECT_EQ(kv.value(), "");
    EXPECT_EQ(static_cast<int>(kv), 0);
    EXPECT_EQ(static_cast<float>((*doc)["b"]["f"]), 0.0f);
    EXPECT_FALSE(doc->is_modified());
    // A second look-up finds what the first created.
    EXPECT_EQ(&(*doc)["A"]["NEW"], &kv);
    EXPECT_EQ(Written(*doc), "[a]\nx=1\n;tail\nnew=\n\n[b]\nf=\n");
}

TEST(IniLookup, KeyBeforeFirstHeaderBelongsToUnnamedSection) {
    auto doc = Parse("k=1\n[s]\nj=2\n");
    EXPECT_EQ(doc->find_section("s")->find_key("k"), nullptr);
    ASSERT_NE(doc->find_section(""), nullptr);
    EXPECT_EQ(static_cast<int>(*doc->find_section("")->find_key("k")), 1);
}

TEST(IniLookup, ModifiedFlagFollowsParsing) {
    EXPECT_TRUE(Parse("k=1\n")->is_modified());
    // Only rejected lines: nothing accepted, nothing to save.
    EXPECT_FALSE(Parse("junk\n=x\n")->is_modified());
    auto doc = Parse("[s]\nk=1\n");
    xini_node_t* kv = doc->find_section("s")->find_key("k");
    doc->set_modified(false);
    kv->set_modified(true);
    EXPECT_TRUE(doc->is_modified());
    EXPECT_TRUE(kv->is_modified());
    EXPECT_EQ(kv->owner(), doc.get());
    EXPECT_EQ(doc->owner(), nullptr);
}

TEST(IniLookup, ParsingIntoANonEmptyDocumentContinuesTheLastSection) {
    auto doc = Parse("[s]\nk=1\n");
    std::istringstream more("j=2\n[s]\nk=3\nm=4\n");
    doc->parse_stream(more);
    EXPECT_EQ(Written(*doc), "[s]\nk=1\n\nj=2\nm=4\n");
}

struct ConvCase {
    std::string value;
    int as_int;
    float as_float;
};

class IniConversion : public ::testing::TestWithParam<ConvCase> {};

TEST_P(IniConversion, IntAndFloat) {
    const ConvCase& c = GetParam();
    auto doc = Parse("[s]\nv=" + c.value + "\n");
    const xini_keyvalue_t& kv = (*doc)["s"]["v"];
    EXPECT_EQ(static_cast<int>(kv), c.as_int) << "value '" << c.value << "'";
    EXPECT_FLOAT_EQ(static_cast<float>(kv), c.as_float) << "value '" << c.value << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Values, IniConversion,
    ::testing::Values(ConvCase{"", 0, 0.0f}, ConvCase{"12abc", 12, 12.0f}, ConvCase{"3.7", 3, 3.7f},
                      ConvCase{"abc", 0, 0.0f}, ConvCase{"-5", -5, -5.0f}, ConvCase{"+7", 7, 7.0f},
                      ConvCase{"1e3", 1, 1000.0f}, ConvCase{"2160.9", 2160, 2160.9f},
                      ConvCase{"2147483647", 2147483647, 2147483647.0f},
                      ConvCase{"-2147483648", -2147483647 - 1, -2147483648.0f},
                      ConvCase{"2147483648", 0, 2147483648.0f}, ConvCase{"-2147483649", 0, -2147483649.0f},
                      ConvCase{"99999999999999999999", 0, 1e20f}, ConvCase{"0x10", 0, 0.0f},
                      ConvCase{"0x1p3", 0, 0.0f}, ConvCase{"inf", 0, 0.0f}, ConvCase{"-infinity", 0, 0.0f},
                      ConvCase{"nan", 0, 0.0f}, ConvCase{"1e39", 1, 0.0f}, ConvCase{"-1e39", -1, 0.0f},
                      ConvCase{".5", 0, 0.5f}, ConvCase{"5.", 5, 5.0f}, ConvCase{"-2.5e-1", -2, -0.25f},
                      ConvCase{"1e", 1, 0.0f}, ConvCase{"1e+", 1, 0.0f}, ConvCase{"1ex", 1, 0.0f},
                      ConvCase{"1e5x", 1, 1e5f}, ConvCase{"1,5", 1, 1.0f},
                      ConvCase{"+", 0, 0.0f}, ConvCase{"-.", 0, 0.0f}, ConvCase{"\"12\"", 0, 0.0f}));

TEST(IniConversion, TextKeepsEverything) {
    auto doc = Parse("[s]\np = \"/a b/c.onnx\" ; remark\n");
    EXPECT_STREQ(static_cast<const char*>((*doc)["s"]["p"]), "\"/a b/c.onnx\" ; remark");
}

TEST(IniRename, Keys) {
    auto doc = Parse("[s]\nw=1\nh=2\n");
    xini_section_t& s = (*doc)["s"];
    xini_keyvalue_t* w = s.find_key("w");
    doc->set_modified(false);

    // A change of letter case alone is accepted but not applied.
    EXPECT_TRUE(s.rename_key(w, "W"));
    EXPECT_EQ(w->key(), "w");
    EXPECT_FALSE(doc->is_modified());

    EXPECT_FALSE(s.rename_key(w, "h"));
    EXPECT_FALSE(s.rename_key(w, "H"));
    EXPECT_EQ(w->key(), "w");
    EXPECT_FALSE(doc->is_modified());

    EXPECT_TRUE(s.rename_child(w, "width"));
    EXPECT_EQ(s.find_key("WIDTH"), w);
    EXPECT_EQ(s.find_key("w"), nullptr);
    EXPECT_TRUE(doc->is_modified());
    EXPECT_EQ(Written(*doc), "[s]\nwidth=1\nh=2\n");
}

TEST(IniRename, KeyOfAnotherSectionIsRefused) {
    auto doc = Parse("[a]\nk=1\n[b]\nj=2\n");
    xini_keyvalue_t* k = (*doc)["a"].find_key("k");
    EXPECT_FALSE((*doc)["b"].rename_key(k, "z"));
    EXPECT_EQ(k->key(), "k");
    EXPECT_EQ((*doc)["b"].find_key("z"), nullptr);
}

TEST(IniRename, Sections) {
    auto doc = Parse("[a]\nk=1\n[b]\nj=2\n");
    xini_section_t* a = doc->find_section("a");
    doc->set_modified(false);
    EXPECT_TRUE(doc->rename_section(a, "A"));
    EXPECT_EQ(a->name(), "a");
    EXPECT_FALSE(doc->rename_section(a, "B"));
    EXPECT_FALSE(doc->is_modified());
    EXPECT_TRUE(doc->rename_child(a, "c"));
    EXPECT_EQ(doc->find_section("C"), a);
    EXPECT_EQ(doc->find_section("a"), nullptr);
    EXPECT_TRUE(doc->is_modified());
    EXPECT_EQ(Written(*doc), "[c]\nk=1\n\n[b]\nj=2\n");
    // Nodes that have no children rename nothing.
    xini_node_t* k = a->find_key("k");
    EXPECT_FALSE(k->rename_child(nullptr, "x"));
}

TEST(IniCompare, NocaseOrdering) {
    const char* same = "abc";
    EXPECT_EQ(nocase_compare(same, same), 0);
    EXPECT_EQ(nocase_compare(nullptr, nullptr), 0);
    EXPECT_EQ(nocase_compare(nullptr, "a"), -1);
    EXPECT_EQ(nocase_compare("a", nullptr), 1);
    EXPECT_EQ(nocase_compare("ABC", "abc"), 0);
    EXPECT_EQ(nocase_compare("a", "b"), -1);
    EXPECT_EQ(nocase_compare("ab", "a"), 'b');
    EXPECT_EQ(nocase_compare("a", "ab"), -'b');
    // Only A..Z fold: '[' (91) is not '{' (123), and '@' is not '`'.
    EXPECT_NE(nocase_compare("[", "{"), 0);
    EXPECT_NE(nocase_compare("@", "`"), 0);
    // Bytes from 0x80 count as negative and order before the end of a text.
    EXPECT_TRUE(nocase_less("a\x80", "a"));
    EXPECT_FALSE(nocase_less("a", "a\x80"));
    EXPECT_TRUE(nocase_less("Apple", "banana"));
}

TEST(IniText, TrimAndChecks) {
    EXPECT_EQ(trim_chars("  a b \t", XINI_BLANKS), "a b");
    EXPECT_EQ(trim_chars(" \r\n", XINI_BLANKS), "");
    EXPECT_EQ(trim_chars("", XINI_BLANKS), "");
    EXPECT_EQ(trim_section_name(" [[x]] "), "x");
    EXPECT_TRUE(is_xtrim("a b"));
    EXPECT_TRUE(is_xtrim("ab"));
    EXPECT_FALSE(is_xtrim(" a"));
    EXPECT_FALSE(is_xtrim("a "));
    EXPECT_TRUE(is_sline("a b"));
    EXPECT_FALSE(is_sline("a\rb"));
    EXPECT_TRUE(xini_keyvalue_t::check_kname("my key"));
    EXPECT_TRUE(xini_keyvalue_t::check_kname("[open"));
    EXPECT_FALSE(xini_keyvalue_t::check_kname(""));
    EXPECT_FALSE(xini_keyvalue_t::check_kname("a;b"));
    EXPECT_FALSE(xini_keyvalue_t::check_kname("a#b"));
    EXPECT_FALSE(xini_keyvalue_t::check_kname("[a]b"));
    EXPECT_TRUE(xini_section_t::check_sname(""));
    EXPECT_FALSE(xini_section_t::check_sname("a\nb"));
}

TEST(IniNodes, TypeCodes) {
    auto doc = Parse("\n;c\n[s]\nk=v\n");
    EXPECT_EQ(doc->ntype(), XINI_NTYPE_FILE);
    std::vector<int> types;
    for (const auto& sect : doc->sections()) {
        for (const auto& node : sect->nodes()) types.push_back(node->ntype());
    }
    // The comment block after the leading empty line travels with [s].
    EXPECT_EQ(types, (std::vector<int>{XINI_NTYPE_NILLINE, XINI_NTYPE_COMMENT, XINI_NTYPE_SECTION,
                                       XINI_NTYPE_KEYVALUE}));
    EXPECT_EQ(XINI_NTYPE_NILLINE, 0x100);
    EXPECT_EQ(XINI_NTYPE_KEYVALUE, 0x400);
}

TEST(IniFile, MissingFileAndEmptyPath) {
    TempDir dir;
    for (const std::string& path : {std::string(), dir.File("absent.ini")}) {
        {
            xini_file_t doc(path);
            EXPECT_EQ(doc.section_count(), 0u);
            EXPECT_FALSE(doc.open_file(path));
            EXPECT_EQ(static_cast<int>(doc["2D"]["w"]), 0);
            EXPECT_STREQ(static_cast<const char*>(doc["sys"]["npu_fake"]), "");
            EXPECT_FALSE(doc.is_modified());
        }
        if (!path.empty()) {
            EXPECT_NE(access(path.c_str(), F_OK), 0) << "closing wrote " << path;
        }
    }
}

TEST(IniFile, EmptyFileHasOneUnnamedSection) {
    TempDir dir;
    WriteFile(dir.File("e.ini"), "");
    xini_file_t doc(dir.File("e.ini"));
    EXPECT_EQ(doc.header(), "");
    ASSERT_EQ(doc.section_count(), 1u);
    EXPECT_EQ(doc.sections().front()->name(), "");
    EXPECT_TRUE(doc.sections().front()->has_no_nodes());
    EXPECT_FALSE(doc.is_modified());
}

TEST(IniFile, ByteOrderMarkGoesToHeader) {
    TempDir dir;
    const std::string body = "[2D]\nw=5\n";
    WriteFile(dir.File("bom.ini"), "\xEF\xBB\xBF" + body);
    WriteFile(dir.File("plain.ini"), body);
    xini_file_t bom(dir.File("bom.ini"));
    xini_file_t plain(dir.File("plain.ini"));
    EXPECT_EQ(bom.header(), "\xEF\xBB\xBF");
    EXPECT_EQ(plain.header(), "");
    EXPECT_EQ(Written(bom), Written(plain));
    EXPECT_EQ(static_cast<int>(bom["2D"]["w"]), 5);
}

TEST(IniFile, HighBytesOnlyFileIsAllHeader) {
    TempDir dir;
    WriteFile(dir.File("h.ini"), "\xFF\xFE\x80");
    xini_file_t doc(dir.File("h.ini"));
    EXPECT_EQ(doc.header(), "\xFF\xFE\x80");
    EXPECT_EQ(Written(doc), "");
}

TEST(IniFile, ReadOnlyUseNeverWritesBack) {
    TempDir dir;
    const std::string text = "\xEF\xBB\xBF ; top\n[ 2d ]\n W = 1920 \nbad line\n";
    WriteFile(dir.File("c.ini"), text);
    {
        xini_file_t doc(dir.File("c.ini"));
        EXPECT_EQ(static_cast<int>(doc["2D"]["w"]), 1920);
        EXPECT_EQ(static_cast<int>(doc["3D"]["r"]), 0);
        EXPECT_EQ(doc.path(), dir.File("c.ini"));
    }
    EXPECT_EQ(ReadFile(dir.File("c.ini")), text);
}

TEST(IniFile, ModifiedDocumentIsSavedOnCloseWithHeader) {
    TempDir dir;
    WriteFile(dir.File("c.ini"), "\xEF\xBB\xBF[ a ]\nk = 1\n");
    {
        xini_file_t doc(dir.File("c.ini"));
        ASSERT_TRUE(doc.rename_section(doc.find_section("a"), "b"));
        doc.close_file();
        EXPECT_EQ(doc.section_count(), 0u);
        EXPECT_EQ(doc.path(), "");
        EXPECT_EQ(doc.header(), "");
        EXPECT_FALSE(doc.is_modified());
    }
    EXPECT_EQ(ReadFile(dir.File("c.ini")), "\xEF\xBB\xBF[b]\nk=1\n");
}

TEST(IniFile, SaveFailsOnUnwritablePath) {
    auto doc = Parse("k=1\n");
    EXPECT_FALSE(doc->save_file("/nonexistent-dir/x.ini"));
    EXPECT_FALSE(doc->save_file(""));
    TempDir dir;
    EXPECT_TRUE(doc->save_file(dir.File("out.ini")));
    EXPECT_EQ(ReadFile(dir.File("out.ini")), "k=1\n");
}

TEST(IniFile, ReopenReplacesContent) {
    TempDir dir;
    WriteFile(dir.File("a.ini"), "[a]\nk=1\n");
    WriteFile(dir.File("b.ini"), "[b]\nk=2\n");
    xini_file_t doc(dir.File("a.ini"));
    EXPECT_TRUE(doc.open_file(dir.File("b.ini")));
    EXPECT_EQ(doc.find_section("a"), nullptr);
    EXPECT_EQ(static_cast<int>(doc["b"]["k"]), 2);
    EXPECT_EQ(ReadFile(dir.File("a.ini")), "[a]\nk=1\n");
}

}  // namespace
