/*
 * Turns the argument list into a filled MeasureOptions, a help request or a usage message.
 * ParseArguments walks the arguments once, handles flags itself and passes options that carry a
 * value through FindOption and StoreValue, which share one table. The first problem met ends the
 * parse and comes back as a ParseResult. Fields are written during the walk, so a usage error can
 * leave the options partly filled; sceneDir is set last, once exactly one directory is known.
 */
#include "tools/MeasureOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace measure {
namespace {

struct ValueOption {
    const char* name;
    std::string MeasureOptions::*text;  // null for --timeout
};

// Another string option needs only a row here to be parsed. A null member sends the value to
// ParseTimeoutSeconds.
const ValueOption kValueOptions[] = {
    {"--lib", &MeasureOptions::libPath},
    {"--json", &MeasureOptions::jsonPath},
    {"--bim", &MeasureOptions::bimPath},
    {"--timeout", nullptr},
};

const ValueOption* FindOption(const std::string& name) {
    for (const ValueOption& option : kValueOptions) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

ParseResult Usage(std::string message) {
    return ParseResult{ParseStatus::UsageError, std::move(message)};
}

// Refuses a repeated option even when both values agree, since seen holds names only. Status Run
// here just lets the walk go on.
ParseResult StoreValue(const ValueOption& option, const std::string& value, MeasureOptions& options,
                       std::vector<std::string>& seen) {
    for (const std::string& name : seen) {
        if (name == option.name) return Usage(std::string(option.name) + " given twice");
    }
    seen.emplace_back(option.name);
    if (value.empty()) return Usage(std::string(option.name) + " needs a non-empty value");
    if (option.text != nullptr) {
        options.*option.text = value;
    } else if (!ParseTimeoutSeconds(value, options.timeoutSeconds)) {
        return Usage("--timeout needs a number of seconds above 0 and at most 1e6, not \"" + value + "\"");
    }
    return ParseResult{ParseStatus::Run, {}};
}

}  // namespace

bool ParseTimeoutSeconds(const std::string& text, double& seconds) {
    if (text.empty()) return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so a stale error would refuse a good
    // number.
    errno = 0;
    const double value = std::strtod(begin, &end);
    // The whole text must be used up: "5s" stops at the s and is refused.
    if (errno != 0 || end == begin || *end != '\0') return false;
    // NaN makes both comparisons false, so isfinite has to catch it. The limit itself is accepted.
    if (!std::isfinite(value) || value <= 0.0 || value > kMaxTimeoutSeconds) return false;
    seconds = value;
    return true;
}

ParseResult ParseArguments(const std::vector<std::string>& args, MeasureOptions& options) {
    std::vector<std::string> positional;
    std::vector<std::string> seen;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" counts as positional, and so does an empty argument, which the checks after
        // the loop refuse.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") return ParseResult{ParseStatus::Help, {}};
        // Without an equals sign eq is npos and name becomes the whole argument. Only the first
        // one splits: --json=a=b stores "a=b".
        const size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        if (name == "--verbose") {
            if (eq != std::string::npos) return Usage("--verbose takes no value");
            options.verbose = true;
            continue;
        }
        const ValueOption* option = FindOption(name);
        if (option == nullptr) return Usage("unknown option " + name);
        std::string value;
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is taken as it stands, even with a leading dash, and the index
            // moves past it.
            value = args[++i];
        } else {
            return Usage(name + " needs a value");
        }
        ParseResult stored = StoreValue(*option, value, options, seen);
        if (stored.status != ParseStatus::Run) return stored;
    }
    if (positional.empty()) return Usage("SCENE_DIR missing");
    if (positional.size() > 1) return Usage("only one SCENE_DIR expected, got \"" + positional[1] + "\" too");
    if (positional[0].empty()) return Usage("SCENE_DIR is empty");
    options.sceneDir = positional[0];
    return ParseResult{ParseStatus::Run, {}};
}

std::string UsageText(const std::string& program) {
    return "usage: " + program +
           " [--lib PATH_TO_libapi.so] [--json FILE] [--timeout S] [--bim FILE]\n"
           "       [--verbose] SCENE_DIR\n"
           "  Runs one measurement in SCENE_DIR (its config.ini, image, cloud and bim.txt)\n"
           "  and prints the events and the plates of the final record. The library's own\n"
           "  output goes to a file in SCENE_DIR/log/, whose name is printed first.\n"
           "  --lib      the library to load (default: libapi.so beside this program)\n"
           "  --json     also write the events and plates to FILE as JSON\n"
           "  --timeout  seconds before giving up (default 120)\n"
           "  --bim      design-plate table, lines \"name x y a b\" in metres\n"
           "             (default: SCENE_DIR/bim.txt; without that file no design plates)\n"
           "  --verbose  leave the library's own output on the screen\n"
           "Exit status: 0 when the final record holds a measured plate (and the JSON\n"
           "report, if asked for, was written), 1 otherwise,\n"
           "2 for a usage error.\n";
}

}  // namespace measure
