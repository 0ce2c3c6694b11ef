#pragma once
// In-memory INI document that keeps every accepted line in file order, so it
// can be written back with its comments and empty lines where they stood.
// Section and key names match without regard to the case of A..Z.

#include <iosfwd>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

enum xini_ntype_t : int {
    XINI_NTYPE_FILE = 0x0000,
    XINI_NTYPE_NILLINE = 0x0100,
    XINI_NTYPE_COMMENT = 0x0200,
    XINI_NTYPE_SECTION = 0x0300,
    XINI_NTYPE_KEYVALUE = 0x0400,
};

// Case-insensitive ordering of section and key names (only A..Z fold).
int nocase_compare(const char* xszt_lcmp, const char* xszt_rcmp);
bool nocase_less(const char* xszt_lcmp, const char* xszt_rcmp);

struct xini_nocase_less_t {
    bool operator()(const std::string& a, const std::string& b) const {
        return nocase_less(a.c_str(), b.c_str());
    }
};

// The blanks trimmed from lines, keys, values and names.
extern const char* const XINI_BLANKS;

std::string trim_chars(const std::string& xstr, const char* xszt_set);
std::string trim_section_name(const std::string& xstr);
bool is_xtrim(const std::string& xstr);
bool is_sline(const std::string& xstr);

class xini_file_t;

class xini_node_t {
public:
    xini_node_t(int ntype, xini_node_t* owner) : m_ntype(ntype), m_owner(owner) {}
    xini_node_t(const xini_node_t&) = delete;
    xini_node_t& operator=(const xini_node_t&) = delete;

    virtual ~xini_node_t() = default;
    virtual void write_to(std::ostream& os) const = 0;
    virtual bool is_modified() const;
    virtual void set_modified(bool modified);
    virtual bool rename_child(xini_node_t* child, const std::string& new_name);

    int ntype() const { return m_ntype; }
    xini_node_t* owner() const { return m_owner; }

private:
    const int m_ntype;
    xini_node_t* const m_owner;
};

// A section's own entry in its node list is not owned by the list.
struct xini_list_deleter_t {
    void operator()(xini_node_t* node) const {
        if (node != nullptr && node->ntype() != XINI_NTYPE_SECTION) delete node;
    }
};
using xini_entry_t = std::unique_ptr<xini_node_t, xini_list_deleter_t>;
using xini_node_list_t = std::list<xini_entry_t>;

class xini_nilline_t : public xini_node_t {
public:
    explicit xini_nilline_t(xini_node_t* owner) : xini_node_t(XINI_NTYPE_NILLINE, owner) {}
    ~xini_nilline_t() override = default;
    static std::unique_ptr<xini_node_t> from_line(const std::string& xstr_line, xini_node_t* owner);
    void write_to(std::ostream& os) const override;
};

class xini_comment_t : public xini_node_t {
public:
    explicit xini_comment_t(xini_node_t* owner) : xini_node_t(XINI_NTYPE_COMMENT, owner) {}
    ~xini_comment_t() override = default;
    static std::unique_ptr<xini_node_t> from_line(const std::string& xstr_line, xini_node_t* owner);
    void write_to(std::ostream& os) const override;
    const std::string& text() const { return m_xstr_text; }

private:
    std::string m_xstr_text;
};

class xini_keyvalue_t : public xini_node_t {
public:
    explicit xini_keyvalue_t(xini_node_t* owner) : xini_node_t(XINI_NTYPE_KEYVALUE, owner) {}
    ~xini_keyvalue_t() override = default;
    static std::unique_ptr<xini_node_t> from_line(const std::string& xstr_line, xini_node_t* owner);
    static bool check_kname(const std::string& xstr_name);
    void write_to(std::ostream& os) const override;

    const std::string& key() const { return m_xstr_key; }
    const std::string& value() const { return m_xstr_value; }

    // How a value read as a number: 0 is also what an empty value, a text
    // that starts no number and a number outside the type's range give.
    // with_rest: a number was read and text after it ignored ("1520,3").
    enum class number_status { read, with_rest, empty, not_a_number, out_of_range };

    // 0 when nothing can be read; *status, when given, says why.
    int parse_int_value(number_status* status = nullptr) const;
    float parse_float_value(number_status* status = nullptr) const;
    operator int() const { return parse_int_value(); }
    operator float() const { return parse_float_value(); }
    operator const char*() const { return m_xstr_value.c_str(); }

private:
    friend class xini_section_t;
    std::string m_xstr_key;
    std::string m_xstr_value;
};

