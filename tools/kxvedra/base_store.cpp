/*
 * Turns a user's keyword or model argument into ids and paths by way of a store folder's config
 * file. ResolveSelector and ResolveModelArgument both split the text at its last colon, let
 * LanguageOf test the right side as a locale, and have ReadLanguageFolder parse that locale's
 * config. The left side is then compared byte for byte with the configured phrases, so case and
 * spacing count. Failures come back as false with a message in *error. Nothing is cached, so each
 * phrase lookup reads the config again.
 */
#include "tools/kxvedra/base_store.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/locale_names.h"
#include "platform/text_file.h"
#include "platform/wide_string.h"
#include "store/block_allocator.h"
#include "store/model_config.h"
#include "tools/kxvedra/hresult_text.h"

namespace kxvedra {
namespace {

class HeapAllocator : public BlockAllocator {
public:
    // malloc(0) may return null, which would look like exhausted memory; asking for one byte keeps
    // the two apart.
    void* Allocate(size_t bytes) override { return std::malloc(bytes == 0 ? 1 : bytes); }
    void Free(void* block) override { std::free(block); }
};

// Base 0 lets the prefix choose the radix: "0x0409" and "1033" give the same value, and a leading
// 0 means octal. *value is written only on success.
bool ParseNumber(const std::string& text, uint64_t limit, uint64_t* value) {
    // strtoull would accept a sign and wrap "-1" to a huge number, so signs are refused first.
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    // strtoull sets errno on overflow but does not clear it, so an old value would be taken for a
    // failure.
    errno = 0;
    char* end = nullptr;
    const unsigned long long number = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end != text.c_str() + text.size() || number > limit) return false;
    *value = number;
    return true;
}

}  // namespace

std::string LocaleName(uint16_t language) {
    WCHAR name[LOCALE_NAME_MAX_LENGTH] = {};
    if (LCIDToLocaleName(language, name, LOCALE_NAME_MAX_LENGTH, LOCALE_ALLOW_NEUTRAL_NAMES) == 0) return "";
    std::string text;
    KxUtf16ToUtf8(KxWideStringView(name), &text);
    return text;
}

uint16_t LanguageOf(const std::string& locale) {
    KxWideString wide;
    if (!KxUtf8ToUtf16(locale, &wide)) return 0;
    // The low 16 bits of an LCID are the LANGID; the bits above hold the sort order. A failed
    // lookup yields 0, which callers test as "no such locale".
    return static_cast<uint16_t>(LocaleNameToLCID(wide.c_str(), LOCALE_ALLOW_NEUTRAL_NAMES) & 0xFFFF);
}

bool ReadLanguageFolder(const std::string& root, const std::string& locale, LanguageFolder* folder,
                        std::string* error) {
    folder->locale = locale;
    folder->language = LanguageOf(locale);
    folder->config_path = root + "/" + locale + "/config";
    KxWideString wide;
    if (!KxUtf8ToUtf16(folder->config_path, &wide)) {
        *error = folder->config_path + ": the path is not UTF-8";
        return false;
    }
    TextFileReader reader;
    const DWORD opened = reader.Open(wide.c_str());
    if (opened != ERROR_SUCCESS) {
        *error = folder->config_path + ": " +
                 (opened == ERROR_FILE_NOT_FOUND || opened == ERROR_PATH_NOT_FOUND
                      ? std::string("no such file")
                      : "cannot be opened (" + DescribeHresult(opened) + ")");
        return false;
    }
    // The record comes from this allocator and is freed through it at the end, so everything the
    // folder keeps is copied out before that.
    HeapAllocator allocator;
    BaseModelConfig* record = nullptr;
    uint32_t size = 0;
    const HRESULT parsed = ParseBaseModelConfig(&reader, 64, allocator, &record, &size);
    reader.Close();
    // Only S_OK passes; another success code such as S_FALSE is refused too.
    if (parsed != S_OK || record == nullptr) {
        *error = folder->config_path + ": not a valid config file (" + DescribeHresult(parsed) + ")";
        return false;
    }
    std::string model_name;
    KxUtf16ToUtf8(KxWideStringView(record->model_name), &model_name);
    folder->model_path = root + "/" + locale + "/" + model_name;
    folder->format_version = record->format_version;
    folder->model_version = record->model_version;
    const KeywordThresholdTable& table = record->keyword_table;
    folder->keyword_only_level = table.keyword_only_conf_lvl;
    folder->user_recording_level = table.user_recording_conf_lvl;
    folder->keyword_level = table.keyword_conf_lvl;
    folder->user_level = table.user_conf_lvl;
    folder->keywords.clear();
    const KeywordEntry* entries = KeywordThresholdTableEntries(&table);
    // strnlen stops at the field's capacity, so an id string that fills its field without a
    // terminator is not read past its end.
    for (uint32_t i = 0; i < table.entry_count; ++i)
        folder->keywords.push_back(
            {entries[i].KeywordId,
             std::string(entries[i].KeywordIDStr, strnlen(entries[i].KeywordIDStr, kConfigNameCapacity))});
    allocator.Free(record);
    return true;
}

