/*
 * Turns INI text into an ordered tree of sections, keys, comments and empty lines, and writes that
 * tree back as text. open_file hands the bytes to parse_stream, which cuts them into trimmed
 * lines; node_from_line tries one kind of node after another, and the result joins the current
 * section. A section keeps its nodes in runs, so that a comment block can move to the header it
 * precedes. At both levels a map points at nodes that a list holds, so the two must change
 * together. Looking up a missing name adds an empty entry without marking the document modified;
 * closing a modified document saves it.
 */
#include "utils/Ini/IniParser.h"

#include <cassert>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <istream>
#include <limits>
#include <ostream>
#include <sstream>

#include "utils/BoundedFile.h"

const char* const XINI_BLANKS = " \t\n\r\f\v";

namespace {

// Brackets are stripped along with blanks, so a lookup by "[ 2D ]" and one by "2D" reach the same
// section.
const char* const XINI_SECTION_TRIM = "[] \t\n\r\f\v";
// A key holding one of these would not survive writing and reading back: '=' moves the split, a
// line break cuts the line, and a leading ';' or '#' turns it into a comment.
const char* const XINI_KEY_FORBIDDEN = ";#=\r\n";

// Accepts the same six characters as XINI_BLANKS; keep the two in step, since trimming uses the
// string and number parsing uses this test.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// ---------------------------------------------------------------- text helpers

int nocase_compare(const char* xszt_lcmp, const char* xszt_rcmp) {
    // Null pointers are ordered too: two nulls are equal, and a null sorts before a string, even
    // an empty one.
    if (xszt_lcmp == xszt_rcmp) return 0;
    if (xszt_lcmp == nullptr) return -1;
    if (xszt_rcmp == nullptr) return 1;
    int lc = 0;
    int rc = 0;
    for (;; ++xszt_lcmp, ++xszt_rcmp) {
        // Bytes from 0x80 up turn negative here, so they sort before ASCII letters and even before
        // the terminator. Folding covers A to Z alone: "FX" equals "fx", but accented letters keep
        // their case.
        lc = static_cast<signed char>(*xszt_lcmp);
        rc = static_cast<signed char>(*xszt_rcmp);
        if (lc >= 'A' && lc <= 'Z') lc += 32;
        if (rc >= 'A' && rc <= 'Z') rc += 32;
        if (lc == 0 || lc != rc) break;
    }
    return lc - rc;
}

bool nocase_less(const char* xszt_lcmp, const char* xszt_rcmp) {
    return nocase_compare(xszt_lcmp, xszt_rcmp) < 0;
}

std::string trim_chars(const std::string& xstr, const char* xszt_set) {
    const size_t first = xstr.find_first_not_of(xszt_set);
    // Text made up wholly of characters from the set becomes empty. Past this point at least one
    // character stays, so the search for the last one cannot fail.
    if (first == std::string::npos) return std::string();
    const size_t last = xstr.find_last_not_of(xszt_set);
    return xstr.substr(first, last - first + 1);
}

std::string trim_section_name(const std::string& xstr) {
    return trim_chars(xstr, XINI_SECTION_TRIM);
}

bool is_xtrim(const std::string& xstr) {
    const size_t first = xstr.find_first_of(XINI_BLANKS);
    if (first == std::string::npos) return true;
    return first != 0 && first != xstr.size() - 1;
}

bool is_sline(const std::string& xstr) {
    return xstr.find_first_of("\r\n") == std::string::npos;
}

// ---------------------------------------------------------------- xini_node_t

bool xini_node_t::is_modified() const {
    return m_owner != nullptr ? m_owner->is_modified() : false;
}

// Passed up from owner to owner until a node that overrides it takes the flag; a node without an
// owner drops the call.
void xini_node_t::set_modified(bool modified) {
    if (m_owner != nullptr) m_owner->set_modified(modified);
}

// Default for nodes that index no children: the rename is refused. Sections and files override it
// to keep their maps in step with the names.
bool xini_node_t::rename_child(xini_node_t* /*child*/, const std::string& /*new_name*/) {
    return false;
}

// ---------------------------------------------------------------- line nodes

std::unique_ptr<xini_node_t> xini_nilline_t::from_line(const std::string& xstr_line, xini_node_t* owner) {
    assert(is_xtrim(xstr_line));
    assert(is_sline(xstr_line));
    // Null means "not this kind of line", not an error; node_from_line relies on that to go on to
    // the next kind.
    if (!xstr_line.empty()) return nullptr;
    return std::make_unique<xini_nilline_t>(owner);
}

void xini_nilline_t::write_to(std::ostream& os) const {
    os << '\n';
}

std::unique_ptr<xini_node_t> xini_comment_t::from_line(const std::string& xstr_line, xini_node_t* owner) {
    assert(is_xtrim(xstr_line));
    assert(is_sline(xstr_line));
    if (xstr_line.empty() || (xstr_line[0] != ';' && xstr_line[0] != '#')) return nullptr;
    auto node = std::make_unique<xini_comment_t>(owner);
    // The marker character stays in the text, so write_to can print the line back without knowing
    // which of the two it was.
    node->m_xstr_text = xstr_line;
    return node;
}

void xini_comment_t::write_to(std::ostream& os) const {
    os << m_xstr_text << '\n';
}

bool xini_keyvalue_t::check_kname(const std::string& xstr_name) {
    assert(is_xtrim(xstr_name));
    if (xstr_name.empty()) return false;
    if (xstr_name.find_first_of(XINI_KEY_FORBIDDEN) != std::string::npos) return false;
    // Such a name, for example "[a]b", would be taken for a section header when the written file
    // is read again.
    if (xstr_name[0] == '[' && xstr_name.find(']') != std::string::npos) return false;
    return true;
}

std::unique_ptr<xini_node_t> xini_keyvalue_t::from_line(const std::string& xstr_line, xini_node_t* owner) {
    assert(is_xtrim(xstr_line));
    assert(is_sline(xstr_line));
    // The first '=' splits the line, so "a=b=c" gives key "a" and value "b=c". A comment after a
    // value is not cut off: "w = 640 ; width" stores "640 ; width", which the number parsers read
    // as 640 with status with_rest.
    const size_t eq = xstr_line.find('=');
    if (eq == std::string::npos || eq == 0) return nullptr;
    std::string key = trim_chars(xstr_line.substr(0, eq), XINI_BLANKS);
    if (!check_kname(key)) return nullptr;
    auto node = std::make_unique<xini_keyvalue_t>(owner);
    node->m_xstr_key = std::move(key);
    node->m_xstr_value = trim_chars(xstr_line.substr(eq + 1), XINI_BLANKS);
    return node;
}

// Blanks around '=' were trimmed while parsing and are not restored: "w = 5" is written as "w=5".
void xini_keyvalue_t::write_to(std::ostream& os) const {
    os << m_xstr_key << '=' << m_xstr_value << '\n';
}

namespace {

// Empty when only blanks follow position i; otherwise no number starts there.
xini_keyvalue_t::number_status nothing_read(const std::string& s, size_t i) {
    return i >= s.size() ? xini_keyvalue_t::number_status::empty : xini_keyvalue_t::number_status::not_a_number;
}

}  // namespace

int xini_keyvalue_t::parse_int_value(number_status* status) const {
    number_status ignored;
    // Callers may pass null when the status does not matter; a local then takes the writes, so the
    // code below needs no further checks.
    number_status& st = status != nullptr ? *status : ignored;
    st = number_status::read;
    const std::string& s = m_xstr_value;
    size_t i = 0;
    while (i < s.size() && is_blank(s[i])) ++i;
    const size_t start = i;
    bool negative = false;
    // The sign is consumed here, but start still points at it, so a lone "-" counts as
    // not_a_number rather than empty.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i >= s.size() || !is_digit(s[i])) {
        st = nothing_read(s, start);
        return 0;
    }
    int64_t magnitude = 0;
    // The negative side reaches one further: "-2147483648" is read, while "2147483648" is out of
    // range.
    const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                   : static_cast<int64_t>(std::numeric_limits<int32_t>::max());
    for (; i < s.size() && is_digit(s[i]); ++i) {
        magnitude = magnitude * 10 + (s[i] - '0');
        // Checked after each digit, so magnitude is at most ten times the limit plus 9 and cannot
        // overflow 64 bits, however long the digit string is.
        if (magnitude > limit) {
            st = number_status::out_of_range;
            return 0;
        }
    }
    if (i < s.size()) st = number_status::with_rest;
    return static_cast<int>(negative ? -magnitude : magnitude);
}

