// The front end's vector kernels against their portable scalar forms, bit
// for bit: frame shaping (320 and 480 samples, any window) and the
// magnitudes of the power spectrum (against the square-root operator itself).
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/frontend/feature_config.h"
#include "engine/fixed_point.h"
#include "engine/frontend/frame_shaping.h"
#include "engine/frontend/mel_cepstrum.h"
#include "engine/frontend/mel_magnitude.h"
#include "engine/frontend/power_spectrum.h"
#include "tests/frontend/speech_recordings.h"

namespace {

using fx::Complex32;

struct FrameRow {
    std::string name;
    std::vector<int16_t> samples;  // 480
    std::vector<int16_t> window;   // 480
};

std::vector<FrameRow> Frames() {
    std::vector<FrameRow> rows;
    const std::vector<int16_t> hamming(kFeatureHammingWindowQ13, kFeatureHammingWindowQ13 + 480);
    std::mt19937 rng(31);
    std::uniform_int_distribution<int> any16(-32768, 32767);
    for (int i = 0; i < 200; ++i) {
        FrameRow row{"random " + std::to_string(i), std::vector<int16_t>(480), hamming};
        const int amplitude = 1 << (i % 16);
        std::uniform_int_distribution<int> dist(-amplitude, amplitude - 1);
        for (int16_t& s : row.samples) s = static_cast<int16_t>(dist(rng));
        if (i % 4 == 3)  // the kernels take any window, not just the standard one
            for (int16_t& w : row.window) w = static_cast<int16_t>(any16(rng));
        rows.push_back(row);
    }
    for (int16_t rail : {int16_t{32767}, int16_t{-32768}}) {
        rows.push_back({"constant " + std::to_string(rail), std::vector<int16_t>(480, rail), hamming});
        FrameRow steps{"steps to " + std::to_string(rail), std::vector<int16_t>(480, 0), hamming};
        for (size_t n = 0; n < 480; n += 2) steps.samples[n] = rail;
        rows.push_back(steps);
    }
    FrameRow alternating{"alternating rails, extreme window", std::vector<int16_t>(480), std::vector<int16_t>(480)};
    for (size_t n = 0; n < 480; ++n) {
        alternating.samples[n] = (n & 1) ? int16_t{32767} : int16_t{-32768};
        alternating.window[n] = (n % 3) ? int16_t{-32768} : int16_t{32767};
    }
    rows.push_back(alternating);
    for (const frontend_test::Recording& rec : frontend_test::CommittedSpeech())
        for (size_t start = 0; start + 480 <= rec.samples.size(); start += 160 * 3)
            rows.push_back({rec.name + " at " + std::to_string(start),
                            std::vector<int16_t>(rec.samples.begin() + static_cast<ptrdiff_t>(start),
                                                 rec.samples.begin() + static_cast<ptrdiff_t>(start + 480)),
                            hamming});
    return rows;
}

TEST(FrameShapingVectorPath, MatchesTheScalarShapingBitForBit) {
    for (const FrameRow& row : Frames()) {
        for (int length : {480, 320}) {
            Complex32 want[256], got[256];
            for (int k = 0; k < 256; ++k) got[k] = want[k] = {-7, -7};  // both must overwrite every value
            ShapeFrameScalar(row.samples.data(), row.window.data(), length, want);
            ShapeFrame(row.samples.data(), row.window.data(), length, got);
            for (int k = 0; k < 256; ++k) {
                ASSERT_EQ(got[k].re, want[k].re) << row.name << ", length " << length << ", z[" << k << "].re";
                ASSERT_EQ(got[k].im, want[k].im) << row.name << ", length " << length << ", z[" << k << "].im";
            }
        }
    }
}

// The magnitude routine against the operator it stands for, on every
// exponent and both ends of each octave, and on random powers. (It was also
// checked once against fx::sqrt_q over all 2^31 nonnegative values.)
TEST(MelMagnitude, EqualsTheSaturatedSquareRootOperator) {
    std::vector<int32_t> values = {fx::MIN_32, -1, 0, 1, 2, 3, fx::MAX_32, fx::MAX_32 - 32767, fx::MAX_32 - 32768};
    for (int e = 0; e < 31; ++e) {
        const int32_t p = int32_t{1} << e;
        for (int32_t delta = -3; delta <= 3; ++delta)
            if (p + delta > 0) values.push_back(p + delta);
        values.push_back(p + (p - 1));  // the top of the octave
    }
    std::mt19937 rng(8);
    for (int i = 0; i < 300000; ++i) values.push_back(static_cast<int32_t>(rng() >> (rng() % 32)));
    for (size_t start = 0; start < values.size(); start += 256) {
        int32_t power[256] = {};
        for (size_t k = 0; k < 256 && start + k < values.size(); ++k) power[k] = values[start + k];
        int32_t scalar[256], vector[256];
        MelMagnitudesScalar(power, scalar);
        MelMagnitudes(power, vector);
        for (int k = 0; k < 256; ++k) {
            const int32_t want = fx::saturate(fx::sqrt_q(power[k], 41, 36));
            ASSERT_EQ(MelMagnitude(power[k]), want) << power[k];
            ASSERT_EQ(scalar[k], want) << power[k];
            ASSERT_EQ(vector[k], want) << power[k];
        }
    }
}

}  // namespace

