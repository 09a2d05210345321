// The base-model builder on synthetic recordings: the same inputs give the
// same bytes (whatever the thread count), the library's assembly matches the
// independent test writer, bad input fails naming the recording, the config
// parses and its store is discovered, and the threshold table rises through
// a real range of scores.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "builder/base_model_config.h"
#include "builder/build_model.h"
#include "builder/keyword_training.h"
#include "builder/model_description.h"
#include "builder/threshold_calibration.h"
#include "engine/voice_wakeup_detector.h"
#include "engine/voice_wakeup_engine.h"
#include "model/sound_model_handle.h"
#include "platform/task_memory.h"
#include "platform/text_file.h"
#include "sml/sml.h"
#include "store/base_model_store.h"
#include "store/model_config.h"
#include "tests/builder/small_build.h"
#include "tests/support/base_model_store.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/keyword_trainer.h"
#include "tests/support/model_builder.h"
#include "tests/support/synthetic_audio.h"

namespace {

namespace fs = std::filesystem;
using kxbuild::BuildError;
using kxbuild::Recording;

// A small phrase set: positives said by three voices, negatives of noise,
// other sounds and the keyword's segments out of order.
kxbuild::BuildInputs SyntheticInputs(uint32_t seed = 1) {
    // The keyword's own seed is fixed at 3 and does not depend on `seed`, so `SyntheticInputs(1)`
    // and `SyntheticInputs(2)` contain the same keyword in different streams. The held-out
    // detection test relies on this.
    const kxtest::SyntheticKeyword keyword = kxtest::MakeSyntheticKeyword({.seed = 3});
    kxbuild::BuildInputs in{.phrase = "tritone", .locale = "en-US"};
    const kxtest::Voice voices[] = {kxtest::DefaultVoice(), kxtest::LowVoice(), kxtest::HighVoice()};
    for (uint32_t i = 0; i < 30; ++i) {
        // Stream seeds start at `seed * 1000` for positives and `seed * 1000 + 500` for negatives.
        // Seed 1 uses 1000 to 1029 and 1500 to 1519, seed 2 uses 2000 to 2029 and 2500 to 2519, so
        // no two recordings share a stream seed. `i % 3` gives each voice ten positives.
        kxtest::StreamOptions stream{.seed = seed * 1000 + i, .utterance = {.voice = voices[i % 3]}};
        in.positives.push_back(
            Recording{"positive" + std::to_string(i) + ".wav", kxtest::MakeKeywordStream(keyword, stream).samples});
    }
    // The swap works on a copy, because `keyword` itself must stay in order: the negatives below
    // still refer to it through `.unlike`.
    kxtest::SyntheticKeyword shuffled = keyword;
    std::swap(shuffled.segments[0], shuffled.segments[1]);
    for (uint32_t i = 0; i < 20; ++i) {
        // Of the 20 negatives, the ten with even `i` are noise with other sounds, the five with `i
        // % 4 == 1` are noise without them, and the five with `i % 4 == 3` speak the shuffled
        // keyword.
        kxtest::StreamOptions stream{.seed = seed * 1000 + 500 + i, .other_sounds = i % 2 == 0, .unlike = &keyword};
        in.negatives.push_back(Recording{"negative" + std::to_string(i) + ".wav",
                                         i % 4 == 3 ? kxtest::MakeKeywordStream(shuffled, stream).samples
                                                    : kxtest::MakeNoiseStream(4000.0, stream).samples});
    }
    return in;
}

kxbuild::BuildOptions SmallOptions(int threads = 2) {
    kxbuild::BuildOptions options = kxtest::SmallBuildOptions();
    options.threads = threads;
    return options;
}

// Builds one model for the whole suite, since a build is too much work to repeat per test. The
// tests share `inputs_` and `model_` and must only read them; a test that needs to alter something
// takes a copy.
class BuiltSyntheticModel : public testing::Test {
protected:
    // Runs once before the suite's first test. The inputs have to exist first, as the build reads
    // them through the pointer.
    static void SetUpTestSuite() {
        inputs_ = new kxbuild::BuildInputs(SyntheticInputs());
        model_ = new kxbuild::BuiltModel(kxbuild::BuildBaseModel(*inputs_, SmallOptions()));
    }
    static void TearDownTestSuite() {
        delete model_;
        delete inputs_;
    }
    static kxbuild::BuildInputs* inputs_;
    static kxbuild::BuiltModel* model_;
};
// Static members need a definition outside the class. Both stay null until `SetUpTestSuite` fills
// them, so they must not be used from static initialisers or from tests outside this fixture.
kxbuild::BuildInputs* BuiltSyntheticModel::inputs_ = nullptr;
kxbuild::BuiltModel* BuiltSyntheticModel::model_ = nullptr;

TEST_F(BuiltSyntheticModel, SameInputsGiveTheSameBytesOnAnyThreadCount) {
    std::vector<std::string> stages;
    // This build also passes a progress callback, so equality with the suite's model shows as well
    // that reporting progress does not alter the result.
    const kxbuild::BuiltModel again =
        kxbuild::BuildBaseModel(*inputs_, SmallOptions(1), [&](std::string_view stage, size_t done, size_t total) {
            EXPECT_LE(done, total);
            // The stage name arrives as a `string_view` and is copied into an owned string, so the
            // list does not depend on the lifetime of the caller's text.
            stages.emplace_back(stage);
        });
    EXPECT_EQ(again.model, model_->model);
    EXPECT_EQ(again.config, model_->config);
    EXPECT_FALSE(stages.empty());
    // The suite's model took 2 threads, the build above 1; an odd count
    // splits the work otherwise again.
    const kxbuild::BuiltModel five = kxbuild::BuildBaseModel(*inputs_, SmallOptions(5));
    EXPECT_EQ(five.model, model_->model) << "5 threads";
    EXPECT_EQ(five.config, model_->config) << "5 threads";

    // The counterpart to the equality checks: if the seed were ignored, they would still pass, so
    // a different seed has to change the bytes.
    kxbuild::BuildOptions other_seed = SmallOptions();
    other_seed.seed = 7;
    EXPECT_NE(kxbuild::BuildBaseModel(*inputs_, other_seed).model, model_->model) << "the seed reaches the fits";
}

// Index `i` in the calibration table is sensitivity level `i`. Thresholds must rise strictly,
// while the two rates may stay equal between neighbours, because two close thresholds can have the
// same peaks above them and the same keywords below.
TEST_F(BuiltSyntheticModel, ThresholdsRiseThroughARealRangeAndLevelsMapOntoFalseAlarmRates) {
    ASSERT_EQ(model_->calibration.size(), 100u);
    for (size_t i = 1; i < model_->calibration.size(); ++i) {
        const kxbuild::LevelRate& lower = model_->calibration[i - 1];
        const kxbuild::LevelRate& higher = model_->calibration[i];
        EXPECT_LT(lower.threshold, higher.threshold) << "level " << i;
        EXPECT_GE(lower.false_alarms_per_hour, higher.false_alarms_per_hour) << "level " << i;
        EXPECT_LE(lower.miss_rate, higher.miss_rate) << "level " << i;
    }
    EXPECT_GT(model_->calibration[99].threshold - model_->calibration[0].threshold, 4000)
        << "levels span a real part of the score range";
    // Level 69 stands for one false alarm per hour and every 15 levels divide the rate by ten, so
    // level 84 stands for 0.1. The measured rates get a tolerance of 5% and 10%, whereas the
    // inverse function below must return the exact level.
    EXPECT_NEAR(model_->calibration[69].false_alarms_per_hour, 1.0, 0.05);
    EXPECT_NEAR(model_->calibration[84].false_alarms_per_hour, 0.1, 0.01);
    EXPECT_EQ(kxbuild::LevelForFalseAlarmsPerHour(1.0), 69);
    EXPECT_EQ(kxbuild::LevelForFalseAlarmsPerHour(0.1), 84);
    EXPECT_LT(model_->calibration[69].miss_rate, 0.5) << "the default level detects held-out keywords";
}

// Both outliers sit at the extremes of the score range. A table spread simply between the lowest
// and highest score would be stretched or pinned by them, so the checks cover the order, the
// spread and the bottom of the table.
TEST(ThresholdCalibration, OneUnscoreablePositiveOrOneStrongNegativeDoesNotCollapseTheTable) {
    std::vector<double> negatives;
    // Gives 50 distinct scores from -2000 to -1020, four of each, so the negatives also contain
    // many ties; the thresholds must still rise strictly.
    for (int i = 0; i < 200; ++i) negatives.push_back(-2000.0 + 20.0 * (i % 50));
    negatives.push_back(15000.0);                // one negative above every positive
    std::vector<double> positives = {-32768.0};  // one positive the search never scored
    for (int i = 0; i < 40; ++i) positives.push_back(9000.0 + 100.0 * i);
    const kxbuild::ThresholdCalibration c = kxbuild::CalibrateThresholds(positives, negatives, 0.2);
    for (size_t i = 1; i < c.thresholds.size(); ++i) EXPECT_LT(c.thresholds[i - 1], c.thresholds[i]);
    EXPECT_GT(c.thresholds[99] - c.thresholds[39], 2000);
    // There are 41 positives, the unscoreable one and 40 from 9000 to 12900. A miss rate of
    // exactly 1/41 means the threshold at level 69 lies below 9000 in spite of the negative at
    // 15000.
    EXPECT_NEAR(c.levels[69].miss_rate, 1.0 / 41.0, 1e-9) << "only the unscoreable positive is missed at 69";
    // Level 0 must stay above the lowest 16-bit value, which is also the score of the positive
    // that was never scored; otherwise the outlier would have dragged the table down to itself.
    EXPECT_GT(c.thresholds[0], -32768);
    // Without negatives there is no false alarm rate to fit, so calibration throws instead of
    // returning a made-up table.
    EXPECT_THROW(kxbuild::CalibrateThresholds(positives, {}, 0.2), BuildError);
}

TEST(ThresholdCalibration, TableOfAHundredAndOnePeaksInElevenHours) {
    // Peaks 10000, 9900, ..., 0. The fitted tail is the top tenth rounded
    // up, 11 peaks (10000 .. 9000): u = 9000, its scale the mean excess
    // 100 x (10 + 9 + ... + 0) / 11 = 500, its rate 11 peaks / 11 h = 1 per
    // hour. Level L is put at 10^((69 - L) / 15) false alarms per hour.
    std::vector<double> negatives;
    // The loop includes both ends, which gives 101 peaks. A tenth of that is 10.1, so the rounding
    // up to 11 matters for the expected values.
    for (int i = 0; i <= 100; ++i) negatives.push_back(10000.0 - 100.0 * i);
    // A positive counts as missed when it is not above the threshold. At 9000 that is one of four
    // (0.25), at 10151 two (0.5), and at 11303 three (0.75), leaving only 12000 detected.
    const std::vector<double> positives = {9000.0, 9500.0, 10500.0, 12000.0};
    const kxbuild::ThresholdCalibration c = kxbuild::CalibrateThresholds(positives, negatives, 11.0);
    ASSERT_EQ(c.thresholds.size(), 100u);
    ASSERT_EQ(c.levels.size(), 100u);
    struct Row {
        int level;
        int16_t threshold;
        int false_alarms;  // peaks above the threshold
        // Below the tail this is the counted peaks divided by 11 hours; from 9000 upwards it comes
        // from the fitted tail. That is why level 69 expects 1.0 although only 10 peaks lie above
        // it, which by counting would give 10/11.
        double per_hour;
        double miss_rate;
    };
    const Row rows[] = {
        // 10^4.6 per hour, 437 926 peaks in 11 h: 0 - 500 ln(437926 / 101)
        {0, -4187, 101, 101.0 / 11.0, 0.0},
        // 10 per hour, 110 peaks, more than measured: 0 - 500 ln(110 / 101)
        {54, -43, 101, 101.0 / 11.0, 0.0},
        // 10^(3/5) per hour, 43.79 peaks: 5800 - 0.79 x 100
        {60, 5721, 43, 43.0 / 11.0, 0.0},
        // 10^(1/3) per hour, 23.70 peaks: 7800 - 0.70 x 100
        {64, 7730, 23, 23.0 / 11.0, 0.0},
        // 1 per hour: u itself; the peak at 9000 and the positive at 9000 are
        // not above it
        {69, 9000, 10, 1.0, 0.25},
        // 0.1 per hour: 9000 + 500 ln 10 = 10151.3; from the fit, e^(-1151 / 500)
        {84, 10151, 0, std::exp(-1151.0 / 500.0), 0.5},
        // 0.01 per hour: 9000 + 500 ln 100 = 11302.6
        {99, 11303, 0, std::exp(-2303.0 / 500.0), 0.75},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.level);
        const kxbuild::LevelRate& rate = c.levels[size_t(r.level)];
        EXPECT_EQ(c.thresholds[size_t(r.level)], r.threshold);
        EXPECT_EQ(rate.level, r.level);
        EXPECT_EQ(rate.threshold, r.threshold);
        EXPECT_EQ(rate.false_alarms, r.false_alarms);
        // The tight tolerance works because the expected rate is computed from the rounded
        // threshold. At level 84 the threshold is 10151, not 10151.3, so the rate is about 0.10006
        // and not the nominal 0.1.
        EXPECT_NEAR(rate.false_alarms_per_hour, r.per_hour, 1e-12);
        EXPECT_DOUBLE_EQ(rate.miss_rate, r.miss_rate);
    }
}

