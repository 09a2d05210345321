/*
 * Hands out the module's single class object, through which callers create KeywordDetectorAdapter
 * instances. GetAdapterClassObject builds it in static storage on the first request and answers
 * through its QueryInterface. Its reference count does not decide its lifetime, only whether it
 * holds a module lock.
 */
#include "adapter/class_factory.h"

#include <atomic>
#include <mutex>
#include <optional>

#include "adapter/adapter_trace.h"
#include "adapter/keyword_detector_adapter.h"
#include "adapter/module_lock.h"

namespace {

class AdapterClassFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    // The object lives as long as the module; outside references lock it.
    ULONG STDMETHODCALLTYPE AddRef() override {
        const ULONG references = ++references_;
        if (references == 1) ModuleLock();
        return references;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG references = --references_;
        // Reaching 0 destroys nothing, so a later AddRef can take the count from 0 to 1 and lock
        // the module again.
        if (references == 0) ModuleUnlock();
        return references;
    }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        // *object is already null here, so a refused aggregation leaves the caller no stale
        // pointer.
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        return KeywordDetectorAdapter::Create(riid, object);
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) {
            ModuleLock();
        } else {
            ModuleUnlock();
        }
        return S_OK;
    }

private:
    // Starts at 0 because creation is no reference: the QueryInterface that follows takes the
    // first one.
    std::atomic<ULONG> references_{0};
};

std::optional<AdapterClassFactory> g_class_object;

}  // namespace

HRESULT GetAdapterClassObject(REFIID riid, void** object) {
    std::lock_guard<std::mutex> section(ModuleCriticalSection());
    if (!g_class_object) {
        g_class_object.emplace();
        AdapterTraceInfo("class object created");
    }
    return g_class_object->QueryInterface(riid, object);
}
