/*
 * Loads mono recordings as 16-bit samples through libsndfile and builds the folder paths where
 * recordings lie.
 */
#include "wav_file.h"

#include <sndfile.h>

#include <filesystem>

namespace endpoint_test {

bool ReadMonoWav(const std::string& path, WavFile* wav, std::string* error) {
    // sf_open for reading expects the format field to be zeroed.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // With no handle to ask, sf_strerror(nullptr) gives the reason for the failed open.
    if (file == nullptr) {
        *error = path + ": " + sf_strerror(nullptr);
        return false;
    }
    if (info.channels != 1 || info.frames <= 0) {
        sf_close(file);
        *error = path + ": not a mono recording with samples";
        return false;
    }
    wav->sampleRate = info.samplerate;
    wav->samples.assign(static_cast<size_t>(info.frames), 0);
    const sf_count_t read = sf_read_short(file, wav->samples.data(), info.frames);
    // Closed before the count is checked, so a short read releases the file too; wav then keeps
    // its partly filled samples.
    sf_close(file);
    if (read != info.frames) {
        *error = path + ": short read";
        return false;
    }
    return true;
}

std::string SharedDataDir() {
#ifdef KX_SHARED_DIR
    const std::filesystem::path data = std::filesystem::path(KX_SHARED_DIR) / "data";
    if (std::filesystem::is_directory(data)) {
        return data.string();
    }
#endif
    return "";
}

std::string FixtureDir() { return std::string(KX_TEST_DATA_DIR) + "/endpoint"; }

}  // namespace endpoint_test
