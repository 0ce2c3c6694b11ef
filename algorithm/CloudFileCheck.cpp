/*
 * Weighs the point count a PLY or PCD header declares against the bytes, text values or complete
 * lines that follow it, without making a point. CheckCloudFileData picks the checker by format.
 * Each checker walks the header with NextLine, which moves a position on, so that at the header's
 * end the position stands at the first data byte. The declared types or sizes give the least room
 * an entry can take, and Fits compares it with what is there. A default CloudFitResult means that
 * the data fits; Impossible builds the refusal with its reason.
 */
#include "algorithm/CloudFileCheck.h"

#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

CloudFitResult Impossible(std::string reason)
{
    return CloudFitResult{CloudFit::kImpossible, std::move(reason)};
}

// The next header line (without its CR LF) from pos; false at the end of the bytes.
bool NextLine(const std::string& bytes, size_t& pos, std::string& line)
{
    if (pos >= bytes.size())
        return false;
    size_t end = bytes.find('\n', pos);
    const bool last = end == std::string::npos;
    if (last)
        end = bytes.size();
    line.assign(bytes, pos, end - pos);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // A last line without a line feed still counts as a line; pos then becomes the size, so the
    // next call returns false.
    pos = last ? end : end + 1;
    return true;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// A count as header text: only decimal digits, no sign.
bool ParseCount(const std::string& text, uint64_t& count)
{
    // Nineteen nines are still below 2^64 (about 1.8e19), so the sum below cannot overflow. Longer
    // text is refused, even if its extra digits are leading zeros.
    if (text.empty() || text.size() > 19)
        return false;
    count = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        count = count * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// need = count * unit, false when it would exceed have (no overflow).
bool Fits(uint64_t count, uint64_t unit, uint64_t have)
{
    // The division rounds down, which keeps the test exact: of 100 bytes with a unit of 12, 100 /
    // 12 gives 8 entries (96 bytes), and a ninth would need 108. A unit of 0 is answered before it
    // could become the divisor.
    return unit == 0 || count <= have / unit;
}

// Bytes of a PLY scalar type under either of its spellings; 0 marks an unknown name, which the
// caller turns into a refusal.
int PlyTypeSize(const std::string& type)
{
    static const struct {
        const char* name;
        int size;
    } kTypes[] = {{"char", 1},   {"int8", 1},    {"uchar", 1},  {"uint8", 1},   {"short", 2},
                  {"int16", 2},  {"ushort", 2},  {"uint16", 2}, {"int", 4},     {"int32", 4},
                  {"uint", 4},   {"uint32", 4},  {"float", 4},  {"float32", 4}, {"double", 8},
                  {"float64", 8}};
    for (const auto& t : kTypes) {
        if (type == t.name)
            return t.size;
    }
    return 0;
}

// One element of the header. Both minimums are lower bounds: a list may be empty, so its length is
// the one part certain to be present.
struct PlyElement {
    std::string name;
    uint64_t count = 0;
    uint64_t minBytes = 0;   // binary: fixed properties plus the count of each list
    uint64_t minTokens = 0;  // text: one per fixed property and per list count
};

// Each element, in file order, takes its least share from what the earlier ones left. Example: 10
// vertices of three floats need 120 bytes and 4 faces with one uchar-counted list need 4 more; in
// 123 bytes of data the faces are refused, as 3 bytes are left for 4.
CloudFitResult CheckPly(const std::string& bytes)
{
    size_t pos = 0;
    std::string line;
    if (!NextLine(bytes, pos, line) || line != "ply")
        return Impossible("no \"ply\" first line");
    std::string format;
    std::vector<PlyElement> elements;
    bool ended = false;
    while (NextLine(bytes, pos, line)) {
        std::istringstream words(line);
        std::string word;
        if (!(words >> word))
            continue;
        // Leaving the loop here keeps pos on the first data byte. The flag tells this exit from
        // running out of bytes.
        if (word == "end_header") {
            ended = true;
            break;
        }
        if (word == "format") {
            words >> format;
        } else if (word == "element") {
            PlyElement e;
            std::string count;
            if (!(words >> e.name >> count) || !ParseCount(count, e.count))
                return Impossible("bad element line \"" + line + "\"");
            elements.push_back(e);
        } else if (word == "property") {
            // A property belongs to the element line before it, and back() below needs a vector
            // that is not empty.
            if (elements.empty())
                return Impossible("property before any element");
            std::string type;
            words >> type;
            if (type == "list") {
                std::string countType;
                std::string itemType;
                words >> countType >> itemType;
                // The item type must be known as well, though its size does not enter the minimum.
                const int size = PlyTypeSize(countType);
                if (size == 0 || PlyTypeSize(itemType) == 0)
                    return Impossible("unknown list types in \"" + line + "\"");
                elements.back().minBytes += static_cast<uint64_t>(size);
            } else {
                const int size = PlyTypeSize(type);
                if (size == 0)
                    return Impossible("unknown property type in \"" + line + "\"");
                elements.back().minBytes += static_cast<uint64_t>(size);
            }
            elements.back().minTokens += 1;
        }
    }
    if (!ended)
        return Impossible("no end_header");
    const bool text = format == "ascii";
    if (!text && format != "binary_little_endian" && format != "binary_big_endian")
        return Impossible("unknown format \"" + format + "\"");

    const uint64_t dataBytes = bytes.size() - pos;
    uint64_t have = dataBytes;
    if (text) {
        // Text has no fixed width, so the unit becomes the value: one is counted where a non-blank
        // follows a blank or the start. The text "1.5 2" gives 2.
        have = 0;
        bool inToken = false;
        for (size_t i = pos; i < bytes.size(); ++i) {
            const bool blank = IsBlank(bytes[i]);
            if (!blank && !inToken)
                ++have;
            inToken = !blank;
        }
    }
    // need stays at or below have: a share is added after Fits has accepted it against have -
    // need, so neither the subtraction nor the product can wrap.
    uint64_t need = 0;
    for (const PlyElement& e : elements) {
        const uint64_t unit = text ? e.minTokens : e.minBytes;
        if (!Fits(e.count, unit, have - need))
            return Impossible("element " + e.name + " declares " + std::to_string(e.count) +
                              " entries of at least " + std::to_string(unit) +
                              (text ? " values" : " bytes") + ", only " + std::to_string(have - need) +
                              (text ? " values" : " bytes") + " are left for them");
        need += e.count * unit;
    }
    // Asked after every element has been weighed, so a file with 0 vertices and an impossible face
    // count is still refused.
    for (const PlyElement& e : elements) {
        if (e.name == "vertex" && e.count == 0)
            return CloudFitResult{CloudFit::kNoPoints, std::string()};
    }
    return CloudFitResult{};
}

// The most significant byte comes last in the file: 10 01 00 00 (hex) gives 0x110, or 272. The
// caller must have made sure that four bytes follow at.
uint32_t LittleEndian32(const std::string& bytes, size_t at)
{
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(k)]);
    return v;
}

