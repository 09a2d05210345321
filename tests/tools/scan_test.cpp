// kxvedra scan, run as a process: usage errors, unreadable files, the JSON
// line other checks parse, standard input, converted rates and channels,
// re-arming over a stream of several keywords, keyword selection and user
// verification, on models trained from synthetic audio.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/tools/kxvedra_process.h"
#include "tests/tools/live_process.h"
#include "tests/tools/tools_fixture.h"

namespace kxtools {
namespace {

namespace fs = std::filesystem;

// Holds the models and recordings the scan tests share. They are made once for the suite, as files
// in TestFolder(), while four_ and one_ keep the generated streams in memory: their keyword begin
// and end times are the truth the printed detections are measured against. A test that needs a
// special recording writes its own file and leaves the shared ones as they are.
class ScanTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        const fs::path& dir = TestFolder();
        WriteBytes(dir / "tritone.bin", TritoneModel());
        WriteBytes(dir / "two.bin", TwoKeywordModel());
        WriteBytes(dir / "users.bin", TritoneWithUsers().blob);
        WriteBytes(dir / "users-two.bin", TwoKeywordModelWithTritoneUsers());
        // Each number in the list stands for one piece with one keyword. The four pieces make the
        // 20.00 s the tests expect, and the single piece of one.wav makes 5.00 s. The WAV, the raw
        // file and the 48 kHz stereo file hold the same samples, so results from them can be
        // compared with each other.
        four_ = new MultiStream(KeywordPieces({TritoneKeyword()}, {4001, 4002, 4003, 4004}));
        WriteWav(dir / "four.wav", four_->samples, 16000, 1);
        WriteRaw(dir / "four.raw", four_->samples);
        WriteWav(dir / "four-48k-stereo.wav", StereoAt(four_->samples, 48000), 48000, 2);
        one_ = new MultiStream(KeywordPieces({TritoneKeyword()}, {4101}));
        WriteWav(dir / "one.wav", one_->samples, 16000, 1);
        // Ten bytes of plain text under a .wav name: the refusal has to come from the content, not
        // from the extension.
        WriteBytes(dir / "text.wav", std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', '\n'});
    }
    static void TearDownTestSuite() {
        delete four_;
        delete one_;
    }
    static std::string P(const std::string& name) { return (TestFolder() / name).string(); }

