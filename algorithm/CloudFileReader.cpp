/*
 * Turns the bytes of a PLY, PCD, XYZ, XYZN, XYZRGB or PTS file into a list of points with finite
 * coordinates. ReadCloudFileData picks the reader by format; the PLY and PCD readers first fill a
 * header struct, whose checked types, offsets and counts then steer the walk through the data. The
 * room reserved for points is bounded by the size of the data, whatever count is declared. Points
 * pass through KeepFinite, so the list may be shorter than the declared count. A reader that
 * refuses its input returns false with a reason and leaves the list empty.
 */
#include "algorithm/CloudFileReader.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace {

// An LZF back-reference of three bytes repeats at most 264: no packed block
// unpacks to more than this many times its size. A declared size beyond it is
// a lie, refused before a buffer is made for it.
constexpr uint64_t kLzfMaxExpansion = 88;
// A PCD field of more entries than this is no point attribute (PCL's widest,
// a 308-bin histogram, is far below); it bounds the row size arithmetic.
constexpr uint64_t kPcdMaxFieldCount = uint64_t{1} << 20;
// How much of a header line or a value a reason repeats.
constexpr size_t kQuotedChars = 40;

// A fixed set of characters, so the answer does not change with the host's locale, and a char with
// a negative value is simply no blank.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Cuts long text, so that binary data taken for a header line cannot fill the reason.
std::string Quoted(const std::string& text)
{
    if (text.size() <= kQuotedChars)
        return "\"" + text + "\"";
    return "\"" + text.substr(0, kQuotedChars) + "...\"";
}

// Copies one character more than is shown, so that the overload above can still tell that the text
// was longer: a value of 1000 characters is copied as 41 and shown as 40 with dots.
std::string Quoted(const char* begin, const char* end)
{
    return Quoted(std::string(begin, std::min<size_t>(static_cast<size_t>(end - begin), kQuotedChars + 1)));
}

// The line from pos up to its '\n' (not included, nor a '\r' before it);
// false at the end of the bytes.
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
    pos = last ? end : end + 1;
    return true;
}

// A run of blanks separates like a single one, and blanks at either end add no empty word. A blank
// line gives an empty vector, which the header readers test for before they touch the first word.
std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        const size_t start = i;
        while (i < line.size() && !IsBlank(line[i]))
            ++i;
        if (i > start)
            words.emplace_back(line, start, i - start);
    }
    return words;
}

