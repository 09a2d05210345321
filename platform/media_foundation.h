// The Media Foundation pieces the module touches: attribute stores, media
// types (the audio format the module reports), media buffers (the user
// recordings it receives) and WAVEFORMATEX.
//
// IMFAttributes keeps all thirty of the platform's methods in order before
// IMFMediaType's own five, and the attribute GUIDs are the platform's, so a
// caller holding the platform's definitions reads the same values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com_base.h"

#if !defined(_WIN32)

// ---- Property values --------------------------------------------------------

typedef unsigned short VARTYPE;
#define VT_EMPTY 0
#define VT_I2 2
#define VT_I4 3
#define VT_R4 4
#define VT_R8 5
#define VT_BOOL 11
#define VT_UNKNOWN 13
#define VT_I1 16
#define VT_UI1 17
#define VT_UI2 18
#define VT_UI4 19
#define VT_I8 20
#define VT_UI8 21
#define VT_INT 22
#define VT_UINT 23
#define VT_LPWSTR 31
#define VT_CLSID 72
#define VT_VECTOR 0x1000

typedef struct tagCAUB {
    ULONG cElems;
    UCHAR* pElems;
} CAUB;

// A tagged value. The value members are an unnamed union, so they are named
// as on the platform (`value.ulVal`). 24 bytes with 8-byte pointers.
typedef struct tagPROPVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        CHAR cVal;
        UCHAR bVal;
        SHORT iVal;
        USHORT uiVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        LARGE_INTEGER hVal;
        ULARGE_INTEGER uhVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        CLSID* puuid;
        CAUB caub;
        LPWSTR pwszVal;
        IUnknown* punkVal;
    };
} PROPVARIANT;
typedef const PROPVARIANT& REFPROPVARIANT;

static_assert(offsetof(PROPVARIANT, ulVal) == 8);
static_assert(sizeof(void*) != 8 || sizeof(PROPVARIANT) == 24);

inline void PropVariantInit(PROPVARIANT* value) { std::memset(value, 0, sizeof(*value)); }

#define DISP_E_BADVARTYPE ((HRESULT)0x80020008u)
#define E_NOT_SUFFICIENT_BUFFER ((HRESULT)0x8007007Au)

extern "C" {
// Releases what the value owns (strings, GUIDs and blobs are task memory,
// interfaces are released) and empties it.
HRESULT WINAPI PropVariantClear(PROPVARIANT* pvar);
// A deep copy; `dest` is overwritten without being cleared. Both calls
// answer DISP_E_BADVARTYPE for a type this build does not know.
HRESULT WINAPI PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc);
}

// ---- Attribute stores ------------------------------------------------------

typedef enum _MF_ATTRIBUTE_TYPE {
    MF_ATTRIBUTE_UINT32 = VT_UI4,
    MF_ATTRIBUTE_UINT64 = VT_UI8,
    MF_ATTRIBUTE_DOUBLE = VT_R8,
    MF_ATTRIBUTE_GUID = VT_CLSID,
    MF_ATTRIBUTE_STRING = VT_LPWSTR,
    MF_ATTRIBUTE_BLOB = VT_VECTOR | VT_UI1,
    MF_ATTRIBUTE_IUNKNOWN = VT_UNKNOWN
} MF_ATTRIBUTE_TYPE;

typedef enum _MF_ATTRIBUTES_MATCH_TYPE {
    MF_ATTRIBUTES_MATCH_OUR_ITEMS = 0,
    MF_ATTRIBUTES_MATCH_THEIR_ITEMS = 1,
    MF_ATTRIBUTES_MATCH_ALL_ITEMS = 2,
    MF_ATTRIBUTES_MATCH_INTERSECTION = 3,
    MF_ATTRIBUTES_MATCH_SMALLER = 4
} MF_ATTRIBUTES_MATCH_TYPE;

