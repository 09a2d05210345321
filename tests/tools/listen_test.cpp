// kxvedra listen, run as a process on a capture device that ALSA's file
// plugin makes out of a named pipe (no sound card): the test's ALSA
// configuration (ALSA_CONFIG_PATH) names it, the test writes the audio into
// the pipe. Each detection must be printed while the capture goes on, the
// same as scan finds in the same audio; Ctrl-C and SIGTERM end it with the
// summary and exit status 0; a device that cannot be opened is named.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/kxvedra_process.h"
#include "tests/tools/live_process.h"
#include "tests/tools/tools_fixture.h"

namespace kxtools {
namespace {

namespace fs = std::filesystem;

// Guards against a hang, not timings.
constexpr auto kLineLimit = std::chrono::seconds(60);
constexpr auto kExitLimit = std::chrono::seconds(30);

class ListenTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        WriteBytes(TestFolder() / "listen-tritone.bin", TritoneModel());
        stream_ = new MultiStream(KeywordPieces({TritoneKeyword()}, {4601, 4602, 4603}));
        WriteWav(TestFolder() / "listen.wav", stream_->samples, 16000, 1);
    }
    static void TearDownTestSuite() { delete stream_; }

    void SetUp() override {
        fifo_ = TestFolder() / "capture.fifo";
        fs::remove(fifo_);
        ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
        config_ = TestFolder() / "asound.conf";
        std::ofstream conf(config_);
        conf << "pcm.kxtest {\n  type file\n  slave.pcm { type null }\n  file \"/dev/null\"\n  infile \""
             << fifo_.string() << "\"\n  format \"raw\"\n}\n";
    }
    void TearDown() override {
        if (writer_.joinable()) writer_.join();
        if (fifo_fd_ >= 0) ::close(fifo_fd_);
    }

    std::vector<std::pair<std::string, std::string>> Environment() const {
        return {{"ALSA_CONFIG_PATH", config_.string()}};
    }
    std::vector<std::string> Args(bool json) const {
        std::vector<std::string> args = {"listen", "--device", "kxtest", "--model",
                                         (TestFolder() / "listen-tritone.bin").string()};
        if (json) args.push_back("--json");
        return args;
    }

    // Opens the pipe's writing end once the program's capture has opened
    // the other; false when it never does.
    bool ConnectCapture() {
        const auto deadline = std::chrono::steady_clock::now() + kLineLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            fifo_fd_ = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fifo_fd_ >= 0) return ::fcntl(fifo_fd_, F_SETFL, 0) == 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Writes samples [from, to) of the stream into the capture, in the
    // background, a 10 ms block a write. ALSA's file plugin takes a short
    // read from its file as a whole block (the rest stale), so the pipe
    // must always hold whole blocks: writes of up to PIPE_BUF bytes arrive
    // whole.
    void Play(size_t from, size_t to) {
        if (writer_.joinable()) writer_.join();
        writer_ = std::thread([this, from, to] {
            for (size_t at = from; at < to; at += 160) {
                const size_t bytes = std::min<size_t>(160, to - at) * 2;
                if (::write(fifo_fd_, stream_->samples.data() + at, bytes) != static_cast<ssize_t>(bytes)) return;
            }
        });
    }
    void FinishPlaying() {
        if (writer_.joinable()) writer_.join();
    }

    static std::vector<ScanDetection> ScanOfTheStream() {
        const ProcessResult scan =
            RunKxvedra({"scan", "--json", "--model", (TestFolder() / "listen-tritone.bin").string(),
                        (TestFolder() / "listen.wav").string()});
        EXPECT_EQ(scan.status, 0) << scan.err;
        return DetectionsOf(Lines(scan.out).at(0));
    }

    static MultiStream* stream_;
    fs::path fifo_, config_;
    int fifo_fd_ = -1;
    std::thread writer_;
};

MultiStream* ListenTest::stream_ = nullptr;

