/*
 * Tests an INI document from text to text: parsing, look-up, renaming, number conversion, saving
 * and the placement of comment blocks. In-memory cases feed a string through Parse and read the
 * normalised result back with Written. File cases build small files in a TempDir and check what
 * the document reads, refuses or saves when it closes. The last part runs the same input through
 * the parser and through ReferenceIni, a slow model of the placement rules, and expects equal
 * text. A deliberate change to how nodes are placed therefore has to be made in the model too.
 */
#include "utils/Ini/IniParser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <random>
#include <set>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The empty path ties the document to no file, so its content comes from the stream alone.
// Accepted lines leave the document marked as modified, so a test that watches the flag clears it
// first with set_modified(false).
std::unique_ptr<xini_file_t> Parse(const std::string& text) {
    auto doc = std::make_unique<xini_file_t>("");
    std::istringstream is(text);
    doc->parse_stream(is);
    return doc;
}

// The result holds the sections only. Bytes kept in header(), such as a byte order mark, are not
// part of it, which is why a file with a mark and one without compare equal here.
std::string Written(const xini_file_t& doc) {
    std::ostringstream os;
    doc.write_to(os);
    return os.str();
}

// Binary mode keeps carriage returns and high bytes as they are on disk. A file that cannot be
// opened reads as an empty string, so a test that must tell absent from empty uses access()
// instead.
std::string ReadFile(const std::string& path) {
    std::ifstream is(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>());
}

// The stream is closed when the function returns, so the bytes are in the file before a document
// opens it.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream os(path, std::ios::binary | std::ios::trunc);
    os << text;
}

// A fresh directory per test so saved files never leak between cases.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the chosen name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/ini_test_XXXXXX";
        const char* dir = mkdtemp(tmpl);
        m_path = dir != nullptr ? dir : "/tmp";
    }
    // Locals are destroyed in reverse order: a document declared after its TempDir closes, and
    // possibly saves, while the directory still exists.
    ~TempDir() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// The name becomes part of the test's name, so it must be unique in the list and hold only letters
// and digits. Input and expected text are std::string because one case carries a NUL byte, which a
// plain C string would end at.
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

// In RepeatedSectionMerges the second header [A] goes on in [a]: an empty line is added, x=3 is
// dropped because x exists, and z=4 follows. In CommentsTravelToMergedSection the block ;c leaves
// [b], since an empty line stands before it, and lands in [a] between two empty lines, followed by
// z=1; the empty line it left behind stays at the end of [b]. CommentUnderKeyStays is the
// counterpart: without an empty line before it the comment belongs to the key and does not move.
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
    // Look-up ignores case, but the key keeps the spelling it had in the text.
    EXPECT_EQ((*doc)["2D"].find_key("w")->key(), "W");
    EXPECT_STREQ(static_cast<const char*>((*doc)["My Section"]["MY KEY"]), "v");
    // Brackets and blanks around a looked-up section name are trimmed.
    EXPECT_EQ(&(*doc)[" [2D] "], doc->find_section("2d"));
    // The unnamed section, [2d] and [my section]. A fourth would mean that one of the look-ups
    // above created a section instead of finding it.
    EXPECT_EQ(doc->section_count(), 3u);
}

TEST(IniLookup, MissingSectionAndKeyAreCreatedWithoutMarking) {
    auto doc = Parse("[a]\nx=1\n;tail\n");
    doc->set_modified(false);
    // The reference is kept across later look-ups that add a section, and is compared by address
    // below, so adding nodes must not move existing ones.
    xini_keyvalue_t& kv = (*doc)["a"]["new"];
    EXPECT_EQ(kv.value(), "");
    EXPECT_EQ(static_cast<int>(kv), 0);
    EXPECT_EQ(static_cast<float>((*doc)["b"]["f"]), 0.0f);
    EXPECT_FALSE(doc->is_modified());
    // A second look-up finds what the first created.
    EXPECT_EQ(&(*doc)["A"]["NEW"], &kv);
    // Created nodes do appear in the written text, the new key after the trailing comment. Only
    // the unset flag keeps a look-up from causing a save.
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
    // Setting the flag on a key is visible at the document, because that is where closing decides
    // whether to save.
    kv->set_modified(true);
    EXPECT_TRUE(doc->is_modified());
    EXPECT_TRUE(kv->is_modified());
    // The owner of a key is the document, not the section that holds it; the document itself has
    // none.
    EXPECT_EQ(kv->owner(), doc.get());
    EXPECT_EQ(doc->owner(), nullptr);
}