bool ResolveSelector(const std::string& text, const std::string& root, KeywordSelection* selection,
                     std::string* error) {
    // The last colon separates the parts, so a phrase may contain colons itself: "a:b:en-US" gives
    // "a:b" and "en-US".
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        *error = "\"" + text +
                 "\" is no selector: write KEYWORDID:LANGID (827410841:0x0409) or PHRASE:LOCALE "
                 "(computer:en-US)";
        return false;
    }
    const std::string left = text.substr(0, colon), right = text.substr(colon + 1);
    uint64_t id = 0, language = 0;
    // Both sides must be numbers for the numeric form. "123:en-US" fails on the right side and is
    // looked up as the phrase "123".
    if (ParseNumber(left, UINT32_MAX, &id) && ParseNumber(right, 0xFFFF, &language)) {
        if (id == 0 || language == 0) {
            *error = "\"" + text + "\": KEYWORDID and LANGID must not be 0";
            return false;
        }
        selection->keyword_id = static_cast<uint32_t>(id);
        selection->language = static_cast<uint16_t>(language);
        return true;
    }
    LanguageFolder folder;
    if (LanguageOf(right) == 0) {
        *error = "\"" + text + "\": " + right + " is not a locale name";
        return false;
    }
    if (!ReadLanguageFolder(root, right, &folder, error)) return false;
    for (const ConfiguredKeyword& keyword : folder.keywords) {
        if (keyword.phrase == left) {
            selection->keyword_id = keyword.keyword_id;
            selection->language = folder.language;
            return true;
        }
    }
    std::string phrases;
    for (const ConfiguredKeyword& keyword : folder.keywords)
        phrases += (phrases.empty() ? "\"" : ", \"") + keyword.phrase + "\"";
    *error = "\"" + text + "\": " + folder.config_path + " names no phrase \"" + left + "\" (it names " +
             (phrases.empty() ? std::string("none") : phrases) + ")";
    return false;
}

bool ResolveModelArgument(const std::string& text, const std::function<std::string()>& root, std::string* path,
                          std::string* phrase, std::string* error) {
    std::error_code failure;
    const size_t colon = text.rfind(':');
    *path = text;
    phrase->clear();
    // An existing file wins over a selector of the same spelling. The error_code overload keeps a
    // failed file check from throwing.
    if (std::filesystem::exists(text, failure) || colon == std::string::npos || colon == 0 ||
        LanguageOf(text.substr(colon + 1)) == 0)
        return true;  // a file, or what will be named as a missing one
    LanguageFolder folder;
    if (!ReadLanguageFolder(root(), text.substr(colon + 1), &folder, error)) return false;
    for (const ConfiguredKeyword& keyword : folder.keywords) {
        if (keyword.phrase == text.substr(0, colon)) {
            *path = folder.model_path;
            *phrase = keyword.phrase;
            return true;
        }
    }
    *error = "\"" + text + "\": " + folder.config_path + " names no phrase \"" + text.substr(0, colon) + "\"";
    return false;
}

}  // namespace kxvedra