float xini_keyvalue_t::parse_float_value(number_status* status) const {
    // Decimal only: sign, digits, fraction, exponent. "inf", "nan" and hex
    // forms start no number here and read as 0.
    number_status ignored;
    number_status& st = status != nullptr ? *status : ignored;
    st = number_status::read;
    const std::string& s = m_xstr_value;
    size_t i = 0;
    while (i < s.size() && is_blank(s[i])) ++i;
    const size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // Digits on both sides of the point are counted together, so ".5" and "5." are numbers while
    // "." and "-" are not.
    size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) {
        st = nothing_read(s, start);
        return 0.0f;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        // Formatted input takes the exponent mark and its sign before it
        // knows whether digits follow: "1e" and "1e+x" read nothing.
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j >= s.size() || !is_digit(s[j])) {
            st = number_status::not_a_number;
            return 0.0f;
        }
        while (j < s.size() && is_digit(s[j])) ++j;
        // From here on, i marks the end of the number; what follows it is the ignored rest.
        i = j;
    }
    // from_chars takes no leading '+'.
    size_t from = start;
    // The index is valid because at least one digit was found at or after start.
    if (s[from] == '+') ++from;
    float value = 0.0f;
    const auto res = std::from_chars(s.data() + from, s.data() + i, value, std::chars_format::general);
    // Well-formed but too large for a float, such as "1e39"; it reads as 0 like the other
    // failures, and the status alone tells them apart.
    if (res.ec == std::errc::result_out_of_range) {
        st = number_status::out_of_range;
        return 0.0f;
    }
    if (res.ec != std::errc() || res.ptr != s.data() + i) {
        st = number_status::not_a_number;
        return 0.0f;
    }
    if (i < s.size()) st = number_status::with_rest;
    return value;
}

