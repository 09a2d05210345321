// IKeywordDetectorOemAdapter::ParseDetectionResultData: which keyword fired,
// in which language, and whether the enrolled user spoke it.
//
// The result block comes from the hardware detector, outside the module.
// Its header's sizes are checked against the block's Size before any piece
// is located, and every piece is read only through the bounds-checked views
// of adapter/detection_result.h, so no block can make the adapter read
// outside it. Two forms exist: one that carries the armed model (its level
// bytes are decoded by the library) and a raw one with the level bytes, the
// keyword table and the model summary only.
#include <cstring>

#include "adapter/adapter_trace.h"
#include "adapter/debug_dumps.h"
#include "adapter/detection_result.h"
#include "adapter/keyword_detector_adapter.h"
#include "adapter/method_results.h"
#include "adapter/method_trace.h"
#include "sml/sml.h"
#include "store/configured_keywords.h"

namespace {

// The decoded answer.
struct Detection {
    KEYWORDID keyword_id = KwInvalid;
    LANGID language = 0;
    BOOL user_match = FALSE;
};

// The checks both forms repeat before they decode: identifiers, the sizes
// that the form needs, and the size rule.
HRESULT CheckForm(const DetectionResultHeader& header, bool with_model) {
    if (!DetectionResultTypesMatch(header)) return E_INVALIDARG;
    if (header.event_size == 0 || header.keyword_table_size == 0) return E_INVALIDARG;
    if (with_model ? header.model_size == 0 : header.summary_size == 0) return E_INVALIDARG;
    if (!DetectionResultSizesAddUp(header)) return E_FAIL;
    return S_OK;
}

// The form with the model: the library resolves the level bytes against the
// armed model, and the keyword table says which KEYWORDID the detected
// phrase stands for.
HRESULT DecodeWithModel(KeywordDetectorAdapter& adapter, const DetectionResultView& view, Detection* detection) {
    HRESULT status = CheckForm(view.header, true);
    if (status != S_OK) return status;
    DumpSoundModel(adapter, SoundModelDump::kDetectionModel, view.model, view.header.model_size);

    SmlModelBlob model = {const_cast<uint8_t*>(view.model), view.header.model_size};
    SmlModelInfo info = {};
    const SmlStatus info_status = sml_get_model_info(&model, &info);
    if (info_status != SML_STATUS_SUCCESS) {
        AdapterTraceError("ParseDetectionResultData: the result's model does not parse (status %u)",
                          static_cast<unsigned>(info_status));
        return E_FAIL;
    }
    const uint32_t keywords = info.keyword_count;
    const uint32_t pairs = info.pair_count;
    KeywordTableView table;
    if (keywords == 0) {
        status = E_FAIL;
    } else if (!MakeKeywordTableView(view.keyword_table, view.header.keyword_table_size, keywords, &table)) {
        AdapterTraceError("ParseDetectionResultData: keyword table of %lu bytes for %lu keywords",
                          static_cast<unsigned long>(view.header.keyword_table_size),
                          static_cast<unsigned long>(keywords));
        status = E_FAIL;
    }
    if (status == S_OK && pairs == 0) AdapterTraceInfo("ParseDetectionResultData: the model holds no trained pair");

    BYTE* payload_copy = nullptr;
    SmlDetectionResult result = {};
    if (status == S_OK) {
        payload_copy = static_cast<BYTE*>(adapter.Allocate(keywords + pairs));
        if (payload_copy == nullptr) status = E_OUTOFMEMORY;
    }
    if (status == S_OK) {
        SmlDetectionEvent event = {view.header.status == kDetectionStatusLevels ? 0 : 1, view.header.event_size,
                                   const_cast<uint8_t*>(view.event)};
        result.payload = payload_copy;
        const SmlStatus parse_status = sml_parse_detection_event(&model, &event, &result);
        if (parse_status != SML_STATUS_SUCCESS || result.result_kind != 2) {
            AdapterTraceError("ParseDetectionResultData: event parse status %u, kind %u",
                              static_cast<unsigned>(parse_status), static_cast<unsigned>(result.result_kind));
            status = E_FAIL;
        }
    }
    if (status == S_OK) {
        status = ERROR_NOT_FOUND;
        const bool no_user = SameName(result.user_name, kNoDetectionName);
        for (uint32_t i = 0; i < keywords; ++i) {
            KeywordThresholdRecord record;
            KeywordEntry entry;
            if (!ReadKeywordRecord(table, i, &record) || !ReadKeywordEntry(table, i, &entry)) {
                status = E_FAIL;
                break;
            }
            if (!SameName(result.keyword_name, entry.KeywordIDStr)) continue;
            if (!no_user) {
                if (!SameName(result.user_name, kEnrolledUserName)) continue;
                // Either level suffices in this form.
                if (result.keyword_level >= record.keyword_conf_lvl || result.user_level >= record.user_conf_lvl) {
                    *detection = {static_cast<KEYWORDID>(entry.KeywordId), info.keyword_params[i], TRUE};
                    status = S_OK;
                } else {
                    status = E_FAIL;
                }
                break;
            }
            if (result.keyword_level >= record.keyword_only_conf_lvl) {
                *detection = {static_cast<KEYWORDID>(entry.KeywordId), info.keyword_params[i], FALSE};
                status = S_OK;
            } else {
                status = E_FAIL;
            }
            break;
        }
        AdapterTraceInfo("ParseDetectionResultData: keyword \"%.199s\" level %u, user \"%.199s\" level %u",
                         result.keyword_name, static_cast<unsigned>(result.keyword_level), result.user_name,
                         static_cast<unsigned>(result.user_level));
    }
    adapter.Free(payload_copy);
    sml_release_model_info(&info);
    return status;
}

// Index of the first non-zero byte of bytes[0 .. count), or -1.
int32_t FirstNonZero(const uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (bytes[i] != 0) return static_cast<int32_t>(i);
    return -1;
}

// The raw form: the adapter reads the level bytes itself. Both levels are
// required when a pair byte is set.
HRESULT DecodeRawLevels(const DetectionResultView& view, Detection* detection) {
    const HRESULT status = CheckForm(view.header, false);
    if (status != S_OK) return status;
    uint16_t keywords = 0;
    uint16_t pairs = 0;
    if (!ReadSummaryValue(view, 0, &keywords) || keywords == 0 || !ReadSummaryValue(view, 2, &pairs)) return E_FAIL;
    KeywordTableView table;
    if (view.header.summary_size != ModelSummarySize(keywords) ||
        !MakeKeywordTableView(view.keyword_table, view.header.keyword_table_size, keywords, &table)) {
        AdapterTraceError("ParseDetectionResultData: table of %lu bytes and summary of %lu bytes for %u keywords",
                          static_cast<unsigned long>(view.header.keyword_table_size),
                          static_cast<unsigned long>(view.header.summary_size), static_cast<unsigned>(keywords));
        return E_FAIL;
    }
    if (view.header.status != kDetectionStatusLevels) return E_FAIL;
    if (view.header.event_size != uint32_t{keywords} + pairs) return E_FAIL;

    const int32_t j = FirstNonZero(view.event, keywords);
    if (j < 0) return E_FAIL;
    const int32_t pair = FirstNonZero(view.event + keywords, pairs);
    KeywordThresholdRecord record;
    KeywordEntry entry;
    uint16_t language = 0;
    if (!ReadKeywordRecord(table, static_cast<uint32_t>(j), &record) ||
        !ReadKeywordEntry(table, static_cast<uint32_t>(j), &entry) ||
        !ReadSummaryValue(view, 3 + static_cast<uint32_t>(j), &language)) {
        return E_FAIL;
    }
    const uint8_t keyword_level = view.event[j];
    if (pair < 0) {
        if (keyword_level < record.keyword_only_conf_lvl) return E_FAIL;
        *detection = {static_cast<KEYWORDID>(entry.KeywordId), language, FALSE};
        return S_OK;
    }
    // The detector numbers a pair's keyword as its byte index modulo F.
    const uint32_t l = uint32_t{keywords} + static_cast<uint32_t>(pair);
    if (l % keywords != static_cast<uint32_t>(j)) return E_FAIL;
    if (keyword_level < record.keyword_conf_lvl || view.event[l] < record.user_conf_lvl) return E_FAIL;
    *detection = {static_cast<KEYWORDID>(entry.KeywordId), language, TRUE};
    return S_OK;
}

}  // namespace

