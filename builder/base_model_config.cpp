#include "builder/base_model_config.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>
#include <vector>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "builder/keyword_merge.h"
#include "builder/threshold_calibration.h"
#include "model/sound_model_handle.h"

namespace kxbuild {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kConfigFormatVersion = 1;
constexpr const char* kSingleKeywordTitle = "// Keyword levels and calibrated false alarms per hour";
// The rates come from an exponential fitted to the top tenth of the
// negatives' peak scores, at most one a second. Below a quarter of an hour
// that tail has fewer than 90 peaks, its scale is uncertain by more than
// about 1/sqrt(90) = 10 %, and level 99 (1 per 100 hours), which lies
// ln(90 / (0.25 h x 0.01 per hour)) = 10.5 scales above the tail's start,
// is off by a factor of e^(0.1 x 10.5) = 3 or more; at 0.015 h (5 tail
// peaks) by a factor of about a hundred.
constexpr double kFewestCalibrationHours = 0.25;

// Gives three significant digits and switches to an exponent for large values: 0.05 stays "0.05",
// while 1234.5 becomes "1.23e+03".
std::string RateText(double per_hour) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3g", per_hour);
    return text;
}

// What a folder's config says, read by the rules the store's parser follows
// (comment lines skipped, leading tabs removed, the key cut at a tab or
// space, numbers and the name cut at a tab or space from their third
// character, trailing blanks removed from phrases); the comment lines kept.
struct ExistingConfig {
    std::string model_name;
    uint32_t model_version = 0;
    int levels[4] = {};  // keyword-only, user recording, keyword, user
    std::vector<uint32_t> ids;
    std::vector<std::string> phrases;
    std::vector<std::string> comments;
};

ExistingConfig ReadExistingConfig(const fs::path& path) {
    ExistingConfig config;
    std::ifstream in(path);
    std::string line;
    const char* const level_keys[4] = {"KEYWORD_ONLY_CONF_LVL", "USER_RECORDING_CONF_LVL", "KEYWORD_CONF_LVL",
                                       "USER_CONF_LVL"};
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find("//") != std::string::npos) {
            config.comments.push_back(line);
            continue;
        }
        const size_t start = line.find_first_not_of('\t');
        if (start == std::string::npos) continue;
        line = line.substr(start);
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        key = key.substr(0, key.find_first_of(" \t"));
        std::string value = line.substr(colon + 1);
        const size_t cut = value.size() > 2 ? value.find_first_of(" \t", 2) : std::string::npos;
        const std::string word = value.substr(0, cut);
        const long number = std::strtol(word.c_str(), nullptr, 10);
        if (key == "MODEL_NAME") {
            config.model_name = word;
        } else if (key.rfind("KeywordIDStr", 0) == 0) {
            const size_t last = value.find_last_not_of(" \t");
            config.phrases.push_back(last == std::string::npos ? std::string() : value.substr(0, last + 1));
        } else if (key.rfind("KeywordId", 0) == 0) {
            config.ids.push_back(static_cast<uint32_t>(number));
        } else if (key == "MODEL_VERSION") {
            config.model_version = static_cast<uint32_t>(number);
        } else {
            for (int i = 0; i < 4; ++i)
                if (key == level_keys[i]) config.levels[i] = static_cast<int>(number);
        }
    }
    return config;
}

// A file that cannot be opened yields an empty vector, which the caller treats the same way as a
// model that does not decode.
std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A language folder as it stands before the write: its config and its
// model's keyword names (the model decoded as version 5).
struct ExistingFolder {
    bool has_config = false;
    ExistingConfig config;
    std::vector<uint8_t> model;
    std::vector<std::string> keywords;  // in model order
};

