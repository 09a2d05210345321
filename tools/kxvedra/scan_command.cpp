// kxvedra scan: the detector over each recording from its start, re-armed
// after every decision, reporting every detection: one JSON line per file
// with --json, a readable line per detection and a summary per file
// otherwise.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sml/sml.h"
#include "tools/kxvedra/audio_input.h"
#include "tools/kxvedra/command_line.h"
#include "tools/kxvedra/json_writer.h"
#include "tools/kxvedra/keyword_scanner.h"
#include "tools/kxvedra/model_file.h"
#include "tools/kxvedra/subcommands.h"

namespace kxvedra {
namespace {

const CommandDescription kScanCommand{
    "scan",
    "--model MODEL [--keyword PHRASE] [--sensitivity N] [--user NAME] [--json] FILE...",
    "Runs the keyword detector over each recording from its start, as the platform runs an armed\n"
    "hardware detector: after each decision (keyword detected, speech rejected) it is re-armed,\n"
    "so every keyword in a long stream is reported. FILE is any sound file libsndfile reads\n"
    "(other rates and channel counts are converted to 16 kHz mono), or - for raw 16 kHz 16-bit\n"
    "little-endian mono PCM on standard input, scanned as it arrives.\n"
    "Exit status: 0 every file read, 1 a file could not be read (the others are scanned), 2 usage.",
    {
        {"model", OptionKind::kValue, "MODEL", "the sound model file"},
        {"keyword", OptionKind::kValue, "PHRASE", "scan for this keyword of the model only"},
        {"sensitivity", OptionKind::kValue, "N", "keyword sensitivity 0-99 (default 69)"},
        {"user", OptionKind::kValue, "NAME", "verify this user too: report only when the user is accepted"},
        {"user-sensitivity", OptionKind::kValue, "N", "user sensitivity 0-99 (default 69), with --user"},
        {"json", OptionKind::kFlag, "", "one JSON line per file"},
    },
    1,
};

struct ScanTarget {
    std::vector<uint8_t> model;          // cut to the keyword and user asked for
    std::vector<std::string> keywords;   // of that model, model order
    std::string user;
    ScanSettings settings;
};

double Seconds(uint64_t samples) { return static_cast<double>(samples) / kInputRateHz; }

// The model cut down and the settings, or a UsageError for names the model
// does not have; false with *error when the model file cannot be used.
bool PrepareTarget(const ParsedArguments& args, ScanTarget* target, std::string* error) {
    const std::string path = args.Required("model");
    const std::string keyword = args.Value("keyword").value_or("");
    target->user = args.Value("user").value_or("");
    target->settings.keyword_sensitivity =
        static_cast<uint8_t>(args.Integer("sensitivity", 0, 99, kDefaultKeywordSensitivity));
    target->settings.user_sensitivity =
        static_cast<uint8_t>(args.Integer("user-sensitivity", 0, 99, kDefaultKeywordSensitivity));
    target->settings.verify_user = !target->user.empty();
    if (args.Has("user-sensitivity") && target->user.empty()) throw UsageError("--user-sensitivity needs --user");
    if (args.Has("keyword") && keyword.empty()) throw UsageError("--keyword needs a phrase");
    if (args.Has("user") && target->user.empty()) throw UsageError("--user needs a name");

    ModelFile model;
    if (!LoadModelFile(path, &model, error)) return false;
    if (!keyword.empty() && std::find(model.keywords.begin(), model.keywords.end(), keyword) == model.keywords.end())
        throw UsageError("the model " + path + " has no keyword \"" + keyword + "\"; its keywords: " +
                         QuotedList(model.keywords));
    if (!target->user.empty() && std::find(model.users.begin(), model.users.end(), target->user) == model.users.end())
        throw UsageError("the model " + path + " has no user \"" + target->user + "\"; its users: " +
                         QuotedList(model.users));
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
            sml_release_model_info(&info);
            if (pairs == 0)
                throw UsageError("the user \"" + target->user + "\" is not trained for " +
                                 (keyword.empty() ? "any keyword of " + path : "\"" + keyword + "\""));
        }
    }
    return true;
}

