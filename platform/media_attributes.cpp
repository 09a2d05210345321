/*
 * Keeps GUID-keyed tagged values in a list and answers the IMFAttributes calls from it. The typed
 * setters wrap their argument in a borrowed PROPVARIANT and hand it to the item list, which stores
 * its own deep copy; the typed getters look the key up, check the tag and copy the value out.
 * Whole-store calls such as Compare and CopyAllItems reach the other store through its public
 * interface, so it may be a different implementation. The item list takes no lock itself: the
 * interface methods hold its recursive mutex while they touch it, and because it is recursive they
 * can call one another.
 */
#include "platform/media_attributes.h"

#include <cstring>

#include "platform/task_memory.h"
#include "platform/wide_string.h"

#if !defined(_WIN32)

// ---- The item list ---------------------------------------------------------

KxAttributeItems::~KxAttributeItems() { Clear(); }

// A linear search. Set replaces an existing key, so the first match is the only one. The result
// points into the vector and is good only until the next Set, Delete or Clear, so callers keep the
// lock while they read it.
const PROPVARIANT* KxAttributeItems::Find(REFGUID key) const {
    for (const Item& item : items_) {
        if (IsEqualGUID(item.key, key)) return &item.value;
    }
    return nullptr;
}

// The deep copy is made before the list changes, so a failed copy leaves the old value intact, and
// a value that refers to the very item being replaced is still readable.
HRESULT KxAttributeItems::Set(REFGUID key, const PROPVARIANT& value) {
    PROPVARIANT copy;
    PropVariantInit(&copy);
    HRESULT hr = PropVariantCopy(&copy, &value);
    if (FAILED(hr)) return hr;
    for (Item& item : items_) {
        if (IsEqualGUID(item.key, key)) {
            // The assignment below only overwrites the bits, so whatever the old value owned has
            // to be released first. The item keeps its place in the order.
            PropVariantClear(&item.value);
            item.value = copy;
            return S_OK;
        }
    }
    try {
        items_.push_back(Item{key, copy});
    } catch (...) {
        // push_back threw, so the list did not take ownership and the copy must be released here.
        // The exception becomes an HRESULT, as it may not cross the interface methods.
        PropVariantClear(&copy);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

bool KxAttributeItems::Delete(REFGUID key) {
    for (size_t i = 0; i < items_.size(); ++i) {
        if (IsEqualGUID(items_[i].key, key)) {
            // Erasing an Item releases nothing the value owns, so it is cleared first. Later items
            // then move down one: with keys A, B, C, deleting A puts B at index 0.
            PropVariantClear(&items_[i].value);
            items_.erase(items_.begin() + static_cast<ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

void KxAttributeItems::Clear() {
    for (Item& item : items_) PropVariantClear(&item.value);
    items_.clear();
}

// The tags must match before the values are looked at: a VT_UI4 of 5 and a VT_UI8 of 5 are
// different.
bool KxPropVariantEqual(const PROPVARIANT& a, const PROPVARIANT& b) {
    if (a.vt != b.vt) return false;
    switch (a.vt) {
    case VT_UI4: return a.ulVal == b.ulVal;
    case VT_UI8: return a.uhVal.QuadPart == b.uhVal.QuadPart;
    // Plain floating-point comparison, so 0.0 equals -0.0 and a NaN is unequal even to itself.
    case VT_R8: return a.dblVal == b.dblVal;
    // Compares the GUIDs pointed to, not the pointers, since each store has its own copy. A null
    // pointer equals nothing, not even another null; strings follow the same rule.
    case VT_CLSID: return a.puuid != nullptr && b.puuid != nullptr && IsEqualGUID(*a.puuid, *b.puuid);
    case VT_LPWSTR: return a.pwszVal != nullptr && b.pwszVal != nullptr && lstrcmpW(a.pwszVal, b.pwszVal) == 0;
    // Sizes are compared first, so memcmp stays within both blobs. Two empty blobs are equal
    // without their pointers being read, which may be null.
    case VT_VECTOR | VT_UI1:
        return a.caub.cElems == b.caub.cElems &&
               (a.caub.cElems == 0 || std::memcmp(a.caub.pElems, b.caub.pElems, a.caub.cElems) == 0);
    // Interfaces are equal only when the pointers are the same; the objects' contents are not
    // asked about.
    case VT_UNKNOWN: return a.punkVal == b.punkVal;
    default: return false;
    }
}

// ---- IMFAttributes ----------------------------------------------------------

namespace {

// The tags a store accepts, the same set as MF_ATTRIBUTE_TYPE. SetItem relies on it to keep out
// tags that KxPropVariantEqual and the typed getters do not handle.
bool IsAttributeType(VARTYPE type) {
    return type == VT_UI4 || type == VT_UI8 || type == VT_R8 || type == VT_CLSID || type == VT_LPWSTR ||
           type == (VT_VECTOR | VT_UI1) || type == VT_UNKNOWN;
}

// Whether every item of `ours` is in `theirs` with an equal value.
HRESULT ContainsAll(IMFAttributes* ours, IMFAttributes* theirs, bool* result) {
    UINT32 count = 0;
    HRESULT hr = ours->GetCount(&count);
    if (FAILED(hr)) return hr;
    *result = true;
    // Stops at the first item that is missing or different. With a count of 0 the loop does not
    // run and the answer stays true: an empty store is contained in any other.
    for (UINT32 i = 0; i < count && *result; ++i) {
        GUID key;
        PROPVARIANT value;
        PropVariantInit(&value);
        hr = ours->GetItemByIndex(i, &key, &value);
        if (FAILED(hr)) return hr;
        BOOL same = FALSE;
        hr = theirs->CompareItem(key, value, &same);
        // GetItemByIndex gave a deep copy, so it is released before the result of CompareItem is
        // checked; otherwise the early return would leak it.
        PropVariantClear(&value);
        if (FAILED(hr)) return hr;
        *result = same != FALSE;
    }
    return S_OK;
}

}  // namespace

// Locks the store until the end of the enclosing scope. The mutex has to be recursive: Compare
// holds it while calling GetCount and CompareItem on the same object, and a caller may hold it
// through LockStore.
#define KX_ITEMS_LOCK std::lock_guard<std::recursive_mutex> lock(items_.mutex())

template <typename Interface>
HRESULT KxAttributesImpl<Interface>::GetItem(REFGUID guidKey, PROPVARIANT* pValue) {
    KX_ITEMS_LOCK;
    const PROPVARIANT* found = items_.Find(guidKey);
    if (found == nullptr) return MF_E_ATTRIBUTENOTFOUND;
    // A null pValue turns the call into a test for the key: S_OK when present,
    // MF_E_ATTRIBUTENOTFOUND when not.
    if (pValue == nullptr) return S_OK;
    return PropVariantCopy(pValue, found);
}

template <typename Interface>
HRESULT KxAttributesImpl<Interface>::GetItemType(REFGUID guidKey, MF_ATTRIBUTE_TYPE* pType) {
    // The stored tag can be cast straight to the enum below because each MF_ATTRIBUTE_TYPE value
    // is defined as the matching VT_ constant.
    if (pType == nullptr) return E_POINTER;
    KX_ITEMS_LOCK;
    const PROPVARIANT* found = items_.Find(guidKey);
    if (found == nullptr) return MF_E_ATTRIBUTENOTFOUND;
    *pType = static_cast<MF_ATTRIBUTE_TYPE>(found->vt);
    return S_OK;
}

template <typename Interface>
HRESULT KxAttributesImpl<Interface>::CompareItem(REFGUID guidKey, REFPROPVARIANT Value, BOOL* pbResult) {
    if (pbResult == nullptr) return E_POINTER;
    KX_ITEMS_LOCK;
    // A missing key is not an error here: the result is FALSE with S_OK. ContainsAll depends on
    // this to tell a difference from a failure.
    const PROPVARIANT* found = items_.Find(guidKey);
    *pbResult = found != nullptr && KxPropVariantEqual(*found, Value) ? TRUE : FALSE;
    return S_OK;
}

template <typename Interface>
HRESULT KxAttributesImpl<Interface>::Compare(IMFAttributes* pTheirs, MF_ATTRIBUTES_MATCH_TYPE MatchType,
                                             BOOL* pbResult) {
    if (pbResult == nullptr || pTheirs == nullptr) return E_POINTER;
    *pbResult = FALSE;
    KX_ITEMS_LOCK;
    bool ours_in_theirs = false, theirs_in_ours = false;
    UINT32 our_count = 0, their_count = 0;
    // Both counts are fetched up front, though only the ALL_ITEMS and SMALLER cases use them.
    HRESULT hr = this->GetCount(&our_count);
    if (SUCCEEDED(hr)) hr = pTheirs->GetCount(&their_count);
    if (FAILED(hr)) return hr;
    switch (MatchType) {
    case MF_ATTRIBUTES_MATCH_OUR_ITEMS:
        hr = ContainsAll(this, pTheirs, &ours_in_theirs);
        *pbResult = ours_in_theirs;
        break;
    case MF_ATTRIBUTES_MATCH_THEIR_ITEMS:
        hr = ContainsAll(pTheirs, this, &theirs_in_ours);
        *pbResult = theirs_in_ours;
        break;
    case MF_ATTRIBUTES_MATCH_ALL_ITEMS:
        // Different counts settle it, and the result is already FALSE. With equal counts and
        // unique keys one direction is enough: if all 3 of ours are among their 3, nothing of
        // theirs is left over.
        if (our_count != their_count) return S_OK;
        hr = ContainsAll(this, pTheirs, &ours_in_theirs);
        *pbResult = ours_in_theirs;
        break;
    case MF_ATTRIBUTES_MATCH_INTERSECTION: {
        // Items present in both must be equal.
        bool equal = true;
        for (size_t i = 0; i < items_.size() && equal; ++i) {
            PROPVARIANT theirs;
            PropVariantInit(&theirs);
            // A key the other store lacks makes GetItem fail and is passed over, so two stores
            // with no key in common match.
            if (SUCCEEDED(pTheirs->GetItem(items_.KeyAt(i), &theirs))) {
                equal = KxPropVariantEqual(items_.ValueAt(i), theirs);
            }
            PropVariantClear(&theirs);
        }
        *pbResult = equal;
        break;
    }
    case MF_ATTRIBUTES_MATCH_SMALLER:
        // Looks for the smaller store's items in the larger one. With 2 of ours and 5 of theirs,
        // ours are looked up in theirs; with 5 and 2 it is the reverse. A tie checks ours.
        if (our_count <= their_count) {
            hr = ContainsAll(this, pTheirs, &ours_in_theirs);
            *pbResult = ours_in_theirs;
        } else {
            hr = ContainsAll(pTheirs, this, &theirs_in_ours);
            *pbResult = theirs_in_ours;
        }
        break;
    default: return E_INVALIDARG;
    }
    return hr;
}

template <typename Interface>
HRESULT KxAttributesImpl<Interface>::GetUINT32(REFGUID guidKey, UINT32* punValue) {
    if (punValue == nullptr) return E_POINTER;
    KX_ITEMS_LOCK;
    const PROPVARIANT* found = items_.Find(guidKey);
    if (found == nullptr) return MF_E_ATTRIBUTENOTFOUND;
    // Tags must match exactly; nothing is converted. A value stored with SetUINT64 is refused here
    // even if it would fit in 32 bits. The other typed getters follow the same order: pointer,
    // key, tag, then the copy.
    if (found->vt != VT_UI4) return MF_E_INVALIDTYPE;
    *punValue = found->ulVal;
    return S_OK;
}

template <typename Interface>
HRESULT KxAttributesImpl<Interface>::GetUINT64(REFGUID guidKey, UINT64* punValue) {
    if (punValue == nullptr) return E_POINTER;
    KX_ITEMS_LOCK;
    const PROPVARIANT* found = items_.Find(guidKey);
    if (found == nullptr) return MF_E_ATTRIBUTENOTFOUND;
    if (found->vt != VT_UI8) return MF_E_INVALIDTYPE;
    *punValue = found->uhVal.QuadPart;
    return S_OK;
}

template <typename Interface>
HRESULT KxAttributesImpl<Interface>::GetDouble(REFGUID guidKey, double* pfValue) {
    if (pfValue == nullptr) return E_POINTER;
    KX_ITEMS_LOCK;
    const PROPVARIANT* found = items_.Find(guidKey);
    if (found == nullptr) return MF_E_ATTRIBUTENOTFOUND;
    if (found->vt != VT_R8) return MF_E_INVALIDTYPE;
    *pfValue = found->dblVal;
    return S_OK;
}

template <typename Interface>
HRESULT KxAttributesImpl<Interface>::GetGUID(REFGUID guidKey, GUID* pguidValue) {
    if (pguidValue == nullptr) return E_POINTER;
    KX_ITEMS_LOCK;
    const PROPVARIANT* found = items_.Find(guidKey);
    if (found == nullptr) return MF_E_ATTRIBUTENOTFOUND;
    // SetItem can be given a VT_CLSID value without a GUID, so the pointer is tested before it is
    // read.
    if (found->vt != VT_CLSID || found->puuid == nullptr) return MF_E_INVALIDTYPE;
    *pguidValue = *found->puuid;
    return S_OK;
}

template <typename Interface>
HRESULT KxAttributesImpl<Interface>::GetStringLength(REFGUID guidKey, UINT32* pcchLength) {
    if (pcchLength == nullptr) return E_POINTER;
    KX_ITEMS_LOCK;
    const PROPVARIANT* found = items_.Find(guidKey);
    if (found == nullptr) return MF_E_ATTRIBUTENOTFOUND;
    // The length is in characters and leaves out the terminator, so a caller must add 1 to size
    // the buffer for GetString.
    if (found->vt != VT_LPWSTR) return MF_E_INVALIDTYPE;
    *pcchLength = static_cast<UINT32>(KxWideLength(found->pwszVal));
    return S_OK;
}

template <typename Interface>
HRESULT KxAttributesImpl<Interface>::GetString(REFGUID guidKey, LPWSTR pwszValue, UINT32 cchBufSize,
                                               UINT32* pcchLength) {
    if (pwszValue == nullptr) return E_POINTER;
    KX_ITEMS_LOCK;
    const PROPVARIANT* found = items_.Find(guidKey);
    if (found == nullptr) return MF_E_ATTRIBUTENOTFOUND;
    if (found->vt != VT_LPWSTR) return MF_E_INVALIDTYPE;
    size_t length = KxWideLength(found->pwszVal);
    // The buffer size is in characters and must include the terminator: "abc" has length 3 and
    // needs 4, so a size of 3 is refused. Nothing is written in that case, neither text nor
    // length.
    if (length + 1 > cchBufSize) return E_NOT_SUFFICIENT_BUFFER;
    std::memcpy(pwszValue, found->pwszVal, (length + 1) * sizeof(WCHAR));
    if (pcchLength != nullptr) *pcchLength = static_cast<UINT32>(length);
    return S_OK;
}

template <typename Interface>
HRESULT KxAttributesImpl<Interface>::GetAllocatedString(REFGUID guidKey, LPWSTR* ppwszValue, UINT32* pcchLength) {
    // Unlike in GetString, the length pointer is required. Both outputs are reset first, so they
    // read null and 0 on the failures that follow.
    if (ppwszValue == nullptr || pcchLength == nullptr) return E_POINTER;
    *ppwszValue = nullptr;
    *pcchLength = 0;
    KX_ITEMS_LOCK;
    const PROPVARIANT* found = items_.Find(guidKey);
    if (found == nullptr) return MF_E_ATTRIBUTENOTFOUND;
    if (found->vt != VT_LPWSTR) return MF_E_INVALIDTYPE;
    size_t length = KxWideLength(found->pwszVal);
    // Task memory that passes to the caller, who frees it with CoTaskMemFree. The extra character
    // holds the terminator.
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((length + 1) * sizeof(WCHAR)));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(copy, found->pwszVal, (length + 1) * sizeof(WCHAR));
    *ppwszValue = copy;
    *pcchLength = static_cast<UINT32>(length);
    return S_OK;
}

template <typename Interface>
HRESULT KxAttributesImpl<Interface>::GetBlobSize(REFGUID guidKey, UINT32* pcbBlobSize) {
    if (pcbBlobSize == nullptr) return E_POINTER;
    KX_ITEMS_LOCK;
    const PROPVARIANT* found = items_.Find(guidKey);
    if (found == nullptr) return MF_E_ATTRIBUTENOTFOUND;
    if (found->vt != (VT_VECTOR | VT_UI1)) return MF_E_INVALIDTYPE;
    *pcbBlobSize = found->caub.cElems;
    return S_OK;
}

template <typename Interface>
HRESULT KxAttributesImpl<Interface>::GetBlob(REFGUID guidKey, UINT8* pBuf, UINT32 cbBufSize, UINT32* pcbBlobSize) {
    if (pBuf == nullptr) return E_POINTER;
    KX_ITEMS_LOCK;
    const PROPVARIANT* found = items_.Find(guidKey);
    if (found == nullptr) return MF_E_ATTRIBUTENOTFOUND;
    if (found->vt != (VT_VECTOR | VT_UI1)) return MF_E_INVALIDTYPE;
    // An exact fit is accepted, as a blob has no terminator: 16 bytes fit a 16-byte buffer.
    if (found->caub.cElems > cbBufSize) return E_NOT_SUFFICIENT_BUFFER;
    // An empty blob may have a null pointer, since SetBlob accepts null with size 0, and memcpy
    // must not be given one.
    if (found->caub.cElems > 0) std::memcpy(pBuf, found->caub.pElems, found->caub.cElems);
    if (pcbBlobSize != nullptr) *pcbBlobSize = found->caub.cElems;
    return S_OK;
}

template <typename Interface>
HRESULT KxAttributesImpl<Interface>::GetAllocatedBlob(REFGUID guidKey, UINT8** ppBuf, UINT32* pcbSize) {
    if (ppBuf == nullptr || pcbSize == nullptr) return E_POINTER;
    *ppBuf = nullptr;
    *pcbSize = 0;
    KX_ITEMS_LOCK;
    const PROPVARIANT* found = items_.Find(guidKey);
    if (found == nullptr) return MF_E_ATTRIBUTENOTFOUND;
    if (found->vt != (VT_VECTOR | VT_UI1)) return MF_E_INVALIDTYPE;
    auto* copy = static_cast<UINT8*>(CoTaskMemAlloc(found->caub.cElems));
    if (copy == nullptr) return E_OUTOFMEMORY;
    // As in GetBlob, the copy is skipped for an empty blob. The caller owns the block and frees it
    // with CoTaskMemFree.
    if (found->caub.cElems > 0) std::memcpy(copy, found->caub.pElems, found->caub.cElems);
    *ppBuf = copy;
    *pcbSize = found->caub.cElems;
    return S_OK;
}

template <typename Interface>
HRESULT KxAttributesImpl<Interface>::GetUnknown(REFGUID guidKey, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    KX_ITEMS_LOCK;
    const PROPVARIANT* found = items_.Find(guidKey);
    if (found == nullptr) return MF_E_ATTRIBUTENOTFOUND;
    if (found->vt != VT_UNKNOWN) return MF_E_INVALIDTYPE;
    if (found->punkVal == nullptr) return E_NOINTERFACE;
    // QueryInterface supplies the reference the caller must release; the store keeps its own. The
    // object's code runs while the store is locked.
    return found->punkVal->QueryInterface(riid, ppv);
}

template <typename Interface>
HRESULT KxAttributesImpl<Interface>::SetItem(REFGUID guidKey, REFPROPVARIANT Value) {
    // The other setters write a fixed, accepted tag; this one takes the caller's, so a VT_I4 or
    // VT_EMPTY value is refused before it reaches the list.
    if (!IsAttributeType(Value.vt)) return MF_E_INVALIDTYPE;
    KX_ITEMS_LOCK;
    return items_.Set(guidKey, Value);
}

template <typename Interface>
HRESULT KxAttributesImpl<Interface>::DeleteItem(REFGUID guidKey) {
    KX_ITEMS_LOCK;
    // Deleting a key that is not there also answers S_OK, so the result of Delete is dropped.
    items_.Delete(guidKey);
    return S_OK;
}

template <typename Interface>
HRESULT KxAttributesImpl<Interface>::DeleteAllItems() {
    KX_ITEMS_LOCK;
    items_.Clear();
    return S_OK;
}

template <typename Interface>
HRESULT KxAttributesImpl<Interface>::SetUINT32(REFGUID guidKey, UINT32 unValue) {
    // The value is built before the lock is taken; only storing it needs the lock. It owns
    // nothing, so it is not cleared afterwards.
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_UI4;
    value.ulVal = unValue;
    KX_ITEMS_LOCK;
    return items_.Set(guidKey, value);
}

template <typename Interface>
HRESULT KxAttributesImpl<Interface>::SetUINT64(REFGUID guidKey, UINT64 unValue) {
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_UI8;
    value.uhVal.QuadPart = unValue;
    KX_ITEMS_LOCK;
    return items_.Set(guidKey, value);
}

template <typename Interface>
HRESULT KxAttributesImpl<Interface>::SetDouble(REFGUID guidKey, double fValue) {
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_R8;
    value.dblVal = fValue;
    KX_ITEMS_LOCK;
    return items_.Set(guidKey, value);
}

template <typename Interface>
HRESULT KxAttributesImpl<Interface>::SetGUID(REFGUID guidKey, REFGUID guidValue) {
    // puuid is a non-const pointer, so it is aimed at a local copy of the GUID. That copy only has
    // to last until Set has made its own.
    GUID copy = guidValue;
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_CLSID;
    value.puuid = &copy;
    KX_ITEMS_LOCK;
    return items_.Set(guidKey, value);
}

template <typename Interface>
HRESULT KxAttributesImpl<Interface>::SetString(REFGUID guidKey, LPCWSTR wszValue) {
    if (wszValue == nullptr) return E_POINTER;
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_LPWSTR;
    // The cast only satisfies the member's type. Set reads the text to copy it, and the borrowed
    // pointer must not be cleared here, since the caller still owns it.
    value.pwszVal = const_cast<LPWSTR>(wszValue);
    KX_ITEMS_LOCK;
    return items_.Set(guidKey, value);
}

template <typename Interface>
HRESULT KxAttributesImpl<Interface>::SetBlob(REFGUID guidKey, const UINT8* pBuf, UINT32 cbBufSize) {
    // Null is allowed only with size 0, which stores an empty blob.
    if (pBuf == nullptr && cbBufSize > 0) return E_POINTER;
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_VECTOR | VT_UI1;
    value.caub.cElems = cbBufSize;
    value.caub.pElems = const_cast<UINT8*>(pBuf);
    KX_ITEMS_LOCK;
    return items_.Set(guidKey, value);
}

template <typename Interface>
HRESULT KxAttributesImpl<Interface>::SetUnknown(REFGUID guidKey, IUnknown* pUnknown) {
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_UNKNOWN;
    // Borrowed without AddRef; the stored copy made by Set holds the store's own reference.
    value.punkVal = pUnknown;
    KX_ITEMS_LOCK;
    return items_.Set(guidKey, value);
}

template <typename Interface>
HRESULT KxAttributesImpl<Interface>::LockStore() {
    // The lock outlives the call. The same thread must call UnlockStore once for each LockStore;
    // until then other threads wait in every method that uses the list.
    items_.mutex().lock();
    return S_OK;
}

template <typename Interface>
HRESULT KxAttributesImpl<Interface>::UnlockStore() {
    items_.mutex().unlock();
    return S_OK;
}

template <typename Interface>
HRESULT KxAttributesImpl<Interface>::GetCount(UINT32* pcItems) {
    if (pcItems == nullptr) return E_POINTER;
    KX_ITEMS_LOCK;
    *pcItems = static_cast<UINT32>(items_.size());
    return S_OK;
}

template <typename Interface>
HRESULT KxAttributesImpl<Interface>::GetItemByIndex(UINT32 unIndex, GUID* pguidKey, PROPVARIANT* pValue) {
    if (pguidKey == nullptr) return E_POINTER;
    KX_ITEMS_LOCK;
    // Indices run from 0 to size - 1 in insertion order. They stay put only while nothing is
    // deleted, so a caller walking the store from several calls holds LockStore around the walk.
    if (unIndex >= items_.size()) return E_INVALIDARG;
    if (pValue != nullptr) {
        // The value is copied before the key is written, so a failed copy leaves the caller's key
        // untouched. A null pValue asks for the key alone.
        HRESULT hr = PropVariantCopy(pValue, &items_.ValueAt(unIndex));
        if (FAILED(hr)) return hr;
    }
    *pguidKey = items_.KeyAt(unIndex);
    return S_OK;
}

template <typename Interface>
HRESULT KxAttributesImpl<Interface>::CopyAllItems(IMFAttributes* pDest) {
    if (pDest == nullptr) return E_POINTER;
    KX_ITEMS_LOCK;
    // The destination is emptied first, so this replaces its contents instead of merging. The copy
    // stops at the first failure, leaving the items already set in place.
    HRESULT hr = pDest->DeleteAllItems();
    for (size_t i = 0; i < items_.size() && SUCCEEDED(hr); ++i) hr = pDest->SetItem(items_.KeyAt(i), items_.ValueAt(i));
    return hr;
}

// The method bodies are visible only in this source file, so each interface in use needs an
// instantiation here and its extern declaration in the header. Another interface needs both lines.
template class KxAttributesImpl<IMFAttributes>;
template class KxAttributesImpl<IMFMediaType>;

#endif
