/*
 * Expands a list of recordings into noisy copies. AugmentRecordings looks up the waveforms and
 * levels for the selector once through NoiseSetEntries, then calls MixNoise for every recording,
 * waveform and level, and appends unmixed copies last. MixNoise scales by the mean power stored
 * with the waveform, which covers the whole waveform and not just the stretch mixed in.
 */
#include "training/noise_augmentation.h"

#include <cmath>

#include "common/parameter_defaults.h"

namespace kx {
namespace {

NoiseEntry Entry(NoiseWaveformId id, std::initializer_list<float> levels) {
    NoiseEntry entry{BuiltInNoiseWaveform(id), {}};
    entry.snrLevels.Assign(levels.begin(), levels.end());
    return entry;
}

}  // namespace

BlockVector<NoiseEntry> NoiseSetEntries(int32_t selector) {
    BlockVector<NoiseEntry> entries;
    if (selector == kTrainingNoiseSet) {
        entries.PushBack(Entry(NoiseWaveformId::W1, {12.0f, 24.0f}));
        entries.PushBack(Entry(NoiseWaveformId::W2, {12.0f, 24.0f}));
        entries.PushBack(Entry(NoiseWaveformId::W3, {12.0f, 24.0f}));
        entries.PushBack(Entry(NoiseWaveformId::W4, {12.0f, 24.0f}));
    } else if (selector == kEvaluationNoiseSet) {
        entries.PushBack(Entry(NoiseWaveformId::W1, {0.0f}));
        entries.PushBack(Entry(NoiseWaveformId::W3, {5.0f}));
    }
    return entries;
}

AugmentStatus AugmentRecordings(int32_t selector, const BlockVector<SampleBuffer>& recordings,
                                BlockVector<SampleBuffer>* out, const ParameterStore& store) {
    // Emptied before the selector is checked, so old contents do not survive UnknownSet. For the
    // same reason out must not point to the input vector.
    out->Resize(0);
    if (selector != kTrainingNoiseSet && selector != kEvaluationNoiseSet) return AugmentStatus::UnknownSet;
    const BlockVector<NoiseEntry> entries = NoiseSetEntries(selector);
    int32_t cleanCopies = selector == kTrainingNoiseSet ? GetIntParam(store, param::num_clean_repeat_pdk) : 0;
    if (cleanCopies < 0) cleanCopies = 0;

    for (const SampleBuffer& recording : recordings) {
        for (const NoiseEntry& entry : entries) {
            // An empty result from MixNoise is still appended, so positions stay predictable:
            // three recordings with the training set and one clean copy give 3 * (4 * 2 + 1) = 27
            // buffers.
            for (float level : entry.snrLevels) out->PushBack(MixNoise(recording, entry.waveform, level));
        }
        for (int32_t c = 0; c < cleanCopies; ++c) out->PushBack(recording.DeepCopy());
    }
    return AugmentStatus::Ok;
}

SampleBuffer MixNoise(const SampleBuffer& recording, const NoiseWaveform& noise, float snrDb) {
    const uint32_t n = recording.Count();
    // The zero check also keeps the division by n below defined.
    if (noise.count < n || n == 0) return SampleBuffer();

    const int16_t* r = recording.Samples();
    double recordingEnergy = 0.0;
    for (uint32_t i = 0; i < n; ++i) recordingEnergy += double(r[i]) * double(r[i]);
    const double recordingPower = 10.0 * std::log10(recordingEnergy / double(n));
    // Both powers are in dB, and the gain divides by 20 because it scales amplitude. Recording 60
    // dB, noise 40 dB and an SNR of 12 give 10^((60 - 12 - 40) / 20), about 2.51.
    const double noisePower = 10.0 * std::log10(noise.meanPower);
    // A silent recording gets a gain of 0 (10^-inf); a NaN never reaches a sample.
    double gain = std::pow(10.0, (recordingPower - double(snrDb) - noisePower) / 20.0);
    // The negated comparison also catches NaN, which `gain < 0.0` would let through.
    if (!(gain >= 0.0) || std::isinf(gain)) gain = 0.0;

    return SampleBuffer::Build(n, [&](int16_t* out) {
        for (uint32_t i = 0; i < n; ++i) {
            double v = std::trunc(double(r[i]) + gain * double(noise.samples[i]));
            // Clamped before the cast, since converting an out-of-range double to int16_t is
            // undefined.
            v = v > 32767.0 ? 32767.0 : (v < -32768.0 ? -32768.0 : v);
            out[i] = int16_t(v);
        }
    });
}

}  // namespace kx
