/*
 * Lays out a model store on disk for tests, from a description in memory to config and model
 * files. MakeLanguageFolder fills a LanguageFolder, which callers may alter before Add renders its
 * settings with ConfigText, builds its model and writes both under the root. Relative names are
 * joined to root_, which the constructor creates inside a base_ of its own and the destructor
 * removes along with base_.
 */
#include "tests/support/base_model_store.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

namespace kxtest {

LanguageFolder MakeLanguageFolder(const std::string& name, uint16_t language,
                                  const std::vector<ConfiguredKeyword>& keywords) {
    LanguageFolder folder;
    folder.name = name;
    folder.keywords = keywords;
    folder.model.keywords.clear();
    // The search is linear and compares phrases, not ids: {1, "hello"}, {2, "hello"} gives one
    // model keyword, while folder.keywords keeps both entries for the configuration.
    for (const ConfiguredKeyword& keyword : keywords) {
        bool seen = false;
        for (const KeywordSpec& recipe : folder.model.keywords) seen = seen || recipe.name == keyword.phrase;
        if (seen) continue;
        KeywordSpec recipe;
        recipe.name = keyword.phrase;
        recipe.param_a = language;
        folder.model.keywords.push_back(recipe);
    }
    // With no keywords the model still gets one default recipe, so that it carries the language;
    // the configuration then has no KeywordId lines.
    if (folder.model.keywords.empty()) {
        KeywordSpec recipe;
        recipe.param_a = language;
        folder.model.keywords.push_back(recipe);
    }
    return folder;
}

std::string ConfigText(const LanguageFolder& folder) {
    std::string text = "// base model of " + folder.name + "\r\n";
    text += "FORMAT_VERSION:" + std::to_string(folder.format_version) + "\r\n";
    text += "MODEL_VERSION:" + std::to_string(folder.model_version) + "\r\n";
    text += "MODEL_NAME:" + folder.model_file + "\r\n";
    text += "KEYWORD_ONLY_CONF_LVL:" + std::to_string(folder.keyword_only_conf_lvl) + "\r\n";
    text += "USER_RECORDING_CONF_LVL:" + std::to_string(folder.user_recording_conf_lvl) + "\r\n";
    text += "KEYWORD_CONF_LVL:" + std::to_string(folder.keyword_conf_lvl) + "\r\n";
    text += "USER_CONF_LVL:" + std::to_string(folder.user_conf_lvl) + "\r\n";
    for (size_t i = 0; i < folder.keywords.size(); ++i) {
        // Keys are numbered from 1 by position, whatever the id: a first entry with id 7 becomes
        // KeywordId1:7.
        const std::string n = std::to_string(i + 1);
        text += "KeywordId" + n + ":" + std::to_string(folder.keywords[i].id) + "\r\n";
        text += "KeywordIDStr" + n + ":" + folder.keywords[i].phrase + "\r\n";
    }
    return text;
}

BaseModelStoreFolder::BaseModelStoreFolder() {
    // The process id separates programs running at once, the counter the objects within one
    // program. A process id can be reused, so leftovers under the same name are cleared before the
    // root is made.
    static std::atomic<unsigned> counter{0};
    base_ = std::filesystem::temp_directory_path() /
            ("kxbms-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
    std::filesystem::remove_all(base_);
    root_ = base_ / "root";
    std::filesystem::create_directories(root_);
}

BaseModelStoreFolder::~BaseModelStoreFolder() {
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
}

std::u16string BaseModelStoreFolder::root_utf16() const { return ToUtf16(root_.string()); }

std::vector<uint8_t> BaseModelStoreFolder::Add(const LanguageFolder& folder) {
    // Made first, so the folder exists even when both write flags are off.
    AddDirectory(folder.name);
    if (folder.write_config) WriteFile(folder.name + "/config", ConfigText(folder));
    std::vector<uint8_t> model = BuildModel(folder.model);
    if (folder.write_model) WriteFile(folder.name + "/" + folder.model_file, model);
    return model;
}

void BaseModelStoreFolder::AddDirectory(const std::string& relative) {
    std::filesystem::create_directories(root_ / relative);
}

void BaseModelStoreFolder::WriteFile(const std::string& relative, const std::string& bytes) {
    const std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

void BaseModelStoreFolder::WriteFile(const std::string& relative, const std::vector<uint8_t>& bytes) {
    WriteFile(relative, std::string(bytes.begin(), bytes.end()));
}

void BaseModelStoreFolder::Remove(const std::string& relative) { std::filesystem::remove_all(root_ / relative); }

std::u16string ToUtf16(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t code = c;
        size_t extra = 0;
        if (c >= 0xF0) {
            code = c & 0x07;
            extra = 3;
        } else if (c >= 0xE0) {
            code = c & 0x0F;
            extra = 2;
        } else if (c >= 0xC0) {
            code = c & 0x1F;
            extra = 1;
        }
        // i + extra is the index of the last continuation byte, so a sequence cut short by the end
        // of the text throws before the loop below reads past it.
        if (extra != 0 && i + extra >= text.size()) throw std::invalid_argument("bad UTF-8");
        // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes 0x03 << 6 | 0x29
        // = 0xE9.
        for (size_t k = 1; k <= extra; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += extra + 1;
        // Codes above 0xFFFF need a surrogate pair: 0x1F600 leaves 0xF600, whose upper bits give
        // 0xD83D and lower ten bits 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

}  // namespace kxtest
