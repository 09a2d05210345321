// IKeywordDetectorOemAdapter::GetCapabilities: user model support, the
// keywords and languages of the installed base models and the capture format.
#include "adapter/configuration.h"
#include "adapter/keyword_detector_adapter.h"
#include "adapter/method_trace.h"
#include "adapter/store_access.h"
#include "store/base_model_store.h"

namespace {

// 16 kHz, 16-bit mono PCM. The average byte rate and the block alignment are
// those of two bytes per sample on two channels (64000, 4); the platform's
// capture pipeline expects exactly these values.
constexpr WAVEFORMATEX kCaptureFormat = {
    WAVE_FORMAT_PCM,  // wFormatTag
    1,                // nChannels
    16000,            // nSamplesPerSec
    64000,            // nAvgBytesPerSec
    4,                // nBlockAlign
    16,               // wBitsPerSample
    0,                // cbSize
};

// The keyword and language lists: configuration limits, the root folder and
// the scan of the base model store. The four outputs are cleared first.
HRESULT GatherKeywordLists(KeywordDetectorAdapter& adapter, KEYWORDID** keyword_ids, ULONG* keyword_count,
                           LANGID** languages, ULONG* language_count) {
    *keyword_ids = nullptr;
    *keyword_count = 0;
    *languages = nullptr;
    *language_count = 0;
    HRESULT status = ReadKeywordLimits(adapter);
    if (status != S_OK) return status;
    status = ReadBaseModelRoot(adapter);
    if (status != S_OK) return status;
    const AdapterSettings settings = SettingsOf(adapter);
    const BaseModelStore store = StoreOf(adapter, settings);
    uint32_t* ids = nullptr;
    status = EnumerateBaseModels(store, &ids, keyword_count, languages, language_count);
    // The store fills 32-bit identifiers; KEYWORDID is a 32-bit enumeration.
    *keyword_ids = reinterpret_cast<KEYWORDID*>(ids);
    return status;
}

}  // namespace

HRESULT STDMETHODCALLTYPE KeywordDetectorAdapter::GetCapabilities(BOOL* SupportsUserModels, KEYWORDID** KeywordIds,
                                                                  ULONG* NumKeywords, LANGID** LangIds,
                                                                  ULONG* NumLanguages, IMFMediaType** ppMediaType) {
    const MethodTrace trace("GetCapabilities");
    if (SupportsUserModels == nullptr || KeywordIds == nullptr || NumKeywords == nullptr || LangIds == nullptr ||
        NumLanguages == nullptr || ppMediaType == nullptr) {
        return trace.Exit(E_POINTER);
    }
    SetBytesPerSample(*this, kCaptureFormat.wBitsPerSample / 8);

    HRESULT status = MFCreateMediaType(ppMediaType);
    if (FAILED(status)) {
        *ppMediaType = nullptr;
        return trace.Exit(status);
    }
    status = MFInitMediaTypeFromWaveFormatEx(*ppMediaType, &kCaptureFormat, sizeof(kCaptureFormat));
    if (SUCCEEDED(status)) {
        status = GatherKeywordLists(*this, KeywordIds, NumKeywords, LangIds, NumLanguages);
    } else {
        AdapterTraceError("GetCapabilities: media type initialisation failed with 0x%08X",
                          static_cast<uint32_t>(status));
    }
    if (status != S_OK) {
        (*ppMediaType)->Release();
        *ppMediaType = nullptr;
        return trace.Exit(status);
    }
    AdapterTraceInfo("GetCapabilities: %lu keywords, %lu languages", static_cast<unsigned long>(*NumKeywords),
                     static_cast<unsigned long>(*NumLanguages));
    *SupportsUserModels = TRUE;
    return trace.Exit(S_OK);
}
