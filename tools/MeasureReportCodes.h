// What the library's failure codes mean to the person at the terminal, and
// which of the library's output lines says why. Every failure event carries
// the same text, "未定义事件" ("undefined event"), so the code is all a host
// learns from the record itself.
#ifndef MEASURE_REPORT_CODES_H
#define MEASURE_REPORT_CODES_H

#include <string>
#include <vector>

namespace measure {

// The failure codes the library sends as events, with the progress code
// that precedes them where the same code means different things in
// different steps (0: any step).
struct FailureCode {
    int code;
    int afterProgress;
    const char* meaning;  // short English, no final full stop
    // Substrings of the library's output lines that tell why, the most
    // telling first; the first one found on some line picks that line.
    std::vector<const char*> reasons;
};

// Every code a run can send, in the order the README's table lists them.
const std::vector<FailureCode>& RunFailureCodes();
// The failure codes of LibapiInit.
const std::vector<FailureCode>& InitFailureCodes();

// The entry for a code sent after the progress code; null for a code the
// library does not send (a driver's own code, for instance).
const FailureCode* FindRunFailure(int code, int afterProgress);
const FailureCode* FindInitFailure(int code);

// The meaning of a failure event for the screen; empty for progress codes.
std::string EventMeaning(int code, int afterProgress);

// The library's line that says why the entry's code was sent, without the
// log's time and level prefix; empty when none of its reasons was logged.
std::string ReasonLine(const FailureCode& entry, const std::vector<std::string>& lines);

// A line in which the library says it read no config.ini: then every
// setting is 0 and nothing else in the output explains the run.
std::string SettingsMissingLine(const std::vector<std::string>& lines);

}  // namespace measure

#endif
