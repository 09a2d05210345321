// GetCapabilities through the module's COM interface, as the platform calls
// it: configuration from the registry, a real base model store on disk, the
// media type read back through its attributes, the arrays in task memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/media_foundation.h"
#include "platform/task_memory.h"
#include "tests/adapter/module_fixture.h"
#include "tests/support/base_model_store.h"

namespace {

using kxtest::MakeLanguageFolder;

// The outputs of one call; the arrays are released with CoTaskMemFree as the
// platform releases them.
struct Capabilities {
    HRESULT hr = E_UNEXPECTED;
    // Neither TRUE nor FALSE, so a call that leaves the output alone can be told from one that
    // writes either value.
    BOOL supports = 7;
    std::vector<KEYWORDID> ids;
    std::vector<LANGID> languages;
    // Filled in only when the call fails; after a success it stays false whatever the arrays hold.
    bool arrays_null = false;
    bool media_type_null = false;
    UINT32 channels = 0, rate = 0, average_bytes = 0, block_alignment = 0, bits = 0;
    GUID major = {}, subtype = {};
};

class GetCapabilities : public ModuleTest {
protected:
    // The base fixture has to run first, because the adapter comes from the module it sets up.
    // TearDown goes the other way round.
    void SetUp() override {
        ModuleTest::SetUp();
        adapter_ = NewAdapter();
        ASSERT_NE(adapter_, nullptr);
    }
    void TearDown() override {
        // A count of zero shows that no call in the test left a reference to the adapter behind.
        EXPECT_EQ(adapter_->Release(), 0u);
        ModuleTest::TearDown();
    }

    // Writes the configuration key with the given values (an empty string
    // leaves the value out).
    void Configure(const std::string& max_keywords, const std::string& max_users, const std::string& root) {
        // Builds the whole registry file anew and truncates the old one, so a value set by an
        // earlier Configure does not survive. Binary mode keeps the \r\n line ends exactly as
        // written.
        std::string text =
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\System\\ControlSet001\\Control\\KxVedraSoundModelDll\\Config]\r\n";
        // The argument is pasted after dword:, which is read as hexadecimal, so callers pass eight
        // hex digits such as 00000004.
        if (!max_keywords.empty()) text += "\"MaxNumKeywords\"=dword:" + max_keywords + "\r\n";
        if (!max_users.empty()) text += "\"MaxNumUsers\"=dword:" + max_users + "\r\n";
        if (!root.empty()) {
            std::string escaped;
            // Registry file strings use the backslash as their escape character, so a backslash or
            // quote in the path gets one in front: C:\store is written as C:\\store.
            for (char c : root) {
                if (c == '\\' || c == '"') escaped += '\\';
                escaped += c;
            }
            text += "\"BaseSoundModelRootDirPath\"=\"" + escaped + "\"\r\n";
        }
        std::ofstream(registry_, std::ios::binary | std::ios::trunc) << text;
    }
    void Configure(const std::string& root) { Configure("00000004", "00000002", root); }

