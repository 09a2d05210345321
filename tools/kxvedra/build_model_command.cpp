// kxvedra build-model: the command line over the base-model builder. It
// reads the labelled recordings (refusing, by name, any it cannot read),
// builds the model with a progress display, writes it into a base model
// store folder and sums up what was built and how its levels were
// calibrated.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "builder/build_model.h"
#include "tools/kxvedra/audio_input.h"
#include "tools/kxvedra/command_line.h"
#include "tools/kxvedra/json_writer.h"
#include "tools/kxvedra/model_file.h"
#include "tools/kxvedra/recording_list.h"
#include "tools/kxvedra/subcommands.h"

namespace kxvedra {
namespace {

constexpr const char* kRecordings = "PATH";  // a file, a folder or @LIST

const CommandDescription kBuildModelCommand{
    "build-model",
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
    {
        {"phrase", OptionKind::kValue, "P", "the keyword phrase (the name inside the model)"},
        {"locale", OptionKind::kValue, "L", "the locale folder of the store, e.g. en-US"},
        {"out", OptionKind::kValue, "ROOT", "the base model store's root folder"},
        {"positives", OptionKind::kList, kRecordings, "recordings of the phrase, one utterance each"},
        {"negatives", OptionKind::kList, kRecordings, "recordings without the phrase"},
        {"calibration-positives", OptionKind::kList, kRecordings, "held-out recordings of the phrase"},
        {"calibration-negatives", OptionKind::kList, kRecordings, "held-out recordings without it"},
        {"noises", OptionKind::kList, kRecordings, "noise recordings mixed into noisy copies of every recording above"},
        {"noisy-copies", OptionKind::kValue, "N", "noisy copies of each recording (default 2 with --noises)"},
        {"noise-snr", OptionKind::kList, "DB", "the copies' SNRs in dB, taken in turn (default 20 12 8 4)"},
        {"states", OptionKind::kValue, "N", "keyword states (default: one per ~40 ms of the median keyword)"},
        {"state-components", OptionKind::kValue, "N", "Gaussians per keyword state (default 8)"},
        {"background-components", OptionKind::kValue, "N", "Gaussians of the search background (default 16)"},
        {"user-components", OptionKind::kValue, "N", "Gaussians of the user background (default 16)"},
        {"iterations", OptionKind::kValue, "N", "alignment passes (default 6)"},
        {"seed", OptionKind::kValue, "N", "random seed (default 1)"},
        {"model-version", OptionKind::kValue, "N", "MODEL_VERSION of the config file (default 1)"},
        {"keyword-id", OptionKind::kValue, "N", "KEYWORDID of the config file (default: from the phrase)"},
        {"model-file", OptionKind::kValue, "NAME", "MODEL_NAME, the model's file name (default <phrase>.bin)"},
        {"json", OptionKind::kFlag, "", "the summary as one JSON object"},
    },
    0,
    0,
};

// Progress on standard error: a redrawn bar on a terminal, otherwise one
// line when a stage starts.
class ProgressDisplay {
public:
    ProgressDisplay() : terminal_(::isatty(2) == 1) {}
    ~ProgressDisplay() { Close(); }

    void operator()(std::string_view stage, size_t done, size_t total) {
        const bool new_stage = stage != stage_;
        if (new_stage) {
            Close();
            stage_ = stage;
            if (!terminal_) std::fprintf(stderr, "kxvedra build-model: %s\n", stage_.c_str());
        }
        if (!terminal_) return;
        const int width = 30;
        const int filled = total == 0 ? width : static_cast<int>(std::min<size_t>(done, total) * width / total);
        const auto now = std::chrono::steady_clock::now();
        if (!new_stage && filled == filled_ && done != total && now - drawn_ < std::chrono::milliseconds(200)) return;
        filled_ = filled;
        drawn_ = now;
        open_line_ = true;
        std::fprintf(stderr, "\r%-28.28s [%s%s] %zu/%zu", stage_.c_str(), std::string(size_t(filled), '#').c_str(),
                     std::string(size_t(width - filled), ' ').c_str(), done, total);
        std::fflush(stderr);
    }

