#include "store/model_config.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cuchar>
#include <new>
#include <string>
#include <vector>

#include "platform/text_file.h"
#include "store/module_trace.h"

namespace {

// Scalar keys compared for equality before the two keyword prefixes are tried.
constexpr std::string_view kFormatVersion = "FORMAT_VERSION";
constexpr std::string_view kKeywordConfLvl = "KEYWORD_CONF_LVL";
constexpr std::string_view kKeywordOnlyConfLvl = "KEYWORD_ONLY_CONF_LVL";
constexpr std::string_view kUserConfLvl = "USER_CONF_LVL";
constexpr std::string_view kUserRecordingConfLvl = "USER_RECORDING_CONF_LVL";
constexpr std::string_view kModelName = "MODEL_NAME";
constexpr std::string_view kKeywordIdPrefix = "KeywordId";
constexpr std::string_view kKeywordIdStrPrefix = "KeywordIDStr";
constexpr std::string_view kModelVersion = "MODEL_VERSION";

// A phrase as it will stand in its entry: zero-terminated, zero-padded.
using Phrase = std::array<char, kConfigNameCapacity>;

bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A numeric value and the model name end at the first tab or space from their
// third character on; the first two characters are never cut.
std::string_view CutAtBlank(std::string_view value) {
    for (size_t i = 2; i < value.size(); ++i) {
        if (value[i] == '\t' || value[i] == ' ') return value.substr(0, i);
    }
    return value;
}

// Reads a decimal integer the way strtol does (leading white space, a sign,
// digits up to the first non-digit). Unlike strtol, a value without a digit or
// outside the 32-bit signed range is refused rather than read as 0 or clamped.
bool ReadConfigNumber(std::string_view value, uint32_t* out) {
    size_t i = 0;
    while (i < value.size() && IsCSpace(value[i])) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    if (i >= value.size() || value[i] < '0' || value[i] > '9') return false;
    const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
    int64_t magnitude = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (value[i] - '0');
        if (magnitude > limit) return false;
    }
    const int64_t number = negative ? -magnitude : magnitude;
    *out = static_cast<uint32_t>(static_cast<int32_t>(number));
    return true;
}

// Converts the model name from the file's 8-bit text with the C runtime's
// multibyte conversion; more than 199 UTF-16 units or a byte sequence the
// current locale does not accept fails.
bool ConvertModelName(std::string_view name, WCHAR (&out)[kConfigNameCapacity]) {
    std::mbstate_t state{};
    size_t written = 0;
    size_t i = 0;
    auto put = [&](char16_t unit) {
        if (written >= kConfigNameMaxLength) return false;
        out[written++] = static_cast<WCHAR>(unit);
        return true;
    };
    while (i < name.size()) {
        char16_t unit = 0;
        const size_t used = std::mbrtoc16(&unit, name.data() + i, name.size() - i, &state);
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) return false;
        if (used == static_cast<size_t>(-3)) {  // second half of a surrogate pair, no input used
            if (!put(unit)) return false;
            continue;
        }
        if (used == 0) break;  // cannot happen: the line holds no zero byte
        if (!put(unit)) return false;
        i += used;
    }
    // A pending low surrogate after the last character.
    char16_t unit = 0;
    if (std::mbrtoc16(&unit, "", 1, &state) == static_cast<size_t>(-3) && !put(unit)) return false;
    std::memset(out + written, 0, sizeof(out) - written * sizeof(WCHAR));
    return true;
}

bool OnlyCharactersOf(std::string_view key, std::string_view allowed) {
    return key.find_first_not_of(allowed) == std::string_view::npos;
}

// Collects the values of one configuration text, line by line.
class BaseModelConfigParser {
public:
    explicit BaseModelConfigParser(uint32_t max_num_keywords) : max_num_keywords_(max_num_keywords) {}