// ---------------------------------------------------------------- xini_section_t

void xini_section_t::list_self() {
    // The section is an entry in its own node list, marking where its header is printed. That lets
    // comments stand in front of the header within the same section.
    append(xini_entry_t(this));
}

xini_section_t::~xini_section_t() {
    // The map holds plain pointers to nodes kept by the runs, so it is emptied first.
    m_xmap_ndkv.clear();
    m_runs.clear();
}

// XINI_NTYPE_FILE stands for "no nodes", as a section does not hold a node of that type. Calling
// back() on the last run is valid because a run is created with a node and erased once its nodes
// are spliced away.
int xini_section_t::last_type() const {
    return m_runs.empty() ? XINI_NTYPE_FILE : m_runs.back().nodes.back()->ntype();
}

// Splits nodes into runs so that move_tail_comments can lift the last comment block in one piece.
// A comment or empty line opens a new run when it follows an empty line: "k=1", "", "; note" gives
// {k=1, ""} and the movable {; note}. A comment directly below a key stays in that key's run.
void xini_section_t::append(xini_entry_t node) {
    const int type = node->ntype();
    const bool run_part = type == XINI_NTYPE_COMMENT || type == XINI_NTYPE_NILLINE;
    if (m_runs.empty() || (run_part && last_type() == XINI_NTYPE_NILLINE)) {
        m_runs.emplace_back();
        m_runs.back().movable = run_part;
    }
    xini_run_t& run = m_runs.back();
    // A key or header added after a comment claims that comment: the run now holds more than
    // comments and empty lines and must stay in place.
    if (!run_part) run.movable = false;
    run.nodes.push_back(std::move(node));
    ++m_node_count;
}

std::vector<xini_node_t*> xini_section_t::nodes() const {
    std::vector<xini_node_t*> all;
    all.reserve(m_node_count);
    for (const auto& run : m_runs) {
        for (const auto& node : run.nodes) all.push_back(node.get());
    }
    return all;
}

