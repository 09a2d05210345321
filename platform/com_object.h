// Reference counting shared by the stand-in objects, and QueryInterface over
// a table of interfaces, shared by the stand-ins and the adapter object. Header
// only and written against the platform's own names, so it serves on the
// platform itself as well.
#pragma once

#include <atomic>

#include "platform/com_base.h"

// Counts references atomically (the stand-ins may be handed between threads)
// and deletes the object at zero.
template <typename Object>
class KxRefCount {
public:
    ULONG AddRef() { return static_cast<ULONG>(count_.fetch_add(1, std::memory_order_relaxed) + 1); }
    ULONG Release(Object* object) {
        long left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete object;
        return static_cast<ULONG>(left);
    }

private:
    std::atomic<long> count_{1};
};

// QueryInterface over a list of (IID, interface pointer) rows.
struct KxInterfaceRow {
    const IID* iid;
    IUnknown* pointer;
};

template <size_t N>
HRESULT KxQueryInterface(const KxInterfaceRow (&rows)[N], REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    for (const KxInterfaceRow& row : rows) {
        if (IsEqualIID(*row.iid, riid)) {
            row.pointer->AddRef();
            *object = row.pointer;
            return S_OK;
        }
    }
    *object = nullptr;
    return E_NOINTERFACE;
}
