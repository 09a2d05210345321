// Loads the KxVedraSoundModel module and drives it the way the
// voice-activation service does: through its exported entry points, its class
// object and the IKeywordDetectorOemAdapter interface. The host program and
// the tests use this same path.
#pragma once

#include <string>

#include "adapter/keyword_detector_oem_adapter.h"
#include "platform/com_base.h"

class ModuleHost {
public:
    ModuleHost() = default;
    ~ModuleHost();
    ModuleHost(const ModuleHost&) = delete;
    ModuleHost& operator=(const ModuleHost&) = delete;

    // Loads the module file and resolves its five entry points. False (with
    // the reason in *error) when the file cannot be loaded or an entry point
    // is missing.
    bool Load(const std::string& path, std::string* error);
    // Unloads the module (whatever DllCanUnloadNow says); no-op when not
    // loaded.
    void Unload();
    // Unloads only when the module allows it (DllCanUnloadNow is S_OK), as
    // the platform frees unused libraries. True when it was unloaded.
    bool UnloadIfUnused();
    bool loaded() const { return module_ != nullptr; }

    // The entry points; E_UNEXPECTED when no module is loaded.
    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) const;
    HRESULT CanUnloadNow() const;
    HRESULT RegisterServer() const;
    HRESULT UnregisterServer() const;
    HRESULT Install(BOOL install, LPCWSTR command_line) const;

    // Class object, CreateInstance and the adapter interface, releasing the
    // class object before returning.
    HRESULT CreateAdapter(IKeywordDetectorOemAdapter** adapter) const;

    // The module file next to the build's adapter folder.
    static std::string DefaultModulePath(const std::string& binary_dir);

private:
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    using CanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();
    using RegisterFn = HRESULT(STDAPICALLTYPE*)();
    using InstallFn = HRESULT(STDAPICALLTYPE*)(BOOL, LPCWSTR);

    void* module_ = nullptr;
    GetClassObjectFn get_class_object_ = nullptr;
    CanUnloadNowFn can_unload_now_ = nullptr;
    RegisterFn register_server_ = nullptr;
    RegisterFn unregister_server_ = nullptr;
    InstallFn install_ = nullptr;
};

// "S_OK", "E_NOTIMPL", "0x80070002" … for messages.
std::string DescribeResult(HRESULT result);

// The module file registered as the class's InprocServer32, read back from
// the registry; "(not registered)" when there is none.
std::string RegisteredServerPath();