std::unique_ptr<xini_node_t> xini_section_t::from_line(const std::string& xstr_line, xini_node_t* owner) {
    assert(is_xtrim(xstr_line));
    assert(is_sline(xstr_line));
    if (xstr_line.empty() || xstr_line[0] != '[') return nullptr;
    // The first ']' ends the name and the text after it is dropped: "[2D] ; camera" gives "2D".
    // "[]" gives the empty name, which parse_stream uses for the lines before the first header.
    const size_t close = xstr_line.find(']', 1);
    if (close == std::string::npos) return nullptr;
    auto sect = std::make_unique<xini_section_t>(owner);
    sect->m_xstr_name = trim_chars(xstr_line.substr(1, close - 1), XINI_BLANKS);
    sect->list_self();
    return sect;
}

bool xini_section_t::check_sname(const std::string& xstr_name) {
    assert(is_xtrim(xstr_name));
    return is_sline(xstr_name);
}

bool xini_section_t::ends_with_empty_line() const {
    return last_type() == XINI_NTYPE_NILLINE;
}

void xini_section_t::write_to(std::ostream& os) const {
    for (const auto& run : m_runs) {
        for (const auto& node : run.nodes) {
            // The section meets itself here and prints its header; calling write_to on this entry
            // would recurse without end. The unnamed section prints no header.
            if (node.get() == this) {
                if (!m_xstr_name.empty()) os << '[' << m_xstr_name << "]\n";
            } else {
                node->write_to(os);
            }
        }
    }
}

xini_keyvalue_t* xini_section_t::find_key(const std::string& xstr_key) const {
    const auto it = m_xmap_ndkv.find(xstr_key);
    return it != m_xmap_ndkv.end() ? it->second : nullptr;
}

bool xini_section_t::rename_key(xini_keyvalue_t* xkv, const std::string& new_key) {
    if (xkv == nullptr) return false;
    // A change of letter case alone counts as the same name: the call succeeds and the stored
    // spelling stays.
    if (nocase_compare(xkv->m_xstr_key.c_str(), new_key.c_str()) == 0) return true;
    if (m_xmap_ndkv.find(new_key) != m_xmap_ndkv.end()) return false;
    const auto it = m_xmap_ndkv.find(xkv->m_xstr_key);
    // Only a node of this section may be renamed through it.
    if (it == m_xmap_ndkv.end() || it->second != xkv) return false;
    // The map is keyed by the name, so the entry is removed and added again around the change;
    // otherwise find_key would still answer to the old name.
    m_xmap_ndkv.erase(it);
    xkv->m_xstr_key = new_key;
    m_xmap_ndkv.emplace(new_key, xkv);
    set_modified(true);
    return true;
}

bool xini_section_t::rename_child(xini_node_t* xnsub_ptr, const std::string& new_name) {
    if (xnsub_ptr == nullptr) return false;
    assert(XINI_NTYPE_KEYVALUE == xnsub_ptr->ntype());
    // Repeated after the assertion because a build without assertions would otherwise reach the
    // cast with a node of another type.
    if (xnsub_ptr->ntype() != XINI_NTYPE_KEYVALUE) return false;
    return rename_key(static_cast<xini_keyvalue_t*>(xnsub_ptr), new_name);
}

// Takes ownership whatever the result; a refused node is destroyed on return.
bool xini_section_t::add_node(std::unique_ptr<xini_node_t> node) {
    if (!node) return false;
    switch (node->ntype()) {
    case XINI_NTYPE_NILLINE:
    case XINI_NTYPE_COMMENT:
        append(xini_entry_t(node.release()));
        return true;
    case XINI_NTYPE_KEYVALUE: {
        auto* kv = static_cast<xini_keyvalue_t*>(node.get());
        // The first value of a key wins: after "w=1", a later "w=2" in the same section is refused
        // and will not be written back either.
        if (m_xmap_ndkv.find(kv->key()) != m_xmap_ndkv.end()) return false;
        m_xmap_ndkv.emplace(kv->key(), kv);
        append(xini_entry_t(node.release()));
        return true;
    }
    default:
        return false;
    }
}