    // Makes one call and gathers its outputs. Every pointer and count starts as garbage, so an
    // output that the call must set but forgets shows up in the checks. On success the arrays are
    // copied before they are freed and the media type is released; on failure there is nothing to
    // free, and the lists must be null with zero counts.
    Capabilities Call() {
        Capabilities out;
        KEYWORDID* ids = reinterpret_cast<KEYWORDID*>(this);  // garbage the call must replace
        LANGID* languages = reinterpret_cast<LANGID*>(this);
        ULONG id_count = 99, language_count = 99;
        IMFMediaType* type = reinterpret_cast<IMFMediaType*>(this);
        out.hr = adapter_->GetCapabilities(&out.supports, &ids, &id_count, &languages, &language_count, &type);
        out.media_type_null = type == nullptr;
        // Compares with S_OK exactly. The failure codes expected in this file include plain Win32
        // values such as ERROR_FILE_NOT_FOUND, which are positive and would pass a SUCCEEDED test.
        if (out.hr == S_OK) {
            out.ids.assign(ids, ids + id_count);
            out.languages.assign(languages, languages + language_count);
            EXPECT_EQ(type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &out.channels), S_OK);
            EXPECT_EQ(type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &out.rate), S_OK);
            EXPECT_EQ(type->GetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, &out.average_bytes), S_OK);
            EXPECT_EQ(type->GetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, &out.block_alignment), S_OK);
            EXPECT_EQ(type->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &out.bits), S_OK);
            EXPECT_EQ(type->GetGUID(MF_MT_MAJOR_TYPE, &out.major), S_OK);
            EXPECT_EQ(type->GetGUID(MF_MT_SUBTYPE, &out.subtype), S_OK);
            EXPECT_EQ(type->Release(), 0u) << "the caller holds the only reference";
            CoTaskMemFree(ids);
            CoTaskMemFree(languages);
        } else {
            out.arrays_null = ids == nullptr && languages == nullptr && id_count == 0 && language_count == 0;
        }
        return out;
    }

    IKeywordDetectorOemAdapter* adapter_ = nullptr;
    kxtest::BaseModelStoreFolder store_;
};

TEST_F(GetCapabilities, ReportsTheStoresKeywordsLanguagesAndTheCaptureFormat) {
    store_.Add(MakeLanguageFolder("en-US", 0x0409, {{1, "hello"}, {2, "computer"}}));
    store_.Add(MakeLanguageFolder("de-DE", 0x0407, {{3, "hallo"}}));
    // Built with the same helper as the others but under a folder name that is not a language tag.
    // Its keyword 4 must not appear in the result.
    store_.Add(MakeLanguageFolder("models", 0x0409, {{4, "hello"}}));
    Configure(store_.root().string());

    const Capabilities caps = Call();
    ASSERT_EQ(caps.hr, S_OK);
    EXPECT_EQ(caps.supports, TRUE);
    // The German folder was added second yet its keyword comes first, so the order of adding does
    // not decide the result. The two English ids keep their order within the language.
    EXPECT_EQ(caps.ids, (std::vector<KEYWORDID>{static_cast<KEYWORDID>(3), static_cast<KEYWORDID>(1),
                                                static_cast<KEYWORDID>(2)}));
    EXPECT_EQ(caps.languages, (std::vector<LANGID>{0x0407, 0x0409}));
    EXPECT_TRUE(IsEqualGUID(caps.major, MFMediaType_Audio));
    EXPECT_TRUE(IsEqualGUID(caps.subtype, MFAudioFormat_PCM));
    EXPECT_EQ(caps.channels, 1u);
    EXPECT_EQ(caps.rate, 16000u);
    EXPECT_EQ(caps.average_bytes, 64000u);
    EXPECT_EQ(caps.block_alignment, 4u);
    EXPECT_EQ(caps.bits, 16u);
}

// Ids are not made unique across languages. The two arrays are not parallel either: in the test
// above three ids go with two languages, one entry for each language and not for each keyword.
TEST_F(GetCapabilities, TwoLanguagesWithTheSameKeywordIdReportItTwice) {
    store_.Add(MakeLanguageFolder("en-US", 0x0409, {{1, "hello"}}));
    store_.Add(MakeLanguageFolder("fr-FR", 0x040C, {{1, "bonjour"}}));
    Configure(store_.root().string());
    const Capabilities caps = Call();
    ASSERT_EQ(caps.hr, S_OK);
    EXPECT_EQ(caps.ids.size(), 2u);
    EXPECT_EQ(caps.ids[0], 1u);
    EXPECT_EQ(caps.ids[1], 1u);
    EXPECT_EQ(caps.languages.size(), 2u);
}

