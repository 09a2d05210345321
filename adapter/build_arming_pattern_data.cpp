// IKeywordDetectorOemAdapter::BuildArmingPatternData: the block the platform
// loads into the hardware keyword detector.
//
// For each selector the language's model (the user's section of the stream
// when there is one, else the base model) is cut down to the selected
// keyword and, when "KXUSER" is trained for it, that pair; the cut models
// are merged, the merge is stripped of its background mixtures, and the
// result is wrapped with the header, the thresholds, the keyword table and
// the model summary (adapter/arming_pattern.h).
#include <cstring>

#include "adapter/adapter_block.h"
#include "adapter/adapter_trace.h"
#include "adapter/arming_pattern.h"
#include "adapter/configuration.h"
#include "adapter/debug_dumps.h"
#include "adapter/keyword_detector_adapter.h"
#include "adapter/method_results.h"
#include "adapter/method_trace.h"
#include "adapter/model_reduction.h"
#include "adapter/section_or_base_model.h"
#include "adapter/store_access.h"
#include "adapter/stored_model_check.h"
#include "sml/sml.h"
#include "store/base_model_store.h"
#include "store/configured_keywords.h"
#include "store/model_entries.h"

namespace {

// One selector's model and keyword table, both blocks from Allocate.
struct SelectorModel {
    BYTE* model;
    DWORD model_size;
    KeywordThresholdTable* table;
    DWORD table_size;
    // A single selector with false here is enough to make BuildPattern choose a keyword-only
    // detection mode.
    bool user_data;  // the model came from the stream
};

// The per-selector records; every model and table in them is released with
// the array.
class SelectorModels {
public:
    explicit SelectorModels(ModelDataStore& store) : store_(store), block_(store) {}
    // The records' blocks go first, while the array is still there; block_ frees the array itself
    // after this body. Records that were never filled hold null pointers, because Allocate zeroes
    // the array, so a load that stops halfway can be unwound too.
    ~SelectorModels() {
        for (ULONG i = 0; i < count_; ++i) {
            store_.Free((*this)[i].model);
            store_.Free((*this)[i].table);
        }
    }
    SelectorModels(const SelectorModels&) = delete;
    SelectorModels& operator=(const SelectorModels&) = delete;

    // Call it once per object: a second call would free the old array without freeing the models
    // and tables its records own. The count is set only after the allocation succeeded, so the
    // destructor never walks an array that is not there.
    bool Allocate(ULONG count) {
        if (!block_.Allocate(static_cast<SIZE_T>(count) * sizeof(SelectorModel))) return false;
        count_ = count;
        return true;
    }
    SelectorModel& operator[](ULONG i) { return block_.as<SelectorModel>()[i]; }
    ULONG count() const { return count_; }

private:
    ModelDataStore& store_;
    AdapterBlock block_;
    ULONG count_ = 0;
};

// The model names GetUserNames hands out, released together.
class ModelNames {
public:
    // The pointers are public so that GetUserNames and GetKeywordPhrases can store their results
    // straight into the object that releases them. After GetKeywordPhrases, users is still null.
    explicit ModelNames(BlockAllocator& allocator) : allocator_(allocator) {}
    ~ModelNames() { ReleaseModelNames(allocator_, info, phrases, users); }
    ModelNames(const ModelNames&) = delete;
    ModelNames& operator=(const ModelNames&) = delete;

