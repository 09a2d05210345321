// The locale table against the platform's published identifiers: the
// locales device makers ship models for, and the rules that tie a
// language-region locale to its neutral language.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <ostream>
#include <set>
#include <string>

#include "platform/locale_names.h"
#include "platform/locale_table.h"
#include "platform_test_support.h"

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "sr-Latn-RS" -> "sr", "es-ES_tradnl" -> "es".
std::string LanguageOf(const std::string& name) { return name.substr(0, name.find_first_of("-_")); }

const KxLocaleEntry* EntryOf(LCID lcid) {
    for (size_t i = 0; i < kKxLocaleTableSize; ++i) {
        if (kKxLocaleTable[i].lcid == lcid) return &kKxLocaleTable[i];
    }
    return nullptr;
}

struct WellKnownLocale {
    const char16_t* name;
    LCID lcid;
};

void PrintTo(const WellKnownLocale& locale, std::ostream* out) { *out << Narrow(locale.name); }

class WellKnownLocales : public ::testing::TestWithParam<WellKnownLocale> {};

// Both directions without the neutral flag, and the neutral language of the
// locale's primary language is in the table.
TEST_P(WellKnownLocales, HaveTheirPublishedIdentifier) {
    const WellKnownLocale& locale = GetParam();
    EXPECT_EQ(LocaleNameToLCID(locale.name, 0), locale.lcid);
    WCHAR name[LOCALE_NAME_MAX_LENGTH];
    ASSERT_GT(LCIDToLocaleName(locale.lcid, name, LOCALE_NAME_MAX_LENGTH, 0), 0);
    EXPECT_EQ(Narrow(name), Narrow(locale.name));
    const KxLocaleEntry* neutral = EntryOf(PRIMARYLANGID(locale.lcid));
    ASSERT_NE(neutral, nullptr) << "no neutral entry for the primary language";
    EXPECT_NE(neutral->default_lcid, 0u) << Narrow(neutral->name) << " is not marked neutral";
}

