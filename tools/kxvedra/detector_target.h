// What scan and listen share: the options that choose the model, keyword,
// user and levels; the detector target made from them (the model cut to the
// keyword and user asked for, and the levels to arm it at); and the report
// of one detection, as a text line and as JSON.
#ifndef KXVEDRA_TOOLS_KXVEDRA_DETECTOR_TARGET_H
#define KXVEDRA_TOOLS_KXVEDRA_DETECTOR_TARGET_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/kxvedra/json_output.h"
#include "tools/kxvedra/keyword_scanner.h"
#include "tools/kxvedra/module_session.h"

namespace kxvedra {

struct DetectorOptions {
    std::string model;
    std::string keyword;
    int level = kDefaultKeywordSensitivity;
    double false_alarms_per_hour = 0.0;
    std::string user;
    int user_level = kDefaultKeywordSensitivity;
    int sensitivity = 0, user_sensitivity = 0;  // the old names of the two levels
    ModuleSettings store;                       // for a MODEL given as PHRASE:LOCALE
    const CLI::App* command = nullptr;          // set by AddDetectorOptions
    bool Given(const char* option) const { return command->count(option) != 0; }
};

// --model, --models, --registry, --keyword, --level, --false-alarms-per-hour,
// --user, --user-level and the old names --sensitivity, --user-sensitivity.
// `verb` begins the help of --keyword: "scan for", "listen for".
void AddDetectorOptions(CLI::App* command, DetectorOptions* options, const std::string& verb);

struct DetectorTarget {
    std::vector<uint8_t> model;         // cut to the keyword and user asked for
    std::vector<std::string> keywords;  // of that model, model order
    std::string user;
    size_t user_entries = 0;  // trained pairs of the cut model
    ScanSettings settings;
};

// The model cut down and the levels, or a UsageError for names the model
// does not have and options that do not go together; false with *error when
// the model file cannot be used. `warn` receives what the user should know
// (an old option name, the level a false-alarm rate chose), one message a
// call, without the program's name.
bool PrepareDetectorTarget(const DetectorOptions& options, const std::function<void(const std::string&)>& warn,
                           DetectorTarget* target, std::string* error);

// Times are given to the hundredth of a second.
extern const DecimalPlaces kDetectionDecimals;

double SamplesToSeconds(uint64_t samples);

// {"keyword", "level", "time_s", "start_s", "end_s"[, "user", "user_level"]}.
Json DetectionJson(const DetectorTarget& target, const Detection& detection);

// `<source>: 2.30 s  "computer"  1.32-1.89 s  level 99[  user "KXUSER" level 57]`.
std::string DetectionText(const std::string& source, const DetectorTarget& target, const Detection& detection);

}  // namespace kxvedra

#endif  // KXVEDRA_TOOLS_KXVEDRA_DETECTOR_TARGET_H