    static MultiStream* four_;
    static MultiStream* one_;
};

MultiStream* ScanTest::four_ = nullptr;
MultiStream* ScanTest::one_ = nullptr;

// Each occurrence is reported once, after it ends and before the next piece,
// with the span the keyword has in the stream.
void ExpectOnePerOccurrence(const std::vector<ScanDetection>& detections, const MultiStream& stream,
                            const std::string& keyword) {
    // A wrong count ends the helper here, before the loop indexes the stream's times by detection
    // number. It ends only the helper: the calling test goes on after it.
    ASSERT_EQ(detections.size(), stream.keyword_end_s.size());
    for (size_t i = 0; i < detections.size(); ++i) {
        EXPECT_EQ(detections[i].keyword, keyword) << "detection " << i;
        // The time of the decision lies between the keyword's end and one second later. For a
        // keyword ending at 3.2 s, a time of 3.9 s passes, while 3.1 s or 4.3 s fails.
        EXPECT_GE(detections[i].time_s, stream.keyword_end_s[i]) << "detection " << i;
        EXPECT_LE(detections[i].time_s, stream.keyword_end_s[i] + 1.0) << "detection " << i;
        EXPECT_NEAR(detections[i].start_s, stream.keyword_begin_s[i], 0.1) << "detection " << i;
        EXPECT_NEAR(detections[i].end_s, stream.keyword_end_s[i], 0.1) << "detection " << i;
        // The reported span must already be over when the decision is made, even though the end
        // itself may be 0.1 s off the true one.
        EXPECT_LE(detections[i].end_s, detections[i].time_s) << "detection " << i;
        EXPECT_GT(detections[i].level, 0) << "detection " << i;
        EXPECT_LE(detections[i].level, 99) << "detection " << i;
    }
}

// Runs each faulty command line and expects exit status 2, the explanation on standard error and
// nothing on standard output, so that a script reading the output never takes an error for a
// result.
TEST_F(ScanTest, UsageErrorsExitTwoAndSayWhatIsWrong) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    // The recordings and models named here exist, so each run can fail only for its arguments.
    // Some cases are finer than their names: "tritonE" shows that keywords are matched with their
    // case, "6x" that a number followed by other characters is refused whole, and the unknown
    // names that the message lists what the model does hold.
    const std::vector<Case> cases = {
        {"no subcommand", {}, "usage: kxvedra SUBCOMMAND"},
        {"unknown subcommand", {"frobnicate"}, "unknown subcommand \"frobnicate\""},
        {"no model", {"scan", P("one.wav")}, "--model is required"},
        {"no recording", {"scan", "--model", P("tritone.bin")}, "FILE is required"},
        {"model without value", {"scan", P("one.wav"), "--model"}, "--model: 1 required MODEL missing"},
        {"model twice",
         {"scan", "--model", P("tritone.bin"), "--model", P("two.bin"), P("one.wav")},
         "--model: At Most 1 required but received 2"},
        {"unknown option", {"scan", "--model", P("tritone.bin"), "--loud", P("one.wav")}, "not expected: --loud"},
        {"sensitivity too high",
         {"scan", "--model", P("tritone.bin"), "--sensitivity", "100", P("one.wav")},
         "--sensitivity: takes an integer from 0 to 99, not \"100\""},
        {"level too high",
         {"scan", "--model", P("tritone.bin"), "--level", "100", P("one.wav")},
         "--level: takes an integer from 0 to 99, not \"100\""},
        {"level and its old name",
         {"scan", "--model", P("tritone.bin"), "--level", "50", "--sensitivity", "50", P("one.wav")},
         "--sensitivity is the old name of --level: give one"},
        {"level and a rate",
         {"scan", "--model", P("tritone.bin"), "--level", "50", "--false-alarms-per-hour", "1", P("one.wav")},
         "not both"},
        {"rate of zero",
         {"scan", "--model", P("tritone.bin"), "--false-alarms-per-hour", "0", P("one.wav")},
         "--false-alarms-per-hour: takes a number above 0, not \"0\""},
        {"user level without user",
         {"scan", "--model", P("users.bin"), "--user-level", "50", P("one.wav")},
         "--user-level needs --user"},
        {"sensitivity not a number",
         {"scan", "--model", P("tritone.bin"), "--sensitivity=6x", P("one.wav")},
         "--sensitivity: takes an integer from 0 to 99, not \"6x\""},
        {"unknown keyword",
         {"scan", "--model", P("two.bin"), "--keyword", "tritonE", P("one.wav")},
         "has no keyword \"tritonE\"; its keywords: \"tritone\", \"quartett\""},
        {"unknown user",
         {"scan", "--model", P("users.bin"), "--user", "nobody", P("one.wav")},
         "has no user \"nobody\"; its users: \"low\", \"high\""},
        {"user of a model without users",
         {"scan", "--model", P("tritone.bin"), "--user", "low", P("one.wav")},
         "its users: none"},
        {"user not trained for the keyword",
         {"scan", "--model", P("users-two.bin"), "--keyword", "quartett", "--user", "low", P("one.wav")},
         "the user \"low\" is not trained for \"quartett\""},
        {"user sensitivity without user",
         {"scan", "--model", P("users.bin"), "--user-sensitivity", "50", P("one.wav")},
         "--user-sensitivity needs --user"},
        {"standard input twice", {"scan", "--model", P("tritone.bin"), "-", "-"}, "can be scanned only once"},
    };
    for (const Case& c : cases) {
        const ProcessResult run = RunKxvedra(c.args);
        EXPECT_EQ(run.status, 2) << c.name;
        // Only a part of the message is looked for, so the text around it may change without
        // breaking the case.
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
        EXPECT_EQ(run.out, "") << c.name;
    }
}

TEST_F(ScanTest, HelpPrintsTheUsageAndExitsZero) {
    const ProcessResult scan = RunKxvedra({"scan", "--help"});
    EXPECT_EQ(scan.status, 0);
    // rfind with position 0 can match only at the very start, so comparing its result with 0 asks
    // whether the text begins with the given words. The other tests use the same form for the
    // start of a line.
    EXPECT_EQ(scan.out.rfind("usage: kxvedra scan --model MODEL", 0), 0u) << scan.out;
    EXPECT_NE(scan.out.find("--sensitivity N"), std::string::npos);
    const ProcessResult overview = RunKxvedra({"--help"});
    EXPECT_EQ(overview.status, 0);
    // The spaces around the word look for an entry in an indented list; "kxvedra scan" within a
    // sentence has one space before it and does not match.
    EXPECT_NE(overview.out.find("  scan "), std::string::npos) << overview.out;
}

