/*
 * Turns what a run collected into terminal lines, two tables, a JSON report and an exit status.
 * PlatesFromRecord first copies the library's fixed-size record into PlateResult values, which the
 * formatters then read. Shortfall decides whether a completed run still counts as failed, and the
 * JSON report, the result line and the exit code all rest on it, so they agree on that point.
 * Explain works from events, failure and the library's log lines; its text shows up in the JSON
 * report and the result line only if it is stored in report.cause before they are built.
 */
#include "tools/MeasureReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/JsonWriter.h"
#include "tools/MeasureReportCodes.h"

namespace measure {
namespace {

// Decodes one code point, or returns false for a byte that starts no valid
// sequence (it then counts as one column, like the replacement glyph).
bool DecodeUtf8(std::string_view text, size_t& i, unsigned& codePoint) {
    // Moves i only on success, so a caller that gets false must step one byte itself or loop
    // forever.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    // The lead byte gives the length, and 0 marks a continuation byte found where a character
    // should start. The bytes E4 B8 AD have length 3: the mask 0x7F >> 3 keeps 4 from the lead,
    // then six bits from each following byte give 0x138 and finally 0x4E2D.
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return false;
    unsigned value = length == 1 ? lead : lead & (0x7Fu >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return false;
        value = (value << 6) | (byte(i + k) & 0x3Fu);
    }
    i += length;
    codePoint = value;
    return true;
}

// Code points that take two terminal columns, among them CJK, Hangul syllables and full-width
// forms. Half-width forms from 0xFF61 stay at one.
bool IsWide(unsigned cp) {
    return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) || (cp >= 0x3041 && cp <= 0x33FF) ||
           (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
           (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
           (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
           (cp >= 0x20000 && cp <= 0x3FFFD);
}

// The format must hold exactly one conversion for a double; text beyond 63 characters is cut.
std::string Printf(const char* format, double a) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), format, a);
    return buf;
}

std::string PadRight(const std::string& text, size_t width) {
    const size_t used = DisplayWidth(text);
    return used >= width ? text : text + std::string(width - used, ' ');
}

// Counts bytes, not columns, which is enough because the right-aligned columns hold only ASCII
// numbers and headings. A column of names needs PadRight.
std::string PadLeft(const std::string& text, size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// The widest cells the tables allow, chosen so that a row of the widest cells
// stays under 100 columns: index 3, name 16, ok 3, four lengths of 8, three
// centre values of 9, and two spaces between cells (99 columns).
constexpr size_t kNameColumns = 16;
// Beyond these magnitudes a value is written in exponent form ("-3.0e+38",
// eight characters): a wrong number must not widen the table.
constexpr double kFixedMillimetres = 1e5;  // "-99999.9"
constexpr double kFixedMetres = 1e3;       // "-999.9999"
constexpr double kFixedPixels = 1e5;       // "-99999.9"

// With a limit of 1e5, 1234.56 prints as "1234.6" but 250000 as "2.5e+05". NaN and infinity keep
// the fixed format, which prints them as short words.
std::string Bounded(double value, const char* fixedFormat, double fixedLimit) {
    return Printf(std::isfinite(value) && std::fabs(value) >= fixedLimit ? "%.1e" : fixedFormat, value);
}

// The name as it fits its column: control characters shown as '?', and a
// name wider than the column cut at a character boundary with a trailing "…".
std::string NameCell(std::string_view name) {
    std::string shown;
    size_t width = 0;
    for (size_t i = 0; i < name.size();) {
        const size_t begin = i;
        unsigned cp = 0;
        const bool valid = DecodeUtf8(name, i, cp);
        // A byte that cannot be decoded becomes a piece of its own, one column wide, and the loop
        // still moves on.
        if (!valid) ++i;
        const bool control = valid && (cp < 0x20 || cp == 0x7F);
        const std::string piece = control ? std::string("?") : std::string(name.substr(begin, i - begin));
        // Sixteen ASCII letters fit whole, because the name ends exactly at the last column. With
        // seventeen, the sixteenth letter finds more to come, so fifteen letters and the "…" are
        // returned. A wide character that would be split by the limit is dropped entirely, which
        // can leave the cell one column short.
        const size_t pieceWidth = DisplayWidth(piece);
        // The last column is kept for the "…" unless the name ends here.
        if (width + pieceWidth > kNameColumns || (width + pieceWidth == kNameColumns && i < name.size())) {
            return shown + "\u2026";
        }
        shown += piece;
        width += pieceWidth;
    }
    return shown;
}

// A cell like "(-99999.9, -99999.9)" takes 20 columns, so four of them with a three-digit index
// and the gaps make 91.
std::string CornerCell(const float corner[2]) {
    return "(" + Bounded(corner[0], "%.1f", kFixedPixels) + ", " + Bounded(corner[1], "%.1f", kFixedPixels) + ")";
}

struct Table {
    std::vector<bool> leftAligned;               // text columns left, numbers right
    std::vector<std::vector<std::string>> rows;  // the header first
};

// Needs two passes, since no line can be padded before the widest cell of each column is known.
// Every row must have at least as many cells as leftAligned has entries; this is not checked.
std::string FormatTable(const Table& table) {
    const size_t columns = table.leftAligned.size();
    std::vector<size_t> widths(columns, 0);
    for (const auto& row : table.rows) {
        for (size_t c = 0; c < columns; ++c) widths[c] = std::max(widths[c], DisplayWidth(row[c]));
    }
    std::string out;
    for (const auto& row : table.rows) {
        std::string line;
        for (size_t c = 0; c < columns; ++c) {
            if (c > 0) line += "  ";
            line += table.leftAligned[c] ? PadRight(row[c], widths[c]) : PadLeft(row[c], widths[c]);
        }
        // For a line of spaces only, find_last_not_of gives npos, and adding 1 wraps to 0, so the
        // whole line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + "\n";
    }
    return out;
}

// The scaling stays in float, so Float writes the shortest text for the scaled value itself.
void AppendFloats(JsonWriter& json, const float* values, int count, float scale = 1.0f) {
    json.BeginArray();
    for (int k = 0; k < count; ++k) json.Float(values[k] * scale);
    json.EndArray();
}

// Reads the points as one flat run: with dims 3, point 2 starts at offset 6.
void AppendPoints(JsonWriter& json, const float* values, int points, int dims) {
    json.BeginArray();
    for (int p = 0; p < points; ++p) AppendFloats(json, values + p * dims, dims);
    json.EndArray();
}

// Only the edge lengths are scaled, from metres to the millimetres their key promises; corners and
// centre keep the record's units.
void AppendPlate(JsonWriter& json, const PlateResult& plate) {
    json.BeginObject();
    json.Key("name");
    json.String(plate.name);
    json.Key("success");
    json.Bool(plate.success);
    json.Key("corners2d");
    AppendPoints(json, &plate.corners2d[0][0], 4, 2);
    json.Key("corners3d");
    AppendPoints(json, &plate.corners3d[0][0], 4, 3);
    json.Key("edge_lengths_mm");
    AppendFloats(json, plate.edgeLengths, 4, 1000.0f);
    json.Key("center3d");
    AppendFloats(json, plate.center3d, 3);
    json.EndObject();
}

}  // namespace

const char* OutcomeName(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::Ok: return "ok";
        case RunOutcome::Error: return "error";
        case RunOutcome::Timeout: return "timeout";
    }
    return "error";
}

