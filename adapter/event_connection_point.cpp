/*
 * Keeps the sinks advised for the adapter's event interface and hands out cookies for them. Advise
 * stores the reference it got from the sink's QueryInterface, and Unadvise or ReleaseConnections
 * gives it back. Sinks are queried and released outside the list's lock, so a sink that calls back
 * in does not deadlock.
 */
#include "adapter/event_connection_point.h"

#include <new>

#include "adapter/module_ids.h"
#include "adapter/snapshot_enumerator.h"

EventConnectionPoint::~EventConnectionPoint() { ReleaseConnections(); }

void EventConnectionPoint::ReleaseConnections() {
    std::vector<IUnknown*> sinks;
    {
        // The swap empties the list under the lock, so a second call, such as the destructor's
        // after the adapter's own, finds nothing to release.
        const std::lock_guard<std::mutex> lock(sinks_lock_);
        sinks.swap(sinks_);
    }
    for (IUnknown* sink : sinks) {
        if (sink != nullptr) sink->Release();
    }
}

HRESULT STDMETHODCALLTYPE EventConnectionPoint::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IConnectionPoint)) {
        *object = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE EventConnectionPoint::AddRef() { return container_.AddRef(); }

ULONG STDMETHODCALLTYPE EventConnectionPoint::Release() { return container_.Release(); }

HRESULT STDMETHODCALLTYPE EventConnectionPoint::GetConnectionInterface(IID* iid) {
    if (iid == nullptr) return E_POINTER;
    *iid = DIID_KeywordDetectorOemAdapterEvents;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE EventConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
    if (container == nullptr) return E_POINTER;
    *container = &container_;
    container_.AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE EventConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
    if (cookie != nullptr) *cookie = 0;
    if (sink == nullptr || cookie == nullptr) return E_POINTER;
    IUnknown* events = nullptr;
    if (FAILED(sink->QueryInterface(DIID_KeywordDetectorOemAdapterEvents, reinterpret_cast<void**>(&events))) ||
        events == nullptr) {
        return CONNECT_E_CANNOTCONNECT;
    }
    // From here on events holds a reference, so each failing exit must release it, after
    // unlocking.
    std::unique_lock<std::mutex> lock(sinks_lock_);
    // The first free slot is reused: with slots A, null, C the new sink takes slot 1 and cookie 2;
    // a full list of three gives cookie 4.
    size_t slot = 0;
    while (slot < sinks_.size() && sinks_[slot] != nullptr) ++slot;
    if (slot >= 0xFFFFFFFEu) {
        lock.unlock();
        events->Release();
        return CONNECT_E_ADVISELIMIT;
    }
    if (slot == sinks_.size()) {
        try {
            sinks_.push_back(nullptr);
        } catch (const std::bad_alloc&) {
            lock.unlock();
            events->Release();
            return E_OUTOFMEMORY;
        }
    }
    sinks_[slot] = events;
    *cookie = static_cast<DWORD>(slot + 1);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE EventConnectionPoint::Unadvise(DWORD cookie) {
    IUnknown* sink = nullptr;
    {
        const std::lock_guard<std::mutex> lock(sinks_lock_);
        // Zero is tested first because cookie - 1 would wrap.
        if (cookie == 0 || cookie > sinks_.size() || sinks_[cookie - 1] == nullptr) return CONNECT_E_NOCONNECTION;
        sink = sinks_[cookie - 1];
        sinks_[cookie - 1] = nullptr;
    }
    sink->Release();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE EventConnectionPoint::EnumConnections(IEnumConnections** connections) {
    if (connections == nullptr) return E_POINTER;
    *connections = nullptr;
    // The items take no reference of their own, so the lock is held through Create; otherwise an
    // Unadvise on another thread could release a listed sink.
    const std::lock_guard<std::mutex> lock(sinks_lock_);
    std::vector<CONNECTDATA> items;
    try {
        for (size_t i = 0; i < sinks_.size(); ++i) {
            if (sinks_[i] != nullptr) items.push_back(CONNECTDATA{sinks_[i], static_cast<DWORD>(i + 1)});
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return ConnectionEnumerator::Create(items, 0, connections);
}
