// The base model configuration file: its line syntax with every quirk, the
// key order, the counting rules and the record it produces.
#include <gtest/gtest.h>

#include <clocale>
#include <ostream>
#include <cstring>
#include <string>
#include <vector>

#include "platform/task_memory.h"
#include "platform/text_file.h"
#include "store/model_config.h"

namespace {

// Task memory with a count of live blocks, and an optional failure.
class TestAllocator final : public BlockAllocator {
public:
    // Counts a block once it has really been obtained, so `live` stays right when memory runs out
    // or `fail` is set.
    void* Allocate(size_t bytes) override {
        if (fail) return nullptr;
        void* block = CoTaskMemAlloc(bytes);
        if (block != nullptr) ++live;
        return block;
    }
    // Null is accepted without touching the count, because Parsed frees its record unconditionally
    // and has none after a failed parse.
    void Free(void* block) override {
        if (block == nullptr) return;
        CoTaskMemFree(block);
        --live;
    }
    long live = 0;
    bool fail = false;
};

// One parse of `text`; owns the record.
struct Parsed {
    // A value that neither success nor the expected failures use, so a result that was never set
    // cannot pass for one.
    HRESULT hr = E_UNEXPECTED;
    BaseModelConfig* config = nullptr;
    uint32_t size = 0;
    TestAllocator allocator;

    Parsed() = default;
    // A copy would own the same record and free it a second time.
    Parsed(const Parsed&) = delete;
    // The destructor body runs before the members are destroyed, so the allocator is still alive
    // for this call.
    ~Parsed() { allocator.Free(config); }

