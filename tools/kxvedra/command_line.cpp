/*
 * Builds the program's subcommands on CLI11, parses the arguments and turns the outcome into an
 * exit status. AddCommand files each subcommand's synopsis and body in one static map keyed by its
 * App pointer; the help formatter, the usage messages and RunProgram look them up there.
 * SetUpProgram has to come before AddCommand, because CLI11 copies the parent's formatter into a
 * subcommand when it is created, and RunProgram comes last.
 */
#include "tools/kxvedra/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace kxvedra {
namespace {

struct CommandRecord {
    std::string synopsis;
    std::function<int()> body;
};

// Per subcommand App: its synopsis and body. The program object lives for
// the whole run, so the records do too.
std::map<const CLI::App*, CommandRecord>& Records() {
    static std::map<const CLI::App*, CommandRecord> records;
    return records;
}

// Help in the workbench's layout: the usage line first, the options, then
// the description (kept in the footer).
class Formatter : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App* app, std::string) const override {
        const auto found = Records().find(app);
        // The program itself has no record, only its subcommands do, so the top-level help gets
        // this general line.
        if (found == Records().end()) return "usage: kxvedra SUBCOMMAND [OPTIONS...]\n";
        return "usage: kxvedra " + app->get_name() + " " + found->second.synopsis + "\n";
    }
    std::string make_description(const CLI::App*) const override { return ""; }
};

// Goes through the registered subcommands and returns the first that parsing has entered. That
// includes one whose options then failed to parse, so the fault can name it; nullptr means parsing
// never reached a subcommand.
const CLI::App* ChosenCommand(const CLI::App& program) {
    const std::vector<const CLI::App*> chosen = program.get_subcommands([](const CLI::App*) { return true; });
    for (const CLI::App* command : chosen)
        if (command->parsed()) return command;
    return nullptr;
}

int UsageFault(const CLI::App* command, const std::string& message) {
    // A body may have printed results before it threw; flushing puts them ahead of the message
    // when both streams share a terminal.
    std::fflush(stdout);
    if (command == nullptr) {
        std::fprintf(stderr, "kxvedra: %s\nusage: kxvedra SUBCOMMAND [OPTIONS...]\n(kxvedra --help lists them)\n",
                     message.c_str());
        return kExitUsage;
    }
    const std::string& name = command->get_name();
    std::fprintf(stderr, "kxvedra %s: %s\nusage: kxvedra %s %s\n(kxvedra %s --help for more)\n", name.c_str(),
                 message.c_str(), name.c_str(), Records()[command].synopsis.c_str(), name.c_str());
    return kExitUsage;
}

// Compares exact names only, so a subcommand given a CLI11 alias would be refused by RunProgram
// before CLI11 sees it.
bool IsCommandName(const CLI::App& program, const std::string& name) {
    for (const CLI::App* command : program.get_subcommands([](const CLI::App*) { return true; }))
        if (command->get_name() == name) return true;
    return false;
}

}  // namespace

CLI::App* AddCommand(CLI::App& program, const CommandText& text, std::function<int()> body) {
    CLI::App* command = program.add_subcommand(text.name, text.summary);
    command->footer(text.description);
    Records()[command] = CommandRecord{text.synopsis, std::move(body)};
    return command;
}

void SetUpProgram(CLI::App& program) {
    program.formatter(std::make_shared<Formatter>());
    program.require_subcommand(1, 1);
    program.footer("kxvedra SUBCOMMAND --help shows a subcommand's options.");
}

CLI::Validator IntegerFrom(long long low, long long high) {
    return CLI::Validator(
        [low, high](std::string& text) -> std::string {
            // strtoll sets errno only on failure, so an ERANGE left by an earlier call would
            // refuse a good value.
            errno = 0;
            char* end = nullptr;
            const long long value = std::strtoll(text.c_str(), &end, 10);
            // With 0 to 99, "100" fails on the range and "12x" because end stops at the x. The
            // empty text needs its own test: it parses as 0 with end at the right place. CLI11
            // takes a non-empty return as the error message and an empty one as a pass.
            if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE || value < low || value > high)
                return "takes an integer from " + std::to_string(low) + " to " + std::to_string(high) + ", not \"" +
                       text + "\"";
            return "";
        },
        "");
}

CLI::Validator NumberAboveZero() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            errno = 0;
            char* end = nullptr;
            // strtod also accepts "inf" and "nan", which is why the check below asks for a finite
            // value.
            const double value = std::strtod(text.c_str(), &end);
            if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value) ||
                !(value > 0))
                return "takes a number above 0, not \"" + text + "\"";
            return "";
        },
        "");
}

CLI::Validator NotAnOption(const std::string& value_name) {
    return CLI::Validator(
        [value_name](std::string& text) -> std::string {
            // A lone "-" is one character long and passes, so it can still stand for standard
            // input; "--json" is refused.
            return text.size() > 1 && text[0] == '-'
                       ? "needs at least one " + value_name + " (\"" + text + "\" is an option)"
                       : "";
        },
        "");
}

int RunProgram(CLI::App& program, int argc, char** argv) {
    // CLI11 reports an unknown first word as "a subcommand is required"; name it.
    if (argc >= 2 && argv[1][0] != '-' && !IsCommandName(program, argv[1]))
        return UsageFault(nullptr, std::string("unknown subcommand \"") + argv[1] + "\"");
    // Positionals are named by their own names; "TEXT" after them says nothing.
    for (CLI::App* command : program.get_subcommands([](const CLI::App*) { return true; }))
        for (CLI::Option* option : command->get_options())
            if (option->get_positional()) option->type_name("");
    try {
        program.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // CLI11 hands help() on to the subcommand that was parsed, so "detect --help" prints that
        // subcommand's help. The help and version exceptions derive from ParseError and must be
        // caught before it.
        std::fputs(program.help().c_str(), stdout);
        return kExitOk;
    } catch (const CLI::CallForAllHelp&) {
        std::fputs(program.help("", CLI::AppFormatMode::All).c_str(), stdout);
        return kExitOk;
    } catch (const CLI::CallForVersion& version) {
        std::printf("%s\n", version.what());
        return kExitOk;
    } catch (const CLI::ParseError& error) {
        return UsageFault(ChosenCommand(program), error.what());
    }
    const CLI::App* command = ChosenCommand(program);
    if (command == nullptr) return UsageFault(nullptr, "no subcommand");
    try {
        // The lookup relies on AddCommand having made the record; a subcommand added directly to
        // CLI11 would get an empty function here, and calling that throws.
        return Records()[command].body();
    } catch (const UsageError& error) {
        return UsageFault(command, error.what());
    }
}

}  // namespace kxvedra
