#include "tools/MeasureReport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tools/JsonWriter.h"

namespace measure {
namespace {

// Decodes one code point, or returns false for a byte that starts no valid
// sequence (it then counts as one column, like the replacement glyph).
bool DecodeUtf8(std::string_view text, size_t& i, unsigned& codePoint) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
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

bool IsWide(unsigned cp) {
    return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) || (cp >= 0x3041 && cp <= 0x33FF) ||
           (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
           (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
           (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
           (cp >= 0x20000 && cp <= 0x3FFFD);
}

std::string Printf(const char* format, double a, double b) {
    char buf[96];
    std::snprintf(buf, sizeof(buf), format, a, b);
    return buf;
}

std::string Printf(const char* format, double a) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), format, a);
    return buf;
}

std::string PadRight(const std::string& text, size_t width) {
    const size_t used = DisplayWidth(text);
    return used >= width ? text : text + std::string(width - used, ' ');
}

std::string PadLeft(const std::string& text, size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

struct TableRow {
    std::vector<std::string> cells;  // index, name, ok, 4 corners, 4 edges, 3 centre values
};

constexpr size_t kColumns = 14;
// Text columns are left-aligned, numbers right-aligned.
constexpr bool kLeftAligned[kColumns] = {false, true, true, false, false, false, false,
                                         false, false, false, false, false, false, false};

TableRow HeaderRow() {
    return TableRow{{"#", "name", "ok", "corner 1 (px)", "corner 2 (px)", "corner 3 (px)", "corner 4 (px)",
                     "edge 1 (mm)", "edge 2 (mm)", "edge 3 (mm)", "edge 4 (mm)", "centre x (m)", "centre y (m)",
                     "centre z (m)"}};
}

TableRow PlateRow(size_t index, const PlateResult& plate) {
    TableRow row;
    row.cells.push_back(std::to_string(index));
    row.cells.push_back(plate.name);
    row.cells.push_back(plate.success ? "yes" : "no");
    for (const auto& corner : plate.corners2d) row.cells.push_back(Printf("(%.1f, %.1f)", corner[0], corner[1]));
    for (const float length : plate.edgeLengths) row.cells.push_back(Printf("%.1f", length * 1000.0));
    for (const float value : plate.center3d) row.cells.push_back(Printf("%.4f", value));
    return row;
}

void AppendFloats(JsonWriter& json, const float* values, int count, float scale = 1.0f) {
    json.BeginArray();
    for (int k = 0; k < count; ++k) json.Float(values[k] * scale);
    json.EndArray();
}

void AppendPoints(JsonWriter& json, const float* values, int points, int dims) {
    json.BeginArray();
    for (int p = 0; p < points; ++p) AppendFloats(json, values + p * dims, dims);
    json.EndArray();
}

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
    const void* zero = std::memchr(field, '\0', size);
    return std::string(field, zero != nullptr ? static_cast<const char*>(zero) - field : size);
}

std::vector<PlateResult> PlatesFromRecord(const LibapiRecord& record) {
    const int count = std::clamp(record.nRoiCount, 0, LIBAPI_MAX_ROI_RECORDS);
    std::vector<PlateResult> plates(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const LibapiRoiRecord& roi = record.roiRecords[i];
        PlateResult& plate = plates[static_cast<size_t>(i)];
        plate.name = FieldText(roi.szName, sizeof(roi.szName));
        plate.success = roi.bSuccess != 0;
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
        if (cp < 0x20 || (cp >= 0x300 && cp <= 0x36F)) continue;  // controls and combining marks
        width += IsWide(cp) ? 2 : 1;
    }
    return width;
}

std::string FormatEventLine(const EventLine& event) {
    char head[64];
    std::snprintf(head, sizeof(head), "[%9.3f s] %6d ", event.seconds, event.code);
    return head + event.text;
}

std::string FormatPlateTable(const std::vector<PlateResult>& plates) {
    std::vector<TableRow> rows{HeaderRow()};
    for (size_t i = 0; i < plates.size(); ++i) rows.push_back(PlateRow(i, plates[i]));
    size_t widths[kColumns] = {};
    for (const TableRow& row : rows) {
        for (size_t c = 0; c < kColumns; ++c) widths[c] = std::max(widths[c], DisplayWidth(row.cells[c]));
    }
    std::string out;
    for (const TableRow& row : rows) {
        std::string line;
        for (size_t c = 0; c < kColumns; ++c) {
            if (c > 0) line += "  ";
            line += kLeftAligned[c] ? PadRight(row.cells[c], widths[c]) : PadLeft(row.cells[c], widths[c]);
        }
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + "\n";
    }
    return out;
}

std::string FormatJsonReport(const RunReport& report) {
    JsonWriter json;
    json.BeginObject();
    json.Key("result");
    json.String(OutcomeName(report.outcome));
    if (!report.failure.empty()) {
        json.Key("error");
        json.String(report.failure);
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

int ExitCodeFor(const RunReport& report) {
    return report.outcome == RunOutcome::Ok && CountSuccessful(report.plates) > 0 ? 0 : 1;
}

}  // namespace measure