TEST(ThresholdCalibration, PeaksExactlyTheSeparationApartAreBothTaken) {
    // Peaks are taken best first, each at least `separation` (100) frames
    // from every peak taken: 900 at frame 50, 800 at frame 150 (exactly 100
    // later), 600 at frame 300; 850 at frame 51 and 700 at frame 249 (99
    // after 150) are the same false alarms again. A path shorter than the
    // keyword's shortest (frame 200) is no hypothesis.
    std::vector<kxbuild::ReferenceHypothesis> track(400);
    const struct {
        int frame;
        double score;
        int duration;
    } scored[] = {{50, 900.0, 60},   {51, 850.0, 60},  {150, 800.0, 40},
                  {200, 5000.0, 39}, {249, 700.0, 60}, {300, 600.0, 60}};
    // Frames not listed keep the default hypothesis, and the expected results show that none of
    // them becomes a peak.
    for (const auto& s : scored) track[size_t(s.frame)] = {s.score, s.duration};
    // Frame 200 has the best score of all but a duration of 39, one below the minimum of 40, so it
    // must neither appear nor block its neighbours. Frame 249 is tried before 300 and rejected;
    // being rejected, it does not block 300, which is only 51 frames away.
    EXPECT_EQ(kxbuild::TrackPeaks(track, 40), (std::vector<double>{900.0, 800.0, 600.0}));
    // The last argument caps the number of peaks. Since they are taken best first, a cap of 2
    // drops the weakest, 600.
    EXPECT_EQ(kxbuild::TrackPeaks(track, 40, 100, 2), (std::vector<double>{900.0, 800.0}));
}