// Collects field sizes and the point count up to the DATA line, then derives what a point takes.
// Four fields of SIZE 4 and COUNT 1 give a stride of 16, so 1000 points need 16000 bytes.
CloudFitResult CheckPcd(const std::string& bytes)
{
    size_t pos = 0;
    std::string line;
    std::vector<uint64_t> sizes;
    std::vector<uint64_t> counts;
    uint64_t width = 0;
    uint64_t height = 1;
    uint64_t points = 0;
    bool havePoints = false;
    std::string data;
    // Once data is set, the test on the left keeps NextLine from consuming the first line of the
    // data.
    while (data.empty() && NextLine(bytes, pos, line)) {
        std::istringstream words(line);
        std::string key;
        if (!(words >> key) || key[0] == '#')
            continue;
        std::string value;
        if (key == "SIZE" || key == "COUNT") {
            std::vector<uint64_t>& list = key == "SIZE" ? sizes : counts;
            // A repeated line replaces the earlier list instead of extending it.
            list.clear();
            while (words >> value) {
                uint64_t n = 0;
                if (!ParseCount(value, n))
                    return Impossible("bad " + key + " line \"" + line + "\"");
                list.push_back(n);
            }
        } else if (key == "WIDTH" || key == "HEIGHT" || key == "POINTS") {
            uint64_t n = 0;
            if (!(words >> value) || !ParseCount(value, n))
                return Impossible("bad " + key + " line \"" + line + "\"");
            if (key == "WIDTH")
                width = n;
            else if (key == "HEIGHT")
                height = n;
            else {
                points = n;
                havePoints = true;
            }
        } else if (key == "DATA") {
            if (!(words >> data))
                return Impossible("DATA without a kind");
        }
    }
    if (data.empty())
        return Impossible("no DATA line");
    if (!havePoints) {
        // Tested by division before the product is formed; a height of 0 is kept away from the
        // divisor and gives 0 points.
        if (height != 0 && width > UINT64_MAX / height)
            return Impossible("WIDTH x HEIGHT overflows");
        points = width * height;
    }
    // COUNT may be absent; every field then has one entry.
    if (counts.empty())
        counts.assign(sizes.size(), 1);
    if (counts.size() != sizes.size())
        return Impossible("SIZE and COUNT differ in length");
    uint64_t stride = 0;
    uint64_t values = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        // With these bounds a field adds at most 8 x 2^20 bytes to the stride, so the sums below
        // stay far from 64 bits.
        if (counts[i] > (uint64_t{1} << 20) || sizes[i] > 8)
            return Impossible("field " + std::to_string(i) + " has an impossible SIZE or COUNT");
        stride += sizes[i] * counts[i];
        values += counts[i];
    }

    const uint64_t dataBytes = bytes.size() - pos;
    if (data == "binary") {
        if (!Fits(points, stride, dataBytes))
            return Impossible("POINTS " + std::to_string(points) + " x " + std::to_string(stride) +
                              " bytes, the data holds " + std::to_string(dataBytes) + " bytes");
        return CloudFitResult{};
    }
    if (data == "binary_compressed") {
        if (dataBytes < 8)
            return Impossible("compressed data without its sizes");
        const uint64_t packed = LittleEndian32(bytes, pos);
        const uint64_t unpacked = LittleEndian32(bytes, pos + 4);
        // The subtraction relies on the test for 8 bytes above. The block is not unpacked here:
        // its two declared sizes are compared with the file and with the points.
        if (packed > dataBytes - 8)
            return Impossible("compressed data of " + std::to_string(packed) + " bytes, the file holds " +
                              std::to_string(dataBytes - 8));
        if (!Fits(points, stride, unpacked))
            return Impossible("POINTS " + std::to_string(points) + " x " + std::to_string(stride) +
                              " bytes, the data unpacks to " + std::to_string(unpacked) + " bytes");
        return CloudFitResult{};
    }
    if (data != "ascii")
        return Impossible("unknown DATA kind \"" + data + "\"");
    // Every point is one line holding at least one value per field entry.
    uint64_t complete = 0;
    while (complete < points && NextLine(bytes, pos, line)) {
        uint64_t tokens = 0;
        bool inToken = false;
        for (const char c : line) {
            const bool blank = IsBlank(c);
            if (!blank && !inToken)
                ++tokens;
            inToken = !blank;
        }
        // Lines with too few values are passed over, and extra values do no harm. Without any
        // declared field, values is 0, and tokens > 0 keeps a blank line from counting as a point.
        if (tokens > 0 && tokens >= values)
            ++complete;
    }
    if (complete < points)
        return Impossible("POINTS " + std::to_string(points) + ", the data holds " + std::to_string(complete) +
                          " complete lines");
    return CloudFitResult{};
}

}  // namespace

CloudFitResult CheckCloudFileData(const std::string& format, const std::string& bytes)
{
    if (format == "ply")
        return CheckPly(bytes);
    if (format == "pcd")
        return CheckPcd(bytes);
    return CloudFitResult{};
}
