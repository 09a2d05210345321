// The adapter object's identity, lifetime and the interfaces that are plumbing
// rather than feature: QueryInterface, reference counting, error info and the
// connection point container.
#include "adapter/keyword_detector_adapter.h"

#include <cstdint>
#include <new>
#include <vector>

#include "adapter/adapter_trace.h"
#include "adapter/configuration.h"
#include "adapter/module_ids.h"
#include "adapter/module_lock.h"
#include "adapter/snapshot_enumerator.h"
#include "platform/com_object.h"

namespace {
// The reference count while the object is being destroyed: no stray
// AddRef/Release pair during destruction can bring it back to zero.
constexpr LONG kDestroyingReferenceCount = -(INT32_MAX / 2);
}  // namespace

KeywordDetectorAdapter::KeywordDetectorAdapter() {
    ReadDumpSetting(*this);
    ModuleLock();
}

KeywordDetectorAdapter::~KeywordDetectorAdapter() {
    Destroy();
    connection_point.ReleaseConnections();
    // Last: once the lock is returned the module may be unloaded.
    ModuleUnlock();
}

HRESULT KeywordDetectorAdapter::Create(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    auto* adapter = new (std::nothrow) KeywordDetectorAdapter();
    if (adapter == nullptr) {
        AdapterTraceError("adapter object: out of memory");
        return E_OUTOFMEMORY;
    }
    // Hold a reference across the question so that a refusal destroys it.
    adapter->AddRef();
    const HRESULT hr = adapter->QueryInterface(riid, object);
    adapter->Release();
    AdapterTraceInfo("adapter object created: 0x%08X", static_cast<uint32_t>(hr));
    return hr;
}

HRESULT STDMETHODCALLTYPE KeywordDetectorAdapter::QueryInterface(REFIID riid, void** object) {
    // IUnknown is answered by the primary interface.
    const KxInterfaceRow rows[] = {
        {&IID_IUnknown, static_cast<ISupportErrorInfo*>(this)},
        {&IID_ISupportErrorInfo, static_cast<ISupportErrorInfo*>(this)},
        {&IID_IKeywordDetectorOemAdapter, static_cast<IKeywordDetectorOemAdapter*>(this)},
        {&IID_IConnectionPointContainer, static_cast<IConnectionPointContainer*>(this)},
    };
    return KxQueryInterface(rows, riid, object);
}

ULONG STDMETHODCALLTYPE KeywordDetectorAdapter::AddRef() {
    return static_cast<ULONG>(reference_count.fetch_add(1, std::memory_order_relaxed) + 1);
}

// The thread that takes the count to zero destroys the object; acq_rel makes
// every other thread's use of the object happen before the destruction.
ULONG STDMETHODCALLTYPE KeywordDetectorAdapter::Release() {
    const LONG left = reference_count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        reference_count.store(kDestroyingReferenceCount, std::memory_order_relaxed);
        delete this;
    }
    return static_cast<ULONG>(left);
}

HRESULT STDMETHODCALLTYPE KeywordDetectorAdapter::InterfaceSupportsErrorInfo(REFIID riid) {
    return IsEqualIID(riid, IID_IKeywordDetectorOemAdapter) ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE KeywordDetectorAdapter::EnumConnectionPoints(IEnumConnectionPoints** points) {
    if (points == nullptr) return E_POINTER;
    *points = nullptr;
    try {
        const std::vector<IConnectionPoint*> items{&connection_point};
        return ConnectionPointEnumerator::Create(items, 0, points);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT STDMETHODCALLTYPE KeywordDetectorAdapter::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
    if (point == nullptr) return E_POINTER;
    if (!IsEqualIID(riid, DIID_KeywordDetectorOemAdapterEvents)) {
        *point = nullptr;
        return CONNECT_E_NOCONNECTION;
    }
    *point = &connection_point;
    connection_point.AddRef();
    return S_OK;
}
