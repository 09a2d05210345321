// The attribute store behind the stand-in attribute and media type objects:
// GUID-keyed tagged values in insertion order, guarded by one lock (the
// platform's stores are safe to share between threads). Internal to the
// platform layer.
#pragma once

#include <mutex>
#include <vector>

#include "platform/media_foundation.h"

#if !defined(_WIN32)

// Owns the values it holds: what goes in is copied, and what is replaced, deleted or left at
// destruction is cleared. It does no locking of its own; callers hold mutex() around each use and
// for as long as they keep a pointer or reference obtained from it.
class KxAttributeItems {
public:
    KxAttributeItems() = default;
    ~KxAttributeItems();
    // A member-wise copy would leave two lists owning the same strings and interfaces, and both
    // would release them.
    KxAttributeItems(const KxAttributeItems&) = delete;
    KxAttributeItems& operator=(const KxAttributeItems&) = delete;

    // The stored value, or null.
    const PROPVARIANT* Find(REFGUID key) const;
    // Stores a deep copy (replacing an earlier value of the key).
    HRESULT Set(REFGUID key, const PROPVARIANT& value);
    // Tells whether the key was there.
    bool Delete(REFGUID key);
    void Clear();
    size_t size() const { return items_.size(); }
    // Neither accessor checks the index, so it must be below size(), tested under the same lock.
    const GUID& KeyAt(size_t index) const { return items_[index].key; }
    const PROPVARIANT& ValueAt(size_t index) const { return items_[index].value; }

    // Handed out so that the interface methods can hold it over a lookup and the read that
    // follows, and LockStore over several calls.
    std::recursive_mutex& mutex() { return mutex_; }

private:
    // A plain record without a destructor. The vector can move it bit by bit, but removing one
    // does not release its value; Delete and Clear do that first.
    struct Item {
        GUID key;
        PROPVARIANT value;
    };
    // In insertion order, with each key at most once.
    std::vector<Item> items_;
    // Recursive, so a thread that already holds it can call further methods of the same store.
    std::recursive_mutex mutex_;
};

// Equality of two values of the kinds an attribute store holds.
bool KxPropVariantEqual(const PROPVARIANT& a, const PROPVARIANT& b);

// The thirty IMFAttributes methods over a KxAttributeItems, for any
// interface that derives from IMFAttributes.
template <typename Interface>
class KxAttributesImpl : public Interface {
public:
    // The reference counting and QueryInterface of IUnknown are not implemented in this class, nor
    // are IMFMediaType's own methods, so a concrete class must derive from it and add them.
    HRESULT STDMETHODCALLTYPE GetItem(REFGUID guidKey, PROPVARIANT* pValue) override;
    HRESULT STDMETHODCALLTYPE GetItemType(REFGUID guidKey, MF_ATTRIBUTE_TYPE* pType) override;
    HRESULT STDMETHODCALLTYPE CompareItem(REFGUID guidKey, REFPROPVARIANT Value, BOOL* pbResult) override;
    // Calls into pTheirs while this store is locked.
    HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* pTheirs, MF_ATTRIBUTES_MATCH_TYPE MatchType,
                                      BOOL* pbResult) override;
    HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID guidKey, UINT32* punValue) override;
    HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID guidKey, UINT64* punValue) override;
    HRESULT STDMETHODCALLTYPE GetDouble(REFGUID guidKey, double* pfValue) override;
    HRESULT STDMETHODCALLTYPE GetGUID(REFGUID guidKey, GUID* pguidValue) override;
    HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID guidKey, UINT32* pcchLength) override;
    HRESULT STDMETHODCALLTYPE GetString(REFGUID guidKey, LPWSTR pwszValue, UINT32 cchBufSize,
                                        UINT32* pcchLength) override;
    HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID guidKey, LPWSTR* ppwszValue, UINT32* pcchLength) override;
    HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID guidKey, UINT32* pcbBlobSize) override;
    HRESULT STDMETHODCALLTYPE GetBlob(REFGUID guidKey, UINT8* pBuf, UINT32 cbBufSize, UINT32* pcbBlobSize) override;
    HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID guidKey, UINT8** ppBuf, UINT32* pcbSize) override;
    HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID guidKey, REFIID riid, LPVOID* ppv) override;
    HRESULT STDMETHODCALLTYPE SetItem(REFGUID guidKey, REFPROPVARIANT Value) override;
    HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID guidKey) override;
    HRESULT STDMETHODCALLTYPE DeleteAllItems() override;
    HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID guidKey, UINT32 unValue) override;
    HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID guidKey, UINT64 unValue) override;
    HRESULT STDMETHODCALLTYPE SetDouble(REFGUID guidKey, double fValue) override;
    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guidKey, REFGUID guidValue) override;
    HRESULT STDMETHODCALLTYPE SetString(REFGUID guidKey, LPCWSTR wszValue) override;
    HRESULT STDMETHODCALLTYPE SetBlob(REFGUID guidKey, const UINT8* pBuf, UINT32 cbBufSize) override;
    HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID guidKey, IUnknown* pUnknown) override;
    // Must be paired with UnlockStore on the same thread.
    HRESULT STDMETHODCALLTYPE LockStore() override;
    HRESULT STDMETHODCALLTYPE UnlockStore() override;
    HRESULT STDMETHODCALLTYPE GetCount(UINT32* pcItems) override;
    HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 unIndex, GUID* pguidKey, PROPVARIANT* pValue) override;
    HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* pDest) override;

protected:
    // Protected so that a derived class can work on the list directly; it must then take the mutex
    // itself.
    KxAttributeItems items_;
};

// Stops other source files from instantiating these members themselves; they link to the ones in
// the .cpp file.
extern template class KxAttributesImpl<IMFAttributes>;
extern template class KxAttributesImpl<IMFMediaType>;

#endif
