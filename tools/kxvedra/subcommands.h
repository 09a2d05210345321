// The workbench's subcommands: each one a file with its Run function; main
// dispatches by name through the table in main.cpp.
#ifndef KXVEDRA_TOOLS_KXVEDRA_SUBCOMMANDS_H
#define KXVEDRA_TOOLS_KXVEDRA_SUBCOMMANDS_H

#include <string>
#include <vector>

namespace kxvedra {

// `args` are the arguments after the subcommand's name; the result is the
// program's exit status.
int RunScan(const std::vector<std::string>& args);
int RunBuildModel(const std::vector<std::string>& args);

}  // namespace kxvedra

#endif  // KXVEDRA_TOOLS_KXVEDRA_SUBCOMMANDS_H
