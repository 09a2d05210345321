// kxvedra users: what a user model data file holds: its header and, per
// language section, the keyword table that travels with it and the model's
// keywords, users and trained pairs. The file is walked with every size
// checked against the bytes, so a damaged or foreign file is named, never
// read past its end.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "store/user_model_stream.h"
#include "tools/kxvedra/base_store.h"
#include "tools/kxvedra/command_line.h"
#include "tools/kxvedra/file_bytes.h"
#include "tools/kxvedra/json_output.h"
#include "tools/kxvedra/model_file.h"
#include "tools/kxvedra/pattern_text.h"
#include "tools/kxvedra/subcommands.h"
#include "tools/kxvedra/user_model_file.h"

namespace kxvedra {
namespace {

const CommandText kUsersCommand{
    "users",
    "list what a user model data file holds",
    "FILE [--json]",
    "Reads a user model data file (the stream ComputeAndAddUserModelData writes; kxvedra enroll\n"
    "makes one) and lists its sections: per language the base model version, the levels and\n"
    "KEYWORDIDs of its keyword table, and the model's keywords, users and trained pairs.\n"
    "Exit status: 0 read, 1 the file is missing or is no user model data file, 2 usage.",
};

struct UsersArguments {
    std::string file;
    bool json = false;
};

int Users(const UsersArguments& args) {
    std::vector<uint8_t> bytes;
    std::string error;
    UserModelStreamHeader header = {};
    std::vector<Section> sections;
    if (!ReadFileBytes(args.file, &bytes, &error)) {
        std::fprintf(stderr, "kxvedra users: %s\n", error.c_str());
        return kExitFileError;
    }
    if (!ReadSections(bytes, &header, &sections, &error)) {
        std::fprintf(stderr, "kxvedra users: %s: %s\n", args.file.c_str(), error.c_str());
        return kExitFileError;
    }
    if (args.json) {
        Json json = {{"file", args.file},
                     {"bytes", bytes.size()},
                     {"version", header.version},
                     {"length", header.length},
                     {"sections", Json::array()}};
        for (const Section& s : sections) {
            Json keywords = Json::array();
            for (const KeywordEntry& e : s.entries)
                keywords.push_back({{"keyword_id", e.KeywordId}, {"phrase", e.KeywordIDStr}});
            json["sections"].push_back({{"langid", s.header.language},
                                        {"locale", LocaleName(s.header.language)},
                                        {"model_version", s.header.model_version},
                                        {"levels",
                                         {{"keyword_only", s.table.keyword_only_conf_lvl},
                                          {"user_recording", s.table.user_recording_conf_lvl},
                                          {"keyword", s.table.keyword_conf_lvl},
                                          {"user", s.table.user_conf_lvl}}},
                                        {"keywords", keywords},
                                        {"model_bytes", s.model_bytes},
                                        {"model", ModelSummaryJson(s.model)}});
        }
        PrintJsonLine(json);
        return kExitOk;
    }
    std::printf("%s: user model data, %zu bytes, version 0x%X, %zu section%s\n", args.file.c_str(), bytes.size(),
                header.version, sections.size(), sections.size() == 1 ? "" : "s");
    // A section replaced or removed leaves the length field 32 short of the
    // file, as the format has it; readers never use the field, so only
    // another difference is worth a word.
    if (header.length != bytes.size() && uint64_t{header.length} + 32 != bytes.size())
        std::printf("  note: the header's length is %u, the file %zu bytes\n", header.length, bytes.size());
    for (const Section& s : sections) {
        std::printf("%s (LANGID 0x%04X): base model version %u, model %zu bytes\n",
                    LocaleName(s.header.language).c_str(), static_cast<unsigned>(s.header.language),
                    s.header.model_version, s.model_bytes);
        std::printf("  levels: keyword-only %u, user recording %u, keyword %u, user %u\n",
                    s.table.keyword_only_conf_lvl, s.table.user_recording_conf_lvl, s.table.keyword_conf_lvl,
                    s.table.user_conf_lvl);
        for (const KeywordEntry& e : s.entries) std::printf("  KEYWORDID %u  \"%s\"\n", e.KeywordId, e.KeywordIDStr);
        std::printf("  model: %s\n", ModelSummaryText(s.model).c_str());
    }
    return kExitOk;
}

}  // namespace

void AddUsersCommand(CLI::App& program) {
    auto args = std::make_shared<UsersArguments>();
    CLI::App* command = AddCommand(program, kUsersCommand, [args] { return Users(*args); });
    command->add_option("FILE", args->file, "the user model data file")->required();
    command->add_flag("--json", args->json, "one JSON object");
}

}  // namespace kxvedra