HRESULT STDMETHODCALLTYPE KeywordDetectorAdapter::ParseDetectionResultData(
    IStream* UserModelData, SOUNDDETECTOR_PATTERNHEADER* Result, KEYWORDID* KeywordId, LANGID* LangId,
    BOOL* pIsUserMatch, ULONGLONG* KeywordStartPerformanceCounterValue, ULONGLONG* KeywordEndPerformanceCounterValue) {
    const MethodTrace trace("ParseDetectionResultData");
    if (UserModelData == nullptr || Result == nullptr || KeywordId == nullptr || LangId == nullptr ||
        pIsUserMatch == nullptr || KeywordStartPerformanceCounterValue == nullptr ||
        KeywordEndPerformanceCounterValue == nullptr) {
        return trace.Exit(E_POINTER);
    }
    // The adapter gives no timing information.
    *KeywordStartPerformanceCounterValue = 0;
    *KeywordEndPerformanceCounterValue = 0;

    // Size and PatternType are all that a SOUNDDETECTOR_PATTERNHEADER is sure
    // to hold; the rest of the header is read only when Size covers it.
    const uint8_t* block = reinterpret_cast<const uint8_t*>(Result);
    if (Result->Size == 0 || !IsEqualGUID(Result->PatternType, CLSID_KxVedraSoundModel)) {
        return trace.Exit(E_INVALIDARG);
    }
    DetectionResultHeader header;
    if (!ReadDetectionResultHeader(block, Result->Size, &header)) {
        AdapterTraceError("ParseDetectionResultData: a block of %lu bytes is shorter than its header",
                          static_cast<unsigned long>(Result->Size));
        return trace.Exit(E_INVALIDARG);
    }
    if (!DetectionResultTypesMatch(header)) return trace.Exit(E_INVALIDARG);
    if (!DetectionResultSizesAddUp(header)) {
        AdapterTraceError("ParseDetectionResultData: the sizes do not add up to %lu bytes",
                          static_cast<unsigned long>(header.size));
        return trace.Exit(E_FAIL);
    }
    if (header.status == kDetectionStatusRetry) return trace.Exit(kRetryResult);

    const DetectionResultView view = SplitDetectionResult(block, header);
    Detection detection;
    const HRESULT status =
        header.model_size != 0 ? DecodeWithModel(*this, view, &detection) : DecodeRawLevels(view, &detection);
    if (status != S_OK) {
        AdapterTraceError("ParseDetectionResultData: decoding failed with 0x%08X", static_cast<uint32_t>(status));
        *KeywordId = KwInvalid;
        *LangId = 0;
        *pIsUserMatch = FALSE;
        return trace.Exit(kBodyFailure);
    }
    AdapterTraceInfo("ParseDetectionResultData: keyword %lu, language 0x%04X, user match %d",
                     static_cast<unsigned long>(detection.keyword_id), static_cast<unsigned>(detection.language),
                     static_cast<int>(detection.user_match));
    *KeywordId = detection.keyword_id;
    *LangId = detection.language;
    *pIsUserMatch = detection.user_match;
    return trace.Exit(S_OK);
}
