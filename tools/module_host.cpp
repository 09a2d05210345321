/*
 * Loads a COM in-process server at run time and calls it through its five exported entry points,
 * without registration. Load fills the function pointers and sets module_ last, so a non-null
 * module_ means that all five can be called. The forwarding methods test it and answer
 * E_UNEXPECTED when nothing is loaded. Two free functions serve diagnostics: one names result
 * codes, the other reads the registered server path.
 */
#include "tools/module_host.h"

#include <cstdio>

#include "platform/registry.h"
#include "platform/wide_string.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// ERROR_RETRY, which the detection result parser answers for a retry.
constexpr long ERROR_RETRY_CODE = 1237;

void* OpenModule(const std::string& path, std::string* error) {
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void*>(module);
#else
    // RTLD_NOW makes unresolved function symbols fail here instead of at the first call that needs
    // them; RTLD_LOCAL keeps the module's symbols from satisfying libraries loaded later.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        // Reading dlerror also clears it, so the text is fetched once and kept; a second call
        // would return null.
        const char* reason = dlerror();
        *error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown error");
    }
    return module;
#endif
}

void* FindEntry(void* module, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(module), name));
#else
    return dlsym(module, name);
#endif
}

void CloseModule(void* module) {
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(module));
#else
    dlclose(module);
#endif
}

// Writes *function only when the name is found. The cast cannot check the signature, so the
// pointer's declared type has to match the export.
template <class Function>
bool Resolve(void* module, const char* name, Function* function, std::string* error) {
    void* address = FindEntry(module, name);
    if (address == nullptr) {
        *error = std::string("the module does not export ") + name;
        return false;
    }
    *function = reinterpret_cast<Function>(address);
    return true;
}

}  // namespace

ModuleHost::~ModuleHost() { Unload(); }

bool ModuleHost::Load(const std::string& path, std::string* error) {
    std::string reason;
    // The previous module goes first, so a failed Load leaves the host empty rather than on the
    // old module.
    Unload();
    void* module = OpenModule(path, &reason);
    // The chain stops at the first missing export, and reason then names that one.
    if (module != nullptr && Resolve(module, "DllGetClassObject", &get_class_object_, &reason) &&
        Resolve(module, "DllCanUnloadNow", &can_unload_now_, &reason) &&
        Resolve(module, "DllRegisterServer", &register_server_, &reason) &&
        Resolve(module, "DllUnregisterServer", &unregister_server_, &reason) &&
        Resolve(module, "DllInstall", &install_, &reason)) {
        module_ = module;
        return true;
    }
    if (module != nullptr) CloseModule(module);
    // Some pointers may already have been resolved into the module just closed, so all are reset.
    get_class_object_ = nullptr;
    can_unload_now_ = nullptr;
    register_server_ = unregister_server_ = nullptr;
    install_ = nullptr;
    if (error != nullptr) *error = reason;
    return false;
}

// Does not ask the module whether it is still in use: objects obtained from it must be released
// first, since their code goes away. Repeated calls do nothing, which lets the destructor follow
// an explicit Unload.
void ModuleHost::Unload() {
    if (module_ == nullptr) return;
    CloseModule(module_);
    module_ = nullptr;
    get_class_object_ = nullptr;
    can_unload_now_ = nullptr;
    register_server_ = unregister_server_ = nullptr;
    install_ = nullptr;
}

// Unloads only on S_OK; S_FALSE, the answer while objects or locks remain, keeps the module. False
// also means that nothing was loaded.
bool ModuleHost::UnloadIfUnused() {
    if (module_ == nullptr || can_unload_now_() != S_OK) return false;
    Unload();
    return true;
}

HRESULT ModuleHost::GetClassObject(REFCLSID clsid, REFIID iid, void** object) const {
    return module_ != nullptr ? get_class_object_(clsid, iid, object) : E_UNEXPECTED;
}