// Hands the last run to another section if it holds nothing but comments and empty lines, and
// returns the number of nodes moved. Earlier blocks stay: after "; a", "", "; b" just "; b" moves.
// Nodes are spliced, not copied, so pointers to them remain valid.
size_t xini_section_t::move_tail_comments(xini_section_t& xsect_target, bool to_front) {
    if (m_runs.empty() || !m_runs.back().movable || &xsect_target == this) return 0;
    const auto block = std::prev(m_runs.end());
    const size_t moved = block->nodes.size();
    m_node_count -= moved;
    xsect_target.m_node_count += moved;
    std::list<xini_run_t>& target = xsect_target.m_runs;
    if (to_front) {
        // The iterator block survives the splice but now belongs to target, which is why the code
        // below uses it with target's iterators.
        target.splice(target.begin(), m_runs, block);
        // Joined to the run after it as if the nodes had been added in this
        // order: only an empty line ending the block, before a comment or an
        // empty line, keeps them apart.
        if (std::next(target.begin()) != target.end()) {
            const auto next = std::next(target.begin());
            const int first = next->nodes.front()->ntype();
            const bool apart = block->nodes.back()->ntype() == XINI_NTYPE_NILLINE &&
                               (first == XINI_NTYPE_COMMENT || first == XINI_NTYPE_NILLINE);
            if (!apart) {
                // With a header next, the joined run stops being movable: "; about B" and "[B]"
                // become one fixed run, written in that order.
                block->movable = block->movable && next->movable;
                block->nodes.splice(block->nodes.end(), next->nodes);
                // Its nodes have just been spliced out, and an empty run must not remain, since
                // last_type reads the last node of a run without checking.
                target.erase(next);
            }
        }
    } else if (target.empty() || xsect_target.last_type() == XINI_NTYPE_NILLINE) {
        // An empty line already separates the block from what precedes it, so it stays a run of
        // its own and can be moved again.
        target.splice(target.end(), m_runs, block);
    } else {
        xini_run_t& last = target.back();
        last.movable = last.movable && block->movable;
        last.nodes.splice(last.nodes.end(), block->nodes);
        m_runs.erase(block);
    }
    return moved;
}

xini_keyvalue_t& xini_section_t::operator[](const std::string& xstr_key) {
    const std::string xstr_nkey = trim_chars(xstr_key, XINI_BLANKS);
    assert(xini_keyvalue_t::check_kname(xstr_nkey));
    // A missing key is added below with an empty value, so the caller gets a usable reference and
    // the number parsers report empty. The document is not marked modified, so merely reading
    // settings does not cause a save.
    if (xini_keyvalue_t* found = find_key(xstr_nkey)) return *found;
    // Built directly rather than from "key=": a key that the check would
    // refuse must still not break the index in a build without assertions.
    auto node = std::make_unique<xini_keyvalue_t>(owner());
    node->m_xstr_key = xstr_nkey;
    xini_keyvalue_t* raw = node.get();
    append(xini_entry_t(node.release()));
    m_xmap_ndkv.emplace(xstr_nkey, raw);
    return *raw;
}

// ---------------------------------------------------------------- node_from_line

std::unique_ptr<xini_node_t> node_from_line(const std::string& xstr_line, xini_node_t* owner) {
    // The order matters: "; a=b" must become a comment and "[a=b]" a section before the key parser
    // sees their '='. A line that fits no kind yields null.
    if (auto node = xini_nilline_t::from_line(xstr_line, owner)) return node;
    if (auto node = xini_comment_t::from_line(xstr_line, owner)) return node;
    if (auto node = xini_section_t::from_line(xstr_line, owner)) return node;
    return xini_keyvalue_t::from_line(xstr_line, owner);
}

// ---------------------------------------------------------------- xini_file_t

xini_file_t::xini_file_t(const std::string& xstr_path) : xini_node_t(XINI_NTYPE_FILE, nullptr) {
    // The result is not needed: after a failure the document is empty but usable, and the reason
    // is kept for the caller to ask for.
    open_file(xstr_path);
}

xini_file_t::~xini_file_t() {
    close_file();
}

void xini_file_t::write_to(std::ostream& os) const {
    for (auto it = m_xlst_sect.begin(); it != m_xlst_sect.end(); ++it) {
        const xini_section_t& sect = **it;
        // For example the unnamed section of a file that begins with a header; it would otherwise
        // add a stray empty line at the top.
        if (sect.has_no_nodes()) continue;
        sect.write_to(os);
        // Keeps sections apart without adding an empty line after the last one.
        if (!sect.ends_with_empty_line() && std::next(it) != m_xlst_sect.end()) os << '\n';
    }
}