// A count as header text: decimal digits only, no sign, within 64 bits.
bool ParseCount(const std::string& text, uint64_t& count)
{
    // The largest text taken, nineteen nines, is below 2^64, so the loop cannot wrap. On false,
    // count may hold a part of the number and must not be used.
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

// count * unit <= have, without overflow.
bool Fits(uint64_t count, uint64_t unit, uint64_t have)
{
    // Forming count * unit instead could wrap a huge declared count round to a small product that
    // seems to fit.
    return unit == 0 || count <= have / unit;
}

// strtod in the C locale's syntax: a host that set a locale of its own (a
// decimal comma) must not turn "1.5" into 1.
double CStrtod(const char* text, char** stop)
{
    // Made on the first call and kept until the process ends; a function's static is initialised
    // once, even when several threads arrive together.
    static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    return strtod_l(text, stop, c);
}

// The whole of [begin, end) as a number, as strtod reads it. end is a blank or
// the terminating NUL of the bytes, where strtod stops in any case.
bool WholeDouble(const char* begin, const char* end, double& value)
{
    // With nothing to convert, strtod leaves stop at begin, which would equal end here and pass as
    // a number.
    if (begin == end)
        return false;
    char* stop = nullptr;
    value = CStrtod(begin, &stop);
    // Anything left over fails: in "1.5x" strtod stops at the x, one short of end. The words "nan"
    // and "inf" do pass, and KeepFinite drops their point later.
    return stop == end;
}

// Up to n numbers from the start of a line, as scanf's "%lf %lf ..." takes
// them; the count taken.
int LeadingNumbers(const std::string& line, int n, double* values)
{
    const char* at = line.c_str();
    for (int k = 0; k < n; ++k) {
        char* stop = nullptr;
        values[k] = CStrtod(at, &stop);
        // No conversion took place. The line "1 2 abc" returns 2, and "1,2,3" returns 1, since
        // strtod skips blanks before a number but no comma.
        if (stop == at)
            return k;
        at = stop;
    }
    return n;
}

// Drops a point with a NaN or an infinity in any coordinate without calling it an error: PCD files
// mark missing returns with NaN. Callers that compare with a declared count must therefore count
// rows, not points.size().
void KeepFinite(std::vector<Eigen::Vector3d>& points, double x, double y, double z)
{
    if (std::isfinite(x) && std::isfinite(y) && std::isfinite(z))
        points.emplace_back(x, y, z);
}

// Puts the value together byte by byte, so neither the host's byte order nor the alignment of at
// matters. size is 8 at most, and the unused high bits of the result are 0. The caller makes sure
// that the bytes exist.
uint64_t LittleEndian(const unsigned char* at, int size)
{
    uint64_t v = 0;
    for (int k = size - 1; k >= 0; --k)
        v = (v << 8) | at[k];
    return v;
}

// The first byte is the most significant: the bytes 01 02 give 258 here and 513 in LittleEndian.
uint64_t BigEndian(const unsigned char* at, int size)
{
    uint64_t v = 0;
    for (int k = 0; k < size; ++k)
        v = (v << 8) | at[k];
    return v;
}

// How FromBits interprets a bit pattern; shared by the PLY types and the PCD type letters.
enum class Kind { kSigned, kUnsigned, kFloat };

// The bits of a value of size bytes, as a double.
double FromBits(uint64_t bits, Kind kind, int size)
{
    if (kind == Kind::kFloat) {
        if (size == 4) {
            // Narrowed first, so that memcpy takes the low 32 bits on a host of either byte order.
            // memcpy keeps the bit pattern, where a cast to float would convert the integer's
            // value.
            const auto narrow = static_cast<uint32_t>(bits);
            float f = 0;
            std::memcpy(&f, &narrow, sizeof f);
            return f;
        }
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    // A double keeps 53 significant bits, so a large 8-byte integer, which a PCD field may hold,
    // is rounded.
    if (kind == Kind::kUnsigned)
        return static_cast<double>(bits);
    // Moves the value's sign bit to the top and back down. For one byte the shift is 56: 0xFF
    // becomes -1 and 0x7F stays 127. An 8-byte value is shifted by 0.
    const int shift = 64 - 8 * size;  // sign extension
    return static_cast<double>(static_cast<int64_t>(bits << shift) >> shift);
}

// ---------------------------------------------------------------- PLY

struct PlyType {
    const char* name;
    int size;
    Kind kind;
    // The range a text value must lie in. Binary values are not tested against it, since an
    // integer's width already bounds it.
    double lowest;
    double highest;
};

// Each type stands here under both of its names. The lower bound of a float is -FLT_MAX, because
// FLT_MIN is the smallest positive normal value, not the most negative one.
const PlyType kPlyTypes[] = {
    {"char", 1, Kind::kSigned, INT8_MIN, INT8_MAX},        {"int8", 1, Kind::kSigned, INT8_MIN, INT8_MAX},
    {"uchar", 1, Kind::kUnsigned, 0, UINT8_MAX},           {"uint8", 1, Kind::kUnsigned, 0, UINT8_MAX},
    {"short", 2, Kind::kSigned, INT16_MIN, INT16_MAX},     {"int16", 2, Kind::kSigned, INT16_MIN, INT16_MAX},
    {"ushort", 2, Kind::kUnsigned, 0, UINT16_MAX},         {"uint16", 2, Kind::kUnsigned, 0, UINT16_MAX},
    {"int", 4, Kind::kSigned, INT32_MIN, INT32_MAX},       {"int32", 4, Kind::kSigned, INT32_MIN, INT32_MAX},
    {"uint", 4, Kind::kUnsigned, 0, UINT32_MAX},           {"uint32", 4, Kind::kUnsigned, 0, UINT32_MAX},
    {"float", 4, Kind::kFloat, -FLT_MAX, FLT_MAX},         {"float32", 4, Kind::kFloat, -FLT_MAX, FLT_MAX},
    {"double", 8, Kind::kFloat, -DBL_MAX, DBL_MAX},        {"float64", 8, Kind::kFloat, -DBL_MAX, DBL_MAX},
};

// The result points into the static table, so properties can keep it without owning it; nullptr
// means an unknown name.
const PlyType* FindPlyType(const std::string& name)
{
    for (const PlyType& t : kPlyTypes) {
        if (name == t.name)
            return &t;
    }
    return nullptr;
}

struct PlyProperty {
    std::string name;
    // For a list, this is the type of its items.
    const PlyType* type = nullptr;
    const PlyType* lengthType = nullptr;  // set for a list
};

struct PlyElement {
    std::string name;
    uint64_t count = 0;
    // In the order of the header, which is also the order of the values within an entry.
    std::vector<PlyProperty> properties;
};

// kNone stands for "no format line yet": it lets the header reader refuse both a second format
// line and a header without one.
enum class PlyFormat { kNone, kAscii, kLittleEndian, kBigEndian };

struct PlyHeader {
    PlyFormat format = PlyFormat::kNone;
    std::vector<PlyElement> elements;
    size_t dataStart = 0;
};

// A line that is not understood refuses the file, because a property left out would shift every
// value after it. Branches that accept their line leave with continue; whatever falls through
// reaches the refusal at the end of the loop.
bool ReadPlyHeader(const std::string& bytes, PlyHeader& header, std::string& reason)
{
    size_t pos = 0;
    std::string line;
    if (!NextLine(bytes, pos, line) || Words(line) != std::vector<std::string>{"ply"}) {
        reason = "no \"ply\" first line";
        return false;
    }
    while (NextLine(bytes, pos, line)) {
        const std::vector<std::string> w = Words(line);
        if (w.empty() || w[0] == "comment" || w[0] == "obj_info")
            continue;
        if (w[0] == "end_header" && w.size() == 1) {
            if (header.format == PlyFormat::kNone) {
                reason = "no format line";
                return false;
            }
            header.dataStart = pos;
            return true;
        }
        // The version is compared as text. An unknown encoding leaves the format at kNone and so
        // ends in the refusal below.
        if (w[0] == "format" && w.size() == 3 && header.format == PlyFormat::kNone && w[2] == "1.0") {
            if (w[1] == "ascii")
                header.format = PlyFormat::kAscii;
            else if (w[1] == "binary_little_endian")
                header.format = PlyFormat::kLittleEndian;
            else if (w[1] == "binary_big_endian")
                header.format = PlyFormat::kBigEndian;
            if (header.format != PlyFormat::kNone)
                continue;
        } else if (w[0] == "element" && w.size() == 3) {
            // Added to the header once its count has been read, so a bad count leaves no
            // half-filled element behind.
            PlyElement e;
            e.name = w[1];
            if (ParseCount(w[2], e.count)) {
                header.elements.push_back(e);
                continue;
            }
        } else if (w[0] == "property" && !header.elements.empty()) {
            PlyProperty p;
            // The number of words tells the two forms apart: "property float x" has three,
            // "property list uchar int vertex_indices" has five.
            if (w.size() == 3 && w[1] != "list") {
                p.name = w[2];
                p.type = FindPlyType(w[1]);
            } else if (w.size() == 5 && w[1] == "list") {
                p.name = w[4];
                p.lengthType = FindPlyType(w[2]);
                // Stays null when either type of the list is unknown, so the single test below
                // covers both.
                p.type = p.lengthType ? FindPlyType(w[3]) : nullptr;
            }
            if (p.type) {
                header.elements.back().properties.push_back(p);
                continue;
            }
        }
        reason = "header line " + Quoted(line) + " not understood";
        return false;
    }
    reason = "no end_header";
    return false;
}

// The smallest share of the data one entry of e takes: bytes, or in text values
// (each at least a character and a blank).
uint64_t PlyEntryMinimum(const PlyElement& e, bool text)
{
    // Three floats and one list with a uchar length give 12 + 1 = 13 bytes, or 4 text values. The
    // list's items add nothing, since it may be empty.
    uint64_t unit = 0;
    for (const PlyProperty& p : e.properties)
        unit += text ? 1 : static_cast<uint64_t>((p.lengthType ? p.lengthType : p.type)->size);
    return unit;
}

// Every element's declared entries must fit the data before any is read: the
// counts size the point list, and an entry without properties takes no bytes,
// so rows of them would be read for ever.
bool PlyCountsFit(const PlyHeader& header, size_t dataBytes, std::string& reason)
{
    const bool text = header.format == PlyFormat::kAscii;
    // The last value needs no blank after it, so d bytes hold at most (d + 1) / 2 values: "1 2 3"
    // has 5 bytes and 3 values.
    uint64_t have = text ? (static_cast<uint64_t>(dataBytes) + 1) / 2 : dataBytes;
    const char* const unitName = text ? " values" : " bytes";
    for (const PlyElement& e : header.elements) {
        if (e.count > 0 && e.properties.empty()) {
            reason = "element " + e.name + " declares " + std::to_string(e.count) + " entries and no property";
            return false;
        }
        const uint64_t unit = PlyEntryMinimum(e, text);
        if (!Fits(e.count, unit, have)) {
            reason = "element " + e.name + " declares " + std::to_string(e.count) + " entries of at least " +
                     std::to_string(unit) + unitName + ", only " + std::to_string(have) + unitName +
                     " are left for them";
            return false;
        }
        // Later elements are measured against what is left. The product cannot wrap or exceed
        // have, as Fits has just accepted it.
        have -= e.count * unit;
    }
    return true;
}

// The data's values one after another, in the file's encoding.
class PlyValues {
public:
    PlyValues(const std::string& bytes, size_t pos, PlyFormat format) : m_bytes(bytes), m_pos(pos), m_format(format) {}

    // False at the end of the data or on a text value that is no number of its type.
    bool Next(const PlyType& type, double& value, std::string& reason)
    {
        if (m_format == PlyFormat::kAscii)
            return NextText(type, value, reason);
        const auto size = static_cast<size_t>(type.size);
        // m_pos does not pass the end of the bytes, so this subtraction cannot wrap, and m_pos
        // stays put when the value is cut off.
        if (m_bytes.size() - m_pos < size) {
            reason = "the data ends";
            return false;
        }
        // Read as unsigned char: a plain char of 0x80 or more could be negative and would spoil
        // the bits it is combined with.
        const auto* at = reinterpret_cast<const unsigned char*>(m_bytes.data() + m_pos);
        const uint64_t bits = m_format == PlyFormat::kBigEndian ? BigEndian(at, type.size) : LittleEndian(at, type.size);
        value = FromBits(bits, type.kind, type.size);
        m_pos += size;
        return true;
    }

private:
    bool NextText(const PlyType& type, double& value, std::string& reason)
    {
        // Line ends are blanks like the others, so a text entry may be spread over several lines;
        // what counts is the number of values, not of lines.
        while (m_pos < m_bytes.size() && IsBlank(m_bytes[m_pos]))
            ++m_pos;
        const char* const begin = m_bytes.data() + m_pos;
        while (m_pos < m_bytes.size() && !IsBlank(m_bytes[m_pos]))
            ++m_pos;
        const char* const end = m_bytes.data() + m_pos;
        if (begin == end) {
            reason = "the data ends";
            return false;
        }
        bool read = false;
        if (type.kind == Kind::kFloat) {
            read = WholeDouble(begin, end, value);
        } else {
            // An integer type takes whole numbers: for "3.0" strtoll stops at the point, stop
            // differs from end, and the value is refused.
            char* stop = nullptr;
            // strtoll reports overflow through errno but does not reset it on success, so an old
            // error would otherwise refuse a good value.
            errno = 0;
            const long long n = std::strtoll(begin, &stop, 10);
            read = stop == end && errno == 0;
            value = static_cast<double>(n);
        }
        // NaN passes: it is a float, and dropped with its point.
        if (read && !(value < type.lowest || value > type.highest))
            return true;
        reason = Quoted(begin, end) + " is no " + type.name;
        return false;
    }

    // A reference, not a copy: the bytes must outlive this object.
    const std::string& m_bytes;
    size_t m_pos;
    PlyFormat m_format;
};

// Index of the scalar property name of e, or -1.
int ScalarProperty(const PlyElement& e, const char* name)
{
    int found = -1;
    for (size_t i = 0; i < e.properties.size(); ++i) {
        if (e.properties[i].name != name)
            continue;
        // A second property of the same name, or a list, leaves no single coordinate to read; the
        // caller gets the same -1 as for a missing name.
        if (found >= 0 || e.properties[i].lengthType)
            return -1;
        found = static_cast<int>(i);
    }
    return found;
}

// Elements are read in file order from the first one, because lists make entries vary in length
// and the start of the vertices is known only after reading what stands before them. An entry that
// cannot be read fails the whole file, even one that follows the vertices.
bool ReadPly(const std::string& bytes, std::vector<Eigen::Vector3d>& points, std::string& reason)
{
    PlyHeader header;
    if (!ReadPlyHeader(bytes, header, reason) || !PlyCountsFit(header, bytes.size() - header.dataStart, reason))
        return false;
    const PlyElement* vertex = nullptr;
    for (const PlyElement& e : header.elements) {
        if (e.name != "vertex")
            continue;
        if (vertex) {
            reason = "two vertex elements";
            return false;
        }
        vertex = &e;
    }
    if (!vertex) {
        reason = "no vertex element";
        return false;
    }
    int axis[3] = {-1, -1, -1};
    // With 0 vertices no coordinates are asked for: the read can succeed with an empty list,
    // though the other elements must still be readable.
    if (vertex->count > 0) {
        const char* const names[3] = {"x", "y", "z"};
        for (int k = 0; k < 3; ++k) {
            axis[k] = ScalarProperty(*vertex, names[k]);
            if (axis[k] < 0) {
                reason = std::string("the vertex element has no single scalar property ") + names[k];
                return false;
            }
        }
    }
    // Bounded by the data: the counts fit it.
    points.reserve(vertex->count);
    PlyValues values(bytes, header.dataStart, header.format);
    for (const PlyElement& e : header.elements) {
        // Compared by address: vertex points into header.elements, which no longer changes once
        // the header has been read.
        const bool isVertex = &e == vertex;
        for (uint64_t row = 0; row < e.count; ++row) {
            double xyz[3] = {0, 0, 0};
            for (size_t i = 0; i < e.properties.size(); ++i) {
                const PlyProperty& p = e.properties[i];
                std::string why;
                double value = 0;
                bool read = true;
                if (p.lengthType) {
                    double length = 0;
                    read = values.Next(*p.lengthType, length, why);
                    // The length may have any PLY type, floats included, so -1 and 2.5 must be
                    // refused here. The comparison is worded so that NaN fails as well.
                    if (read && !(length >= 0 && std::floor(length) == length)) {
                        why = "list length " + std::to_string(length) + " is no count";
                        read = false;
                    }
                    // The data bounds this loop: an item takes at least one byte, so a length that
                    // is too large ends when Next finds no more.
                    for (double k = 0; read && k < length; ++k)
                        read = values.Next(*p.type, value, why);
                } else {
                    read = values.Next(*p.type, value, why);
                }
                if (!read) {
                    reason = "element " + e.name + " entry " + std::to_string(row) + ", property " + p.name + ": " + why;
                    points.clear();
                    return false;
                }
                // Every property is read, wanted or not, because reading it is what moves the
                // position on; the axis indexes pick out the three to keep.
                for (int k = 0; k < 3; ++k) {
                    if (isVertex && axis[k] == static_cast<int>(i))
                        xyz[k] = value;
                }
            }
            if (isVertex)
                KeepFinite(points, xyz[0], xyz[1], xyz[2]);
        }
    }
    return true;
}

// ---------------------------------------------------------------- PCD

struct PcdField {
    std::string name;
    uint64_t size = 0;
    char type = 0;
    // Stays 1 when the header has no COUNT line.
    uint64_t count = 1;
    uint64_t offset = 0;  // bytes before it in a point
    uint64_t index = 0;   // values before it in a text row
};

enum class PcdData { kAscii, kBinary, kCompressed };

struct PcdHeader {
    std::vector<PcdField> fields;
    uint64_t points = 0;
    uint64_t stride = 0;  // bytes a point
    uint64_t values = 0;  // values a text row
    PcdData data = PcdData::kAscii;
    size_t dataStart = 0;
    // Point into fields above, in the order x, y, z. A copied header would keep pointing into the
    // original's fields.
    const PcdField* axis[3] = {nullptr, nullptr, nullptr};
};

// Admits the sizes that FromBits can turn into a number. PCD fields may have 8-byte integers,
// which the PLY table does not list.
bool PcdSizeFits(char type, uint64_t size)
{
    if (type == 'F')
        return size == 4 || size == 8;
    return (type == 'I' || type == 'U') && (size == 1 || size == 2 || size == 4 || size == 8);
}

// The header's fields with their sizes, types and counts, checked together.
bool BuildPcdFields(const std::vector<std::string>& names, const std::vector<std::string>& sizes,
                    const std::vector<std::string>& types, const std::vector<std::string>& counts,
                    PcdHeader& header, std::string& reason)
{
    // Refusing an empty list here, and a count of 0 below, keeps header.values at 1 or more;
    // ReadPcdText divides by it.
    if (names.empty() || sizes.size() != names.size() || types.size() != names.size() ||
        (!counts.empty() && counts.size() != names.size())) {
        reason = "FIELDS, SIZE, TYPE and COUNT do not list the same number of fields";
        return false;
    }
    for (size_t i = 0; i < names.size(); ++i) {
        PcdField f;
        f.name = names[i];
        // A type word of any other length becomes '?', which PcdSizeFits refuses for every size.
        f.type = types[i].size() == 1 ? types[i][0] : '?';
        if (!ParseCount(sizes[i], f.size) || !PcdSizeFits(f.type, f.size) ||
            (!counts.empty() && (!ParseCount(counts[i], f.count) || f.count == 0 || f.count > kPcdMaxFieldCount))) {
            reason = "field " + Quoted(f.name) + " has no readable SIZE, TYPE or COUNT";
            return false;
        }
        // The running totals are the field's own position. Four 4-byte fields with COUNT 1 get
        // offsets 0, 4, 8 and 12 and leave a stride of 16; a field with COUNT 3 moves the index of
        // the next one on by 3.
        f.offset = header.stride;
        f.index = header.values;
        header.stride += f.size * f.count;
        header.values += f.count;
        header.fields.push_back(f);
    }
    const char* const axes[3] = {"x", "y", "z"};
    // Done after the last push_back, since a vector that grows may move its elements and leave
    // earlier pointers dangling.
    for (int k = 0; k < 3; ++k) {
        for (const PcdField& f : header.fields) {
            if (f.name != axes[k])
                continue;
            if (header.axis[k]) {
                reason = std::string("two fields ") + axes[k];
                return false;
            }
            header.axis[k] = &f;
        }
        if (!header.axis[k]) {
            reason = std::string("no field ") + axes[k];
            return false;
        }
    }
    return true;
}

// Gathers the words of each key in whatever order the lines come and checks them against each
// other once DATA has closed the header. Unknown keys, repeated keys and malformed lines refuse
// the file.
bool ReadPcdHeader(const std::string& bytes, PcdHeader& header, std::string& reason)
{
    std::vector<std::string> names, sizes, types, counts, seen;
    uint64_t width = 0, height = 1, points = 0;
    bool haveWidth = false, havePoints = false, haveData = false;
    size_t pos = 0;
    std::string line;
    // haveData is tested first, so no line is taken after DATA and pos stays on the first data
    // byte.
    while (!haveData && NextLine(bytes, pos, line)) {
        std::vector<std::string> w = Words(line);
        if (w.empty() || w[0][0] == '#')
            continue;
        // COLUMNS is treated as another name for FIELDS, so a header with both counts as a repeat.
        const std::string key = w[0] == "COLUMNS" ? "FIELDS" : w[0];
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
            reason = "header line " + Quoted(line) + " repeats " + key;
            return false;
        }
        seen.push_back(key);
        w.erase(w.begin());
        bool understood = true;
        if (key == "VERSION") {
            understood = w.size() == 1;
        } else if (key == "FIELDS" || key == "SIZE" || key == "TYPE" || key == "COUNT") {
            std::vector<std::string>& list = key == "FIELDS" ? names : key == "SIZE" ? sizes : key == "TYPE" ? types : counts;
            list = w;
        } else if (key == "WIDTH" || key == "HEIGHT" || key == "POINTS") {
            // A reference to the variable the key stands for: ParseCount writes the number
            // straight into it.
            uint64_t& n = key == "WIDTH" ? width : key == "HEIGHT" ? height : points;
            understood = w.size() == 1 && ParseCount(w[0], n);
            haveWidth = haveWidth || key == "WIDTH";
            havePoints = havePoints || key == "POINTS";
        } else if (key == "VIEWPOINT") {
            // The seven values are counted but not applied, so the points stay in the coordinates
            // the file stores.
            understood = w.size() == 7;
        } else if (key == "DATA" && w.size() == 1) {
            haveData = true;
            if (w[0] == "ascii")
                header.data = PcdData::kAscii;
            else if (w[0] == "binary")
                header.data = PcdData::kBinary;
            else if (w[0] == "binary_compressed")
                header.data = PcdData::kCompressed;
            else
                understood = false;
        } else {
            understood = false;
        }
        if (!understood) {
            reason = "header line " + Quoted(line) + " not understood";
            return false;
        }
    }
    if (!haveData) {
        reason = "no DATA line";
        return false;
    }
    if (!BuildPcdFields(names, sizes, types, counts, header, reason))
        return false;
    // The count is declared twice over; a reader that trusted either one alone
    // would size the cloud by a number the other contradicts.
    if (haveWidth && height != 0 && width > UINT64_MAX / height) {
        reason = "WIDTH x HEIGHT overflows";
        return false;
    }
    // WIDTH 640 and HEIGHT 480 must come with POINTS 307200. The product is known not to wrap
    // after the test above.
    if (haveWidth && havePoints && width * height != points) {
        reason = "WIDTH " + std::to_string(width) + " x HEIGHT " + std::to_string(height) + " is not POINTS " +
                 std::to_string(points);
        return false;
    }
    if (!haveWidth && !havePoints) {
        reason = "neither WIDTH nor POINTS";
        return false;
    }
    // HEIGHT starts at 1, so WIDTH 500 alone means 500 points. HEIGHT without WIDTH does not make
    // a count.
    header.points = havePoints ? points : width * height;
    header.dataStart = pos;
    return true;
}

double PcdValue(const unsigned char* at, const PcdField& f)
{
    const Kind kind = f.type == 'F' ? Kind::kFloat : f.type == 'I' ? Kind::kSigned : Kind::kUnsigned;
    const int size = static_cast<int>(f.size);
    return FromBits(LittleEndian(at, size), kind, size);
}

bool ReadPcdText(const std::string& bytes, const PcdHeader& h, std::vector<Eigen::Vector3d>& points,
                 std::string& reason)
{
    size_t pos = h.dataStart;
    // A row is at least a character and a blank per value.
    points.reserve(std::min<uint64_t>(h.points, (bytes.size() - pos + 1) / (2 * h.values)));
    uint64_t rows = 0;
    // Stops at the declared count; lines after the last declared point are not looked at.
    while (rows < h.points && pos < bytes.size()) {
        size_t eol = bytes.find('\n', pos);
        if (eol == std::string::npos)
            eol = bytes.size();
        uint64_t n = 0;
        // Start and end of the x, y and z words, noted while the line's values are counted. The
        // other words are not converted, so their content does not matter.
        const char* found[3][2] = {};
        for (size_t i = pos; i < eol;) {
            while (i < eol && IsBlank(bytes[i]))
                ++i;
            if (i == eol)
                break;
            const size_t start = i;
            while (i < eol && !IsBlank(bytes[i]))
                ++i;
            for (int k = 0; k < 3; ++k) {
                // index counts values, not fields: after a field with COUNT 3 in first place, the
                // next field's word is number 3.
                if (h.axis[k]->index == n) {
                    found[k][0] = bytes.data() + start;
                    found[k][1] = bytes.data() + i;
                }
            }
            ++n;
        }
        // One past the size when the last line has no line feed; the loop's condition then ends
        // the walk.
        pos = eol + 1;
        // A blank line is no row and does not count towards POINTS.
        if (n == 0)
            continue;
        // Past this test every axis index has been met, so no pointer in found is null. Values
        // beyond the declared fields are ignored.
        if (n < h.values) {
            reason = "row " + std::to_string(rows) + " holds " + std::to_string(n) + " values, the fields " +
                     std::to_string(h.values);
            points.clear();
            return false;
        }
        double xyz[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            if (!WholeDouble(found[k][0], found[k][1], xyz[k])) {
                reason = "row " + std::to_string(rows) + ": " + Quoted(found[k][0], found[k][1]) + " is no number";
                points.clear();
                return false;
            }
        }
        KeepFinite(points, xyz[0], xyz[1], xyz[2]);
        // Counts the row even if KeepFinite dropped its point, as POINTS includes such rows.
        ++rows;
    }
    if (rows < h.points) {
        reason = "POINTS " + std::to_string(h.points) + ", the data holds " + std::to_string(rows) + " rows";
        points.clear();
        return false;
    }
    return true;
}

// LZF as PCD packs it: a control byte below 32 starts a run of that many + 1
// literal bytes; any other is a length (top three bits, 7 extended by the next
// byte) and the high bits of a distance back into what is unpacked so far.
bool LzfUnpack(const unsigned char* in, size_t size, size_t limit, std::string& out, std::string& reason)
{
    out.clear();
    // The caller has already bounded limit by the packed size, so a small file cannot ask for a
    // huge buffer.
    out.reserve(limit);
    size_t i = 0;
    while (i < size) {
        const unsigned control = in[i++];
        if (control < 32) {
            const size_t run = control + 1;
            // i stays within size and out within limit, so neither subtraction can wrap; adding
            // the run to a position instead would need an overflow check.
            if (size - i < run || limit - out.size() < run) {
                reason = "a literal run passes the end of the packed data or of its unpacked size";
                return false;
            }
            out.append(reinterpret_cast<const char*>(in + i), run);
            i += run;
            continue;
        }
        size_t length = control >> 5;
        if (length == 7 && i < size)
            length += in[i++];
        // The extra length byte may have been the last one, and the low byte of the distance must
        // still follow.
        if (i >= size) {
            reason = "a back-reference is cut off";
            return false;
        }
        // Control 0x20 followed by 0x00 gives length bits 1 and distance 0 + 0 + 1 = 1; with the 2
        // added below, the last byte is repeated three times.
        const size_t distance = ((control & 0x1fu) << 8) + in[i++] + 1;
        length += 2;
        if (distance > out.size() || limit - out.size() < length) {
            reason = "a back-reference points before the start or past the unpacked size";
            return false;
        }
        // Byte by byte: the source may overlap what is being written.
        const size_t from = out.size() - distance;
        // from stays fixed while out grows: after "ab", a distance of 2 and a length of 4 give
        // "ababab", the last two bytes being copies of ones just written.
        for (size_t k = 0; k < length; ++k)
            out.push_back(out[from + k]);
    }
    return true;
}

bool ReadPcdBinary(const std::string& bytes, const PcdHeader& h, std::vector<Eigen::Vector3d>& points,
                   std::string& reason)
{
    const uint64_t have = bytes.size() - h.dataStart;
    // This single test covers the loop below: every row and axis offset then lies within the data.
    // Bytes after the last point are ignored.
    if (!Fits(h.points, h.stride, have)) {
        reason = "POINTS " + std::to_string(h.points) + " x " + std::to_string(h.stride) +
                 " bytes, the data holds " + std::to_string(have) + " bytes";
        return false;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data() + h.dataStart);
    points.reserve(h.points);
    for (uint64_t i = 0; i < h.points; ++i) {
        const unsigned char* row = data + i * h.stride;
        KeepFinite(points, PcdValue(row + h.axis[0]->offset, *h.axis[0]), PcdValue(row + h.axis[1]->offset, *h.axis[1]),
                   PcdValue(row + h.axis[2]->offset, *h.axis[2]));
    }
    return true;
}

// Packed and unpacked sizes (32-bit little endian), then the LZF block of the
// fields one after another: all x, then all y, and so on.
bool ReadPcdCompressed(const std::string& bytes, const PcdHeader& h, std::vector<Eigen::Vector3d>& points,
                       std::string& reason)
{
    const uint64_t have = bytes.size() - h.dataStart;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data() + h.dataStart);
    if (have < 8) {
        reason = "compressed data without its sizes";
        return false;
    }
    const uint64_t packed = LittleEndian(data, 4);
    const uint64_t unpacked = LittleEndian(data + 4, 4);
    if (packed > have - 8) {
        reason = "compressed data of " + std::to_string(packed) + " bytes, the file holds " + std::to_string(have - 8);
        return false;
    }
    // 100 packed bytes may declare at most 8800. packed comes from 32 bits, so the product cannot
    // overflow.
    if (unpacked > packed * kLzfMaxExpansion) {
        reason = std::to_string(packed) + " packed bytes cannot unpack to " + std::to_string(unpacked);
        return false;
    }
    if (!Fits(h.points, h.stride, unpacked)) {
        reason = "POINTS " + std::to_string(h.points) + " x " + std::to_string(h.stride) +
                 " bytes, the data unpacks to " + std::to_string(unpacked) + " bytes";
        return false;
    }
    std::string raw;
    if (!LzfUnpack(data + 8, packed, unpacked, raw, reason))
        return false;
    // LzfUnpack refuses an overrun, but a block that ends early returns true. It has to be caught
    // here, because the offsets below rely on all the declared bytes being there.
    if (raw.size() != unpacked) {
        reason = "the data unpacks to " + std::to_string(raw.size()) + " bytes, not " + std::to_string(unpacked);
        return false;
    }
    const auto* base = reinterpret_cast<const unsigned char*>(raw.data());
    points.reserve(h.points);
    for (uint64_t i = 0; i < h.points; ++i) {
        double xyz[3];
        for (int k = 0; k < 3; ++k) {
            const PcdField& f = *h.axis[k];
            // A field's values for all points form one block, so its offset within a point is
            // scaled by the number of points. With 4-byte x, y, z and 100 points, y of point 5
            // starts at 4 x 100 + 5 x 4 = 420. For a COUNT above 1 the first entry is the one
            // read.
            xyz[k] = PcdValue(base + f.offset * h.points + i * f.size * f.count, f);
        }
        KeepFinite(points, xyz[0], xyz[1], xyz[2]);
    }
    return true;
}

