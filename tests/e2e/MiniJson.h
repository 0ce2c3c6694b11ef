// A small JSON reader for the test's own inputs (measure's report, a scene's
// truth file): enough of the grammar for them, with clear errors otherwise.
#ifndef E2E_MINI_JSON_H
#define E2E_MINI_JSON_H

#include <string>
#include <utility>
#include <vector>

namespace e2e {

struct JsonValue {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;

    // A missing key or index gives a null value, so lookups chain safely.
    const JsonValue& operator[](const std::string& key) const;
    const JsonValue& operator[](size_t index) const;
    size_t size() const { return type == Type::Object ? members.size() : items.size(); }
    bool IsNull() const { return type == Type::Null; }
};

// Parses the whole text; on failure returns false with the offset in error.
bool ParseJson(const std::string& text, JsonValue& out, std::string& error);

}  // namespace e2e

#endif
