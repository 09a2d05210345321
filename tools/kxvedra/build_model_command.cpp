// kxvedra build-model: the command line over the base-model builder. It
// reads the labelled recordings (refusing, by name, any it cannot read),
// builds the model with a progress display, writes it into a base model
// store folder and sums up what was built and how its levels were
// calibrated.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <exception>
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

// Serves both as the placeholder in the help and as the value named in NotAnOption's message, so
// the two agree.
constexpr const char* kRecordings = "PATH";  // a file, a folder or @LIST

// The synopsis's continuation lines start with seven spaces, the width of "usage: ", so they line
// up under the program name in the help.
const CommandText kBuildModelCommand{
    "build-model",
    "build a keyword base model from labelled recordings",
    "--phrase P --locale L --out ROOT --positives PATH... [--negatives PATH...]\n"
    "       [--calibration-positives PATH...] [--calibration-negatives PATH...] [--noises PATH...]\n"
    "       [options] [--json]",
    "Builds a keyword base model for one phrase and locale from labelled recordings and writes\n"
    "it into the base model store ROOT as ROOT/LOCALE/config and its model file. Each PATH is a\n"
    "sound file, a folder (every sound file in it, sorted by name) or @LIST, a text file of one\n"
    "path a line (relative to the list's folder); other rates and channel counts are converted\n"
    "to 16 kHz mono. Without calibration recordings the builder holds out a share of the others.\n"
    "With --noises every recording also gets noisy copies (the noises and SNRs taken in turn; a\n"
    "positive's copies keep the keyword span found in the clean recording).\n"
    "Exit status: 0 built, 1 a recording could not be read or the build failed, 2 usage.",
};

// CLI11 writes into these fields while parsing and BuildModel reads them afterwards, so the object
// must outlive the function that declares the options.
struct BuildModelArguments {
    std::string phrase, locale, out;
    // Each list option is bound to an element of this map. References to std::map elements stay
    // valid as further keys are inserted; a container that moves its elements would break the
    // bindings.
    std::map<std::string, std::vector<std::string>> recordings;  // option name without "--" -> PATHs
    kxbuild::BuildOptions options;
    std::string model_file;
    bool json = false;
    // Kept so the body can ask count() whether an option was given, which the field's value alone
    // cannot tell.
    const CLI::App* command = nullptr;
};

// Reads every recording one option names; false (with the file and the
// cause printed) at the first that cannot be read.
bool ReadRecordings(const BuildModelArguments& args, const std::string& option, std::vector<kxbuild::Recording>* out) {
    // The option's arguments are all expanded before the first sound file is read, so a bad folder
    // or list is reported without waiting for the audio.
    std::vector<std::string> paths;
    std::string error;
    const auto named = args.recordings.find(option);
    // AddBuildModelCommand creates an entry for every list option, so one that was not given is
    // found with an empty vector and succeeds with nothing added.
    if (named == args.recordings.end()) return true;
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
        // ReadWholeAudio takes "-" as raw samples on standard input, so it has to be refused
        // before that call. NotAnOption lets a lone "-" through.
        if (path == kStandardInputName) {
            std::fprintf(stderr, "kxvedra build-model: --%s: recordings are files; standard input is not one\n",
                         option.c_str());
            return false;
        }
        if (!ReadWholeAudio(path, &recording.samples, &note, &error)) {
            std::fprintf(stderr, "kxvedra build-model: --%s: %s\n", option.c_str(), error.c_str());
            return false;
        }
        // Conversion notes go to stderr, which leaves stdout to the summary and keeps the --json
        // output parseable.
        if (!note.empty()) std::fprintf(stderr, "kxvedra build-model: %s: %s\n", path.c_str(), note.c_str());
        // A sound file without samples can be read to its end successfully, so it needs a check of
        // its own.
        if (recording.samples.empty()) {
            std::fprintf(stderr, "kxvedra build-model: --%s: %s: the recording holds no audio\n", option.c_str(),
                         path.c_str());
            return false;
        }
        out->push_back(std::move(recording));
    }
    return true;
}

