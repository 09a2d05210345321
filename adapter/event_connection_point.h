// The adapter's one connection point, for KeywordDetectorOemAdapterEvents.
//
// Sinks can be advised, unadvised and enumerated; the interface has no
// methods, so no event is ever raised. The point is a sub-object of the
// adapter: its references are the adapter's, and it is reached only through
// the adapter's IConnectionPointContainer. The sink list has a lock of its
// own, since calls on the adapter may come from several threads.
#pragma once

#include <mutex>
#include <vector>

#include "platform/com_base.h"

class EventConnectionPoint final : public IConnectionPoint {
public:
    explicit EventConnectionPoint(IConnectionPointContainer& container) : container_(container) {}
    ~EventConnectionPoint();
    EventConnectionPoint(const EventConnectionPoint&) = delete;
    EventConnectionPoint& operator=(const EventConnectionPoint&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override;
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) override;
    // Accepts a sink that answers the event interface, else
    // CONNECT_E_CANNOTCONNECT; the cookie is never 0.
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
    // CONNECT_E_NOCONNECTION for a cookie that names no sink.
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) override;

    // Lets go of every advised sink (the object's destruction).
    void ReleaseConnections();

private:
    IConnectionPointContainer& container_;
    // Slot i holds the sink of cookie i + 1, null once it is unadvised.
    std::mutex sinks_lock_;
    std::vector<IUnknown*> sinks_;
};
