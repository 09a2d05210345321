// BuildArmingPatternData through the module's COM interface: the model of
// each selector cut to its keyword (and the "KXUSER" pair), merged,
// stripped and wrapped with the header, thresholds, keyword table and
// summary.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "tests/arming/adapter_session.h"

namespace {

using kxarming::kEnglish;
using kxarming::kGenFailure;
using kxarming::kGerman;
using kxarming::Pattern;
using kxarming::Section;
using kxarming::Settings;

// The ids must match the ones SetUp gives the phrases in the two configurations: 1 and 2 belong to
// en-US, 3 to de-DE. A selector pairs an id with a language, so kHallo with kEnglish is a failing
// combination.
constexpr KEYWORDID kHello = static_cast<KEYWORDID>(1);
constexpr KEYWORDID kComputer = static_cast<KEYWORDID>(2);
constexpr KEYWORDID kHallo = static_cast<KEYWORDID>(3);

// The fixture puts an English and a German base model in the store before the adapter is started.
// Tests then build stream sections from the same folders, arm through the adapter, and compare the
// pattern with levels from the folder and with models the library cuts and strips itself.
class BuildArmingPattern : public kxarming::AdapterSession {
protected:
    // The base class runs first because it creates the adapter and checks it. Nothing is
    // configured here: each test calls Start or Configure itself, so it can choose its settings or
    // add another language beforehand.
    void SetUp() override {
        AdapterSession::SetUp();
        english_ = kxtest::MakeLanguageFolder("en-US", kEnglish, {{1, "hello"}, {2, "computer"}});
        german_ = kxtest::MakeLanguageFolder("de-DE", kGerman, {{3, "hallo"}});
        // The German levels differ from the English ones the tests expect, so a threshold shows
        // its language. In {55, 65, 45} the 65 can come from German alone, and the 45 is the
        // English pair's, since German's would be 40.
        german_.keyword_only_conf_lvl = 70;
        german_.user_recording_conf_lvl = 52;
        german_.keyword_conf_lvl = 65;
        german_.user_conf_lvl = 40;
        english_base_ = store_.Add(english_);
        german_base_ = store_.Add(german_);
    }

    // A section of the language of `folder` whose model is its base model
    // with these users and trained pairs.
    static Section SectionWith(const kxtest::LanguageFolder& folder, std::vector<std::string> users,
                               std::vector<kxtest::PairSpec> pairs) {
        // The recipe is a copy, so the folder's own model stays without these users and can serve
        // further sections. A pair's indices count into `users` and into the folder's keywords:
        // for English, keyword 0 is "hello" and 1 is "computer".
        kxtest::ModelSpec recipe = folder.model;
        recipe.users = std::move(users);
        recipe.pairs = std::move(pairs);
        Section section;
        // The language comes from the first keyword's parameter, so the folder needs at least one
        // keyword in its model.
        section.language = folder.model.keywords[0].param_a;
        section.model_version = folder.model_version;
        section.table = kxarming::TableOf(folder);
        section.model = kxtest::BuildModel(recipe);
        return section;
    }

    // The pattern for `selectors` over a stream holding `sections`; the
    // stream must come back unchanged.
    Pattern Arm(const std::vector<Section>& sections, std::vector<KEYWORDSELECTOR> selectors) {
        // No sections means a stream of zero bytes, not one holding a bare header. StreamBytes({})
        // would give the 32 header bytes, a different case that the tests pass in as raw bytes.
        const std::vector<uint8_t> before = sections.empty() ? std::vector<uint8_t>{} : kxarming::StreamBytes(sections);
        IStream* stream = kxarming::NewStream(before);
        Pattern pattern = ArmedPattern(stream, std::move(selectors));
        EXPECT_EQ(kxarming::ReadStream(stream), before) << "arming only reads the stream";
        stream->Release();
        return pattern;
    }

    // Takes raw bytes so that damaged streams can be passed too. It returns the code for the
    // caller to compare; BuildPattern itself checks the out pointer, which it presets to a
    // non-null address so that a failing build has to clear it.
    HRESULT ArmFails(const std::vector<uint8_t>& stream_bytes, std::vector<KEYWORDSELECTOR> selectors) {
        IStream* stream = kxarming::NewStream(stream_bytes);
        std::vector<uint8_t> bytes;
        const HRESULT hr = BuildPattern(stream, std::move(selectors), &bytes);
        stream->Release();
        return hr;
    }

