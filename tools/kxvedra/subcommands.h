// The workbench's subcommands: each one a file that adds itself to the
// program with its options; main adds them in the order --help lists them.
#ifndef KXVEDRA_TOOLS_KXVEDRA_SUBCOMMANDS_H
#define KXVEDRA_TOOLS_KXVEDRA_SUBCOMMANDS_H

#include <CLI/CLI.hpp>

namespace kxvedra {

void AddInfoCommand(CLI::App& program);
void AddStoreCommand(CLI::App& program);
void AddScanCommand(CLI::App& program);
void AddListenCommand(CLI::App& program);
void AddVerifyCommand(CLI::App& program);
void AddEnrollCommand(CLI::App& program);
void AddUsersCommand(CLI::App& program);
void AddArmCommand(CLI::App& program);
void AddDetectCommand(CLI::App& program);
void AddParseCommand(CLI::App& program);
void AddBuildModelCommand(CLI::App& program);

}  // namespace kxvedra

#endif  // KXVEDRA_TOOLS_KXVEDRA_SUBCOMMANDS_H