// A second parse goes on in the last section, after an empty line. Here j=2 joins [s], the
// repeated header changes nothing, k=3 loses to the existing k=1, and m=4 is added.
TEST(IniLookup, ParsingIntoANonEmptyDocumentContinuesTheLastSection) {
    auto doc = Parse("[s]\nk=1\n");
    std::istringstream more("j=2\n[s]\nk=3\nm=4\n");
    doc->parse_stream(more);
    EXPECT_EQ(Written(*doc), "[s]\nk=1\n\nj=2\nm=4\n");
}

// The two results are listed apart because they read different amounts of the same text: 1e3 is 1
// as an integer, which stops at the e, and 1000 as a float.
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

// Values out of range give 0 rather than the nearest limit: 2147483648 is one above the largest
// int, and 1e39 exceeds a float. Text after a complete number is ignored, so 1e5x is 100000, but
// an exponent without digits voids the whole float, so 1ex is 0. Hexadecimal, inf and nan, which
// strtof would accept, count as 0, and a comma ends the number.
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
    // The pointer stays in use through the renames below; a rename changes the node in place and
    // does not replace it.
    xini_keyvalue_t* w = s.find_key("w");
    doc->set_modified(false);

    // A change of letter case alone is accepted but not applied.
    EXPECT_TRUE(s.rename_key(w, "W"));
    EXPECT_EQ(w->key(), "w");
    EXPECT_FALSE(doc->is_modified());

    // The name is taken by the second key, in either case. A refusal must leave both the old name
    // and the modified flag untouched.
    EXPECT_FALSE(s.rename_key(w, "h"));
    EXPECT_FALSE(s.rename_key(w, "H"));
    EXPECT_EQ(w->key(), "w");
    EXPECT_FALSE(doc->is_modified());

    // rename_child is the call that every node type offers; on a section it does the same as
    // rename_key.
    EXPECT_TRUE(s.rename_child(w, "width"));
    // Look-up has to follow the rename in both directions: the new name finds the same node and
    // the old one finds nothing.
    EXPECT_EQ(s.find_key("WIDTH"), w);
    EXPECT_EQ(s.find_key("w"), nullptr);
    EXPECT_TRUE(doc->is_modified());
    EXPECT_EQ(Written(*doc), "[s]\nwidth=1\nh=2\n");
}

// Both sections are intact after the refusal: the key keeps its name in [a], and [b] gains no
// entry under the new one.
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
    // As with keys, a change of case alone reports success, yet the name stays "a" and the flag
    // stays clear. The next call fails because "B" matches the existing [b].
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
    // A null text orders before any other, and two nulls are equal.
    EXPECT_EQ(nocase_compare(nullptr, "a"), -1);
    EXPECT_EQ(nocase_compare("a", nullptr), 1);
    EXPECT_EQ(nocase_compare("ABC", "abc"), 0);
    EXPECT_EQ(nocase_compare("a", "b"), -1);
    // When one text ends first, the result is the difference to its terminating zero: 'b' - 0, and
    // -'b' the other way round. Callers may rely on the sign only, but these values pin the exact
    // result.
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
    // XINI_BLANKS includes the line end characters, so a text made only of them trims to nothing.
    EXPECT_EQ(trim_chars(" \r\n", XINI_BLANKS), "");
    EXPECT_EQ(trim_chars("", XINI_BLANKS), "");
    // Brackets are stripped repeatedly, not just one pair.
    EXPECT_EQ(trim_section_name(" [[x]] "), "x");
    EXPECT_TRUE(is_xtrim("a b"));
    EXPECT_TRUE(is_xtrim("ab"));
    EXPECT_FALSE(is_xtrim(" a"));
    EXPECT_FALSE(is_xtrim("a "));
    EXPECT_TRUE(is_sline("a b"));
    EXPECT_FALSE(is_sline("a\rb"));
    EXPECT_TRUE(xini_keyvalue_t::check_kname("my key"));
    // An opening bracket alone is a legal start of a key, since the line cannot be read as a
    // header. With a closing bracket, as in "[a]b", it would be, so that name is refused.
    EXPECT_TRUE(xini_keyvalue_t::check_kname("[open"));
    EXPECT_FALSE(xini_keyvalue_t::check_kname(""));
    EXPECT_FALSE(xini_keyvalue_t::check_kname("a;b"));
    EXPECT_FALSE(xini_keyvalue_t::check_kname("a#b"));
    EXPECT_FALSE(xini_keyvalue_t::check_kname("[a]b"));
    // The empty name is valid for a section, because it denotes the unnamed one, while an empty
    // key is refused.
    EXPECT_TRUE(xini_section_t::check_sname(""));
    EXPECT_FALSE(xini_section_t::check_sname("a\nb"));
}

