// Command line of the measure host program.
#ifndef MEASURE_OPTIONS_H
#define MEASURE_OPTIONS_H

#include <string>
#include <vector>

namespace measure {

constexpr double kDefaultTimeoutSeconds = 120.0;
// Longer waits are surely typing mistakes, and keeping the bound small keeps
// the deadline arithmetic far from clock overflow.
constexpr double kMaxTimeoutSeconds = 1.0e6;

struct MeasureOptions {
    std::string libPath;   // empty: the libapi.so beside the executable
    std::string jsonPath;  // empty: no JSON report
    std::string bimPath;   // empty: SCENE_DIR/bim.txt
    double timeoutSeconds = kDefaultTimeoutSeconds;
    bool verbose = false;  // the library's own output stays on the screen
    std::string sceneDir;
};

enum class ParseStatus { Run, Help, UsageError };

struct ParseResult {
    ParseStatus status = ParseStatus::UsageError;
    std::string error;  // set for UsageError
};

ParseResult ParseArguments(const std::vector<std::string>& args, MeasureOptions& options);

std::string UsageText(const std::string& program);

// Seconds as a positive finite decimal no larger than kMaxTimeoutSeconds.
bool ParseTimeoutSeconds(const std::string& text, double& seconds);

}  // namespace measure

#endif
