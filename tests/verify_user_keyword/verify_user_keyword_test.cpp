// VerifyUserKeyword through the module's COM interface, as the platform
// drives it: the registry names the base model root, GetCapabilities runs
// first, the recording arrives in an IMFMediaBuffer, and the language's
// base model is a real keyword model (the test-support trainer's).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/media_foundation.h"
#include "platform/task_memory.h"
#include "sml/sml.h"
#include "tests/adapter/module_fixture.h"
#include "tests/support/base_model_store.h"
#include "tests/support/keyword_trainer.h"

namespace {

constexpr LANGID kEnglish = 0x0409;
constexpr LANGID kGerman = 0x0407;
constexpr KEYWORDID kKeywordId = static_cast<KEYWORDID>(7);
// ERROR_NO_MATCH, the plain value of "keyword not in the recording".
constexpr HRESULT kNoMatch = 1169;

kxtest::SyntheticKeyword Keyword() { return kxtest::MakeSyntheticKeyword({.seed = 1}); }

// The trained model, built once for the whole program.
const kxtest::TrainedModel& Trained() {
    static const kxtest::TrainedModel model = kxtest::TrainKeywordModel({.keyword = Keyword(), .name = "tritone"});
    return model;
}

std::vector<int16_t> ClearRecording(uint32_t seed) {
    return kxtest::MakeKeywordStream(Keyword(), {.seed = (1u << 20) + seed, .snr_db = 25.0}).samples;
}

class VerifyUserKeyword : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        adapter_ = NewAdapter();
        ASSERT_NE(adapter_, nullptr);
    }
    void TearDown() override {
        for (IMFMediaBuffer* buffer : buffers_) buffer->Release();
        EXPECT_EQ(adapter_->Release(), 0u);
        ModuleTest::TearDown();
    }

    // A language folder whose model is the trained keyword model with the
    // keyword's language parameter set to `model_language`.
    void AddLanguage(const std::string& name, LANGID model_language, uint32_t user_recording_level,
                     std::vector<kxtest::ConfiguredKeyword> keywords = {{7, "tritone"}},
                     uint32_t keyword_level = kxtest::LanguageFolder{}.keyword_conf_lvl) {
        kxtest::LanguageFolder folder;
        folder.name = name;
        folder.model = Trained().recipe;
        folder.model.keywords[0].param_a = model_language;
        folder.keywords = std::move(keywords);
        folder.user_recording_conf_lvl = user_recording_level;
        folder.keyword_conf_lvl = keyword_level;
        store_.Add(folder);
    }

    void Configure() {
        std::string root = store_.root().string(), escaped;
        for (char c : root) {
            if (c == '\\' || c == '"') escaped += '\\';
            escaped += c;
        }
        std::ofstream(registry_, std::ios::binary | std::ios::trunc)
            << "Windows Registry Editor Version 5.00\r\n\r\n"
               "[HKEY_LOCAL_MACHINE\\System\\ControlSet001\\Control\\KxVedraSoundModelDll\\Config]\r\n"
               "\"MaxNumKeywords\"=dword:00000004\r\n\"MaxNumUsers\"=dword:00000002\r\n"
               "\"BaseSoundModelRootDirPath\"=\""
            << escaped << "\"\r\n";
    }

    // GetCapabilities as the platform calls it before any enrollment.
    void Capabilities() {
        BOOL supports = FALSE;
        KEYWORDID* ids = nullptr;
        LANGID* languages = nullptr;
        ULONG id_count = 0, language_count = 0;
        IMFMediaType* type = nullptr;
        ASSERT_EQ(adapter_->GetCapabilities(&supports, &ids, &id_count, &languages, &language_count, &type), S_OK);
        type->Release();
        CoTaskMemFree(ids);
        CoTaskMemFree(languages);
    }

    IMFMediaBuffer* Buffer(const void* bytes, DWORD length) {
        IMFMediaBuffer* buffer = nullptr;
        EXPECT_EQ(MFCreateMemoryBuffer(length == 0 ? 16 : length, &buffer), S_OK);
        BYTE* data = nullptr;
        DWORD max = 0, current = 0;
        EXPECT_EQ(buffer->Lock(&data, &max, &current), S_OK);
        if (length != 0) std::memcpy(data, bytes, length);
        buffer->Unlock();
        buffer->SetCurrentLength(length);
        buffers_.push_back(buffer);
        return buffer;
    }
    IMFMediaBuffer* Buffer(const std::vector<int16_t>& samples) {
        return Buffer(samples.data(), DWORD(samples.size() * sizeof(int16_t)));
    }

    HRESULT Verify(IMFMediaBuffer* recording, LANGID language = kEnglish, KEYWORDID id = kKeywordId,
                   LONG end_byte_position = 0) {
        return adapter_->VerifyUserKeyword(nullptr, id, language, end_byte_position, recording);
    }

    // A ready enrollment setting: English with the given level, capabilities read.
    void Ready(uint32_t user_recording_level = 50) {
        AddLanguage("en-US", kEnglish, user_recording_level);
        Configure();
        Capabilities();
    }

    IKeywordDetectorOemAdapter* adapter_ = nullptr;
    kxtest::BaseModelStoreFolder store_;
    std::vector<IMFMediaBuffer*> buffers_;
};