bool xini_file_t::rename_child(xini_node_t* xnsub_ptr, const std::string& new_name) {
    if (xnsub_ptr == nullptr) return false;
    assert(XINI_NTYPE_SECTION == xnsub_ptr->ntype());
    if (xnsub_ptr->ntype() != XINI_NTYPE_SECTION) return false;
    return rename_section(static_cast<xini_section_t*>(xnsub_ptr), new_name);
}

xini_section_t* xini_file_t::find_section(const std::string& xstr_name) const {
    const auto it = m_xmap_sect.find(xstr_name);
    return it != m_xmap_sect.end() ? it->second : nullptr;
}

bool xini_file_t::rename_section(xini_section_t* xsect, const std::string& new_name) {
    if (xsect == nullptr) return false;
    if (nocase_compare(xsect->m_xstr_name.c_str(), new_name.c_str()) == 0) return true;
    if (m_xmap_sect.find(new_name) != m_xmap_sect.end()) return false;
    const auto it = m_xmap_sect.find(xsect->m_xstr_name);
    if (it == m_xmap_sect.end() || it->second != xsect) return false;
    m_xmap_sect.erase(it);
    xsect->m_xstr_name = new_name;
    m_xmap_sect.emplace(new_name, xsect);
    set_modified(true);
    return true;
}

xini_section_t& xini_file_t::operator[](const std::string& xstr_sname) {
    // A missing section is created under the trimmed name, again without marking the document
    // modified. The returned reference stays good until close_file, because the list holds
    // pointers and growing it does not move the sections.
    const std::string xstr_name = trim_section_name(xstr_sname);
    assert(xini_section_t::check_sname(xstr_name));
    if (xini_section_t* found = find_section(xstr_name)) return *found;
    // Built directly rather than from "[name]": a name holding "]" must still
    // be indexed under the name it carries.
    auto sect = std::make_unique<xini_section_t>(this);
    sect->m_xstr_name = xstr_name;
    sect->list_self();
    xini_section_t* raw = sect.get();
    m_xlst_sect.push_back(std::move(sect));
    m_xmap_sect.emplace(xstr_name, raw);
    return *raw;
}

// Returns the section that the following lines belong to. For a new name, the comment block at the
// end of the current section moves in front of the new header. For a known name the parsed header
// is discarded and lines continue in the earlier section: in "[A]", "[B]", "[A]" the last keys
// join the first A.
xini_section_t* xini_file_t::add_section(std::unique_ptr<xini_section_t> xsect, xini_section_t* xsect_current) {
    if (!xsect) return xsect_current;
    xini_section_t* earlier = find_section(xsect->name());
    if (earlier == nullptr) {
        if (xsect_current != nullptr) xsect_current->move_tail_comments(*xsect, true);
        xini_section_t* raw = xsect.get();
        m_xmap_sect.emplace(raw->name(), raw);
        m_xlst_sect.push_back(std::move(xsect));
        return raw;
    }
    if (earlier != xsect_current) {
        // The empty line makes the moved comments a separate run instead of merging them into the
        // last run of the earlier section.
        if (!earlier->ends_with_empty_line()) earlier->add_node(std::make_unique<xini_nilline_t>(this));
        if (xsect_current != nullptr) xsect_current->move_tail_comments(*earlier, false);
        // Needed again if comments were moved, since the section may now end in a comment.
        if (!earlier->ends_with_empty_line()) earlier->add_node(std::make_unique<xini_nilline_t>(this));
    }
    return earlier;
}

