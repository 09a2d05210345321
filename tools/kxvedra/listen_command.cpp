// kxvedra listen: the detector over a live ALSA capture, re-armed after
// every decision as scan re-arms it, each detection printed and flushed as
// it happens; Ctrl-C (SIGINT) or SIGTERM ends it with a summary.
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/kxvedra/alsa_capture.h"
#include "tools/kxvedra/command_line.h"
#include "tools/kxvedra/detector_target.h"
#include "tools/kxvedra/json_output.h"
#include "tools/kxvedra/keyword_scanner.h"
#include "tools/kxvedra/subcommands.h"

namespace kxvedra {
namespace {

const CommandText kListenCommand{
    "listen",
    "run the detector on a live ALSA capture and report each detection as it happens",
    "--model MODEL [--device NAME] [--keyword PHRASE] [--level N | --false-alarms-per-hour X]\n"
    "       [--user NAME] [--user-level N] [--json]",
    "Captures 16 kHz mono 16-bit audio from an ALSA device (--device, default \"default\") and\n"
    "runs the keyword detector over it as scan does, re-armed after every decision, printing each\n"
    "detection the moment the detector decides: scan's line with the device in place of the file,\n"
    "or with --json a JSON line {\"device\": ..., \"keyword\": ..., \"level\": ..., \"time_s\": ...,\n"
    "\"start_s\": ..., \"end_s\": ...} (times from the start of the capture; level the peak level).\n"
    "Ctrl-C (SIGINT) or SIGTERM ends it: the summary follows (with --json the line\n"
    "{\"device\": ..., \"seconds\": ..., \"detections\": [...]}) and the exit status is 0. MODEL,\n"
    "--keyword, --level, --false-alarms-per-hour, --user and --user-level are as for scan.\n"
    "Exit status 1 when the device cannot be opened or capture fails, 2 usage.",
};

struct ListenArguments {
    DetectorOptions detector;
    std::string device = "default";
    bool json = false;
};

// The one value the signal handler and the capture share: the handler writes it, and the capture
// is given its address when it is opened. A volatile sig_atomic_t is a type a signal handler may
// write without the main flow seeing a half-written value.
volatile std::sig_atomic_t g_stop = 0;

// A bare store, because printing, allocating or locking is not allowed in a handler that may
// interrupt the same work in the main flow. The summary is therefore left to Listen, after its
// loop has ended.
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

// Goes from what fails cheaply to what holds a device: the model and keywords are prepared, the
// scanner started, and then the capture opened, so a bad model is reported without touching the
// device. The scanner keeps a pointer to target.model's owner in this frame, so target is declared
// first and outlives it.
int Listen(const ListenArguments& args) {
    DetectorTarget target;
    std::string error;
    const auto warn = [](const std::string& message) { std::fprintf(stderr, "kxvedra listen: %s\n", message.c_str()); };
    if (!PrepareDetectorTarget(args.detector, warn, &target, &error)) {
        std::fprintf(stderr, "kxvedra listen: %s\n", error.c_str());
        return kExitFileError;
    }
    KeywordScanner scanner;
    if (!scanner.Start(&target.model, target.keywords, target.settings, &error)) {
        std::fprintf(stderr, "kxvedra listen: %s\n", error.c_str());
        return kExitFileError;
    }
    // Installed before the device is opened, so that a signal arriving during the opening sets
    // g_stop instead of ending the process at once. Until this line Ctrl-C still has its default
    // effect, which suits the preparation above.
    CatchStopSignals();
    std::unique_ptr<AudioInput> capture = OpenAlsaCapture(args.device, &g_stop, &error);
    if (!capture) {
        std::fprintf(stderr, "kxvedra listen: %s\n", error.c_str());
        return kExitFileError;
    }
    std::fprintf(stderr, "kxvedra listen: listening on %s (16 kHz mono); Ctrl-C ends\n", args.device.c_str());

    // Holds each detection without the device name, since the closing JSON line names the device
    // once for all of them. In text mode it serves for the count in the summary.
    Json detections = Json::array();
    // Passed to both Feed and End, so a detection decided at the end of the capture is printed and
    // counted like those before it.
    const auto report = [&](const Detection& d) {
        const Json detection = DetectionJson(target, d);
        detections.push_back(detection);
        if (args.json) {
            // The device goes in first and the detection's fields are merged into it, so the live
            // line has both while the stored copy stays as it was.
            Json line = {{"device", args.device}};
            line.update(detection);
            PrintJsonLine(line, kDetectionDecimals);
            return;
        }
        std::printf("%s\n", DetectionText(args.device, target, d).c_str());
        std::fflush(stdout);
    };
    // The capture chooses the block size. Each read may fill less than that, so the count it
    // returns, not the buffer's size, is what goes to the scanner.
    std::vector<int16_t> block(capture->PreferredBlock());
    // A read of 0 ends the loop whatever the cause. Whether that was a failure is learnt
    // afterwards from capture->error().
    while (const size_t got = capture->Read(block.data(), block.size())) {
        scanner.Feed(block.data(), got, report);
        if (scanner.rearm_failed()) break;
    }
    // Runs however the loop ended, and before the summary, because it may still report detections
    // that the summary has to include.
    scanner.End(report);

    if (args.json) {
        // The summary is printed before the failure checks below, so a capture that breaks off
        // still gives the seconds heard and the detections found; the checks then decide the exit
        // status.
        PrintJsonLine(
            {{"device", args.device}, {"seconds", SamplesToSeconds(scanner.samples_fed())}, {"detections", detections}},
            kDetectionDecimals);
    } else {
        std::printf("%s: %.2f s listened, %zu detection%s, %zu rejection%s\n", args.device.c_str(),
                    SamplesToSeconds(scanner.samples_fed()), detections.size(), detections.size() == 1 ? "" : "s",
                    scanner.rejections(), scanner.rejections() == 1 ? "" : "s");
        std::fflush(stdout);
    }
    // A note is information for the user and leaves the exit status alone, unlike the error tested
    // next.
    if (!capture->note().empty())
        std::fprintf(stderr, "kxvedra listen: %s: %s\n", args.device.c_str(), capture->note().c_str());
    // Tested before the re-arming failure, so when both are set the capture's error is the one
    // reported.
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
    // The options write into this object while the command line is parsed, and the callback reads
    // it later, after this function has returned. The shared pointer copied into the callback
    // keeps it alive until then.
    auto args = std::make_shared<ListenArguments>();
    CLI::App* command = AddCommand(program, kListenCommand, [args] { return Listen(*args); });
    AddDetectorOptions(command, &args->detector, "listen for");
    command->add_option("--device", args->device, "the ALSA capture device (default: default)")->type_name("NAME");
    command->add_flag("--json", args->json, "one JSON line per detection, and one at the end");
}

}  // namespace kxvedra
