/*
 * Builds the shared inputs for tests of the tools and reads back what a scan prints. Models and
 * stores sit in function-local statics, so each is made on first use and kept for the rest of the
 * process; a getter that needs another's result calls it, which settles the order. One training of
 * the "tritone" model feeds its blob with users, its blob without them, the merged models and the
 * stores. Files for the stores go under one temporary folder per process. Audio helpers write or
 * resample 16-bit samples, and the detection helpers turn scan lines into structs and structs into
 * expected text.
 */
#include "tests/tools/tools_fixture.h"

#include <gtest/gtest.h>
#include <samplerate.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "sml/sml.h"
#include "tests/support/model_builder.h"

namespace kxtools {
namespace {

// The process id in the name keeps test processes running at once apart. Removing the folder
// before creating it clears what a crashed run with the same id left behind.
struct FolderOwner {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("kxvedra-tests-" + std::to_string(::getpid()));
    FolderOwner() {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~FolderOwner() { std::filesystem::remove_all(path); }
};

// The recipe is taken by value, so clearing its lists leaves the caller's shared recipe intact.
// The blob is rebuilt from the remaining recipe, with no new training.
std::vector<uint8_t> WithoutUsers(kxtest::ModelSpec recipe) {
    recipe.users.clear();
    recipe.pairs.clear();
    return kxtest::BuildModel(recipe);
}

}  // namespace

// The folder appears at the first call and is deleted when statics are destroyed at exit, so paths
// below it must not be used after that.
const std::filesystem::path& TestFolder() {
    static const FolderOwner owner;
    return owner.path;
}

// The length passed to sf_write_short counts single samples, not frames, so it must be a multiple
// of channels. A failed open ends only this function; the calling test runs on unless it checks
// for fatal failures.
void WriteWav(const std::filesystem::path& path, const std::vector<int16_t>& interleaved, int rate, int channels) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    EXPECT_EQ(sf_write_short(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size())),
              static_cast<sf_count_t>(interleaved.size()));
    sf_close(file);
}

// Writes headerless samples low byte first whatever the host's byte order: -2 becomes 0xFFFE and
// is stored as FE FF.
void WriteRaw(const std::filesystem::path& path, const std::vector<int16_t>& samples) {
    std::vector<uint8_t> bytes;
    for (int16_t s : samples) {
        const uint16_t u = static_cast<uint16_t>(s);
        bytes.push_back(static_cast<uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
    WriteBytes(path, bytes);
}

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << path;
}

// Resamples mono input from kSampleRateHz to the given rate and interleaves it as stereo, the
// right channel at half the level of the left. The different levels let a test tell the channels
// apart.
std::vector<int16_t> StereoAt(const std::vector<int16_t>& samples, int rate) {
    std::vector<float> in(samples.size());
    src_short_to_float_array(samples.data(), in.data(), static_cast<int>(samples.size()));
    const double ratio = static_cast<double>(rate) / kxtest::kSampleRateHz;
    // The 16 extra frames leave room for rounding: 1000 samples at ratio 2 get space for 2016.
    // Only output_frames_gen of them are read later.
    std::vector<float> out(static_cast<size_t>(static_cast<double>(samples.size()) * ratio) + 16);
    SRC_DATA data{};
    data.data_in = in.data();
    data.input_frames = static_cast<long>(in.size());
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size());
    data.src_ratio = ratio;
    EXPECT_EQ(src_simple(&data, SRC_SINC_BEST_QUALITY, 1), 0);
    std::vector<int16_t> stereo;
    for (long i = 0; i < data.output_frames_gen; ++i) {
        // Sinc filtering can overshoot full scale. The upper limit is just under 1 because 1.0 *
        // 32768 would not fit in int16_t, while -1.0 gives exactly -32768.
        const float v = std::max(-1.0f, std::min(out[size_t(i)], 32767.0f / 32768.0f));
        stereo.push_back(static_cast<int16_t>(std::lrint(v * 32768.0f)));
        stereo.push_back(static_cast<int16_t>(std::lrint(v * 16384.0f)));
    }
    return stereo;
}

kxtest::SyntheticKeyword TritoneKeyword() { return kxtest::MakeSyntheticKeyword({.seed = 1}); }

kxtest::SyntheticKeyword QuartettKeyword() {
    // The options below take a pointer to this keyword, so it is static to keep that address valid
    // after the call.
    static const kxtest::SyntheticKeyword tritone = TritoneKeyword();
    return kxtest::MakeSyntheticKeyword({.seed = 2, .unlike = &tritone});
}

