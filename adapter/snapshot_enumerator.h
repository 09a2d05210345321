// An enumerator over a snapshot of interface pointers, for IEnumConnections
// and IEnumConnectionPoints. The snapshot holds a reference on every pointer
// it lists and hands out each one with a new reference, as the platform's
// enumerators do; later changes to the source do not show in it.
#pragma once

#include <new>
#include <vector>

#include "adapter/module_lock.h"
#include "platform/com_base.h"

// Item policies: how an enumerated item reaches its interface pointer.
struct ConnectionItem {
    using Interface = IEnumConnections;
    using Item = CONNECTDATA;
    static IUnknown* Pointer(const CONNECTDATA& item) { return item.pUnk; }
    static constexpr const IID& kIid = IID_IEnumConnections;
};

struct ConnectionPointItem {
    using Interface = IEnumConnectionPoints;
    using Item = IConnectionPoint*;
    static IUnknown* Pointer(IConnectionPoint* item) { return item; }
    static constexpr const IID& kIid = IID_IEnumConnectionPoints;
};

template <class Policy>
class SnapshotEnumerator final : public Policy::Interface {
public:
    using Item = typename Policy::Item;
    using Interface = typename Policy::Interface;

    // A new enumerator over `items` (one reference, owned by *out).
    static HRESULT Create(const std::vector<Item>& items, size_t position, Interface** out) {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        auto* enumerator = new (std::nothrow) SnapshotEnumerator();
        if (enumerator == nullptr) return E_OUTOFMEMORY;
        try {
            enumerator->items_ = items;
        } catch (const std::bad_alloc&) {
            delete enumerator;
            return E_OUTOFMEMORY;
        }
        for (const Item& item : enumerator->items_) Policy::Pointer(item)->AddRef();
        enumerator->position_ = position;
        *out = enumerator;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Policy::kIid)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    // Fills up to `count` items; S_FALSE when fewer were left.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* items, ULONG* fetched) override {
        if (items == nullptr || (fetched == nullptr && count != 1)) return E_POINTER;
        ULONG done = 0;
        while (done < count && position_ < items_.size()) {
            items[done] = items_[position_++];
            Policy::Pointer(items[done])->AddRef();
            ++done;
        }
        if (fetched != nullptr) *fetched = done;
        return done == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        const size_t left = items_.size() - position_;
        if (count > left) {
            position_ = items_.size();
            return S_FALSE;
        }
        position_ += count;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(Interface** out) override { return Create(items_, position_, out); }

private:
    SnapshotEnumerator() { ModuleLock(); }
    ~SnapshotEnumerator() {
        for (const Item& item : items_) Policy::Pointer(item)->Release();
        ModuleUnlock();
    }

    ULONG references_ = 1;
    std::vector<Item> items_;
    size_t position_ = 0;
};

using ConnectionEnumerator = SnapshotEnumerator<ConnectionItem>;
using ConnectionPointEnumerator = SnapshotEnumerator<ConnectionPointItem>;