    // Kept after SetUp as the source of the expected levels and as the recipe for sections with
    // users.
    kxtest::LanguageFolder english_;
    kxtest::LanguageFolder german_;
    std::vector<uint8_t> english_base_;
    std::vector<uint8_t> german_base_;
};

// Compares all four levels, although the thresholds of a pattern use only some of them: the user
// recording level (52 for German) appears in no expected threshold list and is checked here alone.
// The use count is 1 as each keyword is selected once.
void ExpectRecord(const KeywordThresholdRecord& record, const kxtest::LanguageFolder& folder) {
    EXPECT_EQ(record.keyword_only_conf_lvl, folder.keyword_only_conf_lvl);
    EXPECT_EQ(record.user_recording_conf_lvl, folder.user_recording_conf_lvl);
    EXPECT_EQ(record.keyword_conf_lvl, folder.keyword_conf_lvl);
    EXPECT_EQ(record.user_conf_lvl, folder.user_conf_lvl);
    EXPECT_EQ(record.use_count, 1u);
}

// The same expectations must hold for all three streams, so a missing section and an empty stream
// are equivalent to the adapter. The German section is enrolled, which shows that user data of
// another language does not leak into an English pattern.
TEST_F(BuildArmingPattern, WithoutUserDataTheBaseModelIsCutToTheKeywordAndStripped) {
    Start();
    // An empty stream, one with only its header, and one with another
    // language's section all leave English without user data.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } streams[] = {
        {"empty stream", {}},
        {"stream header only", kxarming::StreamBytes({})},
        {"only a German section",
         kxarming::StreamBytes({SectionWith(german_, {"KXUSER"}, {{.user = 0, .keyword = 0}})})},
    };
    for (const auto& s : streams) {
        SCOPED_TRACE(s.name);
        IStream* stream = kxarming::NewStream(s.bytes);
        // ArmedPattern is called directly, since Arm builds its stream from sections and cannot
        // express a stream with only a header.
        const Pattern pattern = ArmedPattern(stream, {{kHello, kEnglish}});
        stream->Release();
        // Stops the test here if the count is wrong, because the lines below index element 0.
        ASSERT_EQ(pattern.records.size(), 1u);

        // The size is 74 fixed bytes, the model, and 230 bytes for each keyword. There is no pair
        // here; each pair would add 4 more bytes, as the enrolled tests show.
        EXPECT_EQ(pattern.header.size, 74 + pattern.model.size() + 230 * 1);
        EXPECT_EQ(pattern.header.application_id, 0x1234u);
        EXPECT_EQ(pattern.header.power_type, 7u);
        EXPECT_EQ(pattern.header.sample_rate, 16000u);
        EXPECT_EQ(pattern.header.detection_mode, 1u);
        EXPECT_EQ(pattern.thresholds, std::vector<uint32_t>{60}) << "keyword_only_conf_lvl without pairs";
        ExpectRecord(pattern.records[0], english_);
        EXPECT_EQ(pattern.entries[0].KeywordId, 1u);
        EXPECT_STREQ(pattern.entries[0].KeywordIDStr, "hello");
        EXPECT_EQ(pattern.user_count, 0u);
        EXPECT_EQ(pattern.languages, std::vector<uint16_t>{kEnglish});
        // The expected model is made with the library from the base model: a null user with a
        // keyword name deletes that keyword, then the rest is stripped. Comparing bytes also
        // covers what ContentOf does not report.
        EXPECT_EQ(pattern.model, kxarming::Stripped(kxarming::Deleted(english_base_, "computer", nullptr)));
        EXPECT_TRUE(kxarming::ContentOf(pattern.model).lacks_background);
    }
}

