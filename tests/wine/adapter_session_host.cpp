// The Linux way to the adapter: the module file loaded through the host
// library, its class object asked for the adapter.
#include <cstdio>

#include "tests/wine/adapter_session.h"
#include "tools/module_host.h"

namespace {

ModuleHost& Host() {
    static ModuleHost host;
    return host;
}

}  // namespace

bool BeginAdapterSession(const std::string& module_path) {
    std::string error;
    if (!Host().Load(module_path, &error)) {
        std::printf("  cannot load the module: %s\n", error.c_str());
        return false;
    }
    return true;
}

HRESULT CreateAdapterObject(IKeywordDetectorOemAdapter** adapter) { return Host().CreateAdapter(adapter); }

bool EndAdapterSession() {
    const bool unloaded = Host().UnloadIfUnused();
    std::printf("  %-58s %s\n", "the module may be unloaded (DllCanUnloadNow)", unloaded ? "ok" : "FAILED");
    return unloaded;
}
