/*
 * Turns the options that choose a model, keyword, user and levels into a DetectorTarget, and
 * formats each Detection made with it. AddDetectorOptions binds the options before parsing;
 * afterwards PrepareDetectorTarget resolves the model path, settles the levels through
 * ChooseLevel, checks the names against the loaded model and cuts that model down. DetectionJson
 * and DetectionText then read the same target, because a detection holds an index into its
 * keywords and not the phrase itself. Contradictory options and unknown names throw UsageError,
 * while a model that cannot be used returns false with *error.
 */
#include "tools/kxvedra/detector_target.h"

#include <algorithm>
#include <cstdio>

#include "sml/sml.h"
#include "tools/kxvedra/audio_input.h"
#include "tools/kxvedra/base_store.h"
#include "tools/kxvedra/command_line.h"
#include "tools/kxvedra/file_bytes.h"
#include "tools/kxvedra/level_calibration.h"
#include "tools/kxvedra/model_file.h"

namespace kxvedra {
namespace {

using Warning = std::function<void(const std::string&)>;

// The old names still work, with a warning: a level was once called a
// sensitivity, though a higher one is stricter.
void WarnOldName(const DetectorOptions& options, const Warning& warn, const char* old_name, const char* name) {
    // Given counts appearances on the command line, so an old option set to its default value
    // still warns. Giving both names throws before the warning, which leaves one value for the
    // caller to pick.
    if (!options.Given(old_name)) return;
    if (options.Given(name)) throw UsageError(std::string(old_name) + " is the old name of " + name + ": give one");
    warn(std::string(old_name) + " is deprecated: use " + name + " (a required confidence level; higher is stricter)");
}

// %g writes no trailing zeros, so 0.5 prints as "0.5" and 2.0 as "2", where std::to_string would
// print six decimals.
std::string RateText(double per_hour) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", per_hour);
    return text;
}

// The keyword level: --level, its old name, or the one the model's
// calibration gives for --false-alarms-per-hour.
int ChooseLevel(const DetectorOptions& options, const Warning& warn, const std::string& model_path) {
    WarnOldName(options, warn, "--sensitivity", "--level");
    WarnOldName(options, warn, "--user-sensitivity", "--user-level");
    const bool given = options.Given("--level") || options.Given("--sensitivity");
    // Without a rate the old name wins if it was given, as WarnOldName has ruled out both. With
    // neither, options.level still holds its default.
    if (!options.Given("--false-alarms-per-hour"))
        return options.Given("--sensitivity") ? options.sensitivity : options.level;
    if (given) throw UsageError("choose the level with --level or with --false-alarms-per-hour, not both");
    const std::string config = ConfigBesideModel(model_path);
    std::vector<CalibrationPoint> table;
    if (!config.empty()) {
        std::vector<uint8_t> bytes;
        std::string ignored;
        // A missing or unreadable config is no error: the table stays empty, and the message below
        // then names the builder's rule as the source. By that rule a rate of 0.1 gives 69 + 15 =
        // 84.
        if (ReadFileBytes(config, &bytes, &ignored)) table = ParseCalibration(std::string(bytes.begin(), bytes.end()));
    }
    const ChosenLevel chosen = LevelForFalseAlarms(table, options.false_alarms_per_hour);
    const std::string source = !table.empty() ? "the calibration table of " + config
                                              : "the builder's rule, level 69 - 15 log10(rate) (no calibration "
                                                "table in a config beside " +
                                                    model_path + ")";
    const std::string rate = RateText(options.false_alarms_per_hour);
    if (chosen.reachable)
        warn(rate + " false alarms per hour: level " + std::to_string(chosen.level) + ", from " + source);
    else
        warn(rate + " false alarms per hour: not reached even at level 99, by " + source + "; armed at level 99");
    return chosen.level;
}

}  // namespace

// The option library keeps pointers to the fields, so *options must stay in place until parsing is
// done. The command is stored for Given, which asks it by option name; a name not registered here
// makes that lookup throw. Each old name has a field of its own, so it cannot overwrite the value
// of the new one.
void AddDetectorOptions(CLI::App* command, DetectorOptions* options, const std::string& verb) {
    options->command = command;
    command
        ->add_option("--model", options->model,
                     "a sound model file, user model data of one language, or PHRASE:LOCALE of the store")
        ->required()
        ->type_name("MODEL");
    command->add_option("--models", options->store.models, "the base model store for --model PHRASE:LOCALE")
        ->type_name("ROOT");
    command->add_option("--registry", options->store.registry, "the registry .reg file naming that store")
        ->type_name("FILE");
    command->add_option("--keyword", options->keyword, verb + " this keyword of the model only")->type_name("PHRASE");
    command
        ->add_option("--level", options->level,
                     "the confidence level 0-99 a keyword must reach; higher is stricter (default 69)")
        ->type_name("N")
        ->check(IntegerFrom(0, 99));
    // Zero is excluded because the rule used without a calibration table takes the logarithm of
    // the rate. The field's default of 0.0 is never used as a rate: ChooseLevel reads it after
    // checking that the option was given.
    command
        ->add_option("--false-alarms-per-hour", options->false_alarms_per_hour,
                     "choose the level that gives about X false alarms per hour by the model's calibration")
        ->type_name("X")
        ->check(NumberAboveZero());
    command->add_option("--sensitivity", options->sensitivity, "deprecated: the old name of --level")
        ->type_name("N")
        ->check(IntegerFrom(0, 99));
    command->add_option("--user", options->user, "verify this user too: report only when the user is accepted")
        ->type_name("NAME");
    command
        ->add_option("--user-level", options->user_level,
                     "the level 0-99 the user's match must reach, with --user; higher is stricter (default 69)")
        ->type_name("N")
        ->check(IntegerFrom(0, 99));
    command->add_option("--user-sensitivity", options->user_sensitivity, "deprecated: the old name of --user-level")
        ->type_name("N")
        ->check(IntegerFrom(0, 99));
}