std::string FieldText(const char* field, size_t size) {
    // memchr is bounded by size, so a field filled to its last byte, with no terminator, is taken
    // whole.
    const void* zero = std::memchr(field, '\0', size);
    return std::string(field, zero != nullptr ? static_cast<const char*>(zero) - field : size);
}

std::vector<PlateResult> PlatesFromRecord(const LibapiRecord& record) {
    // A negative count would become a huge size_t below, and one too large would read past
    // roiRecords.
    const int count = std::clamp(record.nRoiCount, 0, LIBAPI_MAX_ROI_RECORDS);
    std::vector<PlateResult> plates(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const LibapiRoiRecord& roi = record.roiRecords[i];
        PlateResult& plate = plates[static_cast<size_t>(i)];
        plate.name = FieldText(roi.szName, sizeof(roi.szName));
        plate.success = roi.bSuccess != 0;
        // The sizes come from the destination, so the record's arrays must hold at least as many
        // floats in the same row order.
        std::memcpy(plate.corners2d, roi.fConners, sizeof(plate.corners2d));
        std::memcpy(plate.corners3d, roi.fConners3D, sizeof(plate.corners3d));
        std::memcpy(plate.edgeLengths, roi.fEdgeLengths, sizeof(plate.edgeLengths));
        std::memcpy(plate.center3d, roi.fCenter3D, sizeof(plate.center3d));
    }
    return plates;
}