TEST(ModelAssembly, LibraryAssemblyEqualsTheIndependentTestWriter) {
    // A trained model with two users (so pairs and user names are laid out too).
    const kxtest::TrainedModel trained =
        kxtest::TrainKeywordModel({.examples = 4,
                                   .users = {{"low", kxtest::LowVoice()}, {"high", kxtest::HighVoice()}},
                                   .user_examples = 2,
                                   .negatives = 2,
                                   .confusables = false,
                                   .settings = {.state_components = 2, .alignment_iterations = 1}});
    // Comparing two separate writers catches layout mistakes that a round trip through a single
    // writer would hide.
    EXPECT_EQ(kxbuild::AssembleModel(trained.description),
              kxtest::BuildModel(kxtest::ToModelSpec(trained.description)));
    EXPECT_EQ(trained.blob, kxtest::BuildModel(trained.recipe));

    // Two keywords, a pair on the second only, and a keyword without background mixture.
    kxbuild::ModelDescription two = trained.description;
    // The copy is taken before the first keyword loses its background mixture below, so the second
    // keeps one and the model holds both kinds.
    kxbuild::KeywordDescription second = two.keywords[0];
    second.name = "second";
    second.language = 0x0407;
    two.keywords.push_back(second);
    two.keywords[0].background_mixture.reset();
    // The trained model has pairs for its users; one is kept and moved to keyword index 1, which
    // leaves the first keyword with no pairs at all.
    two.pairs.resize(1);
    two.pairs[0].keyword = 1;
    EXPECT_EQ(kxbuild::AssembleModel(two), kxtest::BuildModel(kxtest::ToModelSpec(two)));

    // One threshold short, the table no longer covers every level, and assembly must refuse it
    // rather than write a shortened one.
    two.keywords[1].thresholds.pop_back();
    EXPECT_THROW(kxbuild::AssembleModel(two), BuildError);
}