TEST_F(ScanTest, AFileThatCannotBeReadIsNamedAndTheOthersAreScanned) {
    // Standard input that is a folder holds no sound file: refused at the
    // open, as a file that is none.
    const ProcessResult run = RunKxvedra({"scan", "--json", "--model", P("tritone.bin"), P("one.wav"), P("missing.wav"),
                                          P("text.wav"), "-", P("four.wav")},
                                         TestFolder().string());
    // Status 1 means that some input failed although the command line was right; a wrong command
    // line gives 2. The good files on either side of the bad ones do not turn it into 0.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(P("missing.wav") + ": No such file or directory"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(P("text.wav") + ": not a sound file"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("standard input: not a sound file"), std::string::npos) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    // Of five inputs only the two that could be opened have a line, and the lines keep the order
    // of the arguments. An input refused at the open leaves no empty result behind.
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[0].rfind("{\"file\": \"" + P("one.wav") + "\"", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("{\"file\": \"" + P("four.wav") + "\"", 0), 0u) << lines[1];
    ExpectOnePerOccurrence(DetectionsOf(lines[0]), *one_, "tritone");
    ExpectOnePerOccurrence(DetectionsOf(lines[1]), *four_, "tritone");

    // A file that fails while it is read, after the open (a WAV cut in the
    // middle of its data: the first 10 s of four.wav's 20): what is there is
    // scanned and its line printed, then the failure is named; it alone makes
    // the status, and the next file is still scanned.
    const fs::path cut = TestFolder() / "four-cut.wav";
    fs::copy_file(TestFolder() / "four.wav", cut, fs::copy_options::overwrite_existing);
    // The size kept is the 44 bytes of the WAV header plus 10 s of 16000 samples of 2 bytes: 44 +
    // 320000 = 320044 bytes. The header is not touched and still announces 20 s, which is how the
    // program can tell that the data ends too early.
    fs::resize_file(cut, 44 + 10 * 16000 * 2);
    const ProcessResult midway =
        RunKxvedra({"scan", "--json", "--model", P("tritone.bin"), P("one.wav"), cut.string(), P("four.wav")});
    EXPECT_EQ(midway.status, 1) << midway.out;
    // The whole of standard error is compared, not a part of it, so the two good files must not
    // add a line of their own.
    EXPECT_EQ(Lines(midway.err),
              std::vector<std::string>{"kxvedra scan: " + cut.string() +
                                       ": truncated: the header announces 20.00 s, the file holds 10.00 s"});
    const std::vector<std::string> scanned = Lines(midway.out);
    ASSERT_EQ(scanned.size(), 3u) << midway.out;
    ExpectOnePerOccurrence(DetectionsOf(scanned[0]), *one_, "tritone");
    EXPECT_EQ(scanned[1].rfind("{\"file\": \"" + cut.string() + "\", \"seconds\": 10.00, ", 0), 0u) << scanned[1];
    // The cut file holds the first two of the four pieces, so the expected times are cut to two as
    // well. The samples of the copy stay at full length, which does no harm: the helper looks only
    // at the begin and end times.
    MultiStream first_half = *four_;
    first_half.keyword_begin_s.resize(2);
    first_half.keyword_end_s.resize(2);
    ExpectOnePerOccurrence(DetectionsOf(scanned[1]), first_half, "tritone");
    EXPECT_EQ(scanned[2].rfind("{\"file\": \"" + P("four.wav") + "\"", 0), 0u) << scanned[2];
    ExpectOnePerOccurrence(DetectionsOf(scanned[2]), *four_, "tritone");
}

