/*
 * Pins down the exact text that JsonWriter and its helpers produce. Strings must come out escaped
 * and as valid UTF-8 whatever bytes go in, floats as the shortest text that reads back to the same
 * value, and fixed-point numbers whole at any size. The writer test makes one chain of calls,
 * because the commas depend on what was written before.
 */
#include "tools/JsonWriter.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

using measure::JsonWriter;

// AppendJsonString adds to its target and supplies the surrounding quotes itself, so an empty
// target ends up holding just the quoted form.
std::string Quoted(const std::string& text) {
    std::string out;
    measure::AppendJsonString(out, text);
    return out;
}

TEST(JsonWriterTest, StringsAreEscapedAndKeptValidUtf8) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    // Inputs with control bytes carry an explicit length where a NUL is inside: without it, "a\0b"
    // would end after the 'a'. Each byte of a broken sequence becomes its own U+FFFD, so the
    // cut-off \xE7\x82 gives two. A slash and \x7f pass unescaped.
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
        {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
        {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
        {std::string("a\0b", 3), "\"a\\u0000b\""},
        {"\x7f", "\"\x7f\""},
        {"检测角点已完成", "\"检测角点已完成\""},
        {"é €𝄞", "\"é €𝄞\""},
        // The library cuts names at 255 bytes, possibly inside a character.
        {"角\xE7\x82", "\"角" + fffd + fffd + "\""},
        {"\xC3", "\"" + fffd + "\""},
        {"\xC0\xAF", "\"" + fffd + fffd + "\""},              // overlong '/'
        {"\xED\xA0\x80", "\"" + fffd + fffd + fffd + "\""},    // UTF-16 surrogate
        {"\xF4\x90\x80\x80", "\"" + fffd + fffd + fffd + fffd + "\""},  // above U+10FFFF
        {"\xFF" "ok", "\"" + fffd + "ok\""},
    };
    for (const Case& c : cases) EXPECT_EQ(Quoted(c.in), c.out) << c.out;
}

TEST(JsonWriterTest, FloatsUseTheShortestTextThatReadsBack) {
    struct Case {
        float value;
        const char* text;
    };
    // 123456792 needs all nine digits to be told from its neighbouring floats. Round values such
    // as 400 and -3000 stay plain, while 1e9 and 1e-7 take an exponent.
    const Case cases[] = {
        {0.0f, "0"}, {-0.0f, "-0"}, {0.1f, "0.1"}, {400.0f, "400"}, {-1.5f, "-1.5"},
        {1234.5677f, "1234.5677"}, {1e-7f, "1e-07"}, {3.0e38f, "3e+38"}, {50.0f, "50"},
        {-3000.0f, "-3000"}, {123456792.0f, "123456792"}, {1e9f, "1e+09"}, {9999.5f, "9999.5"},
    };
    for (const Case& c : cases) EXPECT_EQ(measure::ShortestFloatText(c.value), c.text);
    // Here only the round trip counts, not the text. The values include both ends of the float
    // range, the smallest subnormal and results of arithmetic.
    for (const float v : {FLT_MAX, FLT_MIN, FLT_TRUE_MIN, 0.3f * 1000.0f, 1.0f / 3.0f, 4671.99951f}) {
        EXPECT_EQ(std::strtof(measure::ShortestFloatText(v).c_str(), nullptr), v) << v;
    }
}

TEST(JsonWriterTest, NestedValuesGetCommasAndNonFiniteNumbersBecomeNull) {
    JsonWriter json;
    json.BeginObject();
    json.Key("a");
    json.BeginArray();
    json.Float(1.0f);
    json.Float(std::numeric_limits<float>::quiet_NaN());
    json.Float(-std::numeric_limits<float>::infinity());
    // Empty containers inside an array test the comma state: "[]" needs a comma before it, and so
    // does the "{}" that follows its end.
    json.BeginArray();
    json.EndArray();
    json.BeginObject();
    json.EndObject();
    json.EndArray();
    json.Key("b");
    json.Number(1.23456, 3);
    json.Key("c");
    json.Number(std::nan(""), 3);
    json.Key("d");
    json.Bool(false);
    json.Key("e");
    json.Null();
    json.Key("f");
    json.Integer(-1983);
    json.Key("g\"");
    json.String("");
    json.EndObject();
    EXPECT_EQ(json.Text(),
              "{\"a\":[1,null,null,[],{}],\"b\":1.235,\"c\":null,\"d\":false,\"e\":null,\"f\":-1983,\"g\\\"\":\"\"}");
}

TEST(JsonWriterTest, HugeFixedNumbersAreWrittenWhole) {
    JsonWriter json;
    json.Number(1e300, 3);
    // 1e300 has 301 digits before the point, and ".000" adds four characters. A fixed buffer of
    // ordinary size would cut this short.
    ASSERT_EQ(json.Text().size(), 301u + 4u);
    EXPECT_EQ(json.Text().substr(0, 2), "10");
    EXPECT_EQ(json.Text().substr(json.Text().size() - 4), ".000");
    EXPECT_DOUBLE_EQ(std::strtod(json.Text().c_str(), nullptr), 1e300);
}

}  // namespace
