// The module's entry points: the class object, the unload question and
// registration. Loading the module registers its trace provider; unloading
// unregisters it.
#include <string_view>

#include "adapter/adapter_trace.h"
#include "adapter/class_factory.h"
#include "adapter/keyword_detector_oem_adapter.h"
#include "adapter/module_ids.h"
#include "adapter/module_lock.h"
#include "adapter/registration.h"
#include "platform/export.h"
#include "platform/wide_string.h"

namespace {

// Static set-up and tear-down of the module: runs when the module is loaded
// and unloaded.
struct ModuleLifetime {
    ModuleLifetime() {
        RegisterModuleTrace(TRACE_KxVedraSoundModel);
        ModuleTrace(kTraceModuleLoad, "module loaded");
    }
    ~ModuleLifetime() {
        ModuleTrace(kTraceModule, "module unloading");
        UnregisterModuleTrace();
    }
};
const ModuleLifetime g_module_lifetime;

}  // namespace

extern "C" KX_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, CLSID_KxVedraSoundModel)) {
        AdapterTraceError("DllGetClassObject: class not available");
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return GetAdapterClassObject(riid, ppv);
}

extern "C" KX_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    const LONG locks = ModuleLockCount();
    ModuleTrace(kTraceModule, "DllCanUnloadNow: %ld locks", static_cast<long>(locks));
    return locks == 0 ? S_OK : S_FALSE;
}

extern "C" KX_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() { return RegisterModule(RegistrationScope::kMachine); }

extern "C" KX_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() {
    return UnregisterModule(RegistrationScope::kMachine);
}

// A command line of exactly "user" (in any case) registers for the current
// user, for this call only; anything else registers machine-wide.
extern "C" KX_EXPORT HRESULT STDAPICALLTYPE DllInstall(BOOL bInstall, PCWSTR pszCmdLine) {
    const bool per_user =
        pszCmdLine != nullptr && KxWideEqualNocase(KxWideStringView(pszCmdLine), KxWideStringView(KX_WSTR("user")));
    const RegistrationScope scope = per_user ? RegistrationScope::kCurrentUser : RegistrationScope::kMachine;
    if (!bInstall) return UnregisterModule(scope);
    const HRESULT hr = RegisterModule(scope);
    if (FAILED(hr)) UnregisterModule(scope);  // undo what was written
    return hr;
}