// One way to spoil valid inputs, with two fragments the error text must contain: what is at fault
// and why. `spoil` is a plain function pointer, so the lambdas in the table cannot capture
// anything.
struct BadInput {
    const char* what;
    void (*spoil)(kxbuild::BuildInputs&);
    const char* message_part_1;
    const char* message_part_2;
};

TEST(BuildErrors, BadInputFailsNamingTheRecordingAndTheReason) {
    const BadInput cases[] = {
        {"a silent positive", [](kxbuild::BuildInputs& in) { in.positives[3].samples.assign(48000, 0); },
         "positive3.wav", "no speech"},
        {"a positive shorter than a frame", [](kxbuild::BuildInputs& in) { in.positives[2].samples.resize(100); },
         "positive2.wav", "too short"},
        {"no positives", [](kxbuild::BuildInputs& in) { in.positives.clear(); }, "tritone", "no positive recordings"},
        {"no negatives", [](kxbuild::BuildInputs& in) { in.negatives.clear(); }, "tritone", "no negative recordings"},
        {"an unknown locale", [](kxbuild::BuildInputs& in) { in.locale = "xx-Nowhere"; }, "xx-Nowhere", "not a locale"},
        {"an empty phrase", [](kxbuild::BuildInputs& in) { in.phrase.clear(); }, "phrase", "1 to 199 bytes"},
    };
    kxbuild::BuildInputs base = SyntheticInputs();
    // Fewer recordings keep the cases quick, but the positives must still reach index 3, which the
    // silent case overwrites.
    base.positives.resize(8);
    base.negatives.resize(6);
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case spoils a fresh copy, so that one fault cannot carry over into the next case
        // and produce its error there.
        kxbuild::BuildInputs in = base;
        c.spoil(in);
        try {
            kxbuild::BuildBaseModel(in, SmallOptions());
            // Reached only when the build succeeds. Without it, a build that accepted bad input
            // would pass unnoticed, because the checks sit in the catch block.
            ADD_FAILURE() << "no error";
        } catch (const BuildError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part_1), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message_part_2), std::string::npos) << e.what();
        }
    }
}

