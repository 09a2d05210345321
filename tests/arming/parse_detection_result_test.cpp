// ParseDetectionResultData through the module's COM interface: detection
// results made from real arming patterns, in both forms, and results whose
// header or pieces do not describe the block.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "tests/arming/adapter_session.h"
#include "tests/support/failing_stream.h"

namespace {

using kxarming::Detection;
using kxarming::kEnglish;
using kxarming::kGenFailure;
using kxarming::kGerman;
using kxarming::Pattern;
using kxarming::ResultForm;
using kxarming::Section;
using kxtest::PokeU32;

// The ids repeat the ones SetUp gives to "hello" and "hallo", so a parsed answer can be compared
// with them directly. Change both places together.
constexpr KEYWORDID kHello = static_cast<KEYWORDID>(1);
constexpr KEYWORDID kHallo = static_cast<KEYWORDID>(3);

// Header offsets of the detection result.
constexpr uint32_t kEventSizeAt = 24;
// The type takes 16 bytes, 28 to 43, so the model size follows at 44. The last size field ends at
// 56, where the event bytes begin.
constexpr uint32_t kTypeAt = 28;
constexpr uint32_t kModelSizeAt = 44;
constexpr uint32_t kTableSizeAt = 48;
constexpr uint32_t kSummarySizeAt = 52;

// Each test arms a pattern, turns it into a detection result with chosen levels, and hands the
// bytes to Parse. The fixture supplies an English and a German language folder, and an English
// enrollment for the stream.
class ParseDetectionResult : public kxarming::AdapterSession {
protected:
    // Both folders are in store_ before Start() runs. The German levels differ from the English
    // 60, 55 and 45, so a test can tell which language's thresholds were applied.
    void SetUp() override {
        AdapterSession::SetUp();
        english_ = kxtest::MakeLanguageFolder("en-US", kEnglish, {{1, "hello"}, {2, "computer"}});
        german_ = kxtest::MakeLanguageFolder("de-DE", kGerman, {{3, "hallo"}});
        german_.keyword_only_conf_lvl = 70;
        german_.keyword_conf_lvl = 65;
        german_.user_conf_lvl = 40;
        store_.Add(english_);
        store_.Add(german_);
        Start();
        // The recipe is a copy, so english_.model stays without the added user. Pair {0, 0} ties
        // "KXUSER" to the first keyword, which gives an enrolled pattern its one pair byte.
        kxtest::ModelSpec recipe = english_.model;
        recipe.users = {"KXUSER"};
        recipe.pairs = {{.user = 0, .keyword = 0}};
        enrolled_ = {Section{kEnglish, 1, kxarming::TableOf(english_), kxtest::BuildModel(recipe)}};
    }

    // The pattern for these selectors over a stream with the English
    // enrollment (or an empty stream).
    Pattern Armed(std::vector<KEYWORDSELECTOR> selectors, bool enrolled = true) {
        // Without the enrollment the pattern has no pair, so its results carry keyword bytes only.
        // Callers must pass levels of a matching length: two bytes for "hello" enrolled, but also
        // two for two keywords with an empty stream.
        IStream* stream = kxarming::NewStream(enrolled ? kxarming::StreamBytes(enrolled_) : std::vector<uint8_t>{});
        Pattern pattern = ArmedPattern(stream, std::move(selectors));
        stream->Release();
        return pattern;
    }

    // A call whose decoding failed: the general failure, the answer cleared.
    static void ExpectDecodeFailure(const Detection& d) {
        // A decoding failure overwrites the caller's variables with these values. Header faults
        // and the retry status differ: they leave the keyword as it was before the call.
        EXPECT_EQ(d.hr, kGenFailure);
        EXPECT_EQ(d.keyword, KwInvalid);
        EXPECT_EQ(d.language, 0);
        EXPECT_EQ(d.user_match, FALSE);
        EXPECT_EQ(d.start, 0u);
        EXPECT_EQ(d.end, 0u);
    }

