// The platform's way to the adapter: COM finds the class through the
// registration that regsvr32 wrote, loads the DLL named there and hands out
// the object. The type library the registration names is loaded back and
// checked against the interface it must describe.
#include <cstdio>

#include "adapter/module_ids.h"
#include "tests/wine/adapter_session.h"

namespace {

bool Check(bool condition, const char* what) {
    std::printf("  %-58s %s\n", what, condition ? "ok" : "FAILED");
    return condition;
}

// The registered type library describes the adapter interface with its five
// methods, the coclass and the event dispatch interface.
bool CheckTypeLibrary() {
    ITypeLib* library = nullptr;
    HRESULT hr =
        LoadRegTypeLib(LIBID_KxVedraSoundModelLib, kTypeLibraryMajorVersion, kTypeLibraryMinorVersion, 0, &library);
    bool ok = Check(SUCCEEDED(hr), "the registered type library loads");
    if (FAILED(hr)) return false;
    struct Expected {
        const GUID* guid;
        TYPEKIND kind;
        int functions;
        const char* what;
    };
    const Expected expected[] = {
        {&IID_IKeywordDetectorOemAdapter, TKIND_INTERFACE, 5, "it describes IKeywordDetectorOemAdapter (5 methods)"},
        {&CLSID_KxVedraSoundModel, TKIND_COCLASS, 0, "it describes the coclass"},
        {&DIID_KeywordDetectorOemAdapterEvents, TKIND_DISPATCH, 0, "it describes the event dispatch interface"},
    };
    for (const Expected& item : expected) {
        ITypeInfo* info = nullptr;
        bool found = SUCCEEDED(library->GetTypeInfoOfGuid(*item.guid, &info));
        if (found) {
            TYPEATTR* attributes = nullptr;
            found = SUCCEEDED(info->GetTypeAttr(&attributes));
            if (found) {
                found = attributes->typekind == item.kind && attributes->cFuncs == item.functions;
                info->ReleaseTypeAttr(attributes);
            }
            info->Release();
        }
        ok = Check(found, item.what) && ok;
    }
    library->Release();
    return ok;
}

}  // namespace

bool BeginAdapterSession(const std::string&) {
    bool ok = Check(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)), "CoInitializeEx (apartment)");
    ok = Check(SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_LITE)), "MFStartup") && ok;
    return CheckTypeLibrary() && ok;
}

HRESULT CreateAdapterObject(IKeywordDetectorOemAdapter** adapter) {
    return CoCreateInstance(CLSID_KxVedraSoundModel, nullptr, CLSCTX_INPROC_SERVER, IID_IKeywordDetectorOemAdapter,
                            reinterpret_cast<void**>(adapter));
}

bool EndAdapterSession() {
    // COM loaded the module in process; with every object released it must
    // agree to be unloaded.
    bool ok = false;
    if (HMODULE module = GetModuleHandleW(L"KxVedraSoundModel.dll"); module != nullptr) {
        using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
        auto can_unload =
            reinterpret_cast<CanUnloadNow>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
        ok = can_unload != nullptr && can_unload() == S_OK;
    }
    Check(ok, "COM loaded the module; it may be unloaded now");
    MFShutdown();
    CoFreeUnusedLibraries();
    CoUninitialize();
    return ok;
}
