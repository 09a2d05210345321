// kxvedra scan: the detector over each recording from its start, re-armed
// after every decision, reporting every detection: one JSON line per file
// with --json, a readable line per detection and a summary per file
// otherwise. Standard input is a stream: each detection is printed (and
// flushed) when it happens, with --json as a line of its own.
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sml/sml.h"
#include "tools/kxvedra/audio_input.h"
#include "tools/kxvedra/base_store.h"
#include "tools/kxvedra/module_session.h"
#include "tools/kxvedra/command_line.h"
#include "tools/kxvedra/json_output.h"
#include "tools/kxvedra/file_bytes.h"
#include "tools/kxvedra/keyword_scanner.h"
#include "tools/kxvedra/level_calibration.h"
#include "tools/kxvedra/scan_trace.h"
#include "tools/kxvedra/model_file.h"
#include "tools/kxvedra/progress_display.h"
#include "tools/kxvedra/subcommands.h"

#if defined(__GNUC__)
#define KX_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define KX_PRINTF_FORMAT
#endif

namespace kxvedra {
namespace {

const CommandText kScanCommand{
    "scan",
    "run the detector over recordings and report every detection",
    "--model MODEL [--keyword PHRASE] [--level N | --false-alarms-per-hour X] [--user NAME]\n"
    "       [--user-level N] [--json] [--trace CSV] [--plot SVG] [--raw] FILE...",
    "Runs the keyword detector over each recording from its start, as the platform runs an armed\n"
    "hardware detector: after each decision (keyword detected, speech rejected) it is re-armed,\n"
    "so every keyword in a long stream is reported. FILE is any sound file libsndfile reads\n"
    "(integer, float or double samples; other rates and channel counts are converted to 16 kHz\n"
    "mono; a file shorter than its header says is scanned and reported as truncated), or - for\n"
    "standard input, scanned as it arrives: a sound file (WAV, ...) recognised by its header, or\n"
    "with --raw raw 16 kHz 16-bit little-endian mono PCM. MODEL is a sound model file,\n"
    "a user model data file of one language (its enrolled model: --user KXUSER verifies the voice),\n"
    "or PHRASE:LOCALE for a model of the base model store (--models, --registry).\n"
    "--level is the confidence level a keyword must reach to be reported, 0-99: higher is\n"
    "stricter (fewer false alarms, more misses); --false-alarms-per-hour chooses it from the\n"
    "calibration table of the model's config. Each detection gives when the keyword started and\n"
    "ended and its peak level: the highest its score reached from when the detector found it to\n"
    "its decision, not the level at which it was found.\n"
    "Exit status: 0 every file read, 1 a file could not be read (the others are scanned), 2 usage.",
};

struct ScanArguments {
    std::string model;
    std::string keyword;
    int level = kDefaultKeywordSensitivity;
    double false_alarms_per_hour = 0.0;
    std::string user;
    int user_level = kDefaultKeywordSensitivity;
    int sensitivity = 0, user_sensitivity = 0;  // the old names of the two levels
    bool json = false;
    bool raw = false;         // standard input is raw PCM
    std::string trace, plot;  // --trace CSV, --plot SVG
    std::vector<std::string> files;
    ModuleSettings store;  // for a MODEL given as PHRASE:LOCALE
    const CLI::App* command = nullptr;
    bool Given(const char* option) const { return command->count(option) != 0; }
};

struct ScanTarget {
    std::vector<uint8_t> model;         // cut to the keyword and user asked for
    std::vector<std::string> keywords;  // of that model, model order
    std::string user;
    size_t user_entries = 0;  // trained pairs of the cut model
    ScanSettings settings;
};

// The bar drawn while many files are scanned, wiped before a message.
ProgressDisplay* g_progress = nullptr;

void Warn(const char* format, ...) KX_PRINTF_FORMAT;
void Warn(const char* format, ...) {
    if (g_progress != nullptr) g_progress->Clear();
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

// The contract gives times to the hundredth of a second.
const DecimalPlaces kScanDecimals = {{"seconds", 2}, {"time_s", 2}, {"start_s", 2}, {"end_s", 2}};

double Seconds(uint64_t samples) { return static_cast<double>(samples) / kInputRateHz; }

// The old names still work, with a warning: a level was once called a
// sensitivity, though a higher one is stricter.
void WarnOldName(const ScanArguments& args, const char* old_name, const char* name) {
    if (!args.Given(old_name)) return;
    if (args.Given(name)) throw UsageError(std::string(old_name) + " is the old name of " + name + ": give one");
    Warn("kxvedra scan: %s is deprecated: use %s (a required confidence level; higher is stricter)\n", old_name, name);
}

// The keyword level: --level, its old name, or the one the model's
// calibration gives for --false-alarms-per-hour.
int ChooseLevel(const ScanArguments& args, const std::string& model_path) {
    WarnOldName(args, "--sensitivity", "--level");
    WarnOldName(args, "--user-sensitivity", "--user-level");
    const bool given = args.Given("--level") || args.Given("--sensitivity");
    if (!args.Given("--false-alarms-per-hour")) return args.Given("--sensitivity") ? args.sensitivity : args.level;
    if (given) throw UsageError("choose the level with --level or with --false-alarms-per-hour, not both");
    const std::string config = ConfigBesideModel(model_path);
    std::vector<CalibrationPoint> table;
    if (!config.empty()) {
        std::vector<uint8_t> bytes;
        std::string ignored;
        if (ReadFileBytes(config, &bytes, &ignored)) table = ParseCalibration(std::string(bytes.begin(), bytes.end()));
    }
    const ChosenLevel chosen = LevelForFalseAlarms(table, args.false_alarms_per_hour);
    const std::string source = !table.empty() ? "the calibration table of " + config
                                              : "the builder's rule, level 69 - 15 log10(rate) (no calibration "
                                                "table in a config beside " +
                                                    model_path + ")";
    if (chosen.reachable)
        Warn("kxvedra scan: %g false alarms per hour: level %d, from %s\n", args.false_alarms_per_hour, chosen.level,
             source.c_str());
    else
        Warn("kxvedra scan: %g false alarms per hour: not reached even at level 99, by %s; scanning at 99\n",
             args.false_alarms_per_hour, source.c_str());
    return chosen.level;
}

// The model cut down and the settings, or a UsageError for names the model
// does not have; false with *error when the model file cannot be used.
bool PrepareTarget(const ScanArguments& args, ScanTarget* target, std::string* error) {
    std::string path, keyword = args.keyword, selected;
    if (!ResolveModelArgument(
            args.model, [&] { return ResolveModelsRoot(args.store); }, &path, &selected, error))
        return false;
    if (keyword.empty()) keyword = selected;
    target->user = args.user;
    const int level = ChooseLevel(args, path);
    const int user_level = args.Given("--user-sensitivity") ? args.user_sensitivity : args.user_level;
    target->settings.keyword_sensitivity = static_cast<uint8_t>(level);
    target->settings.user_sensitivity = static_cast<uint8_t>(user_level);
    target->settings.verify_user = !target->user.empty();
    for (const char* option : {"--user-level", "--user-sensitivity"})
        if (args.Given(option) && target->user.empty()) throw UsageError(std::string(option) + " needs --user");
    if (args.Given("--keyword") && keyword.empty()) throw UsageError("--keyword needs a phrase");
    if (args.Given("--user") && target->user.empty()) throw UsageError("--user needs a name");

    ModelFile model;
    if (!LoadModelFile(path, &model, error)) return false;
    if (!keyword.empty() && std::find(model.keywords.begin(), model.keywords.end(), keyword) == model.keywords.end())
        throw UsageError("the model " + path + " has no keyword \"" + keyword +
                         "\"; its keywords: " + QuotedList(model.keywords));
    if (!target->user.empty() && std::find(model.users.begin(), model.users.end(), target->user) == model.users.end())
        throw UsageError("the model " + path + " has no user \"" + target->user +
                         "\"; its users: " + QuotedList(model.users));
    if (!CutModel(model, keyword, target->user, &target->model, error)) {
        *error = path + ": " + *error;
        return false;
    }
    target->keywords = keyword.empty() ? model.keywords : std::vector<std::string>{keyword};
    if (!target->user.empty()) {
        SmlModelBlob blob = {target->model.data(), static_cast<uint32_t>(target->model.size())};
        SmlModelInfo info = {};
        if (sml_get_model_info(&blob, &info) == SML_STATUS_SUCCESS) {
            const uint16_t pairs = info.pair_count;
            target->user_entries = pairs;
            sml_release_model_info(&info);
            if (pairs == 0)
                throw UsageError("the user \"" + target->user + "\" is not trained for " +
                                 (keyword.empty() ? "any keyword of " + path : "\"" + keyword + "\""));
        }
    }
    return true;
}

Json DetectionJson(const ScanTarget& target, const Detection& d) {
    Json json = {{"keyword", target.keywords[size_t(d.keyword)]},
                 {"level", d.level},
                 {"time_s", Seconds(d.sample)},
                 {"start_s", Seconds(d.start_sample)},
                 {"end_s", Seconds(d.end_sample)}};
    if (d.user_entry >= 0) {
        json["user"] = target.user;
        json["user_level"] = d.user_level;
    }
    return json;
}

// Scans one input; false (with the message printed) when it could not be
// read to its end.
bool ScanOne(const std::string& path, const ScanTarget& target, bool as_json, const ScanArguments& args) {
    std::string error;
    std::unique_ptr<AudioInput> input = OpenAudioInput(path, &error, {.raw = args.raw, .raw_option = "--raw"});
    if (!input) {
        Warn("kxvedra scan: %s\n", error.c_str());
        return false;
    }
    if (!input->note().empty()) Warn("kxvedra scan: %s: %s\n", path.c_str(), input->note().c_str());
    KeywordScanner scanner;
    if (!scanner.Start(&target.model, target.keywords, target.settings, &error)) {
        Warn("kxvedra scan: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    const bool live = path == kStandardInputName;
    std::vector<Detection> detections;
    std::unique_ptr<ScanTrace> trace;
    if (!args.trace.empty() || !args.plot.empty()) {
        std::vector<std::string> entries;
        for (size_t j = 0; j < target.user_entries; ++j) entries.push_back(target.user + " entry " + std::to_string(j));
        trace = std::make_unique<ScanTrace>(target.keywords, entries, target.settings.keyword_sensitivity);
        scanner.SetStepObserver([&](const StepRecord& step) { trace->AddStep(step); });
    }
    const auto report = [&](const Detection& d) {
        detections.push_back(d);
        if (trace) trace->AddDetection(d);
        if (as_json) {
            // A stream's detections as they happen; the file's line follows at its end.
            if (!live) return;
            Json line = {{"file", path}};
            line.update(DetectionJson(target, d));
            PrintJsonLine(line, kScanDecimals);
            return;
        }
        std::printf("%s: %.2f s  \"%s\"  %.2f-%.2f s  level %d", path.c_str(), Seconds(d.sample),
                    target.keywords[size_t(d.keyword)].c_str(), Seconds(d.start_sample), Seconds(d.end_sample),
                    d.level);
        if (d.user_entry >= 0) std::printf("  user \"%s\" level %d", target.user.c_str(), d.user_level);
        std::printf("\n");
        if (live) std::fflush(stdout);
    };
    std::vector<int16_t> block(input->PreferredBlock());
    while (const size_t got = input->Read(block.data(), block.size())) {
        if (trace) trace->AddSamples(block.data(), got);
        scanner.Feed(block.data(), got, report);
    }
    // What was read before a failure (a truncated file) is scanned and
    // reported; the failure is named after it.
    scanner.End(report);
    if (scanner.rearm_failed()) {
        Warn("kxvedra scan: %s: the detector could not be re-armed; scanned up to the first decision\n", path.c_str());
        return false;
    }
    if (live && !input->note().empty()) Warn("kxvedra scan: %s: %s\n", path.c_str(), input->note().c_str());
    if (trace) {
        std::string problem;
        if ((!args.trace.empty() && !WriteFileAtomically(args.trace, trace->Csv(), &problem)) ||
            (!args.plot.empty() && !WriteFileAtomically(args.plot,
                                                        trace->Svg(path + ": keyword levels, armed at level " +
                                                                   std::to_string(target.settings.keyword_sensitivity)),
                                                        &problem))) {
            Warn("kxvedra scan: %s\n", problem.c_str());
            return false;
        }
    }

    if (as_json) {
        Json line = {{"file", path}, {"seconds", Seconds(scanner.samples_fed())}, {"detections", Json::array()}};
        for (const Detection& d : detections) line["detections"].push_back(DetectionJson(target, d));
        std::printf("%s\n", JsonLine(line, kScanDecimals).c_str());
    } else {
        std::printf("%s: %.2f s scanned, %zu detection%s, %zu rejection%s\n", path.c_str(),
                    Seconds(scanner.samples_fed()), detections.size(), detections.size() == 1 ? "" : "s",
                    scanner.rejections(), scanner.rejections() == 1 ? "" : "s");
    }
    std::fflush(stdout);
    if (!input->error().empty()) {
        Warn("kxvedra scan: %s\n", input->error().c_str());
        return false;
    }
    return true;
}

int Scan(const ScanArguments& args) {
    ScanTarget target;
    std::string error;
    if (!PrepareTarget(args, &target, &error)) {
        std::fprintf(stderr, "kxvedra scan: %s\n", error.c_str());
        return kExitFileError;
    }
    size_t stdin_uses = 0;
    for (const std::string& path : args.files) stdin_uses += path == kStandardInputName ? 1 : 0;
    if (stdin_uses > 1) throw UsageError("standard input (-) can be scanned only once");
    if (args.raw && stdin_uses == 0) throw UsageError("--raw describes standard input: give - as a FILE");
    if ((!args.trace.empty() || !args.plot.empty()) && args.files.size() != 1)
        throw UsageError("--trace and --plot describe one recording: give one FILE");
    bool all_read = true;
    // Over many files, a bar on the terminal, when the results go elsewhere.
    ProgressDisplay progress("scan");
    progress.BarOnly();
    const bool show_progress = args.files.size() > 1 && ::isatty(1) != 1;
    g_progress = &progress;
    for (size_t i = 0; i < args.files.size(); ++i) {
        if (show_progress) progress("scanning", i, args.files.size());
        if (!ScanOne(args.files[i], target, args.json, args)) all_read = false;
    }
    progress.Clear();
    g_progress = nullptr;
    return all_read ? kExitOk : kExitFileError;
}

}  // namespace

void AddScanCommand(CLI::App& program) {
    auto args = std::make_shared<ScanArguments>();
    CLI::App* command = AddCommand(program, kScanCommand, [args] { return Scan(*args); });
    args->command = command;
    command
        ->add_option("--model", args->model,
                     "a sound model file, user model data of one language, or PHRASE:LOCALE of the store")
        ->required()
        ->type_name("MODEL");
    command->add_option("--models", args->store.models, "the base model store for --model PHRASE:LOCALE")
        ->type_name("ROOT");
    command->add_option("--registry", args->store.registry, "the registry .reg file naming that store")
        ->type_name("FILE");
    command->add_option("--keyword", args->keyword, "scan for this keyword of the model only")->type_name("PHRASE");
    command
        ->add_option("--level", args->level,
                     "the confidence level 0-99 a keyword must reach; higher is stricter (default 69)")
        ->type_name("N")
        ->check(IntegerFrom(0, 99));
    command
        ->add_option("--false-alarms-per-hour", args->false_alarms_per_hour,
                     "choose the level that gives about X false alarms per hour by the model's calibration")
        ->type_name("X")
        ->check(NumberAboveZero());
    command->add_option("--sensitivity", args->sensitivity, "deprecated: the old name of --level")
        ->type_name("N")
        ->check(IntegerFrom(0, 99));
    command->add_option("--user", args->user, "verify this user too: report only when the user is accepted")
        ->type_name("NAME");
    command
        ->add_option("--user-level", args->user_level,
                     "the level 0-99 the user's match must reach, with --user; higher is stricter (default 69)")
        ->type_name("N")
        ->check(IntegerFrom(0, 99));
    command->add_option("--user-sensitivity", args->user_sensitivity, "deprecated: the old name of --user-level")
        ->type_name("N")
        ->check(IntegerFrom(0, 99));
    command->add_flag("--json", args->json, "one JSON line per file (and per detection on standard input)");
    command->add_flag("--raw", args->raw, "standard input (-) is raw 16 kHz 16-bit little-endian mono PCM");
    command->add_option("--trace", args->trace, "write the engine's scores and levels per step as CSV (one FILE)")
        ->type_name("CSV");
    command->add_option("--plot", args->plot, "draw waveform, levels, threshold and detections as SVG (one FILE)")
        ->type_name("SVG");
    command->add_option("FILE", args->files, "sound files, or - for standard input")->required();
}

}  // namespace kxvedra