// A detection as listen prints it with --json: scan's detection object
// after the device.
std::string DetectionLine(const ScanDetection& d) {
    return "{\"device\": \"kxtest\", " + DetectionJsonText(d).substr(1);
}

TEST_F(ListenTest, EachDetectionIsPrintedAsItHappensAndCtrlCEndsWithTheSummary) {
    const std::vector<ScanDetection> expected = ScanOfTheStream();
    ASSERT_EQ(expected.size(), 3u);
    LiveProcess listen(KXVEDRA_PROGRAM, Args(true), Environment());
    ASSERT_TRUE(listen.started());
    ASSERT_TRUE(ConnectCapture()) << listen.Errors();
    // The stream up to the end of the block the detector decides in: the
    // line must come before any more audio.
    const size_t piece = static_cast<size_t>(std::lround(expected[0].time_s * 16000));
    Play(0, piece);
    const std::optional<std::string> first = listen.ReadLine(kLineLimit);
    ASSERT_TRUE(first.has_value()) << "no detection while capturing; " << listen.Errors();
    EXPECT_EQ(*first, DetectionLine(expected[0]));
    Play(piece, stream_->samples.size());
    for (size_t i = 1; i < expected.size(); ++i) {
        const std::optional<std::string> line = listen.ReadLine(kLineLimit);
        ASSERT_TRUE(line.has_value()) << "detection " << i;
        EXPECT_EQ(*line, DetectionLine(expected[i]));
    }
    FinishPlaying();
    // The capture is still open (a microphone never ends): Ctrl-C ends it.
    listen.Signal(SIGINT);
    EXPECT_EQ(listen.Wait(kExitLimit), 0) << listen.Errors();
    const std::optional<std::string> summary = listen.ReadLine(kLineLimit);
    ASSERT_TRUE(summary.has_value());
    // The summary has scan's shape with the device in place of the file; it
    // counts what was captured up to the signal (audio still in the pipe is
    // not), at least up to the last detection.
    const std::string prefix = "{\"device\": \"kxtest\", ";
    ASSERT_EQ(summary->rfind(prefix, 0), 0u) << *summary;
    const std::vector<ScanDetection> all = DetectionsOf("{\"file\": \"kxtest\", " + summary->substr(prefix.size()));
    ASSERT_EQ(all.size(), expected.size()) << *summary;
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(DetectionLine(all[i]), DetectionLine(expected[i]));
    double seconds = 0.0;
    ASSERT_EQ(std::sscanf(summary->c_str() + prefix.size(), "\"seconds\": %lf", &seconds), 1) << *summary;
    EXPECT_GE(seconds, expected.back().time_s);
    EXPECT_LE(seconds, 15.0);
    EXPECT_EQ(listen.ReadLine(kLineLimit), std::nullopt) << "nothing after the summary";
    EXPECT_NE(listen.Errors().find("kxvedra listen: listening on kxtest"), std::string::npos) << listen.Errors();
}

TEST_F(ListenTest, TextLinesAndSigtermEndCleanly) {
    const std::vector<ScanDetection> expected = ScanOfTheStream();
    ASSERT_EQ(expected.size(), 3u);
    LiveProcess listen(KXVEDRA_PROGRAM, Args(false), Environment());
    ASSERT_TRUE(ConnectCapture()) << listen.Errors();
    Play(0, stream_->samples.size());
    for (const ScanDetection& d : expected) {
        const std::optional<std::string> line = listen.ReadLine(kLineLimit);
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(*line, "kxtest" + DetectionReadableText(d));
    }
    FinishPlaying();
    listen.Signal(SIGTERM);
    EXPECT_EQ(listen.Wait(kExitLimit), 0) << listen.Errors();
    const std::optional<std::string> summary = listen.ReadLine(kLineLimit);
    ASSERT_TRUE(summary.has_value());
    double seconds = 0.0;
    char rest[100] = {};
    ASSERT_EQ(std::sscanf(summary->c_str(), "kxtest: %lf s listened, %99[^\n]", &seconds, rest), 2) << *summary;
    EXPECT_EQ(std::string(rest), "3 detections, 0 rejections");
    EXPECT_GE(seconds, expected.back().time_s);
    EXPECT_LE(seconds, 15.0);
}

