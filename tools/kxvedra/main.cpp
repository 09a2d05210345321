// kxvedra: the workbench for keyword models. One program, one subcommand a
// job; `kxvedra SUBCOMMAND --help` tells each one's usage.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/kxvedra/command_line.h"
#include "tools/kxvedra/subcommands.h"

namespace {

struct Subcommand {
    const char* name;
    const char* summary;
    int (*run)(const std::vector<std::string>& args);
};

// New subcommands go here, each with its own file.
constexpr Subcommand kSubcommands[] = {
    {"scan", "run the detector over recordings and report every detection", kxvedra::RunScan},
    {"build-model", "build a keyword base model from labelled recordings", kxvedra::RunBuildModel},
};

void PrintOverview(std::FILE* out) {
    std::fprintf(out, "usage: kxvedra SUBCOMMAND [OPTIONS...]\n\nsubcommands:\n");
    for (const Subcommand& command : kSubcommands) std::fprintf(out, "  %-12s %s\n", command.name, command.summary);
    std::fprintf(out, "\nkxvedra SUBCOMMAND --help shows a subcommand's options.\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        PrintOverview(stderr);
        return kxvedra::kExitUsage;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        PrintOverview(stdout);
        return kxvedra::kExitOk;
    }
    const std::vector<std::string> args(argv + 2, argv + argc);
    for (const Subcommand& command : kSubcommands)
        if (name == command.name) return command.run(args);
    std::fprintf(stderr, "kxvedra: unknown subcommand \"%s\"\n", name.c_str());
    PrintOverview(stderr);
    return kxvedra::kExitUsage;
}