TEST_F(ScanTest, AModelThatCannotBeUsedIsNamedWithItsCause) {
    // Sixty-four equal bytes make a file that can be read but is no model. Together with the
    // absent file and the recording given as a model, this covers a model that fails at the open
    // and two that fail on their content.
    WriteBytes(TestFolder() / "garbage.bin", std::vector<uint8_t>(64, 0x5A));
    struct Case {
        std::string model;
        std::string message;
    };
    // The messages for the two files that exist stop early, after "not a " and after the colon:
    // the test fixes that the file is named and a cause follows, not the exact words of the cause.
    for (const Case& c :
         {Case{P("absent.bin"), P("absent.bin") + ": No such file or directory"},
          Case{P("garbage.bin"), P("garbage.bin") + ": not a "}, Case{P("one.wav"), P("one.wav") + ": "}}) {
        const ProcessResult run = RunKxvedra({"scan", "--model", c.model, P("one.wav")});
        EXPECT_EQ(run.status, 1) << c.model;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(ScanTest, JsonLinesEscapeFileNames) {
    // The name holds each kind of character that needs an escape here: quotes, a backslash and a
    // real tab.
    const std::string name = "odd \"name\" back\\slash\ttab.wav";
    fs::copy_file(TestFolder() / "one.wav", TestFolder() / name, fs::copy_options::overwrite_existing);
    const ProcessResult run = RunKxvedra({"scan", "--json", "--model", P("tritone.bin"), P(name)});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    // The text expected in the output, with the C++ escapes resolved, has a backslash before each
    // quote, two backslashes for the one in the name, and a backslash and a t for the tab. The
    // folder is put in unescaped, so its path must hold nothing that JSON escapes.
    const std::string quoted = "\"" + TestFolder().string() + "/odd \\\"name\\\" back\\\\slash\\ttab.wav\"";
    EXPECT_EQ(lines[0].rfind("{\"file\": " + quoted + ", \"seconds\": 5.00, \"detections\": [", 0), 0u) << lines[0];
    ExpectOnePerOccurrence(DetectionsOf(lines[0]), *one_, "tritone");
}

// After each detection the detector has to become ready for the next keyword. If it did not, only
// the first of the four would be reported; if it did so too early, one keyword could be reported
// twice. The count in ExpectOnePerOccurrence catches both.
TEST_F(ScanTest, ReArmingReportsEveryKeywordOfAStream) {
    const ProcessResult json = RunKxvedra({"scan", "--json", "--model", P("tritone.bin"), P("four.wav")});
    ASSERT_EQ(json.status, 0) << json.err;
    const std::vector<std::string> lines = Lines(json.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"seconds\": 20.00"), std::string::npos) << lines[0];
    const std::vector<ScanDetection> detections = DetectionsOf(lines[0]);
    ExpectOnePerOccurrence(detections, *four_, "tritone");

    // The readable form: a line per detection, then the file's summary.
    const ProcessResult text = RunKxvedra({"scan", "--model", P("tritone.bin"), P("four.wav")});
    ASSERT_EQ(text.status, 0) << text.err;
    const std::vector<std::string> readable = Lines(text.out);
    // Four detections give five lines, the last being the summary. The JSON form puts the same
    // detections into a single line for the file.
    ASSERT_EQ(readable.size(), detections.size() + 1) << text.out;
    for (size_t i = 0; i < detections.size(); ++i)
        EXPECT_EQ(readable[i], P("four.wav") + DetectionReadableText(detections[i]));
    // The check stops after the detections, which leaves the number of rejections in this
    // recording open.
    EXPECT_EQ(readable.back().rfind(P("four.wav") + ": 20.00 s scanned, 4 detections, ", 0), 0u) << readable.back();
}

// On standard input each detection is printed as it happens, then the
// line of the whole input, the same as for the file; a WAV is recognised by
// its header, raw PCM needs --raw.
TEST_F(ScanTest, StandardInputGivesTheFileResult) {
    const ProcessResult file = RunKxvedra({"scan", "--json", "--model", P("tritone.bin"), P("four.wav")});
    const std::vector<std::string> file_lines = Lines(file.out);
    ASSERT_EQ(file_lines.size(), 1u);
    const std::string prefix = "{\"file\": \"" + P("four.wav") + "\"";
    // The length of this prefix is used below to cut the file's name off the line, so the line
    // must really begin with it.
    ASSERT_EQ(file_lines[0].rfind(prefix, 0), 0u);
    const std::vector<ScanDetection> detections = DetectionsOf(file_lines[0]);
    ASSERT_EQ(detections.size(), 4u);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string input;
    };
    for (const Case& c : {Case{"raw", {"--raw"}, "four.raw"}, Case{"wav", {}, "four.wav"}}) {
        std::vector<std::string> args = {"scan", "--json", "--model", P("tritone.bin")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("-");
        const ProcessResult piped = RunKxvedra(args, P(c.input));
        ASSERT_EQ(piped.status, 0) << c.name << ": " << piped.err;
        const std::vector<std::string> lines = Lines(piped.out);
        // Unlike a named file, standard input gives a line for each detection and then one for the
        // whole: five lines for four detections.
        ASSERT_EQ(lines.size(), detections.size() + 1) << c.name << ": " << piped.out;
        // The detection's text is an object of its own. substr(1) drops its opening brace, so that
        // the file member can be put in front of the others within one pair of braces.
        for (size_t i = 0; i < detections.size(); ++i) {
            // The members of the file's detection, after the file.
            EXPECT_EQ(lines[i], "{\"file\": \"-\", " + DetectionJsonText(detections[i]).substr(1)) << c.name;
        }
        // What follows the name, from the seconds to the last detection, must match the file's
        // line character for character; only the name may differ, "-" in place of the path.
        EXPECT_EQ(lines.back(), "{\"file\": \"-\"" + file_lines[0].substr(prefix.size())) << c.name;
    }
    // Raw PCM is no sound file: without --raw it is refused, not read as noise.
    const ProcessResult raw = RunKxvedra({"scan", "--json", "--model", P("tritone.bin"), "-"}, P("four.raw"));
    EXPECT_EQ(raw.status, 1);
    EXPECT_NE(raw.err.find("standard input: not a sound file"), std::string::npos) << raw.err;
    EXPECT_NE(raw.err.find("raw 16 kHz 16-bit little-endian mono PCM needs --raw"), std::string::npos) << raw.err;
    EXPECT_EQ(raw.out, "");
    // With a named file --raw is a fault in the command line, hence status 2. The raw data above
    // was a fault in the input and gave 1.
    const ProcessResult misplaced = RunKxvedra({"scan", "--raw", "--model", P("tritone.bin"), P("four.wav")});
    EXPECT_EQ(misplaced.status, 2);
    EXPECT_NE(misplaced.err.find("--raw describes standard input"), std::string::npos) << misplaced.err;
}

// A script reading scan's output on a live stream sees each detection
// before the stream goes on: the line comes while the input is still open.
TEST_F(ScanTest, AStreamsDetectionIsPrintedBeforeTheStreamGoesOn) {
    const ProcessResult file = RunKxvedra({"scan", "--json", "--model", P("tritone.bin"), P("four.wav")});
    // at(0) throws when the run printed nothing, so the test fails there and does not read past an
    // empty vector. The expected times come from a scan of the whole file, since they decide where
    // the stream is cut below.
    const std::vector<ScanDetection> expected = DetectionsOf(Lines(file.out).at(0));
    ASSERT_EQ(expected.size(), 4u);
    std::ifstream wav(P("four.wav"), std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function and not a vector.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(wav)), std::istreambuf_iterator<char>());
    // The header and the stream up to the end of the block the detector
    // decides in, not a byte more: the line must come without more input.
    const size_t first_piece = 44 + static_cast<size_t>(std::lround(expected[0].time_s * 16000)) * 2;
    // For a decision at 3.5 s the first piece is 44 + 56000 * 2 = 112044 bytes. lround matters, as
    // a product just below a whole number would otherwise lose a sample, and the block might stay
    // incomplete. The comparison makes sure that something is left to send afterwards.
    ASSERT_GT(bytes.size(), first_piece);
    LiveProcess scan(KXVEDRA_PROGRAM, {"scan", "--json", "--model", P("tritone.bin"), "-"});
    ASSERT_TRUE(scan.started());
    ASSERT_TRUE(scan.Write(bytes.data(), first_piece));
    // The input is still open and idle at this point. A program that held the line back, in an
    // output buffer or until the end of its input, would run into the limit and give no line.
    const std::optional<std::string> first = scan.ReadLine(std::chrono::seconds(60));
    ASSERT_TRUE(first.has_value()) << "no line while the stream is open";
    EXPECT_EQ(*first, "{\"file\": \"-\", " + DetectionJsonText(expected[0]).substr(1));
    ASSERT_TRUE(scan.Write(bytes.data() + first_piece, bytes.size() - first_piece));
    // Only the end of the input lets the program print its last line and exit. Without it, the
    // loop that follows would wait until its limit.
    scan.CloseInput();
    std::vector<std::string> rest;
    while (const std::optional<std::string> next = scan.ReadLine(std::chrono::seconds(60))) rest.push_back(*next);
    EXPECT_EQ(scan.Wait(), 0) << scan.Errors();
    // The first detection has been read already, so three detections and the line for the whole
    // input remain. That last line lists all four again.
    ASSERT_EQ(rest.size(), 4u);
    EXPECT_EQ(DetectionsOf(rest.back()).size(), 4u) << rest.back();
}

