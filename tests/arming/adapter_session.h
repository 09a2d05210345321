// A session with the module as the platform holds it: the module loaded
// through the host path, a registry of its own with the adapter's settings,
// a base model store on disk, an adapter object that has answered
// GetCapabilities, and helpers for the user model data stream, the arming
// pattern and the detection result. Shared by the arming, enrollment and
// whole-road tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "adapter/arming_pattern.h"
#include "adapter/detection_result.h"
#include "platform/stream.h"
#include "platform/task_memory.h"
#include "sml/sml.h"
#include "store/model_config.h"
#include "store/user_model_stream.h"
#include "tests/adapter/module_fixture.h"
#include "tests/support/base_model_store.h"
#include "tests/support/model_builder.h"

namespace kxarming {

inline constexpr HRESULT kGenFailure = static_cast<HRESULT>(0x8007001Fu);
inline constexpr HRESULT kRetry = static_cast<HRESULT>(0x800704D5u);
inline constexpr LANGID kEnglish = 0x0409;
inline constexpr LANGID kGerman = 0x0407;

// The registry values of the configuration key; nullopt leaves one out.
struct Settings {
    std::optional<uint32_t> max_num_keywords = 8;
    std::optional<uint32_t> max_num_users = 8;
    std::optional<uint32_t> app_id = 0x1234;
    std::optional<uint32_t> power_type = 7;
    std::optional<uint32_t> detection_mode = std::nullopt;
    std::optional<uint32_t> dump = std::nullopt;
};

// One section of a user model data stream.
struct Section {
    LANGID language = kEnglish;
    uint32_t model_version = 1;
    std::vector<uint8_t> table;  // a KeywordThresholdTable block
    std::vector<uint8_t> model;
};

// A KeywordThresholdTable block: the levels and the entries.
inline std::vector<uint8_t> TableBytes(const std::vector<kxtest::ConfiguredKeyword>& keywords,
                                       uint32_t keyword_only = 60, uint32_t user_recording = 50, uint32_t keyword = 55,
                                       uint32_t user = 45) {
    std::vector<uint8_t> bytes(KeywordThresholdTableSize(keywords.size()), 0);
    KeywordThresholdTable table = {keyword_only, user_recording, keyword, user, static_cast<uint32_t>(keywords.size())};
    std::memcpy(bytes.data(), &table, sizeof(table));
    for (size_t i = 0; i < keywords.size(); ++i) {
        KeywordEntry entry = {};
        entry.KeywordId = keywords[i].id;
        std::memcpy(entry.KeywordIDStr, keywords[i].phrase.data(), keywords[i].phrase.size());
        std::memcpy(bytes.data() + sizeof(table) + i * sizeof(entry), &entry, sizeof(entry));
    }
    return bytes;
}

// The table a language folder's configuration gives.
inline std::vector<uint8_t> TableOf(const kxtest::LanguageFolder& folder) {
    return TableBytes(folder.keywords, folder.keyword_only_conf_lvl, folder.user_recording_conf_lvl,
                      folder.keyword_conf_lvl, folder.user_conf_lvl);
}

// A stream's bytes as the adapter writes them: the header, then the sections.
inline std::vector<uint8_t> StreamBytes(const std::vector<Section>& sections) {
    std::vector<uint8_t> bytes(sizeof(UserModelStreamHeader), 0);
    UserModelStreamHeader header = {kUserModelStreamMagic, 32, kUserModelStreamVersion, {}};
    for (const Section& section : sections) {
        UserModelSectionHeader head = {};
        head.magic = kUserModelSectionMagic;
        head.payload_size = static_cast<uint32_t>(section.table.size() + section.model.size());
        head.model_version = section.model_version;
        head.language = section.language;
        head.type = CLSID_KxVedraSoundModel;
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(&head);
        bytes.insert(bytes.end(), raw, raw + sizeof(head));
        bytes.insert(bytes.end(), section.table.begin(), section.table.end());
        bytes.insert(bytes.end(), section.model.begin(), section.model.end());
        header.length += 32 + head.payload_size;
    }
    std::memcpy(bytes.data(), &header, sizeof(header));
    return bytes;
}

inline IStream* NewStream(const std::vector<uint8_t>& bytes = {}) {
    return SHCreateMemStream(bytes.empty() ? nullptr : bytes.data(), static_cast<UINT>(bytes.size()));
}

// Everything a stream holds, read from the start; its position is kept.
inline std::vector<uint8_t> ReadStream(IStream* stream) {
    STATSTG stat = {};
    EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    std::vector<uint8_t> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    LARGE_INTEGER zero = {};
    ULARGE_INTEGER position = {};
    EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_CUR, &position), S_OK);
    EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    ULONG read = 0;
    if (!bytes.empty()) {
        EXPECT_EQ(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read), S_OK);
    }
    EXPECT_EQ(read, bytes.size());
    LARGE_INTEGER back = {};
    back.QuadPart = static_cast<LONGLONG>(position.QuadPart);
    EXPECT_EQ(stream->Seek(back, STREAM_SEEK_SET, nullptr), S_OK);
    return bytes;
}

