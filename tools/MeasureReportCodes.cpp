/*
 * Turns a negative code of the library into a sentence for the screen and picks the output line
 * that explains it. Two constant tables, one for runs and one for initialisation, hold the codes;
 * the lookups return pointers into them, which callers must not free. ReasonLine takes such an
 * entry and searches the collected lines for its substrings. A picked line passes through
 * Quotable, so it leaves without log prefix, control characters or excess length.
 */
#include "tools/MeasureReportCodes.h"

#include <cctype>

namespace measure {
namespace {

// These two tell the specific -1 entries apart: -1 after 1001 concerns the image, -1 after 1005
// the plate boxes, and -1 after anything else falls to the entry with 0.
constexpr int kCaptureStarted = 1001;
constexpr int kDetectionStarted = 1005;

// A quoted line stays readable on one terminal line or two.
constexpr size_t kMaxQuotedBytes = 300;

// The camera side's codes end the run; the lidar side's are reported while
// the run goes on, and the camera then ends it with -555 at the 3D step.
const std::vector<FailureCode> kRunCodes = {
    // camera side
    {-1, kCaptureStarted, "the camera image was not captured: no camera driver is bound, or no exposure.txt could be read",
     {"Cal2D::LibapiCapHQImage", "exposure.txt"}},
    {-1, kDetectionStarted, "the plate boxes were not read: roi_conners.txt is missing or unreadable",
     {"roi_conners.txt", "ReadFloatFile"}},
    {-1, 0, "a camera-side step failed", {}},
    {-445, 0, "the image file could not be read or decoded, or its size is not the camera's w x h",
     {"Cal2D::LibapiReadHQImage"}},
    {-1995, 0, "no NPU driver is bound; npu_fake = true reads the boxes from roi_conners.txt", {"CYolov5For928"}},
    {-1994, 0, "the NPU did not take the image", {"Cal2D::LibapiDetectObj"}},
    {-1993, 0, "the NPU detection failed", {"Cal2D::LibapiDetectObj"}},
    {-1992, 0, "the NPU's results could not be fetched", {"Cal2D::LibapiDetectObj"}},
    {-1991, 0, "the NPU could not release the image", {"Cal2D::LibapiDetectObj"}},
    {-1990, 0, "no plate was detected in the image", {"CalConners2D"}},
    {-1989, 0, "the plates could not be handed to the corner search", {"CalConners2D"}},
    {-1980, 0, "the corner search did not finish in time", {"CalConners2D"}},
    {-1983, 0, "no plate's corners were found", {"in config.ini is no number", ": check \""}},
    {-555, 0, "the 3D step got no lidar points: the lidar side failed or did not finish in time", {}},
    {-1997, 0, "an exception ended the camera run; from the lidar side: no point cloud object", {"exception"}},
    // lidar side
    {-1999, 0, "the point cloud file could not be read", {"LibapiReadCloudPointsPly"}},
    {-554, 0, "the point cloud file holds no point", {"LibapiReadCloudPointsPly"}},
    {-1984, 0, "the point cloud is empty", {}},
    {-1996, 0, "no lidar frame: no lidar driver is bound, or none came in time; lidar_cap_fake = true reads the cloud file",
     {"CLidarHelper", "LidarDataReady"}},
    {-557, 0, "the lidar mounting r p y tx ty tz in config.ini is not a number", {"Cal3D::LibapiRotAndTrans"}},
    {-556, 0, "no lidar point is left inside the crop box dminx .. dmaxz of config.ini",
     {"config.ini:", "LibapiCloudPointToVec"}},
    {-558, 0, "the captured point cloud is empty", {}},
    {-999, 0, "the lidar side found no measurement record", {}},
    {-551, 0, "the lidar points could not be projected: no points, or no camera matrix fx fy cx cy in config.ini",
     {"config.ini:", "LibapiCloudPointsPorject"}},
    {-1985, 0, "no lidar point falls into the image: check the calibration r p y tx ty tz and fx fy cx cy",
     {"config.ini:", "LibapiCloudPointsPorject"}},
    {-1986, 0, "an exception ended the lidar run", {"exception"}},
};

// Kept apart from the run table because -1 means something else here. FindInitFailure matches on
// the code alone, so the 0 in the second column is not consulted.
const std::vector<FailureCode> kInitCodes = {
    {-998, 0, "the NPU could not be initialised", {"CYolov5For928"}},
    {-996, 0, "the segmentation model ./u2metp_tlu_small.onnx, or the library's libapi_impl.so, could not be loaded",
     {"U2Net: ", "LibapiInit: "}},
    {-1, 0, "a pipeline stage could not be started: its queue name or id is taken", {"LibapiPluginManager"}},
};

// "2027/01/01 20:42:28 [INFOR] 235 : Op() ==> " before the text of a log
// line; lines written straight to the output have none.
std::string WithoutLogPrefix(const std::string& line) {
    // A leading digit alone is not enough, since a raw line of numbers has one too. The cast
    // matters because isdigit is undefined for a negative char.
    const bool stamped = !line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) &&
                         line.find("] ") != std::string::npos;
    if (!stamped) return line;
    const size_t arrow = line.find(" ==> ");
    if (arrow != std::string::npos) return line.substr(arrow + 5);
    // Without an arrow, the search starts at the bracket, so "[INFOR] 235 : text" after a time
    // stamp gives "text".
    const size_t colon = line.find(" : ", line.find("] "));
    return colon == std::string::npos ? line : line.substr(colon + 3);
}

// One line of printable text of bounded length.
std::string Quotable(const std::string& line) {
    std::string text = WithoutLogPrefix(line);
    // Bytes from 0x80 up stay, so UTF-8 text survives; tabs and carriage returns become spaces.
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    // For blank text find_last_not_of gives npos, and npos + 1 wraps to 0, so everything is
    // erased.
    text.erase(text.find_last_not_of(' ') + 1);
    if (text.size() <= kMaxQuotedBytes) return text;
    // text[cut] is the first byte dropped. If a three-byte character fills bytes 299 to 301, cut
    // moves from 300 to 299 and the character goes as a whole. The ellipsis comes on top of the
    // limit.
    size_t cut = kMaxQuotedBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // a whole character
    return text.substr(0, cut) + "\u2026";
}

}  // namespace

