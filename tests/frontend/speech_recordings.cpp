/*
 * Turns WAV files into named Recordings from two places: fixed names under KX_TEST_DATA_DIR, and
 * the wake-word folders found under KX_SHARED_DIR. The fixed lists need no search, while the
 * shared data is looked up at run time and reports an absent root through *missing, so a caller
 * can skip.
 */
#include "tests/frontend/speech_recordings.h"

#include <algorithm>
#include <filesystem>

#include "tests/support/sound_file.h"

namespace frontend_test {

using kxtest::ReadMono16k;

std::vector<Recording> EspeakFixtures() {
    std::vector<Recording> out;
    for (const char* name : {"espeak_en_us_kitchen_lights_16k.wav", "espeak_en_us_f3_weather_16k.wav"}) {
        std::string error;
        // An entry is kept even if no samples were read, so CheckRecording's size assertion fails
        // and names the file.
        out.push_back({name, ReadMono16k(std::string(KX_TEST_DATA_DIR) + "/" + name, &error)});
    }
    return out;
}

std::vector<Recording> CommittedSpeech() {
    std::vector<Recording> out = EspeakFixtures();
    for (const char* name : {"endpoint/front_center_16k.wav", "endpoint/side_left_16k.wav"}) {
        std::string error;
        std::vector<int16_t> samples = ReadMono16k(std::string(KX_TEST_DATA_DIR) + "/" + name, &error);
        if (!samples.empty()) out.push_back({name, std::move(samples)});
    }
    return out;
}

std::vector<Recording> SharedWakeWordRecordings(int per_folder, std::string* missing) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(KX_SHARED_DIR) / "data" / "wake-words";
    std::vector<Recording> out;
    std::error_code ec;
    // The error_code overload returns false for a missing path instead of throwing.
    if (!fs::is_directory(root, ec)) {
        *missing = root.string();
        return out;
    }
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(root, ec))
        if (entry.is_directory()) folders.push_back(entry.path());
    // Directory iteration has no specified order; sorting folders and files makes each run take
    // the same recordings.
    std::sort(folders.begin(), folders.end());
    for (const fs::path& folder : folders) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.is_regular_file()) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        int taken = 0;
        for (const fs::path& file : files) {
            if (taken == per_folder) break;
            std::string error;
            std::vector<int16_t> samples = ReadMono16k(file.string(), &error);
            // A file without samples does not count towards per_folder, so the next one takes its
            // place.
            if (samples.empty()) continue;
            out.push_back({folder.filename().string() + "/" + file.filename().string(), std::move(samples)});
            ++taken;
        }
    }
    return out;
}

}  // namespace frontend_test
