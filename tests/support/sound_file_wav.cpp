// ReadMono16k for builds whose target has no libsndfile (the aarch64 cross
// build): plain RIFF WAV files of 16-bit PCM only. Any other file (FLAC,
// other sample formats) is refused with the reason, as an unreadable one is.
#include "tests/support/sound_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace kxtest {

namespace {

// Builds the value from single bytes, so neither the host's byte order nor the pointer's alignment
// matters.
uint32_t LittleEndian32(const unsigned char* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint16_t LittleEndian16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

std::vector<int16_t> ReadMono16k(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot be opened";
        return {};
    }
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The container header takes 12 bytes: "RIFF", a size that is not used here, then "WAVE".
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        *error = path + ": not a RIFF WAV file (this build reads WAV only)";
        return {};
    }
    bool have_format = false;
    size_t at = 12;
    // Walks the chunks, each an 8-byte header and a body. Unknown chunks are skipped, and the
    // first data chunk after a format chunk ends the walk.
    while (at + 8 <= bytes.size()) {
        const unsigned char* chunk = bytes.data() + at;
        const uint32_t size = LittleEndian32(chunk + 4);
        const size_t body = at + 8;
        // body is at most bytes.size() here, so the subtraction cannot wrap, whereas body + size
        // could with a 32-bit size_t.
        if (size > bytes.size() - body) {
            *error = path + ": chunk runs past the end of the file";
            return {};
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16) {
                *error = path + ": format chunk too short";
                return {};
            }
            const unsigned char* f = bytes.data() + body;
            const uint16_t tag = LittleEndian16(f);
            const uint16_t channels = LittleEndian16(f + 2);
            const uint32_t rate = LittleEndian32(f + 4);
            const uint16_t bits = LittleEndian16(f + 14);
            // Tag 1 is plain PCM and 0xFFFE the extensible form, which keeps channels, rate and
            // bits at the same offsets.
            if ((tag != 1 && tag != 0xFFFE) || bits != 16) {
                *error = path + ": not 16-bit PCM";
                return {};
            }
            if (rate != 16000 || channels != 1) {
                *error = path + ": not 16 kHz mono";
                return {};
            }
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_format) {
                *error = path + ": data before the format chunk";
                return {};
            }
            // An odd last byte is dropped: 5 bytes give 2 samples.
            std::vector<int16_t> samples(size / 2);
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<int16_t>(LittleEndian16(bytes.data() + body + 2 * i));
            return samples;
        }
        // RIFF pads chunks to an even length without counting the pad byte, so a size of 5
        // advances by 6. Without this, the next header would be read one byte early.
        at = body + size + (size & 1u);
    }
    *error = path + ": no data chunk";
    return {};
}

}  // namespace kxtest