HRESULT ModuleHost::CanUnloadNow() const { return module_ != nullptr ? can_unload_now_() : E_UNEXPECTED; }

HRESULT ModuleHost::RegisterServer() const { return module_ != nullptr ? register_server_() : E_UNEXPECTED; }

HRESULT ModuleHost::UnregisterServer() const { return module_ != nullptr ? unregister_server_() : E_UNEXPECTED; }

HRESULT ModuleHost::Install(BOOL install, LPCWSTR command_line) const {
    return module_ != nullptr ? install_(install, command_line) : E_UNEXPECTED;
}

// The caller owns the returned reference and must release it before the module is unloaded. Once
// adapter itself is known to be non-null, *adapter is cleared, so it is null if the class factory
// cannot be had.
HRESULT ModuleHost::CreateAdapter(IKeywordDetectorOemAdapter** adapter) const {
    if (adapter == nullptr) return E_POINTER;
    *adapter = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = GetClassObject(CLSID_KxVedraSoundModel, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(nullptr, IID_IKeywordDetectorOemAdapter, reinterpret_cast<void**>(adapter));
    // Released whether or not the creation succeeded; the adapter does not need the factory to
    // stay alive.
    factory->Release();
    return hr;
}

std::string ModuleHost::DefaultModulePath(const std::string& binary_dir) {
    return binary_dir + "/adapter/KxVedraSoundModel.so";
}

// A listed code gives its name and value, as in "E_FAIL (0x80004005)"; another gives the
// hexadecimal value alone. Entries marked plain are Win32 codes not wrapped as an HRESULT, so
// ERROR_FILE_NOT_FOUND matches 0x00000002.
std::string DescribeResult(HRESULT result) {
    struct Name {
        HRESULT code;
        const char* name;
    };
    static const Name kNames[] = {
        {S_OK, "S_OK"},
        {S_FALSE, "S_FALSE"},
        {E_NOTIMPL, "E_NOTIMPL"},
        {E_NOINTERFACE, "E_NOINTERFACE"},
        {E_POINTER, "E_POINTER"},
        {E_FAIL, "E_FAIL"},
        {E_UNEXPECTED, "E_UNEXPECTED"},
        {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
        {E_INVALIDARG, "E_INVALIDARG"},
        {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION"},
        {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
        {CONNECT_E_NOCONNECTION, "CONNECT_E_NOCONNECTION"},
        {CONNECT_E_CANNOTCONNECT, "CONNECT_E_CANNOTCONNECT"},
        {HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), "HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)"},
        {HRESULT_FROM_WIN32(ERROR_RETRY_CODE), "HRESULT_FROM_WIN32(ERROR_RETRY)"},
        {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND (plain)"},
        {ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND (plain)"},
        {ERROR_NOT_FOUND, "ERROR_NOT_FOUND (plain)"},
        {ERROR_NO_MATCH, "ERROR_NO_MATCH (plain)"},
    };
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%08X", static_cast<unsigned>(result));
    for (const Name& name : kNames) {
        if (name.code == result) return std::string(name.name) + " (" + hex + ")";
    }
    return hex;
}

std::string RegisteredServerPath() {
    WCHAR clsid[kKxGuidStringLength + 1];
    KxGuidToString(CLSID_KxVedraSoundModel, clsid);
    KxWideString key = KX_WSTR("CLSID\\");
    key += clsid;
    key += KX_WSTR("\\InprocServer32");
    WCHAR path[1024] = {};
    // The size is in bytes, not characters, as RegGetValueW expects.
    DWORD size = sizeof(path);
    // The null value name selects the key's default value, where an in-process server's path is
    // kept. A status other than success gives the placeholder text, so callers should not treat
    // the result as a path unchecked.
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, path, &size) != ERROR_SUCCESS) {
        return "(not registered)";
    }
    std::string text;
    KxUtf16ToUtf8(KxWideStringView(path), &text);
    return text;
}