    SmlModelInfo* info = nullptr;
    char** phrases = nullptr;
    char** users = nullptr;

private:
    BlockAllocator& allocator_;
};

// Compares phrases, not keyword ids, because the model's own name list, which the callers walk, is
// matched here against the listing. CutToSelectedKeyword sets the selected mark on keyword rows
// only, not on pair rows.
bool IsKeptPhrase(const ModelEntryRecord* records, uint32_t count, const char* phrase) {
    for (uint32_t r = 0; r < count; ++r) {
        if (records[r].selected != 0 && SameName(records[r].phrase, phrase)) return true;
    }
    return false;
}

// Cuts the model to the selector's keyword and its "KXUSER" pair. Every
// other keyword goes (with its pairs), then every user but "KXUSER", and
// "KXUSER" too when it is not trained for a kept keyword. Deleting the other
// keywords rather than the whole user keeps the selected pair when "KXUSER"
// is trained for several keywords of the language. Users without any
// trained pair have no records in the listing and are deleted like the rest.
HRESULT CutToSelectedKeyword(KeywordDetectorAdapter& adapter, const BaseModelStore& store,
                             const KEYWORDSELECTOR& selector, AdapterBlock& model, const KeywordThresholdTable* table) {
    // Describes the model as it is before any cut. ReduceModel gets the block itself by reference
    // and may replace it, so blob must not be used once the cutting starts.
    SmlModelBlob blob = {model.get(), model.size()};
    ModelEntryRecord* listed = nullptr;
    uint32_t count = 0;
    HRESULT status = ListModelEntries(store, &blob, table, &listed, &count);
    if (status != S_OK) return status;
    AdapterBlock records_block(adapter);
    // From here the listing belongs to records_block, which frees it on each later return.
    records_block.Reset(listed, count * static_cast<DWORD>(sizeof(ModelEntryRecord)));
    ModelEntryRecord* records = records_block.as<ModelEntryRecord>();

    bool any_kept = false;
    for (uint32_t r = 0; r < count; ++r) {
        // Rows with a nonzero pair describe trained pairs; only the keyword's own row may mark it
        // as kept. The language has to match as well as the id.
        if (records[r].pair == 0 && records[r].keyword_id == selector.KeywordId &&
            records[r].language == selector.LangId) {
            records[r].selected = 1;
            any_kept = true;
        }
    }
    // Without this stop the loops below would find no phrase to keep and would try to delete every
    // keyword of the model.
    if (!any_kept) {
        AdapterTraceError("BuildArmingPatternData: keyword %lu of language 0x%04X is not in its model",
                          static_cast<unsigned long>(selector.KeywordId), static_cast<unsigned>(selector.LangId));
        return E_FAIL;
    }

    // The names are fetched before the first cut and the deletions go by name, so k and u keep
    // their meaning in the flags table while the model shrinks.
    ModelNames names(adapter.allocator());
    status = GetUserNames(adapter.allocator(), &blob, &names.info, &names.phrases, &names.users);
    if (status != S_OK) return status;
    const SmlModelInfo& info = *names.info;

    // A failed deletion ends this loop, skips the user loop further down and becomes the result of
    // the method.
    for (uint32_t k = 0; k < info.keyword_count && status == S_OK; ++k) {
        if (!IsKeptPhrase(records, count, names.phrases[k])) {
            status = ReduceModel(adapter, model, names.phrases[k], nullptr);
        }
    }
    // Decided from the flags of the uncut model. If the language has keywords A and B, "KXUSER" is
    // trained for B only and the selector names A, the flag for A is 0, so "KXUSER" is deleted
    // with the other users.
    bool enrolled_user_kept = false;
    for (uint32_t u = 0; u < info.user_count; ++u) {
        if (!SameName(names.users[u], kEnrolledUserName)) continue;
        for (uint32_t k = 0; k < info.keyword_count; ++k) {
            if (info.user_keyword_flags[u][k] != 0 && IsKeptPhrase(records, count, names.phrases[k])) {
                enrolled_user_kept = true;
            }
        }
    }
    for (uint32_t u = 0; u < info.user_count && status == S_OK; ++u) {
        if (enrolled_user_kept && SameName(names.users[u], kEnrolledUserName)) continue;
        status = ReduceModel(adapter, model, nullptr, names.users[u]);
    }
    return status;
}

// Loads selector i's model: the stream's section of its language, or the
// base model and a copy of its table when the stream has none; then cuts it.
HRESULT LoadSelectorModel(KeywordDetectorAdapter& adapter, const BaseModelStore& store, IStream* stream,
                          const KEYWORDSELECTOR& selector, SelectorModel* out) {
    AdapterBlock model(adapter);
    AdapterBlock table(adapter);
    uint32_t section_version = 0;
    // Three outcomes matter: S_OK means the stream had a section, ERROR_EMPTY and E_NOTIMPL lead
    // to the base model, and any other status fails the selector.
    HRESULT status = ReadLanguageSection(adapter, stream, selector.LangId, model, table, &section_version);
    bool user_data = false;
    if (status == S_OK) {
        user_data = true;
        // A damaged section is no reason to arm without the user.
        status = CheckStoredModelRuns(adapter, model.get(), model.size(), selector.LangId);
        // A section that does not pass the check fails the selector; there is no fallback to the
        // base model on this path.
        if (status != S_OK) return status;
    } else if (status == ERROR_EMPTY || status == E_NOTIMPL) {
        BaseModelConfig* config = nullptr;
        BYTE* model_bytes = nullptr;
        DWORD model_size = 0;
        status = LoadBaseModel(store, selector.LangId, &config, &model_bytes, &model_size);
        if (status != S_OK) return status;
        // Holds the configuration only until the end of this branch, so the table has to be copied
        // out of it before then. The size is given as 0 because nothing here asks this block for
        // it.
        AdapterBlock config_block(adapter);
        config_block.Reset(config, 0);
        model.Reset(model_bytes, model_size);
        status = CopyBaseKeywordTable(*config, table);
        if (status != S_OK) return status;
    } else {
        AdapterTraceError("BuildArmingPatternData: the stream cannot be read for language 0x%04X (0x%08X)",
                          static_cast<unsigned>(selector.LangId), static_cast<uint32_t>(status));
        return status;
    }
    status = CutToSelectedKeyword(adapter, store, selector, model, table.as<KeywordThresholdTable>());
    if (status != S_OK) return status;
    // The size must be read before Release, which sets it to 0, and the table pointer is likewise
    // taken before its Release. The record is filled only after every step succeeded; until then
    // the two local blocks own the memory, and afterwards SelectorModels does, so nothing is freed
    // twice.
    out->model_size = model.size();
    out->model = model.Release();
    out->table_size = table.size();
    out->table = table.as<KeywordThresholdTable>();
    table.Release();
    out->user_data = user_data;
    return S_OK;
}

// The merge of the cut models into `merged` (with one selector its model is
// used as it is: *data then points into the selector's record).
HRESULT MergeSelectorModels(KeywordDetectorAdapter& adapter, SelectorModels& models, AdapterBlock& merged,
                            const BYTE** data, DWORD* size) {
    // In this case merged stays empty and the result is borrowed from the record, so the models
    // must live at least as long as *data is used.
    if (models.count() == 1) {
        *data = models[0].model;
        *size = models[0].model_size;
        return S_OK;
    }
    // The library takes an array of pointers to blobs, so two arrays are needed: with 3 selectors,
    // pointers[2] holds the address of blobs[2]. The blobs refer to the selectors' models without
    // copying them, and both arrays must last until the merge is done.
    AdapterBlock blobs(adapter);
    AdapterBlock pointers(adapter);
    if (!blobs.Allocate(static_cast<SIZE_T>(models.count()) * sizeof(SmlModelBlob)) ||
        !pointers.Allocate(static_cast<SIZE_T>(models.count()) * sizeof(SmlModelBlob*))) {
        return E_OUTOFMEMORY;
    }
    for (ULONG i = 0; i < models.count(); ++i) {
        blobs.as<SmlModelBlob>()[i] = {models[i].model, models[i].model_size};
        pointers.as<SmlModelBlob*>()[i] = &blobs.as<SmlModelBlob>()[i];
    }
    const SmlModelBlob* const* list = pointers.as<SmlModelBlob*>();
    int32_t merged_size = 0;
    SmlStatus status = sml_get_merged_model_size(models.count(), list, &merged_size);
    // The size is signed; a negative one would turn into a huge SIZE_T in the allocation below.
    if (status != SML_STATUS_SUCCESS || merged_size <= 0) {
        AdapterTraceError("BuildArmingPatternData: merge size status %u, %ld bytes", static_cast<unsigned>(status),
                          static_cast<long>(merged_size));
        return E_FAIL;
    }
    if (!merged.Allocate(static_cast<SIZE_T>(merged_size))) return E_OUTOFMEMORY;
    SmlModelBlob out = {merged.get(), static_cast<uint32_t>(merged_size)};
    status = sml_merge_models(models.count(), list, &out);
    if (status != SML_STATUS_SUCCESS) {
        AdapterTraceError("BuildArmingPatternData: merge failed with status %u", static_cast<unsigned>(status));
        return E_FAIL;
    }
    *data = merged.get();
    *size = merged.size();
    return S_OK;
}

// Asks the library for the size, reserves that much, then strips into it. The input is only
// borrowed, and the const_cast is there because the blob's data pointer is not const.
HRESULT StripModel(const BYTE* data, DWORD size, AdapterBlock& stripped) {
    const SmlModelBlob in = {const_cast<BYTE*>(data), size};
    uint32_t stripped_size = 0;
    SmlStatus status = sml_get_stripped_model_size(&in, &stripped_size);
    // A size of 0 has to be refused here, since AdapterBlock would reserve one byte for it and
    // report success.
    if (status != SML_STATUS_SUCCESS || stripped_size == 0) {
        AdapterTraceError("BuildArmingPatternData: strip size status %u", static_cast<unsigned>(status));
        return E_FAIL;
    }
    if (!stripped.Allocate(stripped_size)) return E_OUTOFMEMORY;
    SmlModelBlob out = {stripped.get(), stripped_size};
    status = sml_strip_model(&in, &out);
    if (status != SML_STATUS_SUCCESS) {
        AdapterTraceError("BuildArmingPatternData: strip failed with status %u", static_cast<unsigned>(status));
        return E_FAIL;
    }
    return S_OK;
}

// Keyword i's record and entry: from the first selector table (selector
// order) with an entry naming its phrase, and that table's first such entry.
bool MatchKeyword(SelectorModels& models, const char* phrase, KeywordThresholdRecord* record, KeywordEntry* entry) {
    // The selector order decides when two tables name the same phrase: if selectors 0 and 1 both
    // have it, the levels and the entry of selector 0 are used. The levels belong to the table as
    // a whole, so keywords matched in one table get equal records.
    for (ULONG s = 0; s < models.count(); ++s) {
        const KeywordThresholdTable* table = models[s].table;
        const KeywordEntry* entries = KeywordThresholdTableEntries(table);
        for (uint32_t e = 0; e < table->entry_count; ++e) {
            if (!SameName(entries[e].KeywordIDStr, phrase)) continue;
            *record = {table->keyword_only_conf_lvl, table->user_recording_conf_lvl, table->keyword_conf_lvl,
                       table->user_conf_lvl, 1};
            *entry = entries[e];
            return true;
        }
    }
    return false;
}

HRESULT BuildPattern(KeywordDetectorAdapter& adapter, IStream* stream, const KEYWORDSELECTOR* selectors,
                     ULONG selector_count, BYTE** pattern_out) {
    const AdapterSettings settings = SettingsOf(adapter);
    const BaseModelStore store = StoreOf(adapter, settings);
    // Declared before the merge result because merged_data may point into one of these records; it
    // has to outlive the stripping.
    SelectorModels models(adapter);
    if (!models.Allocate(selector_count)) return E_OUTOFMEMORY;
    bool keyword_only = false;
    for (ULONG i = 0; i < selector_count; ++i) {
        const HRESULT status = LoadSelectorModel(adapter, store, stream, selectors[i], &models[i]);
        if (status != S_OK) {
            AdapterTraceError("BuildArmingPatternData: selector %lu failed with 0x%08X", static_cast<unsigned long>(i),
                              static_cast<uint32_t>(status));
            return status;
        }
        // Once true it stays true: with one selector served from the stream and a second from the
        // base model, the whole pattern is keyword only.
        keyword_only = keyword_only || !models[i].user_data;
    }

    AdapterBlock merged(adapter);
    const BYTE* merged_data = nullptr;
    DWORD merged_size = 0;
    HRESULT status = MergeSelectorModels(adapter, models, merged, &merged_data, &merged_size);
    if (status != S_OK) return status;
    DumpSoundModel(adapter, SoundModelDump::kPatternMergedModel, merged_data, merged_size);

    AdapterBlock stripped(adapter);
    status = StripModel(merged_data, merged_size, stripped);
    if (status != S_OK) return status;
    DumpSoundModel(adapter, SoundModelDump::kPatternStrippedModel, stripped.get(), stripped.size());

    status = ReadArmingValues(adapter);
    if (status != S_OK) return status;
    // SettingsOf is called again because the first copy was taken before ReadArmingValues and
    // would not show what that call stored in the adapter.
    const AdapterSettings arming = SettingsOf(adapter);

    ModelNames names(adapter.allocator());
    SmlModelBlob stripped_blob = {stripped.get(), stripped.size()};
    // The keyword order is that of the stripped model, not of the selectors. Thresholds, records,
    // entries and languages all follow it, so index i means the same keyword in each of them.
    status = GetKeywordPhrases(adapter.allocator(), &stripped_blob, &names.info, &names.phrases);
    if (status != S_OK) return status;
    const SmlModelInfo& info = *names.info;
    const uint32_t keywords = info.keyword_count;
    const uint32_t pairs = info.pair_count;
    // Reached with no pair when all selectors had a section but none kept a "KXUSER" pair after
    // the cut. A with-user mode would then have no user threshold to go with it.
    if (pairs == 0 && !keyword_only) {
        AdapterTraceError("BuildArmingPatternData: user data without a trained pair");
        return E_FAIL;
    }
    const uint32_t mode = arming.vedra_detection_mode;
    // The configured mode counts only if it is the alternate of the kind already decided. For
    // keyword only, 3 stays 3 and anything else, 4 included, becomes 1; with user data, 4 stays 4
    // and anything else becomes 2.
    const uint32_t detection_mode =
        keyword_only ? (mode == kDetectionModeKeywordOnlyAlternate ? mode : kDetectionModeKeywordOnly)
                     : (mode == kDetectionModeWithUserAlternate ? mode : kDetectionModeWithUser);

    AdapterBlock records(adapter);
    AdapterBlock entries(adapter);
    AdapterBlock thresholds(adapter);
    if (!records.Allocate(sizeof(KeywordThresholdRecord) * keywords) ||
        !entries.Allocate(sizeof(KeywordEntry) * keywords) ||
        !thresholds.Allocate(sizeof(uint32_t) * (uint64_t{keywords} + pairs))) {
        return E_OUTOFMEMORY;
    }
    for (uint32_t i = 0; i < keywords; ++i) {
        if (!MatchKeyword(models, names.phrases[i], &records.as<KeywordThresholdRecord>()[i],
                          &entries.as<KeywordEntry>()[i])) {
            AdapterTraceError("BuildArmingPatternData: no table names keyword \"%.199s\"", names.phrases[i]);
            return E_FAIL;
        }
    }
    const KeywordThresholdRecord* record = records.as<KeywordThresholdRecord>();
    uint32_t* threshold = thresholds.as<uint32_t>();
    for (uint32_t i = 0; i < keywords; ++i) {
        // The choice depends on the pairs, not on keyword_only. When selectors with and without
        // user data are mixed, each keyword takes keyword_conf_lvl although the detection mode is
        // a keyword-only one.
        threshold[i] = pairs > 0 ? record[i].keyword_conf_lvl : record[i].keyword_only_conf_lvl;
    }
    // Fills the slots after the keyword thresholds, user by user. With 2 keywords and one user
    // trained for both, threshold[2] gets the user level of keyword 0 and threshold[3] that of
    // keyword 1. The bound on written keeps surplus flags from running past the array; with fewer
    // flags than pairs the remaining slots stay 0.
    uint32_t written = 0;
    for (uint32_t u = 0; u < info.user_count && written < pairs; ++u) {
        for (uint32_t k = 0; k < keywords && written < pairs; ++k) {
            if (info.user_keyword_flags[u][k] != 0) threshold[keywords + written++] = record[k].user_conf_lvl;
        }
    }

    ArmingPatternLayout layout;
    if (!PlanArmingPattern(stripped.size(), keywords, pairs, &layout)) return E_FAIL;
    AdapterBlock pattern(adapter);
    if (!pattern.Allocate(layout.total_size)) return E_OUTOFMEMORY;
    // The content only points at the stripped model, the arrays and the model info, all of which
    // stay in scope until the pattern is written.
    ArmingPatternContent content;
    content.application_id = arming.vedra_app_id;
    content.power_type = arming.vedra_power_type;
    content.detection_mode = detection_mode;
    content.model = stripped.get();
    content.thresholds = threshold;
    content.records = record;
    content.entries = entries.as<KeywordEntry>();
    content.user_count = info.user_count;
    content.languages = info.keyword_params;
    if (!WriteArmingPattern(layout, content, pattern.get(), pattern.size())) return E_FAIL;
    AdapterTraceInfo("BuildArmingPatternData: %lu bytes, %lu keywords, %lu pairs, mode %lu",
                     static_cast<unsigned long>(layout.total_size), static_cast<unsigned long>(keywords),
                     static_cast<unsigned long>(pairs), static_cast<unsigned long>(detection_mode));
    *pattern_out = pattern.Release();
    // Only the pattern survives the return; the selector models, the merge, the stripped model,
    // the names and the arrays are released here by their owners.
    return S_OK;
}

}  // namespace

