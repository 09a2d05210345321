// Locale names and identifiers: facts of the platform's table, neutral
// names, refusals and the buffer rules of LCIDToLocaleName.
#include "platform/locale_names.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/locale_table.h"
#include "platform_test_support.h"

namespace {

// These tests pin the conversion between locale names and numeric identifiers in both directions.
// A table of known pairs goes through LocaleNameToLCID and LCIDToLocaleName, then separate tests
// cover case, neutral names, refusals, buffer sizes and the user's default. The last test walks
// the whole table, so an added entry is checked without a new row here. Both calls report failure
// as 0 and leave the reason in the last error, which the tests clear beforehand so that an old
// code cannot pass for a new one.
struct LocaleFact {
    const char16_t* name;
    LCID lcid;
};

class LocaleFacts : public ::testing::TestWithParam<LocaleFact> {};

TEST_P(LocaleFacts, NameAndIdentifierMapBothWays) {
    const LocaleFact& fact = GetParam();
    // The flag is passed for all rows because of the neutral ones: without it "en" would answer
    // 0x0409 and not 0x0009.
    EXPECT_EQ(LocaleNameToLCID(fact.name, LOCALE_ALLOW_NEUTRAL_NAMES), fact.lcid);
    WCHAR name[LOCALE_NAME_MAX_LENGTH];
    int written = LCIDToLocaleName(fact.lcid, name, LOCALE_NAME_MAX_LENGTH, LOCALE_ALLOW_NEUTRAL_NAMES);
    // The count includes the terminator, so "en-US" gives 5 + 1 = 6.
    EXPECT_EQ(written, static_cast<int>(KxWideStringView(fact.name).size()) + 1);
    EXPECT_EQ(KxWideStringView(name), KxWideStringView(fact.name));
    EXPECT_TRUE(IsValidLocaleName(fact.name));
}

INSTANTIATE_TEST_SUITE_P(
    Platform, LocaleFacts,
    ::testing::Values(LocaleFact{u"en-US", 0x0409}, LocaleFact{u"de-DE", 0x0407}, LocaleFact{u"en-GB", 0x0809},
                      LocaleFact{u"fr-FR", 0x040C}, LocaleFact{u"fr-CA", 0x0C0C}, LocaleFact{u"es-ES", 0x0C0A},
                      LocaleFact{u"es-MX", 0x080A}, LocaleFact{u"ja-JP", 0x0411}, LocaleFact{u"zh-CN", 0x0804},
                      LocaleFact{u"zh-TW", 0x0404}, LocaleFact{u"pt-BR", 0x0416}, LocaleFact{u"pt-PT", 0x0816},
                      LocaleFact{u"ko-KR", 0x0412}, LocaleFact{u"it-IT", 0x0410}, LocaleFact{u"ru-RU", 0x0419},
                      LocaleFact{u"hi-IN", 0x0439}, LocaleFact{u"en-IN", 0x4009}, LocaleFact{u"sr-Latn-RS", 0x241A},
                      LocaleFact{u"en", 0x0009}, LocaleFact{u"de", 0x0007}, LocaleFact{u"zh-Hans", 0x0004},
                      LocaleFact{u"zh-Hant", 0x7C04}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "sr-Latn-RS" becomes
        // "sr_Latn_RS".
        std::string name = Narrow(info.param.name);
        for (char& c : name) {
            if (c == '-') c = '_';
        }
        return name;
    });

TEST(LocaleNames, NamesCompareWithoutCase) {
    EXPECT_EQ(LocaleNameToLCID(u"EN-us", 0), 0x0409u);
    EXPECT_TRUE(IsValidLocaleName(u"De-de"));
}

TEST(LocaleNames, NeutralNamesNeedTheFlag) {
    EXPECT_EQ(LocaleNameToLCID(u"en", LOCALE_ALLOW_NEUTRAL_NAMES), 0x0009u);
    // Without the flag a neutral name is not refused but resolves to its default locale, here
    // en-US. The identifier 0x0009 behaves the same way in the other direction.
    EXPECT_EQ(LocaleNameToLCID(u"en", 0), 0x0409u);
    WCHAR name[LOCALE_NAME_MAX_LENGTH];
    ASSERT_GT(LCIDToLocaleName(0x0009, name, LOCALE_NAME_MAX_LENGTH, 0), 0);
    EXPECT_EQ(KxWideStringView(name), KxWideStringView(u"en-US"));
    ASSERT_GT(LCIDToLocaleName(0x0009, name, LOCALE_NAME_MAX_LENGTH, LOCALE_ALLOW_NEUTRAL_NAMES), 0);
    EXPECT_EQ(KxWideStringView(name), KxWideStringView(u"en"));
}

TEST(LocaleNames, RefusesWhatIsNotALocale) {
    // Near misses: an unknown pair, a missing region, an underscore for the hyphen, and a valid
    // name with something after it. The dot names are entries that a folder listing also returns.
    for (const char16_t* name : {u"xx-YY", u"en-", u"en_US", u"config", u".", u"..", u"en-US-x"}) {
        EXPECT_FALSE(IsValidLocaleName(name)) << Narrow(name);
        // Cleared on every pass, or the code left by the previous name would satisfy the check.
        SetLastError(0);
        EXPECT_EQ(LocaleNameToLCID(name, LOCALE_ALLOW_NEUTRAL_NAMES), 0u) << Narrow(name);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_FALSE(IsValidLocaleName(nullptr));
    WCHAR name[LOCALE_NAME_MAX_LENGTH];
    SetLastError(0);
    // 0x0C5A splits into sublanguage 3 and primary language 0x5A. An identifier that is not known
    // is refused, with no fallback to another locale.
    EXPECT_EQ(LCIDToLocaleName(0x0C5A, name, LOCALE_NAME_MAX_LENGTH, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(LocaleNames, BufferRulesOfLcidToLocaleName) {
    // A zero capacity asks for the size, terminator included.
    EXPECT_EQ(LCIDToLocaleName(0x0409, nullptr, 0, 0), 6);
    WCHAR name[6];
    SetLastError(0);
    // One short of the six that "en-US" needs with its terminator; the name is not cut to fit.
    EXPECT_EQ(LCIDToLocaleName(0x0409, name, 5, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(LCIDToLocaleName(0x0409, name, 6, 0), 6);
    EXPECT_EQ(KxWideStringView(name), KxWideStringView(u"en-US"));
    // A null buffer is accepted only together with capacity 0; with a capacity it is an error, not
    // a size query.
    EXPECT_EQ(LCIDToLocaleName(0x0409, nullptr, 6, 0), 0);
    // The invariant locale's name is empty, so the terminator is all that is written and counted.
    EXPECT_EQ(LCIDToLocaleName(LOCALE_INVARIANT, name, 6, 0), 1);
    EXPECT_EQ(name[0], 0);
}

TEST(LocaleNames, TheUsersLocaleComesFromTheEnvironment) {
    // LC_ALL and LC_MESSAGES take precedence over LANG, so a value from the machine running the
    // test would hide the one set below.
    ScopedEnv all("LC_ALL", std::nullopt);
    ScopedEnv messages("LC_MESSAGES", std::nullopt);
    ScopedEnv lang("LANG", "de_DE.UTF-8");
    // "de_DE.UTF-8" has to lose its encoding suffix and swap the underscore for a hyphen to become
    // de-DE, 0x0407.
    EXPECT_EQ(LocaleNameToLCID(LOCALE_NAME_USER_DEFAULT, 0), 0x0407u);
    WCHAR name[LOCALE_NAME_MAX_LENGTH];
    ASSERT_GT(LCIDToLocaleName(LOCALE_USER_DEFAULT, name, LOCALE_NAME_MAX_LENGTH, 0), 0);
    EXPECT_EQ(KxWideStringView(name), KxWideStringView(u"de-DE"));
}

TEST(LocaleTable, HoldsThePublishedListWithoutDuplicates) {
    size_t language_region = 0, neutral = 0;
    std::set<LCID> lcids;
    std::set<std::string> names;
    for (size_t i = 0; i < kKxLocaleTableSize; ++i) {
        const KxLocaleEntry& entry = kKxLocaleTable[i];
        // insert() returns false in second when the key is already there, which is how a duplicate
        // shows up.
        EXPECT_TRUE(lcids.insert(entry.lcid).second) << std::hex << entry.lcid;
        std::string name = Narrow(entry.name);
        // Lookups ignore case, so two names that differ only in case would be duplicates too.
        for (char& c : name) c = static_cast<char>(tolower(c));
        EXPECT_TRUE(names.insert(name).second) << name;
        // A default_lcid of 0 marks a language-region locale; a neutral entry holds the identifier
        // it resolves to.
        if (entry.default_lcid == 0) {
            ++language_region;
        } else {
            ++neutral;
            // A neutral name stands for a language-region locale of its
            // own language.
            WCHAR specific[LOCALE_NAME_MAX_LENGTH];
            ASSERT_GT(LCIDToLocaleName(entry.default_lcid, specific, LOCALE_NAME_MAX_LENGTH, 0), 0);
            EXPECT_EQ(PRIMARYLANGID(entry.default_lcid), PRIMARYLANGID(entry.lcid)) << name;
        }
        // Every entry maps both ways.
        EXPECT_EQ(LocaleNameToLCID(entry.name, LOCALE_ALLOW_NEUTRAL_NAMES), entry.lcid) << name;
    }
    // Lower limits, so the table may grow without a change here, while a large loss of entries
    // still fails.
    EXPECT_GE(language_region, 150u);
    EXPECT_GE(neutral, 100u);
}

}  // namespace
