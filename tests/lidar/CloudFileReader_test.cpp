// The cloud-file reader: the points come from one parse of the file's bytes
// that also checks them; what a header declares beyond its data is refused.

#include <gtest/gtest.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/io/PointCloudIO.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "../HostLocale.h"
#include "../TempDir.h"
#include "algorithm/CloudFileReader.h"

namespace {

using PointList = std::vector<Eigen::Vector3d>;

// What a file's bytes must give: its points, no point, or a refusal.
enum class Fit { kFits, kNoPoints, kImpossible };

// A file image and its expected outcome. The outcome is an enum local to this test, because the
// reader reports through a bool, a point list and a reason rather than through a verdict of its
// own.
struct FitCase {
    const char* name;
    std::string bytes;
    Fit fit;
};

// Maps the three outcomes onto what ReadCloudFileData gives: kFits is true with points, kNoPoints
// is true with an empty list, kImpossible is false with an empty list and a reason.
void ExpectFits(const char* format, const std::vector<FitCase>& cases)
{
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new list for each row, so that the capacity checked below comes from this row's read
        // alone.
        PointList points;
        std::string reason;
        const bool read = ReadCloudFileData(format, c.bytes, points, reason);
        // An empty cloud counts as a successful read; only kImpossible expects false.
        EXPECT_EQ(c.fit != Fit::kImpossible, read) << reason;
        // A vector keeps its capacity after being cleared, so the check below also catches a large
        // reservation that was later abandoned. For an empty file the bound is 0: nothing may be
        // allocated at all.
        if (c.fit == Fit::kImpossible) {
            EXPECT_FALSE(reason.empty());
            // Nothing was sized by the lie: the list holds no more than the bytes could.
            EXPECT_LE(points.capacity(), c.bytes.size());
        }
        // Holds for refusals too: points parsed before the error was found must not be left in the
        // list.
        EXPECT_EQ(c.fit == Fit::kFits, !points.empty());
    }
}

// Appends by length, so units with zero bytes are kept whole.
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
    // The version is fixed at 1.0 and the elements must bring their own final newline. Rows that
    // need another version or lack a header line write the header out themselves.
    return "ply\nformat " + format + " 1.0\n" + elements + "end_header\n" + data;
}

std::string Vertices(const std::string& count)
{
    // Three 4-byte floats, 12 bytes or 3 values a row. Extra property lines can be appended
    // directly, since they still belong to the vertex.
    return "element vertex " + count + "\nproperty float x\nproperty float y\nproperty float z\n";
}

// The index list is uchar-counted: 1 byte for an empty face, 13 for a triangle.
const char kFace[] = "element face 1\nproperty list uchar int vertex_indices\n";
// Zero bytes decode to 0.0, a finite coordinate. That matters because the reader drops non-finite
// points, and a kFits row must leave at least one.
const std::string kXyz(12, '\0');  // one binary vertex of Vertices()

// count * 12 and count * 3 wrap around 2^64 to 8 and 2: a product taken
// without care would find them in a few bytes.
const char kWrapsTimes12[] = "1537228672809129302";
// Each count is a valid 64-bit number. Only its product with the row size overflows, to a value
// smaller than the data that the rows supply.
const char kWrapsTimes3[] = "6148914691236517206";

// The reader must find a shortage while parsing, without first reserving room for the declared
// count.
TEST(CloudFileReader, PlyDeclaredCountsMustFitTheData)
{
    std::vector<FitCase> cases;
    // Swapping the bytes of these fillers still gives finite floats, so both orders expect the
    // same outcomes.
    for (const char* format : {"binary_little_endian", "binary_big_endian"}) {
        const std::string f = format;
        cases.push_back({format, Ply(f, Vertices("3"), Repeat(kXyz, 3)), Fit::kFits});
        // 35 bytes for 36: the third vertex lacks its last byte, and the two complete ones must
        // not be handed out.
        cases.push_back({format, Ply(f, Vertices("3"), Repeat(kXyz, 3).substr(1)), Fit::kImpossible});
        // At 24 bytes a point in memory, reserving for this count would ask for 48 GB. The
        // capacity check in ExpectFits is what would notice it.
        cases.push_back({format, Ply(f, Vertices("2000000000"), Repeat(kXyz, 3)), Fit::kImpossible});
        cases.push_back({format, Ply(f, Vertices(kWrapsTimes12), Repeat(kXyz, 3)), Fit::kImpossible});
        // Binary data is counted in bytes, whatever they look like.
        cases.push_back({format, Ply(f, Vertices("3"), std::string(36, '\n')), Fit::kFits});
    }
    // Text is counted in values, however the lines break.
    cases.push_back({"ascii exact", Ply("ascii", Vertices("3"), "1 2 3\n4 5 6\n7 8 9\n"), Fit::kFits});
    cases.push_back({"ascii on one line", Ply("ascii", Vertices("3"), "1 2 3 4 5 6 7 8 9"), Fit::kFits});
    // The third vertex has x and y but no z. The whitespace after them holds no further value.
    cases.push_back({"ascii one value short", Ply("ascii", Vertices("3"), "1 2 3\n4 5 6\n7 8\n\n  \n"),
                     Fit::kImpossible});
    cases.push_back({"ascii huge", Ply("ascii", Vertices("2000000000"), "1 2 3\n"), Fit::kImpossible});
    // The wrapped product is 2 values and the body holds 9, so a reader that trusted it would
    // start on a count it can never fill.
    cases.push_back({"ascii wraps", Ply("ascii", Vertices(kWrapsTimes3), "1 2 3\n4 5 6\n7 8 9\n"),
                     Fit::kImpossible});
    // Covers line endings in both parts: header words must not keep the carriage return, and in
    // the text body it must act as a separator.
    cases.push_back({"CRLF header",
                     "ply\r\nformat ascii 1.0\r\nelement vertex 2\r\nproperty float x\r\nproperty float y\r\n"
                     "property float z\r\nend_header\r\n1 2 3\r\n4 5 6\r\n",
                     Fit::kFits});
    ExpectFits("ply", cases);
}