INSTANTIATE_TEST_SUITE_P(Table, WellKnownLocales,
                         ::testing::Values(WellKnownLocale{u"en-US", 0x0409}, WellKnownLocale{u"en-GB", 0x0809},
                                           WellKnownLocale{u"de-DE", 0x0407}, WellKnownLocale{u"fr-FR", 0x040C},
                                           WellKnownLocale{u"fr-CA", 0x0C0C}, WellKnownLocale{u"es-ES", 0x0C0A},
                                           WellKnownLocale{u"es-MX", 0x080A}, WellKnownLocale{u"ja-JP", 0x0411},
                                           WellKnownLocale{u"zh-CN", 0x0804}, WellKnownLocale{u"zh-TW", 0x0404},
                                           WellKnownLocale{u"ko-KR", 0x0412}, WellKnownLocale{u"pt-BR", 0x0416},
                                           WellKnownLocale{u"pt-PT", 0x0816}, WellKnownLocale{u"it-IT", 0x0410},
                                           WellKnownLocale{u"ru-RU", 0x0419}, WellKnownLocale{u"nl-NL", 0x0413},
                                           WellKnownLocale{u"sv-SE", 0x041D}, WellKnownLocale{u"nb-NO", 0x0414},
                                           WellKnownLocale{u"da-DK", 0x0406}, WellKnownLocale{u"fi-FI", 0x040B},
                                           WellKnownLocale{u"pl-PL", 0x0415}, WellKnownLocale{u"tr-TR", 0x041F},
                                           WellKnownLocale{u"ar-SA", 0x0401}, WellKnownLocale{u"he-IL", 0x040D},
                                           WellKnownLocale{u"hi-IN", 0x0439}, WellKnownLocale{u"th-TH", 0x041E},
                                           WellKnownLocale{u"cs-CZ", 0x0405}, WellKnownLocale{u"hu-HU", 0x040E},
                                           WellKnownLocale{u"el-GR", 0x0408}, WellKnownLocale{u"uk-UA", 0x0422}),
                         [](const auto& info) {
                             std::string name = Narrow(info.param.name);
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

// Languages of the published list that share a primary language identifier
// with another language and have no neutral entry of their own.
const std::set<std::string> kLanguagesWithoutNeutral = {"dz"};  // Dzongkha, under Tibetan's 0x51

// Neutral languages whose default locale is written with another language
// code: the neutral Norwegian stands for Bokmål.
const std::map<std::string, std::string> kNeutralSpelledOtherwise = {{"no", "nb"}};

TEST(LocaleTable, LanguageRegionLocalesBelongToANeutralOfTheirPrimaryLanguage) {
    // The language codes of the neutral entries, by primary language.
    std::map<LCID, std::set<std::string>> neutral_languages;
    for (size_t i = 0; i < kKxLocaleTableSize; ++i) {
        const KxLocaleEntry& entry = kKxLocaleTable[i];
        if (entry.default_lcid != 0)
            neutral_languages[PRIMARYLANGID(entry.lcid)].insert(LanguageOf(Narrow(entry.name)));
    }
    for (size_t i = 0; i < kKxLocaleTableSize; ++i) {
        const KxLocaleEntry& entry = kKxLocaleTable[i];
        if (entry.default_lcid != 0) continue;
        const std::string name = Narrow(entry.name);
        SCOPED_TRACE(name);
        EXPECT_NE(SUBLANGID(entry.lcid), 0) << "a language-region locale has a sublanguage";
        EXPECT_LT(SUBLANGID(entry.lcid), 0x18) << "sublanguages from 0x19 up are the script neutrals";
        const LCID primary = PRIMARYLANGID(entry.lcid);
        const KxLocaleEntry* neutral = EntryOf(primary);
        ASSERT_NE(neutral, nullptr) << "no neutral entry 0x" << std::hex << primary;
        EXPECT_NE(neutral->default_lcid, 0u);
        const std::string language = LanguageOf(name);
        if (kLanguagesWithoutNeutral.count(language) != 0) continue;
        EXPECT_EQ(neutral_languages[primary].count(language), 1u)
            << "the primary language 0x" << std::hex << primary << " is " << Narrow(neutral->name);
    }
}

TEST(LocaleTable, NeutralsStandForALocaleOfTheirOwnLanguage) {
    for (size_t i = 0; i < kKxLocaleTableSize; ++i) {
        const KxLocaleEntry& entry = kKxLocaleTable[i];
        if (entry.default_lcid == 0) continue;
        const std::string name = Narrow(entry.name);
        SCOPED_TRACE(name);
        // A language neutral is its bare primary language; a script neutral
        // (sr-Latn, zh-Hant …) takes a sublanguage from 0x19 up.
        EXPECT_TRUE(SUBLANGID(entry.lcid) == 0 || SUBLANGID(entry.lcid) >= 0x19) << std::hex << entry.lcid;
        const KxLocaleEntry* specific = EntryOf(entry.default_lcid);
        ASSERT_NE(specific, nullptr) << "default 0x" << std::hex << entry.default_lcid << " is not in the table";
        EXPECT_EQ(specific->default_lcid, 0u) << "the default is itself a language-region locale";
        EXPECT_EQ(PRIMARYLANGID(entry.default_lcid), PRIMARYLANGID(entry.lcid));
        std::string language = LanguageOf(name);
        auto respelled = kNeutralSpelledOtherwise.find(language);
        if (respelled != kNeutralSpelledOtherwise.end()) language = respelled->second;
        EXPECT_EQ(LanguageOf(Narrow(specific->name)), language) << "default " << Narrow(specific->name);
        // Without the neutral flag the calls answer the default locale.
        EXPECT_EQ(LocaleNameToLCID(entry.name, 0), entry.default_lcid);
        WCHAR answered[LOCALE_NAME_MAX_LENGTH];
        ASSERT_GT(LCIDToLocaleName(entry.lcid, answered, LOCALE_NAME_MAX_LENGTH, 0), 0);
        EXPECT_EQ(Narrow(answered), Narrow(specific->name));
    }
}

// A two- or three-letter lower-case language code first, within the
// platform's name length.
TEST(LocaleTable, NamesAreWellFormed) {
    for (size_t i = 0; i < kKxLocaleTableSize; ++i) {
        const std::string name = Narrow(kKxLocaleTable[i].name);
        EXPECT_LT(name.size(), static_cast<size_t>(LOCALE_NAME_MAX_LENGTH)) << name;
        const std::string language = LanguageOf(name);
        EXPECT_GE(language.size(), 2u) << name;
        EXPECT_LE(language.size(), 3u) << name;
        EXPECT_EQ(Lower(language), language) << name;
    }
}

}  // namespace