// The sections of a stream's bytes, walked as the adapter walks them.
inline std::vector<Section> SectionsOf(const std::vector<uint8_t>& bytes) {
    std::vector<Section> sections;
    size_t at = 32;
    while (at + 32 <= bytes.size()) {
        UserModelSectionHeader head;
        std::memcpy(&head, bytes.data() + at, sizeof(head));
        if (head.magic != kUserModelSectionMagic || at + 32 + head.payload_size > bytes.size()) break;
        uint32_t entries = 0;
        std::memcpy(&entries, bytes.data() + at + 32 + 16, 4);
        const size_t table = static_cast<size_t>(KeywordThresholdTableSize(entries));
        Section section;
        section.language = head.language;
        section.model_version = head.model_version;
        section.table.assign(bytes.begin() + static_cast<long>(at + 32),
                             bytes.begin() + static_cast<long>(at + 32 + table));
        section.model.assign(bytes.begin() + static_cast<long>(at + 32 + table),
                             bytes.begin() + static_cast<long>(at + 32 + head.payload_size));
        sections.push_back(section);
        at += 32 + head.payload_size;
    }
    return sections;
}

// The model of the language's section as the stream's reader finds it
// (empty when it finds none).
inline std::vector<uint8_t> StoredModel(const std::vector<uint8_t>& bytes, LANGID language) {
    struct HeapAllocator final : BlockAllocator {
        void* Allocate(size_t size) override { return std::malloc(size == 0 ? 1 : size); }
        void Free(void* block) override { std::free(block); }
    } allocator;
    IStream* stream = NewStream(bytes);
    UserModelSectionHeader header = {};
    header.magic = kUserModelSectionMagic;
    header.language = language;
    header.type = CLSID_KxVedraSoundModel;
    BYTE* model = nullptr;
    DWORD model_size = 0;
    KeywordThresholdTable* table = nullptr;
    DWORD table_size = 0;
    std::vector<uint8_t> out;
    if (ReadUserModelSection(allocator, stream, &header, &model, &model_size, &table, &table_size) == S_OK) {
        out.assign(model, model + model_size);
    }
    allocator.Free(model);
    allocator.Free(table);
    stream->Release();
    return out;
}

// Damaged streams. Bytes that are no section after the stream's last one:
inline std::vector<uint8_t> GarbageTail(std::vector<uint8_t> bytes) {
    for (int i = 0; i < 40; ++i) bytes.push_back(static_cast<uint8_t>(0xE1 + 3 * i));
    return bytes;
}

// The same bytes between the stream header and its sections, so that a walk
// stops before it reaches them.
inline std::vector<uint8_t> GarbageBeforeTheSections(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out(bytes.begin(), bytes.begin() + 32);
    out = GarbageTail(out);
    out.insert(out.end(), bytes.begin() + 32, bytes.end());
    return out;
}

// The first section's model with one flipped byte that the model decoder
// accepts and the engine does not: the keyword states' row length 79 made
// 81 (the engine's mixture rows hold 80 values).
inline std::vector<uint8_t> WithEngineFault(std::vector<uint8_t> bytes) {
    uint32_t entries = 0;
    std::memcpy(&entries, bytes.data() + 32 + 32 + 16, 4);
    const size_t model = 32 + 32 + static_cast<size_t>(KeywordThresholdTableSize(entries));
    uint32_t states = 0;  // the keyword state section's offset in the body (after the 12-byte header)
    std::memcpy(&states, bytes.data() + model + 12 + 8, 4);
    uint8_t& row_length = bytes[model + 12 + states + 8];
    EXPECT_EQ(row_length, 79);
    row_length ^= 0x1E;  // 79 -> 81
    return bytes;
}