// Properties that are not coordinates and elements that are not vertices still have to be stepped
// over correctly, and their data must be there.
TEST(CloudFileReader, PlyExtraPropertiesAndElementsNeedTheirShare)
{
    // x y z float, r g b uchar, a double: 23 bytes or 7 values a vertex.
    const std::string wide = Vertices("2") +
                             "property uchar red\nproperty uint8 green\nproperty uchar blue\n"
                             "property float64 intensity\n";
    // The face after the vertices adds no point, but its data is needed for the read to succeed.
    const std::string faces = Vertices("3") + kFace;
    // One binary length byte of 3; with the 12 index bytes after it the face is exactly 13 bytes.
    const std::string face3(1, '\3');
    // 2 * 23 = 46 bytes of 'A' fit and 45 do not; in text the need is 14 values. 'A' repeated
    // decodes to finite numbers, so the points are kept. An element without properties is refused
    // with five rows, because going through them would use up no data, but is accepted with zero
    // rows, where there is nothing to go through.
    ExpectFits("ply", {
        {"wide vertex exact", Ply("binary_little_endian", wide, std::string(46, 'A')), Fit::kFits},
        {"wide vertex short", Ply("binary_little_endian", wide, std::string(45, 'A')), Fit::kImpossible},
        {"wide vertex text", Ply("ascii", wide, "1 2 3 4 5 6 7\n1 2 3 4 5 6 7\n"), Fit::kFits},
        {"wide vertex text short", Ply("ascii", wide, "1 2 3\n1 2 3\n"), Fit::kImpossible},
        // A face is at least its list's count.
        {"face exact", Ply("binary_little_endian", faces, Repeat(kXyz, 3) + face3 + std::string(12, '\0')),
         Fit::kFits},
        {"empty face", Ply("binary_little_endian", faces, Repeat(kXyz, 3) + std::string(1, '\0')),
         Fit::kFits},
        {"face missing", Ply("binary_little_endian", faces, Repeat(kXyz, 3)), Fit::kImpossible},
        {"faces huge", Ply("binary_big_endian", Vertices("3") + "element face 2000000000\n"
                                                "property list uchar int vertex_indices\n",
                           Repeat(kXyz, 4)),
         Fit::kImpossible},
        {"face text", Ply("ascii", faces, "1 2 3\n4 5 6\n7 8 9\n3 0 1 2\n"), Fit::kFits},
        {"face text missing", Ply("ascii", faces, "1 2 3\n4 5 6\n7 8 9\n"), Fit::kImpossible},
        // Elements are counted in their order: the vertices cannot borrow the faces' bytes.
        {"faces first", Ply("binary_little_endian", std::string(kFace) + Vertices("3"), Repeat(kXyz, 3)),
         Fit::kImpossible},
        // Rows of an element without properties take no bytes: they were read for ever.
        {"element without properties", Ply("ascii", Vertices("1") + "element marker 5\n", "1 2 3\n"),
         Fit::kImpossible},
        {"empty element without properties", Ply("ascii", Vertices("1") + "element marker 0\n", "1 2 3\n"),
         Fit::kFits},
    });
}

// An empty cloud is a success with no points, which callers can tell from a refusal by the return
// value.
TEST(CloudFileReader, PlyWithoutVerticesIsItsOwnResult)
{
    // The elements after the vertices are still checked when the vertex count is 0, so the last
    // row is refused although no point was asked for.
    ExpectFits("ply", {
        {"text", Ply("ascii", Vertices("0"), ""), Fit::kNoPoints},
        {"binary", Ply("binary_big_endian", Vertices("0"), ""), Fit::kNoPoints},
        {"with empty faces", Ply("ascii", Vertices("0") + "element face 0\nproperty list uchar int v\n", ""),
         Fit::kNoPoints},
        // A count the data cannot hold is the stronger finding.
        {"with faces it cannot hold",
         Ply("binary_little_endian", Vertices("0") + "element face 2000000000\nproperty list uchar int v\n", ""),
         Fit::kImpossible},
    });
}

// A header that cannot be understood must end in a refusal with a reason, not in a guess at the
// layout.
TEST(CloudFileReader, PlyMalformedHeadersAreImpossible)
{
    // Holds the two vertices that the binary rows declare, so running out of data cannot be the
    // cause there.
    const std::string data = Repeat(kXyz, 2);
    // For "no end_header text" the number lines follow the properties directly, so they are met as
    // header lines. "property first" has no element to attach the property to. In "unknown list
    // type" one word is missing, so the list's name is read as its item type.
    ExpectFits("ply", {
        {"empty file", "", Fit::kImpossible},
        {"no ply line", "format ascii 1.0\n" + Vertices("1") + "end_header\n1 2 3\n", Fit::kImpossible},
        {"no end_header text", "ply\nformat ascii 1.0\n" + Vertices("2") + "1 2 3\n4 5 6\n",
         Fit::kImpossible},
        {"no end_header binary", "ply\nformat binary_little_endian 1.0\n" + Vertices("2") + data,
         Fit::kImpossible},
        {"no end_header nor vertices", "ply\nformat ascii 1.0\n" + Vertices("0"), Fit::kImpossible},
        {"end_header cut off", "ply\nformat ascii 1.0\n" + Vertices("2") + "end_hea", Fit::kImpossible},
        {"unknown format", Ply("binary_middle_endian", Vertices("2"), data), Fit::kImpossible},
        {"no format", "ply\n" + Vertices("2") + "end_header\n" + data, Fit::kImpossible},
        {"negative count", Ply("ascii", Vertices("-1"), ""), Fit::kImpossible},
        // 2^64: read into 64 bits it would be 0 vertices.
        {"count of 20 digits", Ply("ascii", Vertices("18446744073709551616"), ""), Fit::kImpossible},
        {"count missing", Ply("ascii", "element vertex\nproperty float x\n", "1\n"), Fit::kImpossible},
        {"property first", Ply("ascii", "property float x\n" + Vertices("1"), "1 2 3\n"),
         Fit::kImpossible},
        {"unknown type", Ply("ascii", Vertices("1") + "property float128 w\n", "1 2 3 4\n"),
         Fit::kImpossible},
        {"unknown list type", Ply("ascii", Vertices("1") + "element face 1\nproperty list uchar vertex\n",
                                  "1 2 3\n0\n"),
         Fit::kImpossible},
    });
}

