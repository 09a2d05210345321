// Test support: a real base model store in a fresh temporary folder.
//
//   kxtest::BaseModelStoreFolder store;
//   store.Add(kxtest::MakeLanguageFolder("en-US", 0x0409, {{1, "hello"}, {2, "computer"}}));
//   store.AddDirectory("not-a-locale");
//   ... store.root_utf16() is the root to hand to the store ...
//
// Each language folder gets a "config" file naming its model file, its
// levels and its keyword table, and a model file made with the model builder.
// The folder and everything in it is removed when the object goes.
#ifndef KXVEDRA_TESTS_SUPPORT_BASE_MODEL_STORE_H
#define KXVEDRA_TESTS_SUPPORT_BASE_MODEL_STORE_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/model_builder.h"

namespace kxtest {

// One KeywordId / KeywordIDStr line pair of a configuration file.
struct ConfiguredKeyword {
    uint32_t id = 1;
    std::string phrase = "hello";
};

struct LanguageFolder {
    std::string name = "en-US";            // the folder's name, a locale name for a language folder
    ModelSpec model = {};                  // the model file's description
    std::string model_file = "model.bin";  // MODEL_NAME and the file's name
    std::vector<ConfiguredKeyword> keywords = {ConfiguredKeyword{}};
    uint32_t format_version = 1;
    uint32_t model_version = 1;
    uint32_t keyword_only_conf_lvl = 60;
    uint32_t user_recording_conf_lvl = 50;
    uint32_t keyword_conf_lvl = 55;
    uint32_t user_conf_lvl = 45;
    bool write_config = true;
    bool write_model = true;
};

// A folder `name` whose model holds one keyword per distinct phrase of
// `keywords` (in first-seen order), each of language `language` (the
// keyword parameter the store reads as its LANGID), and whose configuration
// names `keywords` in order.
LanguageFolder MakeLanguageFolder(const std::string& name, uint16_t language,
                                  const std::vector<ConfiguredKeyword>& keywords);

// The configuration text of a folder.
std::string ConfigText(const LanguageFolder& folder);

class BaseModelStoreFolder {
public:
    // A new empty root folder under the system's temporary folder, with a
    // short path (the adapter reads at most 99 characters of it).
    BaseModelStoreFolder();
    ~BaseModelStoreFolder();
    BaseModelStoreFolder(const BaseModelStoreFolder&) = delete;
    BaseModelStoreFolder& operator=(const BaseModelStoreFolder&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::u16string root_utf16() const;
    // The folder that holds the root (for files beside it).
    const std::filesystem::path& base() const { return base_; }

    // Writes the folder's config and model file as it asks; returns the
    // model bytes written (also when write_model is false).
    std::vector<uint8_t> Add(const LanguageFolder& folder);
    void AddDirectory(const std::string& relative);
    void WriteFile(const std::string& relative, const std::string& bytes);
    void WriteFile(const std::string& relative, const std::vector<uint8_t>& bytes);
    void Remove(const std::string& relative);

private:
    std::filesystem::path base_;
    std::filesystem::path root_;
};

// UTF-8 (ASCII in practice) to UTF-16 for paths handed to the module.
std::u16string ToUtf16(const std::string& text);

}  // namespace kxtest

#endif