    // Ends the bar's line, before other output on standard error.
    void Close() {
        if (open_line_) std::fputc('\n', stderr);
        open_line_ = false;
    }

private:
    bool terminal_;
    std::string stage_;
    int filled_ = -1;
    bool open_line_ = false;
    std::chrono::steady_clock::time_point drawn_{};
};

// Reads every recording one option names; false (with the file and the
// cause printed) at the first that cannot be read.
bool ReadRecordings(const ParsedArguments& args, const std::string& option, std::vector<kxbuild::Recording>* out) {
    std::vector<std::string> paths;
    std::string error;
    for (const std::string& argument : args.List(option)) {
        if (!ExpandRecordings(argument, &paths, &error)) {
            std::fprintf(stderr, "kxvedra build-model: --%s: %s\n", option.c_str(), error.c_str());
            return false;
        }
    }
    for (const std::string& path : paths) {
        kxbuild::Recording recording;
        recording.name = path;
        std::string note;
        if (path == kStandardInputName) {
            std::fprintf(stderr, "kxvedra build-model: --%s: recordings are files; standard input is not one\n", option.c_str());
            return false;
        }
        if (!ReadWholeAudio(path, &recording.samples, &note, &error)) {
            std::fprintf(stderr, "kxvedra build-model: --%s: %s\n", option.c_str(), error.c_str());
            return false;
        }
        if (!note.empty()) std::fprintf(stderr, "kxvedra build-model: %s: %s\n", path.c_str(), note.c_str());
        if (recording.samples.empty()) {
            std::fprintf(stderr, "kxvedra build-model: --%s: %s: the recording holds no audio\n", option.c_str(), path.c_str());
            return false;
        }
        out->push_back(std::move(recording));
    }
    return true;
}

kxbuild::BuildOptions OptionsFrom(const ParsedArguments& args) {
    kxbuild::BuildOptions options;
    options.states = static_cast<int>(args.Integer("states", 0, 1000, options.states));
    options.state_components = static_cast<int>(args.Integer("state-components", 1, 256, options.state_components));
    options.background_components =
        static_cast<int>(args.Integer("background-components", 1, 1024, options.background_components));
    options.user_components = static_cast<int>(args.Integer("user-components", 1, 1024, options.user_components));
    options.alignment_iterations = static_cast<int>(args.Integer("iterations", 0, 1000, options.alignment_iterations));
    options.seed = static_cast<uint64_t>(args.Integer("seed", 0, INT64_MAX, static_cast<int64_t>(options.seed)));
    options.model_version = static_cast<uint32_t>(args.Integer("model-version", 0, UINT32_MAX, options.model_version));
    options.keyword_id = static_cast<uint32_t>(args.Integer("keyword-id", 0, UINT32_MAX, options.keyword_id));
    // Noises alone ask for the usual two noisy copies of each recording.
    options.noisy_copies = static_cast<int>(args.Integer("noisy-copies", 0, 16, args.Has("noises") ? 2 : 0));
    if (args.Has("noise-snr")) {
        options.noise_snrs_db.clear();
        for (const std::string& text : args.List("noise-snr")) {
            char* end = nullptr;
            const double snr = std::strtod(text.c_str(), &end);
            if (text.empty() || end != text.c_str() + text.size() || !(snr >= -10.0 && snr <= 60.0))
                throw UsageError("--noise-snr takes SNRs from -10 to 60 dB, not \"" + text + "\"");
            options.noise_snrs_db.push_back(snr);
        }
    }
    options.model_file = args.Value("model-file").value_or("");
    if (args.Has("model-file") &&
        (options.model_file.empty() || options.model_file.find_first_of("/\\") != std::string::npos ||
         options.model_file == "." || options.model_file == ".." || options.model_file == "config"))
        throw UsageError("--model-file takes a plain file name, not \"" + options.model_file + "\"");
    return options;
}

// The calibrated level whose measured false-alarm rate is nearest to
// `per_hour` (by ratio; the lower level on a tie); -1 when no level has a
// measured rate above zero.
int LevelFor(const std::vector<kxbuild::LevelRate>& rates, double per_hour) {
    int best = -1;
    double best_distance = 0.0;
    for (const kxbuild::LevelRate& rate : rates) {
        if (!(rate.false_alarms_per_hour > 0.0) || !std::isfinite(rate.false_alarms_per_hour)) continue;
        const double distance = std::fabs(std::log(rate.false_alarms_per_hour / per_hour));
        if (best < 0 || distance < best_distance || (distance == best_distance && rate.level < best)) {
            best = rate.level;
            best_distance = distance;
        }
    }
    return best;
}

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
        JsonWriter json;
        json.BeginObject();
        json.Key("phrase").String(model.phrase);
        json.Key("locale").String(model.locale);
        json.Key("model_path").String(folder + "/" + model.model_file);
        json.Key("config_path").String(folder + "/config");
        json.Key("model_bytes").Integer(static_cast<int64_t>(model.model.size()));
        json.Key("states").BeginArray();
        for (int states : shape.states) json.Integer(states);
        json.EndArray();
        json.Key("gaussians").Integer(shape.gaussians);
        json.Key("recordings").BeginObject();
        json.Key("positives").Integer(static_cast<int64_t>(inputs.positives.size()));
        json.Key("negatives").Integer(static_cast<int64_t>(inputs.negatives.size()));
        json.Key("calibration_positives").Integer(static_cast<int64_t>(inputs.calibration_positives.size()));
        json.Key("calibration_negatives").Integer(static_cast<int64_t>(inputs.calibration_negatives.size()));
        json.EndObject();
        const auto level_or_null = [&](int level) {
            if (level < 0) json.Null();
            else json.Integer(level);
        };
        json.Key("level_for_1_fa_per_hour");
        level_or_null(per_hour);
        json.Key("level_for_1_fa_per_10_hours");
        level_or_null(per_ten_hours);
        json.Key("calibration").BeginArray();
        for (const kxbuild::LevelRate& rate : model.calibration) {
            json.BeginObject();
            json.Key("level").Integer(rate.level);
            json.Key("false_alarms_per_hour").Number(rate.false_alarms_per_hour, 3);
            json.Key("miss_rate").Number(rate.miss_rate, 4);
            json.EndObject();
        }
        json.EndArray();
        json.EndObject();
        std::printf("%s\n", json.text().c_str());
        return;
    }
    std::printf("built \"%s\" (%s): %s/%s, %zu bytes\n", model.phrase.c_str(), model.locale.c_str(), folder.c_str(),
                model.model_file.c_str(), model.model.size());
    std::printf("  states:");
    for (int states : shape.states) std::printf(" %d", states);
    std::printf(", %d Gaussians\n", shape.gaussians);
    std::printf("  from %zu positives, %zu negatives", inputs.positives.size(), inputs.negatives.size());
    if (!inputs.calibration_positives.empty() || !inputs.calibration_negatives.empty())
        std::printf("; calibrated on %zu positives, %zu negatives", inputs.calibration_positives.size(),
                    inputs.calibration_negatives.size());
    std::printf("\n");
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

int BuildModel(const ParsedArguments& args) {
    kxbuild::BuildInputs inputs;
    inputs.phrase = args.Required("phrase");
    inputs.locale = args.Required("locale");
    const std::string root = args.Required("out");
    if (!args.Has("positives")) throw UsageError("--positives is required");
    const kxbuild::BuildOptions options = OptionsFrom(args);

    if (!ReadRecordings(args, "positives", &inputs.positives) || !ReadRecordings(args, "negatives", &inputs.negatives) ||
        !ReadRecordings(args, "calibration-positives", &inputs.calibration_positives) ||
        !ReadRecordings(args, "calibration-negatives", &inputs.calibration_negatives) ||
        !ReadRecordings(args, "noises", &inputs.noises))
        return kExitFileError;

    ProgressDisplay progress;
    kxbuild::BuiltModel model;
    try {
        model = kxbuild::BuildBaseModel(inputs, options, [&](std::string_view stage, size_t done, size_t total) {
            progress(stage, done, total);
        });
        progress.Close();
        kxbuild::WriteBaseModel(root, model);
    } catch (const kxbuild::BuildError& error) {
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
    if (!ReadModelShape(model.model, &shape, &error)) {
        std::fprintf(stderr, "kxvedra build-model: the built model: %s\n", error.c_str());
        return kExitFileError;
    }
    PrintSummary(model, root, shape, inputs, args.Has("json"));
    return kExitOk;
}

}  // namespace

int RunBuildModel(const std::vector<std::string>& args) { return RunSubcommand(kBuildModelCommand, args, BuildModel); }

}  // namespace kxvedra
