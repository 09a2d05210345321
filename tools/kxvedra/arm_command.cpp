// kxvedra arm: BuildArmingPatternData through the module for one or more
// keyword selectors, the pattern written to a file, with a summary of its
// header, thresholds and keyword table. kxvedra detect runs the software
// detector on such a file.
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

// The exit statuses promised here are produced in Arm: kExitOk after the file is written,
// kExitFileError for each failure it reports itself, and a thrown UsageError for a selector that
// does not resolve.
const CommandText kArmCommand{
    "arm",
    "build the arming pattern for the hardware detector",
    "--out PATTERN [--user-data FILE] [--registry FILE] [--models ROOT] [--json] SELECTOR...",
    "Calls BuildArmingPatternData through the module for the keywords SELECTOR names, each\n"
    "KEYWORDID:LANGID (827410841:0x0409) or PHRASE:LOCALE (computer:en-US), with the user model\n"
    "data FILE (kxvedra enroll makes one; without it, the base models alone: a keyword-only\n"
    "pattern), and writes the pattern to PATTERN.\n"
    "Exit status: 0 written, 1 the call failed or a file could not be read or written, 2 usage.",
};

// Filled in when the command line is parsed, after AddArmCommand has returned, and only read by
// Arm.
struct ArmArguments {
    std::string out;
    std::string user_data;
    std::vector<std::string> selectors;
    ModuleSettings settings;
    bool json = false;
};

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

// Runs the whole command in order: prepare the session, resolve the selectors, build the pattern,
// read it back, write it, report it.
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
        // Needs the prepared session, because PHRASE:LOCALE is looked up under its models root.
        // The throw comes before the stream is opened, so no reference is lost on the way out.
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
    // Released before the result is examined, so none of the returns below has to do it.
    stream->Release();
    // Only S_OK counts: another success code such as S_FALSE, or S_OK without a pattern, is
    // reported as a failure. CoTaskMemFree accepts null, so one path serves both cases.
    if (call.result != S_OK || pattern == nullptr) {
        CoTaskMemFree(pattern);
        std::fprintf(stderr, "kxvedra arm: %s\n", session.Explain("BuildArmingPatternData", call).c_str());
        return kExitFileError;
    }
    // The header's Size gives the length of the whole block. Copying it lets the module's memory
    // be freed at once while the checks, the file and the summary all work from bytes.
    const std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(pattern),
                                     reinterpret_cast<const uint8_t*>(pattern) + pattern->Size);
    CoTaskMemFree(pattern);
    ArmingPatternView view;
    ModelSummary model;
    // The model's offset and size are valid only once ReadArmingPattern has succeeded, so the
    // order of the two tests matters. Both run before the write, so a pattern that does not read
    // back leaves the output file untouched.
    if (!ReadArmingPattern(bytes.data(), static_cast<uint32_t>(bytes.size()), &view) ||
        !SummarizeModel(bytes.data() + view.layout.model_offset, view.layout.model_size, &model, &error)) {
        std::fprintf(stderr, "kxvedra arm: the module's pattern does not read back\n");
        return kExitFileError;
    }
    if (!WriteFileAtomically(args.out, bytes, &error)) {
        std::fprintf(stderr, "kxvedra arm: %s\n", error.c_str());
        return kExitFileError;
    }
    if (args.json) {
        Json json = {{"pattern", args.out}};
        json.update(PatternJson(view, model));
        PrintJsonLine(json);
    } else {
        std::printf("%s written\n", args.out.c_str());
        PrintPattern(view, model);
    }
    return kExitOk;
}

}  // namespace

// The options write straight into the fields of args, and the callback runs later than this
// function. The lambda's copy of the shared pointer keeps the fields alive until then.
void AddArmCommand(CLI::App& program) {
    auto args = std::make_shared<ArmArguments>();
    CLI::App* command = AddCommand(program, kArmCommand, [args] { return Arm(*args); });
    command->add_option("--out", args->out, "the pattern file to write")->required()->type_name("PATTERN");
    command->add_option("--user-data", args->user_data, "the user model data file (default: none)")->type_name("FILE");
    AddModuleOptions(command, &args->settings);
    command->add_flag("--json", args->json, "one JSON object");
    command->add_option("SELECTOR", args->selectors, "KEYWORDID:LANGID or PHRASE:LOCALE")->required();
}

}  // namespace kxvedra
