// IKeywordDetectorOemAdapter::VerifyUserKeyword: is one enrollment recording
// good enough to train with? The language's base model scans the recording;
// the keyword must be found at the level the detector will be armed with for
// the enrolled user (the config's keyword_conf_lvl) and its
// verification confidence must reach the configured user_recording_conf_lvl.
// Neither the model data stream nor the platform's keyword end position is
// used.
#include <cstdint>
#include <cstring>

#include "adapter/enrollment_keyword_level.h"
#include "adapter/keyword_detector_adapter.h"
#include "adapter/method_trace.h"
#include "adapter/store_access.h"
#include "sml/sml.h"
#include "store/base_model_store.h"
#include "store/configured_keywords.h"

namespace {

// ERROR_NO_MATCH as a plain value: the keyword is not in the recording.
constexpr HRESULT kNoMatch = 1169;

// The base model, its configuration and its phrases, released together on
// every path.
struct LoadedBaseModel {
    explicit LoadedBaseModel(BlockAllocator& allocator) : allocator(allocator) {}
    ~LoadedBaseModel() {
        ReleaseModelNames(allocator, info, phrases, nullptr);
        allocator.Free(model);
        allocator.Free(config);
    }
    LoadedBaseModel(const LoadedBaseModel&) = delete;
    LoadedBaseModel& operator=(const LoadedBaseModel&) = delete;

    BlockAllocator& allocator;
    BaseModelConfig* config = nullptr;
    BYTE* model = nullptr;
    DWORD model_size = 0;
    SmlModelInfo* info = nullptr;
    char** phrases = nullptr;
};

// The phrase to verify: the first table entry (table order) with the
// KEYWORDID whose phrase names a model keyword of the language (model
// order); null when there is none.
const char* ChooseKeyword(const LoadedBaseModel& base, KEYWORDID keyword_id, LANGID language) {
    const KeywordThresholdTable& table = base.config->keyword_table;
    const KeywordEntry* entries = KeywordThresholdTableEntries(&table);
    for (uint32_t e = 0; e < table.entry_count; ++e) {
        if (entries[e].KeywordId != static_cast<uint32_t>(keyword_id)) continue;
        for (uint16_t k = 0; k < base.info->keyword_count; ++k) {
            if (base.info->keyword_params[k] == language && SameName(entries[e].KeywordIDStr, base.phrases[k]))
                return base.phrases[k];
        }
    }
    return nullptr;
}

// The two library calls: the keyword must be found at the level the
// detector will be armed with, then its verification confidence must reach
// the level.
HRESULT CheckSamples(const LoadedBaseModel& base, const char* phrase, SmlModelBlob model, SmlRecording recording) {
    const std::optional<uint32_t> level = EnrollmentKeywordLevel(base.config->keyword_table);
    int32_t end_position = 0;
    SmlStatus status = level ? sml_get_keyword_end_position_at_level(&model, phrase, &recording, *level, &end_position)
                             : sml_get_keyword_end_position(&model, phrase, &recording, &end_position);
    if (status != SML_STATUS_SUCCESS) {
        AdapterTraceError("VerifyUserKeyword: keyword end position status %u", static_cast<unsigned>(status));
        return E_FAIL;
    }
    int16_t confidence = 0;
    status = level ? sml_verify_user_recording_at_level(&model, phrase, nullptr, &recording, *level, &confidence)
                   : sml_verify_user_recording(&model, phrase, nullptr, &recording, &confidence);
    if (status == SML_STATUS_KEYWORD_NOT_FOUND) return kNoMatch;
    if (status != SML_STATUS_SUCCESS) {
        AdapterTraceError("VerifyUserKeyword: verification status %u", static_cast<unsigned>(status));
        return E_FAIL;
    }
    const uint16_t required = static_cast<uint16_t>(base.config->keyword_table.user_recording_conf_lvl);
    AdapterTraceInfo("VerifyUserKeyword: confidence %d, required %u", confidence, static_cast<unsigned>(required));
    return confidence >= required ? S_OK : E_FAIL;
}

// The locked recording as 16-bit samples, checked.
HRESULT CheckRecording(KeywordDetectorAdapter& adapter, const LoadedBaseModel& base, const char* phrase,
                       const BYTE* data, DWORD length, ULONG bytes_per_sample) {
    SmlModelBlob model{base.model, base.model_size};
    const uint32_t count = static_cast<uint32_t>(length / bytes_per_sample);
    if (count == 0) return E_FAIL;  // a single byte holds no sample
    // The platform's buffer need not be aligned for 16-bit samples; such a
    // buffer is read through an aligned copy.
    int16_t* samples = nullptr;
    void* copy = nullptr;
    if (reinterpret_cast<uintptr_t>(data) % alignof(int16_t) != 0) {
        copy = adapter.Allocate(SIZE_T(count) * sizeof(int16_t));
        if (copy == nullptr) return E_OUTOFMEMORY;
        std::memcpy(copy, data, SIZE_T(count) * sizeof(int16_t));
        samples = static_cast<int16_t*>(copy);
    } else {
        // The samples are only read; the record's pointer is not const.
        samples = reinterpret_cast<int16_t*>(const_cast<BYTE*>(data));
    }
    const HRESULT result = CheckSamples(base, phrase, model, SmlRecording{samples, count});
    adapter.Free(copy);
    return result;
}

}  // namespace

HRESULT STDMETHODCALLTYPE KeywordDetectorAdapter::VerifyUserKeyword(IStream* /*ModelData: not read*/,
                                                                    KEYWORDID KeywordId, LANGID LangId,
                                                                    LONG /*KeywordEndBytePos: not used*/,
                                                                    IMFMediaBuffer* UserRecording) {
    const MethodTrace trace("VerifyUserKeyword");
    if (UserRecording == nullptr) return trace.Exit(E_POINTER);
    if (KeywordId == 0 || LangId == 0) return trace.Exit(E_INVALIDARG);

    LoadedBaseModel base(allocator());
    const AdapterSettings settings = SettingsOf(*this);
    const BaseModelStore store = StoreOf(*this, settings);
    HRESULT status = LoadBaseModel(store, LangId, &base.config, &base.model, &base.model_size);
    if (status != S_OK) return trace.Exit(status);
    const SmlModelBlob model{base.model, base.model_size};
    status = GetKeywordPhrases(allocator(), &model, &base.info, &base.phrases);
    if (status != S_OK) return trace.Exit(status);
    if (base.config->keyword_table.entry_count == 0) return trace.Exit(E_FAIL);
    const char* phrase = ChooseKeyword(base, KeywordId, LangId);
    if (phrase == nullptr) {
        AdapterTraceError("VerifyUserKeyword: no configured keyword %u of language 0x%04X",
                          static_cast<unsigned>(KeywordId), static_cast<unsigned>(LangId));
        return trace.Exit(E_FAIL);
    }

    BYTE* data = nullptr;
    DWORD max_length = 0;
    DWORD length = 0;
    status = UserRecording->Lock(&data, &max_length, &length);
    if (FAILED(status)) return trace.Exit(status);
    if (data == nullptr || length == 0) {
        status = E_INVALIDARG;
    } else if (settings.bytes_per_sample == 0) {
        status = E_FAIL;  // GetCapabilities has not run
    } else {
        status = CheckRecording(*this, base, phrase, data, length, settings.bytes_per_sample);
    }
    UserRecording->Unlock();
    return trace.Exit(status);
}