TEST_F(GetCapabilities, ConfigurationAndStoreFailures) {
    store_.Add(MakeLanguageFolder("en-US", 0x0409, {{1, "hello"}}));
    store_.WriteFile("a-file", std::string("x"));
    kxtest::BaseModelStoreFolder empty_store;
    // The folder is named es-ES but its keywords carry 0x0409, the id of en-US. The mismatch
    // leaves the store without a usable keyword, which gives E_FAIL and not a path error.
    empty_store.Add(MakeLanguageFolder("es-ES", 0x0409, {{1, "hola"}}));  // keywords of another language
    const std::string root = store_.root().string();
    // One slash and 100 letters make 101 characters, and the expected error is about the length,
    // not about the folder being absent.
    const std::string long_root = "/" + std::string(100, 'r');

    struct Case {
        const char* name;
        std::string max_keywords, max_users, root;
        HRESULT expected;
    };
    // Each row spoils one thing and keeps the rest valid, so the expected code can be tied to its
    // cause. In the last row the limit is 0 while the store holds one keyword.
    const std::vector<Case> cases = {
        {"no configuration at all", "", "", "", ERROR_FILE_NOT_FOUND},
        {"no MaxNumKeywords", "", "00000002", root, ERROR_FILE_NOT_FOUND},
        {"no MaxNumUsers", "00000004", "", root, ERROR_FILE_NOT_FOUND},
        {"no root", "00000004", "00000002", "", ERROR_FILE_NOT_FOUND},
        {"a root that is a file", "00000004", "00000002", root + "/a-file", ERROR_PATH_NOT_FOUND},
        {"a root that does not exist", "00000004", "00000002", root + "/gone", ERROR_PATH_NOT_FOUND},
        {"a root of 101 characters", "00000004", "00000002", long_root, ERROR_MORE_DATA},
        {"no folder yields a keyword", "00000004", "00000002", empty_store.root().string(), E_FAIL},
        {"a config with more keywords than MaxNumKeywords", "00000000", "00000002", root, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves out the Config key itself. Configure with three empty strings would still write
        // the key, only without values, and that is a different case.
        if (c.max_keywords.empty() && c.max_users.empty() && c.root.empty()) {
            std::ofstream(registry_, std::ios::trunc) << "Windows Registry Editor Version 5.00\r\n\r\n";
        } else {
            Configure(c.max_keywords, c.max_users, c.root);
        }
        const Capabilities caps = Call();
        EXPECT_EQ(caps.hr, c.expected);
        EXPECT_TRUE(caps.media_type_null) << "the media type is released and cleared";
        EXPECT_TRUE(caps.arrays_null) << "the lists are empty";
        EXPECT_EQ(caps.supports, 7) << "SupportsUserModels is not written";
    }
}

TEST_F(GetCapabilities, EachCallReadsTheConfigurationAgain) {
    store_.Add(MakeLanguageFolder("en-US", 0x0409, {{1, "hello"}}));
    kxtest::BaseModelStoreFolder other;
    other.Add(MakeLanguageFolder("de-DE", 0x0407, {{8, "hallo"}}));
    Configure(store_.root().string());
    ASSERT_EQ(Call().ids, (std::vector<KEYWORDID>{static_cast<KEYWORDID>(1)}));
    // The same adapter is used throughout, so the new result shows that neither the root nor the
    // keywords are kept from the first call.
    Configure(other.root().string());
    const Capabilities caps = Call();
    ASSERT_EQ(caps.hr, S_OK);
    EXPECT_EQ(caps.ids, (std::vector<KEYWORDID>{static_cast<KEYWORDID>(8)}));
    EXPECT_EQ(caps.languages, (std::vector<LANGID>{0x0407}));
    // A store that vanished between calls.
    std::filesystem::remove_all(other.root());
    // The registry still names the removed folder, so the error must come from looking at the disk
    // again.
    EXPECT_EQ(Call().hr, ERROR_PATH_NOT_FOUND);
    Configure(store_.root().string());
    EXPECT_EQ(Call().hr, S_OK) << "a later call recovers";
}

}  // namespace
