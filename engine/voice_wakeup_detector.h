// VoiceWakeupDetector: the object through which the library runs the keyword
// detection engine over recorded audio. It decodes the engine model out of
// the sound model bytes, builds the engine's configuration (flags, gain,
// speech-edge thresholds, one sensitivity per keyword and per user entry, the
// keyword-end mask), allocates the one working buffer the engine asks for,
// forwards audio, and copies the engine's levels and keyword end offset into
// its result record after every completed step.
//
// Calling order: Initialize; Process with audio (160 samples at a time);
// Process(nullptr, 0) until it returns 1 to drain the normaliser's delay;
// Finish once; then the getters. Rearm starts the search again on the same
// stream, without draining. Nothing is allocated after Initialize.
#ifndef KXVEDRA_ENGINE_VOICE_WAKEUP_DETECTOR_H
#define KXVEDRA_ENGINE_VOICE_WAKEUP_DETECTOR_H

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/voice_wakeup_engine.h"
#include "model/sound_model_handle.h"

// Per-keyword sensitivity, selected by the keyword's phrase.
struct KeywordSensitivityOverride {
    const char* phrase;   // NUL-terminated, compared byte for byte
    uint8_t sensitivity;  // 0..99; 100 or more is taken as 99
};

// The caller's settings, read during Initialize only.
struct VoiceWakeupInitParams {
    int16_t gain = 256;              // Q8, 256 = unity
    const uint8_t* model = nullptr;  // the sound model; must outlive the detector
    uint32_t model_size = 0;
    uint8_t flags = 13;  // bit 0 keyword search, bit 1 user verification
    uint32_t override_count = 0;
    const KeywordSensitivityOverride* overrides = nullptr;
    uint8_t user_sensitivity = 69;   // for every user entry
    uint8_t end_detection_mask = 1;  // bit k: keyword k gets keyword-end detection
};

// Refreshed after every completed engine step.
struct VoiceWakeupResult {
    uint16_t level_count;        // K + P
    uint8_t* levels;             // keywords first, then user entries
    int32_t keyword_end_offset;  // frames from the keyword's end to now; 0 unknown, -1 gave up
};

// Initialize results.
inline constexpr int kDetectorOk = 0;
inline constexpr int kDetectorDecodeFailed = 1;
inline constexpr int kDetectorNotCreated = 2;  // also: buffer size cannot be computed
inline constexpr int kDetectorInitFailed = 3;
inline constexpr int kDetectorReinitFailed = 4;

inline constexpr uint8_t kDefaultKeywordSensitivity = 69;
inline constexpr int32_t kEdgeHighThreshold = 40960000;  // 1250 after >> 15
inline constexpr int32_t kEdgeLowThreshold = -90472448;  // 0xFA9B8000, -2761 after >> 15

class VoiceWakeupDetector {
public:
    VoiceWakeupDetector();
    ~VoiceWakeupDetector();
    VoiceWakeupDetector(const VoiceWakeupDetector&) = delete;
    VoiceWakeupDetector& operator=(const VoiceWakeupDetector&) = delete;

    // 0 ready; the sound model parser's status; or 1-4 as above, with the
    // matching message on standard error.
    int Initialize(const VoiceWakeupInitParams& params);

    // 0 when the engine completed a step and the result was refreshed; 1
    // otherwise (more audio wanted, nothing left to drain, or a failure).
    int Process(const int16_t* samples, int32_t count);

    // Closes a keyword found but never ended (user verification only) and
    // returns the result record.
    const VoiceWakeupResult& Finish();

    // Score of the first detected keyword / 32768, or -1.
    float GetKeywordScore() const;
    // Score of the first accepted user entry / 64, or -512.
    float GetUserScore() const;

    // The engine's maximum number of search steps per block; ignored before
    // a successful Initialize.
    void SetStepsPerFrame(int16_t count);

    const VoiceWakeupResult& GetResult() const;

    // Back to searching after a decision (keyword detected or speech
    // rejected), as the platform re-arms a hardware detector: the engine's
    // re-initialisation with the configuration of the last Initialize, the
    // result record cleared. kDetectorOk, or kDetectorReinitFailed when the
    // detector is not ready or the engine refuses.
    int Rearm();

    // The engine state, for callers that inspect the detection state or the
    // hypotheses; null before a successful Initialize.
    const VoiceWakeupEngine* engine() const { return ready_ ? engine_.get() : nullptr; }

private:
    struct ConfigRecord {
        VoiceWakeupConfig config;
        std::vector<uint8_t> sensitivities;
    };
    struct ResultRecord {
        VoiceWakeupResult result;
        std::vector<uint8_t> levels;
    };

    void Release();
    void CopyResult();

    std::unique_ptr<VoiceWakeupEngine> engine_;
    std::unique_ptr<ConfigRecord> config_;
    std::unique_ptr<ResultRecord> result_;
    std::unique_ptr<uint64_t[]> buffer_;  // 8-byte aligned working buffer
    size_t buffer_size_ = 0;
    SoundModelHandle decoded_{};  // the engine model, decoded from the caller's bytes
    bool ready_ = false;
};

#endif