// A model's info, names and pair flags, read through the library.
struct ModelContent {
    SmlStatus status = SML_STATUS_FAILURE;
    std::vector<std::string> keywords;
    std::vector<std::string> users;
    std::vector<uint16_t> languages;
    std::vector<std::vector<int>> trained;  // [user][keyword]
    uint16_t pair_count = 0;
    bool lacks_background = false;
};

inline ModelContent ContentOf(const std::vector<uint8_t>& model) {
    ModelContent content;
    std::vector<uint8_t> copy = model;
    SmlModelBlob blob = {copy.data(), static_cast<uint32_t>(copy.size())};
    SmlModelInfo info = {};
    content.status = sml_get_model_info(&blob, &info);
    if (content.status != SML_STATUS_SUCCESS) return content;
    content.pair_count = info.pair_count;
    content.lacks_background = info.lacks_background_mixtures != 0;
    std::vector<std::vector<char>> buffers(info.keyword_count + info.user_count + 1,
                                           std::vector<char>(SML_NAME_BUFFER_SIZE, 0));
    std::vector<char*> phrases, names;
    for (uint16_t k = 0; k < info.keyword_count; ++k) phrases.push_back(buffers[k].data());
    for (uint16_t u = 0; u <= info.user_count; ++u) names.push_back(buffers[info.keyword_count + u].data());
    uint16_t count = info.keyword_count;
    EXPECT_EQ(sml_get_keyword_phrases(&blob, &count, phrases.data()), SML_STATUS_SUCCESS);
    for (uint16_t k = 0; k < info.keyword_count; ++k) {
        content.keywords.emplace_back(phrases[k]);
        content.languages.push_back(info.keyword_params[k]);
    }
    count = static_cast<uint16_t>(info.user_count + 1);
    EXPECT_EQ(sml_get_user_names(&blob, &count, names.data()), SML_STATUS_SUCCESS);
    for (uint16_t u = 0; u < info.user_count; ++u) {
        content.users.emplace_back(names[u]);
        content.trained.emplace_back(info.user_keyword_flags[u], info.user_keyword_flags[u] + info.keyword_count);
    }
    sml_release_model_info(&info);
    return content;
}

// A library call that produces a model: size, then the producing call.
inline std::vector<uint8_t> Deleted(std::vector<uint8_t> model, const char* keyword, const char* user) {
    SmlModelBlob in = {model.data(), static_cast<uint32_t>(model.size())};
    uint32_t size = 0;
    EXPECT_EQ(sml_get_reduced_model_size(&in, keyword, user, &size), SML_STATUS_SUCCESS);
    std::vector<uint8_t> out(size);
    SmlModelBlob result = {out.data(), size};
    EXPECT_EQ(sml_delete_from_model(&in, keyword, user, &result), SML_STATUS_SUCCESS);
    return out;
}

inline std::vector<uint8_t> Stripped(std::vector<uint8_t> model) {
    SmlModelBlob in = {model.data(), static_cast<uint32_t>(model.size())};
    uint32_t size = 0;
    EXPECT_EQ(sml_get_stripped_model_size(&in, &size), SML_STATUS_SUCCESS);
    std::vector<uint8_t> out(size);
    SmlModelBlob result = {out.data(), size};
    EXPECT_EQ(sml_strip_model(&in, &result), SML_STATUS_SUCCESS);
    return out;
}

// A checked arming pattern and its pieces.
struct Pattern {
    std::vector<uint8_t> bytes;
    ArmingPatternView view;
    ArmingPatternHeader header = {};
    std::vector<uint8_t> model;
    std::vector<uint32_t> thresholds;
    std::vector<KeywordThresholdRecord> records;
    std::vector<KeywordEntry> entries;
    std::vector<uint16_t> languages;
    uint16_t user_count = 0;
};