// ---------------------------------------------------------------- PCD

const char kXyzFields[] = "FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\n";

// Fields come before dims, and DATA comes last because the body starts right after its line. A
// caller can pass its own fields block to change the size of a point.
std::string Pcd(const std::string& dims, const std::string& kind, const std::string& data,
                const std::string& fields = kXyzFields)
{
    return "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\n" + fields + dims +
           "VIEWPOINT 0 0 0 1 0 0 0\nDATA " + kind + "\n" + data;
}

// WIDTH * HEIGHT and POINTS agree by construction, so rows using this are not refused for a
// contradiction between them.
std::string Points(const std::string& n)
{
    return "WIDTH " + n + "\nHEIGHT 1\nPOINTS " + n + "\n";
}

// In binary the bytes must cover the count; in text every declared point needs a line of its own
// with all its values.
TEST(CloudFileReader, PcdDeclaredCountsMustFitTheData)
{
    // Without POINTS the count is WIDTH x HEIGHT.
    const std::string grid = "WIDTH 3\nHEIGHT 2\n";
    // A grid of 3 * 2 needs 72 bytes, or 6 lines in text. The overflowing grid multiplies to 2^64,
    // which is 0 in 64 bits and would pass for an empty cloud. Zero points give kNoPoints here,
    // the same as for PLY.
    ExpectFits("pcd", {
        {"binary exact", Pcd(Points("3"), "binary", Repeat(kXyz, 3)), Fit::kFits},
        {"binary one byte short", Pcd(Points("3"), "binary", Repeat(kXyz, 3).substr(1)), Fit::kImpossible},
        {"binary huge", Pcd(Points("2000000000"), "binary", Repeat(kXyz, 3)), Fit::kImpossible},
        {"binary wraps", Pcd(Points(kWrapsTimes12), "binary", Repeat(kXyz, 3)), Fit::kImpossible},
        {"binary grid exact", Pcd(grid, "binary", Repeat(kXyz, 6)), Fit::kFits},
        {"binary grid short", Pcd(grid, "binary", Repeat(kXyz, 5)), Fit::kImpossible},
        {"binary grid overflows", Pcd("WIDTH 4294967296\nHEIGHT 4294967296\n", "binary", Repeat(kXyz, 3)),
         Fit::kImpossible},
        {"ascii exact", Pcd(Points("3"), "ascii", "1 2 3\n4 5 6\n7 8 9\n"), Fit::kFits},
        {"ascii without last newline", Pcd(Points("3"), "ascii", "1 2 3\n4 5 6\n7 8 9"), Fit::kFits},
        {"ascii short", Pcd(Points("3"), "ascii", "1 2 3\n4 5 6\n"), Fit::kImpossible},
        // One point a line: neither a short line nor blank lines make up for a missing one.
        {"ascii short line", Pcd(Points("3"), "ascii", "1 2 3\n4 5\n7 8 9\n"), Fit::kImpossible},
        {"ascii blank lines", Pcd(Points("3"), "ascii", "1 2 3\n\n  \n7 8 9\n\n"), Fit::kImpossible},
        {"ascii huge", Pcd(Points("2000000000"), "ascii", "1 2 3\n"), Fit::kImpossible},
        {"ascii grid exact", Pcd(grid, "ascii", Repeat("1 2 3\n", 6)), Fit::kFits},
        {"ascii grid short", Pcd(grid, "ascii", Repeat("1 2 3\n", 5)), Fit::kImpossible},
        {"no points", Pcd(Points("0"), "binary", ""), Fit::kNoPoints},
    });
}

// The stride between points comes from SIZE and COUNT, so fields the reader does not return still
// shift the ones after them.
TEST(CloudFileReader, PcdPointSizeComesFromSizeAndCount)
{
    // 8 + 8 + 8 + 2 bytes, four values.
    const std::string mixed = "FIELDS x y z i\nSIZE 8 8 8 2\nTYPE F F F U\nCOUNT 1 1 1 1\n";
    // Without COUNT each field holds one element, which gives the same 26-byte point as the mixed
    // layout.
    const std::string noCount = "FIELDS x y z i\nSIZE 8 8 8 2\nTYPE F F F U\n";
    // 3 x 4 + 3 x 4 bytes, six values.
    const std::string array = "FIELDS x y z normal\nSIZE 4 4 4 4\nTYPE F F F F\nCOUNT 1 1 1 3\n";
    // Two mixed points take 52 bytes and two array points 2 * 24 = 48, so 51 and 47 fail by one
    // byte. In text an array point needs 1 + 1 + 1 + 3 = 6 values on its line. The last two rows
    // hold enough bytes for what they declare and are refused for unequal list lengths and for a
    // field size of 16.
    ExpectFits("pcd", {
        {"mixed exact", Pcd(Points("2"), "binary", std::string(52, 'A'), mixed), Fit::kFits},
        {"mixed short", Pcd(Points("2"), "binary", std::string(51, 'A'), mixed), Fit::kImpossible},
        {"COUNT left out", Pcd(Points("2"), "binary", std::string(52, 'A'), noCount), Fit::kFits},
        {"COUNT left out short", Pcd(Points("2"), "binary", std::string(51, 'A'), noCount),
         Fit::kImpossible},
        {"array exact", Pcd(Points("2"), "binary", std::string(48, 'A'), array), Fit::kFits},
        {"array short", Pcd(Points("2"), "binary", std::string(47, 'A'), array), Fit::kImpossible},
        {"array text", Pcd(Points("2"), "ascii", "1 2 3 4 5 6\n1 2 3 4 5 6\n", array), Fit::kFits},
        {"array text short line", Pcd(Points("2"), "ascii", "1 2 3 4 5 6\n1 2 3 4 5\n", array),
         Fit::kImpossible},
        {"SIZE and COUNT differ", Pcd(Points("1"), "binary", std::string(12, 'A'),
                                      "FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1\n"),
         Fit::kImpossible},
        {"SIZE too large", Pcd(Points("1"), "binary", std::string(48, 'A'),
                               "FIELDS x y z\nSIZE 16 16 16\nTYPE F F F\nCOUNT 1 1 1\n"),
         Fit::kImpossible},
    });
}