// Both enrolled voices are also among the training voices. Callers use the recipe to derive
// variants and the blob as it is.
const kxtest::TrainedModel& TritoneWithUsers() {
    static const kxtest::TrainedModel model =
        kxtest::TrainKeywordModel({.keyword = TritoneKeyword(),
                                   .name = "tritone",
                                   .voices = {kxtest::DefaultVoice(), kxtest::LowVoice(), kxtest::HighVoice()},
                                   .users = {{"low", kxtest::LowVoice()}, {"high", kxtest::HighVoice()}}});
    return model;
}

const std::vector<uint8_t>& TritoneModel() {
    static const std::vector<uint8_t> blob = WithoutUsers(TritoneWithUsers().recipe);
    return blob;
}

const std::vector<uint8_t>& QuartettModel() {
    static const std::vector<uint8_t> blob =
        kxtest::TrainKeywordModel({.keyword = QuartettKeyword(), .name = "quartett"}).blob;
    return blob;
}

namespace {

// Works on copies, so the library gets no pointer into the shared models. The merged size has to
// be asked for first, as the output buffer is allocated here and not by the library.
std::vector<uint8_t> MergedModel(std::vector<uint8_t> a, std::vector<uint8_t> b) {
    SmlModelBlob blobs[2] = {{a.data(), static_cast<uint32_t>(a.size())}, {b.data(), static_cast<uint32_t>(b.size())}};
    const SmlModelBlob* models[2] = {&blobs[0], &blobs[1]};
    int32_t size = 0;
    EXPECT_EQ(sml_get_merged_model_size(2, models, &size), SML_STATUS_SUCCESS);
    // A negative size would turn into a huge size_t, so it is raised to 0 and the failure shows in
    // the expectations instead.
    std::vector<uint8_t> out(static_cast<size_t>(std::max(size, 0)));
    SmlModelBlob result = {out.data(), static_cast<uint32_t>(out.size())};
    EXPECT_EQ(sml_merge_models(2, models, &result), SML_STATUS_SUCCESS);
    return out;
}

}  // namespace

const std::vector<uint8_t>& TwoKeywordModel() {
    static const std::vector<uint8_t> merged = MergedModel(TritoneModel(), QuartettModel());
    return merged;
}

const std::vector<uint8_t>& TwoKeywordModelWithTritoneUsers() {
    static const std::vector<uint8_t> merged = MergedModel(TritoneWithUsers().blob, QuartettModel());
    return merged;
}

// Lays out one language folder holding a model and its config, and returns the folder above it,
// which is the store's root.
const std::filesystem::path& TritoneStore() {
    static const std::filesystem::path root = [] {
        const std::filesystem::path folder = TestFolder() / "tritone-store" / "en-US";
        std::filesystem::create_directories(folder);
        // A copy, so that the language set below stays out of the shared recipe and of the models
        // built from it.
        kxtest::ModelSpec recipe = TritoneWithUsers().recipe;
        recipe.keywords.at(0).param_a = 0x0409;  // the keyword's language, which the store checks
        WriteBytes(folder / "tritone.bin", WithoutUsers(recipe));
        // MODEL_NAME must match the file name written above. The unnamed stream closes at the end
        // of this statement, so the config is complete before the path is returned.
        std::ofstream(folder / "config") << "FORMAT_VERSION:1\nMODEL_VERSION:1\nMODEL_NAME:tritone.bin\n"
                                            "KEYWORD_ONLY_CONF_LVL:69\nUSER_RECORDING_CONF_LVL:41\n"
                                            "KEYWORD_CONF_LVL:60\nUSER_CONF_LVL:55\n"
                                            "KeywordId0:5\nKeywordIDStr0:tritone\n";
        return folder.parent_path();
    }();
    return root;
}

const std::filesystem::path& TwoLanguageStore() {
    static const std::filesystem::path root = [] {
        const std::filesystem::path root = TestFolder() / "two-language-store";
        std::filesystem::create_directories(root);
        // Calling TritoneStore() here builds that store if no test has yet. Copying its folder
        // keeps the two stores independent on disk.
        std::filesystem::copy(TritoneStore() / "en-US", root / "en-US", std::filesystem::copy_options::recursive);
        const std::filesystem::path folder = root / "de-DE";
        std::filesystem::create_directories(folder);
        // Trained on the three voices, as "tritone" is, so that each can be enrolled.
        kxtest::ModelSpec recipe =
            kxtest::TrainKeywordModel({.keyword = QuartettKeyword(),
                                       .name = "quartett",
                                       .voices = {kxtest::DefaultVoice(), kxtest::LowVoice(), kxtest::HighVoice()}})
                .recipe;
        // Must agree with the de-DE folder, as the value in TritoneStore agrees with en-US.
        recipe.keywords.at(0).param_a = 0x0407;
        WriteBytes(folder / "quartett.bin", WithoutUsers(recipe));
        std::ofstream(folder / "config") << "FORMAT_VERSION:1\nMODEL_VERSION:1\nMODEL_NAME:quartett.bin\n"
                                            "KEYWORD_ONLY_CONF_LVL:69\nUSER_RECORDING_CONF_LVL:41\n"
                                            "KEYWORD_CONF_LVL:60\nUSER_CONF_LVL:55\n"
                                            "KeywordId0:6\nKeywordIDStr0:quartett\n";
        return root;
    }();
    return root;
}