#define MF_E_BUFFERTOOSMALL ((HRESULT)0xC00D36B1u)
#define MF_E_INVALIDREQUEST ((HRESULT)0xC00D36B2u)
#define MF_E_INVALIDMEDIATYPE ((HRESULT)0xC00D36B4u)
#define MF_E_UNSUPPORTED_REPRESENTATION ((HRESULT)0xC00D36B7u)
#define MF_E_INVALIDTYPE ((HRESULT)0xC00D36BDu)
#define MF_E_ATTRIBUTENOTFOUND ((HRESULT)0xC00D36E6u)

KX_DEFINE_GUID(IID_IMFAttributes, 0x2CD2D921, 0xC447, 0x44A7, 0xA1, 0x3C, 0x4A, 0xDA, 0xBF, 0xC2, 0x47, 0xE3);
KX_DEFINE_GUID(IID_IMFMediaType, 0x44AE0FA8, 0xEA31, 0x4109, 0x8D, 0x2E, 0x4C, 0xAE, 0x49, 0x97, 0xC5, 0x55);
KX_DEFINE_GUID(IID_IMFMediaBuffer, 0x045FA593, 0x8799, 0x42B8, 0xBC, 0x8D, 0x89, 0x68, 0xC6, 0x45, 0x35, 0x07);

