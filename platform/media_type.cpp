// Attribute stores and media types, and the conversions between a media type
// and WAVEFORMATEX.
#include <cstring>
#include <new>

#include "platform/com_object.h"
#include "platform/media_attributes.h"
#include "platform/task_memory.h"

#if !defined(_WIN32)

namespace {

class Attributes final : public KxAttributesImpl<IMFAttributes> {
public:
    // Every row maps to the same pointer, so each interface asked for yields one object identity.
    // The attribute methods themselves come from KxAttributesImpl; this class adds only interface
    // lookup and lifetime.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        const KxInterfaceRow rows[] = {{&IID_IUnknown, this}, {&IID_IMFAttributes, this}};
        return KxQueryInterface(rows, riid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return refs_.Release(this); }

private:
    KxRefCount<Attributes> refs_;
};

// Shares its storage code with Attributes and adds the questions that only make sense for a media
// type. The answers are worked out from the stored attributes on each call, so nothing has to be
// kept in step when an attribute changes.
class MediaType final : public KxAttributesImpl<IMFMediaType> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        const KxInterfaceRow rows[] = {{&IID_IUnknown, this}, {&IID_IMFAttributes, this}, {&IID_IMFMediaType, this}};
        return KxQueryInterface(rows, riid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return refs_.Release(this); }

    HRESULT STDMETHODCALLTYPE GetMajorType(GUID* pguidMajorType) override {
        if (pguidMajorType == nullptr) return E_POINTER;
        return GetGUID(MF_MT_MAJOR_TYPE, pguidMajorType);
    }

    // Compressed unless "all samples independent" is set and "compressed" is
    // not.
    HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* pfCompressed) override {
        if (pfCompressed == nullptr) return E_POINTER;
        UINT32 compressed = 0, independent = 0;
        // Presence is tracked apart from the value, because an absent attribute and a stored zero
        // are different inputs. With neither attribute present the answer is TRUE.
        bool has_compressed = SUCCEEDED(GetUINT32(MF_MT_COMPRESSED, &compressed));
        bool has_independent = SUCCEEDED(GetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, &independent));
        // A nonzero "compressed" wins even when the samples are marked independent. A type filled
        // from a PCM wave format has only the independent flag, so it reports FALSE; one filled
        // from another tag such as 0x55 has neither and reports TRUE.
        if (has_compressed && compressed != 0) {
            *pfCompressed = TRUE;
        } else {
            *pfCompressed = has_independent && independent != 0 ? FALSE : TRUE;
        }
        return S_OK;
    }

    // S_OK when everything matches, else S_FALSE with the flags of the parts
    // that match.
    HRESULT STDMETHODCALLTYPE IsEqual(IMFMediaType* pIMediaType, DWORD* pdwFlags) override {
        if (pIMediaType == nullptr || pdwFlags == nullptr) return E_INVALIDARG;
        *pdwFlags = 0;
        GUID our_major, their_major;
        // Both sides need a major type for the comparison to mean anything. The flags are already
        // zero here, so a caller that ignores the error sees no matching parts.
        if (FAILED(GetGUID(MF_MT_MAJOR_TYPE, &our_major)) ||
            FAILED(pIMediaType->GetGUID(MF_MT_MAJOR_TYPE, &their_major))) {
            return E_INVALIDARG;
        }
        if (IsEqualGUID(our_major, their_major)) *pdwFlags |= MF_MEDIATYPE_EQUAL_MAJOR_TYPES;
        GUID our_sub, their_sub;
        // A subtype missing on either side counts as different, even when both lack it. Two types
        // without a subtype therefore never compare as S_OK, unlike user data below, where absence
        // on both sides is a match.
        bool has_our_sub = SUCCEEDED(GetGUID(MF_MT_SUBTYPE, &our_sub));
        bool has_their_sub = SUCCEEDED(pIMediaType->GetGUID(MF_MT_SUBTYPE, &their_sub));
        if (has_our_sub && has_their_sub && IsEqualGUID(our_sub, their_sub)) {
            *pdwFlags |= MF_MEDIATYPE_EQUAL_FORMAT_TYPES;
        }
        // This check also covers the major type and subtype, since they are ordinary attributes.
        // Two types that differ only in subtype thus lose both the format-type and the format-data
        // flag, and keep the other two.
        if (FormatDataEqual(pIMediaType)) *pdwFlags |= MF_MEDIATYPE_EQUAL_FORMAT_DATA;
        PROPVARIANT ours, theirs;
        // Both variants are initialised before GetItem, so the two PropVariantClear calls below
        // can run whether or not a value was fetched.
        PropVariantInit(&ours);
        PropVariantInit(&theirs);
        bool has_ours = SUCCEEDED(GetItem(MF_MT_USER_DATA, &ours));
        bool has_theirs = SUCCEEDED(pIMediaType->GetItem(MF_MT_USER_DATA, &theirs));
        if ((!has_ours && !has_theirs) || (has_ours && has_theirs && KxPropVariantEqual(ours, theirs))) {
            *pdwFlags |= MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
        }
        PropVariantClear(&ours);
        PropVariantClear(&theirs);
        constexpr DWORD kAll = MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                               MF_MEDIATYPE_EQUAL_FORMAT_DATA | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
        return *pdwFlags == kAll ? S_OK : S_FALSE;
    }

    HRESULT STDMETHODCALLTYPE GetRepresentation(GUID, LPVOID* ppvRepresentation) override {
        // The output is nulled even though the call always fails, so the caller is not left
        // holding an uninitialised pointer.
        if (ppvRepresentation != nullptr) *ppvRepresentation = nullptr;
        return MF_E_UNSUPPORTED_REPRESENTATION;
    }
    HRESULT STDMETHODCALLTYPE FreeRepresentation(GUID, LPVOID) override { return MF_E_UNSUPPORTED_REPRESENTATION; }

