// The workbench's command line, on CLI11: one program with a subcommand a
// job. Each subcommand file adds its subcommand with AddCommand (a synopsis
// for the usage line, a description, the options bound to its own fields)
// and a body that returns the exit status. RunProgram parses, runs the chosen
// body and turns every usage fault (CLI11's or a UsageError the body
// throws) into a message naming the subcommand and exit status 2.
#ifndef KXVEDRA_TOOLS_KXVEDRA_COMMAND_LINE_H
#define KXVEDRA_TOOLS_KXVEDRA_COMMAND_LINE_H

#include <functional>
#include <stdexcept>
#include <string>

#include <CLI/CLI.hpp>

namespace kxvedra {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFileError = 1;  // a file could not be read, a call failed
inline constexpr int kExitUsage = 2;
// The module decided against: a detection result whose levels miss the
// configured levels, a recording not good enough to enroll with. Nothing
// failed; scripts tell this from 1.
inline constexpr int kExitRefused = 3;

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CommandText {
    const char* name;         // "scan"
    const char* summary;      // one line for the overview
    const char* synopsis;     // after "kxvedra scan ": "--model MODEL [...] FILE..."
    const char* description;  // paragraphs for --help
};

// Adds the subcommand; `body` runs when it is chosen and returns the exit
// status. Options are added to the returned App by the caller.
CLI::App* AddCommand(CLI::App& program, const CommandText& text, std::function<int()> body);

// The program object with the workbench's help layout.
void SetUpProgram(CLI::App& program);

// Parses and runs; the program's exit status.
int RunProgram(CLI::App& program, int argc, char** argv);

// An option's value range as CLI11 checks it, with the workbench's message:
// "takes an integer from LOW to HIGH".
CLI::Validator IntegerFrom(long long low, long long high);

// A finite number above 0: "takes a number above 0".
CLI::Validator NumberAboveZero();

// For options that take several values: CLI11 would take the next option's
// name as the first value when none is given; refuse it, naming the value.
CLI::Validator NotAnOption(const std::string& value_name);

}  // namespace kxvedra

#endif  // KXVEDRA_TOOLS_KXVEDRA_COMMAND_LINE_H