// Nodes held as runs: a run the tail-comment rule may move to another section
// moves as a whole, so a comment block that travels between sections again and
// again costs the same each time whatever its length. A run that may move is
// comments, then at most one empty line, and starts a section or follows an
// empty line; a new run opens where a comment or an empty line follows an
// empty line.
struct xini_run_t {
    xini_node_list_t nodes;
    bool movable = false;
};

class xini_section_t : public xini_node_t {
public:
    explicit xini_section_t(xini_node_t* owner) : xini_node_t(XINI_NTYPE_SECTION, owner) {}
    ~xini_section_t() override;
    static std::unique_ptr<xini_node_t> from_line(const std::string& xstr_line, xini_node_t* owner);
    static bool check_sname(const std::string& xstr_name);

    void write_to(std::ostream& os) const override;
    bool rename_child(xini_node_t* child, const std::string& new_name) override;

    const std::string& name() const { return m_xstr_name; }
    bool has_no_nodes() const { return m_node_count == 0; }
    bool ends_with_empty_line() const;
    size_t node_count() const { return m_node_count; }
    // The nodes in file order; the section's own entry is this section.
    std::vector<xini_node_t*> nodes() const;

    xini_keyvalue_t* find_key(const std::string& xstr_key) const;
    bool rename_key(xini_keyvalue_t* xkv, const std::string& new_key);

    // Takes the node when it is an empty line, a comment or a new key.
    bool add_node(std::unique_ptr<xini_node_t> node);
    // Moves the comment block at the end of this section into xsect_target,
    // before its nodes or after them. The block is the trailing comments with
    // at most one empty line after them, when an empty line or the start of
    // the section comes before them; after a key or a header nothing moves.
    size_t move_tail_comments(xini_section_t& xsect_target, bool to_front);

    // The key's node, created (empty, not marking the document) when missing.
    xini_keyvalue_t& operator[](const std::string& xstr_key);

private:
    friend class xini_file_t;
    void list_self();
    void append(xini_entry_t node);
    int last_type() const;

    std::string m_xstr_name;
    std::list<xini_run_t> m_runs;
    size_t m_node_count = 0;
    std::map<std::string, xini_keyvalue_t*, xini_nocase_less_t> m_xmap_ndkv;
};

std::unique_ptr<xini_node_t> node_from_line(const std::string& xstr_line, xini_node_t* owner);

class xini_file_t : public xini_node_t {
public:
    explicit xini_file_t(const std::string& xstr_path);
    ~xini_file_t() override;

    void write_to(std::ostream& os) const override;
    bool is_modified() const override { return m_bmodified; }
    void set_modified(bool modified) override { m_bmodified = modified; }
    bool rename_child(xini_node_t* child, const std::string& new_name) override;

    bool open_file(const std::string& xstr_path);
    xini_file_t& parse_stream(std::istream& is);
    bool save_file(const std::string& xstr_path) const;
    void close_file();

    xini_section_t* find_section(const std::string& xstr_name) const;
    bool rename_section(xini_section_t* xsect, const std::string& new_name);
    // The section, created (not marking the document) when missing.
    xini_section_t& operator[](const std::string& xstr_name);

    // Returns the section parsing continues in; a repeated header merges.
    xini_section_t* add_section(std::unique_ptr<xini_section_t> xsect, xini_section_t* xsect_current);

    const std::string& path() const { return m_xstr_path; }
    const std::string& header() const { return m_xstr_head; }
    // Why the last open_file read nothing from a file that exists; empty
    // when it read the file or the file could not be opened at all.
    const std::string& open_error() const { return m_xstr_open_error; }
    // Why the last open_file found no file it could open ("cannot open: No
    // such file or directory"); empty when it opened one.
    const std::string& missing_reason() const { return m_xstr_missing_reason; }
    size_t section_count() const { return m_xlst_sect.size(); }
    const std::list<std::unique_ptr<xini_section_t>>& sections() const { return m_xlst_sect; }

private:
    bool m_bmodified = false;
    std::string m_xstr_path;
    std::string m_xstr_head;
    std::string m_xstr_open_error;
    std::string m_xstr_missing_reason;
    std::list<std::unique_ptr<xini_section_t>> m_xlst_sect;
    std::map<std::string, xini_section_t*, xini_nocase_less_t> m_xmap_sect;
};