const std::vector<FailureCode>& RunFailureCodes() { return kRunCodes; }

const std::vector<FailureCode>& InitFailureCodes() { return kInitCodes; }

// An exact match on the progress code wins wherever it stands in the table; the entry with 0 is
// only remembered until the loop ends.
const FailureCode* FindRunFailure(int code, int afterProgress) {
    const FailureCode* any = nullptr;
    for (const FailureCode& entry : kRunCodes) {
        if (entry.code != code) continue;
        if (entry.afterProgress == afterProgress) return &entry;
        if (entry.afterProgress == 0) any = &entry;
    }
    return any;
}

const FailureCode* FindInitFailure(int code) {
    for (const FailureCode& entry : kInitCodes) {
        if (entry.code == code) return &entry;
    }
    return nullptr;
}

// Looks in the run table only: a code of LibapiInit such as -998 would get the driver text, so
// those belong to FindInitFailure.
std::string EventMeaning(int code, int afterProgress) {
    if (code >= 0) return {};
    const FailureCode* entry = FindRunFailure(code, afterProgress);
    return entry != nullptr ? entry->meaning : "not a code of the library: a device driver's own failure code";
}

// Reasons form the outer loop, so their order beats the order of the lines: for -996, a "U2Net: "
// on the last line is preferred to a "LibapiInit: " on the first. The raw line is searched, prefix
// included.
std::string ReasonLine(const FailureCode& entry, const std::vector<std::string>& lines) {
    for (const char* reason : entry.reasons) {
        for (const std::string& line : lines) {
            if (line.find(reason) != std::string::npos) return Quotable(line);
        }
    }
    return {};
}

// rfind with position 0 tests only the start of the line, so a line with a time stamp in front
// does not match.
std::string SettingsMissingLine(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        const bool none = line.rfind("config.ini: no ", 0) == 0;
        const bool refused = line.rfind("config.ini: ", 0) == 0 && line.find(" not read: ") != std::string::npos;
        if (none || refused) {
            return Quotable(line);
        }
    }
    return {};
}

}  // namespace measure