void WriteDetectionJson(JsonWriter& json, const ScanTarget& target, const Detection& d) {
    json.BeginObject();
    json.Key("keyword").String(target.keywords[size_t(d.keyword)]);
    json.Key("level").Integer(d.level);
    json.Key("time_s").Number(Seconds(d.sample), 2);
    if (d.user_entry >= 0) {
        json.Key("user").String(target.user);
        json.Key("user_level").Integer(d.user_level);
    }
    json.EndObject();
}

// Scans one input; false (with the message printed) when it could not be
// read to its end.
bool ScanOne(const std::string& path, const ScanTarget& target, bool as_json) {
    std::string error;
    std::unique_ptr<AudioInput> input = OpenAudioInput(path, &error);
    if (!input) {
        std::fprintf(stderr, "kxvedra scan: %s\n", error.c_str());
        return false;
    }
    if (!input->note().empty()) std::fprintf(stderr, "kxvedra scan: %s: %s\n", path.c_str(), input->note().c_str());
    KeywordScanner scanner;
    if (!scanner.Start(&target.model, target.keywords, target.settings, &error)) {
        std::fprintf(stderr, "kxvedra scan: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    const bool live = path == kStandardInputName;
    std::vector<Detection> detections;
    const auto report = [&](const Detection& d) {
        detections.push_back(d);
        if (as_json) return;
        std::printf("%s: %.2f s  \"%s\"  level %d", path.c_str(), Seconds(d.sample),
                    target.keywords[size_t(d.keyword)].c_str(), d.level);
        if (d.user_entry >= 0) std::printf("  user \"%s\" level %d", target.user.c_str(), d.user_level);
        std::printf("\n");
        if (live) std::fflush(stdout);
    };
    std::vector<int16_t> block(input->PreferredBlock());
    while (const size_t got = input->Read(block.data(), block.size())) scanner.Feed(block.data(), got, report);
    if (!input->error().empty()) {
        std::fprintf(stderr, "kxvedra scan: %s\n", input->error().c_str());
        return false;
    }
    scanner.End(report);
    if (scanner.rearm_failed()) {
        std::fprintf(stderr, "kxvedra scan: %s: the detector could not be re-armed; scanned up to the first decision\n",
                     path.c_str());
        return false;
    }
    if (live && !input->note().empty()) std::fprintf(stderr, "kxvedra scan: %s: %s\n", path.c_str(), input->note().c_str());

    if (as_json) {
        JsonWriter json;
        json.BeginObject();
        json.Key("file").String(path);
        json.Key("seconds").Number(Seconds(scanner.samples_fed()), 2);
        json.Key("detections").BeginArray();
        for (const Detection& d : detections) WriteDetectionJson(json, target, d);
        json.EndArray();
        json.EndObject();
        std::printf("%s\n", json.text().c_str());
    } else {
        std::printf("%s: %.2f s scanned, %zu detection%s, %zu rejection%s\n", path.c_str(),
                    Seconds(scanner.samples_fed()), detections.size(), detections.size() == 1 ? "" : "s",
                    scanner.rejections(), scanner.rejections() == 1 ? "" : "s");
    }
    std::fflush(stdout);
    return true;
}

int Scan(const ParsedArguments& args) {
    ScanTarget target;
    std::string error;
    if (!PrepareTarget(args, &target, &error)) {
        std::fprintf(stderr, "kxvedra scan: %s\n", error.c_str());
        return kExitFileError;
    }
    size_t stdin_uses = 0;
    for (const std::string& path : args.positionals()) stdin_uses += path == kStandardInputName ? 1 : 0;
    if (stdin_uses > 1) throw UsageError("standard input (-) can be scanned only once");
    bool all_read = true;
    for (const std::string& path : args.positionals())
        if (!ScanOne(path, target, args.Has("json"))) all_read = false;
    return all_read ? kExitOk : kExitFileError;
}

}  // namespace

int RunScan(const std::vector<std::string>& args) { return RunSubcommand(kScanCommand, args, Scan); }

}  // namespace kxvedra
