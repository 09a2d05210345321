// Engine initialisation on any bytes: every model the decoder accepts either
// makes VoiceWakeupDetector::Initialize fail with a status, or runs five
// seconds of audio (noise, a tone sweep, silence), a drain, Finish and the
// getters, for keyword search alone and with user verification.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/voice_wakeup_detector.h"

namespace {

constexpr size_t kSeconds = 5;
constexpr size_t kSamples = kSeconds * 16000;

// Deterministic test audio: pink-ish noise with a loud sweep in the middle
// and a stretch of digital silence, so that energies rise and fall.
const std::vector<int16_t>& Audio() {
    static const std::vector<int16_t> audio = [] {
        std::vector<int16_t> a(kSamples);
        uint32_t state = 12345;
        int32_t smooth = 0;
        double phase = 0.0;
        for (size_t i = 0; i < kSamples; ++i) {
            state = state * 1664525u + 1013904223u;
            const int32_t white = static_cast<int32_t>(state >> 16) - 32768;
            smooth = (smooth * 7 + white) / 8;
            int32_t v = smooth / 8;
            if (i >= 16000 && i < 32000) {
                phase += 0.02 + 0.3 * static_cast<double>(i - 16000) / 16000.0;
                const double x = phase - static_cast<double>(static_cast<int64_t>(phase / 6.2832)) * 6.2832;
                v += static_cast<int32_t>(12000.0 * (x < 3.1416 ? 1.0 - x / 1.5708 : x / 1.5708 - 3.0));
            }
            if (i >= 48000 && i < 56000) v = 0;
            a[i] = static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
        }
        return a;
    }();
    return audio;
}

void Run(const uint8_t* model, uint32_t size, uint8_t flags, uint8_t mask, bool more_steps) {
    VoiceWakeupDetector detector;
    VoiceWakeupInitParams params;
    params.model = model;
    params.model_size = size;
    params.flags = flags;
    params.end_detection_mask = mask;
    params.user_sensitivity = static_cast<uint8_t>(more_steps ? 150 : 69);
    if (detector.Initialize(params) != 0) return;
    if (more_steps) detector.SetStepsPerFrame(3);
    const std::vector<int16_t>& audio = Audio();
    volatile float sink = 0.0f;
    for (size_t i = 0; i + 160 <= audio.size(); i += 160) {
        if (detector.Process(audio.data() + i, 160) == 0) {
            const VoiceWakeupResult& r = detector.GetResult();
            for (uint32_t j = 0; j < r.level_count; ++j) sink = sink + r.levels[j];
        }
        sink = sink + detector.GetKeywordScore() + detector.GetUserScore();
    }
    for (int n = 0; n < 64 && detector.Process(nullptr, 0) == 0; ++n) {}
    const VoiceWakeupResult& r = detector.Finish();
    sink = sink + static_cast<float>(r.keyword_end_offset) + detector.GetUserScore();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1000012) return 0;
    // The decoder expects the blob on a 4-byte boundary, as every allocation is.
    std::vector<uint32_t> aligned((size + 3) / 4 + 1, 0);
    std::memcpy(aligned.data(), data, size);
    const uint8_t* model = reinterpret_cast<const uint8_t*>(aligned.data());
    const uint32_t n = static_cast<uint32_t>(size);
    const uint8_t variant = size > 0 ? data[size - 1] : 0;
    Run(model, n, 15, static_cast<uint8_t>(variant & 0x03), (variant & 0x04) != 0);
    if (variant & 0x08) Run(model, n, 13, 1, false);
    return 0;
}