// Joins one piece per seed, taking the keywords in turn: with two keywords and three seeds the
// order is first, second, first. The keywords must not be empty if there are seeds.
MultiStream KeywordPieces(const std::vector<kxtest::SyntheticKeyword>& keywords, const std::vector<uint32_t>& seeds,
                          const kxtest::Voice& voice) {
    MultiStream stream;
    for (size_t i = 0; i < seeds.size(); ++i) {
        const kxtest::SyntheticStream piece = kxtest::MakeKeywordStream(
            keywords[i % keywords.size()],
            {.seed = seeds[i], .utterance = {.voice = voice}, .keyword_at_ms = 2500.0, .total_ms = 5000.0});
        // The samples gathered so far are this piece's offset in the whole stream, so both times
        // must be taken before the piece is appended.
        stream.keyword_begin_s.push_back(static_cast<double>(stream.samples.size() + piece.keyword_begin) /
                                         kxtest::kSampleRateHz);
        stream.keyword_end_s.push_back(static_cast<double>(stream.samples.size() + piece.keyword_end) /
                                       kxtest::kSampleRateHz);
        stream.samples.insert(stream.samples.end(), piece.samples.begin(), piece.samples.end());
    }
    return stream;
}

std::vector<ScanDetection> DetectionsOf(const std::string& line) {
    // The file name may hold escaped characters, and its repeated group is number 1, which leaves
    // the whole detections list in group 2.
    static const std::regex shape(
        R"re(^\{"file": "([^"\\]|\\.)*", "seconds": [0-9]+\.[0-9]{2}, "detections": \[(.*)\]\}$)re");
    // Group 6 is the optional user part. Without it groups 7 and 8 are unmatched, giving an empty
    // user and level 0.
    static const std::regex detection(
        R"re(\{"keyword": "([^"\\]*)", "level": ([0-9]+), "time_s": ([0-9]+\.[0-9]{2}), "start_s": ([0-9]+\.[0-9]{2}), "end_s": ([0-9]+\.[0-9]{2})(, "user": "([^"\\]*)", "user_level": ([0-9]+))?\})re");
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, shape)) << "not a scan line: " << line;
    std::vector<ScanDetection> detections;
    // The expectation above does not stop the function, so a line of the wrong shape yields no
    // detections.
    if (match.empty()) return detections;
    // The iterator and its matches point into this string, so it needs a name and must outlive the
    // loop.
    const std::string list = match[2].str();
    std::string rebuilt;
    for (std::sregex_iterator it(list.begin(), list.end(), detection), end; it != end; ++it) {
        const std::smatch& d = *it;
        detections.push_back({d[1].str(), std::stoi(d[2].str()), std::stod(d[3].str()), std::stod(d[4].str()),
                              std::stod(d[5].str()), d[7].str(), d[8].matched ? std::stoi(d[8].str()) : 0});
        // The search silently skips text that is no detection. Joining the matches again and
        // comparing exposes it: "{A}, x, {B}" would come back as "{A}, {B}".
        rebuilt += (rebuilt.empty() ? "" : ", ") + d[0].str();
    }
    EXPECT_EQ(rebuilt, list) << "the detections list holds only detection objects";
    return detections;
}

// Uses the key order, spacing and two decimals that DetectionsOf accepts, so a parsed detection
// gives its own text again. An empty user drops both user fields.
std::string DetectionJsonText(const ScanDetection& d) {
    char numbers[160];
    std::snprintf(numbers, sizeof(numbers), "\"level\": %d, \"time_s\": %.2f, \"start_s\": %.2f, \"end_s\": %.2f",
                  d.level, d.time_s, d.start_s, d.end_s);
    std::string text = "{\"keyword\": \"" + d.keyword + "\", " + numbers;
    if (!d.user.empty()) text += ", \"user\": \"" + d.user + "\", \"user_level\": " + std::to_string(d.user_level);
    return text + "}";
}

// Starts at the colon, leaving the caller to put the text that precedes it in front.
std::string DetectionReadableText(const ScanDetection& d) {
    char text[200];
    std::snprintf(text, sizeof(text), ": %.2f s  \"%s\"  %.2f-%.2f s  level %d", d.time_s, d.keyword.c_str(), d.start_s,
                  d.end_s, d.level);
    std::string line = text;
    if (!d.user.empty()) line += "  user \"" + d.user + "\" level " + std::to_string(d.user_level);
    return line;
}

}  // namespace kxtools