    kxtest::LanguageFolder english_;
    kxtest::LanguageFolder german_;
    std::vector<Section> enrolled_;
};

// One row of the threshold tables. When accepted is false, user_match is not looked at, because
// ExpectDecodeFailure demands FALSE by itself.
struct LevelCase {
    const char* name;
    std::vector<uint8_t> levels;  // one keyword byte, one pair byte
    uint32_t status;
    bool accepted;
    BOOL user_match;
};

// Short names in test listings.
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

// The parameter pairs a result form with a case, since the same levels can be accepted in one form
// and refused in the other.
class LevelsAgainstThresholds : public ParseDetectionResult,
                                public testing::WithParamInterface<std::tuple<ResultForm, LevelCase>> {};

// Levels of the English pattern: keyword only 60, keyword 55, user 45.
TEST_P(LevelsAgainstThresholds, DecideTheAnswer) {
    // The pattern is armed with the enrollment, so E = F + P = 1 + 1 = 2, which is the length of
    // each case's levels.
    const auto& [form, c] = GetParam();
    const Pattern pattern = Armed({{kHello, kEnglish}});
    const Detection d = Parse(kxarming::ResultFromPattern(pattern, form, c.levels, c.status));
    if (!c.accepted) {
        ExpectDecodeFailure(d);
        return;
    }
    EXPECT_EQ(d.hr, S_OK);
    EXPECT_EQ(d.keyword, kHello);
    EXPECT_EQ(d.language, kEnglish);
    EXPECT_EQ(d.user_match, c.user_match);
    EXPECT_EQ(d.start, 0u);
    EXPECT_EQ(d.end, 0u);
}

// The form with the model accepts either level; the raw form needs both.
const LevelCase kWithModelCases[] = {
    {"keyword_only_at_its_level", {60, 0}, 2, true, FALSE},
    {"keyword_only_below_its_level", {59, 0}, 2, false, FALSE},
    {"user_at_its_level_keyword_below", {54, 45}, 2, true, TRUE},
    {"keyword_at_its_level_user_below", {55, 44}, 2, true, TRUE},
    {"both_below", {54, 44}, 2, false, FALSE},
    {"no_keyword_byte", {0, 50}, 2, false, FALSE},
    {"levels_not_searched", {90, 90}, 3, false, FALSE},
};
// The levels {55, 44} show the difference between the forms: with the model the keyword's 55 is
// enough, while here the user's 44 misses 45 and the keyword misses the keyword-only 60. {60, 0}
// passes in both forms without any user. In the last row 90 would clear every level, so only the
// status can cause the refusal.
const LevelCase kRawCases[] = {
    {"keyword_only_at_its_level", {60, 0}, 2, true, FALSE},
    {"keyword_only_below_its_level", {59, 0}, 2, false, FALSE},
    {"user_at_its_level_keyword_below", {54, 45}, 2, false, FALSE},
    {"keyword_at_its_level_user_below", {55, 44}, 2, false, FALSE},
    {"both_at_their_levels", {55, 45}, 2, true, TRUE},
    {"no_keyword_byte", {0, 50}, 2, false, FALSE},
    {"status_other_than_two", {90, 90}, 3, false, FALSE},
};

// GoogleTest allows only letters, digits and underscores in these names and wants them unique
// within a suite, so case names must keep to that alphabet.
std::string LevelCaseName(const testing::TestParamInfo<std::tuple<ResultForm, LevelCase>>& info) {
    return std::string(std::get<0>(info.param) == ResultForm::kWithModel ? "model_" : "raw_") +
           std::get<1>(info.param).name;
}

// Each form is combined with its own table only. One Combine over both forms and both tables would
// also run cases against the form they were not written for.
INSTANTIATE_TEST_SUITE_P(WithModel, LevelsAgainstThresholds,
                         testing::Combine(testing::Values(ResultForm::kWithModel), testing::ValuesIn(kWithModelCases)),
                         LevelCaseName);
INSTANTIATE_TEST_SUITE_P(Raw, LevelsAgainstThresholds,
                         testing::Combine(testing::Values(ResultForm::kRaw), testing::ValuesIn(kRawCases)),
                         LevelCaseName);

// The stream is empty, so the two levels belong to the two keywords: "hello" gets 0 and "hallo"
// gets 70, exactly the German keyword-only level.
TEST_F(ParseDetectionResult, TheSecondKeywordOfATwoLanguagePatternGivesItsOwnLanguage) {
    const Pattern pattern = Armed({{kHello, kEnglish}, {kHallo, kGerman}}, false);
    for (ResultForm form : {ResultForm::kWithModel, ResultForm::kRaw}) {
        const Detection d = Parse(kxarming::ResultFromPattern(pattern, form, {0, 70}));
        EXPECT_EQ(d.hr, S_OK);
        EXPECT_EQ(d.keyword, kHallo);
        EXPECT_EQ(d.language, kGerman);
        EXPECT_EQ(d.user_match, FALSE);
        // 69 is above the English keyword-only level of 60 but below the German 70. The failure
        // shows that the second keyword is held to its own record in the table.
        ExpectDecodeFailure(Parse(kxarming::ResultFromPattern(pattern, form, {0, 69})));
    }
}

// Levels of 90 would be accepted with status 2, so the status alone brings the retry. The 0xEE
// patterns are what the variables held before the call; start and end are still set to zero.
TEST_F(ParseDetectionResult, StatusFiveAsksForARetryAndLeavesTheAnswerAlone) {
    const Pattern pattern = Armed({{kHello, kEnglish}});
    for (ResultForm form : {ResultForm::kWithModel, ResultForm::kRaw}) {
        const Detection d = Parse(kxarming::ResultFromPattern(pattern, form, {90, 90}, 5));
        EXPECT_EQ(d.hr, kxarming::kRetry);
        EXPECT_EQ(d.keyword, static_cast<KEYWORDID>(0xEEEE));
        EXPECT_EQ(d.language, 0xEEEE);
        EXPECT_EQ(d.user_match, 0xEE);
        EXPECT_EQ(d.start, 0u);
        EXPECT_EQ(d.end, 0u);
    }
}

// A user other than "KXUSER" never decides a keyword: the scan finds nothing.
TEST_F(ParseDetectionResult, AnotherUsersPairIsNotAMatch) {
    // The model is built by hand here because the fixture's enrollment names "KXUSER". Everything
    // but the user name is kept valid, so the name is what the refusal depends on.
    kxtest::ModelSpec recipe;
    recipe.keywords = {{.name = "hello", .param_a = kEnglish}};
    recipe.users = {"bob"};
    recipe.pairs = {{.user = 0, .keyword = 0}};
    const std::vector<uint8_t> model = kxarming::Stripped(kxtest::BuildModel(recipe));
    std::vector<uint8_t> table(224, 0);
    // For one keyword the table is a 20-byte threshold record followed by a 204-byte entry, 224
    // bytes in all, which is why the entry is copied to offset 20.
    const KeywordThresholdRecord record = {60, 50, 55, 45, 1};
    std::memcpy(table.data(), &record, sizeof(record));
    KeywordEntry entry = {1, "hello"};
    std::memcpy(table.data() + 20, &entry, sizeof(entry));
    // Little-endian 16-bit values: one keyword, one user, one pair, then the keyword's language
    // 0x0409.
    const std::vector<uint8_t> summary = {1, 0, 1, 0, 1, 0, 0x09, 0x04};
    // Both levels are above 60, 55 and 45, so the thresholds cannot be the reason for the failure.
    const std::vector<uint8_t> levels = {90, 90};
    // The content only points at the pieces, so the vectors must live, unchanged in size, until
    // WriteDetectionResult has copied them.
    DetectionResultContent content;
    content.event = levels.data();
    content.event_size = 2;
    content.model = model.data();
    content.model_size = static_cast<uint32_t>(model.size());
    content.keyword_table = table.data();
    content.keyword_table_size = 224;
    content.summary = summary.data();
    content.summary_size = 8;
    uint32_t total = 0;
    // Planning gives the total size first; the buffer is then allocated to exactly that size and
    // filled. The total is the 56-byte header plus the sizes of the pieces.
    ASSERT_TRUE(PlanDetectionResult(content, &total));
    std::vector<uint8_t> result(total);
    ASSERT_TRUE(WriteDetectionResult(content, result.data(), total));
    ExpectDecodeFailure(Parse(result));
}

// Raw results made by hand: the detector numbers a pair's keyword as its
// byte index modulo F.
std::vector<uint8_t> RawResult(uint16_t keywords, uint16_t pairs, const std::vector<uint8_t>& levels) {
    // The table holds all 20-byte records first and all 204-byte entries after them. For two
    // keywords the records start at 0 and 20 and the entries at 40 and 244, 448 bytes together.
    // The summary is three counts and one language per keyword, here 10 bytes.
    std::vector<uint8_t> table(224u * keywords, 0);
    std::vector<uint8_t> summary(2u * (keywords + 3u), 0);
    for (uint16_t k = 0; k < keywords; ++k) {
        // Every keyword gets the same thresholds, while its id (10 + k), name and language (0x0400
        // + k) differ, so the answer reveals which keyword was chosen.
        const KeywordThresholdRecord record = {60, 50, 55, 45, 1};
        std::memcpy(table.data() + 20u * k, &record, sizeof(record));
        KeywordEntry entry = {static_cast<uint32_t>(10 + k), {}};
        entry.KeywordIDStr[0] = static_cast<char>('a' + k);
        std::memcpy(table.data() + 20u * keywords + 204u * k, &entry, sizeof(entry));
        const uint16_t language = static_cast<uint16_t>(0x0400 + k);
        std::memcpy(summary.data() + 6 + 2 * k, &language, 2);
    }
    std::memcpy(summary.data(), &keywords, 2);
    const uint16_t users = 1;
    std::memcpy(summary.data() + 2, &users, 2);
    std::memcpy(summary.data() + 4, &pairs, 2);
    DetectionResultContent content;
    // The levels are taken as given, even when their count is not keywords + pairs; a test uses
    // this to build a mismatched result. No model is set, which makes this the raw form.
    content.event = levels.data();
    content.event_size = static_cast<uint32_t>(levels.size());
    content.keyword_table = table.data();
    content.keyword_table_size = static_cast<uint32_t>(table.size());
    content.summary = summary.data();
    content.summary_size = static_cast<uint32_t>(summary.size());
    uint32_t total = 0;
    // GoogleTest's ASSERT macros return without a value and so cannot be used in a function that
    // returns one; hence EXPECT here.
    EXPECT_TRUE(PlanDetectionResult(content, &total));
    std::vector<uint8_t> result(total);
    EXPECT_TRUE(WriteDetectionResult(content, result.data(), total));
    return result;
}

TEST_F(ParseDetectionResult, RawPairBytesAreMatchedToKeywordsByIndexModuloTheKeywordCount) {
    // One keyword byte and two pair bytes. The first pair byte is 0, so the match must come from
    // the second one, at index 2.
    Detection d = Parse(RawResult(1, 2, {55, 0, 45}));
    EXPECT_EQ(d.hr, S_OK) << "(1 + 1) mod 1 = 0";
    EXPECT_EQ(d.keyword, static_cast<KEYWORDID>(10));
    EXPECT_EQ(d.language, 0x0400);
    EXPECT_EQ(d.user_match, TRUE);

    d = Parse(RawResult(2, 2, {0, 55, 0, 45}));
    EXPECT_EQ(d.hr, S_OK) << "pair byte 3: 3 mod 2 = keyword 1";
    EXPECT_EQ(d.keyword, static_cast<KEYWORDID>(11));
    EXPECT_EQ(d.language, 0x0401);
    {
        SCOPED_TRACE("pair byte 2 belongs to keyword 0");
        // Index 2 mod 2 = 0, so the user's 45 counts for keyword 0, whose own level is 0. Keyword
        // 1 has 55 but no user, and 55 does not reach the keyword-only 60.
        ExpectDecodeFailure(Parse(RawResult(2, 2, {0, 55, 45, 0})));
    }
    {
        SCOPED_TRACE("no keyword byte");
        ExpectDecodeFailure(Parse(RawResult(2, 1, {0, 0, 45})));
    }
    {
        SCOPED_TRACE("E differs from F + P");
        // One pair is announced, so three level bytes are due but only two are there. The 60 would
        // have been accepted in a result of the right length.
        ExpectDecodeFailure(Parse(RawResult(2, 1, {60, 0})));
    }
}

// Headers that do not describe their block are refused before any piece is
// located; sizes are summed without 32-bit overflow.
TEST_F(ParseDetectionResult, HeadersThatDoNotDescribeTheBlockAreRefused) {
    const Pattern pattern = Armed({{kHello, kEnglish}});
    // The good block is 56 + 2 + 0 + 224 + 8 = 290 bytes. It is parsed once unchanged, so a
    // refusal below comes from the edit made to its copy.
    const std::vector<uint8_t> good = kxarming::ResultFromPattern(pattern, ResultForm::kRaw, {60, 0});
    ASSERT_EQ(Parse(good).hr, S_OK);
    const uint32_t size = static_cast<uint32_t>(good.size());

    // Two kinds of refusal are told apart: a wrong type or a size too small for the header gives
    // E_INVALIDARG, while pieces that do not add up to the size give E_FAIL.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        HRESULT expected;
    } cases[] = {
        {"size 0",
         [&] {
             auto b = good;
             PokeU32(b, 0, 0);
             return b;
         }(),
         E_INVALIDARG},
        {"wrong pattern type",
         [&] {
             auto b = good;
             b[4] ^= 1;
             return b;
         }(),
         E_INVALIDARG},
        {"wrong second type",
         [&] {
             auto b = good;
             // This is the last byte of the type, so a comparison that stopped early would let the
             // block through.
             b[kTypeAt + 15] ^= 0x80;
             return b;
         }(),
         E_INVALIDARG},
        {"only the platform's 20 bytes",
         [&] {
             auto b = good;
             b.resize(20);
             // Size is made to agree with the shortened buffer, so it is the length itself that is
             // refused: 20 bytes hold the platform's size and type and none of the fields after
             // them.
             PokeU32(b, 0, 20);
             return b;
         }(),
         E_INVALIDARG},
        {"one byte short of a header",
         [&] {
             auto b = good;
             b.resize(55);
             PokeU32(b, 0, 55);
             return b;
         }(),
         E_INVALIDARG},
        {"size one more than the pieces",
         [&] {
             auto b = good;
             b.push_back(0);
             PokeU32(b, 0, size + 1);
             return b;
         }(),
         E_FAIL},
        {"event one byte longer",
         [&] {
             auto b = good;
             // The event size becomes 3 while the block stays at 290 bytes, so the pieces add up
             // to 291.
             PokeU32(b, kEventSizeAt, 3);
             return b;
         }(),
         E_FAIL},
        // 56 + E + M + T + S wraps to Size in 32 bits.
        {"sizes that wrap around",
         [&] {
             auto b = good;
             // In 32 bits 56 + 2 + 0xFFFFFFFF + 225 + 8 comes back to 290, the block's true size.
             // Only a wider sum sees that the pieces cannot fit.
             PokeU32(b, kEventSizeAt, 2);
             PokeU32(b, kModelSizeAt, 0xFFFFFFFFu);
             PokeU32(b, kTableSizeAt, 225);
             return b;
         }(),
         E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Detection d = Parse(c.bytes);
        EXPECT_EQ(d.hr, c.expected);
        EXPECT_EQ(d.start, 0u);
        EXPECT_EQ(d.end, 0u);
        EXPECT_EQ(d.keyword, static_cast<KEYWORDID>(0xEEEE)) << "header faults leave the answer alone";
    }
}

// Pieces whose sizes disagree with the keyword count they describe are
// never read.
TEST_F(ParseDetectionResult, PiecesThatDoNotFitTheirKeywordCountFailTheDecoding) {
    const Pattern pattern = Armed({{kHello, kEnglish}});
    const std::vector<uint8_t> raw = kxarming::ResultFromPattern(pattern, ResultForm::kRaw, {60, 0});
    const std::vector<uint8_t> with_model = kxarming::ResultFromPattern(pattern, ResultForm::kWithModel, {60, 0});
    // Parsing the unchanged block first shows that the failures below come from the edits.
    ASSERT_EQ(Parse(with_model).hr, S_OK);
    const uint32_t model_size = static_cast<uint32_t>(pattern.model.size());
    const uint32_t summary_at = static_cast<uint32_t>(raw.size()) - 8;

    // Moves `bytes` bytes from the end of the table into the summary (or
    // back), keeping the total.
    const auto shift_table = [](std::vector<uint8_t> b, int32_t bytes) {
        // The sizes still add up, so the header checks pass and the fault is left for the decoding
        // to find. A shift of -2 gives a table of 222 and a summary of 10; a shift of 8 gives 232
        // and 0.
        PokeU32(b, kTableSizeAt, static_cast<uint32_t>(224 + bytes));
        PokeU32(b, kSummarySizeAt, static_cast<uint32_t>(8 - bytes));
        return b;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"raw: table shorter than 224 F", shift_table(raw, -2)},
        {"raw: table longer than 224 F", shift_table(raw, 2)},
        {"raw: summary of zero bytes", shift_table(raw, 8)},
        {"raw: summary says no keyword",
         [&] {
             auto b = raw;
             b[summary_at] = 0;
             return b;
         }()},
        {"raw: summary says two keywords",
         [&] {
             auto b = raw;
             // Two keywords would need a table of 448 bytes and a summary of 10; the block has 224
             // and 8.
             b[summary_at] = 2;
             return b;
         }()},
        {"raw: summary says 65535 keywords",
         [&] {
             auto b = raw;
             // 65535 keywords would need a table of 14679840 bytes, so the count must be checked
             // against the table size before it is used to find an entry.
             b[summary_at] = 0xFF;
             b[summary_at + 1] = 0xFF;
             return b;
         }()},
        {"raw: summary says 300 pairs",
         [&] {
             auto b = raw;
             // 0x012C is 300, so the event would need 301 level bytes where it has 2.
             b[summary_at + 4] = 0x2C;
             b[summary_at + 5] = 1;
             return b;
         }()},
        {"model: no event bytes",
         [&] {
             auto b = with_model;
             // The two event bytes lie straight after the header, at 56 and 57. The total and
             // event sizes are corrected too, so the header still describes the block.
             b.erase(b.begin() + 56, b.begin() + 58);
             PokeU32(b, 0, static_cast<uint32_t>(b.size()));
             PokeU32(b, kEventSizeAt, 0);
             return b;
         }()},
        {"model: table longer than 224 F", shift_table(with_model, 4)},
        {"model: no table", shift_table(with_model, -224)},
        {"model: one event byte too many",
         [&] {
             auto b = with_model;
             // The extra byte goes in after the two real ones, giving three levels for one keyword
             // and one pair. The pieces behind it move up by one and the sizes follow.
             b.insert(b.begin() + 58, 0);
             PokeU32(b, 0, static_cast<uint32_t>(b.size()));
             PokeU32(b, kEventSizeAt, 3);
             return b;
         }()},
        {"model: the model does not parse",
         [&] {
             auto b = with_model;
             // The model begins at 56 + 2 = 58, so this overwrites its first four bytes and leaves
             // every size as it was.
             PokeU32(b, 58, 0x12345678);
             return b;
         }()},
        {"model: the model is cut short",
         [&] {
             auto b = with_model;
             b.erase(b.begin() + 58 + model_size / 2, b.begin() + 58 + model_size);
             PokeU32(b, 0, static_cast<uint32_t>(b.size()));
             PokeU32(b, kModelSizeAt, model_size - model_size / 2);
             return b;
         }()},
        {"model: table shorter than 224 F", shift_table(with_model, -2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These faults pass the header checks, so the general failure and a cleared answer are
        // expected, not E_FAIL with the answer left alone.
        ExpectDecodeFailure(Parse(c.bytes));
    }
}

TEST_F(ParseDetectionResult, DumpsTheModelOfTheResult) {
    // The dump setting is configured before the adapter is recreated and started. The dump is
    // looked for below the folder that UseDriveC returns.
    const std::filesystem::path drive = UseDriveC();
    kxarming::Settings settings;
    settings.dump = 1;
    Configure(settings);
    RecreateAdapter();
    Start(settings);
    const Pattern pattern = Armed({{kHello, kEnglish}});
    EXPECT_EQ(Parse(kxarming::ResultFromPattern(pattern, ResultForm::kWithModel, {60, 0})).hr, S_OK);
    std::ifstream file(drive / "Data" / "Test" / "ParseDetectionSoundModel.bin", std::ios::binary);
    // A file that could not be opened reads as empty, so a missing dump fails this comparison as
    // well.
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {}), pattern.model);
}