// Copies the builder options and adds the checked model file name. The name is joined to the
// locale folder, so separators, "." and ".." are refused because they would lead elsewhere, and
// "config" because the config file has that name.
kxbuild::BuildOptions OptionsFrom(const BuildModelArguments& args) {
    kxbuild::BuildOptions options = args.options;
    options.model_file = args.model_file;
    // Testing count() instead of the string separates an explicit empty name, a usage error, from
    // an absent option, which passes the empty name on to the builder.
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
    // Distance is the absolute logarithm of the ratio, so half and double the target are equally
    // far. For a target of 1 per hour, rates 0.2 and 2 lie at 1.61 and 0.69, and 2 wins, although
    // plain subtraction (0.8 against 1.0) would pick 0.2.
    int best = -1;
    double best_distance = 0.0;
    for (const kxbuild::LevelRate& rate : rates) {
        // Written as a negated comparison so that NaN is skipped along with zero and negative
        // rates; the logarithm of zero would be infinite.
        if (!(rate.false_alarms_per_hour > 0.0) || !std::isfinite(rate.false_alarms_per_hour)) continue;
        const double distance = std::fabs(std::log(rate.false_alarms_per_hour / per_hour));
        if (best < 0 || distance < best_distance || (distance == best_distance && rate.level < best)) {
            best = rate.level;
            best_distance = distance;
        }
    }
    return best;
}

// The pointer leads into the caller's vector and holds only while that vector is unchanged. Null
// means the level is not in the table, which is how LevelFor's -1 is recognised later.
const kxbuild::LevelRate* RateAt(const std::vector<kxbuild::LevelRate>& rates, int level) {
    for (const kxbuild::LevelRate& rate : rates)
        if (rate.level == level) return &rate;
    return nullptr;
}

void PrintSummary(const kxbuild::BuiltModel& model, const std::string& root, const ModelShape& shape,
                  const kxbuild::BuildInputs& inputs, bool as_json) {
    const std::string folder = root + "/" + model.locale;
    const int per_hour = LevelFor(model.calibration, 1.0), per_ten_hours = LevelFor(model.calibration, 0.1);
    if (as_json) {
        // LevelFor's -1 becomes null, so a JSON reader cannot mistake it for a level.
        const auto level_or_null = [](int level) { return level < 0 ? Json(nullptr) : Json(level); };
        Json json = {{"phrase", model.phrase},
                     {"locale", model.locale},
                     {"model_path", folder + "/" + model.model_file},
                     {"config_path", folder + "/config"},
                     {"model_bytes", static_cast<int64_t>(model.model.size())},
                     {"states", shape.states},
                     {"gaussians", shape.gaussians},
                     {"recordings",
                      {{"positives", inputs.positives.size()},
                       {"negatives", inputs.negatives.size()},
                       {"calibration_positives", inputs.calibration_positives.size()},
                       {"calibration_negatives", inputs.calibration_negatives.size()}}},
                     {"level_for_1_fa_per_hour", level_or_null(per_hour)},
                     {"level_for_1_fa_per_10_hours", level_or_null(per_ten_hours)},
                     {"calibration", Json::array()}};
        for (const kxbuild::LevelRate& rate : model.calibration)
            json["calibration"].push_back({{"level", rate.level},
                                           {"false_alarms_per_hour", rate.false_alarms_per_hour},
                                           {"miss_rate", rate.miss_rate}});
        std::printf("%s\n", JsonLine(json, {{"false_alarms_per_hour", 3}, {"miss_rate", 4}}).c_str());
        return;
    }
    std::printf("built \"%s\" (%s): %s/%s, %zu bytes\n", model.phrase.c_str(), model.locale.c_str(), folder.c_str(),
                model.model_file.c_str(), model.model.size());
    std::printf("  states:");
    for (int states : shape.states) std::printf(" %d", states);
    std::printf(", %d Gaussians\n", shape.gaussians);
    std::printf("  from %zu positives, %zu negatives", inputs.positives.size(), inputs.negatives.size());
    // The clause appears when either calibration list was given, so the other may be shown as 0.
    if (!inputs.calibration_positives.empty() || !inputs.calibration_negatives.empty())
        std::printf("; calibrated on %zu positives, %zu negatives", inputs.calibration_positives.size(),
                    inputs.calibration_negatives.size());
    std::printf("\n");
    // Shows the measured rate beside the level because the nearest level can still lie far from
    // the target named in the label.
    const auto describe = [&](const char* what, int level) {
        const kxbuild::LevelRate* rate = RateAt(model.calibration, level);
        if (rate == nullptr) {
            std::printf("  %s: no calibrated level reaches it\n", what);
            return;
        }
        // miss_rate is a fraction: 0.053 is printed as 5.3 % missed.
        std::printf("  %s: level %d (measured %.2f false alarms/h, %.1f %% missed)\n", what, level,
                    rate->false_alarms_per_hour, 100.0 * rate->miss_rate);
    };
    describe("~1 false alarm per hour", per_hour);
    describe("~1 false alarm per 10 hours", per_ten_hours);
}