private:
    // Every attribute but the user data is present in both with equal values.
    bool FormatDataEqual(IMFMediaType* theirs) {
        // The lock is held for the whole walk so that index, key and value stay in step. The mutex
        // is recursive, so the calls on `theirs` may come back to this same object on this thread,
        // as when a type is compared with itself.
        std::lock_guard<std::recursive_mutex> lock(items_.mutex());
        UINT32 their_count = 0;
        if (FAILED(theirs->GetCount(&their_count))) return false;
        size_t ours_without_user_data = 0;
        for (size_t i = 0; i < items_.size(); ++i) {
            if (IsEqualGUID(items_.KeyAt(i), MF_MT_USER_DATA)) continue;
            ++ours_without_user_data;
            BOOL same = FALSE;
            if (FAILED(theirs->CompareItem(items_.KeyAt(i), items_.ValueAt(i), &same)) || !same) return false;
        }
        size_t theirs_without_user_data = their_count;
        // GetItem with a null value serves as a test for presence. User data is taken out of their
        // count because the loop skipped it in ours.
        if (SUCCEEDED(theirs->GetItem(MF_MT_USER_DATA, nullptr))) --theirs_without_user_data;
        // The loop proves that each of our attributes is in theirs, but not the reverse; equal
        // counts close that gap. With major type and subtype here, and the same two plus a sample
        // rate there, the loop passes but 2 differs from 3, so the result is false.
        return ours_without_user_data == theirs_without_user_data;
    }

    KxRefCount<MediaType> refs_;
};

// Offsets inside WAVEFORMATEXTENSIBLE (the 18-byte record, then the valid
// bits, the channel mask and the subformat GUID): 40 bytes in all.
constexpr UINT32 kExtensibleSize = 40;
// Each offset is the one before plus that field's width: 18 + 2 = 20 for the mask, 20 + 4 = 24 for
// the GUID, and its 16 bytes end at 40.
constexpr UINT32 kExtensibleValidBits = 18;
constexpr UINT32 kExtensibleChannelMask = 20;
constexpr UINT32 kExtensibleSubFormat = 24;

}  // namespace

// There is no state to set up, so startup and shutdown calls are not counted and need no pairing
// here.
HRESULT WINAPI MFStartup(ULONG, DWORD) { return S_OK; }

HRESULT WINAPI MFShutdown(void) { return S_OK; }

