// A model's keyword phrases and their match against a configuration's
// keyword table, and the flat list of a model's keywords and trained pairs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32_error.h"
#include "store/configured_keywords.h"
#include "store/model_entries.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/model_builder.h"

namespace {

using kxtest::CountingAllocator;
using kxtest::KeywordSpec;
using kxtest::ModelSpec;

// Checks how a model's keyword phrases are matched with a configuration's table, and how keywords
// and trained pairs become one flat list. A test builds a model with SetModel and a Table of id
// and phrase entries, then calls ListConfigured or ListEntries, which copy the returned arrays,
// free them and check that failures leave the outputs empty. Tests that call the library directly
// release what they receive themselves. The fixture's allocator is shared by all of these calls,
// and TearDown fails a test that leaves a block alive.
struct Entry {
    uint32_t id;
    std::string phrase;
};

// A keyword table block with the given entries.
class Table {
public:
    // The block is zeroed before the phrases are copied without a terminator, so the zeros behind
    // each phrase end it. Phrases must therefore be shorter than the name field; nothing here
    // checks that.
    explicit Table(const std::vector<Entry>& entries) : bytes_(KeywordThresholdTableSize(entries.size()), 0) {
        table()->entry_count = static_cast<uint32_t>(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            KeywordEntry& entry = KeywordThresholdTableEntries(table())[i];
            entry.KeywordId = entries[i].id;
            std::memcpy(entry.KeywordIDStr, entries[i].phrase.data(), entries[i].phrase.size());
        }
    }
    // The pointer refers to the vector's storage, which is never resized after construction, so it
    // stays valid as long as the Table does.
    KeywordThresholdTable* table() { return reinterpret_cast<KeywordThresholdTable*>(bytes_.data()); }
    KeywordEntry& entry(size_t i) { return KeywordThresholdTableEntries(table())[i]; }

private:
    std::vector<uint8_t> bytes_;
};

// A keyword's language travels in param_a, which is what the lists below report as its language.
KeywordSpec Keyword(const std::string& name, uint16_t language) {
    KeywordSpec recipe;
    recipe.name = name;
    recipe.param_a = language;
    return recipe;
}

class ModelKeywords : public testing::Test {
protected:
    // Runs after each test of this fixture, so individual tests need no leak check of their own.
    void TearDown() override { EXPECT_EQ(allocator_.live, 0) << "every block was released"; }

    void SetModel(const ModelSpec& recipe) {
        bytes_ = kxtest::BuildModel(recipe);
        // The blob only points into bytes_. Tests that flip a byte there damage the model seen by
        // later calls, and new bytes always need a new blob.
        blob_ = SmlModelBlob{bytes_.data(), static_cast<uint32_t>(bytes_.size())};
    }

    struct Listed {
        HRESULT hr = E_UNEXPECTED;
        std::vector<uint32_t> ids;
        std::vector<uint16_t> languages;
    };
    // Ids and languages share one count here: element i of both belongs to the same match.
    Listed ListConfigured(Table& table) {
        Listed out;
        // A starting value that no test produces, so a failure that does not reset the count is
        // caught.
        uint32_t count = 77;
        uint32_t* ids = nullptr;
        uint16_t* languages = nullptr;
        out.hr = ListConfiguredKeywords(allocator_, &blob_, table.table(), &count, &ids, &languages);
        if (out.hr == S_OK) {
            out.ids.assign(ids, ids + count);
            out.languages.assign(languages, languages + count);
        } else {
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(ids, nullptr);
            EXPECT_EQ(languages, nullptr);
        }
        allocator_.Free(ids);
        allocator_.Free(languages);
        return out;
    }

