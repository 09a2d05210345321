// The CI smoke test of the model builder: kxvedra build-model on a few of the
// shared recordings, then the model is checked the whole way down: it
// parses, the module lists it in its capabilities and arms it, and
// kxvedra scan detects the keyword in a training recording with it. Then
// what a device maker meets with real folders, on synthetic phrase sets:
// unusable recordings skipped and named (or refused with --strict), short
// 8 kHz clips, the output folder checked first, the calibration warning,
// and a second keyword of a language added beside the first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "sml/sml.h"
#include "tests/arming/adapter_session.h"
#include "tests/tools/kxvedra_process.h"
#include "tests/tools/tools_fixture.h"

#include <nlohmann/json.hpp>

namespace kxtools {
namespace {

namespace fs = std::filesystem;

// The root comes from the build through KX_SHARED_DIR and need not exist on a given machine; the
// test that reads these folders checks for them first.
const fs::path kWakeWords = fs::path(KX_SHARED_DIR) / "data" / "wake-words";

// Returns at most `count` files, and fewer without complaint when the folder holds fewer, so
// callers that need an exact number must check it. The extension is compared exactly, which leaves
// out ".WAV". A missing folder makes directory_iterator throw.
std::vector<fs::path> SortedWavs(const fs::path& folder, size_t count) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".wav") files.push_back(entry.path());
    // A directory iterator gives no fixed order. Sorting before the cut makes the same recordings
    // be chosen on each run and each machine.
    std::sort(files.begin(), files.end());
    if (files.size() > count) files.resize(count);
    return files;
}

// A list file for --positives @LIST, its entries relative to its folder
// where they can be.
fs::path WriteList(const fs::path& list, const std::vector<fs::path>& files) {
    // The stream closes when the function returns, so the list is complete on disk before the tool
    // is started with it. The comment line and the blank line after each path are there for the
    // list reader to pass over: the test later expects exactly 12 positives and 8 negatives to be
    // counted.
    std::ofstream out(list);
    out << "# recordings for the smoke test\n";
    for (const fs::path& file : files) out << fs::relative(file, list.parent_path()).string() << "\n\n";
    return list;
}

// Adds nothing to AdapterSession, from which the test takes store_, folder_ and adapter_; it gives
// the suite its own name.
class BuildModelSmoke : public kxarming::AdapterSession {};