    const KeywordThresholdTable& table() const { return config->keyword_table; }
    // Valid after a successful parse and for i below entry_count; the entries lie in the record's
    // own block, so they go away with it.
    const KeywordEntry& entry(size_t i) const { return KeywordThresholdTableEntries(&config->keyword_table)[i]; }
    // Reads up to the terminating zero, so it relies on the parser ending the name within its
    // array.
    std::u16string model_name() const { return std::u16string(reinterpret_cast<const char16_t*>(config->model_name)); }
};

// The reader is gone when this returns, while the tests go on to look at the record, so the record
// must hold its own copies of the text. The default limit of 8 keeps the keyword limit out of the
// way of tests about other rules.
void Parse(const std::string& text, Parsed* out, uint32_t max_num_keywords = 8) {
    TextFileReader reader;
    reader.OpenText(text);
    out->hr = ParseBaseModelConfig(&reader, max_num_keywords, out->allocator, &out->config, &out->size);
}

// The second keyword has number 2 in its keys but id 3 as its value, so a parser that took the id
// from the key's suffix would be caught.
constexpr char kFullConfig[] =
    "// en-US base model\n"
    "FORMAT_VERSION:2\n"
    "MODEL_VERSION:7\n"
    "MODEL_NAME:en-US.bin\n"
    "KEYWORD_ONLY_CONF_LVL:55\n"
    "USER_RECORDING_CONF_LVL:40\n"
    "KEYWORD_CONF_LVL:60\n"
    "USER_CONF_LVL:45\n"
    "KeywordId1:1\n"
    "KeywordIDStr1:Hey Vedra\n"
    "KeywordId2:3\n"
    "KeywordIDStr2:Vedra\n";

TEST(ModelConfig, FullFileFillsEveryFieldOfTheRecord) {
    Parsed p;
    Parse(kFullConfig, &p);
    ASSERT_EQ(p.hr, S_OK);
    // A fixed part of 428 bytes plus 204 for each entry: 428 + 408 = 836.
    EXPECT_EQ(p.size, 428u + 2 * 204u);
    // Record, threshold table and entries share a single allocation, so one Free releases them
    // all.
    EXPECT_EQ(p.allocator.live, 1);
    EXPECT_EQ(p.config->format_version, 2u);
    EXPECT_EQ(p.config->model_version, 7u);
    EXPECT_EQ(p.model_name(), u"en-US.bin");
    EXPECT_EQ(p.table().keyword_only_conf_lvl, 55u);
    EXPECT_EQ(p.table().user_recording_conf_lvl, 40u);
    EXPECT_EQ(p.table().keyword_conf_lvl, 60u);
    EXPECT_EQ(p.table().user_conf_lvl, 45u);
    ASSERT_EQ(p.table().entry_count, 2u);
    EXPECT_EQ(p.entry(0).KeywordId, 1u);
    EXPECT_STREQ(p.entry(0).KeywordIDStr, "Hey Vedra");
    EXPECT_EQ(p.entry(1).KeywordId, 3u);
    EXPECT_STREQ(p.entry(1).KeywordIDStr, "Vedra");
}

TEST(ModelConfig, UnusedBytesOfTheRecordAreZero) {
    Parsed p;
    Parse(kFullConfig, &p);
    ASSERT_EQ(p.hr, S_OK);
    // CoTaskMemAlloc does not clear memory, so the zeros have to come from the parser. The loop
    // starts at index 9, right behind the text, and so covers the terminator too.
    for (size_t i = std::strlen("en-US.bin"); i < kConfigNameCapacity; ++i) {
        ASSERT_EQ(p.config->model_name[i], 0) << "model name unit " << i;
    }
    for (size_t i = std::strlen("Hey Vedra"); i < kConfigNameCapacity; ++i) {
        ASSERT_EQ(p.entry(0).KeywordIDStr[i], 0) << "phrase byte " << i;
    }
    // Every entry's phrase area, not only the first one's.
    ASSERT_EQ(p.table().entry_count, 2u);
    for (size_t i = std::strlen("Vedra"); i < kConfigNameCapacity; ++i) {
        ASSERT_EQ(p.entry(1).KeywordIDStr[i], 0) << "second phrase byte " << i;
    }
}

// One line and the keyword_conf_lvl it leaves (0 when the line is skipped).
struct LevelCase {
    const char* name;
    const char* line;
    uint32_t level;
};

// GoogleTest finds this overload by argument type and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const LevelCase& c, std::ostream* out) { *out << c.name; }

class ModelConfigLevelLine : public testing::TestWithParam<LevelCase> {};

// Each line is a complete configuration of its own. A skipped line still parses with S_OK, so the
// level staying 0 is what tells it from an accepted one.
TEST_P(ModelConfigLevelLine, GivesTheLevel) {
    Parsed p;
    Parse(std::string(GetParam().line) + "\n", &p);
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_EQ(p.table().keyword_conf_lvl, GetParam().level);
}

// A key ends at the first space or tab, so a leading space leaves it empty, while leading tabs are
// removed beforehand. A value is cut at a space or tab from its third character on: " 60 percent"
// becomes " 60", and in "1\t2" the tab sits too early to cut, but the number ends there anyway.
// Two slashes anywhere drop the whole line, not just its tail. Numbers are read as signed 32-bit
// and stored unsigned, so -1 becomes 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(Lines, ModelConfigLevelLine,
                         testing::Values(LevelCase{"Plain", "KEYWORD_CONF_LVL:60", 60},
                                         LevelCase{"SpaceBeforeNumber", "KEYWORD_CONF_LVL: 60", 60},
                                         LevelCase{"WordAfterNumberAndSpace", "KEYWORD_CONF_LVL: 60 percent", 60},
                                         LevelCase{"LettersRightAfterNumber", "KEYWORD_CONF_LVL:60abc", 60},
                                         LevelCase{"SpaceBeforeColonEndsKey", "KEYWORD_CONF_LVL :60", 60},
                                         LevelCase{"TabInKeyEndsKey", "KEYWORD_CONF_LVL\tignored:60", 60},
                                         LevelCase{"LeadingTabsRemoved", "\t\tKEYWORD_CONF_LVL:60", 60},
                                         LevelCase{"LeadingSpaceEmptiesKey", " KEYWORD_CONF_LVL:60", 0},
                                         LevelCase{"KeysAreCaseSensitive", "keyword_conf_lvl:60", 0},
                                         LevelCase{"CommentAnywhere", "KEYWORD_CONF_LVL:60 // tuned", 0},
                                         LevelCase{"NoColon", "KEYWORD_CONF_LVL 60", 0},
                                         LevelCase{"PlusSign", "KEYWORD_CONF_LVL:+7", 7},
                                         LevelCase{"MinusSignWraps", "KEYWORD_CONF_LVL:-1", 0xFFFFFFFFu},
                                         LevelCase{"TabAtSecondPositionNotCut", "KEYWORD_CONF_LVL:1\t2", 1},
                                         LevelCase{"TwoSpacesThenDigit", "KEYWORD_CONF_LVL:  7", 7},
                                         LevelCase{"LargestValue", "KEYWORD_CONF_LVL:2147483647", 2147483647u},
                                         LevelCase{"SmallestValue", "KEYWORD_CONF_LVL:-2147483648", 0x80000000u},
                                         LevelCase{"CarriageReturnDropped", "KEYWORD_CONF_LVL:61\r", 61}),
                         [](const testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

TEST(ModelConfig, ZeroByteEndsTheLineContent) {
    Parsed p;
    // The explicit length of 21 covers 18 characters up to the 6, the zero byte, the 9 and the
    // newline. Without it the string would stop at the zero byte, and the test would not see that
    // the 9 behind it is ignored.
    Parse(std::string("KEYWORD_CONF_LVL:6\0"
                      "9\n",
                      21),
          &p);
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_EQ(p.table().keyword_conf_lvl, 6u);
}

TEST(ModelConfig, ScalarGivenTwiceKeepsTheLastValue) {
    Parsed p;
    // Repeated scalar keys overwrite, unlike the keyword keys, where each line adds another id or
    // phrase.
    Parse("USER_CONF_LVL:10\nUSER_CONF_LVL:20\nMODEL_VERSION:1\nMODEL_VERSION:4\n", &p);
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_EQ(p.table().user_conf_lvl, 20u);
    EXPECT_EQ(p.config->model_version, 4u);
}

// Numeric values that are refused, whatever key carries them.
struct FailureCase {
    const char* name;
    const char* text;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class ModelConfigRefused : public testing::TestWithParam<FailureCase> {};

TEST_P(ModelConfigRefused, FailsWithoutARecord) {
    Parsed p;
    // The limit of 2 matters to the case with three ids; its phrases match in number, so the limit
    // alone refuses it.
    Parse(GetParam().text, &p, 2);
    EXPECT_EQ(p.hr, E_FAIL);
    EXPECT_EQ(p.config, nullptr);
    EXPECT_EQ(p.size, 0u);
    // Whether the parser failed before or after allocating, no block may remain.
    EXPECT_EQ(p.allocator.live, 0);
}

// With three spaces the cut at the third character leaves two blanks and no digit, whereas two
// spaces before the digit still parse. The limits are those of a signed 32-bit number: 2147483648
// is one too large although the field is unsigned. Once there is an id, the numbers of ids and
// phrases must agree, and a surplus on either side fails.
INSTANTIATE_TEST_SUITE_P(
    Texts, ModelConfigRefused,
    testing::Values(FailureCase{"EmptyNumber", "KEYWORD_CONF_LVL:\n"},
                    FailureCase{"WordForNumber", "USER_CONF_LVL:high\n"},
                    FailureCase{"SignWithoutDigit", "FORMAT_VERSION:-\n"},
                    FailureCase{"ThreeSpacesCutBeforeDigit", "KEYWORD_CONF_LVL:   7\n"},
                    FailureCase{"AboveInt32", "MODEL_VERSION:2147483648\n"},
                    FailureCase{"BelowInt32", "KEYWORD_ONLY_CONF_LVL:-2147483649\n"},
                    FailureCase{"HugeNumber", "USER_RECORDING_CONF_LVL:99999999999999999999999\n"},
                    FailureCase{"BadKeywordId", "KeywordId1:x\nKeywordIDStr1:a\n"},
                    FailureCase{"TwoIdsOnePhrase", "KeywordId1:1\nKeywordId2:2\nKeywordIDStr1:a\n"},
                    FailureCase{"OneIdTwoPhrases", "KeywordId1:1\nKeywordIDStr1:a\nKeywordIDStr2:b\n"},
                    FailureCase{"MoreIdsThanTheLimit",
                                "KeywordId1:1\nKeywordId2:2\nKeywordId3:3\n"
                                "KeywordIDStr1:a\nKeywordIDStr2:b\nKeywordIDStr3:c\n"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(ModelConfig, ModelNameQuirks) {
    struct Case {
        const char* name;
        const char* line;
        const char16_t* model_name;
    } const cases[] = {
        {"plain", "MODEL_NAME:model.bin", u"model.bin"},
        {"leading tab removed", "\tMODEL_NAME:model.bin", u"model.bin"},
        {"leading space of the value kept", "MODEL_NAME: model.bin", u" model.bin"},
        {"cut at a space from the third character", "MODEL_NAME:my model.bin", u"my"},
        {"cut at a tab", "MODEL_NAME:model.bin\tv2", u"model.bin"},
        {"trailing remark makes a comment", "MODEL_NAME:model.bin // factory", u""},
    };
    // Names follow the same cut as numbers: in "my model.bin" the space is the third character and
    // ends the name, while a space in first position is kept as part of it. In the last case the
    // remark removes the whole line, so the parse succeeds with an empty name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p;
        Parse(std::string(c.line) + "\n", &p);
        ASSERT_EQ(p.hr, S_OK);
        EXPECT_EQ(p.model_name(), c.model_name);
    }
}

// The array holds the terminator as well, so 199 characters are the most that fit. A longer name
// is refused rather than shortened.
TEST(ModelConfig, ModelNameOf199CharactersFitsAnd200Fail) {
    Parsed fits;
    Parse("MODEL_NAME:" + std::string(199, 'm') + "\n", &fits);
    ASSERT_EQ(fits.hr, S_OK);
    EXPECT_EQ(fits.model_name(), std::u16string(199, u'm'));

    Parsed too_long;
    Parse("MODEL_NAME:" + std::string(200, 'm') + "\n", &too_long);
    EXPECT_EQ(too_long.hr, E_FAIL);
    EXPECT_EQ(too_long.allocator.live, 0);
}

// The name goes through the C runtime's multibyte conversion, so what it
// accepts follows the process locale.
TEST(ModelConfig, ModelNameConversionFollowsTheLocale) {
    // Passing a null locale only queries the current one. The result is copied into a string
    // because a later setlocale call may overwrite the buffer it points to.
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    Parsed in_c_locale;
    Parse("MODEL_NAME:mod\xC3\xA8le.bin\n", &in_c_locale);
    EXPECT_EQ(in_c_locale.hr, E_FAIL) << "the C locale converts 7-bit text only";

    // A failed setlocale changes nothing, so the skip needs no restoring.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale on this machine";
    Parsed in_utf8;
    Parse("MODEL_NAME:mod\xC3\xA8le\xF0\x9F\x8E\xA4.bin\n", &in_utf8);
    Parsed invalid_utf8;
    Parse("MODEL_NAME:mod\xFF.bin\n", &invalid_utf8);
    // Restored before the first ASSERT below, since a failing ASSERT leaves the test at once and
    // later tests in the process would run under the wrong locale.
    std::setlocale(LC_CTYPE, saved.c_str());
    ASSERT_EQ(in_utf8.hr, S_OK);
    // The microphone sign lies beyond U+FFFF, so its four UTF-8 bytes become two UTF-16 units,
    // D83C and DFA4.
    EXPECT_EQ(in_utf8.model_name(), u"mod\u00E8le\U0001F3A4.bin");
    EXPECT_EQ(invalid_utf8.hr, E_FAIL);
}

TEST(ModelConfig, PhraseValues) {
    // Phrases are not cut at an inner blank as names and numbers are: "Hey Vedra" keeps its space,
    // and just the trailing blanks go. The third phrase ends up empty but still counts, or three
    // ids would face two phrases and the parse would fail.
    Parsed p;
    Parse(
        "KeywordId1:1\nKeywordIDStr1:Hey Vedra \t \nKeywordId2:2\nKeywordIDStr2: Vedra\n"
        "KeywordId3:3\nKeywordIDStr3:\t\n",
        &p);
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.table().entry_count, 3u);
    EXPECT_STREQ(p.entry(0).KeywordIDStr, "Hey Vedra") << "trailing tabs and spaces go";
    EXPECT_STREQ(p.entry(1).KeywordIDStr, " Vedra") << "a leading space stays";
    EXPECT_STREQ(p.entry(2).KeywordIDStr, "") << "a phrase of blanks is empty";
}

TEST(ModelConfig, PhraseOf199BytesFitsAnd200Fail) {
    Parsed fits;
    // With the three spaces the value has 202 characters, so the length must be checked after
    // trimming for this to fit.
    Parse("KeywordId1:9\nKeywordIDStr1:" + std::string(199, 'p') + "   \n", &fits);
    ASSERT_EQ(fits.hr, S_OK);
    EXPECT_EQ(std::string(fits.entry(0).KeywordIDStr), std::string(199, 'p'));

    Parsed too_long;
    Parse("KeywordId1:9\nKeywordIDStr1:" + std::string(200, 'p') + "\n", &too_long);
    EXPECT_EQ(too_long.hr, E_FAIL);
}

// "KeywordId" is tested before "KeywordIDStr": a key that begins with
// "KeywordId" is an id whatever follows, and only the exact case "IDStr"
// makes a phrase. Odd characters after either prefix are accepted.
TEST(ModelConfig, KeywordKeysPairInFileOrder) {
    // Ids and phrases are collected separately and the nth id goes with the nth phrase, whatever
    // follows the prefix in the key. "KeywordIdStr" therefore gives id 11, paired with the phrase
    // of "KeywordIDStr7". The all-lowercase key matches neither prefix; counted as a fourth id it
    // would have failed the parse against three phrases.
    Parsed p;
    Parse(
        "KeywordIDStr7:first\n"
        "KeywordIdStr:11\n"
        "KeywordId_a:12\n"
        "KeywordIDStr-b:second\n"
        "KeywordId:13\n"
        "KeywordIDStr:third\n"
        "keywordid4:99\n",
        &p);
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.table().entry_count, 3u);
    EXPECT_EQ(p.entry(0).KeywordId, 11u);
    EXPECT_STREQ(p.entry(0).KeywordIDStr, "first");
    EXPECT_EQ(p.entry(1).KeywordId, 12u);
    EXPECT_STREQ(p.entry(1).KeywordIDStr, "second");
    EXPECT_EQ(p.entry(2).KeywordId, 13u);
    EXPECT_STREQ(p.entry(2).KeywordIDStr, "third");
}

TEST(ModelConfig, EntriesUpToTheKeywordLimit) {
    // The same text is parsed under two limits to show that the limit is inclusive: three ids fail
    // at 2 and pass at 3. All ids come before the phrases, so pairs need not be adjacent in the
    // file.
    const std::string three =
        "KeywordId1:1\nKeywordId2:2\nKeywordId3:3\nKeywordIDStr1:a\nKeywordIDStr2:b\nKeywordIDStr3:c\n";
    Parsed over;
    Parse(three, &over, 2);
    EXPECT_EQ(over.hr, E_FAIL);

    Parsed at;
    Parse(three, &at, 3);
    ASSERT_EQ(at.hr, S_OK);
    ASSERT_EQ(at.table().entry_count, 3u);
    EXPECT_EQ(at.size, 428u + 3 * 204u);
    const char* phrases[] = {"a", "b", "c"};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(at.entry(i).KeywordId, i + 1);
        EXPECT_STREQ(at.entry(i).KeywordIDStr, phrases[i]);
    }
}

TEST(ModelConfig, PhrasesWithoutIdsAreDropped) {
    Parsed p;
    // With no id at all the phrases are ignored instead of failing the count check, and three of
    // them pass a limit of 1 because the limit applies to the entries kept.
    Parse("KeywordIDStr1:a\nKeywordIDStr2:b\nKeywordIDStr3:c\nUSER_CONF_LVL:3\n", &p, 1);
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_EQ(p.table().entry_count, 0u);
    EXPECT_EQ(p.size, 428u);
    EXPECT_EQ(p.table().user_conf_lvl, 3u);
}

TEST(ModelConfig, OnlyCommentsGiveAnEmptyRecord) {
    Parsed p;
    // The unknown key has a value that is no number, yet the parse succeeds: values are converted
    // for known keys alone.
    Parse("// nothing here\n\n\t\t\n// KEYWORD_CONF_LVL:60\nno colon on this line\nOTHER_TOOL_KEY:abc\n", &p);
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_EQ(p.size, 428u);
    // Compares the whole fixed part, so a stray byte outside the named fields would show as well.
    const std::vector<uint8_t> zeros(428, 0);
    EXPECT_EQ(std::memcmp(p.config, zeros.data(), zeros.size()), 0);
}

// No key is required: the result is the bare 428-byte record, not an error.
TEST(ModelConfig, EmptyTextGivesAnEmptyRecord) {
    Parsed p;
    Parse("", &p);
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_EQ(p.size, 428u);
}

TEST(ModelConfig, LastLineWithoutNewlineCounts) {
    Parsed p;
    Parse("USER_CONF_LVL:1\nKEYWORD_CONF_LVL:77", &p);
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_EQ(p.table().keyword_conf_lvl, 77u);
}

// A stream that fails part way must not yield the lines read before it as a
// whole configuration.
TEST(ModelConfig, ReadFailureFailsTheParse) {
    Parsed p;
    TextFileReader reader(64);
    // The first two lines form a valid id and phrase, so the failure has to come from the third.
    // That line has 17 characters of key and colon plus 100 digits, 117 against the 64 given to
    // the reader.
    reader.OpenText("KeywordId1:1\nKeywordIDStr1:a\nKEYWORD_CONF_LVL:" + std::string(100, '1') + "\n");
    p.hr = ParseBaseModelConfig(&reader, 4, p.allocator, &p.config, &p.size);
    EXPECT_EQ(p.hr, E_FAIL);
    EXPECT_EQ(p.config, nullptr);
}

TEST(ModelConfig, AllocationFailureIsOutOfMemory) {
    Parsed p;
    // The same text parses when memory is available, so the result comes from the allocation. It
    // has a code of its own, apart from the E_FAIL of a bad file.
    p.allocator.fail = true;
    Parse(kFullConfig, &p);
    EXPECT_EQ(p.hr, E_OUTOFMEMORY);
    EXPECT_EQ(p.config, nullptr);
    EXPECT_EQ(p.size, 0u);
}

TEST(ModelConfig, MissingStreamOrOutputsFail) {
    TestAllocator allocator;
    // Any non-null address serves as a marker here; it is never dereferenced. Together with the
    // size of 5 it shows that both outputs are cleared even when there is no stream to read.
    BaseModelConfig* config = reinterpret_cast<BaseModelConfig*>(&allocator);
    uint32_t size = 5;
    EXPECT_EQ(ParseBaseModelConfig(nullptr, 2, allocator, &config, &size), E_FAIL);
    EXPECT_EQ(config, nullptr) << "outputs are cleared";
    EXPECT_EQ(size, 0u);
    TextFileReader reader;
    reader.OpenText(kFullConfig);
    // Either output may be the missing one, and both calls must fail without leaving a block that
    // nobody could free.
    EXPECT_EQ(ParseBaseModelConfig(&reader, 2, allocator, nullptr, &size), E_FAIL);
    EXPECT_EQ(ParseBaseModelConfig(&reader, 2, allocator, &config, nullptr), E_FAIL);
    EXPECT_EQ(allocator.live, 0);
}

}  // namespace
