/*
 * Loads a recording in one read through libsndfile, which converts other sample formats to 16
 * bits.
 */
#include "tests/support/sound_file.h"

#include <sndfile.h>

#include <algorithm>

namespace kxtest {

std::vector<int16_t> ReadMono16k(const std::string& path, std::string* error) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        *error = path + ": " + sf_strerror(nullptr);
        return {};
    }
    std::vector<int16_t> samples;
    if (info.samplerate != 16000 || info.channels != 1) {
        *error = path + ": not 16 kHz mono";
    } else {
        samples.resize(static_cast<size_t>(info.frames));
        // sf_read_short counts items, not frames; the two agree because just mono gets here. A
        // short read trims the vector below.
        const sf_count_t got = sf_read_short(file, samples.data(), info.frames);
        samples.resize(static_cast<size_t>(std::max<sf_count_t>(got, 0)));
    }
    sf_close(file);
    return samples;
}

}  // namespace kxtest