// Refuses a folder whose config names a model that cannot be read, or a
// keyword of another language than `language` (0: not checked).
ExistingFolder ReadExistingFolder(const fs::path& folder, uint16_t language, const std::string& locale) {
    ExistingFolder existing;
    const fs::path config = folder / "config";
    if (!fs::exists(config)) return existing;
    existing.has_config = true;
    existing.config = ReadExistingConfig(config);
    const std::string& model_name = existing.config.model_name;
    const fs::path model_path = folder / model_name;
    if (!model_name.empty() && fs::is_regular_file(model_path)) existing.model = ReadFile(model_path);
    // 4-byte alignment for the decoder.
    std::vector<uint32_t> aligned((existing.model.size() + 3) / 4);
    if (!existing.model.empty()) std::memcpy(aligned.data(), existing.model.data(), existing.model.size());
    SoundModelHandle* handle = SoundModelHandleCreate();
    if (handle == nullptr) throw BuildError(folder.string() + ": out of memory");
    const bool decoded = !existing.model.empty() &&
                         SoundModelDecode(handle, reinterpret_cast<const uint8_t*>(aligned.data()),
                                          static_cast<uint32_t>(existing.model.size())) == ModelStatus::Ok &&
                         handle->format_version == 5;
    std::string other;
    if (decoded) {
        const SoundModelView& v = handle->view.v5;
        for (int32_t k = 0; k < v.info.keyword_count; ++k) {
            char name[kNameBufferSize] = {};
            if (SoundModelKeywordName(handle, k, name) != ModelStatus::Ok) continue;
            existing.keywords.push_back(name);
            for (const std::string& phrase : existing.config.phrases) {
                if (phrase == name && language != 0 && v.keywords.keyword_param_a[k] != language) other = phrase;
            }
        }
    }
    SoundModelHandleDestroy(handle);
    if (!decoded) {
        throw BuildError(folder.string() + ": the folder exists and its config names a model that cannot be read (" +
                         (model_name.empty() ? std::string("no MODEL_NAME") : model_path.string()) +
                         "); remove the folder to replace it");
    }
    if (!other.empty()) {
        throw BuildError(folder.string() + ": the folder's config names keyword \"" + other +
                         "\" of another language than " + locale);
    }
    return existing;
}

void CheckFolderName(const std::string& locale) {
    if (locale.empty() || locale.find_first_of("/\\") != std::string::npos || locale == "." || locale == "..") {
        throw BuildError("locale \"" + locale + "\": not a folder name");
    }
}

// The nearest folder of `path` (itself or an ancestor) that exists; throws
// when something on the way exists and is not a folder.
fs::path NearestExistingFolder(const fs::path& path) {
    fs::path at = fs::absolute(path).lexically_normal();
    while (true) {
        std::error_code error;
        const fs::file_status status = fs::status(at, error);
        if (fs::exists(status)) {
            if (!fs::is_directory(status)) throw BuildError(at.string() + ": exists and is not a folder");
            return at;
        }
        if (!at.has_parent_path() || at.parent_path() == at)
            throw BuildError(path.string() + ": no folder to write in");
        at = at.parent_path();
    }
}

// Writes through a temporary name in the same folder and renames it over the target.
void WriteReplacing(const fs::path& target, const void* data, size_t size) {
    // For "hey.bin" the temporary is ".hey.bin.partial". Staying in the target's folder keeps the
    // rename within one file system, and the target keeps its old content until the new file is
    // complete.
    const fs::path temporary = target.parent_path() / ("." + target.filename().string() + ".partial");
    {
        // Truncation discards whatever an interrupted earlier run left under this name. The
        // enclosing block closes the stream before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) throw BuildError(temporary.string() + ": cannot be created");
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        // Buffered data is pushed out here so that a failure such as a full disk shows in the
        // stream state before the target is replaced.
        out.flush();
        if (!out) {
            out.close();
            // A failed removal is ignored so that the write failure remains the error reported.
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw BuildError(temporary.string() + ": write failed");
        }
    }
    std::error_code error;
    fs::rename(temporary, target, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw BuildError(target.string() + ": cannot be replaced (" + error.message() + ")");
    }
}

}  // namespace

std::string CalibrationWarning(double hours) {
    if (!(hours < kFewestCalibrationHours)) return {};
    const double seconds = hours * 3600.0;
    char duration[32];
    if (seconds < 120.0) {
        std::snprintf(duration, sizeof duration, "%.0f s", seconds);
    } else {
        std::snprintf(duration, sizeof duration, "%.1f minutes", seconds / 60.0);
    }
    char text[400];
    std::snprintf(text, sizeof text,
                  "the calibration negatives hold only %.3g h of audio (%s): the level table's false-alarm rates, "
                  "down to 1 per 100 hours at level 99, are extrapolated from the top tenth of at most %.0f peak "
                  "scores (one a second); give at least %.2g h of calibration audio without the keyword",
                  hours, duration, std::floor(seconds), kFewestCalibrationHours);
    return text;
}

