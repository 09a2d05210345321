// kxvedra listen: the detector over a live ALSA capture, re-armed after
// every decision as scan re-arms it, each detection printed and flushed as
// it happens; Ctrl-C (SIGINT) or SIGTERM ends it with a summary.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sml/sml.h"
#include "tools/kxvedra/alsa_capture.h"
#include "tools/kxvedra/base_store.h"
#include "tools/kxvedra/command_line.h"
#include "tools/kxvedra/json_output.h"
#include "tools/kxvedra/keyword_scanner.h"
#include "tools/kxvedra/model_file.h"
#include "tools/kxvedra/module_session.h"
#include "tools/kxvedra/subcommands.h"

namespace kxvedra {
namespace {

const CommandText kListenCommand{
    "listen",
    "run the detector on a live ALSA capture and report each detection as it happens",
    "--model MODEL [--device NAME] [--keyword PHRASE] [--sensitivity N] [--user NAME] [--json]",
    "Captures 16 kHz mono 16-bit audio from an ALSA device (--device, default \"default\") and\n"
    "runs the keyword detector over it as scan does, re-armed after every decision, printing each\n"
    "detection the moment the detector decides: a line of text, or with --json a JSON line\n"
    "{\"device\": ..., \"keyword\": ..., \"level\": ..., \"time_s\": ...} (time_s from the start of the\n"
    "capture). Ctrl-C (SIGINT) or SIGTERM ends it: the summary follows (with --json the line\n"
    "{\"device\": ..., \"seconds\": ..., \"detections\": [...]}) and the exit status is 0. MODEL is as\n"
    "for scan. Exit status 1 when the device cannot be opened or capture fails, 2 usage.",
};

struct ListenArguments {
    std::string device = "default";
    std::string model;
    std::string keyword;
    int sensitivity = kDefaultKeywordSensitivity;
    std::string user;
    int user_sensitivity = kDefaultKeywordSensitivity;
    bool json = false;
    ModuleSettings store;  // for a MODEL given as PHRASE:LOCALE
    const CLI::App* command = nullptr;
    bool Given(const char* option) const { return command->count(option) != 0; }
};

volatile std::sig_atomic_t g_stop = 0;

extern "C" void RequestStop(int) { g_stop = 1; }

// Without SA_RESTART, so a read blocked on the device returns.
void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

double Seconds(uint64_t samples) { return static_cast<double>(samples) / kInputRateHz; }

const DecimalPlaces kListenDecimals = {{"seconds", 2}, {"time_s", 2}};

// The model cut to the keyword and user asked for.
struct ListenTarget {
    std::vector<uint8_t> model;
    std::vector<std::string> keywords;
    ScanSettings settings;
};

bool PrepareTarget(const ListenArguments& args, ListenTarget* target, std::string* error) {
    std::string path, keyword = args.keyword, selected;
    if (!ResolveModelArgument(
            args.model, [&] { return ResolveModelsRoot(args.store); }, &path, &selected, error))
        return false;
    if (keyword.empty()) keyword = selected;
    if (args.Given("--user-sensitivity") && args.user.empty()) throw UsageError("--user-sensitivity needs --user");
    if (args.Given("--keyword") && keyword.empty()) throw UsageError("--keyword needs a phrase");
    if (args.Given("--user") && args.user.empty()) throw UsageError("--user needs a name");
    ModelFile model;
    if (!LoadModelFile(path, &model, error)) return false;
    if (!keyword.empty() && std::find(model.keywords.begin(), model.keywords.end(), keyword) == model.keywords.end())
        throw UsageError("the model " + path + " has no keyword \"" + keyword +
                         "\"; its keywords: " + QuotedList(model.keywords));
    if (!args.user.empty() && std::find(model.users.begin(), model.users.end(), args.user) == model.users.end())
        throw UsageError("the model " + path + " has no user \"" + args.user +
                         "\"; its users: " + QuotedList(model.users));
    if (!CutModel(model, keyword, args.user, &target->model, error)) {
        *error = path + ": " + *error;
        return false;
    }
    target->keywords = keyword.empty() ? model.keywords : std::vector<std::string>{keyword};
    if (!args.user.empty()) {
        // A user without a trained pair would never be accepted: nothing could be reported.
        SmlModelBlob blob = {target->model.data(), static_cast<uint32_t>(target->model.size())};
        SmlModelInfo info = {};
        if (sml_get_model_info(&blob, &info) == SML_STATUS_SUCCESS) {
            const uint16_t pairs = info.pair_count;
            sml_release_model_info(&info);
            if (pairs == 0)
                throw UsageError("the user \"" + args.user + "\" is not trained for " +
                                 (keyword.empty() ? "any keyword of " + path : "\"" + keyword + "\""));
        }
    }
    target->settings.keyword_sensitivity = static_cast<uint8_t>(args.sensitivity);
    target->settings.user_sensitivity = static_cast<uint8_t>(args.user_sensitivity);
    target->settings.verify_user = !args.user.empty();
    return true;
}

int Listen(const ListenArguments& args) {
    ListenTarget target;
    std::string error;
    if (!PrepareTarget(args, &target, &error)) {
        std::fprintf(stderr, "kxvedra listen: %s\n", error.c_str());
        return kExitFileError;
    }
    KeywordScanner scanner;
    if (!scanner.Start(&target.model, target.keywords, target.settings, &error)) {
        std::fprintf(stderr, "kxvedra listen: %s\n", error.c_str());
        return kExitFileError;
    }
    CatchStopSignals();
    std::unique_ptr<AudioInput> capture = OpenAlsaCapture(args.device, &g_stop, &error);
    if (!capture) {
        std::fprintf(stderr, "kxvedra listen: %s\n", error.c_str());
        return kExitFileError;
    }
    std::fprintf(stderr, "kxvedra listen: listening on %s (16 kHz mono); Ctrl-C ends\n", args.device.c_str());

    Json detections = Json::array();
    const auto report = [&](const Detection& d) {
        Json detection = {
            {"keyword", target.keywords[size_t(d.keyword)]}, {"level", d.level}, {"time_s", Seconds(d.sample)}};
        if (d.user_entry >= 0) {
            detection["user"] = args.user;
            detection["user_level"] = d.user_level;
        }
        detections.push_back(detection);
        if (args.json) {
            Json line = {{"device", args.device}};
            line.update(detection);
            PrintJsonLine(line, kListenDecimals);
            return;
        }
        std::printf("%s: %.2f s  \"%s\"  level %d", args.device.c_str(), Seconds(d.sample),
                    target.keywords[size_t(d.keyword)].c_str(), d.level);
        if (d.user_entry >= 0) std::printf("  user \"%s\" level %d", args.user.c_str(), d.user_level);
        std::printf("\n");
        std::fflush(stdout);
    };
    std::vector<int16_t> block(capture->PreferredBlock());
    while (const size_t got = capture->Read(block.data(), block.size())) {
        scanner.Feed(block.data(), got, report);
        if (scanner.rearm_failed()) break;
    }
    scanner.End(report);

    if (args.json) {
        PrintJsonLine(
            {{"device", args.device}, {"seconds", Seconds(scanner.samples_fed())}, {"detections", detections}},
            kListenDecimals);
    } else {
        std::printf("%s: %.2f s listened, %zu detection%s, %zu rejection%s\n", args.device.c_str(),
                    Seconds(scanner.samples_fed()), detections.size(), detections.size() == 1 ? "" : "s",
                    scanner.rejections(), scanner.rejections() == 1 ? "" : "s");
        std::fflush(stdout);
    }
    if (!capture->note().empty())
        std::fprintf(stderr, "kxvedra listen: %s: %s\n", args.device.c_str(), capture->note().c_str());
    if (!capture->error().empty()) {
        std::fprintf(stderr, "kxvedra listen: %s\n", capture->error().c_str());
        return kExitFileError;
    }
    if (scanner.rearm_failed()) {
        std::fprintf(stderr, "kxvedra listen: the detector could not be re-armed\n");
        return kExitFileError;
    }
    return kExitOk;
}

}  // namespace

void AddListenCommand(CLI::App& program) {
    auto args = std::make_shared<ListenArguments>();
    CLI::App* command = AddCommand(program, kListenCommand, [args] { return Listen(*args); });
    args->command = command;
    command
        ->add_option("--model", args->model,
                     "a sound model file, user model data of one language, or PHRASE:LOCALE of the store")
        ->required()
        ->type_name("MODEL");
    command->add_option("--device", args->device, "the ALSA capture device (default: default)")->type_name("NAME");
    command->add_option("--models", args->store.models, "the base model store for --model PHRASE:LOCALE")
        ->type_name("ROOT");
    command->add_option("--registry", args->store.registry, "the registry .reg file naming that store")
        ->type_name("FILE");
    command->add_option("--keyword", args->keyword, "listen for this keyword of the model only")->type_name("PHRASE");
    command->add_option("--sensitivity", args->sensitivity, "keyword sensitivity 0-99 (default 69)")
        ->type_name("N")
        ->check(IntegerFrom(0, 99));
    command->add_option("--user", args->user, "verify this user too: report only when the user is accepted")
        ->type_name("NAME");
    command->add_option("--user-sensitivity", args->user_sensitivity, "user sensitivity 0-99 (default 69), with --user")
        ->type_name("N")
        ->check(IntegerFrom(0, 99));
    command->add_flag("--json", args->json, "one JSON line per detection, and one at the end");
}

}  // namespace kxvedra