// The compressed block starts with its packed and unpacked sizes, both
// 32-bit little endian.
std::string Sizes(uint32_t packed, uint32_t unpacked)
{
    std::string out;
    for (const uint32_t v : {packed, unpacked}) {
        // Takes the bytes by shifting, so the result does not depend on the host: 38 gives 38, 0,
        // 0, 0.
        for (int k = 0; k < 4; ++k)
            out += static_cast<char>((v >> (8 * k)) & 0xff);
    }
    return out;
}

// LZF's literal runs: at most 32 bytes, each after a control byte of its length - 1.
std::string LzfLiterals(const std::string& raw)
{
    // Output grows by one control byte for each run: 36 bytes give 38, and 37 give 39.
    std::string out;
    for (size_t at = 0; at < raw.size(); at += 32) {
        const std::string run = raw.substr(at, 32);
        // The control byte is 31 for a full run, the largest value that still means literals; from
        // 32 on it would start a back-reference. The loop condition keeps the run from being
        // empty.
        out += static_cast<char>(run.size() - 1);
        out += run;
    }
    return out;
}

std::string Packed(const std::string& lzf, uint32_t unpacked)
{
    // The packed size is the true one and only the unpacked size is the caller's claim. Rows that
    // must lie about the packed size use Sizes() directly.
    return Sizes(static_cast<uint32_t>(lzf.size()), unpacked) + lzf;
}

// This reader unpacks the block, so besides the sizes it must check each run and each copy, and
// that the output ends exactly where the header says.
TEST(CloudFileReader, PcdCompressedSizesMustFit)
{
    // The outcome of most rows turns on this need of 3 * 12 = 36 bytes.
    const std::string three = Points("3");  // 36 bytes unpacked
    // Runs of 32 and 4 bytes with a control byte each. 'A' repeated decodes to finite floats, so
    // an intact block gives points.
    const std::string literals = LzfLiterals(std::string(36, 'A'));  // 38 bytes
    // "AAAA", then 32 bytes copied from one back: the copy overlaps itself.
    const std::string backReference = std::string("\x03" "AAAA") + "\xe0\x17" + std::string(1, '\0');
    // The back-reference's bytes 0xe0 0x17 0x00 mean a length of 7 + 23 + 2 = 32 at distance 1,
    // which with the 4 literals makes 36. Cut at 5 it starts with a copy that has no source; cut
    // to 7 bytes it lacks its distance byte. A literal run cut to 30 bytes promises 32 and holds
    // 29. A 3-byte copy yields at most 264 bytes, 88 for each packed byte, so 38 bytes can never
    // reach 3345.
    ExpectFits("pcd", {
        {"literals", Pcd(three, "binary_compressed", Packed(literals, 36)), Fit::kFits},
        {"back-reference", Pcd(three, "binary_compressed", Packed(backReference, 36)), Fit::kFits},
        {"unpacks to more than declared",
         Pcd(three, "binary_compressed", Packed(LzfLiterals(std::string(37, 'A')), 36)), Fit::kImpossible},
        {"unpacks to less than declared", Pcd(three, "binary_compressed", Packed(literals, 40)),
         Fit::kImpossible},
        {"declared less than the points", Pcd(three, "binary_compressed", Packed(literals, 35)),
         Fit::kImpossible},
        {"packed data cut off", Pcd(three, "binary_compressed", Sizes(39, 36) + literals), Fit::kImpossible},
        {"literal run cut off", Pcd(three, "binary_compressed", Packed(literals.substr(0, 30), 36)),
         Fit::kImpossible},
        {"back-reference before the start",
         Pcd(three, "binary_compressed", Packed(backReference.substr(5), 36)), Fit::kImpossible},
        {"back-reference cut off", Pcd(three, "binary_compressed", Packed(backReference.substr(0, 7), 36)),
         Fit::kImpossible},
        // No LZF block of 38 bytes unpacks to this much: refused before a buffer is made.
        {"unpacked size beyond reach", Pcd(three, "binary_compressed", Packed(literals, 38 * 88 + 1)),
         Fit::kImpossible},
        {"packed size huge", Pcd(three, "binary_compressed", Sizes(0xffffffffu, 36) + literals),
         Fit::kImpossible},
        {"sizes cut off", Pcd(three, "binary_compressed", Sizes(38, 36).substr(0, 7)), Fit::kImpossible},
        {"no sizes", Pcd(three, "binary_compressed", ""), Fit::kImpossible},
        {"huge count", Pcd(Points("2000000000"), "binary_compressed", Packed(literals, 36)), Fit::kImpossible},
    });
}

// Header faults in PCD: missing lines, missing words and numbers that do not parse.
TEST(CloudFileReader, PcdMalformedHeadersAreImpossible)
{
    // In "POINTS not a number" WIDTH and HEIGHT would give a usable count of 1, but a POINTS line
    // that is present has to be readable. The bad SIZE matters even in text, where the sizes are
    // not needed to split the values.
    ExpectFits("pcd", {
        {"empty file", "", Fit::kImpossible},
        {"no DATA line", "VERSION 0.7\n" + std::string(kXyzFields) + Points("1") + "1 2 3\n",
         Fit::kImpossible},
        {"DATA without kind", Pcd(Points("1"), "", "1 2 3\n"), Fit::kImpossible},
        {"unknown DATA kind", Pcd(Points("1"), "binary_packed", std::string(12, 'A')), Fit::kImpossible},
        {"negative POINTS", Pcd(Points("-1"), "ascii", "1 2 3\n"), Fit::kImpossible},
        {"POINTS not a number", Pcd("WIDTH 1\nHEIGHT 1\nPOINTS one\n", "ascii", "1 2 3\n"),
         Fit::kImpossible},
        {"SIZE not a number", Pcd(Points("1"), "ascii", "1 2 3\n", "FIELDS x y z\nSIZE 4 four 4\n"),
         Fit::kImpossible},
    });
}