inline bool ReadPattern(const std::vector<uint8_t>& bytes, Pattern* pattern) {
    pattern->bytes = bytes;
    if (!ReadArmingPattern(pattern->bytes.data(), static_cast<uint32_t>(pattern->bytes.size()), &pattern->view)) {
        return false;
    }
    const ArmingPatternLayout& layout = pattern->view.layout;
    pattern->header = pattern->view.header;
    pattern->user_count = pattern->view.user_count;
    pattern->model.assign(pattern->bytes.begin() + layout.model_offset,
                          pattern->bytes.begin() + layout.model_offset + layout.model_size);
    for (uint32_t i = 0; i < layout.keyword_count + layout.pair_count; ++i) {
        uint32_t value = 0;
        if (!ReadPatternThreshold(pattern->view, i, &value)) return false;
        pattern->thresholds.push_back(value);
    }
    const KeywordTableView table = PatternKeywordTable(pattern->view);
    for (uint32_t i = 0; i < layout.keyword_count; ++i) {
        KeywordThresholdRecord record;
        KeywordEntry entry;
        uint16_t language = 0;
        if (!ReadKeywordRecord(table, i, &record) || !ReadKeywordEntry(table, i, &entry) ||
            !ReadPatternLanguage(pattern->view, i, &language)) {
            return false;
        }
        pattern->records.push_back(record);
        pattern->entries.push_back(entry);
        pattern->languages.push_back(language);
    }
    return true;
}

// Which form of detection result to make from a pattern.
enum class ResultForm { kWithModel, kRaw };
inline void PrintTo(ResultForm form, std::ostream* os) {
    *os << (form == ResultForm::kWithModel ? "with model" : "raw");
}

// A detection result as the detector would return it for this pattern: the
// level bytes given, and the pattern's keyword table, summary and (with
// the model form) model.
inline std::vector<uint8_t> ResultFromPattern(const Pattern& pattern, ResultForm form,
                                              const std::vector<uint8_t>& levels,
                                              uint32_t status = kDetectionStatusLevels) {
    const ArmingPatternLayout& layout = pattern.view.layout;
    DetectionResultContent content;
    content.status = status;
    content.event = levels.data();
    content.event_size = static_cast<uint32_t>(levels.size());
    if (form == ResultForm::kWithModel) {
        content.model = pattern.model.data();
        content.model_size = static_cast<uint32_t>(pattern.model.size());
    }
    content.keyword_table = pattern.bytes.data() + layout.table_offset;
    content.keyword_table_size = static_cast<uint32_t>(KeywordTableSize(layout.keyword_count));
    content.summary = pattern.bytes.data() + layout.summary_offset;
    content.summary_size = static_cast<uint32_t>(ModelSummarySize(layout.keyword_count));
    uint32_t total = 0;
    EXPECT_TRUE(PlanDetectionResult(content, &total));
    std::vector<uint8_t> bytes(total);
    EXPECT_TRUE(WriteDetectionResult(content, bytes.data(), total));
    return bytes;
}

// What ParseDetectionResultData answered.
struct Detection {
    HRESULT hr = E_UNEXPECTED;
    KEYWORDID keyword = static_cast<KEYWORDID>(0xEEEE);
    LANGID language = 0xEEEE;
    BOOL user_match = 0xEE;
    ULONGLONG start = 77;
    ULONGLONG end = 88;
};

