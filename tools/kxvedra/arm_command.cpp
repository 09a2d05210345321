// kxvedra arm: BuildArmingPatternData through the module for one or more
// keyword selectors, the pattern written to a file, with a summary of its
// header, thresholds and keyword table. kxvedra detect runs the software
// detector on such a file.
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "adapter/arming_pattern.h"
#include "platform/stream.h"
#include "platform/task_memory.h"
#include "platform/wide_string.h"
#include "tools/kxvedra/base_store.h"
#include "tools/kxvedra/command_line.h"
#include "tools/kxvedra/file_bytes.h"
#include "tools/kxvedra/json_output.h"
#include "tools/kxvedra/model_file.h"
#include "tools/kxvedra/module_session.h"
#include "tools/kxvedra/pattern_text.h"
#include "tools/kxvedra/subcommands.h"
#include "tools/kxvedra/user_model_file.h"

namespace kxvedra {
namespace {

const CommandText kArmCommand{
    "arm",
    "build the arming pattern for the hardware detector",
    "--out PATTERN [--user-data FILE] [--keyword-level N] [--keyword-only-level N] [--user-level N]\n"
    "       [--registry FILE] [--models ROOT] [--json] SELECTOR...",
    "Calls BuildArmingPatternData through the module for the keywords SELECTOR names, each\n"
    "KEYWORDID:LANGID (827410841:0x0409) or PHRASE:LOCALE (computer:en-US), with the user model\n"
    "data FILE (kxvedra enroll makes one; without it, the base models alone: a keyword-only\n"
    "pattern), and writes the pattern to PATTERN.\n"
    "For a trial, --keyword-level, --keyword-only-level and --user-level (required confidence\n"
    "levels 0-99, higher is stricter) replace the config's KEYWORD_CONF_LVL, KEYWORD_ONLY_CONF_LVL\n"
    "and USER_CONF_LVL of every keyword in the pattern the module built: in its thresholds and its\n"
    "keyword table, as the module writes them. In a keyword-only pattern --keyword-level sets the\n"
    "keyword-only level too, unless --keyword-only-level is given.\n"
    "Exit status: 0 written, 1 the call failed or a file could not be read or written, 2 usage.",
};

struct ArmArguments {
    std::string out;
    std::string user_data;
    std::vector<std::string> selectors;
    ModuleSettings settings;
    bool json = false;
    int keyword_level = -1, keyword_only_level = -1, user_level = -1;  // -1: the config's
};

void PutU32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The trial levels written over the config's, where the module puts them:
// each keyword record's levels, then the threshold list (a keyword's
// threshold is its keyword level with trained pairs, else its keyword-only
// level; a pair's is its keyword's user level). False when none was given.
bool OverrideLevels(const ArmArguments& args, std::vector<uint8_t>* bytes, const ArmingPatternView& view) {
    const ArmingPatternLayout& layout = view.layout;
    const bool keyword_only = layout.pair_count == 0;
    const int keyword_only_level = args.keyword_only_level >= 0 ? args.keyword_only_level
                                   : keyword_only               ? args.keyword_level
                                                                : -1;
    if (args.keyword_level < 0 && keyword_only_level < 0 && args.user_level < 0) return false;
    uint8_t* block = bytes->data();
    for (uint32_t k = 0; k < layout.keyword_count; ++k) {
        uint8_t* record = block + layout.table_offset + sizeof(KeywordThresholdRecord) * k;
        if (keyword_only_level >= 0)
            PutU32(record + offsetof(KeywordThresholdRecord, keyword_only_conf_lvl), uint32_t(keyword_only_level));
        if (args.keyword_level >= 0)
            PutU32(record + offsetof(KeywordThresholdRecord, keyword_conf_lvl), uint32_t(args.keyword_level));
        if (args.user_level >= 0)
            PutU32(record + offsetof(KeywordThresholdRecord, user_conf_lvl), uint32_t(args.user_level));
        const int threshold = keyword_only ? keyword_only_level : args.keyword_level;
        if (threshold >= 0) PutU32(block + layout.threshold_offset + 4 * k, uint32_t(threshold));
    }
    if (args.user_level >= 0)
        for (uint32_t p = 0; p < layout.pair_count; ++p)
            PutU32(block + layout.threshold_offset + 4 * (layout.keyword_count + p), uint32_t(args.user_level));
    return true;
}

// Returns a stream holding one reference that the caller must release, or null with the reason in
// error. An empty path gives an empty memory stream rather than null, so null can only mean
// failure.
IStream* OpenUserData(const std::string& path, std::string* error) {
    IStream* stream = nullptr;
    if (path.empty()) {
        if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) *error = "cannot make an empty stream";
        return stream;
    }
    // Checked before opening, so that a file the check rejects gets its specific message and never
    // reaches the module.
    if (!CheckUserModelFile(path, error)) return nullptr;
    KxWideString wide;
    if (!KxUtf8ToUtf16(path, &wide) ||
        FAILED(SHCreateStreamOnFileEx(wide.c_str(), STGM_READ, 0, FALSE, nullptr, &stream))) {
        *error = path + ": cannot be opened as a stream";
        return nullptr;
    }
    return stream;
}

int Arm(const ArmArguments& args) {
    ModuleSession session;
    std::string error;
    std::vector<uint32_t> ids;
    std::vector<uint16_t> languages;
    // GetCapabilities first, as the platform calls it: it reads the limits and
    // the root the pattern's construction uses.
    if (!session.Open(args.settings, &error) || !session.Prepare(&ids, &languages, &error)) {
        std::fprintf(stderr, "kxvedra arm: %s\n", error.c_str());
        return kExitFileError;
    }
    std::vector<KEYWORDSELECTOR> selectors;
    for (const std::string& text : args.selectors) {
        KeywordSelection selection;
        if (!ResolveSelector(text, session.models_root(), &selection, &error)) throw UsageError(error);
        selectors.push_back({static_cast<KEYWORDID>(selection.keyword_id), selection.language});
    }
    IStream* stream = OpenUserData(args.user_data, &error);
    if (stream == nullptr) {
        std::fprintf(stderr, "kxvedra arm: %s\n", error.c_str());
        return kExitFileError;
    }
    SOUNDDETECTOR_PATTERNHEADER* pattern = nullptr;
    const CallResult call = session.Call([&] {
        return session.adapter()->BuildArmingPatternData(stream, selectors.data(), static_cast<ULONG>(selectors.size()),
                                                         &pattern);
    });
    stream->Release();
    if (call.result != S_OK || pattern == nullptr) {
        CoTaskMemFree(pattern);
        std::fprintf(stderr, "kxvedra arm: %s\n", session.Explain("BuildArmingPatternData", call).c_str());
        return kExitFileError;
    }
    std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(pattern),
                               reinterpret_cast<const uint8_t*>(pattern) + pattern->Size);
    CoTaskMemFree(pattern);
    ArmingPatternView view;
    ModelSummary model;
    bool overridden = false;
    if (!ReadArmingPattern(bytes.data(), static_cast<uint32_t>(bytes.size()), &view) ||
        ((overridden = OverrideLevels(args, &bytes, view)) &&
         !ReadArmingPattern(bytes.data(), static_cast<uint32_t>(bytes.size()), &view)) ||
        !SummarizeModel(bytes.data() + view.layout.model_offset, view.layout.model_size, &model, &error)) {
        std::fprintf(stderr, "kxvedra arm: the module's pattern does not read back\n");
        return kExitFileError;
    }
    if (!WriteFileAtomically(args.out, bytes, &error)) {
        std::fprintf(stderr, "kxvedra arm: %s\n", error.c_str());
        return kExitFileError;
    }
    if (args.json) {
        Json json = {{"pattern", args.out}, {"levels_overridden", overridden}};
        json.update(PatternJson(view, model));
        PrintJsonLine(json);
    } else {
        std::printf("%s written%s\n", args.out.c_str(),
                    overridden ? " (with the trial levels given in place of the config's)" : "");
        PrintPattern(view, model);
    }
    return kExitOk;
}

}  // namespace

