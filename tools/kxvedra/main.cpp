// kxvedra: the workbench for keyword models. One program, one subcommand a
// job; `kxvedra SUBCOMMAND --help` tells each one's usage.
#include <cstdlib>
#include <string>

#include "tools/kxvedra/command_line.h"
#include "tools/kxvedra/module_session.h"
#include "tools/kxvedra/subcommands.h"

namespace {

// --version: the program's version and the module and store it works with
// when no option names others.
std::string VersionText() {
    const char* module = std::getenv("KXVEDRA_MODULE");
    const bool module_named = module != nullptr && module[0] != '\0';
    const char* models = std::getenv("KXVEDRA_MODELS");
    const char* registry = std::getenv("KXVEDRA_REGISTRY");
    const char* models_from = models != nullptr && models[0] != '\0' ? " (from $KXVEDRA_MODELS)"
                              : registry != nullptr && registry[0] != '\0'
                                  ? " (the BaseSoundModelRootDirPath of $KXVEDRA_REGISTRY)"
                                  : "";
    return std::string("kxvedra ") + KXVEDRA_VERSION + "\nmodule: " +
           (module_named ? std::string(module) + " (from $KXVEDRA_MODULE)" : kxvedra::DefaultModulePath()) +
           "\nbase model store: " + kxvedra::ResolveModelsRoot({}) + models_from;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App program{"kxvedra: the workbench for keyword models", "kxvedra"};
    kxvedra::SetUpProgram(program);
    program.set_version_flag("--version", VersionText, "print the version, the module and the store, and exit");
    kxvedra::AddInfoCommand(program);
    kxvedra::AddStoreCommand(program);
    kxvedra::AddScanCommand(program);
    kxvedra::AddListenCommand(program);
    kxvedra::AddVerifyCommand(program);
    kxvedra::AddEnrollCommand(program);
    kxvedra::AddUsersCommand(program);
    kxvedra::AddArmCommand(program);
    kxvedra::AddDetectCommand(program);
    kxvedra::AddParseCommand(program);
    kxvedra::AddBuildModelCommand(program);
    return kxvedra::RunProgram(program, argc, argv);
}
