// The adapter object: the one class behind the coclass KeywordDetectorOemAdapter.
//
// Interface sub-objects, in order: ISupportErrorInfo (primary),
// IKeywordDetectorOemAdapter, the ModelDataStore component,
// IConnectionPointContainer, and the connection point for
// KeywordDetectorOemAdapterEvents. The class is registered as
// apartment-threaded, yet the platform may hand calls on one object to
// different service threads, so the object is safe for concurrent calls:
// the reference count and the allocation count are atomic, and the
// configuration fields are written and read only under the module's
// critical section (a method works on a copy, AdapterSettings). Every live
// object holds one module lock.
//
// The five interface methods live in their own files (get_capabilities.cpp
// and so on); this header holds the object's fields for them.
#pragma once

#include <atomic>

#include "adapter/event_connection_point.h"
#include "adapter/keyword_detector_oem_adapter.h"
#include "adapter/model_data_store.h"
#include "platform/com_base.h"

class KeywordDetectorAdapter final : public ISupportErrorInfo,
                                     public IKeywordDetectorOemAdapter,
                                     public ModelDataStore,
                                     public IConnectionPointContainer {
public:
    // A new object answering `riid` through *object (the class object's
    // CreateInstance). E_OUTOFMEMORY when it cannot be allocated.
    static HRESULT Create(REFIID riid, void** object);

    // IUnknown, shared by every interface sub-object but the connection point.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // ISupportErrorInfo: S_OK for IKeywordDetectorOemAdapter only.
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

    // IKeywordDetectorOemAdapter.
    HRESULT STDMETHODCALLTYPE GetCapabilities(BOOL* SupportsUserModels, KEYWORDID** KeywordIds, ULONG* NumKeywords,
                                              LANGID** LangIds, ULONG* NumLanguages,
                                              IMFMediaType** ppMediaType) override;
    HRESULT STDMETHODCALLTYPE VerifyUserKeyword(IStream* ModelData, KEYWORDID KeywordId, LANGID LangId,
                                                LONG KeywordEndBytePos, IMFMediaBuffer* UserRecording) override;
    HRESULT STDMETHODCALLTYPE ComputeAndAddUserModelData(IStream* ModelData, KEYWORDSELECTOR KeywordSelector,
                                                         LONG* KeywordEndBytePos, IMFMediaBuffer** UserRecordings,
                                                         ULONG NumUserRecordings) override;
    HRESULT STDMETHODCALLTYPE BuildArmingPatternData(IStream* UserModelData, KEYWORDSELECTOR* KeywordSelectors,
                                                     ULONG NumKeywordSelectors,
                                                     SOUNDDETECTOR_PATTERNHEADER** ppPatternData) override;
    HRESULT STDMETHODCALLTYPE ParseDetectionResultData(IStream* UserModelData, SOUNDDETECTOR_PATTERNHEADER* Result,
                                                       KEYWORDID* KeywordId, LANGID* LangId, BOOL* pIsUserMatch,
                                                       ULONGLONG* KeywordStartPerformanceCounterValue,
                                                       ULONGLONG* KeywordEndPerformanceCounterValue) override;

    // IConnectionPointContainer.
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override;
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

    // Fields. The connection list lives in the connection point. The
    // configuration fields from bytes_per_sample on (and base_model_root) are
    // guarded by ModuleCriticalSection(); only dump_sound_model_data, set by
    // the constructor, is read without it.
    EventConnectionPoint connection_point{*this};
    std::atomic<LONG> reference_count{0};
    ULONG bytes_per_sample = 0;  // set to 2 by GetCapabilities
    ULONG max_num_keywords = 0;
    ULONG max_num_users = 0;
    ULONG vedra_app_id = 0;
    ULONG vedra_power_type = 0;
    ULONG vedra_detection_mode = 2;
    ULONG dump_sound_model_data = 0;  // read once, by the constructor

private:
    KeywordDetectorAdapter();
    ~KeywordDetectorAdapter();
};
