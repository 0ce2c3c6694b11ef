// What one run of measure collected, and its text and JSON forms.
#ifndef MEASURE_REPORT_H
#define MEASURE_REPORT_H

#include <string>
#include <string_view>
#include <vector>

#include "Libapi.h"

namespace measure {

constexpr int kFinalRecordCode = 1012;

struct EventLine {
    double seconds = 0.0;  // since measure started
    int code = 0;
    std::string text;
    int afterProgress = 0;  // the last progress code before this event; 0 before the first
};

struct PlateResult {
    std::string name;
    bool success = false;
    float corners2d[4][2] = {};
    float corners3d[4][3] = {};
    float edgeLengths[4] = {};  // units of the point cloud: metres
    float center3d[3] = {};
};

enum class RunOutcome { Ok, Error, Timeout };

struct RunReport {
    RunOutcome outcome = RunOutcome::Timeout;
    std::vector<EventLine> events;
    std::vector<PlateResult> plates;  // of record 1012
    std::string failure;              // why the host side gave up, if it did
    std::string failedExport;         // the export that refused, if one did
    int exportCode = 0;               // and its result
    std::string cause;                // why the run failed, in words (Explain)
};

const char* OutcomeName(RunOutcome outcome);

// A fixed-size text field read up to its first zero byte, never past its end.
std::string FieldText(const char* field, size_t size);

// The plates of a result record; a count outside 0..128 is clamped.
std::vector<PlateResult> PlatesFromRecord(const LibapiRecord& record);

// Terminal columns taken by UTF-8 text: East Asian wide characters count two.
size_t DisplayWidth(std::string_view text);

// A failure event carries the meaning of its code after the library's text.
std::string FormatEventLine(const EventLine& event);
// Names, edge lengths and centres, one plate a line, under 100 columns.
std::string FormatPlateTable(const std::vector<PlateResult>& plates);
// The plates' corners in the image, one plate a line, under 100 columns.
std::string FormatCornerTable(const std::vector<PlateResult>& plates);
// "result" is "failed" when the final record came without a measured plate.
std::string FormatJsonReport(const RunReport& report);

size_t CountSuccessful(const std::vector<PlateResult>& plates);

// Why a run whose final record came still failed (no plate in it was
// measured); empty for every other run.
std::string Shortfall(const RunReport& report);

// What made a failed run fail, in words: the code that ended it, the failure
// behind it, and the library's own line saying why where it wrote one.
struct Explanation {
    std::string text;  // empty for a run that did not end with an error
    bool quoted = false;
};
// libraryLines: what the library wrote during the run; outputPath: where,
// empty when its output stayed on the screen.
Explanation Explain(const RunReport& report, const std::vector<std::string>& libraryLines,
                    const std::string& outputPath);

// The last line of a run on the screen. It starts "result: ok" only when the
// exit status is 0; writeError says why the JSON report could not be saved.
std::string ResultLine(const RunReport& report, double timeoutSeconds, const std::string& writeError);

// 0 only when record 1012 came with at least one measured plate.
int ExitCodeFor(const RunReport& report);

}  // namespace measure

#endif