// Checks the options, reads the recordings, builds, writes, then reads the model back for the
// summary. A failure in any step ends the run before the ones after it.
int BuildModel(const BuildModelArguments& args) {
    kxbuild::BuildInputs inputs;
    inputs.phrase = args.phrase;
    inputs.locale = args.locale;
    const std::string& root = args.out;
    // Done before the recordings are read, so a bad --model-file is reported at once. Its
    // UsageError arises outside the try block below and reaches RunProgram, which returns exit
    // status 2 instead of 1.
    kxbuild::BuildOptions options = OptionsFrom(args);

    // The || chain stops at the first list that fails; ReadRecordings has already printed the
    // cause.
    if (!ReadRecordings(args, "positives", &inputs.positives) ||
        !ReadRecordings(args, "negatives", &inputs.negatives) ||
        !ReadRecordings(args, "calibration-positives", &inputs.calibration_positives) ||
        !ReadRecordings(args, "calibration-negatives", &inputs.calibration_negatives) ||
        !ReadRecordings(args, "noises", &inputs.noises))
        return kExitFileError;
    // Noises alone ask for the usual two noisy copies of each recording.
    if (!inputs.noises.empty() && args.command->count("--noisy-copies") == 0) options.noisy_copies = 2;

    ProgressDisplay progress("build-model");
    kxbuild::BuiltModel model;
    try {
        // The callback refers to the local progress display, which outlives the call.
        model = kxbuild::BuildBaseModel(
            inputs, options, [&](std::string_view stage, size_t done, size_t total) { progress(stage, done, total); });
        // Closed on success and in both handlers before anything further is printed, so messages
        // and the summary do not mix with the display.
        progress.Close();
        // Reached only when the build returned a model. An exception from writing is handled by
        // the same two handlers as one from building.
        kxbuild::WriteBaseModel(root, model);
    } catch (const kxbuild::BuildError& error) {
        // A BuildError's text stands by itself after the command name; other exceptions get "the
        // build failed" in front.
        progress.Close();
        std::fprintf(stderr, "kxvedra build-model: %s\n", error.what());
        return kExitFileError;
    } catch (const std::exception& error) {
        progress.Close();
        std::fprintf(stderr, "kxvedra build-model: the build failed: %s\n", error.what());
        return kExitFileError;
    }
    ModelShape shape;
    std::string error;
    // The counts in the summary come from the built bytes, not from the requested options. This
    // follows the write, so a failure here returns exit status 1 with the files already in the
    // store.
    if (!ReadModelShape(model.model, &shape, &error)) {
        std::fprintf(stderr, "kxvedra build-model: the built model: %s\n", error.c_str());
        return kExitFileError;
    }
    PrintSummary(model, root, shape, inputs, args.json);
    return kExitOk;
}

}  // namespace

