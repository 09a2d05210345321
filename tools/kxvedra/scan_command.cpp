// kxvedra scan: the detector over each recording from its start, re-armed
// after every decision, reporting every detection: one JSON line per file
// with --json, a readable line per detection and a summary per file
// otherwise. Standard input is a stream: each detection is printed (and
// flushed) when it happens, with --json as a line of its own.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/kxvedra/audio_input.h"
#include "tools/kxvedra/command_line.h"
#include "tools/kxvedra/detector_target.h"
#include "tools/kxvedra/json_output.h"
#include "tools/kxvedra/file_bytes.h"
#include "tools/kxvedra/keyword_scanner.h"
#include "tools/kxvedra/scan_trace.h"
#include "tools/kxvedra/progress_display.h"
#include "tools/kxvedra/subcommands.h"

#if defined(__GNUC__)
// Argument 1 is the format string and checking starts at argument 2. The numbers fit a free
// function; a member function would need both one higher, for its hidden this.
#define KX_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define KX_PRINTF_FORMAT
#endif

namespace kxvedra {
namespace {

// The exit statuses and the limits on options described here are carried out by Scan and ScanOne,
// so a change on either side needs the other to follow.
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

// The option parser writes straight into these fields. An empty trace or plot means that output
// was not asked for, and ScanOne then builds no ScanTrace.
struct ScanArguments {
    DetectorOptions detector;
    bool json = false;
    bool raw = false;         // standard input is raw PCM
    std::string trace, plot;  // --trace CSV, --plot SVG
    std::vector<std::string> files;
};

// The bar drawn while many files are scanned, wiped before a message.
ProgressDisplay* g_progress = nullptr;

// Declared apart from its body because GCC does not accept an attribute after the parameter list
// of a function definition.
void Warn(const char* format, ...) KX_PRINTF_FORMAT;
// Clears the bar first, so the message does not run on from a half-drawn line. Clear also forgets
// the fill, so the next progress call draws the bar again. Outside the loop in Scan the pointer is
// null and the message is printed directly.
void Warn(const char* format, ...) {
    if (g_progress != nullptr) g_progress->Clear();
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

// Scans one input; false (with the message printed) when it could not be
// read to its end.
bool ScanOne(const std::string& path, const DetectorTarget& target, bool as_json, const ScanArguments& args) {
    // Failures before the first sample return at once with nothing on standard output. A read
    // failure later on is held in the input and looked at last, after the results.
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
    // Decides both when results are printed and whether they are flushed: for a named file with
    // --json the callback below only collects.
    const bool live = path == kStandardInputName;
    std::vector<Detection> detections;
    std::unique_ptr<ScanTrace> trace;
    // Without --trace or --plot the pointer stays null, which is why each later use tests it.
    if (!args.trace.empty() || !args.plot.empty()) {
        std::vector<std::string> entries;
        // Labels for the user columns, counted from 0: user KXUSER with two entries gives "KXUSER
        // entry 0" and "KXUSER entry 1".
        for (size_t j = 0; j < target.user_entries; ++j) entries.push_back(target.user + " entry " + std::to_string(j));
        trace = std::make_unique<ScanTrace>(target.keywords, entries, target.settings.keyword_sensitivity);
        // Attached before the first Feed, so that the trace misses no step. The lambda holds a
        // reference to the local trace, which has to outlive the feeding.
        scanner.SetStepObserver([&](const StepRecord& step) { trace->AddStep(step); });
    }
    // Called back from both Feed and End. It stores the detection before any early return, because
    // the closing JSON line and the count in the summary are made from this list.
    const auto report = [&](const Detection& d) {
        detections.push_back(d);
        if (trace) trace->AddDetection(d);
        if (as_json) {
            // A stream's detections as they happen; the file's line follows at its end.
            if (!live) return;
            Json line = {{"file", path}};
            // Adds the detection's own fields to the object that names the file, so a line from a
            // stream can be read alone.
            line.update(DetectionJson(target, d));
            PrintJsonLine(line, kDetectionDecimals);
            return;
        }
        std::printf("%s\n", DetectionText(path, target, d).c_str());
        // Standard output into a pipe is block buffered; without the flush a detection would wait
        // there until enough text had gathered.
        if (live) std::fflush(stdout);
    };
    std::vector<int16_t> block(input->PreferredBlock());
    // A read of 0 samples ends the loop, whether the input is finished or has failed. The two are
    // told apart by input->error() at the end.
    while (const size_t got = input->Read(block.data(), block.size())) {
        if (trace) trace->AddSamples(block.data(), got);
        scanner.Feed(block.data(), got, report);
    }
    // What was read before a failure (a truncated file) is scanned and
    // reported; the failure is named after it.
    scanner.End(report);
    // Checked before the trace files and the summary, so neither is written for this input.
    // Detections already printed as text stay printed.
    if (scanner.rearm_failed()) {
        Warn("kxvedra scan: %s: the detector could not be re-armed; scanned up to the first decision\n", path.c_str());
        return false;
    }
    // A stream's note is looked at again once it has been read out, since it may differ from what
    // was known at opening.
    if (live && !input->note().empty()) Warn("kxvedra scan: %s: %s\n", path.c_str(), input->note().c_str());
    if (trace) {
        std::string problem;
        // The first failed write stops the chain: if the CSV cannot be written, the SVG is not
        // tried and the message names the CSV's problem.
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
        // The array is created empty on purpose: a recording without detections then shows an
        // empty list and not a missing field.
        Json line = {
            {"file", path}, {"seconds", SamplesToSeconds(scanner.samples_fed())}, {"detections", Json::array()}};
        for (const Detection& d : detections) line["detections"].push_back(DetectionJson(target, d));
        std::printf("%s\n", JsonLine(line, kDetectionDecimals).c_str());
    } else {
        std::printf("%s: %.2f s scanned, %zu detection%s, %zu rejection%s\n", path.c_str(),
                    SamplesToSeconds(scanner.samples_fed()), detections.size(), detections.size() == 1 ? "" : "s",
                    scanner.rejections(), scanner.rejections() == 1 ? "" : "s");
    }
    // Pushes the results out before the error below goes to standard error, so the two appear in
    // that order when both reach the same terminal.
    std::fflush(stdout);
    if (!input->error().empty()) {
        Warn("kxvedra scan: %s\n", input->error().c_str());
        return false;
    }
    return true;
}

// Prepares the target once and shares it between all files; each file gets a scanner of its own in
// ScanOne, so no detector state passes from one recording to the next.
int Scan(const ScanArguments& args) {
    DetectorTarget target;
    std::string error;
    const auto warn = [](const std::string& message) { Warn("kxvedra scan: %s\n", message.c_str()); };
    if (!PrepareDetectorTarget(args.detector, warn, &target, &error)) {
        std::fprintf(stderr, "kxvedra scan: %s\n", error.c_str());
        return kExitFileError;
    }
    // Standard input can be read through only once, so a second "-" would find it already used up.
    size_t stdin_uses = 0;
    for (const std::string& path : args.files) stdin_uses += path == kStandardInputName ? 1 : 0;
    if (stdin_uses > 1) throw UsageError("standard input (-) can be scanned only once");
    if (args.raw && stdin_uses == 0) throw UsageError("--raw describes standard input: give - as a FILE");
    // Each option names a single output file, which the next recording would replace.
    if ((!args.trace.empty() || !args.plot.empty()) && args.files.size() != 1)
        throw UsageError("--trace and --plot describe one recording: give one FILE");
    bool all_read = true;
    // Over many files, a bar on the terminal, when the results go elsewhere.
    ProgressDisplay progress("scan");
    progress.BarOnly();
    // With results on the same terminal, the bar and the result lines would overwrite each other.
    // ProgressDisplay itself checks that standard error is a terminal.
    const bool show_progress = args.files.size() > 1 && ::isatty(1) != 1;
    // Points to a local object, so it is reset below before that object goes out of scope.
    g_progress = &progress;
    for (size_t i = 0; i < args.files.size(); ++i) {
        // Counts finished files: before the third of four it shows 2/4, with 15 of the 30 cells
        // filled.
        if (show_progress) progress("scanning", i, args.files.size());
        // A failure is only remembered, so the remaining files are still scanned.
        if (!ScanOne(args.files[i], target, args.json, args)) all_read = false;
    }
    // Wiping also marks the line as closed, so the destructor adds no stray line break.
    progress.Clear();
    g_progress = nullptr;
    return all_read ? kExitOk : kExitFileError;
}

}  // namespace

void AddScanCommand(CLI::App& program) {
    // The parser fills these fields after this function has returned. The callback's copy of the
    // shared pointer keeps them alive until then.
    auto args = std::make_shared<ScanArguments>();
    CLI::App* command = AddCommand(program, kScanCommand, [args] { return Scan(*args); });
    AddDetectorOptions(command, &args->detector, "scan for");
    command->add_flag("--json", args->json, "one JSON line per file (and per detection on standard input)");
    command->add_flag("--raw", args->raw, "standard input (-) is raw 16 kHz 16-bit little-endian mono PCM");
    command->add_option("--trace", args->trace, "write the engine's scores and levels per step as CSV (one FILE)")
        ->type_name("CSV");
    command->add_option("--plot", args->plot, "draw waveform, levels, threshold and detections as SVG (one FILE)")
        ->type_name("SVG");
    // A name without dashes makes this a positional argument, and being required it keeps the file
    // list from being empty in Scan.
    command->add_option("FILE", args->files, "sound files, or - for standard input")->required();
}

}  // namespace kxvedra