namespace {

// The cepstrum as defined, every step through the saturating operators.
void CepstrumLiteral(const int32_t filterbank[MEL_CHANNELS], int16_t statics[FEATURE_STATIC_COUNT]) {
    int32_t log_q11[MEL_CHANNELS];
    int16_t energy_sum = 0;
    for (int m = 0; m < MEL_CHANNELS; ++m) {
        log_q11[m] = filterbank[m] < 128 ? 0 : fx::log_q(filterbank[m], 24, 20, 11356);
        energy_sum = fx::wrapping_add(energy_sum, fx::saturate(log_q11[m] >> 5));
    }
    for (int n = 0; n < MEL_CEPSTRA; ++n) {
        int16_t c = 0;
        for (int m = 0; m < MEL_CHANNELS; ++m)
            c = fx::add(c, fx::saturate(fx::L_saturate(fx::Mpy_32_16_exact(log_q11[m], kMelDctQ15[n][m]) >> 18)));
        statics[n] = fx::saturate(fx::L_mult0(c, kMelLifterQ11[n]) >> 11);
    }
    statics[MEL_CEPSTRA] = fx::saturate(fx::L_mult0(energy_sum, 9880) >> 13);
}

// The cepstrum's plain 32-bit sums against the saturating definition, on
// channel sums from silence to the largest (where the lifter saturates).
TEST(MelCepstrum, PlainSumsEqualTheSaturatingDefinition) {
    std::vector<std::vector<int32_t>> rows;
    rows.push_back(std::vector<int32_t>(MEL_CHANNELS, 0));
    rows.push_back(std::vector<int32_t>(MEL_CHANNELS, fx::MAX_32));
    std::vector<int32_t> edge(MEL_CHANNELS);
    for (int m = 0; m < MEL_CHANNELS; ++m) edge[static_cast<size_t>(m)] = m % 2 ? fx::MAX_32 : 127 + m % 3;
    rows.push_back(edge);
    for (int n = 0; n < MEL_CEPSTRA; ++n) {  // the largest |c_n|: full channels where D[n] has one sign
        std::vector<int32_t> signs(MEL_CHANNELS);
        for (int m = 0; m < MEL_CHANNELS; ++m) signs[static_cast<size_t>(m)] = kMelDctQ15[n][m] > 0 ? fx::MAX_32 : 0;
        rows.push_back(signs);
        for (int32_t& v : signs) v = v ? 0 : fx::MAX_32;
        rows.push_back(signs);
    }
    std::mt19937 rng(4);
    for (int i = 0; i < 20000; ++i) {
        std::vector<int32_t> row(MEL_CHANNELS);
        for (int32_t& v : row) v = static_cast<int32_t>(rng() >> (1 + rng() % 31));
        rows.push_back(row);
    }
    for (const std::vector<int32_t>& row : rows) {
        int16_t want[FEATURE_STATIC_COUNT], got[FEATURE_STATIC_COUNT];
        CepstrumLiteral(row.data(), want);
        MelCepstrumCompute(row.data(), got);
        for (int n = 0; n < FEATURE_STATIC_COUNT; ++n)
            ASSERT_EQ(got[n], want[n]) << "c" << n << " of channel sums starting " << row[0] << ", " << row[1];
    }
}

}  // namespace

namespace {

// The log routine fixed for the front end's parameters against the operator
// itself, on both ends of every octave and on random sums. (It was also
// checked once over every 32-bit value.)
TEST(MelLogEnergy, EqualsTheLogOperatorAboveTheFloor) {
    std::vector<int32_t> values = {fx::MIN_32, -1, 0, 1, 126, 127, 128, 129, 255, 256, fx::MAX_32, fx::MAX_32 - 1};
    for (int e = 7; e < 31; ++e) {
        const int32_t p = int32_t{1} << e;
        for (int32_t delta = -2; delta <= 2; ++delta) values.push_back(p + delta);
        values.push_back(p + (p - 1));
    }
    std::mt19937 rng(12);
    for (int i = 0; i < 300000; ++i) values.push_back(static_cast<int32_t>(rng() >> (1 + rng() % 31)));
    for (int32_t f : values) {
        const int32_t want = f < 128 ? 0 : fx::log_q(f, 24, 20, 11356);
        ASSERT_EQ(MelLogEnergy(f), want) << f;
    }
}

}  // namespace

namespace {

// The vector power spectrum against the scalar one, from silence and small
// parts (shifted to 0 or -1) to the rails, where the sum saturates.
TEST(PowerSpectrumVectorPath, MatchesTheScalarPowerSpectrumBitForBit) {
    const int32_t rails[] = {fx::MIN_32, fx::MAX_32,    0,          -1,         255,        256, -256, -257, 46340 << 8,
                             46341 << 8, -(46341 << 8), 32768 << 8, 0x7FFFFF00, -0x7FFFFF00};
    std::mt19937_64 rng(19);
    for (int row = 0; row < 2000; ++row) {
        Complex32 spectrum[257];
        for (Complex32& x : spectrum) {
            const uint64_t pick = rng();
            const int shift = static_cast<int>(pick % 25);
            x.re = (pick & 0x100) ? rails[(pick >> 12) % std::size(rails)] : static_cast<int32_t>(rng()) >> shift;
            x.im = (pick & 0x200) ? rails[(pick >> 20) % std::size(rails)] : static_cast<int32_t>(rng()) >> shift;
        }
        int32_t want[256], got[256];
        PowerSpectrumScalar(spectrum, want);
        PowerSpectrum(spectrum, got);
        for (int k = 0; k < 256; ++k)
            ASSERT_EQ(got[k], want[k]) << "P[" << k << "] of (" << spectrum[k].re << ", " << spectrum[k].im << ")";
    }
}

}  // namespace
