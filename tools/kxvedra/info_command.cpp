// kxvedra info: what a sound model file holds, read with the library's
// decoder: format version, counts, per keyword its states, duration window,
// thresholds at levels 0, 50 and 99, bound flag and background mixture, the
// users and their trained pairs, the mixture banks, and each section's size.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "model/sound_model_format.h"
#include "model/sound_model_handle.h"
#include "tools/kxvedra/base_store.h"
#include "tools/kxvedra/command_line.h"
#include "tools/kxvedra/json_output.h"
#include "tools/kxvedra/model_file.h"
#include "tools/kxvedra/module_session.h"
#include "tools/kxvedra/subcommands.h"

namespace kxvedra {
namespace {

// Plain help text that nothing ties to the code: the levels named here repeat kShownLevels, and
// the exit statuses describe what Info returns, so a change to either has to be made here as well.
const CommandText kInfoCommand{
    "info",
    "show what a sound model file holds",
    "MODEL [--models ROOT] [--json]",
    "Decodes the sound model MODEL (a base model file, user model data of one language, or\n"
    "PHRASE:LOCALE of the base model store) and shows its format version, counts, keywords (states,\n"
    "duration window in frames, score thresholds at levels 0, 50 and 99, whether the keyword is\n"
    "bound to its user, its background mixture), users and trained pairs, mixture banks and the\n"
    "size of each section.\n"
    "Exit status: 0 decoded, 1 the file is missing or is no sound model, 2 usage.",
};

// Filled in by the command-line parser through the references bound in AddInfoCommand, then read
// by Info once parsing is done.
struct InfoArguments {
    std::string model;
    ModuleSettings store;  // for a MODEL given as PHRASE:LOCALE
    bool json = false;
};

// Used as indices into the per-level threshold rows of both keywords and pairs. A level at or
// beyond the model's own level count is left out of the output, so a model with 50 levels shows
// level 0 alone.
constexpr int kShownLevels[] = {0, 50, 99};

// Section sizes from the directory: each section runs to the next one's
// offset (or the body's end).
std::vector<std::pair<std::string, uint32_t>> SectionSizes(const SectionDirectory& d, uint32_t body_size) {
    // The second member starts out as the section's offset and is overwritten with its size in the
    // last loop.
    std::vector<std::pair<std::string, uint32_t>> sections = {{"model info", d.model_info_offset},
                                                              {"keyword states", d.keyword_state_offset},
                                                              {"user mixtures", d.user_gmm_offset},
                                                              {"keywords", d.keyword_offset},
                                                              {"users", d.user_offset}};
    // A separate sorted copy of the offsets is needed because the sections need not lie in the
    // order listed above, and because the loop below overwrites the offsets while still searching
    // for them. The body's end is added as the bound for the last section.
    std::vector<uint32_t> starts;
    for (const auto& s : sections) starts.push_back(s.second);
    starts.push_back(body_size);
    std::sort(starts.begin(), starts.end());
    for (auto& s : sections) {
        // Finds the first start strictly beyond this section's own. Offsets 0, 40 and 100 in a
        // body of 250 bytes give sizes 40, 60 and 150. An offset at or past the greatest start
        // finds nothing and gives 0, which also keeps the unsigned subtraction from wrapping.
        const auto next = std::upper_bound(starts.begin(), starts.end(), s.second);
        s.second = next == starts.end() ? 0 : *next - s.second;
    }
    return sections;
}

// Works in two stages: everything shown is first copied out of the decoded view into one JSON
// document, then that document is either printed as it is or walked to write the text form. Both
// forms therefore show the same values, and a new field has to enter the document first.
int Info(const InfoArguments& args) {
    ModelFile file;
    std::string error, path, phrase;
    // Loading is tried only after the argument has resolved to a path; whichever step fails, its
    // message is the one printed.
    if (!ResolveModelArgument(
            args.model, [&] { return ResolveModelsRoot(args.store); }, &path, &phrase, &error) ||
        !LoadModelFile(path, &file, &error)) {
        std::fprintf(stderr, "kxvedra info: %s\n", error.c_str());
        return kExitFileError;
    }
    SoundModelHandle* handle = SoundModelHandleCreate();
    if (handle == nullptr) return kExitFileError;
    const ModelStatus status = SoundModelDecode(handle, file.bytes.data(), static_cast<uint32_t>(file.bytes.size()));
    // The v5 view below is read only when decoding succeeded and the version is the current one,
    // so this check has to stay ahead of any use of it.
    if (status != ModelStatus::Ok || handle->format_version != kSoundModelCurrentVersion) {
        std::fprintf(stderr,
                     "kxvedra info: %s: a sound model of format version %u, which only the library's older readers "
                     "walk; nothing to show\n",
                     args.model.c_str(), handle->format_version);
        SoundModelHandleDestroy(handle);
        return kExitFileError;
    }
    // A reference into the handle, not a copy: it must not be used after SoundModelHandleDestroy
    // below.
    const SoundModelView& v = handle->view.v5;
    const uint32_t n = v.info.keyword_count, u = v.info.user_count, L = v.info.keyword_level_count,
                   M = v.info.user_level_count;
    // Mixture indices in gmm_presence order: rows 0..u-1 the users', row u the backgrounds.
    std::vector<int> background(n, -1);
    std::vector<int> first_mixture_of_pair;
    // gmm_index holds entries for present cells only, so q counts the cells set so far and must
    // advance for users' rows too. With two keywords, one user and presence 1,0 then 0,1, the
    // user's cell takes entry 0 and keyword 1's background is entry 1.
    uint32_t q = 0;
    for (uint32_t row = 0; row <= u; ++row)
        for (uint32_t k = 0; k < n; ++k)
            if (v.users.gmm_presence[row * n + k] == 1) {
                if (row == u) background[k] = v.users.gmm_index[q];
                ++q;
            }
    Json keywords = Json::array();
    for (uint32_t k = 0; k < n; ++k) {
        // Created as an explicit object so that a model with none of the shown levels prints {}
        // rather than null.
        Json thresholds = Json::object();
        // The table holds L thresholds per keyword, one row after another: with L = 100, level 50
        // of keyword 2 is at index 250.
        for (int level : kShownLevels)
            if (uint32_t(level) < L) thresholds[std::to_string(level)] = v.keywords.keyword_thresholds[k * L + level];
        // One bit per keyword, keyword 3 at bit 3; the remainder keeps the shift count below 64.
        const bool bound = ((v.keywords.no_user_training_mask >> (k % 64)) & 1u) != 0;
        // The names come from the loaded file and the counts from the decoded view, so an index
        // past the end of the names gives an empty string. The two durations become an array
        // because a braced pair makes an object member only when its first element is a string.
        Json json = {{"name", k < file.keywords.size() ? file.keywords[k] : ""},
                     {"langid", v.keywords.keyword_param_a[k]},
                     {"states", v.keywords.state_counts[k]},
                     {"duration_frames", {v.keywords.range_low[k], v.keywords.range_high[k]}},
                     {"thresholds", thresholds},
                     {"bound_to_user", bound},
                     {"background_mixture", background[k] < 0 ? Json(nullptr) : Json(background[k])}};
        keywords.push_back(json);
    }
    Json pairs = Json::array();
    // Index of the trained pair, advanced only on present cells. The pair tables are packed in
    // this order, user by user and keyword by keyword within a user, so the loops must not be
    // swapped. The check against pair_count keeps p inside those tables.
    uint32_t p = 0;
    for (uint32_t user = 0; user < u; ++user)
        for (uint32_t k = 0; k < n; ++k)
            if (v.users.user_presence[user * n + k] == 1 && p < v.info.pair_count) {
                Json thresholds = Json::object();
                // Pair thresholds are stored in 64ths, so a stored 160 is shown as 2.5. Keyword
                // thresholds above are shown as the stored integers.
                for (int level : kShownLevels)
                    if (uint32_t(level) < M)
                        thresholds[std::to_string(level)] = v.users.pair_thresholds[p * M + level] / 64.0;
                pairs.push_back({{"user", user < file.users.size() ? file.users[user] : ""},
                                 {"keyword", k < file.keywords.size() ? file.keywords[k] : ""},
                                 {"first_mixture", v.users.pair_user_gmm[p]},
                                 {"thresholds", thresholds}});
                ++p;
            }
    Json sections = Json::array();
    // The directory's offsets count from the end of the header, so the header's size is taken off
    // the file's to get the body's end.
    for (const auto& [name, size] :
         SectionSizes(v.directory, static_cast<uint32_t>(file.bytes.size()) - kSoundModelHeaderSize))
        sections.push_back({{"name", name}, {"bytes", size}});
    Json json = {
        {"file", path},
        {"bytes", file.bytes.size()},
        {"format_version", handle->format_version},
        {"keyword_count", n},
        {"user_count", u},
        {"pair_count", v.info.pair_count},
        {"keyword_levels", L},
        {"user_levels", M},
        {"keywords", keywords},
        {"users", file.users},
        {"pairs", pairs},
        {"keyword_mixtures",
         {{"mixtures", v.states.state_count},
          {"gaussians", v.states.row_count},
          {"coefficients", v.states.row_length}}},
        {"user_mixtures",
         {{"mixtures", v.gmms.gmm_count}, {"gaussians", v.gmms.component_count}, {"dimensions", v.gmms.feature_dim}}},
        {"sections", sections}};
    // The document owns copies of all it needs by now, so the handle can go before either form is
    // printed. The code below reads the document, the file and the local counts, never the view.
    SoundModelHandleDestroy(handle);

    if (args.json) {
        PrintJsonLine(json);
        return kExitOk;
    }
    std::printf("%s: sound model, format version %u, %zu bytes\n", path.c_str(), json["format_version"].get<unsigned>(),
                file.bytes.size());
    std::printf("  %u keyword(s), %u user(s), %u trained pair(s); %u keyword levels, %u user levels\n", n, u,
                json["pair_count"].get<unsigned>(), L, M);
    for (const Json& k : json["keywords"]) {
        const unsigned low = k["duration_frames"][0].get<unsigned>(), high = k["duration_frames"][1].get<unsigned>();
        // Dividing by 100 takes a frame as 10 ms: a window of 45-150 frames prints as 0.45-1.50 s.
        std::printf("  keyword \"%s\" (LANGID 0x%04X): %u states, lasting %u-%u frames (%.2f-%.2f s), thresholds",
                    k["name"].get<std::string>().c_str(), k["langid"].get<unsigned>(), k["states"].get<unsigned>(), low,
                    high, low / 100.0, high / 100.0);
        // The levels come out in the order they were added, 0, 50, 99, because the document type
        // keeps insertion order.
        for (const auto& [level, value] : k["thresholds"].items())
            std::printf(" L%s=%d", level.c_str(), value.get<int>());
        std::printf(", %s", k["bound_to_user"].get<bool>() ? "bound to its user" : "not bound");
        if (k["background_mixture"].is_null())
            std::printf(", no background mixture\n");
        else
            std::printf(", background mixture %d\n", k["background_mixture"].get<int>());
    }
    std::printf("  users: %s\n", QuotedList(file.users).c_str());
    for (const Json& pair : json["pairs"]) {
        std::printf("  pair %s/%s: first mixture %u, thresholds", pair["user"].get<std::string>().c_str(),
                    pair["keyword"].get<std::string>().c_str(), pair["first_mixture"].get<unsigned>());
        // Read as double, unlike the keyword thresholds, because the division by 64 left
        // fractions.
        for (const auto& [level, value] : pair["thresholds"].items())
            std::printf(" L%s=%.2f", level.c_str(), value.get<double>());
        std::printf("\n");
    }
    std::printf("  keyword mixtures: %u states of %u Gaussians in all (%u coefficients each)\n",
                json["keyword_mixtures"]["mixtures"].get<unsigned>(),
                json["keyword_mixtures"]["gaussians"].get<unsigned>(),
                json["keyword_mixtures"]["coefficients"].get<unsigned>());
    std::printf("  user mixtures: %u of %u Gaussians in all (%u dimensions)\n",
                json["user_mixtures"]["mixtures"].get<unsigned>(), json["user_mixtures"]["gaussians"].get<unsigned>(),
                json["user_mixtures"]["dimensions"].get<unsigned>());
    std::printf("  section sizes in bytes:");
    // A space before the first section and a comma before each later one, so the list has no
    // trailing comma.
    const char* separator = " ";
    for (const Json& s : json["sections"]) {
        std::printf("%s%s %u", separator, s["name"].get<std::string>().c_str(), s["bytes"].get<unsigned>());
        separator = ", ";
    }
    std::printf("\n");
    return kExitOk;
}

}  // namespace

void AddInfoCommand(CLI::App& program) {
    // Shared with the callback because the options below bind to its members by reference and are
    // written during parsing, after this function has returned. The callback's copy of the pointer
    // keeps them alive.
    auto args = std::make_shared<InfoArguments>();
    CLI::App* command = AddCommand(program, kInfoCommand, [args] { return Info(*args); });
    command->add_option("MODEL", args->model, "a sound model file, user model data of one language, or PHRASE:LOCALE")
        ->required();
    command->add_option("--models", args->store.models, "the base model store for PHRASE:LOCALE")->type_name("ROOT");
    command->add_option("--registry", args->store.registry, "the registry .reg file naming that store")
        ->type_name("FILE");
    command->add_flag("--json", args->json, "one JSON object");
}

}  // namespace kxvedra
