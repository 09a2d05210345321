// kxvedra build-model: the command line over the base-model builder. It
// reads the labelled recordings (refusing, by name, any it cannot read),
// builds the model with a progress display, writes it into a base model
// store folder and sums up what was built and how its levels were
// calibrated.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "builder/build_model.h"
#include "tools/kxvedra/audio_input.h"
#include "tools/kxvedra/command_line.h"
#include "tools/kxvedra/json_output.h"
#include "tools/kxvedra/model_file.h"
#include "tools/kxvedra/progress_display.h"
#include "tools/kxvedra/recording_list.h"
#include "tools/kxvedra/subcommands.h"

namespace kxvedra {
namespace {

// Turns the command's options into one pass from recordings to a stored model.
// AddBuildModelCommand binds the options to a shared BuildModelArguments, and its callback hands
// that to BuildModel. BuildModel fills a BuildInputs through ReadRecordings, prunes it with
// SetAsideUnusable, then builds, writes and passes the results to PrintSummary. Both the reading
// and the pruning step report into a single list of SkippedRecording, which decides a --strict
// refusal and reappears in the summary. The option names without "--" tie the parts together: they
// are the keys of the recordings map and the labels in messages. Diagnostics go to stderr, so
// stdout carries the summary alone.
constexpr const char* kRecordings = "PATH";  // a file, a folder or @LIST

// The strings are, in order, the command's name, its one-line description, the usage and the long
// help. The long help states behaviour implemented elsewhere, such as the exit statuses and the
// skipping of recordings, so a change to BuildModel or ReadRecordings has to be carried over here
// by hand.
const CommandText kBuildModelCommand{
    "build-model",
    "build a keyword base model from labelled recordings",
    "--phrase P --locale L --out ROOT --positives PATH... [--negatives PATH...]\n"
    "       [--calibration-positives PATH...] [--calibration-negatives PATH...]\n"
    "       [--calibration-background PATH...] [--noises PATH...] [options] [--strict] [--json]",
    "Builds a keyword base model for one phrase and locale from labelled recordings and writes\n"
    "it into the base model store ROOT as ROOT/LOCALE/config and its model file. Each PATH is a\n"
    "sound file, a folder (every sound file in it, sorted by name) or @LIST, a text file of one\n"
    "path a line (relative to the list's folder); other rates and channel counts are converted\n"
    "to 16 kHz mono. Without calibration recordings the builder holds out a share of the others.\n"
    "With --noises every recording also gets noisy copies (the noises and SNRs taken in turn; a\n"
    "positive's copies keep the keyword span found in the clean recording); --rooms adds room\n"
    "copies (reverberant, far, speed-changed) before them. --calibration-background is hours of\n"
    "audio without the phrase as the device hears it (talk, television, noise), scored as it is\n"
    "(no copies) for the false-alarm rates, so that level 69 is one false alarm an hour counted.\n"
    "Recordings that cannot be used (unreadable, empty, too short, no speech found, a keyword\n"
    "shorter than one frame per state) are skipped and listed with their reasons; --strict\n"
    "refuses the build instead. Clips shorter than a second are padded with quiet audio. Into a\n"
    "folder whose model holds other keywords the new one is merged: the config lists them all.\n"
    "Exit status: 0 built, 1 a recording could not be read or the build failed, 2 usage.",
};

// The parser writes straight into these fields through references taken in AddBuildModelCommand,
// so the object has to stay at one address until the command has run.
struct BuildModelArguments {
    std::string phrase, locale, out;
    std::map<std::string, std::vector<std::string>> recordings;  // option name without "--" -> PATHs
    kxbuild::BuildOptions options;
    // Kept apart from options.model_file: OptionsFrom checks it before the builder gets it, and
    // BuildModel compares it later with the name a merge really used.
    std::string model_file;
    bool json = false;
    bool strict = false;
    // Asked with count() whether an option was given at all, which a value alone cannot tell: an
    // explicit --noisy-copies 0 and an absent one may look the same in the options.
    const CLI::App* command = nullptr;
};

// A recording left out of the build, and why.
struct SkippedRecording {
    std::string option;  // the option that named it, without "--"
    std::string file;
    // The cause without the file's path in front, since PrintSkipped and the JSON give the file
    // separately.
    std::string reason;
};

// Reads every recording one option names. A recording that cannot be read
// or holds no audio is skipped (appended to *skipped); a path, folder or
// list that does not exist ends the command (false, printed). Conversion
// notes are counted by kind in *conversions.
bool ReadRecordings(const BuildModelArguments& args, const std::string& option, std::vector<kxbuild::Recording>* out,
                    std::vector<SkippedRecording>* skipped,
                    std::map<std::string, std::vector<std::string>>* conversions) {
    std::vector<std::string> paths;
    std::string error;
    const auto named = args.recordings.find(option);
    // An option without an entry contributes nothing and is no error. A key misspelt in
    // BuildModel's table would therefore pass silently as an empty set.
    if (named == args.recordings.end()) return true;
    // All arguments are expanded into one list before any audio is decoded, so a mistyped second
    // path fails at once and not after the first folder has been read.
    for (const std::string& argument : named->second) {
        if (!ExpandRecordings(argument, &paths, &error)) {
            std::fprintf(stderr, "kxvedra build-model: --%s: %s\n", option.c_str(), error.c_str());
            return false;
        }
    }
    for (const std::string& path : paths) {
        kxbuild::Recording recording;
        recording.name = path;
        std::string note;
        // ReadWholeAudio would take "-" as standard input and consume it. That is a mistake in the
        // command and not a bad recording, so it ends the command instead of joining the skipped
        // list.
        if (path == kStandardInputName) {
            std::fprintf(stderr, "kxvedra build-model: --%s: recordings are files; standard input is not one\n",
                         option.c_str());
            return false;
        }
        // On failure the samples may already hold what came before the break, as with a truncated
        // file. The recording is local to this pass, so the continue below drops that part and a
        // cut-off take never reaches the builder.
        if (!ReadWholeAudio(path, &recording.samples, &note, &error)) {
            // The cause without the path, which the list of skipped recordings names.
            if (error.rfind(path + ": ", 0) == 0) error.erase(0, path.size() + 2);
            skipped->push_back({option, path, error});
            continue;
        }
        // The note is the key, so files converted in the same way share one entry. A recording
        // that turns out to be empty is still counted here, because this comes before the check
        // for samples.
        if (!note.empty()) (*conversions)[note].push_back(path);
        if (recording.samples.empty()) {
            skipped->push_back({option, path, "the recording holds no audio"});
            continue;
        }
        // Moved, since a recording carries its whole audio; nothing uses it after this.
        out->push_back(std::move(recording));
    }
    return true;
}

// The reverse of the table in BuildModel that pairs option names with sets. Both and SetOf must
// agree, or a skipped recording is listed under the wrong option. Noises have no role here, so
// they enter the skipped list only through ReadRecordings.
const char* OptionOf(kxbuild::RecordingRole role) {
    switch (role) {
    case kxbuild::RecordingRole::Positive: return "positives";
    case kxbuild::RecordingRole::Negative: return "negatives";
    case kxbuild::RecordingRole::CalibrationPositive: return "calibration-positives";
    case kxbuild::RecordingRole::CalibrationNegative: return "calibration-negatives";
    case kxbuild::RecordingRole::CalibrationBackground: return "calibration-background";
    }
    // Reached only by a value outside the cases above. The switch has no default, which lets a
    // compiler warn when a role is added and not handled.
    return "positives";
}

// Returns a reference into the inputs, not a copy, because SetAsideUnusable erases from the set it
// gets. The inputs must outlive it.
std::vector<kxbuild::Recording>& SetOf(kxbuild::BuildInputs& inputs, kxbuild::RecordingRole role) {
    switch (role) {
    case kxbuild::RecordingRole::Negative: return inputs.negatives;
    case kxbuild::RecordingRole::CalibrationPositive: return inputs.calibration_positives;
    case kxbuild::RecordingRole::CalibrationNegative: return inputs.calibration_negatives;
    case kxbuild::RecordingRole::CalibrationBackground: return inputs.calibration_background;
    case kxbuild::RecordingRole::Positive: break;
    }
    return inputs.positives;
}

// Removes the recordings the builder cannot use from the inputs, and adds
// them to *skipped.
void SetAsideUnusable(const std::vector<kxbuild::UnusableRecording>& unusable, kxbuild::BuildInputs* inputs,
                      std::vector<SkippedRecording>* skipped) {
    // A separate pass in forward order, so the user reads the recordings in the order they were
    // reported, although they are erased backwards below.
    for (const kxbuild::UnusableRecording& r : unusable) skipped->push_back({OptionOf(r.role), r.name, r.reason});
    // From the back, so the indices of the others stay valid.
    for (auto r = unusable.rbegin(); r != unusable.rend(); ++r) {
        // This relies on the indices of each set being reported in rising order. With 1 and 3 out
        // of five, 3 goes first and 1 still names the same recording; erasing 1 first would have
        // moved the other to 2. An index past the end is ignored.
        std::vector<kxbuild::Recording>& set = SetOf(*inputs, r->role);
        if (r->index < set.size()) set.erase(set.begin() + static_cast<std::ptrdiff_t>(r->index));
    }
}

// With `refused` the heading says that nothing was built, so the caller must then stop. An empty
// list prints nothing, not even the heading.
void PrintSkipped(const std::vector<SkippedRecording>& skipped, bool refused) {
    if (skipped.empty()) return;
    std::fprintf(stderr, "kxvedra build-model: %zu recording%s cannot be used%s:\n", skipped.size(),
                 skipped.size() == 1 ? "" : "s", refused ? " (--strict: nothing was built)" : ", skipped");
    for (const SkippedRecording& s : skipped)
        std::fprintf(stderr, "  --%s %s: %s\n", s.option.c_str(), s.file.c_str(), s.reason.c_str());
}

kxbuild::BuildOptions OptionsFrom(const BuildModelArguments& args) {
    // A copy, because BuildModel still adjusts the noisy copies while the parsed arguments stay as
    // the user gave them.
    kxbuild::BuildOptions options = args.options;
    options.model_file = args.model_file;
    // Checked only when the option was given: an absent one leaves the name empty, which asks for
    // the default, while an explicit empty name is refused. Separators, "." and ".." would lead
    // out of the locale folder or name no file, and "config" would collide with the config file
    // beside the model. BuildModel does not catch the UsageError, so it passes on to the command's
    // caller.
    if (args.command->count("--model-file") != 0 &&
        (options.model_file.empty() || options.model_file.find_first_of("/\\") != std::string::npos ||
         options.model_file == "." || options.model_file == ".." || options.model_file == "config"))
        throw UsageError("--model-file takes a plain file name, not \"" + options.model_file + "\"");
    return options;
}

// The calibrated level whose measured false-alarm rate is nearest to
// `per_hour` (by ratio; the lower level on a tie); -1 when no level has a
// measured rate above zero.
int LevelFor(const std::vector<kxbuild::LevelRate>& rates, double per_hour) {
    // -1 doubles as "none found yet", so calibrated levels have to be zero or above.
    int best = -1;
    double best_distance = 0.0;
    for (const kxbuild::LevelRate& rate : rates) {
        // Written as a negated comparison so that a NaN is left out too. A zero rate has no finite
        // logarithm, and an infinite one has no finite distance.
        if (!(rate.false_alarms_per_hour > 0.0) || !std::isfinite(rate.false_alarms_per_hour)) continue;
        // The logarithm makes distance a matter of ratio. For a target of 1, rates of 0.4 and 1.8
        // lie 0.92 and 0.59 away, so 1.8 wins although 0.4 is nearer by plain difference. Rates of
        // 0.5 and 2 tie at 0.69, and the lower level is taken. `per_hour` must be above zero.
        const double distance = std::fabs(std::log(rate.false_alarms_per_hour / per_hour));
        if (best < 0 || distance < best_distance || (distance == best_distance && rate.level < best)) {
            best = rate.level;
            best_distance = distance;
        }
    }
    return best;
}

// Null when no entry has the level. PrintSummary counts on that for the -1 LevelFor returns when
// it finds none. The pointer goes into `rates` and lives no longer than it.
const kxbuild::LevelRate* RateAt(const std::vector<kxbuild::LevelRate>& rates, int level) {
    for (const kxbuild::LevelRate& rate : rates)
        if (rate.level == level) return &rate;
    return nullptr;
}

void PrintSummary(const kxbuild::BuiltModel& model, const kxbuild::StoreWrite& written, const ModelShape& shape,
                  const kxbuild::BuildInputs& inputs, const std::vector<SkippedRecording>& skipped,
                  const std::string& warning, bool as_json) {
    const int per_hour = LevelFor(model.calibration, 1.0), per_ten_hours = LevelFor(model.calibration, 0.1);
    if (as_json) {
        // LevelFor's -1 is turned into null here, so a reader of the JSON cannot mistake it for a
        // level. Both branches spell out Json because they must have one common type.
        const auto level_or_null = [](int level) { return level < 0 ? Json(nullptr) : Json(level); };
        // The recording counts are taken after the unusable ones were removed, so they show what
        // the build was given, without the copies made from it. "skipped" and "calibration" start
        // as empty arrays and are filled below, so both keys are present even with nothing to
        // list.
        Json json = {{"phrase", model.phrase},
                     {"locale", model.locale},
                     {"model_path", written.model_path},
                     {"config_path", written.config_path},
                     {"model_bytes", static_cast<int64_t>(written.model.size())},
                     {"keyword_id", model.keyword_id},
                     {"model_version", written.model_version},
                     {"keywords", written.keywords},
                     {"merged", written.merged},
                     {"states", shape.states},
                     {"gaussians", shape.gaussians},
                     {"recordings",
                      {{"positives", inputs.positives.size()},
                       {"negatives", inputs.negatives.size()},
                       {"calibration_positives", inputs.calibration_positives.size()},
                       {"calibration_negatives", inputs.calibration_negatives.size()},
                       {"calibration_background", inputs.calibration_background.size()}}},
                     {"level_for_1_fa_per_hour", level_or_null(per_hour)},
                     {"level_for_1_fa_per_10_hours", level_or_null(per_ten_hours)},
                     {"calibration_hours", model.calibration_hours},
                     {"calibration_background_hours", model.calibration_background_hours},
                     {"warnings", warning.empty() ? Json::array() : Json::array({warning})},
                     {"skipped", Json::array()},
                     {"calibration", Json::array()}};
        for (const SkippedRecording& s : skipped)
            json["skipped"].push_back({{"option", s.option}, {"file", s.file}, {"reason", s.reason}});
        for (const kxbuild::LevelRate& rate : model.calibration)
            json["calibration"].push_back({{"level", rate.level},
                                           {"false_alarms_per_hour", rate.false_alarms_per_hour},
                                           {"miss_rate", rate.miss_rate}});
        std::printf("%s\n", JsonLine(json, {{"false_alarms_per_hour", 3},
                                            {"miss_rate", 4},
                                            {"calibration_hours", 4},
                                            {"calibration_background_hours", 4}})
                                .c_str());
        // The text below is an alternative to the JSON and not an addition, which keeps stdout to
        // a single object.
        return;
    }
    std::printf("built \"%s\" (%s): %s, %zu bytes\n", model.phrase.c_str(), model.locale.c_str(),
                written.model_path.c_str(), written.model.size());
    if (written.merged) {
        std::string list;
        // The first keyword opens with a quote alone and later ones with a comma before it: two
        // keywords come out as "one", "two".
        for (const std::string& keyword : written.keywords) list += (list.empty() ? "\"" : ", \"") + keyword + "\"";
        std::printf("  merged into the folder's model: %zu keywords (%s), MODEL_VERSION %u\n", written.keywords.size(),
                    list.c_str(), written.model_version);
    }
    std::printf("  states:");
    for (int states : shape.states) std::printf(" %d", states);
    std::printf(", %d Gaussians\n", shape.gaussians);
    std::printf("  from %zu positives, %zu negatives", inputs.positives.size(), inputs.negatives.size());
    if (!inputs.calibration_positives.empty() || !inputs.calibration_negatives.empty())
        std::printf("; calibrated on %zu positives, %zu negatives", inputs.calibration_positives.size(),
                    inputs.calibration_negatives.size());
    if (!inputs.calibration_background.empty())
        std::printf("; false alarms counted over %.2f h of background too", model.calibration_background_hours);
    if (!skipped.empty()) std::printf("; %zu skipped", skipped.size());
    std::printf("\n");
    // Looks the level up again to print its measured rates, since the level LevelFor picks is only
    // the nearest and may lie well off the target. The miss rate is a fraction: 0.052 prints as
    // 5.2 %.
    const auto describe = [&](const char* what, int level) {
        const kxbuild::LevelRate* rate = RateAt(model.calibration, level);
        if (rate == nullptr) {
            std::printf("  %s: no calibrated level reaches it\n", what);
            return;
        }
        std::printf("  %s: level %d (measured %.2f false alarms/h, %.1f %% missed)\n", what, level,
                    rate->false_alarms_per_hour, 100.0 * rate->miss_rate);
    };
    describe("~1 false alarm per hour", per_hour);
    describe("~1 false alarm per 10 hours", per_ten_hours);
}

int BuildModel(const BuildModelArguments& args) {
    kxbuild::BuildInputs inputs;
    inputs.phrase = args.phrase;
    inputs.locale = args.locale;
    const std::string& root = args.out;
    // Comes before the store check and the reading, so a bad --model-file is refused before any
    // work is done.
    kxbuild::BuildOptions options = OptionsFrom(args);

    // The store first: a folder that cannot be written is found before the work, not after it.
    try {
        kxbuild::CheckStoreFolder(root, inputs.locale);
    } catch (const kxbuild::BuildError& error) {
        std::fprintf(stderr, "kxvedra build-model: --out: %s\n", error.what());
        return kExitFileError;
    }

    // Both collections run across all the options: conversions of the same kind are reported once
    // for the whole command, and --strict judges every skipped recording together.
    std::vector<SkippedRecording> skipped;
    std::map<std::string, std::vector<std::string>> conversions;
    // Each name must equal an entry of the list table in AddBuildModelCommand, as ReadRecordings
    // looks it up by that key. The first element spells out std::pair so that the type of the list
    // can be deduced; the others convert to it.
    for (const auto& [option, set] : {std::pair{"positives", &inputs.positives},
                                      {"negatives", &inputs.negatives},
                                      {"calibration-positives", &inputs.calibration_positives},
                                      {"calibration-negatives", &inputs.calibration_negatives},
                                      {"calibration-background", &inputs.calibration_background},
                                      {"noises", &inputs.noises},
                                      {"training-noises", &inputs.training_noises}}) {
        // False means a path, folder or list was wrong, and the command stops even without
        // --strict. A single unreadable file returns true and shows up in `skipped`.
        if (!ReadRecordings(args, option, set, &skipped, &conversions)) return kExitFileError;
    }
    for (const auto& [note, files] : conversions) {
        // Names one file for each kind of conversion: three stereo files print as the first name
        // "and 2 more", followed by the note. The temporary string behind c_str() lives until the
        // whole call has ended.
        std::fprintf(stderr, "kxvedra build-model: %s%s: %s\n", files.front().c_str(),
                     files.size() == 1 ? "" : (" and " + std::to_string(files.size() - 1) + " more").c_str(),
                     note.c_str());
    }
    // Noises alone ask for the usual two noisy copies of each recording.
    if (!inputs.noises.empty() && args.command->count("--noisy-copies") == 0) options.noisy_copies = 2;

    try {
        // The indices found refer to the inputs exactly as they stand, so nothing may be added to
        // or removed from the sets between the check and the erasing. The noisy-copies default is
        // settled above because the check receives the options as well.
        SetAsideUnusable(kxbuild::FindUnusableRecordings(inputs, options), &inputs, &skipped);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kxvedra build-model: the recordings could not be checked: %s\n", error.what());
        return kExitFileError;
    }
    // Printed before the refusal, so a --strict run still names every recording that stands in its
    // way, from reading and checking alike.
    PrintSkipped(skipped, args.strict);
    if (args.strict && !skipped.empty()) return kExitFileError;

    ProgressDisplay progress("build-model");
    // Declared outside the try block because the notes and the summary need both after it.
    kxbuild::BuiltModel model;
    kxbuild::StoreWrite written;
    try {
        model = kxbuild::BuildBaseModel(
            inputs, options, [&](std::string_view stage, size_t done, size_t total) { progress(stage, done, total); });
        // Closed before the store is written and before any message is printed, so that output
        // does not mix with the progress display. If the writing throws, the handler closes it a
        // second time, so Close has to accept being called twice.
        progress.Close();
        written = kxbuild::WriteBaseModel(root, model);
    } catch (const kxbuild::BuildError& error) {
        progress.Close();
        // A BuildError's text is printed as it stands; other exceptions, handled below, get "the
        // build failed" in front because their text may not say what was being done.
        std::fprintf(stderr, "kxvedra build-model: %s\n", error.what());
        return kExitFileError;
    } catch (const std::exception& error) {
        progress.Close();
        std::fprintf(stderr, "kxvedra build-model: the build failed: %s\n", error.what());
        return kExitFileError;
    }
    for (const std::string& note : model.notes) std::fprintf(stderr, "kxvedra build-model: note: %s\n", note.c_str());
    // A merge goes into the model file the folder already has, so a different --model-file has no
    // effect and the user is told. When the names agree, or nothing was merged, there is nothing
    // to say.
    if (written.merged && !args.model_file.empty() &&
        std::filesystem::path(written.model_path).filename() != args.model_file)
        std::fprintf(stderr,
                     "kxvedra build-model: note: --model-file %s: the merged model keeps the folder's MODEL_NAME, %s\n",
                     args.model_file.c_str(), written.model_path.c_str());
    // Used twice: on stderr here, and in the JSON's "warnings", where an empty text becomes an
    // empty array.
    const std::string warning = kxbuild::CalibrationWarning(model.calibration_hours);
    if (!warning.empty()) std::fprintf(stderr, "kxvedra build-model: warning: %s\n", warning.c_str());
    ModelShape shape;
    std::string error;
    // The shape is read from the model just built, not from written.model, whose size the summary
    // reports as the bytes of the stored model.
    if (!ReadModelShape(model.model, &shape, &error)) {
        std::fprintf(stderr, "kxvedra build-model: the built model: %s\n", error.c_str());
        return kExitFileError;
    }
    PrintSummary(model, written, shape, inputs, skipped, warning, args.json);
    return kExitOk;
}

}  // namespace

void AddBuildModelCommand(CLI::App& program) {
    // Shared with the callback, whose copy keeps the arguments alive after this function returns.
    // The options below hold references into them.
    auto args = std::make_shared<BuildModelArguments>();
    CLI::App* command = AddCommand(program, kBuildModelCommand, [args] { return BuildModel(*args); });
    // Can be set only once AddCommand has returned the command. The callback reads it, so the
    // callback must not run before this line.
    args->command = command;
    kxbuild::BuildOptions& o = args->options;
    command->add_option("--phrase", args->phrase, "the keyword phrase (the name inside the model)")
        ->required()
        ->type_name("P");
    command->add_option("--locale", args->locale, "the locale folder of the store, e.g. en-US")
        ->required()
        ->type_name("L");
    command->add_option("--out", args->out, "the base model store's root folder")->required()->type_name("ROOT");
    // The names serve both as option names, with "--" put in front, and as keys of the recordings
    // map. Only the positives are compulsory.
    const struct {
        const char* name;
        const char* help;
        bool required;
    } lists[] = {
        {"positives", "recordings of the phrase, one utterance each", true},
        {"negatives", "recordings without the phrase", false},
        {"calibration-positives", "held-out recordings of the phrase", false},
        {"calibration-negatives", "held-out recordings without it", false},
        {"calibration-background", "held-out audio without it, scored as it is for the false-alarm rates", false},
        {"noises", "noise recordings mixed into noisy copies of every recording above", false},
        {"training-noises", "the training copies' noises instead (calibration keeps --noises)", false},
    };
    CLI::Option* noises = nullptr;
    CLI::Option* training_noises = nullptr;
    for (const auto& list : lists) {
        // The [] creates the map entry that the option is bound to. A std::map does not move its
        // entries when others are added, so the references taken in earlier passes stay valid.
        CLI::Option* option = command->add_option(std::string("--") + list.name, args->recordings[list.name], list.help)
                                  ->required(list.required)
                                  ->type_name(kRecordings)
                                  ->expected(1, CLI::detail::expected_max_vector_size)
                                  ->check(NotAnOption(kRecordings));
        // Compared as std::string, since == on two C strings would compare their addresses.
        if (std::string(list.name) == "noises") noises = option;
        if (std::string(list.name) == "training-noises") training_noises = option;
    }
    // The parser rejects --training-noises without --noises, so the calibration copies have noises
    // of their own to keep. This needs both options to exist and therefore follows the loop.
    training_noises->needs(noises);
    // The defaults named in these help texts are written by hand, while the values come from the
    // fields of BuildOptions; a change to one needs the other.
    command->add_option("--states", o.states, "keyword states (default: one per ~40 ms of the median keyword)")
        ->type_name("N")
        ->check(IntegerFrom(0, 1000));
    command->add_option("--state-components", o.state_components, "Gaussians per keyword state (default 8)")
        ->type_name("N")
        ->check(IntegerFrom(1, 256));
    command
        ->add_option("--background-components", o.background_components,
                     "Gaussians of the search background (default 16)")
        ->type_name("N")
        ->check(IntegerFrom(1, 1024));
    command->add_option("--user-components", o.user_components, "Gaussians of the user background (default 16)")
        ->type_name("N")
        ->check(IntegerFrom(1, 1024));
    command->add_option("--iterations", o.alignment_iterations, "alignment passes (default 6)")
        ->type_name("N")
        ->check(IntegerFrom(0, 1000));
    command->add_option("--seed", o.seed, "random seed (default 1)")->type_name("N")->check(IntegerFrom(0, INT64_MAX));
    command->add_option("--model-version", o.model_version, "MODEL_VERSION of the config file (default 1)")
        ->type_name("N")
        ->check(IntegerFrom(0, UINT32_MAX));
    command->add_option("--keyword-id", o.keyword_id, "KEYWORDID of the config file (default: from the phrase)")
        ->type_name("N")
        ->check(IntegerFrom(0, UINT32_MAX));
    // The 2 is not set here: BuildModel applies it when noises were read and this option is
    // absent. An explicit 0 therefore stays 0, even with --noises.
    command->add_option("--noisy-copies", o.noisy_copies, "noisy copies of each recording (default 2 with --noises)")
        ->type_name("N")
        ->check(IntegerFrom(0, 16));
    command->add_option("--noise-snr", o.noise_snrs_db, "the copies' SNRs in dB, taken in turn (default 20 12 8 4)")
        ->type_name("DB...")
        ->expected(1, CLI::detail::expected_max_vector_size)
        ->check(CLI::Range(-10.0, 60.0));
    command
        ->add_flag("--rooms", o.rooms,
                   "train and calibrate in rooms too: 3 room copies of each positive, 1 of each negative "
                   "(reverberant, far, speed-changed), levels by condition in the config; needs --noises")
        ->needs(noises);
    // The training sets' copies alone; the calibration's stay as above.
    command
        ->add_option("--training-noisy-copies", o.training_noisy_copies,
                     "noisy copies of each training positive and its room copies (default: --noisy-copies)")
        ->type_name("N")
        ->check(IntegerFrom(0, 16));
    command
        ->add_option("--training-negative-noisy-copies", o.training_negative_noisy_copies,
                     "noisy copies of each training negative and its room copies (default: --noisy-copies)")
        ->type_name("N")
        ->check(IntegerFrom(0, 16));
    command
        ->add_option("--training-room-copies", o.training_room_copies,
                     "room copies of each training positive with --rooms (default 3, as in calibration)")
        ->type_name("N")
        ->check(IntegerFrom(0, 16));
    command
        ->add_option("--training-negative-room-copies", o.training_negative_room_copies,
                     "room copies of each training negative with --rooms (default 1, as in calibration)")
        ->type_name("N")
        ->check(IntegerFrom(0, 16));
    command
        ->add_option("--training-noise-snr", o.training_noise_snrs_db,
                     "the training copies' SNRs in dB, taken in turn (default: --noise-snr)")
        ->type_name("DB...")
        ->expected(1, CLI::detail::expected_max_vector_size)
        ->check(CLI::Range(-10.0, 60.0));
    command
        ->add_option("--training-snr-floor", o.training_snr_floor_db,
                     "noisy copies below this SNR calibrate but do not train (default: all train)")
        ->type_name("DB")
        ->check(CLI::Range(-10.0, 60.0));
    command
        ->add_option("--hard-negatives", o.hard_negative_share,
                     "train again with this share of the training negatives that score highest fed back into "
                     "the background (default 0: one training)")
        ->type_name("SHARE")
        ->check(CLI::Range(0.0, 1.0));
    // No check is attached here; OptionsFrom refuses names that are no plain file name.
    command->add_option("--model-file", args->model_file, "MODEL_NAME, the model's file name (default <phrase>.bin)")
        ->type_name("NAME");
    command->add_flag("--strict", args->strict,
                      "refuse to build when any recording cannot be used (default: skip them, naming each)");
    command->add_flag("--json", args->json, "the summary as one JSON object");
}

}  // namespace kxvedra