TEST_F(ScanTest, OtherRatesAndChannelsAreConvertedWithANote) {
    const ProcessResult direct = RunKxvedra({"scan", "--json", "--model", P("tritone.bin"), P("four.wav")});
    // The stereo file was made from the very samples of four.wav, so the times of the original
    // stream still hold after the conversion, and the result can be set against the direct scan.
    const ProcessResult converted =
        RunKxvedra({"scan", "--json", "--model", P("tritone.bin"), P("four-48k-stereo.wav")});
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_NE(converted.err.find(P("four-48k-stereo.wav") + ": 48000 Hz, 2 channels: converted to 16 kHz mono"),
              std::string::npos)
        << converted.err;
    EXPECT_EQ(direct.err, "") << "a 16 kHz mono file needs no note";
    const std::vector<std::string> lines = Lines(converted.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"seconds\": 20.00"), std::string::npos) << lines[0];
    // Mixed down (the second channel at half level: 3/4 of the original) and
    // resampled twice, the stream still holds the same four keywords.
    const std::vector<ScanDetection> from_converted = DetectionsOf(lines[0]);
    ExpectOnePerOccurrence(from_converted, *four_, "tritone");
    const std::vector<ScanDetection> from_direct = DetectionsOf(Lines(direct.out).at(0));
    // The two lists are compared by index, so they must have the same length first. A difference
    // of 0.1 s is allowed because the converted samples are not identical and the decision may
    // fall a little earlier or later.
    ASSERT_EQ(from_converted.size(), from_direct.size());
    for (size_t i = 0; i < from_direct.size(); ++i)
        EXPECT_NEAR(from_converted[i].time_s, from_direct[i].time_s, 0.1) << "detection " << i;
}

