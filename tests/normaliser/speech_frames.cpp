/*
 * Lists the recordings first, the long stream and then a sorted few from each subfolder, and only
 * afterwards decodes each one and turns its samples into feature frames, so streams come out in
 * the same order for the same folder contents.
 */
#include "tests/normaliser/speech_frames.h"

#include <algorithm>
#include <filesystem>

#include "tests/support/keyword_trainer_features.h"
#include "tests/support/sound_file.h"

namespace normaliser_test {

std::vector<SpeechStream> SharedSpeechStreams(int per_folder, std::string* missing) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(KX_SHARED_DIR) / "data" / "wake-words";
    std::vector<SpeechStream> out;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        *missing = root.string();
        return out;
    }
    std::vector<fs::path> files{root / "multiple_keywords.wav"};
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(root, ec))
        if (entry.is_directory()) folders.push_back(entry.path());
    std::sort(folders.begin(), folders.end());
    for (const fs::path& folder : folders) {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.is_regular_file() && entry.path().extension() == ".wav") found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        // Taking the minimum means resize only shortens: with per_folder 3 and two recordings
        // found, both stay and no empty paths are appended.
        found.resize(std::min(found.size(), static_cast<size_t>(per_folder)));
        files.insert(files.end(), found.begin(), found.end());
    }
    for (const fs::path& file : files) {
        std::string error;
        const std::vector<int16_t> samples = kxtest::ReadMono16k(file.string(), &error);
        // A file that gives no samples adds no stream, so the result can be shorter than the list.
        if (!samples.empty())
            out.push_back(
                {fs::relative(file, root, ec).string(), kxtest::RawFeatureFrames(samples.data(), samples.size())});
    }
    return out;
}

}  // namespace normaliser_test