TEST_F(VerifyUserKeyword, AcceptsAClearRecordingOfTheKeyword) {
    Ready();
    for (uint32_t seed : {1u, 2u, 3u}) EXPECT_EQ(Verify(Buffer(ClearRecording(seed))), S_OK) << "seed " << seed;
}

TEST_F(VerifyUserKeyword, RefusesNoiseAndOtherSounds) {
    Ready();
    for (uint32_t seed : {1u, 2u}) {
        for (bool others : {false, true}) {
            const kxtest::SyntheticStream noise =
                kxtest::MakeNoiseStream(2500.0, {.seed = (1u << 20) + seed, .other_sounds = others});
            EXPECT_EQ(Verify(Buffer(noise.samples)), E_FAIL) << "seed " << seed << (others ? " with other sounds" : "");
        }
    }
    const kxtest::SyntheticStream reversed =
        kxtest::MakeKeywordStream(kxtest::Reversed(Keyword()), {.seed = (1u << 20) + 4, .snr_db = 25.0});
    EXPECT_EQ(Verify(Buffer(reversed.samples)), E_FAIL) << "the keyword's sounds in reverse order";
}

// The confidence is at most 99, so a level of 100 refuses every recording,
// and a level of 0 accepts what the detector found at all.
TEST_F(VerifyUserKeyword, ComparesTheConfidenceWithTheConfiguredLevel) {
    AddLanguage("en-US", kEnglish, 100);
    AddLanguage("de-DE", kGerman, 0);
    Configure();
    Capabilities();
    IMFMediaBuffer* clear = Buffer(ClearRecording(1));
    EXPECT_EQ(Verify(clear, kEnglish), E_FAIL);
    EXPECT_EQ(Verify(clear, kGerman), S_OK);
}

// The highest level at which the trained model finds the keyword in
// `samples`, or -1.
int HighestLevelFound(std::vector<int16_t> samples) {
    const SmlModelBlob blob{const_cast<uint8_t*>(Trained().blob.data()), uint32_t(Trained().blob.size())};
    const SmlRecording recording{samples.data(), uint32_t(samples.size())};
    int highest = -1;
    for (uint32_t level = 0; level <= 99; ++level) {
        int32_t position = 0;
        if (sml_get_keyword_end_position_at_level(&blob, "tritone", &recording, level, &position) == 0)
            highest = int(level);
    }
    return highest;
}

// The keyword must be found at the level the detector will be armed with
// for the enrolled user, the config's KEYWORD_CONF_LVL: a recording whose
// keyword reaches level H passes with H and is refused with H + 1. A config
// without a keyword level (0) keeps the default search at 69, which refuses
// the keyword's sounds in reverse order; a level above 99 is taken as 99.
TEST_F(VerifyUserKeyword, FindsTheKeywordAtTheConfiguredKeywordLevel) {
    const std::vector<int16_t> samples = ClearRecording(5);
    const int highest = HighestLevelFound(samples);
    ASSERT_GE(highest, 69) << "a clear recording the default search finds";
    ASSERT_LT(highest, 99) << "a clear recording that does not reach level 99";
    std::vector<int16_t> top;
    for (uint32_t seed = 1; seed < 20 && top.empty(); ++seed)
        if (HighestLevelFound(ClearRecording(seed)) == 99) top = ClearRecording(seed);
    ASSERT_FALSE(top.empty()) << "a clear recording that reaches level 99";

    AddLanguage("en-US", kEnglish, 0, {{7, "tritone"}}, uint32_t(highest));
    AddLanguage("de-DE", kGerman, 0, {{7, "tritone"}}, uint32_t(highest + 1));
    AddLanguage("fr-FR", 0x040C, 0, {{7, "tritone"}}, 0);
    AddLanguage("it-IT", 0x0410, 0, {{7, "tritone"}}, 150);
    Configure();
    Capabilities();
    IMFMediaBuffer* clear = Buffer(samples);
    EXPECT_EQ(Verify(clear, kEnglish), S_OK);
    EXPECT_EQ(Verify(clear, kGerman), E_FAIL);
    EXPECT_EQ(Verify(clear, 0x040C), S_OK);
    EXPECT_EQ(Verify(clear, 0x0410), E_FAIL);
    EXPECT_EQ(Verify(Buffer(top), 0x0410), S_OK) << "150 is searched as 99";
    const kxtest::SyntheticStream reversed =
        kxtest::MakeKeywordStream(kxtest::Reversed(Keyword()), {.seed = (1u << 20) + 4, .snr_db = 25.0});
    EXPECT_EQ(Verify(Buffer(reversed.samples), 0x040C), E_FAIL) << "no level: the default search";
}