    HRESULT AddLine(std::string_view line);
    HRESULT Finish(BlockAllocator& allocator, BaseModelConfig** config, uint32_t* config_size);

private:
    HRESULT ReadNumber(std::string_view key, std::string_view value, uint32_t* field);
    HRESULT AddKeywordId(std::string_view key, std::string_view value);
    HRESULT AddPhrase(std::string_view key, std::string_view value);
    HRESULT SetModelName(std::string_view value);

    uint32_t max_num_keywords_;
    uint32_t format_version_ = 0;
    uint32_t model_version_ = 0;
    WCHAR model_name_[kConfigNameCapacity] = {};
    KeywordThresholdTable levels_ = {};
    std::vector<uint32_t> keyword_ids_;
    std::vector<Phrase> phrases_;  // only the first max_num_keywords_ are kept
    uint64_t phrase_count_ = 0;
    uint32_t line_number_ = 0;
};

HRESULT BaseModelConfigParser::AddLine(std::string_view line) {
    ++line_number_;
    // The configuration is C text: a zero byte ends the line's content.
    line = line.substr(0, line.find('\0'));
    if (line.empty()) {
        StoreTraceInfo("config line %u: empty, skipped", line_number_);
        return S_OK;
    }
    if (line.find("//") != std::string_view::npos) {
        StoreTraceInfo("config line %u: comment, skipped", line_number_);
        return S_OK;
    }
    line.remove_prefix(std::min(line.find_first_not_of('\t'), line.size()));
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        StoreTraceInfo("config line %u: no ':', skipped", line_number_);
        return S_OK;
    }
    std::string_view key = line.substr(0, colon);
    key = key.substr(0, key.find_first_of(" \t"));
    const std::string_view value = line.substr(colon + 1);

    if (key == kFormatVersion) return ReadNumber(key, value, &format_version_);
    if (key == kKeywordConfLvl) return ReadNumber(key, value, &levels_.keyword_conf_lvl);
    if (key == kKeywordOnlyConfLvl) return ReadNumber(key, value, &levels_.keyword_only_conf_lvl);
    if (key == kUserConfLvl) return ReadNumber(key, value, &levels_.user_conf_lvl);
    if (key == kUserRecordingConfLvl) return ReadNumber(key, value, &levels_.user_recording_conf_lvl);
    if (key == kModelName) return SetModelName(value);
    if (key.starts_with(kKeywordIdPrefix)) return AddKeywordId(key, value);
    if (key.starts_with(kKeywordIdStrPrefix)) return AddPhrase(key, value);
    if (key == kModelVersion) return ReadNumber(key, value, &model_version_);
    return S_OK;  // keys of other tools are ignored
}

HRESULT BaseModelConfigParser::ReadNumber(std::string_view key, std::string_view value, uint32_t* field) {
    if (!ReadConfigNumber(CutAtBlank(value), field)) {
        StoreTraceError("config line %u: %.*s is not a 32-bit decimal number", line_number_,
                        static_cast<int>(key.size()), key.data());
        return E_FAIL;
    }
    return S_OK;
}

HRESULT BaseModelConfigParser::AddKeywordId(std::string_view key, std::string_view value) {
    if (!OnlyCharactersOf(key, "KeywordId0123456789")) {
        StoreTraceInfo("config line %u: unusual KeywordId key, accepted", line_number_);
    }
    uint32_t id = 0;
    if (HRESULT hr = ReadNumber(key, value, &id); FAILED(hr)) return hr;
    // Ids never go away, so one id too many already decides the outcome.
    if (keyword_ids_.size() >= max_num_keywords_) {
        StoreTraceError("config line %u: more than %u keyword ids", line_number_, max_num_keywords_);
        return E_FAIL;
    }
    keyword_ids_.push_back(id);  // exhaustion is caught by ParseBaseModelConfig
    return S_OK;
}

