// kxvedra: the workbench for keyword models. One program, one subcommand a
// job; `kxvedra SUBCOMMAND --help` tells each one's usage.
#include "tools/kxvedra/command_line.h"
#include "tools/kxvedra/subcommands.h"

int main(int argc, char** argv) {
    CLI::App program{"kxvedra: the workbench for keyword models", "kxvedra"};
    kxvedra::SetUpProgram(program);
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
