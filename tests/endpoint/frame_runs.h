// Recordings of exactly known frame energies for the end-point tests.
//
// Each run is a number of 160-sample frames of a square wave of one
// amplitude (+a, -a, +a, ...), so that without pre-emphasis and with a
// one-tap identity FIR every frame's energy is exactly a * a. ExactStore()
// sets the detector up that way; with the default thresholds, amplitude 10
// (energy 100) reads as noise and amplitude 1000 (energy 1e6) as speech
// about 40 dB above it.
#ifndef KXVEDRA_TESTS_ENDPOINT_FRAME_RUNS_H
#define KXVEDRA_TESTS_ENDPOINT_FRAME_RUNS_H

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "common/parameter_store.h"

namespace endpoint_test {

inline constexpr int16_t kNoiseAmplitude = 10;
inline constexpr int16_t kSpeechAmplitude = 1000;

struct FrameRun {
    int frames;
    int16_t amplitude;
};

inline FrameRun Noise(int frames) { return {frames, kNoiseAmplitude}; }
inline FrameRun Speech(int frames) { return {frames, kSpeechAmplitude}; }
inline FrameRun Silence(int frames) { return {frames, 0}; }

// The runs one after the other, plus extraSamples zeros. The detector reads a
// frame only when more samples follow it, so one extra sample makes it read
// every frame of the runs.
inline std::vector<int16_t> FrameRuns(std::initializer_list<FrameRun> runs, int extraSamples = 1) {
    std::vector<int16_t> samples;
    for (const FrameRun& run : runs) {
        for (int n = 0; n < run.frames * 160; ++n) {
            samples.push_back(static_cast<int16_t>(n % 2 == 0 ? run.amplitude : -run.amplitude));
        }
    }
    samples.resize(samples.size() + static_cast<size_t>(extraSamples), 0);
    return samples;
}

// No pre-emphasis and an identity FIR: a frame's energy is its mean square.
inline const kx::ParameterStore& ExactStore() {
    static const float identity[] = {1.0f};
    static const kx::ParameterStore store{
        {"end_point_detection_pre_emphasis", kx::ParameterEntry::Float(0.0f)},
        {"end_point_detection_fir_num_fir_filter_tab", kx::ParameterEntry::Int(1)},
        {"end_point_detection_fir", kx::ParameterEntry::FloatArray(identity, 1)},
    };
    return store;
}

// SNR of a speech frame against a noise estimate of 100 (noise frames).
inline double SpeechFrameSnr() {
    const double e = double(kSpeechAmplitude) * kSpeechAmplitude;
    const double n = double(kNoiseAmplitude) * kNoiseAmplitude;
    return 10.0 * std::log10((e - n) / n);
}

}  // namespace endpoint_test

#endif
