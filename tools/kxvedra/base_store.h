// A base model store as the workbench reads it besides the module: each
// language folder's config file (through the store's own parser) and model
// file, and the keyword selectors a user writes ("827410841:0x0409",
// "computer:en-US") resolved against it.
#ifndef KXVEDRA_TOOLS_KXVEDRA_BASE_STORE_H
#define KXVEDRA_TOOLS_KXVEDRA_BASE_STORE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kxvedra {

struct ConfiguredKeyword {
    uint32_t keyword_id = 0;
    std::string phrase;
};

struct LanguageFolder {
    std::string locale;     // the folder's name
    uint16_t language = 0;  // its LANGID
    std::string config_path;
    std::string model_path;
    uint32_t format_version = 0;
    uint32_t model_version = 0;
    uint32_t keyword_only_level = 0, user_recording_level = 0, keyword_level = 0, user_level = 0;
    std::vector<ConfiguredKeyword> keywords;
};

// Reads ROOT/LOCALE/config; false with *error naming the file and the cause.
bool ReadLanguageFolder(const std::string& root, const std::string& locale, LanguageFolder* folder, std::string* error);

// The locale name of a LANGID ("en-US"); empty when it has none.
std::string LocaleName(uint16_t language);
// The LANGID of a locale name; 0 when it is not one.
uint16_t LanguageOf(const std::string& locale);

struct KeywordSelection {
    uint32_t keyword_id = 0;
    uint16_t language = 0;
};

// "KEYWORDID:LANGID" (numbers, LANGID in hex with 0x or decimal) or
// "PHRASE:LOCALE" (resolved through ROOT/LOCALE/config). False with *error.
bool ResolveSelector(const std::string& text, const std::string& root, KeywordSelection* selection, std::string* error);

// A MODEL argument: a file, or PHRASE:LOCALE for the model of that
// language folder of the store at `root` (its phrase in *phrase). False with
// *error when a selector names nothing there. `root` is asked only for a
// selector.
bool ResolveModelArgument(const std::string& text, const std::function<std::string()>& root, std::string* path,
                          std::string* phrase, std::string* error);

}  // namespace kxvedra

#endif  // KXVEDRA_TOOLS_KXVEDRA_BASE_STORE_H
