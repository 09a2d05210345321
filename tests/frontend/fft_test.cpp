// The fixed-point FFT against a double DFT. The error is measured in units of
// the last bit of the transform's scale: 2^-15 of its largest output (the
// twiddles are Q15). Five twiddle passes (four radix-4 stages and the real
// split), each with twiddles scaled by 32767 rather than 32768 and truncated,
// lose at most about one such unit each; the bound allows six, plus a small
// absolute term for the rounded products on near-silent input.
#include "engine/frontend/fft_real_split.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/frontend/feature_config.h"
#include "engine/frontend/fft_twiddle.h"
#include "tests/frontend/reference_front_end.h"
#include "tests/frontend/speech_recordings.h"

namespace {

using frontend_test::kFftErrorQ15;
using frontend_test::kFftRoundingAbs;

constexpr double kPi = 3.14159265358979323846;

// ExpectWithinBound accepts a comparison when either field is within its limit, so both are
// carried. The first is relative to the largest output; the second stays meaningful when that
// output is almost zero.
struct Error {
    double worst_units = 0.0;  // max |error| / (2^-15 * max |X|)
    double worst_abs = 0.0;
};

// Both vectors must hold 256 whole numbers that fit in 32 bits. The casts drop fractions, so with
// other values the fixed-point transform and the double DFT would be given different inputs.
Error CompareComplex(const std::vector<double>& re, const std::vector<double>& im) {
    fx::Complex32 in[FFT_256_POINTS];
    fx::Complex32 z[FFT_256_POINTS];
    for (int n = 0; n < FFT_256_POINTS; ++n) in[n] = {static_cast<int32_t>(re[n]), static_cast<int32_t>(im[n])};
    Fft256Forward(in, z);
    std::vector<double> want_re, want_im;
    frontend_test::ReferenceDft(re, im, FFT_256_POINTS, &want_re, &want_im);
    double peak = 0.0, worst = 0.0;
    for (int k = 0; k < FFT_256_POINTS; ++k) {
        peak = std::max(peak, std::hypot(want_re[k], want_im[k]));
        // The error is taken on each real and imaginary part separately, while the peak is the
        // modulus of a whole bin.
        worst = std::max({worst, std::fabs(z[k].re - want_re[k]), std::fabs(z[k].im - want_im[k])});
    }
    // With a peak of 2^22 one unit is 4194304 / 32768 = 128, so a worst error of 256 counts as 2
    // units. A zero peak skips the division.
    return {peak > 0 ? worst / (peak / 32768.0) : 0.0, worst};
}

// x must hold 512 values. Even samples go to the real parts and odd samples to the imaginary
// parts, the packing that lets a 256-point complex transform plus the split yield the real
// spectrum.
Error CompareReal(const std::vector<double>& x) {
    fx::Complex32 packed[FFT_256_POINTS];
    fx::Complex32 spectrum[FFT_REAL_BINS];
    for (int n = 0; n < FFT_256_POINTS; ++n)
        packed[n] = {static_cast<int32_t>(x[2 * n]), static_cast<int32_t>(x[2 * n + 1])};
    FftReal512Forward(packed, spectrum);
    std::vector<double> want_re, want_im;
    // The DFT length comes from x.size(), not from the bin count, so this asks for the first
    // FFT_REAL_BINS bins of the 512-point transform. The remaining bins of a real signal are
    // conjugates of these.
    frontend_test::ReferenceDft(x, std::vector<double>(x.size(), 0.0), FFT_REAL_BINS, &want_re, &want_im);
    double peak = 0.0, worst = 0.0;
    for (int k = 0; k < FFT_REAL_BINS; ++k) {
        peak = std::max(peak, std::hypot(want_re[k], want_im[k]));
        worst = std::max({worst, std::fabs(spectrum[k].re - want_re[k]), std::fabs(spectrum[k].im - want_im[k])});
    }
    return {peak > 0 ? worst / (peak / 32768.0) : 0.0, worst};
}

void ExpectWithinBound(const Error& e, const std::string& what) {
    // The absolute term only matters when the peak is tiny.
    EXPECT_TRUE(e.worst_units <= kFftErrorQ15 || e.worst_abs <= kFftRoundingAbs)
        << what << ": " << e.worst_units << " units, " << e.worst_abs << " absolute";
}

struct SignalRow {
    const char* name;
    std::vector<double> re;
    std::vector<double> im;
};

std::vector<SignalRow> ComplexSignals() {
    std::vector<SignalRow> rows;
    std::mt19937 rng(42);
    // This range leaves headroom: an output is at most 256 * 2^22 * sqrt(2), about 1.52e9, which
    // still fits in 32 bits.
    std::uniform_int_distribution<int> wide(-(1 << 22), 1 << 22);
    SignalRow noise{"noise", std::vector<double>(256), std::vector<double>(256)};
    for (int n = 0; n < 256; ++n) {
        noise.re[n] = wide(rng);
        noise.im[n] = wide(rng);
    }
    rows.push_back(noise);
    SignalRow impulse{"impulse", std::vector<double>(256, 0.0), std::vector<double>(256, 0.0)};
    // An impulse at n = 0 gives the same value, 2^22, in every bin.
    impulse.re[0] = 1 << 22;
    rows.push_back(impulse);
    SignalRow late{"late impulse", std::vector<double>(256, 0.0), std::vector<double>(256, 0.0)};
    // Away from n = 0 the magnitude is still flat, 2^21, but the phase turns from bin to bin, so
    // the twiddles show in the result.
    late.im[201] = -(1 << 21);
    rows.push_back(late);
    // Each tone sits exactly on a bin, so its energy gathers there as 256 * 3e5 = 7.68e7 and one
    // error unit is about 2344. Elsewhere only the rounding of the input remains, which the
    // reference sees too.
    for (int bin : {1, 17, 64, 127, 200}) {
        SignalRow tone{"tone", std::vector<double>(256), std::vector<double>(256)};
        for (int n = 0; n < 256; ++n) {
            tone.re[n] = std::round(3.0e5 * std::cos(2.0 * kPi * bin * n / 256.0));
            tone.im[n] = std::round(3.0e5 * std::sin(2.0 * kPi * bin * n / 256.0));
        }
        rows.push_back(tone);
    }
    SignalRow dc{"constant", std::vector<double>(256, 1 << 20), std::vector<double>(256, -(1 << 20))};
    rows.push_back(dc);
    return rows;
}

// The FFT's own twiddle product equals the defined one on every twiddle
// without -32768, and passes values through the exact twiddle 1.
TEST(FftTwiddle, MatchesTheDefinedTwiddleProduct) {
    std::mt19937_64 rng(77);
    for (int i = 0; i < 200000; ++i) {
        // Keeping the low 32 bits of each draw covers the full signed range; every fiftieth
        // imaginary part is forced to MIN_32, whose negation does not fit in 32 bits.
        const fx::Complex32 x{static_cast<int32_t>(static_cast<uint32_t>(rng())),
                              i % 50 == 0 ? fx::MIN_32 : static_cast<int32_t>(static_cast<uint32_t>(rng()))};
        // The remainder is 0..65534, so after the subtraction the parts span -32767..32767 and
        // -32768 is never drawn.
        const fx::Twiddle w{static_cast<int16_t>(static_cast<int>(rng() % 65535) - 32767),
                            static_cast<int16_t>(static_cast<int>(rng() % 65535) - 32767)};
        const fx::Complex32 want = fx::cplx_mul_twiddle(x, w);
        const fx::Complex32 got = FftMulTwiddle(x, w);
        ASSERT_EQ(got.re, want.re);
        ASSERT_EQ(got.im, want.im);
        int32_t re = 0, im = 0;
        FftMulTwiddleParts(x.re, x.im, kFftTwiddleOne, 0, &re, &im);
        ASSERT_EQ(re, x.re);
        ASSERT_EQ(im, x.im);
    }
}

TEST(Fft256, AgreesWithTheDoubleDft) {
    for (const SignalRow& row : ComplexSignals()) ExpectWithinBound(CompareComplex(row.re, row.im), row.name);
}

TEST(FftReal512, AgreesWithTheDoubleDftOnSyntheticFrames) {
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> dist(-(1 << 20), 1 << 20);
    std::vector<double> noise(512, 0.0);
    // The last 32 values stay zero, as in a 480-sample frame padded to 512.
    for (int n = 0; n < 480; ++n) noise[n] = dist(rng);
    ExpectWithinBound(CompareReal(noise), "noise");
    std::vector<double> nyquist(512, 0.0);
    // The peak lies at half the sample rate, where the terms all add up: -480 * 500000 = -2.4e8.
    for (int n = 0; n < 480; ++n) nyquist[n] = (n & 1) ? 500000 : -500000;
    ExpectWithinBound(CompareReal(nyquist), "alternating");
    std::vector<double> impulse(512, 0.0);
    // Index 3 is odd, so the impulse lands in the imaginary part of packed[1] and the split has to
    // separate it.
    impulse[3] = 1 << 23;
    ExpectWithinBound(CompareReal(impulse), "impulse");
}

// Windowed speech frames as the front end builds them.
TEST(FftReal512, AgreesWithTheDoubleDftOnSpeechFrames) {
    double worst = 0.0;
    for (const frontend_test::Recording& rec : frontend_test::EspeakFixtures()) {
        for (size_t start = 0; start + 480 <= rec.samples.size(); start += 160 * 7) {
            std::vector<double> x(512, 0.0);
            // The floor matches an arithmetic right shift by 13, also for negatives: a sample of
            // -1 under a window value of 1000 gives -8000 / 8192 = -0.98, which becomes -1.
            for (int n = 0; n < 480; ++n)
                x[n] = std::floor(8.0 * rec.samples[start + n] * kFeatureHammingWindowQ13[n] / 8192.0);
            const Error e = CompareReal(x);
            ExpectWithinBound(e, rec.name + " at " + std::to_string(start));
            // Frames within the absolute limit are left out, since a tiny peak inflates their
            // relative error and would hide the figure for ordinary speech.
            if (e.worst_abs > kFftRoundingAbs) worst = std::max(worst, e.worst_units);
        }
    }
    RecordProperty("worst_units_of_2^-15_of_peak", std::to_string(worst));
}

}  // namespace
