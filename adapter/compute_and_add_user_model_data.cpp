// IKeywordDetectorOemAdapter::ComputeAndAddUserModelData: trains the user into
// the model of the keyword's language and stores it in the model data stream.
//
// The stream is written once, at the end, when the new section is ready: an
// earlier enrollment of the same keyword is removed from the model in
// memory, the user is trained into that model, and only then is the
// language's section replaced, the new section appended before the earlier
// one is removed and any failing write undone. A failed enrollment leaves
// the stream as it was, so it never costs the user the one they had. A
// stream that is damaged (bytes that are no section, a stored model the
// engine cannot run) is refused before anything is trained or written.
#include <cstring>

#include "adapter/adapter_block.h"
#include "adapter/adapter_trace.h"
#include "adapter/debug_dumps.h"
#include "adapter/enrollment_keyword_level.h"
#include "adapter/keyword_detector_adapter.h"
#include "adapter/method_results.h"
#include "adapter/method_trace.h"
#include "adapter/model_reduction.h"
#include "adapter/section_or_base_model.h"
#include "adapter/store_access.h"
#include "adapter/stored_model_check.h"
#include "platform/media_foundation.h"
#include "sml/sml.h"
#include "store/base_model_store.h"
#include "store/configured_keywords.h"
#include "store/model_entries.h"

namespace {

// The model to extend and the table that goes with it into the section.
struct ChosenModel {
    explicit ChosenModel(ModelDataStore& store) : model(store), table(store) {}
    AdapterBlock model;
    AdapterBlock table;
    uint32_t model_version = 0;
    bool from_stream = false;
    bool stream_empty = false;
};

// The recordings locked for the library, unlocked again when this goes.
class LockedRecordings {
public:
    LockedRecordings(ModelDataStore& store, IMFMediaBuffer** buffers, ULONG count)
        : buffers_(buffers), count_(count), records_(store), pointers_(store), locked_(store) {}
    ~LockedRecordings() {
        if (locked_.get() == nullptr) return;
        for (ULONG i = 0; i < count_; ++i) {
            if (locked_.get()[i] != 0) buffers_[i]->Unlock();
        }
    }
    LockedRecordings(const LockedRecordings&) = delete;
    LockedRecordings& operator=(const LockedRecordings&) = delete;