TEST_F(VerifyUserKeyword, ChoosesOnlyAConfiguredKeywordOfTheLanguage) {
    AddLanguage("en-US", kEnglish, 0);
    AddLanguage("de-DE", kEnglish, 0);  // its model's keyword claims English
    AddLanguage("fr-FR", 0x040C, 0, {{8, "tritone"}});
    Configure();
    Capabilities();
    IMFMediaBuffer* clear = Buffer(ClearRecording(2));
    EXPECT_EQ(Verify(clear, kEnglish), S_OK);
    EXPECT_EQ(Verify(clear, kGerman), E_FAIL) << "the phrase matches, the keyword's language does not";
    EXPECT_EQ(Verify(clear, 0x040C, kKeywordId), E_FAIL) << "no entry with this KEYWORDID";
    EXPECT_EQ(Verify(clear, 0x040C, static_cast<KEYWORDID>(8)), S_OK);
}

TEST_F(VerifyUserKeyword, IgnoresTheKeywordEndBytePosition) {
    Ready();
    IMFMediaBuffer* clear = Buffer(ClearRecording(3));
    for (LONG position : {LONG(-1), LONG(0), LONG(1) << 30})
        EXPECT_EQ(Verify(clear, kEnglish, kKeywordId, position), S_OK);
}

TEST_F(VerifyUserKeyword, ReportsTheStoresFailureForAMissingLanguage) {
    Ready();
    const HRESULT result = Verify(Buffer(ClearRecording(1)), 0x0411);
    EXPECT_NE(result, S_OK);
    EXPECT_NE(result, kNoMatch);
}

TEST_F(VerifyUserKeyword, RefusesBadArgumentsAndEmptyBuffers) {
    Ready();
    const std::vector<int16_t> samples = ClearRecording(1);
    EXPECT_EQ(Verify(nullptr), E_POINTER);
    EXPECT_EQ(Verify(Buffer(samples), kEnglish, static_cast<KEYWORDID>(0)), E_INVALIDARG);
    EXPECT_EQ(Verify(Buffer(samples), 0), E_INVALIDARG);
    EXPECT_EQ(Verify(Buffer(nullptr, 0)), E_INVALIDARG);
    EXPECT_EQ(Verify(Buffer(samples.data(), 3)), E_FAIL) << "3 bytes: one sample, no keyword";
    EXPECT_EQ(Verify(Buffer(samples.data(), 1)), E_FAIL) << "1 byte: no sample";
}

// Before GetCapabilities the object knows neither the root nor the sample size.
TEST_F(VerifyUserKeyword, FailsBeforeCapabilitiesWereRead) {
    AddLanguage("en-US", kEnglish, 0);
    Configure();
    EXPECT_EQ(Verify(Buffer(ClearRecording(1))), E_FAIL);
}

// A buffer that can be locked again after the call was unlocked by it.
TEST_F(VerifyUserKeyword, LeavesTheBufferUnlocked) {
    Ready();
    IMFMediaBuffer* clear = Buffer(ClearRecording(1));
    ASSERT_EQ(Verify(clear), S_OK);
    ASSERT_EQ(Verify(Buffer(nullptr, 0)), E_INVALIDARG);
    BYTE* data = nullptr;
    DWORD max = 0, current = 0;
    EXPECT_EQ(clear->Lock(&data, &max, &current), S_OK);
    EXPECT_EQ(clear->Unlock(), S_OK);
    EXPECT_EQ(clear->Unlock(), MF_E_INVALIDREQUEST) << "exactly one lock was outstanding";
}

}  // namespace
