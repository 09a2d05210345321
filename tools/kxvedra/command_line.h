// The argument parser the workbench's subcommands share. A subcommand
// describes its options in a table; the parser accepts "--name value",
// "--name=value", flags, list options that take every following argument up
// to the next option, positional arguments, "--" (the rest is positional)
// and "-" (standard input, a positional). A malformed command line throws
// UsageError, which the program reports with the usage and exit status 2.
#ifndef KXVEDRA_TOOLS_KXVEDRA_COMMAND_LINE_H
#define KXVEDRA_TOOLS_KXVEDRA_COMMAND_LINE_H

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kxvedra {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFileError = 1;
inline constexpr int kExitUsage = 2;

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class OptionKind {
    kFlag,   // --name
    kValue,  // --name VALUE, once
    kList,   // --name VALUE..., repeatable; every value up to the next option
};

struct OptionDescription {
    std::string name;        // without the leading "--"
    OptionKind kind = OptionKind::kFlag;
    std::string value_name;  // for the usage text: "N", "FILE"
    std::string help;
};

struct CommandDescription {
    std::string name;        // "scan"
    std::string synopsis;    // after "kxvedra scan ": "--model MODEL [...] FILE..."
    std::string description; // a paragraph for --help
    std::vector<OptionDescription> options;
    size_t min_positionals = 0;
    size_t max_positionals = SIZE_MAX;
};

class ParsedArguments {
public:
    bool Has(const std::string& name) const;
    // The value of a kValue option, or nullopt when it was not given.
    std::optional<std::string> Value(const std::string& name) const;
    // The value of a kValue option that must be given.
    std::string Required(const std::string& name) const;
    // Every value of a kList option, in command-line order.
    std::vector<std::string> List(const std::string& name) const;
    // An integer option within [low, high]; `fallback` when absent.
    int64_t Integer(const std::string& name, int64_t low, int64_t high, int64_t fallback) const;
    const std::vector<std::string>& positionals() const { return positionals_; }

private:
    friend ParsedArguments ParseArguments(const CommandDescription& command, const std::vector<std::string>& args);
    std::map<std::string, std::vector<std::string>> values_;
    std::vector<std::string> positionals_;
};

// Every command takes --help (and -h); the parser adds it. Throws UsageError.
ParsedArguments ParseArguments(const CommandDescription& command, const std::vector<std::string>& args);

// "usage: kxvedra scan ..." and the option table.
std::string UsageText(const CommandDescription& command);

// Parses `args` for `command` and runs `body` on them. --help prints the usage
// on standard output (status 0); a UsageError, from the parser or from
// `body`, prints "kxvedra NAME: <message>" and a pointer to --help on
// standard error (status 2). Otherwise `body`'s status.
int RunSubcommand(const CommandDescription& command, const std::vector<std::string>& args,
                  const std::function<int(const ParsedArguments&)>& body);

}  // namespace kxvedra

#endif  // KXVEDRA_TOOLS_KXVEDRA_COMMAND_LINE_H