HRESULT BaseModelConfigParser::AddPhrase(std::string_view key, std::string_view value) {
    if (!OnlyCharactersOf(key, "KeywordIDStr0123456789")) {
        StoreTraceInfo("config line %u: unusual KeywordIDStr key, accepted", line_number_);
    }
    const size_t end = value.find_last_not_of(" \t");
    value = end == std::string_view::npos ? std::string_view{} : value.substr(0, end + 1);
    if (value.size() > kConfigNameMaxLength) {
        StoreTraceError("config line %u: keyword phrase longer than %zu bytes", line_number_, kConfigNameMaxLength);
        return E_FAIL;
    }
    ++phrase_count_;
    // Phrases past the id limit can only be kept if every id is dropped at the
    // end, and then the phrases are dropped too: count them, store none.
    if (phrases_.size() >= max_num_keywords_) return S_OK;
    Phrase& phrase = phrases_.emplace_back();
    phrase.fill(0);
    if (!value.empty()) std::memcpy(phrase.data(), value.data(), value.size());
    return S_OK;
}

HRESULT BaseModelConfigParser::SetModelName(std::string_view value) {
    if (!ConvertModelName(CutAtBlank(value), model_name_)) {
        StoreTraceError("config line %u: model name too long or not convertible", line_number_);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT BaseModelConfigParser::Finish(BlockAllocator& allocator, BaseModelConfig** config, uint32_t* config_size) {
    const uint64_t id_count = keyword_ids_.size();
    if (id_count != 0 && (phrase_count_ != id_count || id_count > max_num_keywords_)) {
        StoreTraceError("config: %llu keyword ids and %llu phrases (at most %u keywords)",
                        static_cast<unsigned long long>(id_count), static_cast<unsigned long long>(phrase_count_),
                        max_num_keywords_);
        return E_FAIL;
    }
    const uint64_t size = BaseModelConfigSize(id_count);
    if (size > UINT32_MAX) return E_OUTOFMEMORY;
    auto* record = static_cast<BaseModelConfig*>(allocator.Allocate(static_cast<size_t>(size)));
    if (record == nullptr) {
        StoreTraceError("config: allocation of %llu bytes failed", static_cast<unsigned long long>(size));
        return E_OUTOFMEMORY;
    }
    std::memset(record, 0, static_cast<size_t>(size));
    record->format_version = format_version_;
    record->model_version = model_version_;
    std::memcpy(record->model_name, model_name_, sizeof(model_name_));
    record->keyword_table = levels_;
    record->keyword_table.entry_count = static_cast<uint32_t>(id_count);
    KeywordEntry* entries = KeywordThresholdTableEntries(&record->keyword_table);
    for (size_t i = 0; i < id_count; ++i) {
        entries[i].KeywordId = keyword_ids_[i];
        std::memcpy(entries[i].KeywordIDStr, phrases_[i].data(), sizeof(entries[i].KeywordIDStr));
    }
    *config = record;
    *config_size = static_cast<uint32_t>(size);
    StoreTraceInfo("config: %u keyword entries, %llu bytes", record->keyword_table.entry_count,
                   static_cast<unsigned long long>(size));
    return S_OK;
}

}  // namespace

HRESULT ParseBaseModelConfig(TextFileReader* stream, uint32_t max_num_keywords, BlockAllocator& allocator,
                             BaseModelConfig** config, uint32_t* config_size) {
    if (config != nullptr) *config = nullptr;
    if (config_size != nullptr) *config_size = 0;
    if (stream == nullptr || config == nullptr || config_size == nullptr) return E_FAIL;
    try {
        BaseModelConfigParser parser(max_num_keywords);
        std::string line;
        while (stream->ReadLine(&line)) {
            if (HRESULT hr = parser.AddLine(line); FAILED(hr)) return hr;
        }
        // A read that failed part way would leave a silently shortened
        // configuration: refuse it rather than use what came before.
        if (stream->error() != ERROR_SUCCESS) {
            StoreTraceError("config: reading failed after line %zu with %lu", stream->line_number(),
                            static_cast<unsigned long>(stream->error()));
            return E_FAIL;
        }
        return parser.Finish(allocator, config, config_size);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