bool ReadPcd(const std::string& bytes, std::vector<Eigen::Vector3d>& points, std::string& reason)
{
    PcdHeader header;
    if (!ReadPcdHeader(bytes, header, reason))
        return false;
    switch (header.data) {
    case PcdData::kAscii:
        return ReadPcdText(bytes, header, points, reason);
    case PcdData::kBinary:
        return ReadPcdBinary(bytes, header, points, reason);
    case PcdData::kCompressed:
        return ReadPcdCompressed(bytes, header, points, reason);
    }
    return false;
}

// ---------------------------------------------------------------- text formats

// A point a line of `numbers` numbers, x y z first; other lines are skipped.
bool ReadNumberLines(const std::string& bytes, int numbers, std::vector<Eigen::Vector3d>& points)
{
    size_t pos = 0;
    std::string line;
    // Room for the widest line asked for; numbers must not exceed 6.
    double v[6];
    while (NextLine(bytes, pos, line)) {
        // For six-number formats a line with just x y z is skipped too, although the last three
        // numbers are not kept.
        if (LeadingNumbers(line, numbers, v) == numbers)
            KeepFinite(points, v[0], v[1], v[2]);
    }
    // Skipped lines are not reported: a file without a single usable line gives an empty list and
    // still true.
    return true;
}

