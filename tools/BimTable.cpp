/*
 * Turns a text table of plates into a fixed-size LibapiBimData, and accepts either the whole table
 * or nothing. ReadBimFile loads the bytes with a size bound and passes them to ParseBimTable,
 * which skips blank and comment lines and has ParseItem fill the next free slot for each remaining
 * line. The first error zeroes the table again, and each level puts its own context in front of
 * the message: field, then line number, then path.
 */
#include "tools/BimTable.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "utils/BoundedFile.h"

namespace measure {
namespace {

// One byte of szName is kept for the terminating zero.
constexpr size_t kMaxNameBytes = sizeof(LibapiBimItem::szName) - 1;

std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream words(line);
    std::string word;
    while (words >> word) fields.push_back(word);
    return fields;
}

// Accepts the text only if strtof consumes all of it: "12.5" passes, "12.5mm" and "nan" do not.
// value is left unchanged on failure.
bool ParseFloat(const std::string& text, float& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtof sets errno on a range error but does not clear it on success, so an old value would
    // reject a good number.
    errno = 0;
    const float parsed = std::strtof(begin, &end);
    if (errno != 0 || end == begin || *end != '\0' || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

// '#' starts a comment only as the first non-blank character; later in a line it counts as part of
// a field. '\r' is in the set so that empty lines with CRLF endings are skipped too.
bool IsSkipped(const std::string& line) {
    const size_t first = line.find_first_not_of(" \t\r\v\f");
    return first == std::string::npos || line[first] == '#';
}

bool ParseItem(const std::string& line, LibapiBimItem& item, std::string& error) {
    const std::vector<std::string> fields = SplitFields(line);
    // Fields are split at white space, so a name cannot contain a space: "P 1 10 20 400 300" has
    // six fields and is refused.
    if (fields.size() != 5) {
        error = "expected \"name x y a b\", found " + std::to_string(fields.size()) + " fields";
        return false;
    }
    const std::string& name = fields[0];
    if (name.size() > kMaxNameBytes) {
        error = "name longer than " + std::to_string(kMaxNameBytes) + " bytes";
        return false;
    }
    static const char* const kFieldNames[] = {"x", "y", "a", "b"};
    float* const values[] = {&item.fX, &item.fY, &item.fA, &item.fB};
    // Values go straight into item, so a failure at b leaves x, y and a written; the caller clears
    // the table.
    for (int k = 0; k < 4; ++k) {
        if (!ParseFloat(fields[k + 1], *values[k])) {
            error = std::string(kFieldNames[k]) + " is not a finite number: \"" + fields[k + 1] + "\"";
            return false;
        }
    }
    if (item.fA <= 0.0f || item.fB <= 0.0f) {
        error = "edge lengths a and b must be above 0";
        return false;
    }
    // Copies no terminator. The zero after the name comes from the caller having zeroed the table
    // beforehand.
    std::memcpy(item.szName, name.data(), name.size());
    return true;
}

}  // namespace

bool ParseBimTable(std::istream& in, LibapiBimData& table, std::string& error) {
    std::memset(&table, 0, sizeof(table));
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        // Skipped lines are counted as well, so the number in an error matches the line in the
        // file.
        ++lineNo;
        // An editor's byte-order mark would otherwise become part of the first name.
        if (lineNo == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        if (IsSkipped(line)) continue;
        // Tested before items[table.count] is used, which keeps the index inside the array.
        // Comments and blank lines after a full table are still accepted.
        if (table.count >= LIBAPI_MAX_BIM_ITEMS) {
            error = "line " + std::to_string(lineNo) + ": more than " + std::to_string(LIBAPI_MAX_BIM_ITEMS) +
                    " design plates";
            std::memset(&table, 0, sizeof(table));
            return false;
        }
        std::string itemError;
        if (!ParseItem(line, table.items[table.count], itemError)) {
            error = "line " + std::to_string(lineNo) + ": " + itemError;
            std::memset(&table, 0, sizeof(table));
            return false;
        }
        ++table.count;
    }
    // getline also stops on a read error, which would otherwise pass for the end of the text.
    // Input without any plate is a success with count 0.
    if (in.bad()) {
        error = "read error after line " + std::to_string(lineNo);
        std::memset(&table, 0, sizeof(table));
        return false;
    }
    return true;
}

bool ReadBimFile(const std::string& path, LibapiBimData& table, std::string& error) {
    // Needed for the path where reading fails, since ParseBimTable, which zeroes the table itself,
    // is then not reached.
    std::memset(&table, 0, sizeof(table));
    // Through the library's own bounded reader: a FIFO would block the
    // program before its time-out runs, a device would feed it without end.
    std::string bytes;
    std::string reason;
    if (ReadBoundedFile(path, kNumberFileMaxBytes, bytes, &reason) != FileCheck::kOk) {
        error = path + ": " + reason;
        return false;
    }
    std::istringstream in(bytes);
    std::string lineError;
    if (!ParseBimTable(in, table, lineError)) {
        error = path + ": " + lineError;
        return false;
    }
    return true;
}

}  // namespace measure
