// A small streaming JSON writer: compact output, commas placed by the writer.
#ifndef MEASURE_JSON_WRITER_H
#define MEASURE_JSON_WRITER_H

#include <string>
#include <string_view>
#include <vector>

namespace measure {

class JsonWriter {
public:
    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    void Key(std::string_view key);
    void String(std::string_view text);
    // Non-finite values have no JSON form and are written as null.
    void Number(double value, int decimals);   // fixed decimals
    void Float(float value);                   // shortest text that reads back as the same float
    void Integer(long long value);
    void Bool(bool value);
    void Null();

    const std::string& Text() const { return out_; }

private:
    void BeforeValue();

    std::string out_;
    std::vector<bool> firstInScope_;
    bool afterKey_ = false;
};

// Appends text as a quoted JSON string. Valid UTF-8 passes through; control
// characters are escaped; a byte that is not part of valid UTF-8 (a name cut
// inside a character, say) becomes U+FFFD so the document stays valid.
void AppendJsonString(std::string& out, std::string_view text);

// The shortest decimal text that strtof reads back as value (value finite).
std::string ShortestFloatText(float value);

}  // namespace measure

#endif