TEST_F(ParseDetectionResult, TheStreamIsRequiredButNotRead) {
    const Pattern pattern = Armed({{kHello, kEnglish}});
    // These 64 bytes are no enrollment, so an answer that depended on the stream's content would
    // not come out as S_OK.
    IStream* garbage = kxarming::NewStream(std::vector<uint8_t>(64, 0xAB));
    const Detection first = Parse(kxarming::ResultFromPattern(pattern, ResultForm::kRaw, {60, 0}), garbage);
    EXPECT_EQ(first.hr, S_OK);

    // Not read, nor sought, nor measured: a stream whose first call would
    // fail sees no call at all, and the answer is the same.
    kxtest::FailingStream* watched = kxtest::FailingStream::Wrap(garbage);
    watched->FailCall(1);
    const Detection d = Parse(kxarming::ResultFromPattern(pattern, ResultForm::kRaw, {60, 0}), watched);
    EXPECT_EQ(d.hr, S_OK);
    EXPECT_EQ(d.keyword, first.keyword);
    EXPECT_EQ(d.language, first.language);
    EXPECT_EQ(d.user_match, first.user_match);
    EXPECT_EQ(watched->calls(), 0);
    EXPECT_EQ(watched->injected_call(), kxtest::StreamCall::kNone);
    // The test holds a reference of its own to the wrapper and to the stream inside it, so each is
    // released once.
    watched->Release();
    garbage->Release();

    // This header has only the platform's 20 bytes, which earlier gave E_INVALIDARG. Getting
    // E_POINTER here means that the missing stream is noticed before the size is judged.
    SOUNDDETECTOR_PATTERNHEADER header = {sizeof(header), CLSID_KxVedraSoundModel};
    KEYWORDID keyword = KwInvalid;
    LANGID language = 0;
    BOOL user_match = FALSE;
    ULONGLONG start = 0, end = 0;
    EXPECT_EQ(adapter_->ParseDetectionResultData(nullptr, &header, &keyword, &language, &user_match, &start, &end),
              E_POINTER);
}

}  // namespace
