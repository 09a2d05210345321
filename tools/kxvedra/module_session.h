// The module as the workbench drives it: the KxVedraSoundModel module loaded
// from its file and its adapter created through the class object, exactly
// as the host program and the voice-activation service do; the registry
// file that configures it; every method call with the module's own trace
// captured while it runs, so a failure can be explained by its cause.
//
// Where the settings come from, first found wins:
//   registry file   --registry FILE, $KXVEDRA_REGISTRY, else a temporary one
//                   the workbench writes with the default configuration
//   base model root --models ROOT, $KXVEDRA_MODELS, else the registry's
//                   BaseSoundModelRootDirPath when a registry file was named,
//                   else the default store beside the program
//   module file     --module FILE, $KXVEDRA_MODULE, else the one beside the
//                   program
// Beside the program means relative to the folder of the running program,
// never a path fixed when it was built: as installed (PREFIX/bin/kxvedra),
// PREFIX/lib/kxvedra/ and PREFIX/share/kxvedra/models; else as built
// (BUILD/tools/kxvedra/kxvedra), BUILD/adapter/ and the models/ of the tree
// it was built from, at the same place relative to the build.
// When a root is named as well as a registry file, the workbench works on a
// temporary copy of that registry with the root set; the file itself is
// never changed.
#ifndef KXVEDRA_TOOLS_KXVEDRA_MODULE_SESSION_H
#define KXVEDRA_TOOLS_KXVEDRA_MODULE_SESSION_H

#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "adapter/keyword_detector_oem_adapter.h"
#include "tools/kxvedra/output_capture.h"
#include "tools/module_host.h"

namespace kxvedra {

struct ModuleSettings {
    std::string registry;
    std::string models;
    std::string module;
    bool show_trace = false;  // print the module's trace of every call on standard error
};

// --registry, --models, --module and --show-trace on a subcommand.
void AddModuleOptions(CLI::App* command, ModuleSettings* settings);

// The base model root the settings name (without loading anything): for the
// subcommands that read the store's files themselves.
std::string ResolveModelsRoot(const ModuleSettings& settings);

// The module file and the default store beside the program: the installed
// place when it exists, else the built one when it exists, else the
// installed place (which then names what is missing); empty when the
// program's folder cannot be named.
std::string DefaultModulePath();
std::string DefaultModelsRoot();

struct CallResult {
    HRESULT result = S_OK;
    CapturedOutput output;
};

class ModuleSession {
public:
    ModuleSession() = default;
    ~ModuleSession();
    ModuleSession(const ModuleSession&) = delete;
    ModuleSession& operator=(const ModuleSession&) = delete;

    // Prepares the registry, loads the module and creates the adapter. False
    // with *error naming what is missing.
    bool Open(const ModuleSettings& settings, std::string* error);

    IKeywordDetectorOemAdapter* adapter() const { return adapter_; }
    const std::string& registry_path() const { return registry_; }
    const std::string& models_root() const { return models_; }

    // Runs one method call with the output captured.
    template <class Function>
    CallResult Call(Function&& call) {
        CallResult outcome;
        {
            OutputCapture capture;
            outcome.result = call();
            outcome.output = capture.Finish();
        }
        if (show_trace_) ShowTrace(outcome.output);
        return outcome;
    }

    // GetCapabilities, which the enrollment methods need first: the
    // KEYWORDIDs and LANGIDs it lists. False with *error explained.
    bool Prepare(std::vector<uint32_t>* keyword_ids, std::vector<uint16_t>* languages, std::string* error);

    // "METHOD failed: NAME (0x...): meaning" and the cause: the module's
    // trace errors and the workbench's own checks of the registry values and
    // the store's folders.
    std::string Explain(const char* method, const CallResult& call) const;

private:
    static void ShowTrace(const CapturedOutput& output);
    std::vector<std::string> CheckConfiguration() const;

    ModuleHost host_;
    IKeywordDetectorOemAdapter* adapter_ = nullptr;
    std::string registry_, models_, temporary_folder_;
    bool show_trace_ = false;
};

// A value of the adapter's configuration key in the current registry file;
// false when it is not there.
bool ReadConfigurationString(const char* name, std::string* value);
bool ReadConfigurationNumber(const char* name, uint32_t* value);

}  // namespace kxvedra

#endif  // KXVEDRA_TOOLS_KXVEDRA_MODULE_SESSION_H