TEST_F(ScanTest, KeywordSelectsOneKeywordOfTheModel) {
    // The expected order alternates between the two keywords: occurrences 0 and 2 are "tritone", 1
    // and 3 are "quartett". The checks below derive the expected keyword from whether the index is
    // even or odd.
    const MultiStream mixed = KeywordPieces({TritoneKeyword(), QuartettKeyword()}, {4201, 4202, 4203, 4204});
    WriteWav(TestFolder() / "mixed.wav", mixed.samples, 16000, 1);
    const ProcessResult all = RunKxvedra({"scan", "--json", "--model", P("two.bin"), P("mixed.wav")});
    ASSERT_EQ(all.status, 0) << all.err;
    const std::vector<ScanDetection> every = DetectionsOf(Lines(all.out).at(0));
    ASSERT_EQ(every.size(), 4u) << all.out;
    for (size_t i = 0; i < every.size(); ++i) {
        EXPECT_EQ(every[i].keyword, i % 2 == 0 ? "tritone" : "quartett") << "detection " << i;
        EXPECT_GE(every[i].time_s, mixed.keyword_end_s[i]);
        EXPECT_LE(every[i].time_s, mixed.keyword_end_s[i] + 1.0);
    }
    const ProcessResult one =
        RunKxvedra({"scan", "--json", "--keyword", "quartett", "--model", P("two.bin"), P("mixed.wav")});
    ASSERT_EQ(one.status, 0) << one.err;
    const std::vector<ScanDetection> selected = DetectionsOf(Lines(one.out).at(0));
    ASSERT_EQ(selected.size(), 2u) << one.out;
    for (size_t i = 0; i < selected.size(); ++i) {
        EXPECT_EQ(selected[i].keyword, "quartett");
        // The selected detections are the odd occurrences of the stream: detection 0 belongs to
        // occurrence 1, and detection 1 to occurrence 2 * 1 + 1 = 3.
        EXPECT_GE(selected[i].time_s, mixed.keyword_end_s[2 * i + 1]);
        EXPECT_LE(selected[i].time_s, mixed.keyword_end_s[2 * i + 1] + 1.0);
    }
}

// The level is the threshold a keyword must reach, so no detection is
// reported below it; the loose settings do detect.
TEST_F(ScanTest, LevelIsTheLowestLevelReported) {
    for (const char* sensitivity : {"30", "69", "90"}) {
        const ProcessResult run =
            RunKxvedra({"scan", "--json", "--level", sensitivity, "--model", P("tritone.bin"), P("four.wav")});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<ScanDetection> detections = DetectionsOf(Lines(run.out).at(0));
        // At 90 an empty result is accepted, and the loop below then checks nothing. At 30 and 69
        // at least one detection is required, so for these the comparison of levels cannot pass on
        // an empty list.
        if (std::stoi(sensitivity) < 90) {
            EXPECT_FALSE(detections.empty()) << "sensitivity " << sensitivity;
        }
        for (const ScanDetection& d : detections)
            EXPECT_GE(d.level, std::stoi(sensitivity)) << "sensitivity " << sensitivity << " at " << d.time_s;
    }
}

