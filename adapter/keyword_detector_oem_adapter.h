// The platform's keyword detector adapter interface, as this module speaks it.
//
// The voice-activation service creates the module's adapter object (class
// CLSID_KxVedraSoundModel) and talks to it only through
// IKeywordDetectorOemAdapter: five methods after IUnknown's three, in this
// order, each returning an HRESULT. Like every COM interface here it is a
// plain abstract structure of pure virtual methods without a virtual
// destructor, so its table has the platform's layout.
#pragma once

#include <cstdint>

#include "platform/com_base.h"
#include "platform/media_foundation.h"
#include "platform/stream.h"

// The platform's widths, on every build.
static_assert(sizeof(HRESULT) == 4 && sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(BOOL) == 4);
static_assert(sizeof(LANGID) == 2 && sizeof(ULONGLONG) == 8);

// A keyword as the platform numbers it; 0 names no keyword. The enumeration is
// 32 bits wide and holds any identifier the platform passes.
enum KEYWORDID : uint32_t {
    KwInvalid = 0,
    KwMaxKeywordId = 0xFFFFFFFF,
};
static_assert(sizeof(KEYWORDID) == 4);

// A keyword in one language.
struct KEYWORDSELECTOR {
    KEYWORDID KeywordId;
    LANGID LangId;
};
static_assert(sizeof(KEYWORDSELECTOR) == 8 && offsetof(KEYWORDSELECTOR, LangId) == 4);

// The head of an arming pattern and of a detection result: the block's whole
// byte size and the pattern type that says who reads it.
struct SOUNDDETECTOR_PATTERNHEADER {
    ULONG Size;
    GUID PatternType;
};
static_assert(sizeof(SOUNDDETECTOR_PATTERNHEADER) == 20 && offsetof(SOUNDDETECTOR_PATTERNHEADER, PatternType) == 4);

// {A13F4E6A-3BC5-46B4-88FB-F39014B51AC9}
KX_DEFINE_GUID(IID_IKeywordDetectorOemAdapter, 0xA13F4E6A, 0x3BC5, 0x46B4, 0x88, 0xFB, 0xF3, 0x90, 0x14, 0xB5, 0x1A,
               0xC9);

// The module's class, KeywordDetectorOemAdapter. The same value is the pattern
// type of every arming pattern, detection result and user model section.
// {FCC01B2F-7E0C-427F-82DD-4E23484A5431}
KX_DEFINE_GUID(CLSID_KxVedraSoundModel, 0xFCC01B2F, 0x7E0C, 0x427F, 0x82, 0xDD, 0x4E, 0x23, 0x48, 0x4A, 0x54, 0x31);

struct IKeywordDetectorOemAdapter : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCapabilities(BOOL* SupportsUserModels, KEYWORDID** KeywordIds,
                                                      ULONG* NumKeywords, LANGID** LangIds, ULONG* NumLanguages,
                                                      IMFMediaType** ppMediaType) = 0;
    virtual HRESULT STDMETHODCALLTYPE VerifyUserKeyword(IStream* ModelData, KEYWORDID KeywordId, LANGID LangId,
                                                        LONG KeywordEndBytePos, IMFMediaBuffer* UserRecording) = 0;
    virtual HRESULT STDMETHODCALLTYPE ComputeAndAddUserModelData(IStream* ModelData, KEYWORDSELECTOR KeywordSelector,
                                                                 LONG* KeywordEndBytePos,
                                                                 IMFMediaBuffer** UserRecordings,
                                                                 ULONG NumUserRecordings) = 0;
    virtual HRESULT STDMETHODCALLTYPE BuildArmingPatternData(IStream* UserModelData, KEYWORDSELECTOR* KeywordSelectors,
                                                             ULONG NumKeywordSelectors,
                                                             SOUNDDETECTOR_PATTERNHEADER** ppPatternData) = 0;
    virtual HRESULT STDMETHODCALLTYPE ParseDetectionResultData(IStream* UserModelData,
                                                               SOUNDDETECTOR_PATTERNHEADER* Result,
                                                               KEYWORDID* KeywordId, LANGID* LangId, BOOL* pIsUserMatch,
                                                               ULONGLONG* KeywordStartPerformanceCounterValue,
                                                               ULONGLONG* KeywordEndPerformanceCounterValue) = 0;
};
