#include "builder/base_model_config.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "model/sound_model_handle.h"
#include "builder/threshold_calibration.h"

namespace kxbuild {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kConfigFormatVersion = 1;

std::string RateText(double per_hour) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3g", per_hour);
    return text;
}

// MODEL_NAME and the KeywordIDStr phrases of a config, read by the rules the
// store's parser follows (comment lines skipped, leading tabs removed, the
// key cut at a tab or space, the name cut at a tab or space from its third
// character, trailing blanks removed from phrases).
struct ConfigNames {
    std::string model_name;
    std::vector<std::string> phrases;
};

ConfigNames ReadConfigNames(const fs::path& path) {
    ConfigNames names;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find("//") != std::string::npos) continue;
        const size_t start = line.find_first_not_of('\t');
        if (start == std::string::npos) continue;
        line = line.substr(start);
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        key = key.substr(0, key.find_first_of(" \t"));
        std::string value = line.substr(colon + 1);
        if (key == "MODEL_NAME") {
            const size_t cut = value.size() > 2 ? value.find_first_of(" \t", 2) : std::string::npos;
            names.model_name = value.substr(0, cut);
        } else if (key.rfind("KeywordIDStr", 0) == 0) {
            const size_t last = value.find_last_not_of(" \t");
            names.phrases.push_back(last == std::string::npos ? std::string() : value.substr(0, last + 1));
        }
    }
    return names;
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Refuses a folder whose config names a keyword of another language.
void CheckExistingFolder(const fs::path& folder, const BuiltModel& model) {
    const fs::path config = folder / "config";
    if (!fs::exists(config)) return;
    const ConfigNames names = ReadConfigNames(config);
    const fs::path model_path = folder / names.model_name;
    std::vector<uint8_t> bytes;
    if (!names.model_name.empty() && fs::is_regular_file(model_path)) bytes = ReadFile(model_path);
    // 4-byte alignment for the decoder.
    std::vector<uint32_t> aligned((bytes.size() + 3) / 4);
    if (!bytes.empty()) std::memcpy(aligned.data(), bytes.data(), bytes.size());
    SoundModelHandle* handle = SoundModelHandleCreate();
    if (handle == nullptr) throw BuildError(folder.string() + ": out of memory");
    const bool decoded = !bytes.empty() &&
                         SoundModelDecode(handle, reinterpret_cast<const uint8_t*>(aligned.data()),
                                          static_cast<uint32_t>(bytes.size())) == ModelStatus::Ok &&
                         handle->format_version == 5;
    std::string other;
    if (decoded) {
        const SoundModelView& v = handle->view.v5;
        for (int32_t k = 0; k < v.info.keyword_count; ++k) {
            char name[kNameBufferSize] = {};
            if (SoundModelKeywordName(handle, k, name) != ModelStatus::Ok) continue;
            for (const std::string& phrase : names.phrases) {
                if (phrase == name && v.keywords.keyword_param_a[k] != model.language) other = phrase;
            }
        }
    }
    SoundModelHandleDestroy(handle);
    if (!decoded) {
        throw BuildError(folder.string() + ": the folder exists and its config names a model that cannot be read (" +
                         (names.model_name.empty() ? std::string("no MODEL_NAME") : model_path.string()) +
                         "); remove the folder to replace it");
    }
    if (!other.empty()) {
        throw BuildError(folder.string() + ": the folder's config names keyword \"" + other +
                         "\" of another language than " + model.locale);
    }
}

// Writes through a temporary name in the same folder and renames it over the target.
void WriteReplacing(const fs::path& target, const void* data, size_t size) {
    const fs::path temporary = target.parent_path() / ("." + target.filename().string() + ".partial");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) throw BuildError(temporary.string() + ": cannot be created");
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        out.flush();
        if (!out) {
            out.close();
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

std::string BaseModelConfigText(const BuiltModel& model, uint32_t model_version) {
    std::ostringstream text;
    text << "FORMAT_VERSION:" << kConfigFormatVersion << "\n";
    text << "MODEL_VERSION:" << model_version << "\n";
    text << "MODEL_NAME:" << model.model_file << "\n";
    text << "KEYWORD_ONLY_CONF_LVL:" << model.keyword_only_level << "\n";
    text << "USER_RECORDING_CONF_LVL:" << model.user_recording_level << "\n";
    text << "KEYWORD_CONF_LVL:" << model.keyword_level << "\n";
    text << "USER_CONF_LVL:" << model.user_level << "\n";
    text << "KeywordId0:" << model.keyword_id << "\n";
    text << "KeywordIDStr0:" << model.phrase << "\n";
    text << "// Keyword levels and calibrated false alarms per hour (held-out audio: "
         << RateText(model.calibration_hours) << " h):\n";
    for (int level : {39, 54, 60, 69, 84, 99}) {
        if (static_cast<size_t>(level) >= model.calibration.size()) continue;
        const LevelRate& r = model.calibration[static_cast<size_t>(level)];
        text << "//   level " << level << ": " << RateText(r.false_alarms_per_hour) << " per hour, misses "
             << RateText(100.0 * r.miss_rate) << " % of held-out keywords\n";
    }
    if (!model.condition_levels.empty()) {
        text << "// Held-out keywords' levels by condition (count: 10th, 50th, 90th percentile; share below "
             << model.keyword_only_level << "):\n";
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
        text << "//   " << condition << " " << levels.size() << ": " << at(0.1) << ", " << at(0.5) << ", " << at(0.9)
             << "; " << RateText(100.0 * static_cast<double>(below) / static_cast<double>(levels.size())) << " %\n";
    }
    return text.str();
}

void WriteBaseModel(const std::string& root, const BuiltModel& model) {
    if (model.locale.empty() || model.locale.find_first_of("/\\") != std::string::npos || model.locale == "." ||
        model.locale == "..") {
        throw BuildError("locale \"" + model.locale + "\": not a folder name");
    }
    if (model.model_file.empty() || model.model_file == "config" ||
        model.model_file.find_first_of("/\\") != std::string::npos || model.model_file.size() > 199) {
        throw BuildError("model file name \"" + model.model_file + "\": not a plain file name other than config");
    }
    if (model.model.empty() || model.config.empty()) throw BuildError(model.locale + ": the model was not built");
    const fs::path folder = fs::path(root) / model.locale;
    std::error_code error;
    if (fs::exists(folder) && !fs::is_directory(folder))
        throw BuildError(folder.string() + ": exists and is not a folder");
    CheckExistingFolder(folder, model);
    fs::create_directories(folder, error);
    if (error) throw BuildError(folder.string() + ": cannot be created (" + error.message() + ")");
    // The model first: the config names it, so a config never names a model that is not there.
    WriteReplacing(folder / model.model_file, model.model.data(), model.model.size());
    WriteReplacing(folder / "config", model.config.data(), model.config.size());
}

}  // namespace kxbuild