// Scripts written for the old names go on working: the same result, and
// one warning on standard error naming the new option.
TEST_F(ScanTest, TheOldNamesOfTheLevelsStillWorkWithAWarning) {
    // The plot names the level it was armed at: the old name's value is used.
    const ProcessResult now = RunKxvedra({"scan", "--json", "--user", "low", "--level", "40", "--user-level", "0",
                                          "--model", P("users.bin"), "--plot", P("now.svg"), P("four.wav")});
    // The two runs differ only in the option names and the file the plot goes to. As the plots are
    // compared whole, a plot must not depend on its own path either.
    const ProcessResult before =
        RunKxvedra({"scan", "--json", "--user", "low", "--sensitivity", "40", "--user-sensitivity", "0", "--model",
                    P("users.bin"), "--plot", P("before.svg"), P("four.wav")});
    ASSERT_EQ(now.status, 0) << now.err;
    ASSERT_EQ(before.status, 0) << before.err;
    EXPECT_EQ(before.out, now.out);
    std::ifstream now_svg(P("now.svg")), before_svg(P("before.svg"));
    const std::string now_plot((std::istreambuf_iterator<char>(now_svg)), std::istreambuf_iterator<char>());
    const std::string before_plot((std::istreambuf_iterator<char>(before_svg)), std::istreambuf_iterator<char>());
    EXPECT_NE(now_plot.find("armed at level 40"), std::string::npos);
    EXPECT_EQ(before_plot, now_plot);
    EXPECT_EQ(now.err, "");
    // Each old option brings its own warning, in this order and with nothing else on standard
    // error. The run with the new names must leave it empty.
    EXPECT_EQ(Lines(before.err),
              (std::vector<std::string>{
                  "kxvedra scan: --sensitivity is deprecated: use --level (a required confidence level; higher is "
                  "stricter)",
                  "kxvedra scan: --user-sensitivity is deprecated: use --user-level (a required confidence level; "
                  "higher is stricter)"}));
}

// --false-alarms-per-hour takes the level from the calibration table of the
// config beside the model (here 10 per hour at 40 and 0.1 at 80: one per
// hour lies at 60 on the log scale), else from the builder's rule (69 for
// one per hour).
TEST_F(ScanTest, FalseAlarmsPerHourChoosesTheLevelFromTheModelsCalibration) {
    // The calibrated model has a folder of its own because the config is looked for beside the
    // model. The same model in the test folder is the counterpart without a table and has to fall
    // back to the builder's rule.
    const fs::path folder = TestFolder() / "calibrated" / "en-US";
    fs::create_directories(folder);
    WriteBytes(folder / "tritone.bin", TritoneModel());
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before a scan reads it.
    std::ofstream(folder / "config")
        << "FORMAT_VERSION:1\nMODEL_VERSION:1\nMODEL_NAME:tritone.bin\n"
           "KeywordId0:5\nKeywordIDStr0:tritone\n"
           "// Keyword levels and calibrated false alarms per hour (held-out audio: 1 h):\n"
           "//   level 40: 10 per hour, misses 1 % of held-out keywords\n"
           "//   level 80: 0.1 per hour, misses 9 % of held-out keywords\n";
    struct Case {
        std::string model, rate;
        int level;
        std::string source;
    };
    // Between the two table rows the rate falls by a factor of 100 over 40 levels, which is 20
    // levels for each factor of ten: 10 per hour at 40, 1 at 60, 0.1 at 80. The builder's rule
    // gives 69 for 1 and 54 for 10, so 15 levels. The expected 25 for 100 per hour, outside the
    // table, is 40 less those 15, where the table's own slope would give 20.
    for (const Case& c :
         {Case{(folder / "tritone.bin").string(), "1", 60, "the calibration table of " + (folder / "config").string()},
          Case{(folder / "tritone.bin").string(), "0.1", 80, "the calibration table"},
          Case{(folder / "tritone.bin").string(), "100", 25, "the calibration table"},
          Case{P("tritone.bin"), "1", 69, "the builder's rule"},
          Case{P("tritone.bin"), "10", 54, "the builder's rule"}}) {
        const ProcessResult chosen =
            RunKxvedra({"scan", "--json", "--false-alarms-per-hour", c.rate, "--model", c.model, P("four.wav")});
        ASSERT_EQ(chosen.status, 0) << chosen.err;
        EXPECT_NE(
            chosen.err.find(c.rate + " false alarms per hour: level " + std::to_string(c.level) + ", from " + c.source),
            std::string::npos)
            << c.model << " " << c.rate << ": " << chosen.err;
        // A second scan is given the expected level directly. Equal output shows that the rate
        // acts through the chosen level alone, and that the level named in the message is the one
        // in use.
        const ProcessResult direct =
            RunKxvedra({"scan", "--json", "--level", std::to_string(c.level), "--model", c.model, P("four.wav")});
        EXPECT_EQ(chosen.out, direct.out) << c.rate;
    }
    // From 69 at one per hour, five more factors of ten at 15 levels each would need 69 + 75 =
    // 144, far above the highest level of 99. The program says so and still scans, with status 0.
    const ProcessResult beyond =
        RunKxvedra({"scan", "--false-alarms-per-hour", "0.00001", "--model", P("tritone.bin"), P("one.wav")});
    EXPECT_EQ(beyond.status, 0) << beyond.err;
    EXPECT_NE(beyond.err.find("not reached even at level 99"), std::string::npos) << beyond.err;
}

