// The built-in noise waveforms: their lengths, levels and character as the
// training pipeline relies on them, and their exact bytes (a change to the
// generator, or a processor that computes it differently, shows here).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "training/noise_waveforms.h"

namespace kx {
namespace {

struct WaveformRow {
    const char* name;
    NoiseWaveformId id;
    uint32_t count;
    double rmsDbfs;
    double crossingsPerSecond;
    bool lowFrequency;  // W1: rumble; the others broadband
};

const WaveformRow kRows[] = {
    {"W1", NoiseWaveformId::W1, 80000, -21.1, 128.0, true},
    {"W2", NoiseWaveformId::W2, 80000, -30.0, 1625.0, false},
    {"W3", NoiseWaveformId::W3, 106976, -25.7, 1569.0, false},
    {"W4", NoiseWaveformId::W4, 80000, -37.6, 2095.0, false},
};

double RmsDbfs(const NoiseWaveform& w) {
    double sum = 0.0;
    for (uint32_t i = 0; i < w.count; ++i) sum += double(w.samples[i]) * w.samples[i];
    return 20.0 * std::log10(std::sqrt(sum / w.count) / 32768.0);
}

double CrossingsPerSecond(const NoiseWaveform& w) {
    int crossings = 0;
    for (uint32_t i = 1; i < w.count; ++i) crossings += (w.samples[i] >= 0) != (w.samples[i - 1] >= 0);
    return crossings / (w.count / 16000.0);
}

// Share of the energy in [lowHz, highHz), from 512-point DFTs of every
// eighth block.
double EnergyShare(const NoiseWaveform& w, double lowHz, double highHz) {
    const double pi = std::acos(-1.0);
    double inside = 0.0, total = 0.0;
    for (uint32_t start = 0; start + 512 <= w.count; start += 512 * 8) {
        for (int k = 1; k < 256; ++k) {
            double re = 0.0, im = 0.0;
            for (int t = 0; t < 512; ++t) {
                re += w.samples[start + t] * std::cos(2 * pi * k * t / 512);
                im -= w.samples[start + t] * std::sin(2 * pi * k * t / 512);
            }
            const double e = re * re + im * im, hz = k * 31.25;
            total += e;
            if (hz >= lowHz && hz < highHz) inside += e;
        }
    }
    return inside / total;
}

uint64_t Fnv1a(const NoiseWaveform& w) {
    uint64_t h = 1469598103934665603ull;
    for (uint32_t i = 0; i < w.count; ++i) {
        const uint16_t v = uint16_t(w.samples[i]);
        for (int b = 0; b < 2; ++b) {
            h ^= (v >> (8 * b)) & 0xFF;
            h *= 1099511628211ull;
        }
    }
    return h;
}

class NoiseWaveformTest : public testing::TestWithParam<WaveformRow> {};

TEST_P(NoiseWaveformTest, HasItsLengthLevelAndCrossingRate) {
    const NoiseWaveform& w = BuiltInNoiseWaveform(GetParam().id);
    ASSERT_EQ(w.count, GetParam().count);
    EXPECT_NEAR(RmsDbfs(w), GetParam().rmsDbfs, 0.5);
    EXPECT_NEAR(CrossingsPerSecond(w), GetParam().crossingsPerSecond, 0.1 * GetParam().crossingsPerSecond);
    double power = 0.0;
    for (uint32_t i = 0; i < w.count; ++i) power += double(w.samples[i]) * w.samples[i];
    EXPECT_DOUBLE_EQ(w.meanPower, power / w.count);
}

TEST_P(NoiseWaveformTest, HasItsSpectralCharacter) {
    const NoiseWaveform& w = BuiltInNoiseWaveform(GetParam().id);
    const double below300 = EnergyShare(w, 0.0, 300.0);
    const double above1k = EnergyShare(w, 1000.0, 8000.0);
    if (GetParam().lowFrequency) {
        EXPECT_GT(below300, 0.95) << "rumble: nearly all energy below 300 Hz";
        EXPECT_LT(above1k, 0.01);
    } else {
        EXPECT_LT(below300, 0.85) << "broadband: not confined to the lowest band";
        EXPECT_GT(above1k, 0.05) << "broadband: a real share above 1 kHz";
        EXPECT_GT(EnergyShare(w, 4000.0, 8000.0), 0.005) << "broadband: reaches the top octave";
    }
}

// Generated once, then shared: a later call (after the other waveforms,
// and from another thread) hands back the same view of the same samples.
TEST_P(NoiseWaveformTest, IsTheSameOnEveryCall) {
    const NoiseWaveform& first = BuiltInNoiseWaveform(GetParam().id);
    const std::vector<int16_t> samples(first.samples, first.samples + first.count);
    const double mean_power = first.meanPower;
    for (int w = 0; w < kNoiseWaveformCount; ++w) BuiltInNoiseWaveform(NoiseWaveformId(w));

    const NoiseWaveform* from_thread = nullptr;
    std::thread([&] { from_thread = &BuiltInNoiseWaveform(GetParam().id); }).join();
    for (const NoiseWaveform* later : {&BuiltInNoiseWaveform(GetParam().id), from_thread}) {
        EXPECT_EQ(later, &first) << "one shared view";
        EXPECT_EQ(later->samples, first.samples);
        ASSERT_EQ(later->count, samples.size());
        EXPECT_EQ(later->meanPower, mean_power);
        EXPECT_TRUE(std::equal(samples.begin(), samples.end(), later->samples)) << "the samples never change";
    }
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, NoiseWaveformTest, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<WaveformRow>& info) { return std::string(info.param.name); });

// The generator works in integers only, so these bytes are the same on
// every processor and compiler; a change here changes every trained model.
TEST(NoiseWaveformBytes, AreFixed) {
    const uint64_t expected[kNoiseWaveformCount] = {8845107167410361817ull, 16209043811713979037ull,
                                                    2624670056323378657ull, 1688370282687488074ull};
    for (int w = 0; w < kNoiseWaveformCount; ++w) {
        EXPECT_EQ(Fnv1a(BuiltInNoiseWaveform(NoiseWaveformId(w))), expected[w]) << "W" << w + 1;
    }
}

}  // namespace
}  // namespace kx