// The size hint is ignored. The new object is returned without an AddRef, so the caller owns the
// reference that the counter starts with.
HRESULT WINAPI MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32) {
    if (ppMFAttributes == nullptr) return E_POINTER;
    *ppMFAttributes = new (std::nothrow) Attributes();
    return *ppMFAttributes == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT WINAPI MFCreateMediaType(IMFMediaType** ppMFType) {
    if (ppMFType == nullptr) return E_POINTER;
    *ppMFType = new (std::nothrow) MediaType();
    return *ppMFType == nullptr ? E_OUTOFMEMORY : S_OK;
}

// All checks on the format come before DeleteAllItems, so a rejected format leaves the media type
// as it was. A setter that fails later leaves it partly filled.
HRESULT WINAPI MFInitMediaTypeFromWaveFormatEx(IMFMediaType* pMFType, const WAVEFORMATEX* pWaveFormat,
                                               UINT32 cbBufSize) {
    if (pMFType == nullptr || pWaveFormat == nullptr) return E_POINTER;
    // At least the 16-byte basic record; when cbSize is there, its extra
    // bytes must lie inside the buffer.
    if (cbBufSize < 16) return E_INVALIDARG;
    // cbSize sits behind the 16-byte basic record, so it is read only when the buffer reaches 18
    // bytes. A shorter PCM record counts as having no extra bytes.
    WORD extra = cbBufSize >= sizeof(WAVEFORMATEX) ? pWaveFormat->cbSize : 0;
    // For a 20-byte buffer with cbSize 4, 18 + 4 = 22 exceeds 20 and the format is refused. This
    // check is what lets the later reads rely on `extra`.
    if (cbBufSize >= sizeof(WAVEFORMATEX) && sizeof(WAVEFORMATEX) + extra > cbBufSize) return E_INVALIDARG;
    // Only PCM may come as the short record without cbSize.
    if (pWaveFormat->wFormatTag != WAVE_FORMAT_PCM && cbBufSize < sizeof(WAVEFORMATEX)) return E_INVALIDARG;

    const auto* bytes = reinterpret_cast<const uint8_t*>(pWaveFormat);
    GUID subtype = MFAudioFormat_Base;
    // A plain format tag becomes a subtype by replacing the first field of the base GUID: tag 0x55
    // gives Data1 = 0x55 and leaves the rest alone. An extensible format overwrites this below
    // with its own subformat.
    subtype.Data1 = pWaveFormat->wFormatTag;
    bool extensible = pWaveFormat->wFormatTag == WAVE_FORMAT_EXTENSIBLE;
    WORD valid_bits = 0;
    DWORD channel_mask = 0;
    if (extensible) {
        // The extensible part needs 40 - 18 = 22 extra bytes. Together with the buffer check
        // above, this keeps the three copies inside the buffer.
        if (extra < kExtensibleSize - sizeof(WAVEFORMATEX)) return E_INVALIDARG;
        std::memcpy(&valid_bits, bytes + kExtensibleValidBits, sizeof(valid_bits));
        std::memcpy(&channel_mask, bytes + kExtensibleChannelMask, sizeof(channel_mask));
        std::memcpy(&subtype, bytes + kExtensibleSubFormat, sizeof(subtype));
    }
    // Tested after the extensible subformat is read, so PCM or float wrapped in an extensible
    // record also counts as uncompressed.
    bool uncompressed = IsEqualGUID(subtype, MFAudioFormat_PCM) || IsEqualGUID(subtype, MFAudioFormat_Float);

    HRESULT hr = pMFType->DeleteAllItems();
    // Each step runs only while all earlier ones succeeded, so the first error is the one
    // returned.
    if (SUCCEEDED(hr)) hr = pMFType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    if (SUCCEEDED(hr)) hr = pMFType->SetGUID(MF_MT_SUBTYPE, subtype);
    if (SUCCEEDED(hr)) hr = pMFType->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, pWaveFormat->nChannels);
    if (SUCCEEDED(hr)) hr = pMFType->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, pWaveFormat->nSamplesPerSec);
    if (SUCCEEDED(hr)) hr = pMFType->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, pWaveFormat->nAvgBytesPerSec);
    if (SUCCEEDED(hr)) hr = pMFType->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, pWaveFormat->nBlockAlign);
    if (SUCCEEDED(hr) && pWaveFormat->wBitsPerSample != 0) {
        hr = pMFType->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, pWaveFormat->wBitsPerSample);
    }
    // IsCompressedFormat reads this flag; without it PCM and float would be reported as
    // compressed.
    if (SUCCEEDED(hr) && uncompressed) hr = pMFType->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
    if (SUCCEEDED(hr) && extensible) {
        // Zero valid bits are left out, while the channel mask is stored even when it is zero.
        if (valid_bits != 0) hr = pMFType->SetUINT32(MF_MT_AUDIO_VALID_BITS_PER_SAMPLE, valid_bits);
        if (SUCCEEDED(hr)) hr = pMFType->SetUINT32(MF_MT_AUDIO_CHANNEL_MASK, channel_mask);
    }
    if (SUCCEEDED(hr) && !extensible) hr = pMFType->SetUINT32(MF_MT_AUDIO_PREFER_WAVEFORMATEX, TRUE);
    // Extra format bytes of a non-PCM format travel as user data.
    if (SUCCEEDED(hr) && !extensible && !uncompressed && extra > 0) {
        hr = pMFType->SetBlob(MF_MT_USER_DATA, bytes + sizeof(WAVEFORMATEX), extra);
    }
    return hr;
}

