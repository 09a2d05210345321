#include "tools/kxvedra/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kxvedra {
namespace {

const OptionDescription kHelpOption{"help", OptionKind::kFlag, "", "show this help and exit"};

const OptionDescription* FindOption(const CommandDescription& command, const std::string& name) {
    if (name == kHelpOption.name) return &kHelpOption;
    for (const OptionDescription& option : command.options)
        if (option.name == name) return &option;
    return nullptr;
}

bool LooksLikeOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

}  // namespace

bool ParsedArguments::Has(const std::string& name) const { return values_.count(name) != 0; }

std::optional<std::string> ParsedArguments::Value(const std::string& name) const {
    const auto found = values_.find(name);
    if (found == values_.end() || found->second.empty()) return std::nullopt;
    return found->second.back();
}

std::string ParsedArguments::Required(const std::string& name) const {
    const std::optional<std::string> value = Value(name);
    if (!value) throw UsageError("--" + name + " is required");
    return *value;
}

std::vector<std::string> ParsedArguments::List(const std::string& name) const {
    const auto found = values_.find(name);
    return found == values_.end() ? std::vector<std::string>{} : found->second;
}

int64_t ParsedArguments::Integer(const std::string& name, int64_t low, int64_t high, int64_t fallback) const {
    const std::optional<std::string> text = Value(name);
    if (!text) return fallback;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text->c_str(), &end, 10);
    if (text->empty() || end != text->c_str() + text->size() || errno == ERANGE || value < low || value > high)
        throw UsageError("--" + name + " takes an integer from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not \"" + *text + "\"");
    return value;
}

ParsedArguments ParseArguments(const CommandDescription& command, const std::vector<std::string>& args) {
    ParsedArguments parsed;
    bool only_positionals = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (only_positionals || !LooksLikeOption(arg)) {
            parsed.positionals_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_positionals = true;
            continue;
        }
        if (arg == "-h") {
            parsed.values_["help"];
            continue;
        }
        if (arg.rfind("--", 0) != 0) throw UsageError("unknown option " + arg);
        std::string name = arg.substr(2);
        std::optional<std::string> inline_value;
        if (const size_t equals = name.find('='); equals != std::string::npos) {
            inline_value = name.substr(equals + 1);
            name.resize(equals);
        }
        const OptionDescription* option = FindOption(command, name);
        if (option == nullptr) throw UsageError("unknown option --" + name);
        std::vector<std::string>& values = parsed.values_[name];
        switch (option->kind) {
        case OptionKind::kFlag:
            if (inline_value) throw UsageError("--" + name + " takes no value");
            break;
        case OptionKind::kValue:
            if (!values.empty()) throw UsageError("--" + name + " given twice");
            if (inline_value) {
                values.push_back(*inline_value);
            } else {
                if (i + 1 >= args.size()) throw UsageError("--" + name + " needs a value (" + option->value_name + ")");
                values.push_back(args[++i]);
            }
            break;
        case OptionKind::kList: {
            const size_t before = values.size();
            if (inline_value) values.push_back(*inline_value);
            while (i + 1 < args.size() && !LooksLikeOption(args[i + 1])) values.push_back(args[++i]);
            if (values.size() == before) throw UsageError("--" + name + " needs at least one " + option->value_name);
            break;
        }
        }
    }
    if (parsed.Has("help")) return parsed;
    if (parsed.positionals_.size() < command.min_positionals) throw UsageError("missing arguments");
    if (parsed.positionals_.size() > command.max_positionals)
        throw UsageError("unexpected argument \"" + parsed.positionals_[command.max_positionals] + "\"");
    return parsed;
}

std::string UsageText(const CommandDescription& command) {
    std::string text = "usage: kxvedra " + command.name + " " + command.synopsis + "\n";
    if (!command.description.empty()) text += "\n" + command.description + "\n";
    std::vector<const OptionDescription*> options;
    for (const OptionDescription& option : command.options) options.push_back(&option);
    options.push_back(&kHelpOption);
    std::vector<std::string> heads;
    size_t width = 0;
    for (const OptionDescription* option : options) {
        std::string head = "  --" + option->name;
        if (option->kind == OptionKind::kValue) head += " " + option->value_name;
        if (option->kind == OptionKind::kList) head += " " + option->value_name + "...";
        width = std::max(width, head.size());
        heads.push_back(head);
    }
    text += "\noptions:\n";
    for (size_t i = 0; i < options.size(); ++i)
        text += heads[i] + std::string(width + 2 - heads[i].size(), ' ') + options[i]->help + "\n";
    return text;
}

int RunSubcommand(const CommandDescription& command, const std::vector<std::string>& args,
                  const std::function<int(const ParsedArguments&)>& body) {
    try {
        const ParsedArguments parsed = ParseArguments(command, args);
        if (parsed.Has("help")) {
            std::fputs(UsageText(command).c_str(), stdout);
            return kExitOk;
        }
        return body(parsed);
    } catch (const UsageError& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "kxvedra %s: %s\nusage: kxvedra %s %s\n(kxvedra %s --help for more)\n", command.name.c_str(),
                     error.what(), command.name.c_str(), command.synopsis.c_str(), command.name.c_str());
        return kExitUsage;
    }
}

}  // namespace kxvedra