TEST_F(ListenTest, ADeviceThatCannotBeOpenedIsNamedAndUsageFaultsExitTwo) {
    LiveProcess listen(KXVEDRA_PROGRAM,
                       {"listen", "--device", "nosuch", "--model", (TestFolder() / "listen-tritone.bin").string()},
                       Environment());
    EXPECT_EQ(listen.ReadLine(kLineLimit), std::nullopt) << "no output";
    EXPECT_EQ(listen.Wait(kExitLimit), 1);
    EXPECT_NE(listen.Errors().find("kxvedra listen: nosuch: cannot open the capture device: "), std::string::npos)
        << listen.Errors();

    // Usage faults are found before the device is opened.
    const std::string model = (TestFolder() / "listen-tritone.bin").string();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    for (const Case& c :
         {Case{{"listen", "--device", "kxtest"}, "--model is required"},
          Case{{"listen", "--model", model, "--user", "nobody"}, "has no user \"nobody\"; its users: none"},
          Case{{"listen", "--model", model, "--keyword", "quartett"}, "has no keyword \"quartett\""},
          Case{{"listen", "--model", model, "--user-sensitivity", "3"}, "--user-sensitivity needs --user"},
          Case{{"listen", "--model", model, "--user-level", "3"}, "--user-level needs --user"},
          Case{{"listen", "--model", model, "--sensitivity", "100"}, "takes an integer from 0 to 99"},
          Case{{"listen", "--model", model, "--level", "100"}, "--level: takes an integer from 0 to 99"},
          Case{{"listen", "--model", model, "--level", "50", "--sensitivity", "50"},
               "--sensitivity is the old name of --level: give one"},
          Case{{"listen", "--model", model, "--level", "50", "--false-alarms-per-hour", "1"}, "not both"}}) {
        const ProcessResult usage = RunKxvedra(c.args);
        EXPECT_EQ(usage.status, 2) << c.message;
        EXPECT_NE(usage.err.find(c.message), std::string::npos) << usage.err;
        EXPECT_EQ(usage.out, "");
    }
}

// The level is chosen as scan chooses it, and said on standard error before
// the device is opened: the old name with its warning, a false-alarm rate
// with the level it gives.
TEST_F(ListenTest, TheLevelIsChosenAsScanChoosesIt) {
    const std::string model = (TestFolder() / "listen-tritone.bin").string();
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    for (const Case& c :
         {Case{{"--sensitivity", "40"},
               "kxvedra listen: --sensitivity is deprecated: use --level (a required confidence level; higher is "
               "stricter)"},
          Case{{"--false-alarms-per-hour", "10"},
               "kxvedra listen: 10 false alarms per hour: level 54, from the builder's rule"}}) {
        std::vector<std::string> args = {"listen", "--device", "nosuch", "--model", model};
        args.insert(args.end(), c.options.begin(), c.options.end());
        LiveProcess listen(KXVEDRA_PROGRAM, args, Environment());
        EXPECT_EQ(listen.ReadLine(kLineLimit), std::nullopt) << "no output";
        EXPECT_EQ(listen.Wait(kExitLimit), 1);
        const std::vector<std::string> errors = Lines(listen.Errors());
        ASSERT_EQ(errors.size(), 2u) << listen.Errors();
        EXPECT_EQ(errors[0].rfind(c.message, 0), 0u) << errors[0];
        EXPECT_EQ(errors[1].rfind("kxvedra listen: nosuch: cannot open the capture device: ", 0), 0u) << errors[1];
    }
}

}  // namespace
}  // namespace kxtools
