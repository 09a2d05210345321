// kxvedra detect: a software stand-in for the hardware keyword detector. It
// reads an arming pattern, runs the library's engine on the pattern's model
// with the pattern's levels (each keyword at its threshold, the users at the
// first pair's; user verification when the pattern asks for the user) over
// each recording, re-armed after every decision, and for every firing writes
// the detection result block the platform would hand to
// ParseDetectionResultData: the form that carries the model, or the raw
// form with --raw. A keyword whose speaker the user check rejects fires too,
// with its pairs' levels 0 (not verified), as a detector that fires on the
// keyword reports it.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "adapter/arming_pattern.h"
#include "adapter/detection_result.h"
#include "tools/kxvedra/audio_input.h"
#include "tools/kxvedra/command_line.h"
#include "tools/kxvedra/file_bytes.h"
#include "tools/kxvedra/json_output.h"
#include "tools/kxvedra/keyword_scanner.h"
#include "tools/kxvedra/model_file.h"
#include "tools/kxvedra/pattern_text.h"
#include "tools/kxvedra/subcommands.h"

namespace kxvedra {
namespace fs = std::filesystem;
namespace {

// The synopsis is written by hand and printed as it stands in the usage line, so a change to the
// options in AddDetectCommand has to be made here too.
const CommandText kDetectCommand{
    "detect",
    "play the hardware detector: write a detection result block per firing",
    "PATTERN [--out DIR] [--raw] [--keyword-level N] [--user-level N] [--json] FILE...",
    "Runs the detector the arming PATTERN (kxvedra arm writes one) describes over each recording,\n"
    "re-armed after every decision, and writes one detection result block per firing into DIR\n"
    "(default: the current folder) as <recording>.<n>.result: the form that carries the armed\n"
    "model, or with --raw the form without it. kxvedra parse decodes a block. FILE is a sound\n"
    "file, or - for raw 16 kHz 16-bit mono PCM on standard input. Each firing gives the keyword's\n"
    "start and end and its peak level; the block carries the detector's level bytes as they were.\n"
    "For a trial, --keyword-level and --user-level (required confidence levels 0-99, higher is\n"
    "stricter) arm the detector at other levels than the pattern's thresholds; the blocks keep the\n"
    "pattern's keyword table, by which kxvedra parse judges them.\n"
    "Exit status: 0 every file read, 1 the pattern or a file could not be read, 2 usage.",
};

// CLI11 writes the parsed values straight into these fields; an option that is not given leaves
// its initial value in place.
struct DetectArguments {
    std::string pattern;
    std::vector<std::string> files;
    std::string out = ".";
    bool raw = false;
    bool json = false;
    // IntegerFrom(0, 99) keeps -1 from being typed in, so it can mark "not given" while 0 remains
    // a usable level.
    int keyword_level = -1, user_level = -1;  // -1: the pattern's thresholds
};

// Filled once by Arm and then shared, read-only, by the scans of all the recordings. The offsets
// in view.layout count from the start of bytes, and ResultBlock takes pointers from them, so bytes
// must not change after arming.
struct ArmedDetector {
    std::vector<uint8_t> bytes;  // the pattern
    ArmingPatternView view;
    ModelSummary model;
    std::vector<uint8_t> model_bytes;  // a copy the engine refers into
    ScanSettings settings;
};

// Reads and checks the pattern, then derives the scan settings from its thresholds and the trial
// options. It returns false with *error set at the first problem. The keyword levels are appended,
// so *armed has to be a fresh object; a second call on the same one would leave twice as many.
bool Arm(const DetectArguments& args, ArmedDetector* armed, std::string* error) {
    const std::string& path = args.pattern;
    if (!ReadFileBytes(path, &armed->bytes, error)) return false;
    // The size is tested first because the cast to 32 bits would otherwise cut off a larger one
    // and describe only part of the file.
    if (armed->bytes.size() > UINT32_MAX ||
        !ReadArmingPattern(armed->bytes.data(), static_cast<uint32_t>(armed->bytes.size()), &armed->view)) {
        *error = path + ": not an arming pattern (its header's sizes do not describe the file)";
        return false;
    }
    const ArmingPatternLayout& layout = armed->view.layout;
    armed->model_bytes.assign(armed->bytes.begin() + layout.model_offset,
                              armed->bytes.begin() + layout.model_offset + layout.model_size);
    if (!SummarizeModel(armed->model_bytes.data(), armed->model_bytes.size(), &armed->model, error)) {
        *error = path + ": the pattern's model: " + *error;
        return false;
    }
    // One index serves the threshold table, the scan levels and the model's keyword names, so the
    // counts have to agree. A model with 2 keywords and a table of 3 is refused here.
    if (armed->model.keywords.size() != layout.keyword_count) {
        *error = path + ": the pattern's model has " + std::to_string(armed->model.keywords.size()) +
                 " keywords, its table " + std::to_string(layout.keyword_count);
        return false;
    }
    for (uint32_t k = 0; k < layout.keyword_count; ++k) {
        uint32_t level = 0;
        ReadPatternThreshold(armed->view, k, &level);
        if (args.keyword_level >= 0) level = static_cast<uint32_t>(args.keyword_level);
        // The limit is applied before the cast to a byte: a threshold of 300 becomes 99, where a
        // bare cast would make it 44.
        armed->settings.keyword_levels.push_back(static_cast<uint8_t>(std::min<uint32_t>(level, 99)));
    }
    uint32_t user_level = kDefaultKeywordSensitivity;
    // The pairs' thresholds follow the keywords' in the same numbering. With 2 keywords, indexes 0
    // and 1 are theirs and index 2 is the first pair's. Without pairs the default above stands.
    if (layout.pair_count > 0) ReadPatternThreshold(armed->view, layout.keyword_count, &user_level);
    if (args.user_level >= 0) user_level = static_cast<uint32_t>(args.user_level);
    const uint32_t mode = armed->view.header.detection_mode;
    // Both a pair and a user mode are needed. --user-level changes only the level, so it does not
    // switch the user check on for a pattern that lacks either.
    armed->settings.verify_user =
        layout.pair_count > 0 && (mode == kDetectionModeWithUser || mode == kDetectionModeWithUserAlternate);
    armed->settings.user_sensitivity = static_cast<uint8_t>(std::min<uint32_t>(user_level, 99));
    // Lets a keyword with a rejected speaker reach DetectOne's report, where a negative user_entry
    // marks it as not verified.
    armed->settings.report_unverified = true;
    return true;
}

// The block the platform would receive for this firing.
std::vector<uint8_t> ResultBlock(const ArmedDetector& armed, const std::vector<uint8_t>& levels, bool raw) {
    const ArmingPatternLayout& layout = armed.view.layout;
    // Holds pointers into levels and the pattern's bytes and owns nothing, so both must stay alive
    // and unchanged until the block is written.
    DetectionResultContent content;
    content.status = kDetectionStatusLevels;
    content.event = levels.data();
    content.event_size = static_cast<uint32_t>(levels.size());
    if (!raw) {
        content.model = armed.bytes.data() + layout.model_offset;
        content.model_size = layout.model_size;
    }
    // The table comes from the pattern's bytes in both forms, so the trial levels never show up in
    // it.
    content.keyword_table = armed.bytes.data() + layout.table_offset;
    content.keyword_table_size = static_cast<uint32_t>(KeywordTableSize(layout.keyword_count));
    content.summary = armed.bytes.data() + layout.summary_offset;
    content.summary_size = static_cast<uint32_t>(ModelSummarySize(layout.keyword_count));
    uint32_t total = 0;
    std::vector<uint8_t> block;
    // Planning yields the total size, the buffer is made to fit, and only then is the block
    // written. A failure in either step returns an empty vector, which the caller takes as "no
    // block".
    if (!PlanDetectionResult(content, &total)) return block;
    block.resize(total);
    if (!WriteDetectionResult(content, block.data(), total)) block.clear();
    return block;
}

// The cast comes before the division so that fractions survive: at 16000 samples a second, 24000
// samples are 1.5 s.
double Seconds(uint64_t samples) { return static_cast<double>(samples) / kInputRateHz; }

// Scans one recording from opening to summary line. False means the input, the scanner, a result
// block or a re-arm failed; a recording without firings is still a success. Messages go to stderr,
// so stdout carries only results.
bool DetectOne(const DetectArguments& args, const ArmedDetector& armed, const std::string& path) {
    std::string error;
    std::unique_ptr<AudioInput> input = OpenAudioInput(path, &error);
    if (!input) {
        std::fprintf(stderr, "kxvedra detect: %s\n", error.c_str());
        return false;
    }
    if (!input->note().empty()) std::fprintf(stderr, "kxvedra detect: %s: %s\n", path.c_str(), input->note().c_str());
    // A new scanner for each recording, so nothing heard in one file can influence the next. It is
    // given the address of the shared model bytes, which outlive it because Detect owns them.
    KeywordScanner scanner;
    if (!scanner.Start(&armed.model_bytes, armed.model.keywords, armed.settings, &error)) {
        std::fprintf(stderr, "kxvedra detect: %s: %s\n", args.pattern.c_str(), error.c_str());
        return false;
    }
    // Only the file name without its last extension is kept: "calls/hello.wav" gives blocks named
    // hello.1.result, hello.2.result and so on.
    const std::string stem = path == kStandardInputName ? "stdin" : fs::path(path).stem().string();
    // Made an array from the start so that a recording without firings still prints an empty list.
    Json detections = Json::array();
    bool written = true;
    size_t firings = 0;  // numbers the blocks, also those that could not be written
    // Called by the scanner for a firing, from Feed or from End. It captures this function's
    // locals by reference, so it must not be kept beyond this call.
    const auto report = [&](const Detection& d) {
        const std::vector<uint8_t> block = ResultBlock(armed, d.levels, args.raw);
        const std::string name = (fs::path(args.out) / (stem + "." + std::to_string(++firings) + ".result")).string();
        std::string problem;
        // An empty block is never handed to the writer. A firing that fails here gets no line and
        // no JSON entry, yet it stays in the count, so the summary can give more firings than are
        // listed.
        if (block.empty() || !WriteFileAtomically(name, block, &problem)) {
            std::fprintf(stderr, "kxvedra detect: %s\n",
                         block.empty() ? "cannot make the result block" : problem.c_str());
            written = false;
            return;
        }
        const int user_level = d.user_entry >= 0 ? d.user_level : 0;
        detections.push_back({{"keyword", armed.model.keywords[size_t(d.keyword)]},
                              {"level", d.level},
                              {"time_s", Seconds(d.sample)},
                              {"start_s", Seconds(d.start_sample)},
                              {"end_s", Seconds(d.end_sample)},
                              {"user_verified", d.user_entry >= 0},
                              {"user_level", user_level},
                              {"levels", d.levels},
                              {"result", name}});
        if (!args.json) {
            // The level byte the block carries for this keyword can differ from the detection's
            // own level. The line then shows both, for instance "level 72 (the block's 65)"; a
            // keyword without a byte counts as 0.
            const int block_level = size_t(d.keyword) < d.levels.size() ? d.levels[size_t(d.keyword)] : 0;
            const std::string level =
                "level " + std::to_string(d.level) +
                (block_level != d.level ? " (the block's " + std::to_string(block_level) + ")" : std::string());
            // The user part is left out when no user check was armed. The strings built inside the
            // argument list live until printf returns, so their c_str() pointers hold for the
            // call.
            std::printf("%s: %.2f s  \"%s\"  %.2f-%.2f s  %s%s  -> %s\n", path.c_str(), Seconds(d.sample),
                        armed.model.keywords[size_t(d.keyword)].c_str(), Seconds(d.start_sample), Seconds(d.end_sample),
                        level.c_str(),
                        !armed.settings.verify_user ? ""
                        : d.user_entry >= 0         ? ("  user verified, level " + std::to_string(user_level)).c_str()
                                                    : "  user not verified",
                        name.c_str());
            // Shows each firing at once even when stdout is a pipe, which matters while standard
            // input is still delivering sound.
            std::fflush(stdout);
        }
    };
    std::vector<int16_t> block(input->PreferredBlock());
    while (const size_t got = input->Read(block.data(), block.size())) scanner.Feed(block.data(), got, report);
    // Read returns 0 both at the end and on a failure, so the two are told apart here. After a
    // failure there is no End and no summary, but blocks already written stay on disk.
    if (!input->error().empty()) {
        std::fprintf(stderr, "kxvedra detect: %s\n", input->error().c_str());
        return false;
    }
    // Takes the same report callback, so it has to run before the summary for its firings to be
    // counted.
    scanner.End(report);
    if (args.json) {
        PrintJsonLine({{"file", path}, {"seconds", Seconds(scanner.samples_fed())}, {"detections", detections}},
                      {{"seconds", 2}, {"time_s", 2}, {"start_s", 2}, {"end_s", 2}});
    } else {
        std::printf("%s: %.2f s, %zu firing%s\n", path.c_str(), Seconds(scanner.samples_fed()), firings,
                    firings == 1 ? "" : "s");
    }
    // A failed re-arm fails the recording even when all its blocks were written.
    return written && !scanner.rearm_failed();
}

// Arms once, checks the output folder, then scans the files in order. A bad pattern or folder
// therefore ends the run before any sound is read.
int Detect(const DetectArguments& args) {
    ArmedDetector armed;
    std::string error;
    if (!Arm(args, &armed, &error)) {
        std::fprintf(stderr, "kxvedra detect: %s\n", error.c_str());
        return kExitFileError;
    }
    std::error_code failure;
    // The error_code overload does not throw; a missing path, a plain file and a failed query all
    // give false and end here. The folder is not created.
    if (!fs::is_directory(args.out, failure)) {
        std::fprintf(stderr, "kxvedra detect: the output folder %s does not exist\n", args.out.c_str());
        return kExitFileError;
    }
    // The first reader uses the stream up, leaving nothing for a second. The exception reaches
    // RunProgram, which prints the usage message and returns status 2.
    if (std::count(args.files.begin(), args.files.end(), kStandardInputName) > 1)
        throw UsageError("standard input (-) can be read only once");
    bool all = true;
    // DetectOne stands left of && so that it runs for every file; the other way round, the first
    // failure would skip the rest.
    for (const std::string& path : args.files) all = DetectOne(args, armed, path) && all;
    return all ? kExitOk : kExitFileError;
}

}  // namespace

void AddDetectCommand(CLI::App& program) {
    // The options keep references to these fields and the body runs after this function has
    // returned, so the arguments live on the heap and the body's copy of the pointer keeps them
    // alive.
    auto args = std::make_shared<DetectArguments>();
    CLI::App* command = AddCommand(program, kDetectCommand, [args] { return Detect(*args); });
    command->add_option("PATTERN", args->pattern, "the arming pattern file")->required();
    // Names without dashes are positionals, filled in the order they are added: PATTERN takes the
    // first word and this list the ones after it.
    command->add_option("FILE", args->files, "sound files, or - for standard input")->required();
    command->add_option("--out", args->out, "the folder for the result blocks (default: .)")->type_name("DIR");
    command->add_flag("--raw", args->raw, "write the raw form, without the model");
    command
        ->add_option("--keyword-level", args->keyword_level,
                     "for a trial: arm every keyword at this level 0-99 instead of the pattern's threshold")
        ->type_name("N")
        ->check(IntegerFrom(0, 99));
    command
        ->add_option("--user-level", args->user_level,
                     "for a trial: arm the user check at this level 0-99 instead of the pattern's")
        ->type_name("N")
        ->check(IntegerFrom(0, 99));
    command->add_flag("--json", args->json, "one JSON line per file");
}

}  // namespace kxvedra