bool PrepareDetectorTarget(const DetectorOptions& options, const Warning& warn, DetectorTarget* target,
                           std::string* error) {
    std::string path, keyword = options.keyword, selected;
    if (!ResolveModelArgument(
            options.model, [&] { return ResolveModelsRoot(options.store); }, &path, &selected, error))
        return false;
    // An explicit --keyword wins over the one that resolving the model argument selected. If both
    // are empty, the target keeps all keywords of the model.
    if (keyword.empty()) keyword = selected;
    target->user = options.user;
    const int level = ChooseLevel(options, warn, path);
    const int user_level = options.Given("--user-sensitivity") ? options.user_sensitivity : options.user_level;
    // Levels given on the command line were checked to be 0-99, so the narrowing to uint8_t does
    // not change them.
    target->settings.keyword_sensitivity = static_cast<uint8_t>(level);
    target->settings.user_sensitivity = static_cast<uint8_t>(user_level);
    target->settings.verify_user = !target->user.empty();
    // Given tells an option set to an empty string from one left out, so `--user ""` is refused
    // here instead of quietly turning user verification off. These checks come before the model is
    // loaded.
    for (const char* option : {"--user-level", "--user-sensitivity"})
        if (options.Given(option) && target->user.empty()) throw UsageError(std::string(option) + " needs --user");
    if (options.Given("--keyword") && keyword.empty()) throw UsageError("--keyword needs a phrase");
    if (options.Given("--user") && target->user.empty()) throw UsageError("--user needs a name");

    ModelFile model;
    if (!LoadModelFile(path, &model, error)) return false;
    // The phrase must equal the model's spelling exactly, case included. Checking before CutModel
    // lets the message list the keywords there are to choose from.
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
    // These must be the cut model's keywords in its order, since Detection::keyword indexes this
    // list. With one keyword chosen, the list has one entry and the index is 0.
    target->keywords = keyword.empty() ? model.keywords : std::vector<std::string>{keyword};
    if (!target->user.empty()) {
        // A user without a trained pair would never be accepted: nothing could be reported.
        SmlModelBlob blob = {target->model.data(), static_cast<uint32_t>(target->model.size())};
        SmlModelInfo info = {};
        if (sml_get_model_info(&blob, &info) == SML_STATUS_SUCCESS) {
            // The count is copied out before the info is released, and the release comes before
            // the throw, so the exception leaves nothing allocated.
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

const DecimalPlaces kDetectionDecimals = {{"seconds", 2}, {"time_s", 2}, {"start_s", 2}, {"end_s", 2}};

// The cast comes first so that the division is not done in integers, which would drop the
// fraction. At a rate of 16000, 36800 samples would be 2.3 s.
double SamplesToSeconds(uint64_t samples) { return static_cast<double>(samples) / kInputRateHz; }

Json DetectionJson(const DetectorTarget& target, const Detection& detection) {
    Json json = {{"keyword", target.keywords[size_t(detection.keyword)]},
                 {"level", detection.level},
                 {"time_s", SamplesToSeconds(detection.sample)},
                 {"start_s", SamplesToSeconds(detection.start_sample)},
                 {"end_s", SamplesToSeconds(detection.end_sample)}};
    // A negative user_entry means that no user is attached to the detection. The two user keys are
    // then left out, not set to null.
    if (detection.user_entry >= 0) {
        json["user"] = target.user;
        json["user_level"] = detection.user_level;
    }
    return json;
}

std::string DetectionText(const std::string& source, const DetectorTarget& target, const Detection& detection) {
    char line[160];
    // The fixed buffer takes only numbers and short fixed text. The source, phrase and user name
    // are appended as strings, so a long name is not cut off at 160 characters.
    std::snprintf(line, sizeof(line), ": %.2f s  \"", SamplesToSeconds(detection.sample));
    std::string text = source + line + target.keywords[size_t(detection.keyword)] + "\"";
    std::snprintf(line, sizeof(line), "  %.2f-%.2f s  level %d", SamplesToSeconds(detection.start_sample),
                  SamplesToSeconds(detection.end_sample), detection.level);
    text += line;
    if (detection.user_entry >= 0)
        text += "  user \"" + target.user + "\" level " + std::to_string(detection.user_level);
    return text;
}

}  // namespace kxvedra