    // Locks every recording: {locked bytes, current length / bytes_per_sample
    // samples}. A recording that is missing, fails to lock, or is locked
    // without memory or length ends it.
    HRESULT Lock(ULONG bytes_per_sample) {
        if (!records_.Allocate(static_cast<SIZE_T>(count_) * sizeof(SmlRecording)) ||
            !pointers_.Allocate(static_cast<SIZE_T>(count_) * sizeof(SmlRecording*)) || !locked_.Allocate(count_)) {
            return E_OUTOFMEMORY;
        }
        for (ULONG i = 0; i < count_; ++i) {
            if (buffers_[i] == nullptr) return E_POINTER;
            BYTE* data = nullptr;
            DWORD length = 0;
            const HRESULT status = buffers_[i]->Lock(&data, nullptr, &length);
            if (FAILED(status)) {
                AdapterTraceError("ComputeAndAddUserModelData: recording %lu does not lock (0x%08X)",
                                  static_cast<unsigned long>(i), static_cast<uint32_t>(status));
                return status;
            }
            locked_.get()[i] = 1;
            if (data == nullptr || length == 0) return E_FAIL;
            records_.as<SmlRecording>()[i] = {reinterpret_cast<int16_t*>(data), length / bytes_per_sample};
            pointers_.as<SmlRecording*>()[i] = &records_.as<SmlRecording>()[i];
        }
        return S_OK;
    }
    const SmlRecording* const* list() const { return pointers_.as<SmlRecording*>(); }

private:
    IMFMediaBuffer** buffers_;
    ULONG count_;
    AdapterBlock records_;
    AdapterBlock pointers_;
    AdapterBlock locked_;  // one byte per recording: 1 once locked
};

// Reads the language's section (when there is one) and the base model, and
// picks the model to extend: the stored one when it was derived from the
// current base model, else the base model with its table.
HRESULT ChooseModel(KeywordDetectorAdapter& adapter, const BaseModelStore& store, IStream* stream, LANGID language,
                    ChosenModel* chosen) {
    AdapterBlock stored_model(adapter);
    AdapterBlock stored_table(adapter);
    uint32_t stored_version = 0;
    HRESULT status = ReadLanguageSection(adapter, stream, language, stored_model, stored_table, &stored_version);
    if (status == ERROR_EMPTY) {
        chosen->stream_empty = true;
    } else if (status != S_OK && status != E_NOTIMPL) {
        return status;
    }

    BaseModelConfig* config = nullptr;
    BYTE* base = nullptr;
    DWORD base_size = 0;
    status = LoadBaseModel(store, language, &config, &base, &base_size);
    if (status != S_OK) return status;
    AdapterBlock config_block(adapter);
    config_block.Reset(config, 0);
    AdapterBlock base_model(adapter);
    base_model.Reset(base, base_size);
    const uint32_t base_version = config->model_version;
    if (base_version == 0) {
        AdapterTraceError("ComputeAndAddUserModelData: the base model's MODEL_VERSION is 0");
        return E_FAIL;
    }
    if (stored_version > base_version) {
        AdapterTraceError("ComputeAndAddUserModelData: stored model version %lu is newer than the base's %lu",
                          static_cast<unsigned long>(stored_version), static_cast<unsigned long>(base_version));
        return E_FAIL;
    }
    chosen->model_version = base_version;
    if (stored_version == base_version) {
        // Training goes ahead only on a stored model the engine can run.
        status = CheckStoredModelRuns(adapter, stored_model.get(), stored_model.size(), language);
        if (status != S_OK) return status;
        const DWORD stored_size = stored_model.size();
        const DWORD stored_table_size = stored_table.size();
        chosen->model.Reset(stored_model.Release(), stored_size);
        chosen->table.Reset(stored_table.Release(), stored_table_size);
        chosen->from_stream = true;
        return S_OK;
    }
    // An older section (or none): start over from the base model.
    status = CopyBaseKeywordTable(*config, chosen->table);
    if (status != S_OK) return status;
    chosen->model.Reset(base_model.Release(), base_size);
    return S_OK;
}

// Removes an earlier enrollment of the keyword by "KXUSER" from the stored
// model, in memory.
HRESULT RemoveExistingEnrollment(KeywordDetectorAdapter& adapter, const BaseModelStore& store,
                                 const KEYWORDSELECTOR& selector, ChosenModel& chosen) {
    SmlModelBlob blob = {chosen.model.get(), chosen.model.size()};
    ModelEntryRecord* listed = nullptr;
    uint32_t count = 0;
    const HRESULT status = ListModelEntries(store, &blob, chosen.table.as<KeywordThresholdTable>(), &listed, &count);
    if (status != S_OK) return status;
    AdapterBlock records(adapter);
    records.Reset(listed, count * static_cast<DWORD>(sizeof(ModelEntryRecord)));
    for (uint32_t r = 0; r < count; ++r) {
        ModelEntryRecord& record = records.as<ModelEntryRecord>()[r];
        if (record.pair == 0 || !SameName(record.user, kEnrolledUserName) || record.language != selector.LangId ||
            record.keyword_id != selector.KeywordId) {
            continue;
        }
        record.selected = 1;
        const HRESULT removed = ReduceModel(adapter, chosen.model, record.phrase, kEnrolledUserName);
        if (removed != S_OK) return removed;
        AdapterTraceInfo("ComputeAndAddUserModelData: earlier enrollment of \"%.199s\" removed", record.phrase);
    }
    return S_OK;
}

// The limits and the keyword: the chosen model must be within MaxNumUsers
// pairs and MaxNumKeywords keywords, offer the selector's keyword in its
// language, and its table must name the keyword's phrase.
HRESULT CheckChosenModel(KeywordDetectorAdapter& adapter, const BaseModelStore& store, const KEYWORDSELECTOR& selector,
                         const ChosenModel& chosen, char phrase[kConfigNameCapacity]) {
    SmlModelBlob blob = {chosen.model.get(), chosen.model.size()};
    SmlModelInfo info = {};
    if (sml_get_model_info(&blob, &info) != SML_STATUS_SUCCESS) return E_FAIL;
    const bool within = info.pair_count <= store.max_num_users && info.keyword_count <= store.max_num_keywords;
    AdapterTraceInfo("ComputeAndAddUserModelData: %u keywords, %u users, %u pairs",
                     static_cast<unsigned>(info.keyword_count), static_cast<unsigned>(info.user_count),
                     static_cast<unsigned>(info.pair_count));
    sml_release_model_info(&info);
    if (!within) return E_NOTIMPL;

    const KeywordThresholdTable* table = chosen.table.as<KeywordThresholdTable>();
    uint32_t count = 0;
    uint32_t* ids = nullptr;
    uint16_t* languages = nullptr;
    HRESULT status = ListConfiguredKeywords(adapter.allocator(), &blob, table, &count, &ids, &languages);
    if (status != S_OK) return status;
    bool offered = false;
    for (uint32_t i = 0; i < count; ++i) {
        offered = offered || (ids[i] == selector.KeywordId && languages[i] == selector.LangId);
    }
    adapter.Free(ids);
    adapter.Free(languages);
    if (count == 0) return E_FAIL;
    if (!offered) return E_NOTIMPL;

    // The last entry of the keyword's id names its phrase; a phrase without
    // its terminator names nothing.
    const KeywordEntry* entries = KeywordThresholdTableEntries(table);
    const KeywordEntry* named = nullptr;
    for (uint32_t e = 0; e < table->entry_count; ++e) {
        if (entries[e].KeywordId == selector.KeywordId) named = &entries[e];
    }
    if (named == nullptr || std::memchr(named->KeywordIDStr, 0, kConfigNameCapacity) == nullptr) return E_FAIL;
    std::memcpy(phrase, named->KeywordIDStr, kConfigNameCapacity);
    return S_OK;
}

// Trains "KXUSER" for the phrase into a new model block.
HRESULT TrainUser(const ChosenModel& chosen, const char* phrase, const LockedRecordings& recordings,
                  ULONG recording_count, AdapterBlock& trained) {
    const SmlModelBlob blob = {chosen.model.get(), chosen.model.size()};
    uint32_t size = 0;
    SmlStatus status = sml_get_user_model_size(&blob, phrase, kEnrolledUserName, &size);
    if (status != SML_STATUS_SUCCESS || size == 0) {
        AdapterTraceError("ComputeAndAddUserModelData: user model size status %u", static_cast<unsigned>(status));
        return E_FAIL;
    }
    if (!trained.Allocate(size)) return E_OUTOFMEMORY;
    SmlModelBlob out = {trained.get(), size};
    int16_t confidence = 0;
    // The keyword is cut and scored where the detector armed for the user
    // will find it.
    const std::optional<uint32_t> level = EnrollmentKeywordLevel(*chosen.table.as<KeywordThresholdTable>());
    status = level ? sml_create_user_model_at_level(&blob, phrase, kEnrolledUserName, nullptr, *level, recording_count,
                                                    recordings.list(), &out, &confidence)
                   : sml_create_user_model(&blob, phrase, kEnrolledUserName, nullptr, recording_count,
                                           recordings.list(), &out, &confidence);
    if (status != SML_STATUS_SUCCESS || out.size == 0) {
        AdapterTraceError("ComputeAndAddUserModelData: training failed with status %u", static_cast<unsigned>(status));
        return E_FAIL;
    }
    trained.set_size(out.size);
    AdapterTraceInfo("ComputeAndAddUserModelData: trained, confidence %d, %lu bytes", static_cast<int>(confidence),
                     static_cast<unsigned long>(out.size));
    return S_OK;
}

// Replaces the language's section (or starts the stream) with the new model
// and the chosen table: the only writes of the call. The new section goes in
// before the earlier one goes out, and a failing write puts the stream back
// as it was (an empty stream is emptied again).
HRESULT StoreSection(KeywordDetectorAdapter& adapter, IStream* stream, LANGID language, const ChosenModel& chosen,
                     const AdapterBlock& trained) {
    HRESULT status = S_OK;
    if (chosen.stream_empty) {
        UserModelStreamHeader stream_header = {kUserModelStreamMagic, 32, kUserModelStreamVersion, {}};
        status = adapter.WriteStreamHeader(stream, &stream_header);
    }
    UserModelSectionHeader header = SectionHeaderFor(language);
    header.payload_size = trained.size();
    header.model_version = chosen.model_version;
    if (status == S_OK) {
        status = adapter.ReplaceUserModelSection(stream, &header, trained.get(),
                                                 chosen.table.as<KeywordThresholdTable>(), chosen.table.size());
    }
    if (status != S_OK && chosen.stream_empty) adapter.TruncateStream(stream);
    return status;
}

HRESULT Enroll(KeywordDetectorAdapter& adapter, IStream* stream, const KEYWORDSELECTOR& selector,
               IMFMediaBuffer** buffers, ULONG recording_count) {
    const AdapterSettings settings = SettingsOf(adapter);
    if (settings.bytes_per_sample == 0) {
        AdapterTraceError("ComputeAndAddUserModelData: GetCapabilities has not run");
        return E_FAIL;
    }
    const BaseModelStore store = StoreOf(adapter, settings);
    ChosenModel chosen(adapter);
    HRESULT status = ChooseModel(adapter, store, stream, selector.LangId, &chosen);
    if (status == S_OK && chosen.from_stream) status = RemoveExistingEnrollment(adapter, store, selector, chosen);
    char phrase[kConfigNameCapacity] = {};
    if (status == S_OK) status = CheckChosenModel(adapter, store, selector, chosen, phrase);
    if (status != S_OK) return status;

    LockedRecordings recordings(adapter, buffers, recording_count);
    status = recordings.Lock(settings.bytes_per_sample);
    if (status != S_OK) return status;
    AdapterBlock trained(adapter);
    status = TrainUser(chosen, phrase, recordings, recording_count, trained);
    if (status != S_OK) return status;

    status = StoreSection(adapter, stream, selector.LangId, chosen, trained);
    if (status != S_OK) {
        AdapterTraceError("ComputeAndAddUserModelData: writing the stream failed with 0x%08X",
                          static_cast<uint32_t>(status));
        return status;
    }
    DumpSoundModel(adapter, SoundModelDump::kEnrolledModel, trained.get(), trained.size());
    return S_OK;
}

}  // namespace

HRESULT STDMETHODCALLTYPE KeywordDetectorAdapter::ComputeAndAddUserModelData(IStream* ModelData,
                                                                             KEYWORDSELECTOR KeywordSelector,
                                                                             LONG* /*KeywordEndBytePos: not used*/,
                                                                             IMFMediaBuffer** UserRecordings,
                                                                             ULONG NumUserRecordings) {
    const MethodTrace trace("ComputeAndAddUserModelData");
    if (UserRecordings == nullptr) return trace.Exit(E_POINTER);
    if (NumUserRecordings == 0 || KeywordSelector.KeywordId == 0 || KeywordSelector.LangId == 0) {
        return trace.Exit(E_INVALIDARG);
    }
    const HRESULT status = Enroll(*this, ModelData, KeywordSelector, UserRecordings, NumUserRecordings);
    if (status != S_OK) {
        AdapterTraceError("ComputeAndAddUserModelData: failed with 0x%08X", static_cast<uint32_t>(status));
        return trace.Exit(kBodyFailure);
    }
    return trace.Exit(S_OK);
}
