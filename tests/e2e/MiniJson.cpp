/*
 * Turns JSON text into a tree of JsonValue by recursive descent, and looks up entries in that
 * tree. ParseJson runs a Parser over the text; Document reads one value, and Value picks the
 * reader by first character, with Array and Object calling back into it. The readers share one
 * cursor, i_, and return false on failure, which unwinds the whole parse. Lookups that find
 * nothing return a shared null value.
 */
#include "MiniJson.h"

#include <cstdlib>

namespace e2e {
namespace {

const JsonValue kNull;

class Parser {
public:
    explicit Parser(const std::string& text) : s_(text) {}

    // Trailing whitespace is accepted, but a second value is not: "1 2" fails at offset 2.
    bool Document(JsonValue& out) {
        if (!Value(out, 0)) return false;
        Space();
        return i_ == s_.size() || Fail("text after the value");
    }

    std::string error;

private:
    bool Fail(const std::string& why) {
        if (error.empty()) error = why + " at offset " + std::to_string(i_);
        return false;
    }

    void Space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
    }

    bool Literal(const char* word) {
        const std::string w(word);
        // Near the end of the text compare sees a shorter piece, so "tru" simply differs from
        // "true" and nothing is read out of range.
        if (s_.compare(i_, w.size(), w) != 0) return Fail("bad literal");
        i_ += w.size();
        return true;
    }

    // Lead byte holds the top bits, each later byte six more: 0x20AC becomes E2 82 AC.
    static void AppendUtf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    bool Hex4(unsigned& value) {
        if (i_ + 4 > s_.size()) return Fail("short \\u escape");
        value = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[i_++];
            value <<= 4;
            if (c >= '0' && c <= '9') value |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f') value |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') value |= unsigned(c - 'A' + 10);
            else return Fail("bad \\u escape");
        }
        return true;
    }

    bool String(std::string& out) {
        ++i_;  // opening quote
        while (i_ < s_.size()) {
            const char c = s_[i_++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size()) break;
            const char e = s_[i_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned cp = 0;
                    if (!Hex4(cp)) return false;
                    // Code points above 0xFFFF arrive as two escapes, each carrying ten bits: D83D
                    // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                    if (cp >= 0xD800 && cp < 0xDC00 && s_.compare(i_, 2, "\\u") == 0) {
                        i_ += 2;
                        unsigned low = 0;
                        if (!Hex4(low)) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    AppendUtf8(out, cp);
                    break;
                }
                default: return Fail("bad escape");
            }
        }
        return Fail("unterminated string");
    }

    bool Value(JsonValue& out, int depth) {
        // Bounds the recursion, and so the stack used; the outermost value has depth 0.
        if (depth > 64) return Fail("nesting too deep");
        Space();
        if (i_ >= s_.size()) return Fail("value expected");
        const char c = s_[i_];
        if (c == '{') return Object(out, depth);
        if (c == '[') return Array(out, depth);
        if (c == '"') {
            out.type = JsonValue::Type::String;
            return String(out.text);
        }
        if (c == 't' || c == 'f') {
            out.type = JsonValue::Type::Bool;
            out.boolean = c == 't';
            return Literal(c == 't' ? "true" : "false");
        }
        // The type is not set here: out must come in freshly constructed, which makes it Null
        // already.
        if (c == 'n') return Literal("null");
        const char* begin = s_.c_str() + i_;
        char* end = nullptr;
        out.number = std::strtod(begin, &end);
        // strtod leaves end at begin when it converts nothing, so stray characters such as ']' end
        // up here.
        if (end == begin) return Fail("unexpected character");
        out.type = JsonValue::Type::Number;
        i_ += size_t(end - begin);
        return true;
    }

    bool Array(JsonValue& out, int depth) {
        out.type = JsonValue::Type::Array;
        ++i_;
        Space();
        if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
        for (;;) {
            // The element is parsed in place. The reference stays valid because nested calls grow
            // only the element's own vectors.
            out.items.emplace_back();
            if (!Value(out.items.back(), depth + 1)) return false;
            Space();
            if (i_ < s_.size() && s_[i_] == ',') {
                // Another value must follow: the empty-array test above is not repeated, so "[1,]"
                // fails.
                ++i_;
                continue;
            }
            if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
            return Fail("',' or ']' expected");
        }
    }

    bool Object(JsonValue& out, int depth) {
        out.type = JsonValue::Type::Object;
        ++i_;
        Space();
        if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
        for (;;) {
            Space();
            if (i_ >= s_.size() || s_[i_] != '"') return Fail("key expected");
            std::string key;
            if (!String(key)) return false;
            Space();
            if (i_ >= s_.size() || s_[i_] != ':') return Fail("':' expected");
            ++i_;
            // Members keep their order in the text, and duplicate keys are all stored.
            out.members.emplace_back(std::move(key), JsonValue());
            if (!Value(out.members.back().second, depth + 1)) return false;
            Space();
            if (i_ < s_.size() && s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
            return Fail("',' or '}' expected");
        }
    }

    // Only a reference, so the text must outlive the parser.
    const std::string& s_;
    size_t i_ = 0;
};

}  // namespace

const JsonValue& JsonValue::operator[](const std::string& key) const {
    // Linear search: the first of several equal keys wins. Values other than objects have no
    // members and give null.
    for (const auto& m : members) {
        if (m.first == key) return m.second;
    }
    return kNull;
}

const JsonValue& JsonValue::operator[](size_t index) const { return index < items.size() ? items[index] : kNull; }

bool ParseJson(const std::string& text, JsonValue& out, std::string& error) {
    // Clears earlier contents, since the parser appends to items and members. After a failure, out
    // may hold the part read so far.
    out = JsonValue();
    Parser parser(text);
    const bool ok = parser.Document(out);
    error = parser.error;
    return ok;
}

}  // namespace e2e