void AddBuildModelCommand(CLI::App& program) {
    // Parsing happens after this function has returned. The body's lambda holds a copy of the
    // shared pointer, which keeps the bound fields alive as long as the command record.
    auto args = std::make_shared<BuildModelArguments>();
    CLI::App* command = AddCommand(program, kBuildModelCommand, [args] { return BuildModel(*args); });
    // Set afterwards because AddCommand needs the body before it can return the App.
    args->command = command;
    // Options bind straight to the builder's own fields, so one that is not given keeps the
    // default set by BuildOptions.
    kxbuild::BuildOptions& o = args->options;
    command->add_option("--phrase", args->phrase, "the keyword phrase (the name inside the model)")
        ->required()
        ->type_name("P");
    command->add_option("--locale", args->locale, "the locale folder of the store, e.g. en-US")
        ->required()
        ->type_name("L");
    command->add_option("--out", args->out, "the base model store's root folder")->required()->type_name("ROOT");
    // Each name is at once the option without its dashes, the key in args->recordings and the
    // string BuildModel passes to ReadRecordings. A name changed only here would leave its
    // recordings silently unread, because an unknown key counts as an empty list.
    const struct {
        const char* name;
        const char* help;
        bool required;
    } lists[] = {
        {"positives", "recordings of the phrase, one utterance each", true},
        {"negatives", "recordings without the phrase", false},
        {"calibration-positives", "held-out recordings of the phrase", false},
        {"calibration-negatives", "held-out recordings without it", false},
        {"noises", "noise recordings mixed into noisy copies of every recording above", false},
    };
    // Each option takes one or more values up to the next option; NotAnOption catches the case
    // where the next option would be swallowed as the first value.
    for (const auto& list : lists)
        command->add_option(std::string("--") + list.name, args->recordings[list.name], list.help)
            ->required(list.required)
            ->type_name(kRecordings)
            ->expected(1, CLI::detail::expected_max_vector_size)
            ->check(NotAnOption(kRecordings));
    command->add_option("--states", o.states, "keyword states (default: one per ~40 ms of the median keyword)")
        ->type_name("N")
        ->check(IntegerFrom(0, 1000));
    // The component counts start at 1, whereas --states, --iterations and --noisy-copies also
    // accept 0.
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
    // IntegerFrom works in long long, so INT64_MAX is the largest bound it can check here.
    command->add_option("--seed", o.seed, "random seed (default 1)")->type_name("N")->check(IntegerFrom(0, INT64_MAX));
    command->add_option("--model-version", o.model_version, "MODEL_VERSION of the config file (default 1)")
        ->type_name("N")
        ->check(IntegerFrom(0, UINT32_MAX));
    command->add_option("--keyword-id", o.keyword_id, "KEYWORDID of the config file (default: from the phrase)")
        ->type_name("N")
        ->check(IntegerFrom(0, UINT32_MAX));
    // BuildModel looks at whether this was given: --noises with an explicit 0 stays at 0, while
    // --noises alone becomes 2.
    command->add_option("--noisy-copies", o.noisy_copies, "noisy copies of each recording (default 2 with --noises)")
        ->type_name("N")
        ->check(IntegerFrom(0, 16));
    // NotAnOption is left out because it would refuse values such as -5, which this range admits.
    command->add_option("--noise-snr", o.noise_snrs_db, "the copies' SNRs in dB, taken in turn (default 20 12 8 4)")
        ->type_name("DB...")
        ->expected(1, CLI::detail::expected_max_vector_size)
        ->check(CLI::Range(-10.0, 60.0));
    // The name is checked in OptionsFrom when the body runs, not by a validator here.
    command->add_option("--model-file", args->model_file, "MODEL_NAME, the model's file name (default <phrase>.bin)")
        ->type_name("NAME");
    command->add_flag("--json", args->json, "the summary as one JSON object");
}

}  // namespace kxvedra
