// Whether a cloud file's bytes hold the points its header declares, checked
// before Open3D reads it.

#include <gtest/gtest.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/io/PointCloudIO.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "../TempDir.h"
#include "algorithm/CloudFileCheck.h"

namespace {

// One row of a test table: a whole cloud file held in memory and the verdict it must get. The name
// is a bare pointer, so it has to come from a string literal or something else that outlives the
// table.
struct FitCase {
    const char* name;
    std::string bytes;
    CloudFit fit;
};

// Runs each row through CheckCloudFileData without writing a file. The checks are EXPECTs, so a
// failing row does not hide the rows after it.
void ExpectFits(const char* format, const std::vector<FitCase>& cases)
{
    for (const FitCase& c : cases) {
        // The rows share the assertions below, so the trace is what tells a failing row by its
        // name.
        SCOPED_TRACE(c.name);
        const CloudFitResult result = CheckCloudFileData(format, c.bytes);
        // The casts give gtest plain numbers to compare and print for a scoped enum.
        EXPECT_EQ(static_cast<int>(c.fit), static_cast<int>(result.fit)) << result.reason;
        // A refusal must say why. For the other verdicts the reason is printed on failure but not
        // judged.
        if (c.fit == CloudFit::kImpossible) {
            EXPECT_FALSE(result.reason.empty());
        }
    }
}

// Joins by length, not up to a terminator, so units full of zero bytes such as kXyz come out
// whole. Zero times gives an empty string.
std::string Repeat(const std::string& unit, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += unit;
    return out;
}

// ---------------------------------------------------------------- PLY

std::string Ply(const std::string& format, const std::string& elements, const std::string& data)
{
    // The elements text must end in its own newline, since end_header is glued straight to it. The
    // data begins at the byte after end_header's newline, so its length is exactly what the header
    // is measured against.
    return "ply\nformat " + format + " 1.0\n" + elements + "end_header\n" + data;
}

std::string Vertices(const std::string& count)
{
    // The count is text so that a row can declare "-1" or a number too long for any integer type.
    // A row takes 12 bytes or 3 values. Property lines appended by a caller still belong to this
    // element and widen the vertex.
    return "element vertex " + count + "\nproperty float x\nproperty float y\nproperty float z\n";
}

// A one-byte list length followed by 4-byte indices: an empty face takes 1 byte and a triangle 1 +
// 3 * 4 = 13.
const char kFace[] = "element face 1\nproperty list uchar int vertex_indices\n";
// Built with the count constructor, because a literal of zero bytes would end at the first one.
const std::string kXyz(12, '\0');  // one binary vertex of Vertices()

// count * 12 and count * 3 wrap around 2^64 to 8 and 2: a product taken
// without care would find them in a few bytes.
const char kWrapsTimes12[] = "1537228672809129302";
// Both numbers fit in 64 bits themselves, so parsing them succeeds and only the multiplication can
// go wrong. The rows that use them hold 36 bytes or 9 values, more than the wrapped 8 or 2, so a
// wrapped product would pass as fitting.
const char kWrapsTimes3[] = "6148914691236517206";

// Sets each declared vertex count against data that is exact, one unit short, or hopelessly short,
// in both binary orders and in text.
TEST(CloudFileCheck, PlyDeclaredCountsMustFitTheData)
{
    std::vector<FitCase> cases;
    // The byte order changes the values but not the size of a row, so both formats must give the
    // same verdicts.
    for (const char* format : {"binary_little_endian", "binary_big_endian"}) {
        const std::string f = format;
        // 3 vertices * 12 bytes = 36 bytes, all present.
        cases.push_back({format, Ply(f, Vertices("3"), Repeat(kXyz, 3)), CloudFit::kFits});
        // Dropping one byte leaves 35 of 36, the smallest possible shortage.
        cases.push_back({format, Ply(f, Vertices("3"), Repeat(kXyz, 3).substr(1)), CloudFit::kImpossible});
        // Declares 24,000,000,000 bytes of vertices over a body of 36.
        cases.push_back({format, Ply(f, Vertices("2000000000"), Repeat(kXyz, 3)), CloudFit::kImpossible});
        cases.push_back({format, Ply(f, Vertices(kWrapsTimes12), Repeat(kXyz, 3)), CloudFit::kImpossible});
        // Binary data is counted in bytes, whatever they look like.
        cases.push_back({format, Ply(f, Vertices("3"), std::string(36, '\n')), CloudFit::kFits});
    }
    // Text is counted in values, however the lines break.
    cases.push_back({"ascii exact", Ply("ascii", Vertices("3"), "1 2 3\n4 5 6\n7 8 9\n"), CloudFit::kFits});
    // Nine values satisfy three vertices with no line break and no final newline.
    cases.push_back({"ascii on one line", Ply("ascii", Vertices("3"), "1 2 3 4 5 6 7 8 9"), CloudFit::kFits});
    // Eight values where nine are needed; the blank lines at the end must not count as values.
    cases.push_back({"ascii one value short", Ply("ascii", Vertices("3"), "1 2 3\n4 5 6\n7 8\n\n  \n"),
                     CloudFit::kImpossible});
    cases.push_back({"ascii huge", Ply("ascii", Vertices("2000000000"), "1 2 3\n"), CloudFit::kImpossible});
    cases.push_back({"ascii wraps", Ply("ascii", Vertices(kWrapsTimes3), "1 2 3\n4 5 6\n7 8 9\n"),
                     CloudFit::kImpossible});
    // Written out by hand because Ply() ends its lines with a bare newline. The carriage return
    // must not stick to a keyword or type, or "float\r" would be an unknown type.
    cases.push_back({"CRLF header",
                     "ply\r\nformat ascii 1.0\r\nelement vertex 2\r\nproperty float x\r\nproperty float y\r\n"
                     "property float z\r\nend_header\r\n1 2 3\r\n4 5 6\r\n",
                     CloudFit::kFits});
    ExpectFits("ply", cases);
}

// Checks that the size of a row is the sum of its properties and that elements other than vertex
// claim their part of the data too.
TEST(CloudFileCheck, PlyExtraPropertiesAndElementsNeedTheirShare)
{
    // x y z float, r g b uchar, a double: 23 bytes or 7 values a vertex.
    const std::string wide = Vertices("2") +
                             "property uchar red\nproperty uint8 green\nproperty uchar blue\n"
                             "property float64 intensity\n";
    // Three vertices take 36 bytes or 9 values, and the face after them at least 1 more byte or
    // value.
    const std::string faces = Vertices("3") + kFace;
    // The list length of a triangle as one binary byte; the 12 bytes after it in the table are its
    // three indices.
    const std::string face3(1, '\3');
    // Two wide vertices need 2 * 23 = 46 bytes or 14 values, so 45 bytes or 6 values fail. In
    // "faces huge" the vertices use 36 of 48 bytes, leaving 12 for two billion faces. In "faces
    // first" the face takes its length byte before the vertices, which leaves 35 of their 36. Rows
    // without properties need no data, so five markers fit here.
    ExpectFits("ply", {
        {"wide vertex exact", Ply("binary_little_endian", wide, std::string(46, 'A')), CloudFit::kFits},
        {"wide vertex short", Ply("binary_little_endian", wide, std::string(45, 'A')), CloudFit::kImpossible},
        {"wide vertex text", Ply("ascii", wide, "1 2 3 4 5 6 7\n1 2 3 4 5 6 7\n"), CloudFit::kFits},
        {"wide vertex text short", Ply("ascii", wide, "1 2 3\n1 2 3\n"), CloudFit::kImpossible},
        // A face is at least its list's count.
        {"face exact", Ply("binary_little_endian", faces, Repeat(kXyz, 3) + face3 + std::string(12, '\0')),
         CloudFit::kFits},
        {"empty face", Ply("binary_little_endian", faces, Repeat(kXyz, 3) + std::string(1, '\0')),
         CloudFit::kFits},
        {"face missing", Ply("binary_little_endian", faces, Repeat(kXyz, 3)), CloudFit::kImpossible},
        {"faces huge", Ply("binary_big_endian", Vertices("3") + "element face 2000000000\n"
                                                "property list uchar int vertex_indices\n",
                           Repeat(kXyz, 4)),
         CloudFit::kImpossible},
        {"face text", Ply("ascii", faces, "1 2 3\n4 5 6\n7 8 9\n3 0 1 2\n"), CloudFit::kFits},
        {"face text missing", Ply("ascii", faces, "1 2 3\n4 5 6\n7 8 9\n"), CloudFit::kImpossible},
        // Elements are counted in their order: the vertices cannot borrow the faces' bytes.
        {"faces first", Ply("binary_little_endian", std::string(kFace) + Vertices("3"), Repeat(kXyz, 3)),
         CloudFit::kImpossible},
        {"element without properties", Ply("ascii", Vertices("1") + "element marker 5\n", "1 2 3\n"),
         CloudFit::kFits},
    });
}

// A file with zero vertices is sound but useless, so it gets kNoPoints rather than kFits, provided
// that its other elements fit.
TEST(CloudFileCheck, PlyWithoutVerticesIsItsOwnResult)
{
    // The last row shows the order of the findings: zero vertices alone would give kNoPoints, but
    // the two billion faces over an empty body make it kImpossible.
    ExpectFits("ply", {
        {"text", Ply("ascii", Vertices("0"), ""), CloudFit::kNoPoints},
        {"binary", Ply("binary_big_endian", Vertices("0"), ""), CloudFit::kNoPoints},
        {"with empty faces", Ply("ascii", Vertices("0") + "element face 0\nproperty list uchar int v\n", ""),
         CloudFit::kNoPoints},
        // A count the data cannot hold is the stronger finding.
        {"with faces it cannot hold",
         Ply("binary_little_endian", Vertices("0") + "element face 2000000000\nproperty list uchar int v\n", ""),
         CloudFit::kImpossible},
    });
}

// Each row breaks the header in one way. The body mostly holds enough data for the declared count,
// so that the header has to be the cause of the refusal.
TEST(CloudFileCheck, PlyMalformedHeadersAreImpossible)
{
    // 24 bytes, enough for the two vertices declared in the binary rows that use it.
    const std::string data = Repeat(kXyz, 2);
    // "no end_header nor vertices" declares nothing that could run short, so the missing end line
    // must be refused on its own account. In "unknown list type" the item type is left out, and
    // the word vertex lands in its place.
    ExpectFits("ply", {
        {"empty file", "", CloudFit::kImpossible},
        {"no ply line", "format ascii 1.0\n" + Vertices("1") + "end_header\n1 2 3\n", CloudFit::kImpossible},
        {"no end_header text", "ply\nformat ascii 1.0\n" + Vertices("2") + "1 2 3\n4 5 6\n",
         CloudFit::kImpossible},
        {"no end_header binary", "ply\nformat binary_little_endian 1.0\n" + Vertices("2") + data,
         CloudFit::kImpossible},
        {"no end_header nor vertices", "ply\nformat ascii 1.0\n" + Vertices("0"), CloudFit::kImpossible},
        {"end_header cut off", "ply\nformat ascii 1.0\n" + Vertices("2") + "end_hea", CloudFit::kImpossible},
        {"unknown format", Ply("binary_middle_endian", Vertices("2"), data), CloudFit::kImpossible},
        {"no format", "ply\n" + Vertices("2") + "end_header\n" + data, CloudFit::kImpossible},
        {"negative count", Ply("ascii", Vertices("-1"), ""), CloudFit::kImpossible},
        // 2^64: read into 64 bits it would be 0 vertices.
        {"count of 20 digits", Ply("ascii", Vertices("18446744073709551616"), ""), CloudFit::kImpossible},
        {"count missing", Ply("ascii", "element vertex\nproperty float x\n", "1\n"), CloudFit::kImpossible},
        {"property first", Ply("ascii", "property float x\n" + Vertices("1"), "1 2 3\n"),
         CloudFit::kImpossible},
        {"unknown type", Ply("ascii", Vertices("1") + "property float128 w\n", "1 2 3 4\n"),
         CloudFit::kImpossible},
        {"unknown list type", Ply("ascii", Vertices("1") + "element face 1\nproperty list uchar vertex\n",
                                  "1 2 3\n0\n"),
         CloudFit::kImpossible},
    });
}

// ---------------------------------------------------------------- PCD

const char kXyzFields[] = "FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\n";

// Puts the header in a fixed order: fields, then dims, then VIEWPOINT and DATA. Both fields and
// dims must end in a newline. An empty kind leaves a DATA line with nothing after the keyword.
std::string Pcd(const std::string& dims, const std::string& kind, const std::string& data,
                const std::string& fields = kXyzFields)
{
    return "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\n" + fields + dims +
           "VIEWPOINT 0 0 0 1 0 0 0\nDATA " + kind + "\n" + data;
}

// An unorganised cloud: WIDTH * HEIGHT equals POINTS, so the two ways of declaring the count
// agree. As in Vertices(), the count is text to allow malformed numbers.
std::string Points(const std::string& n)
{
    return "WIDTH " + n + "\nHEIGHT 1\nPOINTS " + n + "\n";
}

// The PCD counterpart of the PLY count test, with one difference in text: points are counted by
// line, not by value.
TEST(CloudFileCheck, PcdDeclaredCountsMustFitTheData)
{
    // Without POINTS the count is WIDTH x HEIGHT.
    const std::string grid = "WIDTH 3\nHEIGHT 2\n";
    // The grid is 3 * 2 = 6 points or 72 bytes, so five points' 60 bytes fail. In "binary grid
    // overflows" 2^32 * 2^32 is 2^64, which wraps to 0 and would look like an empty cloud. A PCD
    // with zero points is kFits; this test does not expect PLY's kNoPoints for it.
    ExpectFits("pcd", {
        {"binary exact", Pcd(Points("3"), "binary", Repeat(kXyz, 3)), CloudFit::kFits},
        {"binary one byte short", Pcd(Points("3"), "binary", Repeat(kXyz, 3).substr(1)), CloudFit::kImpossible},
        {"binary huge", Pcd(Points("2000000000"), "binary", Repeat(kXyz, 3)), CloudFit::kImpossible},
        {"binary wraps", Pcd(Points(kWrapsTimes12), "binary", Repeat(kXyz, 3)), CloudFit::kImpossible},
        {"binary grid exact", Pcd(grid, "binary", Repeat(kXyz, 6)), CloudFit::kFits},
        {"binary grid short", Pcd(grid, "binary", Repeat(kXyz, 5)), CloudFit::kImpossible},
        {"binary grid overflows", Pcd("WIDTH 4294967296\nHEIGHT 4294967296\n", "binary", Repeat(kXyz, 3)),
         CloudFit::kImpossible},
        {"ascii exact", Pcd(Points("3"), "ascii", "1 2 3\n4 5 6\n7 8 9\n"), CloudFit::kFits},
        {"ascii without last newline", Pcd(Points("3"), "ascii", "1 2 3\n4 5 6\n7 8 9"), CloudFit::kFits},
        {"ascii short", Pcd(Points("3"), "ascii", "1 2 3\n4 5 6\n"), CloudFit::kImpossible},
        // One point a line: neither a short line nor blank lines make up for a missing one.
        {"ascii short line", Pcd(Points("3"), "ascii", "1 2 3\n4 5\n7 8 9\n"), CloudFit::kImpossible},
        {"ascii blank lines", Pcd(Points("3"), "ascii", "1 2 3\n\n  \n7 8 9\n\n"), CloudFit::kImpossible},
        {"ascii huge", Pcd(Points("2000000000"), "ascii", "1 2 3\n"), CloudFit::kImpossible},
        {"ascii grid exact", Pcd(grid, "ascii", Repeat("1 2 3\n", 6)), CloudFit::kFits},
        {"ascii grid short", Pcd(grid, "ascii", Repeat("1 2 3\n", 5)), CloudFit::kImpossible},
        {"no points", Pcd(Points("0"), "binary", ""), CloudFit::kFits},
    });
}

// The bytes of a point are the sum of SIZE * COUNT over the fields, and its values in text are the
// sum of COUNT.
TEST(CloudFileCheck, PcdPointSizeComesFromSizeAndCount)
{
    // 8 + 8 + 8 + 2 bytes, four values.
    const std::string mixed = "FIELDS x y z i\nSIZE 8 8 8 2\nTYPE F F F U\nCOUNT 1 1 1 1\n";
    // The mixed layout without its COUNT line: each field then counts once, so a point is still 26
    // bytes.
    const std::string noCount = "FIELDS x y z i\nSIZE 8 8 8 2\nTYPE F F F U\n";
    // 4 + 3 x 4 bytes, four values.
    const std::string array = "FIELDS x normal\nSIZE 4 4\nTYPE F F\nCOUNT 1 3\n";
    // Two mixed points need 52 bytes and two array points 2 * 16 = 32. The last two rows supply
    // enough bytes for what they declare, 12 and 48, so they must be refused for the header
    // itself: lists of unequal length, and a field size of 16.
    ExpectFits("pcd", {
        {"mixed exact", Pcd(Points("2"), "binary", std::string(52, 'A'), mixed), CloudFit::kFits},
        {"mixed short", Pcd(Points("2"), "binary", std::string(51, 'A'), mixed), CloudFit::kImpossible},
        {"COUNT left out", Pcd(Points("2"), "binary", std::string(52, 'A'), noCount), CloudFit::kFits},
        {"COUNT left out short", Pcd(Points("2"), "binary", std::string(51, 'A'), noCount),
         CloudFit::kImpossible},
        {"array exact", Pcd(Points("2"), "binary", std::string(32, 'A'), array), CloudFit::kFits},
        {"array short", Pcd(Points("2"), "binary", std::string(31, 'A'), array), CloudFit::kImpossible},
        {"array text", Pcd(Points("2"), "ascii", "1 2 3 4\n1 2 3 4\n", array), CloudFit::kFits},
        {"array text short line", Pcd(Points("2"), "ascii", "1 2 3 4\n1 2 3\n", array), CloudFit::kImpossible},
        {"SIZE and COUNT differ", Pcd(Points("1"), "binary", std::string(12, 'A'),
                                      "FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1\n"),
         CloudFit::kImpossible},
        {"SIZE too large", Pcd(Points("1"), "binary", std::string(48, 'A'),
                               "FIELDS x y z\nSIZE 16 16 16\nTYPE F F F\nCOUNT 1 1 1\n"),
         CloudFit::kImpossible},
    });
}

// The compressed block starts with its packed and unpacked sizes, both
// 32-bit little endian.
std::string Compressed(uint32_t packed, uint32_t unpacked, size_t have)
{
    // The packed size is what the header claims and have is the number of bytes that follow, kept
    // apart so that a row can make them disagree.
    std::string out;
    for (const uint32_t v : {packed, unpacked}) {
        // Shifts put the lowest byte first on any host: 36 becomes the bytes 36, 0, 0, 0.
        for (int k = 0; k < 4; ++k)
            out += static_cast<char>((v >> (8 * k)) & 0xff);
    }
    // The filler is not a valid LZF block: 'A' is 0x41, which begins a back-reference, and nothing
    // precedes it to copy. The kFits rows therefore pass on the sizes alone, without unpacking.
    return out + std::string(have, 'A');
}

// Two comparisons matter: the packed size against the bytes present, and the unpacked size against
// the points declared.
TEST(CloudFileCheck, PcdCompressedSizesMustFit)
{
    const std::string three = Points("3");  // 36 bytes unpacked
    // 40 unpacked bytes cover the 36 needed but 35 do not; 21 packed bytes are more than the 20
    // present. For the huge packed size, adding the 8 bytes of sizes in 32 bits would wrap to 7,
    // which would seem to fit. Cutting to 7 bytes leaves the second size incomplete.
    ExpectFits("pcd", {
        {"exact", Pcd(three, "binary_compressed", Compressed(20, 36, 20)), CloudFit::kFits},
        {"unpacks to more", Pcd(three, "binary_compressed", Compressed(20, 40, 20)), CloudFit::kFits},
        {"unpacks to less", Pcd(three, "binary_compressed", Compressed(20, 35, 20)), CloudFit::kImpossible},
        {"packed data cut off", Pcd(three, "binary_compressed", Compressed(21, 36, 20)), CloudFit::kImpossible},
        {"packed size huge", Pcd(three, "binary_compressed", Compressed(0xffffffffu, 36, 20)),
         CloudFit::kImpossible},
        {"sizes cut off", Pcd(three, "binary_compressed", Compressed(20, 36, 0).substr(0, 7)),
         CloudFit::kImpossible},
        {"no sizes", Pcd(three, "binary_compressed", ""), CloudFit::kImpossible},
        {"huge count", Pcd(Points("2000000000"), "binary_compressed", Compressed(20, 36, 20)),
         CloudFit::kImpossible},
    });
}

// Most bodies here hold the one point declared, so the verdict must come from the header.
TEST(CloudFileCheck, PcdMalformedHeadersAreImpossible)
{
    // In "POINTS not a number" WIDTH and HEIGHT are valid, but their product must not stand in for
    // a POINTS line that is present and unreadable.
    ExpectFits("pcd", {
        {"empty file", "", CloudFit::kImpossible},
        {"no DATA line", "VERSION 0.7\n" + std::string(kXyzFields) + Points("1") + "1 2 3\n",
         CloudFit::kImpossible},
        {"DATA without kind", Pcd(Points("1"), "", "1 2 3\n"), CloudFit::kImpossible},
        {"unknown DATA kind", Pcd(Points("1"), "binary_packed", std::string(12, 'A')), CloudFit::kImpossible},
        {"negative POINTS", Pcd(Points("-1"), "ascii", "1 2 3\n"), CloudFit::kImpossible},
        {"POINTS not a number", Pcd("WIDTH 1\nHEIGHT 1\nPOINTS one\n", "ascii", "1 2 3\n"),
         CloudFit::kImpossible},
        {"SIZE not a number", Pcd(Points("1"), "ascii", "1 2 3\n", "FIELDS x y z\nSIZE 4 four 4\n"),
         CloudFit::kImpossible},
    });
}

// The checker judges ply and pcd only. It must pass other formats rather than refuse what it
// cannot measure.
TEST(CloudFileCheck, OtherFormatsAreLeftToTheirReader)
{
    // The upper-case "PLY" is in the list because format names are matched exactly, in lower case.
    for (const char* format : {"xyz", "xyzn", "pts", "", "PLY"}) {
        SCOPED_TRACE(format);
        // The same bytes given as "ply" would be refused, so kFits shows that the content was not
        // looked at as PLY.
        EXPECT_EQ(static_cast<int>(CloudFit::kFits),
                  static_cast<int>(CheckCloudFileData(format, "ply\nelement vertex 2000000000\n").fit));
    }
}

// ---------------------------------------------------------------- against the reader

// LZF's literal runs: at most 32 bytes, each after a control byte of its length - 1.
std::string LzfLiterals(const std::string& raw)
{
    // A control byte below 32 marks a literal run, so no compressor is needed: 36 bytes become
    // runs of 32 and 4 with controls 31 and 3, 38 bytes in all.
    std::string out;
    for (size_t at = 0; at < raw.size(); at += 32) {
        // substr stops at the end of the input, so the last run may be shorter. It is never empty,
        // because the loop runs only while bytes remain, and size - 1 cannot go below 0.
        const std::string run = raw.substr(at, 32);
        out += static_cast<char>(run.size() - 1);
        out += run;
    }
    return out;
}

// The checker passes what Open3D reads whole, data after the declared points
// included; a checker that refused these would fail good captures.
TEST(CloudFileCheck, FilesThatOpen3DReadsWholePass)
{
    std::string floats;  // 1 2 3, 4 5 6, 7 8 9 as little-endian floats
    for (int i = 1; i <= 9; ++i) {
        const float f = static_cast<float>(i);
        // Copies the float as it lies in memory, so these files need a little-endian host to match
        // the formats they declare.
        floats.append(reinterpret_cast<const char*>(&f), sizeof f);
    }
    std::string compressed;  // the same points field by field, as PCD packs them
    // Regroups from point order to all x, all y, all z. For axis 1 and point 2 the offset is 2 *
    // 12 + 1 * 4 = 28, the eighth float, which is 8.
    for (int axis = 0; axis < 3; ++axis) {
        for (int point = 0; point < 3; ++point)
            compressed.append(floats, static_cast<size_t>(point * 12 + axis * 4), 4);
    }
    // 36 bytes of fields become a 38-byte block that really unpacks, unlike the filler of
    // Compressed(), which is called below with have = 0 and adds only the sizes.
    const std::string packed = LzfLiterals(compressed);
    // The format is part of the row because one loop covers both ply and pcd. Every row holds the
    // same three points, which is why the loop can check fixed values.
    const struct {
        const char* name;
        const char* format;
        std::string bytes;
    } cases[] = {
        {"binary ply", "ply", Ply("binary_little_endian", Vertices("3"), floats)},
        {"binary ply trailing", "ply", Ply("binary_little_endian", Vertices("3"), floats + "trailing")},
        {"ascii ply trailing", "ply", Ply("ascii", Vertices("3"), "1 2 3\n4 5 6\n7 8 9\n10 11\n")},
        {"ply with a face", "ply",
         Ply("binary_little_endian", Vertices("3") + kFace, floats + std::string(1, '\0'))},
        {"binary pcd trailing", "pcd", Pcd(Points("3"), "binary", floats + "trailing")},
        {"ascii pcd trailing", "pcd", Pcd(Points("3"), "ascii", "1 2 3\n4 5 6\n7 8 9\n10 11 12\n")},
        {"compressed pcd", "pcd",
         Pcd(Points("3"), "binary_compressed",
             Compressed(static_cast<uint32_t>(packed.size()), 36, 0) + packed)},
    };
    TempDir tmp("cloud_check");
    // Without a directory no row can run, so the test stops here.
    ASSERT_FALSE(tmp.dir().empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (tmp / (std::string("cloud.") + c.format)).string();
        {
            // The inner block closes and flushes the stream before Open3D opens the path. Binary
            // mode keeps newlines as they are, and truncation clears the previous row, since rows
            // of one format share a path.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << c.bytes;
        }
        open3d::geometry::PointCloud cloud;
        // The checker's verdict means something only if Open3D accepts the file, so a failure here
        // ends the test instead of being noted.
        ASSERT_TRUE(open3d::io::ReadPointCloud(path, cloud, open3d::io::ReadPointCloudOption(c.format)));
        // Exactly three: the trailing data must not turn into a fourth point.
        ASSERT_EQ(3u, cloud.points_.size());
        // The last point proves that the data was read to its declared end and, for the compressed
        // file, that the fields were regrouped properly.
        EXPECT_EQ(Eigen::Vector3d(7, 8, 9), cloud.points_[2]);

        // The checker gets the very bytes that Open3D has just read.
        const CloudFitResult result = CheckCloudFileData(c.format, c.bytes);
        EXPECT_EQ(static_cast<int>(CloudFit::kFits), static_cast<int>(result.fit)) << result.reason;
    }
}

}  // namespace