    struct Entries {
        HRESULT hr = E_UNEXPECTED;
        std::vector<ModelEntryRecord> records;
    };
    // Table may be null, to test that case. The limits default to 8, more than the models here
    // need, so a test meets them only when it passes smaller ones.
    Entries ListEntries(Table* table, uint32_t max_num_keywords = 8, uint32_t max_num_users = 8) {
        Entries out;
        // The root is null because the model comes from the blob and no folder is read.
        const BaseModelStore store{allocator_, nullptr, max_num_keywords, max_num_users};
        ModelEntryRecord* records = nullptr;
        uint32_t count = 77;
        out.hr = ListModelEntries(store, &blob_, table != nullptr ? table->table() : nullptr, &records, &count);
        if (out.hr == S_OK) {
            out.records.assign(records, records + count);
        } else {
            EXPECT_EQ(records, nullptr);
            EXPECT_EQ(count, 0u);
        }
        allocator_.Free(records);
        return out;
    }

    CountingAllocator allocator_;
    std::vector<uint8_t> bytes_;
    SmlModelBlob blob_ = {};
};

TEST_F(ModelKeywords, PhrasesComeInModelOrderWithTheInfo) {
    SetModel({.keywords = {Keyword("hello", 0x0409), Keyword("computer", 0x0407)}, .users = {"KXUSER"}});
    SmlModelInfo* info = nullptr;
    char** phrases = nullptr;
    ASSERT_EQ(GetKeywordPhrases(allocator_, &blob_, &info, &phrases), S_OK);
    ASSERT_EQ(info->keyword_count, 2);
    EXPECT_EQ(info->user_count, 1);
    EXPECT_EQ(info->keyword_params[1], 0x0407);
    EXPECT_STREQ(phrases[0], "hello");
    EXPECT_STREQ(phrases[1], "computer");
    // This one call gives back the info and the phrases together. No user names were asked for,
    // hence the null.
    ReleaseModelNames(allocator_, info, phrases, nullptr);
}

TEST_F(ModelKeywords, PhrasesOfAModelThatDoesNotParse) {
    SetModel({});
    // The model begins with its magic, so changing the first byte is enough to make the parse
    // fail.
    bytes_[0] ^= 0xFF;
    SmlModelInfo* info = nullptr;
    char** phrases = nullptr;
    EXPECT_EQ(GetKeywordPhrases(allocator_, &blob_, &info, &phrases), E_FAIL);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(phrases, nullptr);
    const SmlModelBlob empty = {nullptr, 0};
    EXPECT_EQ(GetKeywordPhrases(allocator_, &empty, &info, &phrases), E_FAIL);
}

TEST_F(ModelKeywords, ConfiguredKeywordsPairEachPhraseWithEveryEntryNamingIt) {
    SetModel({.keywords = {Keyword("hello", 0x0409), Keyword("computer", 0x0407)}});
    // "computer" stands first in the table but second in the model, and "hello" is named twice.
    // The last two entries differ from it only by a capital letter and a trailing space.
    Table table({{7, "computer"}, {1, "hello"}, {5, "hello"}, {9, "Hello"}, {3, "hello "}});
    const Listed listed = ListConfigured(table);
    ASSERT_EQ(listed.hr, S_OK);
    // Model order first, then table order; names compare byte for byte.
    EXPECT_EQ(listed.ids, (std::vector<uint32_t>{1, 5, 7}));
    // The language comes from the model's keyword, so both matches of "hello" repeat 0x0409.
    EXPECT_EQ(listed.languages, (std::vector<uint16_t>{0x0409, 0x0409, 0x0407}));
}

TEST_F(ModelKeywords, ConfiguredKeywordsFailures) {
    SetModel({.keywords = {Keyword("hello", 0x0409)}});
    Table none({});
    EXPECT_EQ(ListConfigured(none).hr, E_FAIL) << "a table without entries";
    Table other({{1, "goodbye"}});
    EXPECT_EQ(ListConfigured(other).hr, E_FAIL) << "no phrase named";
    Table unterminated({{1, "hello"}});
    // Fills the rest of the field after the five letters of "hello", so no zero is left inside it.
    // Reading on past the field to find the end would leave the entry.
    std::memset(unterminated.entry(0).KeywordIDStr + 5, 'x', kConfigNameCapacity - 5);
    EXPECT_EQ(ListConfigured(unterminated).hr, E_FAIL) << "a phrase without its terminator names nothing";

    uint32_t count = 0;
    uint32_t* ids = nullptr;
    uint16_t* languages = nullptr;
    Table table({{1, "hello"}});
    EXPECT_EQ(ListConfiguredKeywords(allocator_, &blob_, nullptr, &count, &ids, &languages), E_FAIL);
    // The pointer is valid and only the size is zero, which must be enough to refuse the model.
    const SmlModelBlob empty = {bytes_.data(), 0};
    EXPECT_EQ(ListConfiguredKeywords(allocator_, &empty, table.table(), &count, &ids, &languages), E_FAIL);
}

TEST_F(ModelKeywords, UserNamesComeWithThePhrases) {
    SetModel({.keywords = {Keyword("hello", 0x0409)}});
    SmlModelInfo* info = nullptr;
    char** phrases = nullptr;
    char** users = nullptr;
    ASSERT_EQ(GetUserNames(allocator_, &blob_, &info, &phrases, &users), S_OK);
    EXPECT_EQ(users, nullptr) << "a model without users has no name array";
    // Has to happen before the second call, which overwrites the three pointers. The null users
    // array is passed along as it is.
    ReleaseModelNames(allocator_, info, phrases, users);

    SetModel({.keywords = {Keyword("hello", 0x0409)}, .users = {"KXUSER", "guest"}});
    ASSERT_EQ(GetUserNames(allocator_, &blob_, &info, &phrases, &users), S_OK);
    ASSERT_NE(users, nullptr);
    EXPECT_STREQ(users[0], "KXUSER");
    EXPECT_STREQ(users[1], "guest");
    ReleaseModelNames(allocator_, info, phrases, users);
}

TEST_F(ModelKeywords, EntriesListKeywordsInTableOrderThenTrainedPairs) {
    // The third user has no pair and must not show up in the list.
    SetModel({.keywords = {Keyword("hello", 0x0409), Keyword("computer", 0x0409), Keyword("lights", 0x0409)},
              .users = {"KXUSER", "guest", "idle"},
              .pairs = {{.user = 0, .keyword = 0}, {.user = 1, .keyword = 1}, {.user = 1, .keyword = 2}}});
    // The table leaves out "lights" and names "hello" twice, which separates the rules for keyword
    // records from those for pairs.
    Table table({{2, "computer"}, {1, "hello"}, {7, "hello"}});
    const Entries entries = ListEntries(&table);
    ASSERT_EQ(entries.hr, S_OK);
    struct Expected {
        uint32_t id;
        const char* phrase;
        const char* user;
        uint32_t pair;
    };
    // Three table entries and three pairs make six records. A pair takes the id of the first entry
    // naming its phrase, so "hello" gives 1 and not 7. "lights" has no entry and so no keyword
    // record, but its pair is still listed, with id 0.
    const std::vector<Expected> expected = {
        {2, "computer", "", 0},    {1, "hello", "", 0},         {7, "hello", "", 0},
        {1, "hello", "KXUSER", 1}, {2, "computer", "guest", 1}, {0, "lights", "guest", 1},
    };
    ASSERT_EQ(entries.records.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const ModelEntryRecord& record = entries.records[i];
        EXPECT_EQ(record.keyword_id, expected[i].id);
        EXPECT_STREQ(record.phrase, expected[i].phrase);
        EXPECT_STREQ(record.user, expected[i].user);
        EXPECT_EQ(record.pair, expected[i].pair);
        EXPECT_EQ(record.language, 0x0409);
        EXPECT_EQ(record.selected, 0u);
        EXPECT_EQ(record.reserved, 0u);
    }
}

TEST_F(ModelKeywords, EntriesOfAModelWithUsersButNoPairAreKeywordsOnly) {
    SetModel({.keywords = {Keyword("hello", 0x0407)}, .users = {"KXUSER"}});
    Table table({{4, "hello"}});
    const Entries entries = ListEntries(&table);
    ASSERT_EQ(entries.hr, S_OK);
    // A user counts only through a trained pair, so the single record comes from the table entry.
    ASSERT_EQ(entries.records.size(), 1u);
    EXPECT_EQ(entries.records[0].keyword_id, 4u);
    EXPECT_EQ(entries.records[0].language, 0x0407);
    EXPECT_EQ(entries.records[0].pair, 0u);
}

TEST_F(ModelKeywords, EntriesFailures) {
    SetModel({.keywords = {Keyword("hello", 0x0409), Keyword("computer", 0x0409)},
              .users = {"KXUSER"},
              .pairs = {{.user = 0, .keyword = 0}, {.user = 0, .keyword = 1}}});
    Table table({{1, "hello"}});
    // The model has a single user, so it is the number of trained pairs, not of users, that is
    // held against the limit.
    EXPECT_EQ(ListEntries(&table, 8, 1).hr, E_NOTIMPL) << "two trained pairs with MaxNumUsers 1";
    // The table names just one keyword; the limit applies to the two that the model contains.
    EXPECT_EQ(ListEntries(&table, 1, 8).hr, E_NOTIMPL) << "two keywords with MaxNumKeywords 1";
    // Two of each with limits of two: reaching a limit is allowed, exceeding it is not.
    EXPECT_EQ(ListEntries(&table, 2, 2).hr, S_OK);
    EXPECT_EQ(ListEntries(nullptr).hr, E_FAIL) << "no table";
    Table none({});
    EXPECT_EQ(ListEntries(&none).hr, E_FAIL) << "a table without entries";

    // This model has no pairs on purpose. A trained pair would be listed even without a table
    // entry, and the result would not be empty.
    SetModel({.keywords = {Keyword("hello", 0x0409)}});
    Table other({{1, "goodbye"}});
    EXPECT_EQ(ListEntries(&other).hr, ERROR_NO_MATCH) << "no record at all";

    const BaseModelStore store{allocator_, nullptr, 8, 8};
    ModelEntryRecord* records = nullptr;
    uint32_t count = 0;
    // A null model or output pointer gives E_POINTER, unlike the null table above, which gives
    // E_FAIL.
    EXPECT_EQ(ListModelEntries(store, nullptr, table.table(), &records, &count), E_POINTER);
    EXPECT_EQ(ListModelEntries(store, &blob_, table.table(), nullptr, &count), E_POINTER);
    bytes_[0] ^= 0xFF;
    EXPECT_EQ(ListEntries(&table).hr, E_FAIL) << "a model that does not parse";
}

TEST_F(ModelKeywords, EveryFailedAllocationIsOutOfMemoryWithNothingLeft) {
    SetModel({.keywords = {Keyword("hello", 0x0409), Keyword("computer", 0x0409)},
              .users = {"KXUSER", "guest"},
              .pairs = {{.user = 0, .keyword = 0}, {.user = 1, .keyword = 1}}});
    Table table({{1, "hello"}, {2, "computer"}});
    // The table names both keywords and there are two pairs, so this counting run covers the work
    // for both kinds of record.
    ASSERT_EQ(ListEntries(&table).hr, S_OK);
    long calls = allocator_.calls;
    for (long n = 1; n <= calls; ++n) {
        allocator_.calls = 0;
        allocator_.fail_at = n;
        EXPECT_EQ(ListEntries(&table).hr, E_OUTOFMEMORY) << "allocation " << n;
        // Blocks obtained before the failing one must be gone right after the call, not just by
        // the end of the test.
        EXPECT_EQ(allocator_.live, 0);
    }
    // The loop leaves fail_at on its last value. Without this reset the counting run for the
    // second function could fail at that allocation.
    allocator_.fail_at = 0;
    // Cleared as well, so that the number read below belongs to ListConfigured alone.
    allocator_.calls = 0;
    ASSERT_EQ(ListConfigured(table).hr, S_OK);
    calls = allocator_.calls;
    for (long n = 1; n <= calls; ++n) {
        allocator_.calls = 0;
        allocator_.fail_at = n;
        EXPECT_EQ(ListConfigured(table).hr, E_OUTOFMEMORY) << "allocation " << n;
        EXPECT_EQ(allocator_.live, 0);
    }
}

}  // namespace