size_t DisplayWidth(std::string_view text) {
    size_t width = 0;
    for (size_t i = 0; i < text.size();) {
        unsigned cp = 0;
        if (!DecodeUtf8(text, i, cp)) {
            ++i;
            ++width;
            continue;
        }
        // These take no column of their own, so padding would come out short if they were counted.
        if (cp < 0x20 || (cp >= 0x300 && cp <= 0x36F)) continue;  // controls and combining marks
        width += IsWide(cp) ? 2 : 1;
    }
    return width;
}

// For 12.3456 seconds and code 1012 the head is "[   12.346 s]   1012 ". The fixed widths keep the
// texts of successive events aligned.
std::string FormatEventLine(const EventLine& event) {
    char head[64];
    std::snprintf(head, sizeof(head), "[%9.3f s] %6d ", event.seconds, event.code);
    const std::string meaning = EventMeaning(event.code, event.afterProgress);
    return head + event.text + (meaning.empty() ? std::string() : " (" + meaning + ")");
}

// The alignment flags, the headings and the cells pushed for each plate must keep the same number
// and order. The index is the position in plates, which ties a row to its line in
// FormatCornerTable.
std::string FormatPlateTable(const std::vector<PlateResult>& plates) {
    Table table{{false, true, true, false, false, false, false, false, false, false},
                {{"#", "name", "ok", "edge 1", "edge 2", "edge 3", "edge 4", "centre x", "centre y", "centre z"}}};
    for (size_t i = 0; i < plates.size(); ++i) {
        const PlateResult& plate = plates[i];
        std::vector<std::string> row{std::to_string(i), NameCell(plate.name), plate.success ? "yes" : "no"};
        for (const float length : plate.edgeLengths) {
            row.push_back(Bounded(length * 1000.0, "%.1f", kFixedMillimetres));
        }
        for (const float value : plate.center3d) row.push_back(Bounded(value, "%.4f", kFixedMetres));
        table.rows.push_back(std::move(row));
    }
    return FormatTable(table);
}

std::string FormatCornerTable(const std::vector<PlateResult>& plates) {
    Table table{{false, false, false, false, false}, {{"#", "corner 1", "corner 2", "corner 3", "corner 4"}}};
    for (size_t i = 0; i < plates.size(); ++i) {
        std::vector<std::string> row{std::to_string(i)};
        for (const auto& corner : plates[i].corners2d) row.push_back(CornerCell(corner));
        table.rows.push_back(std::move(row));
    }
    return FormatTable(table);
}

std::string FormatJsonReport(const RunReport& report) {
    JsonWriter json;
    json.BeginObject();
    const std::string shortfall = Shortfall(report);
    json.Key("result");
    // A shortfall exists only for outcome Ok, so "failed" replaces just that word and never hides
    // an error or a timeout.
    json.String(shortfall.empty() ? OutcomeName(report.outcome) : "failed");
    // The fullest explanation wins: cause, then the host's own failure, then the shortfall. With
    // all three empty the "error" key is left out.
    const std::string error = !report.cause.empty() ? report.cause : !report.failure.empty() ? report.failure : shortfall;
    if (!error.empty()) {
        json.Key("error");
        json.String(error);
    }
    json.Key("events");
    json.BeginArray();
    for (const EventLine& event : report.events) {
        json.BeginObject();
        json.Key("code");
        json.Integer(event.code);
        json.Key("text");
        json.String(event.text);
        json.Key("t");
        json.Number(event.seconds, 3);
        json.EndObject();
    }
    json.EndArray();
    json.Key("plates");
    json.BeginArray();
    for (const PlateResult& plate : report.plates) AppendPlate(json, plate);
    json.EndArray();
    json.EndObject();
    return json.Text() + "\n";
}

size_t CountSuccessful(const std::vector<PlateResult>& plates) {
    return static_cast<size_t>(
        std::count_if(plates.begin(), plates.end(), [](const PlateResult& p) { return p.success; }));
}

// One measured plate is enough for success: with 1 of 5 measured the text is empty, with 0 of 5 it
// is "none of its 5 plates was measured".
std::string Shortfall(const RunReport& report) {
    if (report.outcome != RunOutcome::Ok || !report.failure.empty()) return {};
    const size_t plates = report.plates.size();
    if (plates == 0) return "record " + std::to_string(kFinalRecordCode) + " holds no plate";
    if (CountSuccessful(report.plates) > 0) return {};
    return plates == 1 ? std::string("its one plate was not measured")
                       : "none of its " + std::to_string(plates) + " plates was measured";
}