class AdapterSession : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        adapter_ = NewAdapter();
        ASSERT_NE(adapter_, nullptr);
    }
    void TearDown() override {
        if (adapter_ != nullptr) {
            EXPECT_EQ(adapter_->Release(), 0u);
        }
        if (drive_c_set_) unsetenv("KXVEDRA_DRIVE_C");
        ModuleTest::TearDown();
    }

    // A new adapter object in place of the first (its constructor reads
    // DumpSoundModelData, so a test that changes it makes a new one).
    void RecreateAdapter() {
        if (adapter_ != nullptr) {
            EXPECT_EQ(adapter_->Release(), 0u);
        }
        adapter_ = NewAdapter();
        ASSERT_NE(adapter_, nullptr);
    }

    // Drive C: of the platform's paths, a folder of this test with the
    // dumps' folder C:/Data/Test in it; unset again at the end of the test.
    std::filesystem::path UseDriveC() {
        const std::filesystem::path drive = folder_ / "drive_c";
        std::filesystem::create_directories(drive / "Data" / "Test");
        setenv("KXVEDRA_DRIVE_C", drive.c_str(), 1);
        drive_c_set_ = true;
        return drive;
    }

    // Writes the configuration key with the store's root and `settings`.
    void Configure(const Settings& settings = {}) {
        std::string text =
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\System\\ControlSet001\\Control\\KxVedraSoundModelDll\\Config]\r\n";
        const auto dword = [&](const char* name, const std::optional<uint32_t>& value) {
            if (!value) return;
            char line[96];
            std::snprintf(line, sizeof(line), "\"%s\"=dword:%08x\r\n", name, static_cast<unsigned>(*value));
            text += line;
        };
        dword("MaxNumKeywords", settings.max_num_keywords);
        dword("MaxNumUsers", settings.max_num_users);
        dword("VedraAppId", settings.app_id);
        dword("VedraPowerType", settings.power_type);
        dword("VedraDetectionMode", settings.detection_mode);
        dword("DumpSoundModelData", settings.dump);
        std::string escaped;
        for (char c : store_.root().string()) {
            if (c == '\\' || c == '"') escaped += '\\';
            escaped += c;
        }
        text += "\"BaseSoundModelRootDirPath\"=\"" + escaped + "\"\r\n";
        std::ofstream(registry_, std::ios::binary | std::ios::trunc) << text;
    }

    // Configures and calls GetCapabilities, as the platform does first.
    void Start(const Settings& settings = {}) {
        Configure(settings);
        BOOL supports = FALSE;
        KEYWORDID* ids = nullptr;
        LANGID* languages = nullptr;
        ULONG id_count = 0, language_count = 0;
        IMFMediaType* type = nullptr;
        ASSERT_EQ(adapter_->GetCapabilities(&supports, &ids, &id_count, &languages, &language_count, &type), S_OK);
        CoTaskMemFree(ids);
        CoTaskMemFree(languages);
        type->Release();
    }

    // BuildArmingPatternData; the pattern's bytes (empty on failure).
    HRESULT BuildPattern(IStream* stream, std::vector<KEYWORDSELECTOR> selectors, std::vector<uint8_t>* bytes) {
        SOUNDDETECTOR_PATTERNHEADER* pattern = reinterpret_cast<SOUNDDETECTOR_PATTERNHEADER*>(this);
        const HRESULT hr =
            adapter_->BuildArmingPatternData(stream, selectors.data(), static_cast<ULONG>(selectors.size()), &pattern);
        bytes->clear();
        if (hr == S_OK) {
            const uint8_t* raw = reinterpret_cast<const uint8_t*>(pattern);
            bytes->assign(raw, raw + pattern->Size);
            CoTaskMemFree(pattern);
        } else {
            EXPECT_EQ(pattern, nullptr) << "a failed build hands out no pattern";
        }
        return hr;
    }

    // BuildArmingPatternData that must succeed, read back and checked.
    Pattern ArmedPattern(IStream* stream, std::vector<KEYWORDSELECTOR> selectors) {
        std::vector<uint8_t> bytes;
        Pattern pattern;
        EXPECT_EQ(BuildPattern(stream, std::move(selectors), &bytes), S_OK);
        EXPECT_TRUE(ReadPattern(bytes, &pattern)) << "the pattern's sizes describe it";
        return pattern;
    }

    Detection Parse(std::vector<uint8_t> result, IStream* stream = nullptr) {
        IStream* owned = stream == nullptr ? NewStream() : nullptr;
        Detection d;
        // A heap block of exactly the result's size (at least the 20 bytes of
        // the platform's header), so that the sanitizers see any read past it.
        const size_t size =
            result.size() < sizeof(SOUNDDETECTOR_PATTERNHEADER) ? sizeof(SOUNDDETECTOR_PATTERNHEADER) : result.size();
        std::unique_ptr<uint8_t[]> block(new uint8_t[size]());
        std::memcpy(block.get(), result.data(), result.size());
        d.hr = adapter_->ParseDetectionResultData(stream != nullptr ? stream : owned,
                                                  reinterpret_cast<SOUNDDETECTOR_PATTERNHEADER*>(block.get()),
                                                  &d.keyword, &d.language, &d.user_match, &d.start, &d.end);
        if (owned != nullptr) owned->Release();
        return d;
    }

    IKeywordDetectorOemAdapter* adapter_ = nullptr;
    kxtest::BaseModelStoreFolder store_;
    bool drive_c_set_ = false;
};

}  // namespace kxarming