TEST(IniNodes, TypeCodes) {
    auto doc = Parse("\n;c\n[s]\nk=v\n");
    EXPECT_EQ(doc->ntype(), XINI_NTYPE_FILE);
    std::vector<int> types;
    // Walks the sections in document order. The header is itself a node, so a comment that
    // travelled with it comes before XINI_NTYPE_SECTION in the same list.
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
            // The inner block makes the destructor run before access() checks that closing created
            // no file.
            xini_file_t doc(path);
            // A missing file leaves no section at all, whereas an existing empty file gives one
            // unnamed section.
            EXPECT_EQ(doc.section_count(), 0u);
            EXPECT_FALSE(doc.open_file(path));
            // Look-ups still work on a document without content: they create the entry and yield 0
            // or an empty string, without marking anything to be saved.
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
    // Leading bytes from 0x80 up go to the header until the first plain character. Here none
    // follows, so the sections stay empty.
    WriteFile(dir.File("h.ini"), "\xFF\xFE\x80");
    xini_file_t doc(dir.File("h.ini"));
    EXPECT_EQ(doc.header(), "\xFF\xFE\x80");
    EXPECT_EQ(Written(doc), "");
}

TEST(IniFile, ReadOnlyUseNeverWritesBack) {
    TempDir dir;
    // The text is deliberately not in normal form: it has blanks, a byte order mark and a rejected
    // line. Any write-back would change it, so equality at the end shows that the file was left
    // alone.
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
        // The rename is what marks the document; after merely reading it, closing would leave the
        // file as it was.
        ASSERT_TRUE(doc.rename_section(doc.find_section("a"), "b"));
        // Closing saves first and then clears path, header and sections, so the destructor that
        // follows has nothing left to write. The saved file has its byte order mark back in front
        // of the normalised text.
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
    // A failed save is reported by the return value, and the document keeps its content, as the
    // successful save below shows.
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
    // The constructor already opened a.ini; opening again drops its sections before b.ini is read,
    // so nothing is merged.
    EXPECT_TRUE(doc.open_file(dir.File("b.ini")));
    EXPECT_EQ(doc.find_section("a"), nullptr);
    EXPECT_EQ(static_cast<int>(doc["b"]["k"]), 2);
    EXPECT_EQ(ReadFile(dir.File("a.ini")), "[a]\nk=1\n");
}