struct IMFAttributes : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetItem(REFGUID guidKey, PROPVARIANT* pValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetItemType(REFGUID guidKey, MF_ATTRIBUTE_TYPE* pType) = 0;
    virtual HRESULT STDMETHODCALLTYPE CompareItem(REFGUID guidKey, REFPROPVARIANT Value, BOOL* pbResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* pTheirs, MF_ATTRIBUTES_MATCH_TYPE MatchType,
                                              BOOL* pbResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID guidKey, UINT32* punValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID guidKey, UINT64* punValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDouble(REFGUID guidKey, double* pfValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetGUID(REFGUID guidKey, GUID* pguidValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID guidKey, UINT32* pcchLength) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetString(REFGUID guidKey, LPWSTR pwszValue, UINT32 cchBufSize,
                                                UINT32* pcchLength) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID guidKey, LPWSTR* ppwszValue, UINT32* pcchLength) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID guidKey, UINT32* pcbBlobSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBlob(REFGUID guidKey, UINT8* pBuf, UINT32 cbBufSize, UINT32* pcbBlobSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID guidKey, UINT8** ppBuf, UINT32* pcbSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID guidKey, REFIID riid, LPVOID* ppv) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetItem(REFGUID guidKey, REFPROPVARIANT Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID guidKey) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteAllItems() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID guidKey, UINT32 unValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID guidKey, UINT64 unValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDouble(REFGUID guidKey, double fValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guidKey, REFGUID guidValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetString(REFGUID guidKey, LPCWSTR wszValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBlob(REFGUID guidKey, const UINT8* pBuf, UINT32 cbBufSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID guidKey, IUnknown* pUnknown) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockStore() = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockStore() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCount(UINT32* pcItems) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 unIndex, GUID* pguidKey, PROPVARIANT* pValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* pDest) = 0;
};

// ---- Media types -------------------------------------------------------------

#define MF_MEDIATYPE_EQUAL_MAJOR_TYPES 0x00000001
#define MF_MEDIATYPE_EQUAL_FORMAT_TYPES 0x00000002
#define MF_MEDIATYPE_EQUAL_FORMAT_DATA 0x00000004
#define MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA 0x00000008

struct IMFMediaType : public IMFAttributes {
    virtual HRESULT STDMETHODCALLTYPE GetMajorType(GUID* pguidMajorType) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* pfCompressed) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsEqual(IMFMediaType* pIMediaType, DWORD* pdwFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRepresentation(GUID guidRepresentation, LPVOID* ppvRepresentation) = 0;
    virtual HRESULT STDMETHODCALLTYPE FreeRepresentation(GUID guidRepresentation, LPVOID pvRepresentation) = 0;
};

// Major type and audio subtypes (an audio subtype is the base GUID with the
// wave format tag as Data1).
KX_DEFINE_GUID(MFMediaType_Audio, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
KX_DEFINE_GUID(MFAudioFormat_Base, 0x00000000, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
KX_DEFINE_GUID(MFAudioFormat_PCM, 0x00000001, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
KX_DEFINE_GUID(MFAudioFormat_Float, 0x00000003, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);

// Media type attributes.
KX_DEFINE_GUID(MF_MT_MAJOR_TYPE, 0x48EBA18E, 0xF8C9, 0x4687, 0xBF, 0x11, 0x0A, 0x74, 0xC9, 0xF9, 0x6A, 0x8F);
KX_DEFINE_GUID(MF_MT_SUBTYPE, 0xF7E34C9A, 0x42E8, 0x4714, 0xB7, 0x4B, 0xCB, 0x29, 0xD7, 0x2C, 0x35, 0xE5);
KX_DEFINE_GUID(MF_MT_ALL_SAMPLES_INDEPENDENT, 0xC9173739, 0x5E56, 0x461C, 0xB7, 0x13, 0x46, 0xFB, 0x99, 0x5C, 0xB9,
               0x5F);
KX_DEFINE_GUID(MF_MT_FIXED_SIZE_SAMPLES, 0xB8EBEFAF, 0xB718, 0x4E04, 0xB0, 0xA9, 0x11, 0x67, 0x75, 0xE3, 0x32, 0x1B);
KX_DEFINE_GUID(MF_MT_COMPRESSED, 0x3AFD0CEE, 0x18F2, 0x4BA5, 0xA1, 0x10, 0x8B, 0xEA, 0x50, 0x2E, 0x1F, 0x92);
KX_DEFINE_GUID(MF_MT_SAMPLE_SIZE, 0xDAD3AB78, 0x1990, 0x408B, 0xBC, 0xE2, 0xEB, 0xA6, 0x73, 0xDA, 0xCC, 0x10);
KX_DEFINE_GUID(MF_MT_USER_DATA, 0xB6BC765F, 0x4C3B, 0x40A4, 0xBD, 0x51, 0x25, 0x35, 0xB6, 0x6F, 0xE0, 0x9D);
KX_DEFINE_GUID(MF_MT_AUDIO_NUM_CHANNELS, 0x37E48BF5, 0x645E, 0x4C5B, 0x89, 0xDE, 0xAD, 0xA9, 0xE2, 0x9B, 0x69, 0x6A);
KX_DEFINE_GUID(MF_MT_AUDIO_SAMPLES_PER_SECOND, 0x5FAEEAE7, 0x0290, 0x4C31, 0x9E, 0x8A, 0xC5, 0x34, 0xF6, 0x8D, 0x9D,
               0xBA);
KX_DEFINE_GUID(MF_MT_AUDIO_FLOAT_SAMPLES_PER_SECOND, 0xFB3B724A, 0xCFB5, 0x4319, 0xAE, 0xFE, 0x6E, 0x42, 0xB2, 0x40,
               0x61, 0x32);
KX_DEFINE_GUID(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 0x1AAB75C8, 0xCFEF, 0x451C, 0xAB, 0x95, 0xAC, 0x03, 0x4B, 0x8E, 0x17,
               0x31);
KX_DEFINE_GUID(MF_MT_AUDIO_BLOCK_ALIGNMENT, 0x322DE230, 0x9EEB, 0x43BD, 0xAB, 0x7A, 0xFF, 0x41, 0x22, 0x51, 0x54, 0x1D);
KX_DEFINE_GUID(MF_MT_AUDIO_BITS_PER_SAMPLE, 0xF2DEB57F, 0x40FA, 0x4764, 0xAA, 0x33, 0xED, 0x4F, 0x2D, 0x1F, 0xF6, 0x69);
KX_DEFINE_GUID(MF_MT_AUDIO_VALID_BITS_PER_SAMPLE, 0xD9BF8D6A, 0x9530, 0x4B7C, 0x9D, 0xDF, 0xFF, 0x6F, 0xD5, 0x8B, 0xBD,
               0x06);
KX_DEFINE_GUID(MF_MT_AUDIO_CHANNEL_MASK, 0x55FB5765, 0x644A, 0x4CAF, 0x84, 0x79, 0x93, 0x89, 0x83, 0xBB, 0x15, 0x88);
KX_DEFINE_GUID(MF_MT_AUDIO_PREFER_WAVEFORMATEX, 0xA901AABA, 0xE037, 0x458A, 0xBD, 0xF6, 0x54, 0x5B, 0xE2, 0x07, 0x40,
               0x42);

// ---- The wave format record -------------------------------------------------------

#define WAVE_FORMAT_PCM 1
#define WAVE_FORMAT_IEEE_FLOAT 3
#define WAVE_FORMAT_EXTENSIBLE 0xFFFE

// Packed to 18 bytes, as on the platform; `cbSize` counts extra format bytes
// that follow the record.
#pragma pack(push, 1)
typedef struct tWAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
} WAVEFORMATEX, *PWAVEFORMATEX, *LPWAVEFORMATEX;
#pragma pack(pop)

static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(offsetof(WAVEFORMATEX, nChannels) == 2 && offsetof(WAVEFORMATEX, nSamplesPerSec) == 4 &&
              offsetof(WAVEFORMATEX, nAvgBytesPerSec) == 8 && offsetof(WAVEFORMATEX, nBlockAlign) == 12 &&
              offsetof(WAVEFORMATEX, wBitsPerSample) == 14 && offsetof(WAVEFORMATEX, cbSize) == 16);

// ---- Media buffers ---------------------------------------------------------------

struct IMFMediaBuffer : public IUnknown {
    // Gives the buffer's memory until the matching Unlock; either length
    // pointer may be null.
    virtual HRESULT STDMETHODCALLTYPE Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* pcbCurrentLength) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD cbCurrentLength) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pcbMaxLength) = 0;
};

// ---- Creation ------------------------------------------------------------------

#define MF_SDK_VERSION 0x0002
#define MF_API_VERSION 0x0070
#define MF_VERSION ((MF_SDK_VERSION << 16) | MF_API_VERSION)
#define MFSTARTUP_NOSOCKET 0x1
#define MFSTARTUP_LITE MFSTARTUP_NOSOCKET
#define MFSTARTUP_FULL 0

extern "C" {
// Start and stop of the Media Foundation platform; the stand-in needs neither
// and answers S_OK, so code written for the platform runs unchanged.
HRESULT WINAPI MFStartup(ULONG Version, DWORD dwFlags);
HRESULT WINAPI MFShutdown(void);

// An empty attribute store (`cInitialSize` is a hint).
HRESULT WINAPI MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 cInitialSize);
// An empty media type.
HRESULT WINAPI MFCreateMediaType(IMFMediaType** ppMFType);
// Replaces the type's attributes by those of the format: major type audio,
// subtype from the format tag, channels, rate, average bytes per second,
// block alignment, bits per sample, and for PCM and float also "all samples
// independent". `cbBufSize` is the record's size including any extra bytes.
HRESULT WINAPI MFInitMediaTypeFromWaveFormatEx(IMFMediaType* pMFType, const WAVEFORMATEX* pWaveFormat,
                                               UINT32 cbBufSize);
// The reverse: a WAVEFORMATEX (task memory, freed with CoTaskMemFree) for an
// audio media type, and its size.
HRESULT WINAPI MFCreateWaveFormatExFromMFMediaType(IMFMediaType* pMFType, WAVEFORMATEX** ppWF, UINT32* pcbSize,
                                                   UINT32 Flags);
// A buffer of `cbMaxLength` bytes in memory with current length 0.
HRESULT WINAPI MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer);
}

#endif  // !_WIN32

// A media buffer holding a copy of 16-bit samples (current length = 2 bytes
// a sample): how tests and tools hand recordings to the module. Both builds.
HRESULT KxCreateSampleBuffer(const int16_t* samples, size_t sample_count, IMFMediaBuffer** buffer);