xini_file_t& xini_file_t::parse_stream(std::istream& is) {
    xini_section_t* current = nullptr;
    if (m_xlst_sect.empty()) {
        assert(m_xmap_sect.empty());
        m_xmap_sect.clear();
        // Collects the lines that come before the first header, so current is set from the start.
        auto unnamed = std::make_unique<xini_section_t>(this);
        current = unnamed.get();
        m_xmap_sect.emplace(std::string(), current);
        m_xlst_sect.push_back(std::move(unnamed));
    } else {
        // A further parse continues in the last section rather than starting over.
        current = m_xlst_sect.back().get();
        if (!current->ends_with_empty_line()) current->add_node(std::make_unique<xini_nilline_t>(this));
    }

    const auto take_line = [&](const std::string& raw) {
        const std::string line = trim_chars(raw, XINI_BLANKS);
        std::unique_ptr<xini_node_t> node = node_from_line(line, this);
        // A line of no known kind is dropped, so it will be absent from a saved file.
        if (!node) return;
        if (node->ntype() == XINI_NTYPE_SECTION) {
            std::unique_ptr<xini_section_t> sect(static_cast<xini_section_t*>(node.release()));
            // Must be asked before add_section, which indexes the name and would make the answer
            // false.
            const bool is_new = find_section(sect->name()) == nullptr;
            current = add_section(std::move(sect), current);
            if (is_new) set_modified(true);
        } else if (current->add_node(std::move(node))) {
            set_modified(true);
        }
    };

    std::string raw;
    while (is && !is.eof()) {
        std::getline(is, raw);
        const bool at_end = is.eof();
        // CRs at either end are blanks like any other; a CR left inside the
        // trimmed line ends a line of its own, so files with CR-only line
        // ends read line by line.
        const std::string line = trim_chars(raw, XINI_BLANKS);
        // A final newline leaves one more, empty read; without this stop, "a=1\n" would gain an
        // empty line. A last line without a newline still has text and goes through.
        if (at_end && line.empty()) break;
        size_t begin = 0;
        // "a=1\rb=2" is taken as "a=1" here and "b=2" after the loop.
        for (size_t cr = line.find('\r'); cr != std::string::npos; cr = line.find('\r', begin)) {
            take_line(line.substr(begin, cr - begin));
            begin = cr + 1;
        }
        take_line(line.substr(begin));
    }
    return *this;
}

bool xini_file_t::open_file(const std::string& xstr_path) {
    // A modified document is saved to its old path before the new one replaces it.
    close_file();
    // Set before the file is read, so that path() can name the file even when opening fails.
    m_xstr_path = xstr_path;
    m_xstr_open_error.clear();
    m_xstr_missing_reason.clear();
    if (xstr_path.empty()) return false;
    std::string bytes;
    std::string reason;
    const FileCheck check = ReadBoundedFile(xstr_path, kConfigFileMaxBytes, bytes, &reason);
    if (check != FileCheck::kOk) {
        // A file that is there but was refused and one that could not be found or read are kept
        // apart, so callers can word their messages differently.
        if (check == FileCheck::kRefused) m_xstr_open_error = reason;
        else m_xstr_missing_reason = reason;
        return false;
    }
    size_t head = 0;
    while (head < bytes.size() && static_cast<unsigned char>(bytes[head]) >= 0x80) ++head;
    // Leading bytes from 0x80 up, such as the UTF-8 byte order mark EF BB BF, are set aside;
    // otherwise a first line "[2D]" would not begin with '[' and would not be seen as a section.
    // save_file puts them back.
    m_xstr_head = bytes.substr(0, head);
    std::istringstream is(bytes.substr(head));
    parse_stream(is);
    // Parsing marks the document modified as it adds nodes; without this reset, closing a file
    // that was just read would rewrite it.
    m_bmodified = false;
    return true;
}

// Replaces the target's content. The modified flag is left alone, so a changed document saved here
// is still written to its own path by close_file.
bool xini_file_t::save_file(const std::string& xstr_path) const {
    if (xstr_path.empty()) return false;
    std::ofstream os(xstr_path, std::ios::out | std::ios::trunc);
    if (!os.is_open()) return false;
    if (!m_xstr_head.empty()) os << m_xstr_head;
    write_to(os);
    return static_cast<bool>(os);
}

void xini_file_t::close_file() {
    // With an empty path, save_file returns without writing. The error texts are not cleared here;
    // open_file resets them.
    if (m_bmodified) {
        save_file(m_xstr_path);
        m_bmodified = false;
    }
    m_xstr_path.clear();
    m_xstr_head.clear();
    // The index points into the sections that the list holds, so it goes first.
    m_xmap_sect.clear();
    m_xlst_sect.clear();
}