// The count on the first line, then a point a line.
bool ReadPts(const std::string& bytes, std::vector<Eigen::Vector3d>& points, std::string& reason)
{
    size_t pos = 0;
    std::string line;
    uint64_t count = 0;
    std::vector<std::string> first;
    if (NextLine(bytes, pos, line))
        first = Words(line);
    // The count must stand alone: "100" is taken, "100 points" is not. Empty input leaves first
    // empty and is refused here as well.
    if (first.size() != 1 || !ParseCount(first[0], count)) {
        reason = "the first line " + Quoted(line) + " is no point count";
        return false;
    }
    // A row is at least "0 0 0" and its line end.
    points.reserve(std::min<uint64_t>(count, (bytes.size() - pos) / 6));
    uint64_t rows = 0;
    double v[3];
    while (rows < count && NextLine(bytes, pos, line)) {
        // Numbers after the third, such as an intensity or a colour, are ignored. A blank line
        // within the declared rows is an error here, unlike in a PCD text.
        if (LeadingNumbers(line, 3, v) != 3) {
            reason = "row " + std::to_string(rows) + " " + Quoted(line) + " holds no x y z";
            points.clear();
            return false;
        }
        KeepFinite(points, v[0], v[1], v[2]);
        // Rows are counted apart from the points, so one dropped as not finite still counts
        // towards the declared number.
        ++rows;
    }
    if (rows < count) {
        reason = "the count is " + std::to_string(count) + ", the data holds " + std::to_string(rows) + " rows";
        points.clear();
        return false;
    }
    return true;
}

}  // namespace

// Both outputs are cleared first, so nothing from an earlier call survives. True means the data
// could be read, not that there are points: the list may be empty. The format must match in lower
// case, without a dot.
bool ReadCloudFileData(const std::string& format, const std::string& bytes,
                       std::vector<Eigen::Vector3d>& points, std::string& reason)
{
    points.clear();
    reason.clear();
    if (format == "ply")
        return ReadPly(bytes, points, reason);
    if (format == "pcd")
        return ReadPcd(bytes, points, reason);
    if (format == "xyz")
        return ReadNumberLines(bytes, 3, points);
    if (format == "xyzn" || format == "xyzrgb")
        return ReadNumberLines(bytes, 6, points);
    if (format == "pts")
        return ReadPts(bytes, points, reason);
    reason = "no reader for the extension " + Quoted(format);
    return false;
}