// The result is a plain WAVEFORMATEX followed by the user data, allocated as task memory that the
// caller frees with CoTaskMemFree. On failure the outputs stay null and zero.
HRESULT WINAPI MFCreateWaveFormatExFromMFMediaType(IMFMediaType* pMFType, WAVEFORMATEX** ppWF, UINT32* pcbSize,
                                                   UINT32 Flags) {
    if (pMFType == nullptr || ppWF == nullptr) return E_POINTER;
    *ppWF = nullptr;
    if (pcbSize != nullptr) *pcbSize = 0;
    if (Flags > 1) return E_INVALIDARG;
    GUID major, subtype;
    if (FAILED(pMFType->GetGUID(MF_MT_MAJOR_TYPE, &major)) || !IsEqualGUID(major, MFMediaType_Audio) ||
        FAILED(pMFType->GetGUID(MF_MT_SUBTYPE, &subtype))) {
        return MF_E_INVALIDMEDIATYPE;
    }
    GUID base = subtype;
    base.Data1 = 0;
    // Undoes the tag-to-subtype mapping: with Data1 zeroed, what remains must be the base GUID,
    // and Data1 must fit the 16-bit tag. 0x55 passes; 0x10000 does not.
    if (!IsEqualGUID(base, MFAudioFormat_Base) || subtype.Data1 > 0xFFFF) return MF_E_INVALIDMEDIATYPE;
    UINT32 channels = 0, rate = 0, average = 0, align = 0, bits = 0;
    // The results are not checked, so a missing number is not an error; the variables start at
    // zero.
    pMFType->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels);
    pMFType->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate);
    pMFType->GetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, &average);
    pMFType->GetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, &align);
    pMFType->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits);
    UINT32 extra = 0;
    if (FAILED(pMFType->GetBlobSize(MF_MT_USER_DATA, &extra))) extra = 0;
    // These values go into 16-bit fields, where 65537 channels would turn into 1. Rate and average
    // are stored in full and need no check. The limit on `extra` also keeps the size sum below
    // from overflowing: at most 18 + 65535.
    if (extra > 0xFFFF || channels > 0xFFFF || align > 0xFFFF || bits > 0xFFFF) return MF_E_INVALIDMEDIATYPE;
    UINT32 size = static_cast<UINT32>(sizeof(WAVEFORMATEX)) + extra;
    auto* format = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(size));
    if (format == nullptr) return E_OUTOFMEMORY;
    std::memset(format, 0, size);
    format->wFormatTag = static_cast<WORD>(subtype.Data1);
    format->nChannels = static_cast<WORD>(channels);
    format->nSamplesPerSec = rate;
    format->nAvgBytesPerSec = average;
    format->nBlockAlign = static_cast<WORD>(align);
    format->wBitsPerSample = static_cast<WORD>(bits);
    format->cbSize = static_cast<WORD>(extra);
    if (extra > 0) {
        HRESULT hr =
            pMFType->GetBlob(MF_MT_USER_DATA, reinterpret_cast<UINT8*>(format) + sizeof(WAVEFORMATEX), extra, nullptr);
        if (FAILED(hr)) {
            // `*ppWF` is still null here, so the caller could not free the block.
            CoTaskMemFree(format);
            return hr;
        }
    }
    *ppWF = format;
    if (pcbSize != nullptr) *pcbSize = size;
    return S_OK;
}

#endif
