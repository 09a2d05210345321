#include "training/noise_waveforms.h"

#include <cmath>
#include <vector>

namespace kx {
namespace {

// How one waveform is made: white noise (a sum of four uniform 16-bit
// draws, close to Gaussian) through `poles` one-pole low-pass stages of
// coefficient lowPassQ15, plus an independent white part of gain
// whiteGainQ8, then DC removed and scaled to targetRms. The seeds and
// coefficients were chosen so that each waveform lands on its level and
// crossing rate; tests/training/noise_waveforms_test.cpp measures them.
struct NoiseRecipe {
    uint32_t count;
    uint64_t seed;
    int poles;
    int64_t lowPassQ15;
    int64_t whiteGainQ8;
    int64_t targetRms;  // round(32768 * 10^(dBFS / 20))
};

constexpr NoiseRecipe kRecipes[kNoiseWaveformCount] = {
    {80000, 1, 2, 880, 0, 2887},      // W1: -21.1 dBFS, two poles near 68 Hz
    {80000, 11, 1, 1200, 68, 1036},   // W2: -30.0 dBFS
    {106976, 23, 1, 1200, 60, 1700},  // W3: -25.7 dBFS
    {80000, 37, 1, 1200, 128, 432},   // W4: -37.6 dBFS
};

// Filter state settles over this many samples before the first one is kept.
constexpr int kSettleSamples = 4000;

class SplitMix64 {
public:
    explicit SplitMix64(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Sum of four uniform 16-bit values, centred: -131070 .. 131070.
    int64_t White() {
        const uint64_t bits = Next();
        int64_t sum = 0;
        for (int i = 0; i < 4; ++i) sum += int64_t((bits >> (16 * i)) & 0xFFFF);
        return sum - 2 * 65535;
    }

private:
    uint64_t state_;
};

// a / b rounded half away from zero; b > 0.
int64_t DivideRounded(int64_t a, int64_t b) { return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b); }

std::vector<int16_t> Generate(const NoiseRecipe& recipe) {
    SplitMix64 random(recipe.seed);
    std::vector<int64_t> raw(recipe.count);
    int64_t stage[2] = {0, 0};
    for (int64_t i = -kSettleSamples; i < int64_t(recipe.count); ++i) {
        int64_t x = random.White() * 16;
        for (int p = 0; p < recipe.poles; ++p) {
            stage[p] += ((x - stage[p]) * recipe.lowPassQ15) >> 15;
            x = stage[p];
        }
        const int64_t white = (random.White() * recipe.whiteGainQ8) >> 8;
        if (i >= 0) raw[size_t(i)] = x + white;
    }

    int64_t sum = 0;
    for (int64_t v : raw) sum += v;
    const int64_t mean = DivideRounded(sum, int64_t(recipe.count));
    int64_t squares = 0;
    for (int64_t& v : raw) {
        v -= mean;
        squares += v * v;
    }
    // The mean square is far below 2^53, so its double and its square root
    // are exact to the integer on every IEEE machine.
    const int64_t rms = int64_t(std::sqrt(double(squares / int64_t(recipe.count))));

    std::vector<int16_t> out(recipe.count);
    for (size_t i = 0; i < out.size(); ++i) {
        int64_t v = DivideRounded(raw[i] * recipe.targetRms, rms);
        v = v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
        out[i] = int16_t(v);
    }
    return out;
}

struct NoiseBank {
    std::vector<int16_t> samples[kNoiseWaveformCount];
    NoiseWaveform views[kNoiseWaveformCount];

    NoiseBank() {
        for (int w = 0; w < kNoiseWaveformCount; ++w) {
            samples[w] = Generate(kRecipes[w]);
            double power = 0.0;
            for (int16_t v : samples[w]) power += double(v) * double(v);
            views[w] = {samples[w].data(), uint32_t(samples[w].size()), power / double(samples[w].size())};
        }
    }
};

}  // namespace

const NoiseWaveform& BuiltInNoiseWaveform(NoiseWaveformId id) {
    static const NoiseBank bank;  // made once; C++ serialises the first use
    return bank.views[static_cast<int>(id) & 3];
}

}  // namespace kx