namespace {

// The calibration comment lines of one built keyword.
std::vector<std::string> CalibrationComments(const BuiltModel& model, const std::string& title) {
    std::vector<std::string> lines;
    lines.push_back("// " + title + " (held-out audio: " + RateText(model.calibration_hours) + " h):");
    const std::string warning = CalibrationWarning(model.calibration_hours);
    if (!warning.empty()) lines.push_back("// Warning: " + warning + ".");
    for (int level : {39, 54, 60, 69, 84, 99}) {
        if (static_cast<size_t>(level) >= model.calibration.size()) continue;
        const LevelRate& r = model.calibration[static_cast<size_t>(level)];
        lines.push_back("//   level " + std::to_string(level) + ": " + RateText(r.false_alarms_per_hour) +
                        " per hour, misses " + RateText(100.0 * r.miss_rate) + " % of held-out keywords");
    }
    if (!model.condition_levels.empty()) {
        lines.push_back("// Held-out keywords' levels by condition (count: 10th, 50th, 90th percentile; share below " +
                        std::to_string(model.keyword_only_level) + "):");
    }
    for (const auto& group : model.condition_levels) {
        const std::string& condition = group.first;
        const std::vector<int>& levels = group.second;
        if (levels.empty()) continue;
        const auto at = [&levels](double q) {
            return levels[std::min(levels.size() - 1, static_cast<size_t>(q * static_cast<double>(levels.size())))];
        };
        const size_t below = static_cast<size_t>(std::count_if(
            levels.begin(), levels.end(), [&model](int level) { return level < model.keyword_only_level; }));
        lines.push_back("//   " + condition + " " + std::to_string(levels.size()) + ": " + std::to_string(at(0.1)) +
                        ", " + std::to_string(at(0.5)) + ", " + std::to_string(at(0.9)) + "; " +
                        RateText(100.0 * static_cast<double>(below) / static_cast<double>(levels.size())) + " %");
    }
    return lines;
}

struct ConfigContent {
    uint32_t model_version = 0;
    std::string model_name;
    int levels[4] = {};
    std::vector<std::pair<uint32_t, std::string>> entries;
    std::vector<std::string> comments;
};

std::string ConfigText(const ConfigContent& content) {
    std::ostringstream text;
    text << "FORMAT_VERSION:" << kConfigFormatVersion << "\n";
    text << "MODEL_VERSION:" << content.model_version << "\n";
    text << "MODEL_NAME:" << content.model_name << "\n";
    text << "KEYWORD_ONLY_CONF_LVL:" << content.levels[0] << "\n";
    text << "USER_RECORDING_CONF_LVL:" << content.levels[1] << "\n";
    text << "KEYWORD_CONF_LVL:" << content.levels[2] << "\n";
    text << "USER_CONF_LVL:" << content.levels[3] << "\n";
    for (size_t i = 0; i < content.entries.size(); ++i) {
        text << "KeywordId" << i << ":" << content.entries[i].first << "\n";
        text << "KeywordIDStr" << i << ":" << content.entries[i].second << "\n";
    }
    for (const std::string& line : content.comments) text << line << "\n";
    return text.str();
}

}  // namespace

std::string BaseModelConfigText(const BuiltModel& model, uint32_t model_version) {
    ConfigContent content;
    content.model_version = model_version;
    content.model_name = model.model_file;
    const int levels[4] = {model.keyword_only_level, model.user_recording_level, model.keyword_level, model.user_level};
    std::copy(std::begin(levels), std::end(levels), content.levels);
    content.entries.push_back({model.keyword_id, model.phrase});
    content.comments = CalibrationComments(model, kSingleKeywordTitle + 3);
    return ConfigText(content);
}