// One configured mode and the two modes expected from it: for a pattern without user data and for
// one where the selector has its trained pair.
struct ModeCase {
    const char* name;
    std::optional<uint32_t> configured;
    uint32_t keyword_only;
    uint32_t with_user;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class DetectionMode : public BuildArmingPattern, public testing::WithParamInterface<ModeCase> {};

// Both kinds of pattern are built in one session from one setting, so the difference between the
// two results comes from the stream alone.
TEST_P(DetectionMode, FollowsVedraDetectionModeAndTheKindOfPattern) {
    Settings settings;
    settings.detection_mode = GetParam().configured;
    Start(settings);
    EXPECT_EQ(Arm({}, {{kHello, kEnglish}}).header.detection_mode, GetParam().keyword_only);
    const Section enrolled = SectionWith(english_, {"KXUSER"}, {{.user = 0, .keyword = 0}});
    EXPECT_EQ(Arm({enrolled}, {{kHello, kEnglish}}).header.detection_mode, GetParam().with_user);
}

// A mode counts only for its own kind of pattern: 3 is kept without user data and 4 with it.
// Otherwise the result falls back to 1 or 2, so a configured 3 gives 3 and 2, and a configured 4
// gives 1 and 4. The names become part of the test names, hence the underscore in "all_ones".
INSTANTIATE_TEST_SUITE_P(Modes, DetectionMode,
                         testing::Values(ModeCase{"absent", std::nullopt, 1, 2}, ModeCase{"zero", 0, 1, 2},
                                         ModeCase{"two", 2, 1, 2}, ModeCase{"three", 3, 3, 2},
                                         ModeCase{"four", 4, 1, 4}, ModeCase{"five", 5, 1, 2},
                                         ModeCase{"all_ones", 0xFFFFFFFFu, 1, 2}),
                         [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// With a pair present the keyword's threshold changes from keyword_only_conf_lvl (60) to
// keyword_conf_lvl (55), and the pair adds its own value, 45, after the keyword thresholds.
TEST_F(BuildArmingPattern, AnEnrolledSelectorCarriesItsPairAndBothLevels) {
    Start();
    const Section enrolled = SectionWith(english_, {"KXUSER"}, {{.user = 0, .keyword = 0}});
    const Pattern pattern = Arm({enrolled}, {{kHello, kEnglish}});
    EXPECT_EQ(pattern.header.size, 74 + pattern.model.size() + 4 * 1 + 230 * 1);
    EXPECT_EQ(pattern.thresholds, (std::vector<uint32_t>{55, 45})) << "keyword_conf_lvl, then user_conf_lvl";
    EXPECT_EQ(pattern.user_count, 1u);
    EXPECT_EQ(pattern.model, kxarming::Stripped(kxarming::Deleted(enrolled.model, "computer", nullptr)));
}

// "KXUSER" trained for the selected keyword and for another keyword of the
// same language: the other keyword goes, the selected pair stays.
TEST_F(BuildArmingPattern, KeepsTheSelectedPairWhenTheUserIsTrainedForAnotherKeywordToo) {
    Start();
    const Section enrolled = SectionWith(english_, {"KXUSER"}, {{.user = 0, .keyword = 0}, {.user = 0, .keyword = 1}});
    // Selects each keyword in turn over the same section, so the cut is tried with the surviving
    // pair first and last. `other` is the phrase that must disappear.
    for (const auto& [selected, phrase, other] :
         {std::tuple{kHello, "hello", "computer"}, std::tuple{kComputer, "computer", "hello"}}) {
        SCOPED_TRACE(phrase);
        const Pattern pattern = Arm({enrolled}, {{selected, kEnglish}});
        const kxarming::ModelContent content = kxarming::ContentOf(pattern.model);
        EXPECT_EQ(content.keywords, std::vector<std::string>{phrase});
        EXPECT_EQ(content.users, std::vector<std::string>{"KXUSER"});
        EXPECT_EQ(content.pair_count, 1);
        EXPECT_EQ(pattern.header.detection_mode, 2u);
        EXPECT_EQ(pattern.thresholds, (std::vector<uint32_t>{55, 45}));
        EXPECT_EQ(pattern.entries[0].KeywordId, selected);
        // Deleting the other keyword with a null user also drops its pair, so this library result
        // is what the adapter must reach.
        EXPECT_EQ(pattern.model, kxarming::Stripped(kxarming::Deleted(enrolled.model, other, nullptr)))
            << "the pair keeps its mixtures and thresholds";
    }
}

// Only "KXUSER" may survive. With dave's pair left in there would be three thresholds, {55, 45,
// 45}, not two.
TEST_F(BuildArmingPattern, OtherUsersAndUsersWithoutPairsAreCutAway) {
    Start();
    // bob has no pair at all and comes before every user with pairs; carol
    // is trained only for the other keyword; dave for the selected one.
    const Section enrolled =
        SectionWith(english_, {"bob", "KXUSER", "carol", "dave"},
                    {{.user = 1, .keyword = 0}, {.user = 2, .keyword = 1}, {.user = 3, .keyword = 0}});
    const Pattern pattern = Arm({enrolled}, {{kHello, kEnglish}});
    const kxarming::ModelContent content = kxarming::ContentOf(pattern.model);
    EXPECT_EQ(content.keywords, std::vector<std::string>{"hello"});
    EXPECT_EQ(content.users, std::vector<std::string>{"KXUSER"});
    EXPECT_EQ(pattern.user_count, 1u);
    EXPECT_EQ(pattern.thresholds, (std::vector<uint32_t>{55, 45}));
    // The keyword goes first and the users after it, one at a time, with a null keyword to remove
    // a whole user. Every step needs the size of the previous result, which Deleted asks for
    // itself.
    std::vector<uint8_t> expected = kxarming::Deleted(enrolled.model, "computer", nullptr);
    for (const char* user : {"bob", "carol", "dave"}) expected = kxarming::Deleted(expected, nullptr, user);
    EXPECT_EQ(pattern.model, kxarming::Stripped(expected));
}

TEST_F(BuildArmingPattern, AnEnrolledLanguageWithoutTheSelectedPairFailsUnlessAnotherSelectorIsKeywordOnly) {
    Start();
    // "KXUSER" was left without a pair (an enrollment removed it), and a
    // user trained only for the other keyword.
    for (const Section& enrolled :
         {SectionWith(english_, {"KXUSER"}, {}), SectionWith(english_, {"KXUSER"}, {{.user = 0, .keyword = 1}})}) {
        // A section for the language means enrolled, so its lack of a pair for "hello" is an error
        // here and not a reason to fall back to keyword-only arming.
        EXPECT_EQ(ArmFails(kxarming::StreamBytes({enrolled}), {{kHello, kEnglish}}), kGenFailure)
            << "user data without a trained pair";
        // The German selector has no section and is therefore keyword-only, which lets the whole
        // pattern be built without pairs. Both keywords then take their keyword-only levels, 60
        // and 70.
        const Pattern pattern = Arm({enrolled}, {{kHello, kEnglish}, {kHallo, kGerman}});
        EXPECT_EQ(pattern.header.detection_mode, 1u);
        EXPECT_EQ(pattern.thresholds, (std::vector<uint32_t>{60, 70}));
        EXPECT_EQ(pattern.user_count, 0u) << "the pairless user is cut";
    }
}

// First an enrolled language is merged with one that has no user data, then two enrolled languages
// are merged in the opposite selector order.
TEST_F(BuildArmingPattern, TwoLanguagesMergeTheirCutModelsAndKeepTheirOwnLevels) {
    Start();
    const Section english = SectionWith(english_, {"KXUSER"}, {{.user = 0, .keyword = 0}});
    const Pattern mixed = Arm({english}, {{kHello, kEnglish}, {kHallo, kGerman}});
    const kxarming::ModelContent content = kxarming::ContentOf(mixed.model);
    EXPECT_EQ(content.keywords, (std::vector<std::string>{"hello", "hallo"}));
    EXPECT_EQ(content.languages, (std::vector<uint16_t>{kEnglish, kGerman}));
    EXPECT_EQ(content.pair_count, 1);
    EXPECT_EQ(mixed.header.detection_mode, 1u) << "German has no user data";
    EXPECT_EQ(mixed.header.size, 74 + mixed.model.size() + 4 * 1 + 230 * 2);
    // One pair anywhere in the pattern moves every keyword to keyword_conf_lvl: German gets 65,
    // not its keyword-only 70, although it has no pair. The English pair's 45 follows the
    // keywords.
    EXPECT_EQ(mixed.thresholds, (std::vector<uint32_t>{55, 65, 45}));
    ASSERT_EQ(mixed.records.size(), 2u);
    ExpectRecord(mixed.records[0], english_);
    ExpectRecord(mixed.records[1], german_);
    EXPECT_EQ(mixed.entries[1].KeywordId, kHallo);
    EXPECT_EQ(mixed.languages, (std::vector<uint16_t>{kEnglish, kGerman}));

    const Section german = SectionWith(german_, {"KXUSER"}, {{.user = 0, .keyword = 0}});
    // The sections stand in the order English, German and the selectors in the order German,
    // English, so the result shows which of the two orders decides.
    const Pattern both = Arm({english, german}, {{kHallo, kGerman}, {kHello, kEnglish}});
    EXPECT_EQ(kxarming::ContentOf(both.model).keywords, (std::vector<std::string>{"hallo", "hello"}))
        << "selector order";
    EXPECT_EQ(both.header.detection_mode, 2u);
    // Two keywords and two pairs give four values: 65 and 55 for the keywords, then 40 and 45 for
    // the pairs of the one shared "KXUSER".
    EXPECT_EQ(both.thresholds, (std::vector<uint32_t>{65, 55, 40, 45})) << "pairs user-major: one user, keyword order";
}

// Both selectors read the same section, each cut to its own keyword, and the merge must join them
// into one "KXUSER" with two pairs. The selectors reverse the model's keyword order, so selector
// order shows here too.
TEST_F(BuildArmingPattern, TwoKeywordsOfOneLanguageEachBringTheirPair) {
    Start();
    const Section enrolled = SectionWith(english_, {"KXUSER"}, {{.user = 0, .keyword = 0}, {.user = 0, .keyword = 1}});
    const Pattern pattern = Arm({enrolled}, {{kComputer, kEnglish}, {kHello, kEnglish}});
    const kxarming::ModelContent content = kxarming::ContentOf(pattern.model);
    EXPECT_EQ(content.keywords, (std::vector<std::string>{"computer", "hello"}));
    EXPECT_EQ(content.users, std::vector<std::string>{"KXUSER"});
    EXPECT_EQ(content.pair_count, 2);
    EXPECT_EQ(pattern.entries[0].KeywordId, kComputer);
    EXPECT_EQ(pattern.entries[1].KeywordId, kHello);
    EXPECT_EQ(pattern.thresholds, (std::vector<uint32_t>{55, 55, 45, 45}));
}

// A model keyword that the configuration does not name is cut like any
// other: the pattern holds the selected keyword only.
TEST_F(BuildArmingPattern, KeywordsTheConfigurationDoesNotNameAreCutToo) {
    kxtest::LanguageFolder french = kxtest::MakeLanguageFolder("fr-FR", 0x040C, {{5, "bonjour"}});
    // "salut" is added to the model but not to the folder's keyword list, so the adapter can learn
    // of it only from the model itself.
    french.model.keywords.push_back({.name = "salut", .param_a = 0x040C});
    store_.Add(french);
    Start();
    const Pattern pattern = Arm({}, {{static_cast<KEYWORDID>(5), 0x040C}});
    EXPECT_EQ(kxarming::ContentOf(pattern.model).keywords, std::vector<std::string>{"bonjour"});
    EXPECT_EQ(pattern.entries[0].KeywordId, 5u);
}

// Each case changes one thing against a request that arms elsewhere in these tests, and all must
// end in the same error code.
TEST_F(BuildArmingPattern, FailuresGiveGenFailureAndNoPattern) {
    Start();
    const std::vector<uint8_t> enrolled =
        kxarming::StreamBytes({SectionWith(english_, {"KXUSER"}, {{.user = 0, .keyword = 0}})});
    Section garbage = SectionWith(english_, {}, {});
    // The section's framing and table stay valid, since StreamBytes computes the payload size from
    // these 400 bytes; only the model inside is unreadable.
    garbage.model.assign(400, 0x5A);
    Section unnamed = SectionWith(english_, {}, {});
    // Id 1 is found in this table, but its phrase "goodbye" is not a keyword of the model, which
    // still holds "hello".
    unnamed.table = kxarming::TableBytes({{1, "goodbye"}});
    std::vector<uint8_t> lying = enrolled;
    // Byte 36 is 4 bytes into the first section header, after the 32-byte stream header. Setting
    // the two low bytes of the little-endian size makes it at least 65535.
    lying[36] = 0xFF;  // the section's payload size runs past the stream
    lying[37] = 0xFF;

    const struct {
        const char* name;
        std::vector<uint8_t> stream;
        std::vector<KEYWORDSELECTOR> selectors;
    } cases[] = {
        {"keyword not in the language's table", {}, {{static_cast<KEYWORDID>(9), kEnglish}}},
        {"keyword of another language", {}, {{kHallo, kEnglish}}},
        {"language without base model or section", {}, {{kHello, 0x040C}}},
        {"section whose model does not parse", kxarming::StreamBytes({garbage}), {{kHello, kEnglish}}},
        {"section whose table names no keyword", kxarming::StreamBytes({unnamed}), {{kHello, kEnglish}}},
        {"section that runs past the stream", lying, {{kHello, kEnglish}}},
        {"the same keyword twice", {}, {{kHello, kEnglish}, {kHello, kEnglish}}},
        {"the same enrolled keyword twice", enrolled, {{kHello, kEnglish}, {kHello, kEnglish}}},
        {"a bad second selector", {}, {{kHello, kEnglish}, {static_cast<KEYWORDID>(9), kGerman}}},
        // Damaged streams must not arm without the user's data.
        {"garbage after the stream header", kxarming::GarbageTail(kxarming::StreamBytes({})), {{kHello, kEnglish}}},
        {"garbage after the language's section", kxarming::GarbageTail(enrolled), {{kHello, kEnglish}}},
        {"the language's section behind garbage", kxarming::GarbageBeforeTheSections(enrolled), {{kHello, kEnglish}}},
        {"another language's section behind garbage",
         kxarming::GarbageBeforeTheSections(enrolled),
         {{kHallo, kGerman}}},
        {"stored model the engine cannot run", kxarming::WithEngineFault(enrolled), {{kHello, kEnglish}}},
    };
    // The trace names the case in any failure message, including those raised inside BuildPattern.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ArmFails(c.stream, c.selectors), kGenFailure);
    }
}

TEST_F(BuildArmingPattern, MissingArmingValuesFailAndTheModeDefaultsToOne) {
    Settings no_app;
    no_app.app_id = std::nullopt;
    // GetCapabilities must still succeed without the application id; the missing value matters
    // only when a pattern is built.
    Start(no_app);
    EXPECT_EQ(ArmFails({}, {{kHello, kEnglish}}), kGenFailure) << "VedraAppId";
    Settings no_power;
    no_power.power_type = std::nullopt;
    // Configure rewrites the registry file without a new GetCapabilities call, so the test relies
    // on BuildArmingPatternData reading these values on every call. Had the adapter kept those
    // seen at Start, the last build would still lack its application id.
    Configure(no_power);
    EXPECT_EQ(ArmFails({}, {{kHello, kEnglish}}), kGenFailure) << "VedraPowerType";
    Configure();
    EXPECT_EQ(Arm({}, {{kHello, kEnglish}}).header.detection_mode, 1u);
}

// The key and the base models are in place, and the same request arms elsewhere after Start, so
// the missing GetCapabilities call is the only cause of the failure.
TEST_F(BuildArmingPattern, WithoutGetCapabilitiesThereIsNoStoreToReadFrom) {
    Configure();
    EXPECT_EQ(ArmFails({}, {{kHello, kEnglish}}), kGenFailure);
}

TEST_F(BuildArmingPattern, DumpsTheMergedAndTheStrippedModel) {
    const std::filesystem::path drive = UseDriveC();
    Settings settings;
    settings.dump = 1;
    // The order matters: the adapter from SetUp was constructed before this setting existed, so
    // the key is written first and the adapter made anew. Start then gets the same settings,
    // because it rewrites the key and its defaults would leave the dump value out.
    Configure(settings);
    RecreateAdapter();
    Start(settings);
    const Section english = SectionWith(english_, {"KXUSER"}, {{.user = 0, .keyword = 0}});
    const Pattern pattern = Arm({english}, {{kHello, kEnglish}, {kHallo, kGerman}});
    // A file that was not written reads as an empty vector, so a missing dump shows up as a failed
    // comparison below.
    const auto read = [&](const char* name) {
        std::ifstream file(drive / "Data" / "Test" / name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
    };
    const std::vector<uint8_t> merged = read("BuildPatternMergedSoundModel.bin");
    EXPECT_EQ(kxarming::ContentOf(merged).keywords, (std::vector<std::string>{"hello", "hallo"}));
    EXPECT_FALSE(kxarming::ContentOf(merged).lacks_background) << "the merge still has its background mixtures";
    // The second dump must equal the pattern's model byte for byte, which ties it to the stage
    // after stripping.
    EXPECT_EQ(read("BuildPatternStrippedSoundModel.bin"), pattern.model);
}

// UseDriveC has already created the dump folder, so a dump would have a place to land and an empty
// folder really means that none was written.
TEST_F(BuildArmingPattern, WithoutTheDumpSettingNothingIsWritten) {
    const std::filesystem::path drive = UseDriveC();
    Start();
    Arm({}, {{kHello, kEnglish}});
    EXPECT_TRUE(std::filesystem::is_empty(drive / "Data" / "Test"));
}

}  // namespace