// At the loosest user sensitivity the own voice is accepted at every
// keyword and the other user at none: the detection needs the named user.
TEST_F(ScanTest, UserVerificationReportsOnlyTheNamedUsersKeywords) {
    // This stream is spoken in the low voice, so each keyword in it should pass for the user "low"
    // and fail for "high". The same recording serves all the runs below; only the user asked for
    // changes.
    const MultiStream low = KeywordPieces({TritoneKeyword()}, {4301, 4302, 4303}, kxtest::LowVoice());
    WriteWav(TestFolder() / "low.wav", low.samples, 16000, 1);
    const ProcessResult own = RunKxvedra({"scan", "--json", "--user", "low", "--user-level", "0", "--model",
                                          P("users.bin"), "--trace", P("low.csv"), P("low.wav")});
    ASSERT_EQ(own.status, 0) << own.err;
    const std::vector<ScanDetection> accepted = DetectionsOf(Lines(own.out).at(0));
    ExpectOnePerOccurrence(accepted, low, "tritone");
    for (const ScanDetection& d : accepted) EXPECT_EQ(d.user, "low");
    // The readable lines name the user and its level too.
    const ProcessResult own_text =
        RunKxvedra({"scan", "--user", "low", "--user-level", "0", "--model", P("users.bin"), P("low.wav")});
    const std::vector<std::string> readable = Lines(own_text.out);
    ASSERT_EQ(readable.size(), accepted.size() + 1) << own_text.out;
    for (size_t i = 0; i < accepted.size(); ++i)
        EXPECT_EQ(readable[i], P("low.wav") + DetectionReadableText(accepted[i]));
    // user_level is the user entry's level at the deciding step, as the
    // trace gives it, not the keyword's.
    std::ifstream csv(P("low.csv"));
    std::string row;
    std::getline(csv, row);
    // The header fixes the six columns and their order, which the sscanf below relies on: without
    // this check, a new or moved column would be read as the wrong number.
    ASSERT_EQ(row, "time_s,state,tritone score,tritone level,low entry 0 score,low entry 0 level");
    size_t checked = 0;
    while (std::getline(csv, row)) {
        int score = 0, level = 0, user_score = 0, user_level = 0, state = 0;
        double time = 0;
        // Only complete rows in state 2 are kept, the steps at which a detection was decided. The
        // rows between them are passed over.
        if (std::sscanf(row.c_str(), "%lf,%d,%d,%d,%d,%d", &time, &state, &score, &level, &user_score, &user_level) !=
                6 ||
            state != 2)
            continue;
        // Deciding rows and accepted detections are walked side by side, the n-th row against the
        // n-th detection. One row too many stops the test here, before the index leaves the
        // vector.
        ASSERT_LT(checked, accepted.size()) << row;
        EXPECT_NEAR(accepted[checked].time_s, time, 0.005) << row;
        EXPECT_EQ(accepted[checked].user_level, user_level) << row;
        ++checked;
    }
    // Without this a detection that has no deciding row in the trace would go unnoticed, and an
    // empty trace would pass.
    EXPECT_EQ(checked, accepted.size());

    const ProcessResult other =
        RunKxvedra({"scan", "--user", "high", "--user-level", "0", "--model", P("users.bin"), P("low.wav")});
    ASSERT_EQ(other.status, 0) << other.err;
    // With the other user named, the same three keywords are still heard but none is accepted:
    // they are counted as rejections, and the summary is the whole output. The status is still 0,
    // since finding nothing is no failure.
    EXPECT_EQ(other.out, P("low.wav") + ": 15.00 s scanned, 0 detections, 3 rejections\n");

    // The model holds users, but verification takes place only when one is asked for. Without
    // --user all three keywords are reported, and the user field stays empty.
    const ProcessResult keyword_only = RunKxvedra({"scan", "--json", "--model", P("users.bin"), P("low.wav")});
    const std::vector<ScanDetection> plain = DetectionsOf(Lines(keyword_only.out).at(0));
    ExpectOnePerOccurrence(plain, low, "tritone");
    for (const ScanDetection& d : plain) EXPECT_EQ(d.user, "") << "no user without --user";
}

}  // namespace
}  // namespace kxtools