void CheckStoreFolder(const std::string& root, const std::string& locale) {
    CheckFolderName(locale);
    const fs::path folder = fs::path(root) / locale;
    const fs::path writable = NearestExistingFolder(folder);
    if (writable == fs::absolute(folder).lexically_normal()) ReadExistingFolder(folder, 0, locale);
    // A file created and removed again: the one sure test of writing (permissions alone do not tell for root
    // or on a read-only file system).
    const fs::path probe = writable / (".kxvedra-build-check-" + std::to_string(::getpid()));
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw BuildError(writable.string() + ": cannot write there (" + std::strerror(errno) + "); the store " +
                             folder.string() + " needs a folder that can be written");
        }
    }
    std::error_code ignored;
    fs::remove(probe, ignored);
}

StoreWrite WriteBaseModel(const std::string& root, const BuiltModel& model) {
    CheckFolderName(model.locale);
    if (model.model_file.empty() || model.model_file == "config" ||
        model.model_file.find_first_of("/\\") != std::string::npos || model.model_file.size() > 199) {
        throw BuildError("model file name \"" + model.model_file + "\": not a plain file name other than config");
    }
    if (model.model.empty() || model.config.empty()) throw BuildError(model.locale + ": the model was not built");
    const fs::path folder = fs::path(root) / model.locale;
    std::error_code error;
    if (fs::exists(folder) && !fs::is_directory(folder))
        throw BuildError(folder.string() + ": exists and is not a folder");
    const ExistingFolder existing = ReadExistingFolder(folder, model.language, model.locale);
    StoreWrite write;
    write.model_path = (folder / model.model_file).string();
    write.config_path = (folder / "config").string();
    write.model = model.model;
    write.config = model.config;
    write.keywords = {model.phrase};
    // Another keyword in the folder: both go into one model and one config.
    bool others = false;
    for (const std::string& keyword : existing.keywords) others = others || keyword != model.phrase;
    if (existing.has_config && others) {
        const ExistingConfig& old = existing.config;
        for (size_t i = 0; i < old.ids.size() && i < old.phrases.size(); ++i) {
            if (old.phrases[i] != model.phrase && old.ids[i] == model.keyword_id) {
                throw BuildError(folder.string() + ": KEYWORDID " + std::to_string(model.keyword_id) +
                                 " is already keyword \"" + old.phrases[i] + "\"'s; choose another with --keyword-id");
            }
        }
        write.model = MergeKeywordModels(existing.model, model.phrase, model.model);
        ConfigContent content;
        // Stored enrollments of the old model are of an older version: the module starts them over.
        content.model_version = std::max(model.model_version, old.model_version + 1);
        content.model_name = old.model_name;
        std::copy(std::begin(old.levels), std::end(old.levels), content.levels);
        // Recordings that pass for either keyword pass.
        content.levels[1] = std::min(old.levels[1], model.user_recording_level);
        write.keywords.clear();
        for (size_t i = 0; i < old.ids.size() && i < old.phrases.size(); ++i) {
            if (old.phrases[i] == model.phrase) continue;
            content.entries.push_back({old.ids[i], old.phrases[i]});
            write.keywords.push_back(old.phrases[i]);
        }
        content.entries.push_back({model.keyword_id, model.phrase});
        write.keywords.push_back(model.phrase);
        content.comments =
            CalibrationComments(model, "\"" + model.phrase + "\": keyword levels and calibrated false alarms per hour");
        // The earlier keywords' calibration notes stay, each under its phrase; a replaced keyword's go.
        bool skipping = false;
        for (std::string line : old.comments) {
            if (old.phrases.size() == 1 && line.rfind(kSingleKeywordTitle, 0) == 0)
                line = "// \"" + old.phrases[0] + "\": k" + line.substr(4);
            if (line.rfind("// \"", 0) == 0) skipping = line.rfind("// \"" + model.phrase + "\": ", 0) == 0;
            if (!skipping) content.comments.push_back(line);
        }
        write.config = ConfigText(content);
        write.model_path = (folder / old.model_name).string();
        write.model_version = content.model_version;
        write.merged = true;
    } else {
        write.model_version = model.model_version;
    }
    fs::create_directories(folder, error);
    if (error) throw BuildError(folder.string() + ": cannot be created (" + error.message() + ")");
    // The model first: the config names it, so a config never names a model that is not there.
    WriteReplacing(write.model_path, write.model.data(), write.model.size());
    WriteReplacing(write.config_path, write.config.data(), write.config.size());
    return write;
}

}  // namespace kxbuild