TEST(IniFile, FileThatIsNoRegularFileOrTooLargeReadsAsMissingWithAReason) {
    TempDir dir;
    // A blocking open of a FIFO for reading waits for a writer, and there is none, so a reader
    // that opened it that way would hang here.
    ASSERT_EQ(mkfifo(dir.File("fifo.ini").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.File("dir.ini").c_str(), 0700), 0);
    WriteFile(dir.File("big.ini"), "[2D]\nw=5\n");
    // truncate extends the file with zero bytes to 4194305, one above the bound; the next file is
    // exactly 4194304 and must still be read.
    ASSERT_EQ(truncate(dir.File("big.ini").c_str(), (off_t{4} << 20) + 1), 0);
    WriteFile(dir.File("limit.ini"), "[2D]\nw=5\n");
    ASSERT_EQ(truncate(dir.File("limit.ini").c_str(), off_t{4} << 20), 0);
    // The two endless devices need the type check to come before any reading, as a read up to the
    // end would not finish.
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {{dir.File("fifo.ini"), "not a regular file (FIFO)"},
                 {"/dev/zero", "not a regular file (character device)"},
                 {"/dev/urandom", "not a regular file (character device)"},
                 {dir.File("dir.ini"), "not a regular file (directory)"},
                 {dir.File("big.ini"), "larger than 4194304 bytes (4194305)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        xini_file_t doc(c.path);
        EXPECT_EQ(doc.section_count(), 0u);
        EXPECT_EQ(doc.open_error(), c.reason);
        EXPECT_EQ(doc.missing_reason(), "") << "the file is there";
        EXPECT_EQ(static_cast<int>(doc["2D"]["w"]), 0);
    }
    // At the bound the file is read; the zero bytes after the text are
    // neither blanks nor line ends, so they stay in the value.
    xini_file_t doc(dir.File("limit.ini"));
    EXPECT_EQ(doc.open_error(), "");
    EXPECT_EQ(doc.missing_reason(), "");
    EXPECT_EQ(static_cast<int>(doc["2D"]["w"]), 5);
    // The two reasons exclude each other: open_error() is for a file that exists but was refused,
    // missing_reason() for one that could not be opened because it is absent.
    xini_file_t missing(dir.File("absent.ini"));
    EXPECT_EQ(missing.open_error(), "") << "a missing file is no refused file";
    EXPECT_EQ(missing.missing_reason(), "cannot open: No such file or directory");
    // Opening another file forgets why the last one was missing.
    EXPECT_TRUE(missing.open_file(dir.File("limit.ini")));
    EXPECT_EQ(missing.missing_reason(), "");
}

// ---------------------------------------------------------------- placement against a reference

// How comment blocks travel with headers, as first written over plain
// vectors: every header walks the block again, so it is slow, but each step
// is plain. The parser must place every node as this does.
class ReferenceIni {
public:
    // The unnamed section exists from the start at index 0, so there is always a current section
    // and the header [] always finds a match.
    explicit ReferenceIni() { m_sections.push_back(Section{}); }

    void Parse(const std::string& text) {
        // A new text starts in the last section by position, which need not be the one that was
        // current when the previous text ended.
        size_t current = m_sections.size() - 1;
        if (m_parsed && !EndsEmpty(m_sections[current])) m_sections[current].nodes.push_back({kNil, ""});
        m_parsed = true;
        std::istringstream is(text);
        std::string line;
        while (std::getline(is, line)) Take(line, current);
    }

    std::string Written() const {
        std::string out;
        for (size_t i = 0; i < m_sections.size(); ++i) {
            const Section& s = m_sections[i];
            // A section without nodes leaves no trace, not even a separator. That is how the
            // unnamed section vanishes when the text begins with a header.
            if (s.nodes.empty()) continue;
            for (const Node& n : s.nodes) {
                if (n.type == kSelf) {
                    if (!s.name.empty()) out += "[" + s.name + "]\n";
                } else if (n.type == kNil) {
                    out += "\n";
                } else {
                    out += n.text + "\n";
                }
            }
            // The separator is added only on output and is no node. A section that already ends in
            // an empty line needs none, and the last one gets none.
            if (!EndsEmpty(s) && i + 1 != m_sections.size()) out += "\n";
        }
        return out;
    }

private:
    // kSelf marks where the header stands among its section's nodes; comments that arrived with
    // the header are stored before it.
    enum Type { kNil, kComment, kKey, kSelf };
    struct Node {
        Type type;
        std::string text;
    };
    struct Section {
        std::string name;
        std::vector<Node> nodes;
        std::set<std::string> keys;  // lower case
    };

    static std::string Lower(std::string s) {
        // tolower is undefined for negative values other than EOF, hence the cast to unsigned
        // char.
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    static bool EndsEmpty(const Section& s) { return !s.nodes.empty() && s.nodes.back().type == kNil; }

    // The generated lines need no trimming: "", ";..", "#..", "[name]", "k=v".
    void Take(const std::string& line, size_t& current) {
        // This reference dies when m_sections grows. The branch for a new section therefore takes
        // the tail out of cur before its push_back and does not touch cur afterwards.
        Section& cur = m_sections[current];
        if (line.empty()) {
            cur.nodes.push_back({kNil, ""});
        } else if (line[0] == ';' || line[0] == '#') {
            cur.nodes.push_back({kComment, line});
        } else if (line[0] == '[') {
            const std::string name = line.substr(1, line.size() - 2);
            size_t earlier = m_sections.size();
            // Names are unique without regard to case, so at most one section matches; the size of
            // the vector stands for no match.
            for (size_t i = 0; i < m_sections.size(); ++i)
                if (Lower(m_sections[i].name) == Lower(name)) earlier = i;
            if (earlier == m_sections.size()) {
                Section fresh;
                fresh.name = name;
                fresh.nodes = TakeTail(cur);
                fresh.nodes.push_back({kSelf, ""});
                m_sections.push_back(std::move(fresh));
                current = m_sections.size() - 1;
            } else if (earlier != current) {
                // Reached only when the target differs from the current section, so e and cur are
                // never the same object. A header that repeats the current section does nothing at
                // all, not even add an empty line.
                Section& e = m_sections[earlier];
                if (!EndsEmpty(e)) e.nodes.push_back({kNil, ""});
                for (Node& n : TakeTail(cur)) e.nodes.push_back(std::move(n));
                // Skipped when the moved block brought its own empty line, or when nothing moved
                // and the line added above is still last. What follows is thus set apart by one
                // empty line, not two.
                if (!EndsEmpty(e)) e.nodes.push_back({kNil, ""});
                current = earlier;
            }
        } else {
            const std::string key = line.substr(0, line.find('='));
            // insert reports whether the key was new, so the first value wins and later ones
            // vanish without a node.
            if (cur.keys.insert(Lower(key)).second) cur.nodes.push_back({kKey, line});
        }
    }

    // The trailing comments with at most one empty line after them, when an
    // empty line or the section's start comes before them; else nothing.
    static std::vector<Node> TakeTail(Section& s) {
        size_t begin = s.nodes.size();
        // Steps over a single trailing empty line. For the nodes key, empty, ;c, empty the index
        // goes from 4 to 3 here and to 2 in the loop; node 1 is empty, so the last two nodes
        // travel.
        if (begin > 0 && s.nodes[begin - 1].type == kNil) --begin;
        while (begin > 0 && s.nodes[begin - 1].type == kComment) --begin;
        if (begin == s.nodes.size()) return {};
        // A block directly under a key or its own header belongs there and stays. Without any
        // comment, a lone empty line gets this far too, and travels only if another empty line or
        // the section's start precedes it.
        if (begin > 0 && s.nodes[begin - 1].type != kNil) return {};
        std::vector<Node> tail(s.nodes.begin() + static_cast<std::ptrdiff_t>(begin), s.nodes.end());
        // Cutting the vector is what moves the block instead of copying it; the caller must store
        // the returned nodes or they are lost.
        s.nodes.resize(begin);
        return tail;
    }

    std::vector<Section> m_sections;
    bool m_parsed = false;
};

// Lines from a small alphabet, so that names repeat and blocks travel often.
std::string RandomIni(std::mt19937& rng, size_t lines) {
    // The empty line is listed twice to come up more often, since blocks travel only next to one.
    // Both spellings of s1 and k1 exercise matching without case.
    static const char* const kLines[] = {"", "", ";a", "#b", ";c", "[s1]", "[S1]", "[s2]", "[s3]", "[]",
                                         "k1=1", "K1=2", "k2=3", "k3=4"};
    std::uniform_int_distribution<size_t> pick(0, std::size(kLines) - 1);
    std::string text;
    for (size_t i = 0; i < lines; ++i) text += std::string(kLines[pick(rng)]) + "\n";
    return text;
}

TEST(IniPlacement, RandomDocumentsMatchTheReference) {
    // The fixed seed makes a failing round come back on the next run; the message prints the input
    // as well.
    std::mt19937 rng(20270101);
    for (int round = 0; round < 400; ++round) {
        // Lengths run from 1 to 60 lines and then start over, so short texts with few sections are
        // covered as well as crowded ones. Each third round parses a further 20 lines into the
        // same document.
        const std::string first = RandomIni(rng, 1 + round % 60);
        const std::string second = round % 3 == 0 ? RandomIni(rng, 20) : std::string();
        ReferenceIni ref;
        ref.Parse(first);
        auto doc = Parse(first);
        if (!second.empty()) {
            ref.Parse(second);
            std::istringstream is(second);
            doc->parse_stream(is);
        }
        ASSERT_EQ(Written(*doc), ref.Written()) << "round " << round << "\n" << first << "--\n" << second;
    }
}

// Inputs that once took time growing with the square of their size: a long
// block that stays behind a header, walked again at every other header, and
// one that travels between two sections at every header. Their speed is
// measured by IniParser_benchmark; here only the placement is checked.
TEST(IniPlacement, LongTravellingBlocksMatchTheReference) {
    const size_t n = 3000;
    std::string stays = "[a]\n";
    // The empty line after [b] is what frees the block to travel; in the other text the comments
    // sit right under [a] and must stay.
    std::string travels = "[a]\n[b]\n\n";
    std::string leading;
    for (size_t i = 0; i < n; ++i) {
        stays += ";c" + std::to_string(i) + "\n";
        travels += "#c" + std::to_string(i) + "\n";
        leading += ";c\n";
    }
    for (size_t i = 0; i < n; ++i) {
        stays += i % 2 ? "[a]\n" : "[b]\n";
        // Index 0 is even, so the first header calls the block from [b] to [a]. The last index,
        // 2999, is odd, so it finishes in [b].
        travels += i % 2 ? "[b]\n" : "[a]\n";
        leading += "[s" + std::to_string(i) + "]\n";
    }
    for (const std::string* text : {&stays, &travels, &leading}) {
        ReferenceIni ref;
        ref.Parse(*text);
        EXPECT_EQ(Written(*Parse(*text)), ref.Written());
    }
    // The travelling block ends where the last header put it.
    const std::string written = Written(*Parse(travels));
    // Position 0 means that the text starts this way: [a] keeps only the empty line left when the
    // block moved on, and [b] holds its header, one empty line and then the first comment.
    EXPECT_EQ(written.find("[a]\n\n[b]\n\n#c0\n"), 0u) << written.substr(0, 40);
}

}  // namespace