// The tool writes into store_.root(), the same store the adapter is later asked about, so the
// model goes from builder to module without being copied by the test.
TEST_F(BuildModelSmoke, BuildsAModelThatParsesArmsAndDetects) {
    // The check has to come before SortedWavs, which would throw on a missing folder. GTEST_SKIP
    // leaves the test at once.
    if (!fs::is_directory(kWakeWords / "computer") || !fs::is_directory(kWakeWords / "jarvis") ||
        !fs::is_directory(kWakeWords / "snowboy"))
        GTEST_SKIP() << "the shared recordings are not in " << (fs::path(KX_SHARED_DIR) / "data").string();
    const std::vector<fs::path> positives = SortedWavs(kWakeWords / "computer", 12);
    std::vector<fs::path> negatives = SortedWavs(kWakeWords / "jarvis", 4);
    for (const fs::path& file : SortedWavs(kWakeWords / "snowboy", 4)) negatives.push_back(file);
    // SortedWavs may return fewer files than asked for. These counts (12, and 4 + 4 = 8) are
    // needed again below, where the tool's own report must show the same numbers.
    ASSERT_EQ(positives.size(), 12u);
    ASSERT_EQ(negatives.size(), 8u);

    const fs::path lists = folder_ / "lists";
    fs::create_directories(lists);
    // The "@" in front of a path makes it a list of recordings instead of a recording. With --json
    // the result is one line on standard output; progress and complaints are read from the error
    // stream.
    const ProcessResult built =
        RunKxvedra({"build-model", "--json", "--phrase", "computer", "--locale", "en-US", "--out",
                    store_.root().string(), "--positives", "@" + WriteList(lists / "positives.txt", positives).string(),
                    "--negatives", "@" + WriteList(lists / "negatives.txt", negatives).string()});
    ASSERT_EQ(built.status, 0) << built.err;
    const std::vector<std::string> lines = Lines(built.out);
    ASSERT_EQ(lines.size(), 1u) << built.out;
    // The match keeps iterators into lines[0], not copies, so `lines` must live, unchanged, for as
    // long as `match` is read.
    std::smatch match;
    // The raw string needs its own delimiter, re, because the pattern contains a parenthesis
    // followed by a quote, which would end a plain one. The pattern also fixes the order:
    // model_path comes before model_bytes on the line.
    ASSERT_TRUE(
        std::regex_search(lines[0], match, std::regex(R"re("model_path": "([^"]*)", .*"model_bytes": ([0-9]+))re")))
        << lines[0];
    const fs::path model_path = match[1].str();
    EXPECT_EQ(model_path.parent_path(), store_.root() / "en-US");
    EXPECT_TRUE(fs::is_regular_file(store_.root() / "en-US" / "config"));
    ASSERT_TRUE(fs::is_regular_file(model_path));
    // The size in the report must be that of the finished file, so a model cut short while being
    // written would show here.
    EXPECT_EQ(fs::file_size(model_path), std::stoull(match[2].str()));
    // This compares text, so it depends on the spacing of the JSON and on the two counts standing
    // side by side.
    EXPECT_NE(lines[0].find("\"positives\": 12, \"negatives\": 8"), std::string::npos) << lines[0];

    // It parses: one keyword, the phrase.
    std::ifstream file(model_path, std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function named model instead of a vector.
    const std::vector<uint8_t> model((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const kxarming::ModelContent content = kxarming::ContentOf(model);
    ASSERT_EQ(content.status, SML_STATUS_SUCCESS);
    EXPECT_EQ(content.keywords, std::vector<std::string>{"computer"});

    // The module finds it in the store and arms it.
    Configure();
    // GetCapabilities fills these in. The two arrays are then the caller's to free with
    // CoTaskMemFree, and the media type is an interface reference to release.
    BOOL supports = FALSE;
    KEYWORDID* ids = nullptr;
    LANGID* languages = nullptr;
    ULONG id_count = 0, language_count = 0;
    IMFMediaType* type = nullptr;
    ASSERT_EQ(adapter_->GetCapabilities(&supports, &ids, &id_count, &languages, &language_count, &type), S_OK);
    // The arrays are copied into vectors before they are freed. The checks on their contents come
    // after the frees, so an ASSERT that leaves the test early leaks nothing.
    const std::vector<KEYWORDID> id_list(ids, ids + id_count);
    const std::vector<LANGID> language_list(languages, languages + language_count);
    CoTaskMemFree(ids);
    CoTaskMemFree(languages);
    type->Release();
    // One keyword was built, so one identifier is expected; id_list[0] below relies on this having
    // passed.
    ASSERT_EQ(id_list.size(), 1u);
    EXPECT_EQ(language_list, std::vector<LANGID>{kxarming::kEnglish});
    // The test holds its own reference to the stream and drops it once ArmedPattern has returned.
    // What is checked afterwards is the model carried in `pattern`, not the stream.
    IStream* stream = kxarming::NewStream();
    const kxarming::Pattern pattern = ArmedPattern(stream, {{id_list[0], kxarming::kEnglish}});
    stream->Release();
    EXPECT_EQ(kxarming::ContentOf(pattern.model).keywords, std::vector<std::string>{"computer"});

    // And the detector finds the keyword in a recording it was built from.
    const ProcessResult scan = RunKxvedra({"scan", "--json", "--model", model_path.string(), positives[0].string()});
    ASSERT_EQ(scan.status, 0) << scan.err;
    // at(0) throws when the scan printed nothing, which gtest reports as a failure, where [0]
    // would read past the end.
    const std::vector<ScanDetection> detections = DetectionsOf(Lines(scan.out).at(0));
    ASSERT_FALSE(detections.empty()) << scan.out;
    EXPECT_EQ(detections[0].keyword, "computer");
}

// Each case adds its arguments to one valid command line and expects an exit status and a piece of
// the message. Files that cannot be read give 1; a command line that is wrong in itself gives 2.
// The cases share one output folder, so a case that wrote something would make the later ones fail
// as well.
TEST(BuildModelCommand, RefusesARecordingItCannotReadByName) {
    const fs::path dir = TestFolder() / "build-refusal";
    fs::create_directories(dir);
    // Six bytes: the RIFF tag and the beginning of a size, with nothing after it that a reader
    // could take for a header.
    WriteBytes(dir / "broken.wav", std::vector<uint8_t>{'R', 'I', 'F', 'F', 0, 0});
    // One second of valid audio, so that a case using it fails for the reason the case is about
    // and not because of the recording.
    const std::vector<int16_t> noise = kxtest::MakeNoise(16000, {.seed = 5});
    WriteWav(dir / "fine.wav", noise, 16000, 1);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::string out = (dir / "store").string();
    // Some cases turn on how arguments are split. "--positives" followed directly by another
    // option has no values, while the "-1" after "--states" is taken as its value and refused for
    // its range.
    const std::vector<Case> cases = {
        {"unreadable positive",
         {"--positives", (dir / "fine.wav").string(), (dir / "broken.wav").string()},
         1,
         (dir / "broken.wav").string() + ": not a sound file"},
        {"missing negative",
         {"--positives", (dir / "fine.wav").string(), "--negatives", (dir / "gone.wav").string()},
         1,
         (dir / "gone.wav").string() + ": No such file or directory"},
        {"missing list",
         {"--positives", "@" + (dir / "none.txt").string()},
         1,
         (dir / "none.txt").string() + ": No such file or directory"},
        {"no positives", {"--negatives", (dir / "fine.wav").string()}, 2, "--positives is required"},
        {"list option without values",
         {"--positives", "--negatives", (dir / "fine.wav").string()},
         2,
         "--positives: needs at least one PATH"},
        {"bad number",
         {"--positives", (dir / "fine.wav").string(), "--states", "-1"},
         2,
         "--states: takes an integer from 0"},
        {"model file with a folder",
         {"--positives", (dir / "fine.wav").string(), "--model-file", "a/b.bin"},
         2,
         "--model-file takes a plain file name"},
        {"rooms without noises", {"--positives", (dir / "fine.wav").string(), "--rooms"}, 2, "--noises"},
        {"hard negatives' share above 1",
         {"--positives", (dir / "fine.wav").string(), "--hard-negatives", "1.5"},
         2,
         "--hard-negatives"},
        {"training noises without noises",
         {"--positives", (dir / "fine.wav").string(), "--training-noises", (dir / "fine.wav").string()},
         2,
         "--noises"},
        {"training copies out of range",
         {"--positives", (dir / "fine.wav").string(), "--training-room-copies", "17"},
         2,
         "--training-room-copies"},
        {"training floor out of range",
         {"--positives", (dir / "fine.wav").string(), "--training-snr-floor", "80"},
         2,
         "--training-snr-floor"},
    };
    for (const Case& c : cases) {
        // The case's arguments go last, after the options that are the same for all cases.
        std::vector<std::string> args = {"build-model", "--phrase", "computer", "--locale", "en-US", "--out", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult run = RunKxvedra(args);
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
        EXPECT_FALSE(fs::exists(dir / "store" / "en-US")) << c.name << ": nothing is written";
    }
}

using Json = nlohmann::json;

// Folders of sound files for one synthetic phrase: positives by three
// voices (at `rate`; `trimmed` cuts them to the word, as digit sets are),
// negatives of noise and other sounds (and utterances of `other`), and
// calibration negatives of other sounds.
struct PhraseSet {
    // WritePhraseSet fills this structure by position, so the order of the three members matters.
    fs::path positives;
    fs::path negatives;
    fs::path calibration_negatives;
};

// Halves the rate by averaging pairs of samples. The sum is made in int, so two samples of 32767
// give 32767 and do not overflow. An odd last sample is dropped: five samples give two. The
// condition i + 1 < size also holds good for an empty input, where size - 1 would wrap around.
std::vector<int16_t> HalfRate(const std::vector<int16_t>& samples) {
    std::vector<int16_t> out;
    for (size_t i = 0; i + 1 < samples.size(); i += 2)
        out.push_back(static_cast<int16_t>((samples[i] + samples[i + 1]) / 2));
    return out;
}

// Everything is made from seeds, so the same arguments give the same folders. `rate` must be 16000
// or 8000: the samples are made at 16 kHz, and 8000 is the one other rate they are converted to.
// `other`, when given, is used during the call and not kept.
PhraseSet WritePhraseSet(const fs::path& dir, const kxtest::SyntheticKeyword& keyword, int rate = 16000,
                         bool trimmed = false, int positives = 24, int negatives = 16,
                         const kxtest::SyntheticKeyword* other = nullptr) {
    PhraseSet set{dir / "positives", dir / "negatives", dir / "calibration-negatives"};
    fs::create_directories(set.positives);
    fs::create_directories(set.negatives);
    fs::create_directories(set.calibration_negatives);
    // The voices take turns by i % 3, so the default 24 positives are eight by each voice.
    const kxtest::Voice voices[] = {kxtest::DefaultVoice(), kxtest::LowVoice(), kxtest::HighVoice()};
    for (int i = 0; i < positives; ++i) {
        // The three loops start their seeds at 100, 500 and 700. With the default counts they use
        // 100 to 123, 500 to 515 and 700 to 707, so no two recordings share a seed; much larger
        // counts would make the ranges meet.
        kxtest::StreamOptions options{.seed = 100u + static_cast<uint32_t>(i), .utterance = {.voice = voices[i % 3]}};
        if (trimmed) options.lead_ms = options.trail_ms = 0.0;
        std::vector<int16_t> samples = kxtest::MakeKeywordStream(keyword, options).samples;
        if (trimmed) {
            // The cut positions and the samples are taken from the same stream object. The range
            // is half open: the sample at keyword_end is the first one left out.
            const kxtest::SyntheticStream stream = kxtest::MakeKeywordStream(keyword, options);
            samples.assign(stream.samples.begin() + static_cast<std::ptrdiff_t>(stream.keyword_begin),
                           stream.samples.begin() + static_cast<std::ptrdiff_t>(stream.keyword_end));
        }
        // Half as many samples at half the rate keep the length: 8000 samples at 16 kHz and the
        // 4000 made from them at 8 kHz both last half a second.
        if (rate == 8000) samples = HalfRate(samples);
        // Numbering from 100 keeps the names equally long, so sorting them as text gives the order
        // in which they were made.
        WriteWav(set.positives / ("p" + std::to_string(100 + i) + ".wav"), samples, rate, 1);
    }
    // With 16 negatives and `other` given, i = 0, 3, 6, 9, 12 and 15 speak the other phrase. Of
    // the ten left, five (2, 4, 8, 10, 14) have other sounds in the noise and five are noise
    // without them. `unlike` points at the caller's keyword, which outlives the options.
    for (int i = 0; i < negatives; ++i) {
        kxtest::StreamOptions options{
            .seed = 500u + static_cast<uint32_t>(i), .other_sounds = i % 2 == 0, .unlike = &keyword};
        const bool spoken = other != nullptr && i % 3 == 0;
        WriteWav(set.negatives / ("n" + std::to_string(100 + i) + ".wav"),
                 spoken ? kxtest::MakeKeywordStream(*other, options).samples
                        : kxtest::MakeNoiseStream(3000.0, options).samples,
                 16000, 1);
    }
    // Eight recordings of 3 s are 24 s, or about 0.0067 h. The short-clips test relies on so
    // little calibration audio: it expects less than 0.01 h and a warning about it.
    for (int i = 0; i < 8; ++i) {
        kxtest::StreamOptions options{
            .seed = 700u + static_cast<uint32_t>(i), .other_sounds = true, .unlike = &keyword};
        WriteWav(set.calibration_negatives / ("c" + std::to_string(100 + i) + ".wav"),
                 kxtest::MakeNoiseStream(3000.0, options).samples, 16000, 1);
    }
    return set;
}

// Runs build-model for en-US on the three folders of a set. `extra` comes last and may hold
// options with or without values. A failed build is not checked here; the status is the caller's
// to look at.
ProcessResult BuildInto(const fs::path& root, const std::string& phrase, const PhraseSet& set,
                        std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"build-model", "--json", "--phrase", phrase,
                                     "--locale",    "en-US",  "--out",    root.string()};
    // The first entry spells out its type, and the braces after it convert to the same pair. The
    // folders are held by pointer, so no path is copied.
    for (const auto& [option, folder] : {std::pair{"--positives", &set.positives},
                                         {"--negatives", &set.negatives},
                                         {"--calibration-negatives", &set.calibration_negatives}}) {
        args.push_back(option);
        args.push_back(folder->string());
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return RunKxvedra(args);
}

// A gtest ASSERT cannot be used in a function that returns a value, so the failure is added by
// hand and an empty object returned. Text that is not JSON makes parse throw, which fails the test
// too.
Json JsonOf(const ProcessResult& run) {
    const std::vector<std::string> lines = Lines(run.out);
    if (lines.size() != 1) {
        ADD_FAILURE() << "one JSON line expected: " << run.out;
        return Json::object();
    }
    return Json::parse(lines[0]);
}

// A file that cannot be opened reads as an empty string, so a missing config shows up as a failed
// search in the caller.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lists whatever is in the folder, not just models, so a temporary file left behind by a build
// shows up in the comparison. Sorted, because the iterator's order is not fixed.
std::vector<std::string> FileNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// 2.5 s of quiet noise with a 300 Hz tone of `tone_ms` from `at_ms` on.
std::vector<int16_t> ToneInQuiet(double tone_ms, double at_ms = 1000.0) {
    // At 16 samples per millisecond, 40000 samples are the 2.5 s of noise.
    std::vector<int16_t> samples = kxtest::MakeNoise(40000, {.seed = 9, .level_dbfs = -75.0});
    std::vector<int16_t> tone(static_cast<size_t>(tone_ms * 16.0));
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] =
            static_cast<int16_t>(10000.0 * std::sin(2.0 * 3.14159265358979 * 300.0 * static_cast<double>(i) / 16000.0));
    const size_t at = static_cast<size_t>(at_ms * 16.0);
    // Makes room first, in case the tone would run past the noise, then mixes, then cuts. With a
    // tone of 200 ms at 1000 ms, `at` is 16000 and the tone 3200 samples long, so 19200 samples
    // come back: 1.2 s, ending with the tone.
    samples.resize(std::max(samples.size(), at + tone.size()));
    kxtest::MixInto(samples, tone, at);
    samples.resize(at + tone.size());  // nothing after the tone when it is placed at the end
    return samples;
}

// Puts eight recordings that cannot be used among good ones and builds twice: the first build must
// leave them out and succeed, the second, with --strict, must refuse. Each recording has to be
// named with its own reason both times.
TEST(BuildModelCommand, SkipsUnusableRecordingsNamingEachWithItsReasonAndStrictRefuses) {
    const fs::path dir = TestFolder() / "build-unusable";
    const PhraseSet set = WritePhraseSet(dir, TritoneKeyword());
    struct Bad {
        const char* option;
        fs::path file;
        std::string reason;
    };
    // The lines below write the files by index, bad[0] to bad[7], so an entry added in the middle
    // means renumbering them. The files go into the folders the good recordings are already in.
    const std::vector<Bad> bad = {
        {"positives", set.positives / "broken.wav", "not a sound file"},
        {"positives", set.positives / "empty.wav", "the recording holds no audio"},
        {"positives", set.positives / "tiny.wav", "too short (0.05 s"},
        {"positives", set.positives / "silent.wav", "no speech found"},
        {"positives", set.positives / "burst.wav", "a keyword shorter than one frame per state"},
        // Longer than the frames the front end gives for it: the last few never come out.
        {"positives", set.positives / "end.wav", "a keyword shorter than one frame per state"},
        {"negatives", set.negatives / "empty.wav", "the recording holds no audio"},
        {"negatives", set.negatives / "tiny.wav", "too short (0.0187 s; less than one 30 ms analysis frame)"},
    };
    WriteBytes(bad[0].file, std::vector<uint8_t>{'R', 'I', 'F', 'F', 0, 0});
    WriteWav(bad[1].file, {}, 16000, 1);
    // 800 samples are 0.05 s. That is longer than one 30 ms frame and still too short for a
    // positive; the negative below, 300 samples or 0.01875 s, falls short even of one frame.
    WriteWav(bad[2].file, kxtest::MakeNoise(800, {.seed = 3, .level_dbfs = -20.0}), 16000, 1);
    // Two seconds of zeros: long enough, so the reason must be the missing speech.
    WriteWav(bad[3].file, std::vector<int16_t>(32000, 0), 16000, 1);
    std::vector<int16_t> burst = ToneInQuiet(200.0);
    // ToneInQuiet ends with its tone, at 19200 samples here. Filling up to 40000 with zeros puts
    // silence after the burst, which sets this case apart from end.wav, where the recording stops
    // with the tone.
    burst.resize(40000);
    WriteWav(bad[4].file, burst, 16000, 1);
    WriteWav(bad[5].file, ToneInQuiet(330.0, 1200.0), 16000, 1);
    WriteWav(bad[6].file, {}, 16000, 1);
    WriteWav(bad[7].file, kxtest::MakeNoise(300, {.seed = 4, .level_dbfs = -20.0}), 16000, 1);
    // With 30 states a keyword needs at least 30 frames, which the good recordings have and the
    // two tones do not.
    const std::vector<std::string> states = {"--states", "30"};  // the synthetic word is ~60 frames

    const ProcessResult built = BuildInto(dir / "store", "tritone", set, states);
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_NE(built.err.find("8 recordings cannot be used, skipped:"), std::string::npos) << built.err;
    for (const Bad& b : bad)
        EXPECT_NE(built.err.find("--" + std::string(b.option) + " " + b.file.string() + ": " + b.reason),
                  std::string::npos)
            << b.file << " in\n"
            << built.err;
    const Json json = JsonOf(built);
    ASSERT_EQ(json["skipped"].size(), bad.size()) << json.dump();
    for (const Bad& b : bad) {
        // Both folders hold an empty.wav and a tiny.wav, so entries are matched by full path.
        // Exactly one match per file rules out a recording reported twice.
        size_t found = 0;
        for (const Json& skipped : json["skipped"]) {
            if (skipped["file"] != b.file.string()) continue;
            ++found;
            EXPECT_EQ(skipped["option"], b.option);
            EXPECT_NE(skipped["reason"].get<std::string>().find(b.reason), std::string::npos) << skipped.dump();
        }
        EXPECT_EQ(found, 1u) << b.file;
    }
    // The skipped recordings are not counted: the folders hold 24 + 6 positives and 16 + 2
    // negatives.
    EXPECT_EQ(json["recordings"]["positives"], 24);
    EXPECT_EQ(json["recordings"]["negatives"], 16);
    EXPECT_TRUE(fs::is_regular_file(dir / "store" / "en-US" / "tritone.bin"));

    // --strict: the same list, and nothing built.
    const fs::path strict_root = dir / "strict-store";
    // The state count has to be the same as before, since the reasons given for burst.wav and
    // end.wav depend on it.
    std::vector<std::string> strict = states;
    strict.push_back("--strict");
    // A store of its own is used, because the first build has already made en-US in the other one
    // and its absence is what is checked below.
    const ProcessResult refused = BuildInto(strict_root, "tritone", set, strict);
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("8 recordings cannot be used (--strict: nothing was built):"), std::string::npos)
        << refused.err;
    for (const Bad& b : bad)
        EXPECT_NE(refused.err.find(b.file.string() + ": " + b.reason), std::string::npos) << b.file;
    EXPECT_EQ(refused.err.find("keyword spans"), std::string::npos) << "no training began:\n" << refused.err;
    EXPECT_TRUE(refused.out.empty()) << refused.out;
    EXPECT_FALSE(fs::exists(strict_root / "en-US"));
}

// Trains on clips cut to the bare word at 8 kHz, then scans a 16 kHz recording the builder has not
// seen, so both the padding and the change of rate have to leave a usable model.
TEST(BuildModelCommand, ShortEightKilohertzClipsBuildAModelThatDetectsTheWord) {
    const fs::path dir = TestFolder() / "build-short-clips";
    const kxtest::SyntheticKeyword keyword = TritoneKeyword();
    const PhraseSet set = WritePhraseSet(dir, keyword, 8000, /*trimmed=*/true);
    const ProcessResult built = BuildInto(dir / "store", "tritone", set);
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_NE(built.err.find("24 positives shorter than 1 s padded"), std::string::npos) << built.err;
    EXPECT_NE(built.err.find("8000 Hz"), std::string::npos) << built.err;
    const Json json = JsonOf(built);
    EXPECT_TRUE(json["skipped"].empty()) << json.dump();
    EXPECT_EQ(json["recordings"]["positives"], 24);

    // The calibration audio of so small a build is seconds: the warning names the hours, here and in the config.
    const double hours = json["calibration_hours"].get<double>();
    // The upper bound of 0.01 h is 36 s; the set's calibration negatives make up 24 s.
    EXPECT_GT(hours, 0.0);
    EXPECT_LT(hours, 0.01);
    EXPECT_NE(built.err.find("warning: the calibration negatives hold only"), std::string::npos) << built.err;
    ASSERT_EQ(json["warnings"].size(), 1u) << json.dump();
    // The warning is copied into a string of its own because the match below points into it.
    const std::string warning = json["warnings"][0];
    std::smatch match;
    ASSERT_TRUE(std::regex_search(warning, match, std::regex(R"(only ([0-9.e-]+) h of audio)"))) << warning;
    // The warning gives a rounded number, so it is compared with the exact hours within one
    // percent.
    EXPECT_NEAR(std::stod(match[1].str()), hours, hours * 0.01);
    EXPECT_NE(ReadText(dir / "store" / "en-US" / "config").find("// Warning: " + warning), std::string::npos);

    // A held-out utterance at 16 kHz in a longer recording is found.
    const MultiStream stream = KeywordPieces({keyword}, {901, 902});
    // The seeds 901 and 902 lie outside the ranges WritePhraseSet uses, so these utterances are
    // not among the training recordings.
    WriteWav(dir / "held-out.wav", stream.samples, 16000, 1);
    const ProcessResult scan =
        RunKxvedra({"scan", "--json", "--model", (dir / "store" / "en-US" / "tritone.bin").string(),
                    (dir / "held-out.wav").string()});
    ASSERT_EQ(scan.status, 0) << scan.err;
    const std::vector<ScanDetection> detections = DetectionsOf(Lines(scan.out).at(0));
    ASSERT_FALSE(detections.empty()) << scan.out;
    EXPECT_EQ(detections[0].keyword, "tritone");
}

// A calibration background counts in the rates as it is: its recordings and
// hours are reported, it is never copied, and one it cannot use is skipped
// by name like any other.
TEST(BuildModelCommand, ACalibrationBackgroundCountsItsHoursAsTheyAre) {
    const fs::path dir = TestFolder() / "build-background";
    const PhraseSet set = WritePhraseSet(dir, TritoneKeyword(), 16000, false, 12, 8);
    // The same set is built without a background first, to give the hours that the background is
    // then added to.
    const ProcessResult plain = BuildInto(dir / "plain", "tritone", set);
    ASSERT_EQ(plain.status, 0) << plain.err;
    const Json without = JsonOf(plain);
    EXPECT_EQ(without["calibration_background_hours"], 0.0);

    const fs::path background = dir / "background";
    fs::create_directories(background);
    for (uint32_t i = 0; i < 3; ++i) {
        const kxtest::StreamOptions stream{.seed = 950 + i, .other_sounds = true};
        WriteWav(background / ("talk" + std::to_string(i) + ".wav"), kxtest::MakeNoiseStream(12000.0, stream).samples,
                 16000, 1);
    }
    // Lies among the usable files of the folder, so the count of three shows that one bad file
    // does not cost the others.
    WriteBytes(background / "broken.wav", std::vector<uint8_t>{'R', 'I', 'F', 'F'});
    const ProcessResult built =
        BuildInto(dir / "store", "tritone", set, {"--calibration-background", background.string()});
    ASSERT_EQ(built.status, 0) << built.err;
    const Json json = JsonOf(built);
    EXPECT_EQ(json["recordings"]["calibration_background"], 3) << json.dump();
    ASSERT_EQ(json["skipped"].size(), 1u) << json.dump();
    EXPECT_EQ(json["skipped"][0]["option"], "calibration-background");
    EXPECT_EQ(json["skipped"][0]["file"], (background / "broken.wav").string());
    const double hours = json["calibration_background_hours"].get<double>();
    // 36 s are 0.01 h, and the tolerance of 0.0001 h is 0.36 s. A single copy of one recording
    // would add 12 s, about 0.0033 h, and fail the check.
    EXPECT_NEAR(hours, 36.0 / 3600.0, 1e-4) << "three 12 s recordings, scored as they are";
    // The background must add exactly its own hours to the total; the hours of the other negatives
    // stay as they were in the plain build.
    EXPECT_NEAR(json["calibration_hours"].get<double>(), without["calibration_hours"].get<double>() + hours, 1e-4);
}

TEST(BuildModelCommand, AnOutputFolderThatCannotBeWrittenIsFoundBeforeAnyWork) {
    const fs::path dir = TestFolder() / "build-output";
    const PhraseSet set = WritePhraseSet(dir, TritoneKeyword(), 16000, false, 6, 4);
    // A regular file in the middle of the output path: no folder can be made below it, and the
    // message must name the file itself, not the store asked for.
    WriteBytes(dir / "a-file", std::vector<uint8_t>{'x'});
    const fs::path broken_store = dir / "broken-store";
    fs::create_directories(broken_store / "en-US");
    // The stream is a temporary and closes at the end of the statement, so the config is on disk
    // before the tool runs. It names gone.bin, which is not in the folder.
    std::ofstream(broken_store / "en-US" / "config") << "MODEL_NAME:gone.bin\nKeywordId0:5\nKeywordIDStr0:tritone\n";
    struct Case {
        const char* what;
        fs::path out;
        std::string message;
    };
    // /proc belongs to the kernel, which lets nobody make folders there, so the second case also
    // works when the tests run as root.
    const std::vector<Case> cases = {
        {"a file where the store should be", dir / "a-file" / "store", "a-file: exists and is not a folder"},
        {"a folder nobody can create", "/proc/kxvedra-store", "/proc: cannot write there"},
        {"a language folder whose model is missing", broken_store, "names a model that cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult run = BuildInto(c.out, "tritone", set);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("--out: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // The words looked for are ones the tool prints while reading recordings and while
        // training. Their absence shows that the folder was checked first.
        EXPECT_EQ(run.err.find("converted"), std::string::npos) << "no recording was read:\n" << run.err;
        EXPECT_EQ(run.err.find("keyword spans"), std::string::npos) << "no training began:\n" << run.err;
    }
    // The refused build must leave the folder as it found it, with no half-written model or
    // temporary file.
    EXPECT_EQ(FileNames(broken_store / "en-US"), std::vector<std::string>{"config"});
}

// Builds into one store three times: tritone, then quartett beside it, then tritone again. After
// each change the store's list and a scan of one recording are compared, and the identifiers given
// by the first two builds must last to the end.
TEST(BuildModelCommand, ASecondKeywordOfALanguageIsAddedBesideTheFirst) {
    const fs::path dir = TestFolder() / "build-two-keywords";
    const fs::path root = dir / "store";
    const kxtest::SyntheticKeyword tritone_keyword = TritoneKeyword(), quartett_keyword = QuartettKeyword();
    // Each set has the other phrase among its negatives, so each keyword is trained to stay quiet
    // on the other one. The scan of both words below depends on that.
    const PhraseSet tritone = WritePhraseSet(dir / "tritone", tritone_keyword, 16000, false, 24, 16, &quartett_keyword);
    const PhraseSet quartett =
        WritePhraseSet(dir / "quartett", quartett_keyword, 16000, false, 24, 16, &tritone_keyword);
    const ProcessResult first = BuildInto(root, "tritone", tritone);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_FALSE(JsonOf(first)["merged"].get<bool>());
    const uint32_t tritone_id = JsonOf(first)["keyword_id"].get<uint32_t>();
    // The device maker tunes the folder's levels; adding a keyword keeps them.
    std::string tuned = ReadText(root / "en-US" / "config");
    // The patterns replace whatever numbers the build chose. 41 and 75 are then looked for after
    // the second build, to show that they were kept.
    tuned = std::regex_replace(tuned, std::regex("USER_RECORDING_CONF_LVL:[0-9]+"), "USER_RECORDING_CONF_LVL:41");
    tuned = std::regex_replace(tuned, std::regex("KEYWORD_ONLY_CONF_LVL:[0-9]+"), "KEYWORD_ONLY_CONF_LVL:75");
    // ReadText has closed the file by now, and this temporary closes it again at the end of the
    // statement, so the next build reads the tuned levels.
    std::ofstream(root / "en-US" / "config", std::ios::binary | std::ios::trunc) << tuned;

    const ProcessResult second = BuildInto(root, "quartett", quartett);
    ASSERT_EQ(second.status, 0) << second.err;
    const Json added = JsonOf(second);
    EXPECT_TRUE(added["merged"].get<bool>());
    // A braced list of two strings makes a JSON array, so the order counts: the keyword added last
    // stands last.
    EXPECT_EQ(added["keywords"], Json({"tritone", "quartett"}));
    // The version goes up with each build into the folder: 2 here, and 3 after tritone is
    // replaced.
    EXPECT_EQ(added["model_version"], 2);
    // The second keyword goes into the model file named after the first; no quartett.bin is made,
    // as the file list below confirms.
    EXPECT_EQ(added["model_path"], (root / "en-US" / "tritone.bin").string());
    const uint32_t quartett_id = added["keyword_id"].get<uint32_t>();
    EXPECT_NE(quartett_id, tritone_id);
    EXPECT_EQ(FileNames(root / "en-US"), (std::vector<std::string>{"config", "tritone.bin"})) << "no file left over";
    const std::string config = ReadText(root / "en-US" / "config");
    // The line breaks are part of the text searched for, so these entries must follow each other
    // directly and in this order.
    EXPECT_NE(config.find("MODEL_VERSION:2\nMODEL_NAME:tritone.bin\n"), std::string::npos) << config;
    EXPECT_NE(config.find("KeywordId0:" + std::to_string(tritone_id) + "\nKeywordIDStr0:tritone\nKeywordId1:" +
                          std::to_string(quartett_id) + "\nKeywordIDStr1:quartett\n"),
              std::string::npos)
        << config;
    EXPECT_NE(config.find("// \"tritone\": keyword levels"), std::string::npos) << config;
    // The folder's levels stay; a take that passes for either keyword passes (the lower user-recording level).
    EXPECT_NE(config.find("KEYWORD_ONLY_CONF_LVL:75\nUSER_RECORDING_CONF_LVL:41\n"), std::string::npos) << config;
    EXPECT_NE(config.find("// \"quartett\": keyword levels"), std::string::npos) << config;

    // The module offers both, and the store's model finds both.
    const auto store_keywords = [&] {
        // Runs the tool anew on each call, so the second use below sees the store after the
        // replacement. EXPECT is used because a lambda that returns a value cannot hold an ASSERT.
        const ProcessResult store = RunKxvedra({"store", "--json", "--models", root.string()});
        EXPECT_EQ(store.status, 0) << store.err;
        const Json json = JsonOf(store);
        std::vector<std::pair<uint32_t, std::string>> keywords;
        for (const Json& language : json["languages"])
            for (const Json& keyword : language["keywords"])
                keywords.push_back({keyword["keyword_id"].get<uint32_t>(), keyword["phrase"].get<std::string>()});
        return keywords;
    };
    using Keywords = std::vector<std::pair<uint32_t, std::string>>;
    // The pairs are compared in the store's order, with the identifiers reported by the two
    // builds.
    EXPECT_EQ(store_keywords(), (Keywords{{tritone_id, "tritone"}, {quartett_id, "quartett"}}));
    // Four seeds make four pieces that alternate between the two phrases, hence the four
    // detections expected in turn below.
    const MultiStream stream = KeywordPieces({TritoneKeyword(), QuartettKeyword()}, {901, 902, 903, 904});
    WriteWav(dir / "both.wav", stream.samples, 16000, 1);
    const auto detected = [&] {
        const ProcessResult scan = RunKxvedra(
            {"scan", "--json", "--model", (root / "en-US" / "tritone.bin").string(), (dir / "both.wav").string()});
        EXPECT_EQ(scan.status, 0) << scan.err;
        std::vector<std::string> keywords;
        // Repeats are kept, in the order of detection, so a missed word, an extra one or a mix-up
        // of the two each changes the list.
        for (const ScanDetection& d : DetectionsOf(Lines(scan.out).at(0))) keywords.push_back(d.keyword);
        return keywords;
    };
    EXPECT_EQ(detected(), (std::vector<std::string>{"tritone", "quartett", "tritone", "quartett"}));

    // Both arm together, one pattern of one language's two keywords.
    const ProcessResult armed = RunKxvedra({"arm", "--models", root.string(), "--out", (dir / "both.pattern").string(),
                                            "tritone:en-US", "quartett:en-US"});
    EXPECT_EQ(armed.status, 0) << armed.err;
    EXPECT_NE(armed.out.find("model: 2 keywords (\"tritone\", \"quartett\")"), std::string::npos) << armed.out;

    // Building tritone again replaces it and keeps quartett.
    const ProcessResult again = BuildInto(root, "tritone", tritone, {"--seed", "2"});
    // This build must have succeeded before its JSON is read.
    ASSERT_EQ(again.status, 0) << again.err;
    const Json replaced = JsonOf(again);
    // The replaced keyword is taken out and put at the end, so the order turns round: quartett
    // moves to the first place. Both keep their identifiers, which the store's list checks next.
    EXPECT_EQ(replaced["keywords"], Json({"quartett", "tritone"}));
    EXPECT_EQ(replaced["model_version"], 3);
    EXPECT_EQ(store_keywords(), (Keywords{{quartett_id, "quartett"}, {tritone_id, "tritone"}}));
    EXPECT_EQ(detected(), (std::vector<std::string>{"tritone", "quartett", "tritone", "quartett"}));
    const std::string config_again = ReadText(root / "en-US" / "config");
    // Counts the headings of tritone's notes, moving on by one character after each find so that
    // the search advances. Two would mean that the notes of the first build were still there.
    size_t titles = 0;
    for (size_t at = config_again.find("// \"tritone\": "); at != std::string::npos;
         at = config_again.find("// \"tritone\": ", at + 1))
        ++titles;
    EXPECT_EQ(titles, 1u) << "the replaced keyword's notes go with it:\n" << config_again;
}

}  // namespace
// Compares three builds from one set: noises without --rooms, rooms asked for, and rooms with more
// training copies. The first pair shows what --rooms adds to the config and the calibration, the
// second that training copies change the model and leave the calibration alone.
TEST(BuildModelCommand, RoomsAreBuiltOnlyWhenAskedFor) {
    const fs::path dir = TestFolder() / "build-rooms";
    const PhraseSet set = WritePhraseSet(dir, TritoneKeyword(), 16000, false, 12, 8);
    WriteWav(dir / "hiss.wav", kxtest::MakeNoise(32000, {.seed = 9}), 16000, 1);
    // The plain build gets the noises too, so it shows that having them does not by itself start
    // the room copies.
    const std::vector<std::string> noises = {"--noises", (dir / "hiss.wav").string()};
    const ProcessResult plain = BuildInto(dir / "plain", "tritone", set, noises);
    ASSERT_EQ(plain.status, 0) << plain.err;
    std::vector<std::string> asked = noises;
    // --noise-snr takes two values here, so the 20 and the 4 both belong to it.
    asked.insert(asked.end(), {"--rooms", "--training-snr-floor", "10", "--noise-snr", "20", "4"});
    const ProcessResult rooms = BuildInto(dir / "rooms", "tritone", set, asked);
    ASSERT_EQ(rooms.status, 0) << rooms.err;

    const std::string plain_config = ReadText(dir / "plain" / "en-US" / "config");
    EXPECT_EQ(plain_config.find("by condition"), std::string::npos) << plain_config;
    EXPECT_EQ(plain.err.find("room copies"), std::string::npos) << plain.err;
    const std::string rooms_config = ReadText(dir / "rooms" / "en-US" / "config");
    EXPECT_NE(rooms_config.find("levels by condition"), std::string::npos) << rooms_config;
    EXPECT_TRUE(std::regex_search(rooms_config, std::regex(R"(//   clean [0-9]+: )"))) << rooms_config;
    EXPECT_TRUE(std::regex_search(rooms_config, std::regex(R"(//   reverberant [0-9]+: )"))) << rooms_config;
    EXPECT_NE(rooms.err.find("room copies of positives"), std::string::npos) << rooms.err;
    // The room copies calibrate too: more held-out audio than without.
    EXPECT_GT(JsonOf(rooms)["calibration_hours"].get<double>(), JsonOf(plain)["calibration_hours"].get<double>());

    // More training copies: another model on the same calibration.
    std::vector<std::string> more = asked;
    // Builds on the options of the rooms build, so the two differ in the training copies alone.
    more.insert(more.end(), {"--training-room-copies", "5", "--training-noisy-copies", "4",
                             "--training-negative-noisy-copies", "0"});
    const ProcessResult trained_more = BuildInto(dir / "more", "tritone", set, more);
    ASSERT_EQ(trained_more.status, 0) << trained_more.err;
    // [1-9][0-9]* demands at least one copy of the positives, while the 0 for noisy negatives must
    // appear as asked. The one noise is hiss.wav; the word boundary keeps "1 noises" from
    // matching.
    EXPECT_TRUE(std::regex_search(trained_more.err,
                                  std::regex(R"(training copies: [1-9][0-9]* room and [1-9][0-9]* noisy of )"
                                             R"(positives, [0-9]+ room and 0 noisy of negatives, with 1 noise\b)")))
        << trained_more.err;
    // Equal hours show that the added copies went into training and not into the held-out audio.
    EXPECT_EQ(JsonOf(trained_more)["calibration_hours"], JsonOf(rooms)["calibration_hours"]);
    EXPECT_NE(ReadText(dir / "more" / "en-US" / "tritone.bin"), ReadText(dir / "rooms" / "en-US" / "tritone.bin"));
}

}  // namespace kxtools