// ---------------------------------------------------------------- the reader's table

template <typename T>
std::string Bytes(std::initializer_list<T> values, bool bigEndian = false)
{
    // Packs values of one type as a binary file stores them. Calls with different types are joined
    // to build mixed rows.
    std::string out;
    for (const T v : values) {
        char b[sizeof(T)];
        // Copying through memcpy is the defined way to get at the bytes of a float or an integer.
        std::memcpy(b, &v, sizeof v);
        // Reversing assumes a little-endian host. Each value is turned by itself and the order of
        // the list stays: 1.0f goes from 00 00 80 3f to 3f 80 00 00.
        if (bigEndian)
            std::reverse(b, b + sizeof b);
        out.append(b, sizeof b);
    }
    return out;
}

// One point whose line is 1504 characters long before its newline.
std::string LongRow()
{
    // The gap is wide enough that a 1024-byte line buffer would cut inside the spaces and see two
    // broken rows, "1" and "2 3", instead of one point.
    return "1" + std::string(1500, ' ') + "2 3\n";
}

// Each file ends in its points or a refusal, at once: the rows the former
// check-then-reopen read wrongly, for ever or into gigabytes, and the forms
// that must keep reading. (Valid files are also held against Open3D below.)
TEST(CloudFileReader, EveryFileEndsInItsPointsOrARefusal)
{
    // A line with no number in it: xyz skips it, while pts, which must start with a count, refuses
    // the file.
    const std::string xyz = "x y z\n";
    // Each row gives the full expected result, not just a verdict, since many of these faults show
    // up as wrong points rather than as a failed read. A refused row expects an empty list.
    const struct {
        const char* name;
        const char* format;
        std::string bytes;
        // True with an empty list is a valid outcome, as for a pts file that declares 0 points.
        bool read;
        PointList points;
    } cases[] = {
        // 160 bytes whose first element has 9e18 rows and no property.
        {"propertyless element of 9e18 rows", "ply",
         Ply("binary_little_endian", "element junk 9000000000000000000\n" + Vertices("1"), kXyz), false, {}},
        // The count is declared twice; WIDTH claims 50 million more than POINTS and the data.
        {"WIDTH beyond POINTS, HEIGHT after POINTS", "pcd",
         "VERSION 0.7\n" + std::string(kXyzFields) + "WIDTH 50000002\nPOINTS 2\nHEIGHT 1\nDATA ascii\n1 2 3\n4 5 6\n",
         false, {}},
        {"WIDTH x HEIGHT beyond POINTS", "pcd", Pcd("WIDTH 2\nHEIGHT 2\nPOINTS 2\n", "binary", Repeat(kXyz, 4)),
         false, {}},
        {"no SIZE line", "pcd",
         Pcd(Points("2"), "ascii", "1 2 3\n4 5 6\n", "FIELDS x y z\nTYPE F F F\nCOUNT 1 1 1\n"), false, {}},
        {"unknown PCD key", "pcd", Pcd(Points("1") + "SCALE 2\n", "ascii", "1 2 3\n"), false, {}},
        {"PCD key twice", "pcd", Pcd(Points("1") + "WIDTH 1\n", "ascii", "1 2 3\n"), false, {}},
        {"PCD without z", "pcd",
         Pcd(Points("1"), "ascii", "1 2\n", "FIELDS x y\nSIZE 4 4\nTYPE F F\nCOUNT 1 1\n"), false, {}},
        {"PCD value no number", "pcd", Pcd(Points("1"), "ascii", "1.5abc 2 3\n"), false, {}},
        {"fields split by vertical tabs", "pcd", Pcd(Points("2"), "ascii", "1\v2\v3\n4 5 6\n"), true,
         {{1, 2, 3}, {4, 5, 6}}},
        {"line over 1023 characters", "pcd", Pcd(Points("2"), "ascii", LongRow() + "4 5 6\n"), true,
         {{1, 2, 3}, {4, 5, 6}}},
        // Open3D 0.16 reads 8-byte PCD fields as 0.
        {"pcd of doubles and 64-bit integers", "pcd",
         Pcd(Points("1"), "binary", Bytes<double>({0.1}) + Bytes<int64_t>({-5}) + Bytes<uint64_t>({7}),
             "FIELDS x y z\nSIZE 8 8 8\nTYPE F I U\nCOUNT 1 1 1\n"),
         true, {{0.1, -5, 7}}},
        {"pts claiming 20000000", "pts", "20000000\n1 2 3\n4 5 6\n", false, {}},
        {"pts row without x y z", "pts", "3\n1 2 3\nfoo\n4 5 6\n", false, {}},
        {"pts without count", "pts", xyz + "1 2 3\n", false, {}},
        {"pts", "pts", "2\n1 2 3\n4 5 6 7 8 9 10\nignored\n", true, {{1, 2, 3}, {4, 5, 6}}},
        {"pts of no point", "pts", "0\n", true, {}},
        // PLY headers the reader does not know, and vertices it cannot take.
        {"unknown PLY keyword", "ply", Ply("ascii", "units mm\n" + Vertices("1"), "1 2 3\n"), false, {}},
        {"PLY version 2.0", "ply", "ply\nformat ascii 2.0\n" + Vertices("1") + "end_header\n1 2 3\n", false, {}},
        {"vertex without z", "ply",
         Ply("ascii", "element vertex 1\nproperty float x\nproperty float y\n", "1 2\n"), false, {}},
        {"x a list", "ply",
         Ply("ascii", "element vertex 1\nproperty list uchar float x\nproperty float y\nproperty float z\n",
             "1 1 2 3\n"),
         false, {}},
        {"no vertex element", "ply", Ply("ascii", "element point 1\nproperty float x\n", "1\n"), false, {}},
        {"two vertex elements", "ply", Ply("ascii", Vertices("1") + Vertices("1"), "1 2 3 4 5 6\n"), false, {}},
        {"text value beyond float", "ply", Ply("ascii", Vertices("1"), "1e39 2 3\n"), false, {}},
        {"text value no uchar", "ply",
         Ply("ascii", Vertices("1") + "property uchar red\n", "1 2 3 256\n"), false, {}},
        {"negative list length", "ply",
         Ply("ascii", Vertices("1") + "element face 1\nproperty list int int v\n", "1 2 3 -1\n"), false, {}},
        // Read by the names of the properties, in whatever order they come.
        {"z y x", "ply",
         Ply("ascii", "element vertex 2\nproperty float z\nproperty float y\nproperty float x\n",
             "3 2 1\n6 5 4\n"),
         true, {{1, 2, 3}, {4, 5, 6}}},
        {"comment before format", "ply",
         "ply\ncomment scanner\nformat ascii 1.0\n" + Vertices("1") + "end_header\n1 2 3\n", true, {{1, 2, 3}}},
        // Formats without a count: lines that do not begin with the numbers are skipped.
        {"xyz", "xyz", xyz + "1 2 3\nfoo\n4 5 6 7\n1 2\nnan 1 1\n", true, {{1, 2, 3}, {4, 5, 6}}},
        {"xyz of a PLY header", "xyz", "ply\nelement vertex 2000000000\n", true, {}},
        {"xyzn needs six", "xyzn", "1 2 3\n4 5 6 0 0 1\n", true, {{4, 5, 6}}},
        {"xyzrgb needs six", "xyzrgb", "1 2 3 0.5 0.5 0.5\n4 5 6\n", true, {{1, 2, 3}}},
        {"no extension", "", "1 2 3\n", false, {}},
        {"unknown extension", "txt", "1 2 3\n", false, {}},
    };
    // In the xyz row six lines give two points: "x y z" and "foo" are no numbers, "1 2" is too
    // short, the nan point is dropped, and "4 5 6 7" gives its first three. In the pts row the
    // count of 2 ends the reading before "ignored". The text value 1e39 is beyond float's largest,
    // about 3.4e38, and 256 is one beyond uchar.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PointList points;
        std::string reason;
        // The call must also return promptly: a reader that walked 9e18 empty rows would hang here
        // instead of failing.
        EXPECT_EQ(c.read, ReadCloudFileData(c.format, c.bytes, points, reason)) << reason;
        // Compares the doubles exactly. The 64-bit PCD row depends on it, since 0.1 passed through
        // a float would differ.
        EXPECT_EQ(c.points, points);
        // The reason is set exactly when the read fails, so callers may use either one as the
        // signal.
        EXPECT_EQ(c.read, reason.empty()) << reason;
        // Applies to successful reads as well: the list may grow with the data but not from a
        // declared count.
        EXPECT_LE(points.capacity(), c.bytes.size());
    }
}