// Tries the sources in order: an export that refused, then another host-side failure, then the
// event that ended the run. Library lines are searched only where a known code or missing settings
// can be matched to them. An error with neither failure nor events gives an empty text.
Explanation Explain(const RunReport& report, const std::vector<std::string>& libraryLines,
                    const std::string& outputPath) {
    Explanation why;
    if (report.outcome != RunOutcome::Error) return why;
    std::string reason;
    if (!report.failedExport.empty()) {
        // The init table is consulted for LibapiInit alone, because the same number from another
        // export need not mean the same thing.
        const FailureCode* entry =
            report.failedExport == "LibapiInit" ? FindInitFailure(report.exportCode) : nullptr;
        why.text = report.failure;
        if (entry != nullptr) {
            why.text += std::string(": ") + entry->meaning;
            reason = ReasonLine(*entry, libraryLines);
        } else if (report.exportCode == -999) {
            why.text += ": the library is not initialised";
        } else if (report.failedExport != "LibapiInit") {
            why.text += ": the start messages could not be queued";
        }
    } else if (!report.failure.empty()) {
        why.text = report.failure;  // measure's own failure says all it knows
    } else if (!report.events.empty()) {
        // Only the camera side's failure ends a run, so the last event is it.
        const EventLine& ending = report.events.back();
        why.text = std::to_string(ending.code) + ": " + EventMeaning(ending.code, ending.afterProgress);
        const FailureCode* endingEntry = FindRunFailure(ending.code, ending.afterProgress);
        // The 3D step fails for want of lidar points: the lidar side's own
        // failure, reported earlier in the run, is the cause.
        const FailureCode* rootEntry = nullptr;
        // Looks forward through the earlier events for the first negative code other than -555 and
        // stops there, so the earliest failure is named even if more followed. The ending event
        // itself is left out by the i + 1 bound.
        if (ending.code == -555) {
            for (size_t i = 0; i + 1 < report.events.size(); ++i) {
                const EventLine& e = report.events[i];
                if (e.code >= 0 || e.code == ending.code) continue;
                why.text += "; the lidar side reported " + std::to_string(e.code) + " first: " +
                            EventMeaning(e.code, e.afterProgress);
                rootEntry = FindRunFailure(e.code, e.afterProgress);
                break;
            }
        }
        // Without its settings every step fails somewhere: that is the cause.
        reason = SettingsMissingLine(libraryLines);
        // From the deepest cause outwards: missing settings, then the lidar side's failure, then
        // the ending event. A later source is asked only while no line has been found.
        if (reason.empty() && rootEntry != nullptr) reason = ReasonLine(*rootEntry, libraryLines);
        if (reason.empty() && endingEntry != nullptr) reason = ReasonLine(*endingEntry, libraryLines);
    } else {
        return why;
    }
    // A quoted line makes the pointer to the output file unnecessary, so only one of the two is
    // added.
    if (!reason.empty()) {
        why.text += "; the library logged: \"" + reason + "\"";
        why.quoted = true;
    } else if (!outputPath.empty()) {
        why.text += "; the library's output is in " + outputPath;
    }
    return why;
}

std::string ResultLine(const RunReport& report, double timeoutSeconds, const std::string& writeError) {
    if (!report.cause.empty() && report.outcome == RunOutcome::Error) {
        // Without a host failure, Explain's text starts with the event code, giving "result: error
        // -555: ..."; with one it starts with words, hence the comma.
        return std::string("result: error") + (report.failure.empty() ? " " : ", ") + report.cause;
    }
    if (!report.failure.empty()) return "result: error, " + report.failure;
    switch (report.outcome) {
        case RunOutcome::Timeout:
            return "result: timeout, no record " + std::to_string(kFinalRecordCode) + " within " +
                   Printf("%g", timeoutSeconds) + " s";
        case RunOutcome::Error:
            // Only the camera's failure event ends a run, and nothing is kept after it.
            return "result: error " + std::to_string(report.events.empty() ? 0 : report.events.back().code);
        case RunOutcome::Ok: break;
    }
    const std::string shortfall = Shortfall(report);
    if (!shortfall.empty()) return "result: failed, " + shortfall;
    const std::string counts = std::to_string(CountSuccessful(report.plates)) + " of " +
                               std::to_string(report.plates.size()) + " plates measured";
    // Plates were measured, but an unsaved report must still keep the line from starting with
    // "result: ok".
    if (!writeError.empty()) return "result: failed, " + counts + " but the report was not saved: " + writeError;
    return "result: ok, " + counts;
}

// A failed JSON write is not seen here; it reaches only ResultLine, as writeError.
int ExitCodeFor(const RunReport& report) {
    return report.outcome == RunOutcome::Ok && report.failure.empty() && Shortfall(report).empty() ? 0 : 1;
}

}  // namespace measure
