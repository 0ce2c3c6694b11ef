/*
 * Builds JSON text by appending to one string as the caller opens scopes, writes keys and writes
 * values. Values and keys go through BeforeValue, which decides on the comma from a stack holding
 * one "nothing written yet" flag per open scope, and from a flag saying that a key was just
 * written. Strings are escaped and repaired to valid UTF-8, and numbers that JSON cannot express
 * become null. The caller has to pair each Begin with its End and follow each key with one value.
 */
#include "tools/JsonWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace measure {
namespace {

const char kReplacement[] = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not one
// (overlong forms, surrogates and values above U+10FFFF are not valid).
size_t Utf8SequenceLength(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    // Only the second byte needs a special range. After E0 it starts at A0, so the overlong E0 80
    // 80 fails; after ED it ends at 9F, which shuts out the surrogates.
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // Covers continuation bytes without a lead, C0 and C1, which could only start overlong
        // forms, and F5 to FF.
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + length > text.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return length;
}

void AppendEscapedAscii(std::string& out, char c) {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: break;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof(buf), "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
        out += buf;
    } else {
        out += c;
    }
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            out += kReplacement;
            // Only one byte is skipped, so a valid character right after a bad byte is kept. A
            // three-byte sequence cut to two bytes gives two replacement characters.
            ++i;
        } else if (length == 1) {
            AppendEscapedAscii(out, text[i]);
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    out += '"';
}

// Finds the fewest digits that read back as the same float: 0.1f stops at precision 1 with "0.1".
// Nine digits are enough for any float, so precision 9 needs no test. The value must be finite.
std::string ShortestFloatText(float value) {
    char buf[32];
    int precision = 1;
    for (; precision < 9; ++precision) {
        std::snprintf(buf, sizeof(buf), "%.*g", precision, static_cast<double>(value));
        if (std::strtof(buf, nullptr) == value) break;
    }
    // %g turns 400 into "4e+02" at precision 1: keep every integer digit of
    // values a reader sees as plain numbers (pixels, millimetres).
    const double magnitude = std::fabs(static_cast<double>(value));
    if (magnitude >= 1.0 && magnitude < 1e9) {
        // For 400, log10 is about 2.6, which floors to 2 and gives 3 digits, so "400" is printed.
        // 1234.5 has 4 integer digits but keeps the 5 it needs.
        precision = std::max(precision, static_cast<int>(std::floor(std::log10(magnitude))) + 1);
    }
    std::snprintf(buf, sizeof(buf), "%.*g", precision, static_cast<double>(value));
    return buf;
}

// For {"a":1,"b":2} the comma is written by Key("b"), as the scope's flag was cleared by Key("a").
// The values 1 and 2 only use up afterKey_ and add nothing.
void JsonWriter::BeforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    // With no open scope this is a top-level value, which gets no separator.
    if (!firstInScope_.empty()) {
        if (!firstInScope_.back()) out_ += ',';
        firstInScope_.back() = false;
    }
}

void JsonWriter::BeginObject() {
    // Must come before the push: the comma belongs to the enclosing scope, not to the one being
    // opened.
    BeforeValue();
    out_ += '{';
    firstInScope_.push_back(true);
}

void JsonWriter::EndObject() {
    out_ += '}';
    // The enclosing scope's flag was already cleared when this object was begun, so the next value
    // there gets its comma.
    firstInScope_.pop_back();
}

void JsonWriter::BeginArray() {
    BeforeValue();
    out_ += '[';
    firstInScope_.push_back(true);
}

void JsonWriter::EndArray() {
    out_ += ']';
    firstInScope_.pop_back();
}

void JsonWriter::Key(std::string_view key) {
    BeforeValue();
    AppendJsonString(out_, key);
    out_ += ':';
    afterKey_ = true;
}

void JsonWriter::String(std::string_view text) {
    BeforeValue();
    AppendJsonString(out_, text);
}

void JsonWriter::Number(double value, int decimals) {
    // Null() calls BeforeValue itself, so this return has to come first or a comma would be
    // written twice.
    if (!std::isfinite(value)) return Null();
    BeforeValue();
    // A fixed form of a huge value runs to hundreds of digits: size it first.
    const int length = std::snprintf(nullptr, 0, "%.*f", decimals, value);
    // The extra byte takes the terminator that snprintf writes; the resize below removes it from
    // the text.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(&text[0], text.size(), "%.*f", decimals, value);
    text.resize(static_cast<size_t>(length));
    out_ += text;
}

void JsonWriter::Float(float value) {
    if (!std::isfinite(value)) return Null();
    BeforeValue();
    out_ += ShortestFloatText(value);
}

void JsonWriter::Integer(long long value) {
    BeforeValue();
    out_ += std::to_string(value);
}

void JsonWriter::Bool(bool value) {
    BeforeValue();
    out_ += value ? "true" : "false";
}

void JsonWriter::Null() {
    BeforeValue();
    out_ += "null";
}

}  // namespace measure