// ---------------------------------------------------------------- against Open3D

bool SameBits(const PointList& a, const PointList& b)
{
    // Compares memory because == would treat -0.0 and 0.0 as equal. A Vector3d is three doubles
    // without padding, so all 24 bytes of a point are meaningful. The empty check keeps memcmp
    // from being given the null pointer that an empty vector may return.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

// Points of every kind a lidar gives, with values whose float and double
// readings differ, NaN and infinite ones to drop, negative zero and extremes.
PointList OracleCloud()
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Three of these six have a NaN or infinite coordinate and must be dropped. Of the others,
    // 7.0000001 rounds to 7 as a float, 1e-40 is a subnormal float, and 3.4e38 lies just below
    // float's largest value.
    PointList points = {{0.1, -2.5e-3, 7.0000001},  {-0.0, 1e-40, 3.4e38}, {nan, 1, 2},
                     {1, inf, 2},                 {1, 2, -inf},           {123.456, -789.012, 0.3}};
    // With these 200 the cloud has 206 points, of which 203 are finite and must survive reading.
    for (int i = 0; i < 200; ++i)
        points.emplace_back(std::sin(i) * 40.0, std::cos(i * 0.7) * 3.0, i * 0.013);
    return points;
}

// Open3D's own reader is the reference on valid files: the points (which
// drop, and every bit of each kept one) must be the same. The files come from
// Open3D's writer (PLY both ways, PCD in each kind, LZF with back-references)
// and from hand-written headers with the variations writers make.
TEST(CloudFileReader, ValidFilesReadBitForBitAsOpen3DReadsThem)
{
    TempDir tmp("cloud_reader");
    ASSERT_FALSE(tmp.dir().empty());
    // Kept unfiltered: the dropping is part of what is compared, so the files must contain the bad
    // points.
    const PointList cloudPoints = OracleCloud();
    open3d::geometry::PointCloud written;
    written.points_ = cloudPoints;
    using Option = open3d::io::WritePointCloudOption;
    // Owns its strings, unlike the tables above, because some names are put together at run time
    // and a pointer to them would dangle.
    struct Case {
        std::string name;
        std::string format;
        std::string bytes;
    };
    // All files are first collected as bytes and only then compared in one loop, so written and
    // hand-made ones go through the same check.
    std::vector<Case> cases;
    // The extension selects Open3D's writer, and the option selects text, binary or compressed
    // within it.
    const struct {
        const char* name;
        const char* ext;
        Option option;
    } writes[] = {
        {"written ply ascii", "ply", Option(Option::IsAscii::Ascii, Option::Compressed::Uncompressed, false)},
        {"written ply binary", "ply", Option(Option::IsAscii::Binary, Option::Compressed::Uncompressed, false)},
        {"written pcd ascii", "pcd", Option(Option::IsAscii::Ascii, Option::Compressed::Uncompressed, false)},
        {"written pcd binary", "pcd", Option(Option::IsAscii::Binary, Option::Compressed::Uncompressed, false)},
        {"written pcd compressed", "pcd", Option(Option::IsAscii::Binary, Option::Compressed::Compressed, false)},
        {"written xyz", "xyz", Option()},
        {"written pts", "pts", Option()},
    };
    // The PLY writer cannot put an infinity into text; NaN it can.
    open3d::geometry::PointCloud writtenWithoutInfinities = written;
    // Only the infinite coordinates become NaN and the others stay. A point with either is dropped
    // on reading, so the points that must remain are the same as for the other files.
    for (Eigen::Vector3d& p : writtenWithoutInfinities.points_)
        p = p.array().isInf().select(std::numeric_limits<double>::quiet_NaN(), p);
    for (const auto& w : writes) {
        // Files with the same extension share a path. That works because the bytes are read into
        // memory before the next turn overwrites the file.
        const std::string path = (tmp / (std::string("written.") + w.ext)).string();
        // Only the text PLY needs the cloud without infinities; the text PCD is written from the
        // full one.
        const bool text = w.option.write_ascii == Option::IsAscii::Ascii && std::string(w.ext) == "ply";
        // ASSERT, because a failed write would leave an old or partial file to be read as this
        // case.
        ASSERT_TRUE(open3d::io::WritePointCloud(path, text ? writtenWithoutInfinities : written, w.option)) << w.name;
        // Binary mode, so that the bytes are those on disk with no newline translation.
        std::ifstream in(path, std::ios::binary);
        cases.push_back({w.name, w.ext, std::string(std::istreambuf_iterator<char>(in), {})});
    }
    // A repetitive cloud packs into long back-references.
    open3d::geometry::PointCloud repetitive;
    // The pattern repeats every 15 points, and x every 3. With the fields stored one after
    // another, each column is a short cycle, which LZF turns into copies. The 3000 points unpack
    // to 36,000 bytes.
    for (int i = 0; i < 3000; ++i)
        repetitive.points_.emplace_back(i % 3, 1.5, -(i % 5));
    // A path of its own, so the files written above are not involved.
    const std::string repetitivePath = (tmp / "repetitive.pcd").string();
    ASSERT_TRUE(open3d::io::WritePointCloud(repetitivePath, repetitive,
                                            Option(Option::IsAscii::Binary, Option::Compressed::Compressed, false)));
    {
        std::ifstream in(repetitivePath, std::ios::binary);
        cases.push_back({"repetitive pcd compressed", "pcd", std::string(std::istreambuf_iterator<char>(in), {})});
    }

    // Float versions of the special values, for the binary rows whose properties are floats.
    const float nanf = std::numeric_limits<float>::quiet_NaN();
    const float inff = std::numeric_limits<float>::infinity();
    // A 19-byte row with x at 0, y at 9 and z at 13. The coordinates have three different types,
    // are not next to each other, and two are not aligned to their size.
    const std::string wide = "element vertex 3\nproperty double x\nproperty uchar red\nproperty float y\n"
                             "property int z\nproperty short flags\n";
    // The same values in both byte orders, so the reader has to swap each property by its own
    // width.
    for (const bool big : {false, true}) {
        const std::string f = big ? "binary_big_endian" : "binary_little_endian";
        std::string rows;
        // 1e300 has no finite float, so x must stay a double all the way; through a float it would
        // turn infinite and the point would be dropped.
        const double xs[3] = {0.1, -7.25, 1e300};
        // 1.1f widened to double is not 1.1, and the result must keep the float's value. The NaN
        // makes the second vertex drop out, leaving two points of three.
        const float ys[3] = {1.1f, nanf, -3.5f};
        // 2147483647 is exact as a double but would round to 2147483648 as a float.
        const int zs[3] = {-4, 5, 2147483647};
        // Joins the properties in header order. The red value is a single byte, so it has no byte
        // order to swap.
        for (int i = 0; i < 3; ++i)
            rows += Bytes<double>({xs[i]}, big) + "\x7f" + Bytes<float>({ys[i]}, big) + Bytes<int32_t>({zs[i]}, big) +
                    Bytes<int16_t>({-1}, big);
        // The comment and obj_info lines must be skipped, and the 13-byte triangle after the 57
        // bytes of vertices must be stepped over.
        cases.push_back({f + " mixed types", "ply",
                         Ply(f, "comment made by a scanner\nobj_info none\n" + wide + kFace, rows + "\x03" +
                             Bytes<int32_t>({0, 1, 2}, big))});
        // Only the first vertex is finite. One has to remain, since the loop below insists on a
        // reference that is not empty.
        cases.push_back({f + " non-finite", "ply",
                         Ply(f, Vertices("3"), Bytes<float>({1, 2, 3, inff, 0, 0, nanf, nanf, nanf}, big))});
    }
    // Number forms that text writers use: exponents, a plus sign, a leading dot, a tab and leading
    // spaces. The nan row is dropped, which leaves two points.
    cases.push_back({"ascii ply crlf", "ply",
                     "ply\r\nformat ascii 1.0\r\nelement vertex 3\r\nproperty float x\r\nproperty float y\r\n"
                     "property float z\r\nproperty uchar red\r\nend_header\r\n"
                     "0.1 0.2 0.3 255\r\n-1e-3 nan 5 0\r\n  +7\t8e1 .5 1\r\n"});
    // Nine coordinates followed by the face's 3 0 1 2, with no line break to separate the
    // elements.
    cases.push_back({"ascii ply one line", "ply", Ply("ascii", Vertices("3") + kFace, "1 2 3 4 5 6 7 8 9 3 0 1 2")});
    // Four points over five lines: the blank line is no point, the nan one is read and dropped,
    // and the word after the last row's four values is ignored. Three points remain, one of them
    // with a negative zero.
    cases.push_back({"ascii pcd organised", "pcd",
                     Pcd("WIDTH 2\nHEIGHT 2\nPOINTS 4\n", "ascii",
                         "0.1 0.2 0.3 9\nnan nan nan 0\n\n-1.5 2e-5 -0 1\n7 8 9 1 extra\n",
                         "FIELDS x y z intensity\nSIZE 4 4 4 1\nTYPE F F F U\nCOUNT 1 1 1 1\n")});
    // Fields are found by name: y comes first, so the first point is x 2, y 0.1, z 3. The 2-byte
    // padding field makes the stride 18, and the second point is dropped for its NaN x.
    cases.push_back({"binary pcd rgb and padding", "pcd",
                     Pcd(Points("2"), "binary",
                         Bytes<float>({0.1f, 2, 3, 0}) + Bytes<uint16_t>({7}) + Bytes<float>({-4, nanf, 6, 0}) +
                             Bytes<uint16_t>({8}),
                         "FIELDS y x z rgb _\nSIZE 4 4 4 4 2\nTYPE F F F F U\nCOUNT 1 1 1 1 1\n")});
    // Combines a version without its leading zero, a missing COUNT line and CRLF line ends.
    cases.push_back({"pcd CRLF", "pcd",
                     "VERSION .7\r\nFIELDS x y z\r\nSIZE 4 4 4\r\nTYPE F F F\r\nWIDTH 2\r\nHEIGHT 1\r\n"
                     "POINTS 2\r\nDATA ascii\r\n1 2 3\r\n4 5 6\r\n"});
    // The blank line is skipped, the word after 4 5 6 is ignored and the nan row is dropped, so
    // three points are left.
    cases.push_back({"xyz", "xyz", "0.1 0.2 0.3\n\n4 5 6 extra\nnan 0 0\n-1e-300 1e300 7\n"});
    // The normals after the first three numbers are required on the line but are not part of the
    // point.
    cases.push_back({"xyzn", "xyzn", "0.1 0.2 0.3 0 0 1\n4 5 6 1 0 0\n"});
    cases.push_back({"xyzrgb", "xyzrgb", "0.1 0.2 0.3 1 0 0\n4 5 6 0 1 0\n"});
    // Seven columns a row: position, intensity and colour, of which only the position is compared.
    cases.push_back({"pts with intensity and colour", "pts", "2\n0.1 0.2 0.3 10 255 0 0\n4 5 6 11 0 255 0\n"});
    {
        // LIBAPI_SOURCE_DIR has to be defined by the build as a string literal, since it is joined
        // to the path at compile time.
        std::ifstream in(LIBAPI_SOURCE_DIR "/samples/wall/cloud.ply", std::ios::binary);
        cases.push_back({"sample wall", "ply", std::string(std::istreambuf_iterator<char>(in), {})});
        // A missing sample would not fail by itself but read as an empty string. This check names
        // the cause before the comparison.
        ASSERT_GT(cases.back().bytes.size(), 1000u);
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Named apart from the written files; the extension follows the format, and cases with the
        // same format overwrite one another.
        const std::string path = (tmp / ("oracle." + c.format)).string();
        {
            // The block closes the stream, so the file is complete before Open3D opens it.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << c.bytes;
        }
        open3d::geometry::PointCloud reference;
        // The two flags tell Open3D to remove points with NaN and with infinite coordinates, which
        // is the rule ReadCloudFileData follows without being asked.
        ASSERT_TRUE(open3d::io::ReadPointCloud(path, reference, open3d::io::ReadPointCloudOption(c.format, true, true)));
        // Guards the comparison: two empty lists would agree and prove nothing.
        ASSERT_FALSE(reference.points_.empty());
        PointList points;
        std::string reason;
        // Gets the bytes from memory, the same ones just written to disk for Open3D.
        ASSERT_TRUE(ReadCloudFileData(c.format, c.bytes, points, reason)) << reason;
        // Order, count and every bit must agree. The sizes in the message tell a wrongly dropped
        // point from a wrongly read value.
        EXPECT_TRUE(SameBits(reference.points_, points)) << points.size() << " points, Open3D " << reference.points_.size();
    }
}