void AddArmCommand(CLI::App& program) {
    auto args = std::make_shared<ArmArguments>();
    CLI::App* command = AddCommand(program, kArmCommand, [args] { return Arm(*args); });
    command->add_option("--out", args->out, "the pattern file to write")->required()->type_name("PATTERN");
    command->add_option("--user-data", args->user_data, "the user model data file (default: none)")->type_name("FILE");
    command
        ->add_option("--keyword-level", args->keyword_level,
                     "for a trial: the level 0-99 a keyword must reach, in place of KEYWORD_CONF_LVL")
        ->type_name("N")
        ->check(IntegerFrom(0, 99));
    command
        ->add_option("--keyword-only-level", args->keyword_only_level,
                     "for a trial: the level without a user match, in place of KEYWORD_ONLY_CONF_LVL")
        ->type_name("N")
        ->check(IntegerFrom(0, 99));
    command->add_option("--user-level", args->user_level, "for a trial: the user's level, in place of USER_CONF_LVL")
        ->type_name("N")
        ->check(IntegerFrom(0, 99));
    AddModuleOptions(command, &args->settings);
    command->add_flag("--json", args->json, "one JSON object");
    command->add_option("SELECTOR", args->selectors, "KEYWORDID:LANGID or PHRASE:LOCALE")->required();
}

}  // namespace kxvedra