// Binary mode keeps line endings as they are on disk, which the exact comparisons with `config`
// need. A file that cannot be opened yields an empty string, not an error.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(BuiltSyntheticModel, ConfigParsesAndTheWrittenStoreIsDiscovered) {
    TextFileReader reader;
    reader.OpenText(model_->config);
    kxtest::CountingAllocator allocator;
    BaseModelConfig* config = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(ParseBaseModelConfig(&reader, 4, allocator, &config, &size), S_OK);
    EXPECT_EQ(config->model_version, 1u);
    // The config stores the file name as UTF-16, so it is viewed as `char16_t` to compare it with
    // a literal. The name is the phrase plus ".bin".
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(config->model_name)), u"tritone.bin");
    EXPECT_EQ(config->keyword_table.keyword_only_conf_lvl, 69u);
    EXPECT_EQ(config->keyword_table.keyword_conf_lvl, static_cast<uint32_t>(model_->keyword_level));
    EXPECT_EQ(config->keyword_table.user_conf_lvl, static_cast<uint32_t>(model_->user_level));
    EXPECT_EQ(config->keyword_table.user_recording_conf_lvl, static_cast<uint32_t>(model_->user_recording_level));
    ASSERT_EQ(config->keyword_table.entry_count, 1u);
    // The entry is a reference into the parsed config, so `config` may be freed only after the
    // last check on it.
    const KeywordEntry& entry = KeywordThresholdTableEntries(&config->keyword_table)[0];
    EXPECT_EQ(entry.KeywordId, model_->keyword_id);
    EXPECT_STREQ(entry.KeywordIDStr, "tritone");
    allocator.Free(config);

    kxtest::BaseModelStoreFolder folder;
    kxbuild::WriteBaseModel(folder.root().string(), *model_);
    EXPECT_EQ(ReadText(folder.root() / "en-US" / "config"), model_->config);
    for (const auto& e : fs::directory_iterator(folder.root() / "en-US")) {
        EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos) << "no temporary left behind";
    }
    // Kept in a named variable because the store is given a raw pointer to its characters, which
    // must stay valid until the enumeration below is done.
    const std::u16string root = folder.root_utf16();
    const BaseModelStore store{allocator, reinterpret_cast<const WCHAR*>(root.c_str()), 4, 2};
    uint32_t* ids = nullptr;
    uint16_t* languages = nullptr;
    ULONG id_count = 0, language_count = 0;
    // On success the two arrays belong to the caller, who releases them with `CoTaskMemFree`. The
    // counts are asserted before the first elements are read.
    ASSERT_EQ(EnumerateBaseModels(store, &ids, &id_count, &languages, &language_count), S_OK);
    ASSERT_EQ(id_count, 1u);
    ASSERT_EQ(language_count, 1u);
    EXPECT_EQ(ids[0], model_->keyword_id);
    // 0x0409 is the Windows language identifier for en-US, the locale the model was built for.
    EXPECT_EQ(languages[0], 0x0409);
    CoTaskMemFree(ids);
    CoTaskMemFree(languages);

    // Writing the same language again replaces the folder's files.
    kxbuild::WriteBaseModel(folder.root().string(), *model_);
    // A folder of this name whose config names a keyword of another language is refused, untouched.
    kxtest::LanguageFolder german = kxtest::MakeLanguageFolder("en-US", 0x0407, {{5, "tritone"}});
    folder.Add(german);
    // Taken after the foreign folder is in place and before the attempt, so the last check shows
    // that a refused write leaves the existing config as it was.
    const std::string before = ReadText(folder.root() / "en-US" / "config");
    try {
        kxbuild::WriteBaseModel(folder.root().string(), *model_);
        ADD_FAILURE() << "no error";
    } catch (const BuildError& e) {
        EXPECT_NE(std::string(e.what()).find("en-US"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("another language"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadText(folder.root() / "en-US" / "config"), before);
}

TEST_F(BuiltSyntheticModel, TheModelCarriesTheLocalesLanguageAndMeasuredUserStatistics) {
    SoundModelHandle* handle = SoundModelHandleCreate();
    // The model is a byte vector, so it is copied into 32-bit words to guarantee 4-byte alignment
    // for decoding. The size is rounded up, for example 10 bytes to 3 words, while the decoder
    // still gets the exact byte count. The buffer outlives the handle.
    std::vector<uint32_t> aligned((model_->model.size() + 3) / 4);
    std::memcpy(aligned.data(), model_->model.data(), model_->model.size());
    ASSERT_EQ(SoundModelDecode(handle, reinterpret_cast<const uint8_t*>(aligned.data()),
                               static_cast<uint32_t>(model_->model.size())),
              ModelStatus::Ok);
    EXPECT_EQ(handle->view.v5.keywords.keyword_param_a[0], 0x0409);
    EXPECT_EQ(handle->view.v5.info.keyword_count, 1);
    SoundModelHandleDestroy(handle);
    EXPECT_NE(model_->user_score_mean, 0.0) << "impostor scores measured through enrollment";
    EXPECT_GT(model_->user_score_deviation, 0.0);
}

// Detections by the engine as the library arms it, at the model's own thresholds (sensitivity 69).
int Detections(const std::vector<uint8_t>& model, const std::vector<int16_t>& samples) {
    VoiceWakeupDetector detector;
    VoiceWakeupInitParams params;
    params.model = model.data();
    params.model_size = static_cast<uint32_t>(model.size());
    // `EXPECT` and not `ASSERT`, since a fatal assertion returns without a value and cannot be
    // used in a function returning `int`.
    EXPECT_EQ(detector.Initialize(params), kDetectorOk);
    int count = 0;
    // Audio goes in as blocks of 160 samples and a shorter remainder is dropped: 1000 samples give
    // 6 blocks and leave 40 unused. Adding to `i` instead of subtracting from the size avoids
    // unsigned wrap-around for recordings under 160 samples.
    for (size_t i = 0; i + 160 <= samples.size(); i += 160) {
        detector.Process(samples.data() + i, 160);
        const int16_t state = detector.engine()->state;
        if (state == kDetectionDetected) ++count;
        // A rejected candidate is rearmed as well as a detected one, so that a later keyword in
        // the same recording can still be found. The state is read before this call.
        if (state == kDetectionDetected || state == kDetectionRejected) detector.Rearm();
    }
    return count;
}

TEST_F(BuiltSyntheticModel, TheModelWorksUnchangedInVerificationEnrollmentAndDetection) {
    const kxbuild::BuildInputs held_out = SyntheticInputs(2);  // other seeds: recordings the build never saw
    // A local copy provides the writable pointer used for the blob and keeps the suite's shared
    // model out of reach of the calls below.
    std::vector<uint8_t> bytes = model_->model;
    const SmlModelBlob blob{bytes.data(), static_cast<uint32_t>(bytes.size())};
    int detected = 0;
    // Each recording adds at most 1 here, however often it fires, so 5 means five of six
    // recordings. The false alarms below are summed in full, so repeated firing on one negative
    // counts each time.
    for (size_t i = 0; i < 6; ++i) detected += Detections(bytes, held_out.positives[i].samples) > 0;
    EXPECT_GE(detected, 5) << "held-out keywords are detected at the default sensitivity";
    int false_alarms = 0;
    for (size_t i = 0; i < 6; ++i) false_alarms += Detections(bytes, held_out.negatives[i].samples);
    EXPECT_LE(false_alarms, 1);

    std::vector<std::vector<int16_t>> audio;
    std::vector<SmlRecording> recordings;
    for (size_t i = 0; i < 3; ++i) audio.push_back(held_out.positives[i].samples);
    // `SmlRecording` holds pointers into `audio`, so this loop starts only once `audio` is
    // complete. In the same way, the addresses in `pointers` are taken after `recordings` has
    // stopped growing.
    for (std::vector<int16_t>& a : audio) recordings.push_back(SmlRecording{a.data(), static_cast<uint32_t>(a.size())});
    int16_t confidence = 0;
    ASSERT_EQ(sml_verify_user_recording(&blob, "tritone", nullptr, &recordings[0], &confidence), 0u);
    EXPECT_GE(confidence, model_->user_recording_level) << "a held-out keyword passes the config's recording level";
    const SmlRecording* pointers[3] = {&recordings[0], &recordings[1], &recordings[2]};
    uint32_t size = 0;
    // The size is asked for first, because the caller provides the buffer that
    // `sml_create_user_model` writes into.
    ASSERT_EQ(sml_get_user_model_size(&blob, "tritone", "KXUSER", &size), 0u);
    std::vector<uint8_t> trained(size);
    SmlModelBlob out{trained.data(), size};
    int16_t level = 0;
    ASSERT_EQ(sml_create_user_model(&blob, "tritone", "KXUSER", nullptr, 3, pointers, &out, &level), 0u);
    EXPECT_GT(level, 0) << "the enrolled user is recognised in their own recordings";
}

}  // namespace

namespace {

// The level table's rates need a quarter of an hour of calibration audio;
// below it the build warns, naming the hours (the shipped models have 0.3 h).
TEST(CalibrationWarning, NamesTheHoursBelowAQuarterOfAnHour) {
    // The cases also fix the unit shown next to the hours: 0.0025 h is 9 s, and 0.249 h is 14.94
    // minutes, shown as 14.9. Exactly 0.25 h gives no warning, and as 0.25 has an exact binary
    // form, that boundary is tested without rounding.
    const struct {
        double hours;
        const char* named;  // nullptr: no warning
    } cases[] = {{0.0025, "0.0025 h of audio (9 s)"},
                 {0.249, "0.249 h of audio (14.9 minutes)"},
                 {0.25, nullptr},
                 {0.319, nullptr}};
    for (const auto& c : cases) {
        const std::string warning = kxbuild::CalibrationWarning(c.hours);
        if (c.named == nullptr) {
            EXPECT_TRUE(warning.empty()) << c.hours << ": " << warning;
        } else {
            EXPECT_NE(warning.find(c.named), std::string::npos) << c.hours << ": " << warning;
        }
    }
}

}  // namespace
