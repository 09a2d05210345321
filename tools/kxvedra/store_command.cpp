// kxvedra store: what GetCapabilities reports for a base model store (the
// languages with their locale names, the KEYWORDIDs, each folder's phrases
// and configured levels) and every folder the module skipped, with the
// reason from its trace.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/media_foundation.h"
#include "platform/task_memory.h"
#include "tools/kxvedra/base_store.h"
#include "tools/kxvedra/command_line.h"
#include "tools/kxvedra/hresult_text.h"
#include "tools/kxvedra/json_output.h"
#include "tools/kxvedra/module_session.h"
#include "tools/kxvedra/subcommands.h"

namespace kxvedra {
namespace {

const CommandText kStoreCommand{
    "store",
    "list what a base model store offers, as GetCapabilities reports it",
    "[ROOT] [--registry FILE] [--models ROOT] [--json]",
    "Calls GetCapabilities through the module on the base model store ROOT (default: --models,\n"
    "$KXVEDRA_MODELS, the registry's BaseSoundModelRootDirPath, else the embedded default store)\n"
    "and lists each language (LANGID and locale name) with its KEYWORDIDs, phrases and the\n"
    "levels its config file sets, then every folder the module skipped and why.\n"
    "Exit status: 0 the store offers keywords, 1 it offers none or the call failed, 2 usage.",
};

// Filled by the command line parser before Store runs; an empty root means that no ROOT was given.
struct StoreArguments {
    std::string root;
    ModuleSettings settings;
    bool json = false;
};

// Builds one entry of the languages array. The four levels sit in an object of their own, and
// keywords stays an array even when the folder has none.
Json FolderJson(const LanguageFolder& folder) {
    Json keywords = Json::array();
    for (const ConfiguredKeyword& keyword : folder.keywords)
        keywords.push_back({{"keyword_id", keyword.keyword_id}, {"phrase", keyword.phrase}});
    return {{"langid", folder.language},
            {"locale", folder.locale},
            {"model", folder.model_path},
            {"model_version", folder.model_version},
            {"levels",
             {{"keyword_only", folder.keyword_only_level},
              {"user_recording", folder.user_recording_level},
              {"keyword", folder.keyword_level},
              {"user", folder.user_level}}},
            {"keywords", keywords}};
}

// Asks the module for its capabilities, then prepares two lists before printing anything: the
// offered languages, with details read from their folders, and the skipped folders, recovered from
// the trace of the same call. Both output forms draw on these lists, and the exit status does not
// depend on the form.
int Store(StoreArguments& args) {
    // ROOT wins over --models by overwriting it, which has to happen before Open gets the
    // settings.
    if (!args.root.empty()) args.settings.models = args.root;
    ModuleSession session;
    std::string error;
    if (!session.Open(args.settings, &error)) {
        std::fprintf(stderr, "kxvedra store: %s\n", error.c_str());
        return kExitFileError;
    }
    // Everything starts null or zero, so outputs that a failed call leaves untouched read as empty
    // lists below.
    BOOL supports = FALSE;
    KEYWORDID* ids = nullptr;
    LANGID* languages = nullptr;
    ULONG id_count = 0, language_count = 0;
    IMFMediaType* type = nullptr;
    const CallResult call = session.Call([&] {
        return session.adapter()->GetCapabilities(&supports, &ids, &id_count, &languages, &language_count, &type);
    });
    // Copied before the arrays are freed, because both lists are used further down. A null array
    // gives an empty list, whatever count came with it.
    const std::vector<KEYWORDID> id_list(ids, ids + (ids != nullptr ? id_count : 0));
    const std::vector<LANGID> language_list(languages, languages + (languages != nullptr ? language_count : 0));
    CoTaskMemFree(ids);
    CoTaskMemFree(languages);
    // The media type is not shown; the method hands out a reference, which has to be given back.
    if (type != nullptr) type->Release();

    // Each skipped folder with the load's own errors traced just before it.
    std::vector<std::string> skipped, load_errors;
    const std::string scan_prefix = "EnumerateBaseModels: folder ", load_prefix = "LoadBaseModel: ";
    // Load errors come before the folder line they belong to, so they are gathered until one
    // appears. The lines "LoadBaseModel: bad size" and "EnumerateBaseModels: folder xx skipped"
    // give the entry "folder xx skipped: bad size".
    for (const TraceLine& line : call.output.trace) {
        if (line.flag == 0) continue;
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test.
        if (line.text.rfind(load_prefix, 0) == 0 && (line.flag == 0x08 || line.flag == 0x02)) {
            load_errors.push_back(line.text.substr(load_prefix.size()));
        } else if (line.text.rfind(scan_prefix, 0) == 0) {
            if (line.text.find(" skipped") != std::string::npos) {
                // Cuts less than scan_prefix, so the entry still begins with the word folder.
                std::string text = line.text.substr(std::string("EnumerateBaseModels: ").size());
                for (const std::string& cause : load_errors) text += ": " + cause;
                skipped.push_back(text);
            }
            // Cleared after a folder line whether it was skipped or not; otherwise the errors of
            // one folder would be added to the next skipped one.
            load_errors.clear();
        }
    }
    std::vector<LanguageFolder> folders;
    for (LANGID language : language_list) {
        LanguageFolder folder;
        std::string problem;
        // A language whose folder cannot be read keeps its place in the list, with its LANGID and
        // locale name filled in here.
        if (!ReadLanguageFolder(session.models_root(), LocaleName(language), &folder, &problem)) {
            folder.locale = LocaleName(language);
            folder.language = language;
        }
        folders.push_back(folder);
    }
    // Only S_OK counts: another success code such as S_FALSE is no offer, and neither is S_OK
    // without languages.
    const bool offered = call.result == S_OK && !language_list.empty();

    if (args.json) {
        // Printed even when nothing is offered; the result name and the skipped folders then carry
        // the explanation.
        Json json = {{"root", session.models_root()},
                     {"result", HresultName(call.result)},
                     {"supports_user_models", call.result == S_OK && supports == TRUE},
                     {"keyword_ids", id_list},
                     {"languages", Json::array()},
                     {"skipped", skipped}};
        for (const LanguageFolder& folder : folders) json["languages"].push_back(FolderJson(folder));
        PrintJsonLine(json);
    } else {
        std::printf("base model store %s\n", session.models_root().c_str());
        // Without an offer the text goes straight from the root to the skipped folders.
        if (offered) {
            std::printf("GetCapabilities: %s; user models %s\n", HresultName(call.result).c_str(),
                        supports ? "supported" : "not supported");
            std::printf("KEYWORDIDs:");
            for (KEYWORDID id : id_list) std::printf(" %u", static_cast<unsigned>(id));
            std::printf("\n");
            for (const LanguageFolder& folder : folders) {
                std::printf("%s (LANGID 0x%04X): %s, model version %u\n", folder.locale.c_str(),
                            static_cast<unsigned>(folder.language), folder.model_path.c_str(), folder.model_version);
                std::printf("  levels: keyword-only %u, user recording %u, keyword %u, user %u\n",
                            folder.keyword_only_level, folder.user_recording_level, folder.keyword_level,
                            folder.user_level);
                for (const ConfiguredKeyword& keyword : folder.keywords)
                    std::printf("  KEYWORDID %u  \"%s\"\n", keyword.keyword_id, keyword.phrase.c_str());
            }
        }
        for (const std::string& line : skipped) std::printf("skipped: %s\n", line.c_str());
    }
    // The explanation goes to stderr, so with --json it does not mix with the object on stdout.
    if (!offered) {
        std::fprintf(stderr, "kxvedra store: %s\n", session.Explain("GetCapabilities", call).c_str());
        return kExitFileError;
    }
    return kExitOk;
}

}  // namespace

void AddStoreCommand(CLI::App& program) {
    // Parsing writes into this object after the function has returned; the pointer copied into the
    // callback keeps it alive until then.
    auto args = std::make_shared<StoreArguments>();
    CLI::App* command = AddCommand(program, kStoreCommand, [args] { return Store(*args); });
    command->add_option("ROOT", args->root, "the base model store's root folder");
    AddModuleOptions(command, &args->settings);
    command->add_flag("--json", args->json, "one JSON object");
}

}  // namespace kxvedra