// A host's locale (a decimal comma) does not change what a text cloud holds.
TEST(CloudFileReader, HostLocaleDoesNotChangeTheNumbers)
{
    GermanLocale german;
    // The locale may not be available on the machine, and then the test is skipped rather than
    // counted as passed or failed.
    if (!german.UseInC())
        GTEST_SKIP() << "no de_DE locale could be built here";
    // One file for each text parser, all with the same two points, so one expected list serves
    // them all.
    const struct {
        const char* format;
        std::string bytes;
    } cases[] = {
        {"ply", Ply("ascii", Vertices("2"), "1.5 -2.25 3e-1\n4.125 5 6.75\n")},
        {"pcd", "VERSION .7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\nWIDTH 2\nHEIGHT 1\n"
                "POINTS 2\nDATA ascii\n1.5 -2.25 3e-1\n4.125 5 6.75\n"},
        {"xyz", "1.5 -2.25 3e-1\n4.125 5 6.75\n"},
    };
    // Apart from 0.3 these values are exact in binary. 3e-1 has to round to the same double as the
    // literal 0.3.
    const PointList expected = {{1.5, -2.25, 0.3}, {4.125, 5, 6.75}};
    // Proves that the locale is active: with a comma as the decimal sign strtod stops at the dot
    // and gives 1. Without this check the test would pass on a host where the locale had no
    // effect.
    ASSERT_EQ(std::strtod("1.5", nullptr), 1.0) << "the host's locale is in force";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        PointList points;
        std::string reason;
        ASSERT_TRUE(ReadCloudFileData(c.format, c.bytes, points, reason)) << reason;
        // A parser that followed the locale would take 1.5 as 1 and stumble over the rest, so it
        // would give other points or a refusal.
        EXPECT_EQ(expected, points);
    }
}

}  // namespace
