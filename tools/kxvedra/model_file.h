// The sound model a subcommand works on: read from its file, its keyword
// phrases and user names, and cut down to the keyword and user asked for
// the way arming cuts a language model down to its selected keyword.
#ifndef KXVEDRA_TOOLS_KXVEDRA_MODEL_FILE_H
#define KXVEDRA_TOOLS_KXVEDRA_MODEL_FILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace kxvedra {

struct ModelFile {
    std::string path;
    std::vector<uint8_t> bytes;
    std::vector<std::string> keywords;  // phrases, model order
    std::vector<std::string> users;     // user names, model order
};

// Reads and parses a model file; false with *error ("<path>: <cause>"). A
// user model data file with one language section gives that section's model.
bool LoadModelFile(const std::string& path, ModelFile* model, std::string* error);

// The model with every keyword but `keyword` and every user but `user`
// removed (an empty name keeps all of that kind). False with *error when the
// library refuses a removal.
bool CutModel(const ModelFile& model, const std::string& keyword, const std::string& user, std::vector<uint8_t>* cut,
              std::string* error);

// What the engine sees of a model: search states per keyword and the
// Gaussians (mixture rows) of its keyword mixture bank.
struct ModelShape {
    std::vector<int> states;
    int gaussians = 0;
};
bool ReadModelShape(const std::vector<uint8_t>& bytes, ModelShape* shape, std::string* error);

// What the library reports of a model: names, the keywords' parameters
// (their LANGIDs) and which user is trained for which keyword.
struct ModelSummary {
    std::vector<std::string> keywords;
    std::vector<uint16_t> keyword_languages;
    std::vector<std::string> users;
    struct Pair {
        std::string user, keyword;
    };
    std::vector<Pair> pairs;  // user-major, as the detector orders them
};
// False with *error (the library's status by name) for bytes that are no model.
bool SummarizeModel(const uint8_t* bytes, size_t size, ModelSummary* summary, std::string* error);

// The library's status by name and meaning: "not a valid sound model (status 1)".
std::string LibraryStatusText(uint32_t status);

// "\"a\", \"b\"" for messages.
std::string QuotedList(const std::vector<std::string>& names);

}  // namespace kxvedra

#endif  // KXVEDRA_TOOLS_KXVEDRA_MODEL_FILE_H