HRESULT STDMETHODCALLTYPE KeywordDetectorAdapter::BuildArmingPatternData(IStream* UserModelData,
                                                                         KEYWORDSELECTOR* KeywordSelectors,
                                                                         ULONG NumKeywordSelectors,
                                                                         SOUNDDETECTOR_PATTERNHEADER** ppPatternData) {
    const MethodTrace trace("BuildArmingPatternData");
    // Bad arguments return before *ppPatternData is touched. Later failures leave it null, because
    // it is cleared before the work and set only on success.
    if (UserModelData == nullptr || KeywordSelectors == nullptr || ppPatternData == nullptr) {
        return trace.Exit(E_POINTER);
    }
    if (NumKeywordSelectors == 0) return trace.Exit(E_INVALIDARG);
    *ppPatternData = nullptr;
    BYTE* pattern = nullptr;
    const HRESULT status = BuildPattern(*this, UserModelData, KeywordSelectors, NumKeywordSelectors, &pattern);
    if (status != S_OK) {
        AdapterTraceError("BuildArmingPatternData: failed with 0x%08X", static_cast<uint32_t>(status));
        // The caller sees the one fixed failure code whatever went wrong; the detailed status goes
        // only to the trace.
        return trace.Exit(kBodyFailure);
    }
    *ppPatternData = reinterpret_cast<SOUNDDETECTOR_PATTERNHEADER*>(pattern);
    // The caller now owns the block. The cast holds because the pattern begins with the platform's
    // header, whose first field is the size of the whole pattern.
    return trace.Exit(S_OK);
}
