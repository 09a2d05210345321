// Every vector kernel of the front end against its portable scalar form, bit
// for bit, each one called by name (the dispatching entry points pick only the
// fastest one the processor has, so the SSE2 kernels would otherwise go
// untested on an AVX2 machine): random values over the whole input range,
// the saturation edges, and real speech frames as the front end builds them.
// A kernel that is not built for this target, or that the processor cannot
// run, is skipped by name.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/frontend/delta_scatter.h"
#include "engine/frontend/feature_config.h"
#include "engine/frontend/fft_avx2.h"
#include "engine/frontend/fft_neon.h"
#include "engine/frontend/fft_real_split.h"
#include "engine/frontend/fft_sse2.h"
#include "engine/fixed_point.h"
#include "engine/frontend/frame_shaping.h"
#include "engine/frontend/front_end_kernels.h"
#include "engine/frontend/mel_cepstrum.h"
#include "engine/frontend/mel_filterbank.h"
#include "engine/frontend/mel_magnitude.h"
#include "engine/frontend/power_spectrum.h"
#include "tests/frontend/speech_recordings.h"

namespace {

using fx::Complex32;

// A kernel under test and its name for the failure messages.
template <typename Fn>
struct Kernel {
    std::string name;
    Fn fn;
};

// The AVX2 kernels run only where they are built (KX_HAVE_AVX2) and the
// processor has AVX2; elsewhere their tests skip, naming the kernel.
#if KX_HAVE_AVX2
#define SKIP_UNLESS_AVX2_RUNS(kernel) \
    if (FrontEndAvx2Kernels() == nullptr) GTEST_SKIP() << "the processor lacks AVX2: " kernel " not run"
#endif

// ---- Frame shaping ------------------------------------------------------------

using ShapeFn = void (*)(const int16_t*, const int16_t*, int, Complex32*);

// The window travels with the samples, so a row can pair ordinary speech with the Hamming window
// or synthetic samples with an extreme one.
struct FrameRow {
    std::string name;
    std::vector<int16_t> samples;  // 480
    std::vector<int16_t> window;   // 480
};

// The engine has a fixed seed, so the rows repeat from call to call. The standard fixes the output
// of mt19937 but not that of uniform_int_distribution, so another standard library may give other
// random rows.
std::vector<FrameRow> Frames() {
    std::vector<FrameRow> rows;
    const std::vector<int16_t> hamming(kFeatureHammingWindowQ13, kFeatureHammingWindowQ13 + 480);
    std::mt19937 rng(77);
    std::uniform_int_distribution<int> any16(-32768, 32767);
    for (int i = 0; i < 160; ++i) {
        FrameRow row{"random " + std::to_string(i), std::vector<int16_t>(480), hamming};
        // The amplitude doubles from row to row and starts over after 16: i % 16 = 0 gives samples
        // of -1 and 0, i % 16 = 15 gives the full range -32768..32767.
        const int amplitude = 1 << (i % 16);
        std::uniform_int_distribution<int> dist(-amplitude, amplitude - 1);
        for (int16_t& s : row.samples) s = static_cast<int16_t>(dist(rng));
        // Every third row replaces the Hamming window with random 16-bit values, which brings in
        // negative factors that the real window does not have.
        if (i % 3 == 2)
            for (int16_t& w : row.window) w = static_cast<int16_t>(any16(rng));
        rows.push_back(row);
    }
    // For each rail there is a constant frame under the Hamming window and a ramp under a constant
    // window. The ramp is computed in int, where 32768 * 479 = 15695872 fits, and it reaches the
    // rail exactly at n = 479.
    for (int16_t rail : {int16_t{32767}, int16_t{-32768}}) {
        rows.push_back({"constant " + std::to_string(rail), std::vector<int16_t>(480, rail), hamming});
        FrameRow ramp{"ramp to " + std::to_string(rail), std::vector<int16_t>(480), std::vector<int16_t>(480, rail)};
        for (size_t n = 0; n < 480; ++n)
            ramp.samples[n] = static_cast<int16_t>(static_cast<int>(rail) * static_cast<int>(n) / 479);
        rows.push_back(ramp);
    }
    // Neighbouring samples differ by 65535 here, which does not fit in 16 bits, so a kernel that
    // forms sample differences in too narrow a lane would disagree with the scalar form.
    FrameRow alternating{"alternating rails, extreme window", std::vector<int16_t>(480), std::vector<int16_t>(480)};
    for (size_t n = 0; n < 480; ++n) {
        alternating.samples[n] = (n % 2) ? int16_t{32767} : int16_t{-32768};
        alternating.window[n] = (n % 5) ? int16_t{-32768} : int16_t{32767};
    }
    rows.push_back(alternating);
    // Speech frames start every 1120 samples, seven hops apart, and the loop condition admits only
    // starts with 480 samples left, so the copies below stay inside the recording.
    for (const frontend_test::Recording& rec : frontend_test::CommittedSpeech())
        for (size_t start = 0; start + 480 <= rec.samples.size(); start += 160 * 7)
            rows.push_back({rec.name + " at " + std::to_string(start),
                            std::vector<int16_t>(rec.samples.begin() + static_cast<ptrdiff_t>(start),
                                                 rec.samples.begin() + static_cast<ptrdiff_t>(start + 480)),
                            hamming});
    return rows;
}

[[maybe_unused]] void ExpectShapingAsScalar(const Kernel<ShapeFn>& kernel) {
    for (const FrameRow& row : Frames()) {
        // Either length is less than the 512 numbers that z holds, so the comparison also covers
        // the part of z beyond the frame, and 320 moves that boundary to another place.
        for (int length : {480, 320}) {
            Complex32 want[256], got[256];
            ShapeFrameScalar(row.samples.data(), row.window.data(), length, want);
            for (Complex32& z : got) z = {-7, -7};  // every value must be written
            kernel.fn(row.samples.data(), row.window.data(), length, got);
            for (int k = 0; k < 256; ++k) {
                // A fatal assertion returns only from this helper. A caller that runs several
                // checks in a row goes on with the next one, so one broken kernel does not hide
                // the results of the others.
                ASSERT_EQ(got[k].re, want[k].re)
                    << kernel.name << ", " << row.name << ", length " << length << ", z[" << k << "].re";
                ASSERT_EQ(got[k].im, want[k].im)
                    << kernel.name << ", " << row.name << ", length " << length << ", z[" << k << "].im";
            }
        }
    }
}

TEST(FrontEndVectorKernels, Sse2FrameShapingEqualsTheScalarShaping) {
#if KX_HAVE_SSE2
    ExpectShapingAsScalar({"ShapeFrameSse2", ShapeFrameSse2});
#else
    GTEST_SKIP() << "ShapeFrameSse2 is not built for this target";
#endif
}

TEST(FrontEndVectorKernels, Avx2FrameShapingEqualsTheScalarShaping) {
#if KX_HAVE_AVX2
    // This has to come before the kernel is called, since AVX2 instructions fault on a processor
    // without them. GTEST_SKIP returns from the enclosing function, which is why the check is a
    // macro used in the test body and not a helper function.
    SKIP_UNLESS_AVX2_RUNS("ShapeFrameAvx2");
    ExpectShapingAsScalar({"ShapeFrameAvx2", ShapeFrameAvx2});
#else
    GTEST_SKIP() << "ShapeFrameAvx2 is not built for this target";
#endif
}

TEST(FrontEndVectorKernels, NeonFrameShapingEqualsTheScalarShaping) {
#if KX_HAVE_NEON
    ExpectShapingAsScalar({"ShapeFrameNeon", ShapeFrameNeon});
#else
    GTEST_SKIP() << "ShapeFrameNeon is not built for this target";
#endif
}

// ---- Transforms and the power spectrum --------------------------------------

using Fft256Fn = void (*)(const Complex32*, Complex32*);

// The real transform with the power spectrum: each kernel fills both.
using RealFn = std::function<void(const Complex32*, Complex32*, int32_t*)>;

// One input for both kinds of transform: the complex one reads it as 256 complex points, the real
// one as 512 real samples held in 256 complex values.
struct TransformRow {
    std::string name;
    std::vector<Complex32> values;  // 256
};

std::vector<TransformRow> TransformInputs() {
    std::vector<TransformRow> rows;
    std::mt19937_64 rng(4096);
    // Keeps the low 32 bits of a 64-bit draw and reads them as signed, so both signs appear and
    // the right shifts below keep the sign.
    const auto u32 = [&rng] { return static_cast<int32_t>(static_cast<uint32_t>(rng())); };
    for (int i = 0; i < 240; ++i) {
        TransformRow row{"random " + std::to_string(i), std::vector<Complex32>(256)};
        const int shift = i % 16;  // full 32-bit values (the sums wrap) down to 17-bit ones
        // Initialisers in braces are evaluated from left to right, so the real part takes the
        // first draw and the imaginary part the second. Turning this into a function call with two
        // arguments would leave the order open.
        for (Complex32& c : row.values) c = {u32() >> shift, u32() >> shift};
        rows.push_back(row);
    }
    const int32_t rails[] = {fx::MIN_32, fx::MAX_32, fx::MIN_32 + 1, fx::MAX_32 - 1, -1,         0,          1,
                             0x7FFF8000, 0x00008000, -0x8000,        0x0000FFFF,     0x7FFFFF00, -0x7FFFFF00};
    for (int i = 0; i < 200; ++i) {
        TransformRow row{"rails " + std::to_string(i), std::vector<Complex32>(256)};
        for (Complex32& c : row.values) {
            // One draw steers both parts: bits 0 and 1 decide whether re is random, bits 2 and 3
            // do so for im, and the bits from 8 and from 16 upwards choose the rails. About one
            // part in four is random, which mixes ordinary values among the extremes.
            const uint64_t pick = rng();
            c.re = (pick & 3) == 0 ? u32() : rails[(pick >> 8) % std::size(rails)];
            c.im = (pick & 12) == 0 ? u32() : rails[(pick >> 16) % std::size(rails)];
        }
        rows.push_back(row);
    }
    for (int32_t a : {fx::MIN_32, fx::MAX_32, fx::MIN_32 + 1, 3, -2}) {
        for (int32_t b : {fx::MIN_32, fx::MAX_32, 0, -1}) {
            // The transform of an impulse at n turns by n / 256 of a circle per bin: it is
            // constant for n = 0, changes sign at each bin for n = 128, and turns by the smallest
            // step in opposite directions for n = 1 and n = 255.
            for (int at : {0, 1, 128, 255}) {  // flat, rotating and alternating spectra at the rails
                TransformRow row{
                    "impulse (" + std::to_string(a) + ", " + std::to_string(b) + ") at " + std::to_string(at),
                    std::vector<Complex32>(256, Complex32{0, 0})};
                row.values[static_cast<size_t>(at)] = {a, b};
                rows.push_back(row);
            }
        }
    }
    for (const frontend_test::Recording& rec : frontend_test::CommittedSpeech()) {
        for (size_t start = 0; start + 480 <= rec.samples.size(); start += 160 * 9) {
            TransformRow row{rec.name + " at " + std::to_string(start), std::vector<Complex32>(256)};
            // Shaping with the scalar form keeps this input independent of the vector shaping
            // kernels, so a mismatch found here belongs to the transform under test.
            ShapeFrameScalar(rec.samples.data() + start, kFeatureHammingWindowQ13, 480, row.values.data());
            rows.push_back(row);
        }
    }
    return rows;
}

// Input and output are separate arrays, so this compares the out-of-place transform only. Real and
// imaginary parts are tested in one assertion so that a failure prints the whole complex value.
[[maybe_unused]] void ExpectComplexTransformAsScalar(const Kernel<Fft256Fn>& kernel) {
    for (const TransformRow& row : TransformInputs()) {
        Complex32 want[256], got[256];
        Fft256ForwardScalar(row.values.data(), want);
        kernel.fn(row.values.data(), got);
        for (int k = 0; k < 256; ++k)
            ASSERT_TRUE(got[k].re == want[k].re && got[k].im == want[k].im)
                << kernel.name << ", " << row.name << ": Z[" << k << "] = (" << got[k].re << ", " << got[k].im
                << "), scalar (" << want[k].re << ", " << want[k].im << ")";
    }
}

[[maybe_unused]] void ExpectRealTransformAsScalar(const Kernel<RealFn>& kernel) {
    for (const TransformRow& row : TransformInputs()) {
        Complex32 want[FFT_REAL_BINS], got[FFT_REAL_BINS];
        int32_t want_power[256], got_power[256];
        // The expected power is computed from the scalar spectrum, in two steps. A kernel that
        // produces both in a single pass must still match each of them exactly, including the
        // spectrum it writes on the way.
        FftReal512ForwardScalar(row.values.data(), want);
        PowerSpectrumScalar(want, want_power);
        kernel.fn(row.values.data(), got, got_power);
        // The spectrum is compared before the power. If the power assertion is the one that fails,
        // the spectrum was already right for this row, and the fault lies in the power step.
        for (int k = 0; k < FFT_REAL_BINS; ++k)
            ASSERT_TRUE(got[k].re == want[k].re && got[k].im == want[k].im)
                << kernel.name << ", " << row.name << ": X[" << k << "] = (" << got[k].re << ", " << got[k].im
                << "), scalar (" << want[k].re << ", " << want[k].im << ")";
        for (int k = 0; k < 256; ++k)
            ASSERT_EQ(got_power[k], want_power[k]) << kernel.name << ", " << row.name << ": P[" << k << "]";
    }
}

TEST(FrontEndVectorKernels, Sse2TransformsEqualTheScalarOnes) {
#if KX_HAVE_SSE2
    ExpectComplexTransformAsScalar({"Fft256ForwardSse2", Fft256ForwardSse2});
    // The power kernel reads the spectrum that the SSE2 transform has just written, so the two are
    // tested as a chain.
    ExpectRealTransformAsScalar(
        {"FftReal512ForwardSse2 + PowerSpectrumSse2", [](const Complex32* in, Complex32* x, int32_t* p) {
             FftReal512ForwardSse2(in, x);
             PowerSpectrumSse2(x, p);
         }});
#else
    GTEST_SKIP() << "Fft256ForwardSse2, FftReal512ForwardSse2 and PowerSpectrumSse2 are not built for this target";
#endif
}

TEST(FrontEndVectorKernels, Avx2TransformsEqualTheScalarOnes) {
#if KX_HAVE_AVX2
    SKIP_UNLESS_AVX2_RUNS("Fft256ForwardAvx2, FftReal512ForwardAvx2 and FftReal512PowerAvx2");
    ExpectComplexTransformAsScalar({"Fft256ForwardAvx2", Fft256ForwardAvx2});
    // The power comes from the scalar form here, so this run isolates the transform; the combined
    // kernel that computes both is checked separately below.
    ExpectRealTransformAsScalar({"FftReal512ForwardAvx2", [](const Complex32* in, Complex32* x, int32_t* p) {
                                     FftReal512ForwardAvx2(in, x);
                                     PowerSpectrumScalar(x, p);
                                 }});
    ExpectRealTransformAsScalar(
        {"FftReal512PowerAvx2", [](const Complex32* in, Complex32* x, int32_t* p) { FftReal512PowerAvx2(in, x, p); }});
#else
    GTEST_SKIP() << "Fft256ForwardAvx2, FftReal512ForwardAvx2 and FftReal512PowerAvx2 are not built for this target";
#endif
}

TEST(FrontEndVectorKernels, NeonTransformsEqualTheScalarOnes) {
#if KX_HAVE_NEON
    ExpectComplexTransformAsScalar({"Fft256ForwardNeon", Fft256ForwardNeon});
    ExpectRealTransformAsScalar(
        {"FftReal512ForwardNeon + PowerSpectrumNeon", [](const Complex32* in, Complex32* x, int32_t* p) {
             FftReal512ForwardNeon(in, x);
             PowerSpectrumNeon(x, p);
         }});
#else
    GTEST_SKIP() << "Fft256ForwardNeon, FftReal512ForwardNeon and PowerSpectrumNeon are not built for this target";
#endif
}

// ---- Magnitudes, filterbank and cepstrum ---------------------------------------

using MagnitudeFn = void (*)(const int32_t*, int32_t*);

// Powers at every exponent and both ends of every octave (where the
// normalising shift and the mantissa's rounding change), the top of the range
// where round(m) saturates, and random ones. (Both vector kernels were also
// run once against MelMagnitude over all 2^31 nonnegative values.)
std::vector<int32_t> PowerEdges() {
    // Negative inputs are included although a power is not negative: the kernels must agree with
    // MelMagnitude on them as well. A few values occur twice, which does no harm because each one
    // is checked on its own.
    std::vector<int32_t> values = {fx::MIN_32,
                                   -2,
                                   -1,
                                   0,
                                   1,
                                   2,
                                   3,
                                   127,
                                   128,
                                   129,
                                   fx::MAX_32,
                                   fx::MAX_32 - 1,
                                   fx::MAX_32 - 32767,
                                   fx::MAX_32 - 32768,
                                   0xFFFF,
                                   0x10000,
                                   0x7FFF8000};
    // No sum here overflows: for e = 30 the largest is p + (p - 1) = 2^31 - 1. The test on p +
    // delta drops the non-positive neighbours of small powers, for example -2, -1 and 0 for p = 1.
    for (int e = 0; e < 31; ++e) {
        const int32_t p = int32_t{1} << e;
        for (int32_t delta = -3; delta <= 3; ++delta)
            if (p + delta > 0) values.push_back(p + delta);
        values.push_back(p + (p - 1));
        // The middle of the octave, 1.5 * 2^e, for example 12 for p = 8.
        values.push_back(p + (p >> 1));
    }
    std::mt19937 rng(99);
    // The random shift spreads the values over all exponents; without it half of the draws would
    // have the top bit set and small powers would hardly occur. A shift of 0 can give a negative
    // value after the cast.
    for (int i = 0; i < 200000; ++i) values.push_back(static_cast<int32_t>(rng() >> (rng() % 32)));
    while (values.size() % 256 != 0) values.push_back(0);
    return values;
}

[[maybe_unused]] void ExpectMagnitudesAsScalar(const Kernel<MagnitudeFn>& kernel) {
    const std::vector<int32_t> values = PowerEdges();
    // The kernel takes no count and processes 256 values per call. PowerEdges pads its list with
    // zeros to a multiple of 256, so the last block is complete and the kernel does not read past
    // the end.
    for (size_t start = 0; start < values.size(); start += 256) {
        int32_t got[256];
        kernel.fn(values.data() + start, got);
        for (int k = 0; k < 256; ++k) {
            const int32_t p = values[start + static_cast<size_t>(k)];
            // The expected value comes from the one-value function, not from a scalar array loop,
            // so the message can name the exact power that went wrong.
            ASSERT_EQ(got[k], MelMagnitude(p)) << kernel.name << " of " << p;
        }
    }
}

TEST(FrontEndVectorKernels, Sse2MagnitudesEqualTheSaturatedSquareRoot) {
#if KX_HAVE_SSE2
    ExpectMagnitudesAsScalar({"MelMagnitudesSse2", MelMagnitudesSse2});
#else
    GTEST_SKIP() << "MelMagnitudesSse2 is not built for this target";
#endif
}

TEST(FrontEndVectorKernels, Avx2MagnitudesEqualTheSaturatedSquareRoot) {
#if KX_HAVE_AVX2
    SKIP_UNLESS_AVX2_RUNS("MelMagnitudesAvx2");
    ExpectMagnitudesAsScalar({"MelMagnitudesAvx2", MelMagnitudesAvx2});
#else
    GTEST_SKIP() << "MelMagnitudesAvx2 is not built for this target";
#endif
}

TEST(FrontEndVectorKernels, NeonMagnitudesEqualTheSaturatedSquareRoot) {
#if KX_HAVE_NEON
    ExpectMagnitudesAsScalar({"MelMagnitudesNeon", MelMagnitudesNeon});
#else
    GTEST_SKIP() << "MelMagnitudesNeon is not built for this target";
#endif
}

using LogEnergiesFn = void (*)(const int32_t*, int32_t*, int);

// Every sum up to 2^20 (the small exponents), the octave edges and random
// sums; counts are multiples of 8.
[[maybe_unused]] void ExpectLogEnergiesAsScalar(const Kernel<LogEnergiesFn>& kernel) {
    // This check is reached only from the tests that name a log kernel; the kernel table test at
    // the end does not call it. The values 127 and 128 straddle the point where ln(F / 128) is
    // zero.
    std::vector<int32_t> values = {fx::MIN_32, -1, 0, 1, 126, 127, 128, 129, 255, 256, fx::MAX_32, fx::MAX_32 - 1};
    // Starts at e = 7, that is 128, because the exhaustive run below covers everything smaller. At
    // e = 30 the last value is 2^30 + (2^30 - 1) = 2^31 - 1, which still fits.
    for (int e = 7; e < 31; ++e) {
        const int32_t p = int32_t{1} << e;
        for (int32_t delta = -2; delta <= 2; ++delta) values.push_back(p + delta);
        values.push_back(p + (p - 1));
    }
    std::mt19937 rng(21);
    // The shift is at least 1, so these sums are nonnegative and reach at most 2^31 - 1.
    for (int i = 0; i < 200000; ++i) values.push_back(static_cast<int32_t>(rng() >> (1 + rng() % 31)));
    for (int32_t f = 0; f < (1 << 20); ++f)  // every sum up to 2^20: the small exponents
        values.push_back(f);
    while (values.size() % 8 != 0) values.push_back(0);
    std::vector<int32_t> got(values.size());
    // The whole list goes through in one call. The zeros added above make the count a multiple of
    // 8, which this check promises to the kernels.
    kernel.fn(values.data(), got.data(), static_cast<int>(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(got[i], MelLogEnergy(values[i])) << kernel.name << " of " << values[i];
}

TEST(FrontEndVectorKernels, Avx2LogEnergiesEqualTheScalarLog) {
#if KX_HAVE_AVX2
    SKIP_UNLESS_AVX2_RUNS("MelLogEnergiesAvx2");
    ExpectLogEnergiesAsScalar({"MelLogEnergiesAvx2", MelLogEnergiesAvx2});
#else
    GTEST_SKIP() << "MelLogEnergiesAvx2 is not built for this target";
#endif
}

TEST(FrontEndVectorKernels, NeonLogEnergiesEqualTheScalarLog) {
#if KX_HAVE_NEON
    ExpectLogEnergiesAsScalar({"MelLogEnergiesNeon", MelLogEnergiesNeon});
#else
    GTEST_SKIP() << "MelLogEnergiesNeon is not built for this target";
#endif
}

// Magnitudes from silence to full scale (where wide channels saturate at
// 2^31 - 1), random ones, and those of real frames.
[[maybe_unused]] std::vector<std::vector<int32_t>> MagnitudeRows() {
    std::vector<std::vector<int32_t>> rows;
    rows.push_back(std::vector<int32_t>(256, 0));
    rows.push_back(std::vector<int32_t>(256, fx::MAX_16));
    rows.push_back(std::vector<int32_t>(256, 1));
    std::vector<int32_t> alternating(256);
    // Neighbouring bins at opposite extremes show a kernel that pairs a magnitude with the weight
    // of the next bin, which the flat rows might not.
    for (size_t k = 0; k < 256; ++k) alternating[k] = k % 2 ? fx::MAX_16 : 0;
    rows.push_back(alternating);
    std::mt19937 rng(5);
    for (int i = 0; i < 3000; ++i) {
        std::vector<int32_t> row(256);
        // Odd rows use the full range. Even rows shrink it by i % 15 bits, from 32767 down to
        // 32767 >> 14 = 1, so quiet spectra are covered too.
        const int top = i % 2 ? 32767 : (32767 >> (i % 15));
        std::uniform_int_distribution<int32_t> dist(0, top);
        for (int32_t& m : row) m = dist(rng);
        // The run starts at a bin from 0 to 199 and goes on with a chance of 39 in 40 per bin, so
        // about 39 bins on average. The bound on k is tested before the next draw, so the run ends
        // at the last bin.
        if (i % 7 == 0)  // a run of full-scale bins in a quiet spectrum
            for (size_t k = rng() % 200; k < 256 && rng() % 40 != 0; ++k) row[k] = fx::MAX_16;
        rows.push_back(row);
    }
    for (const frontend_test::Recording& rec : frontend_test::CommittedSpeech()) {
        for (size_t start = 0; start + 480 <= rec.samples.size(); start += 160 * 5) {
            Complex32 z[256], x[FFT_REAL_BINS];
            int32_t power[256];
            std::vector<int32_t> magnitude(256);
            // Runs the scalar chain from shaping to magnitudes, so these rows do not depend on any
            // vector kernel.
            ShapeFrameScalar(rec.samples.data() + start, kFeatureHammingWindowQ13, 480, z);
            FftReal512ForwardScalar(z, x);
            PowerSpectrumScalar(x, power);
            MelMagnitudesScalar(power, magnitude.data());
            rows.push_back(magnitude);
        }
    }
    return rows;
}

using FilterbankFn = void (*)(const int32_t*, int32_t*);

[[maybe_unused]] void ExpectFilterbankAsScalar(const Kernel<FilterbankFn>& kernel) {
    // Records whether any expected sum reached the limit. Without such a row, a kernel that wraps
    // instead of saturating could pass, so the input set itself is checked after the loop.
    bool saturated = false;
    for (const std::vector<int32_t>& row : MagnitudeRows()) {
        int32_t want[MEL_CHANNELS], got[MEL_CHANNELS];
        MelFilterbankSumScalar(row.data(), want);
        kernel.fn(row.data(), got);
        for (int m = 0; m < MEL_CHANNELS; ++m) {
            ASSERT_EQ(got[m], want[m]) << kernel.name << ", channel " << m << " of magnitudes starting " << row[1]
                                       << ", " << row[2];
            // Looks at the scalar result and not at the kernel's, so the flag describes the input
            // rows whatever the kernel does.
            saturated = saturated || want[m] == fx::MAX_32;
        }
    }
    EXPECT_TRUE(saturated) << "the rows must reach the channel sums' saturation";
}

TEST(FrontEndVectorKernels, Avx2FilterbankSumsEqualTheScalarSums) {
#if KX_HAVE_AVX2
    SKIP_UNLESS_AVX2_RUNS("MelFilterbankSumAvx2");
    ExpectFilterbankAsScalar({"MelFilterbankSumAvx2", MelFilterbankSumAvx2});
#else
    GTEST_SKIP() << "MelFilterbankSumAvx2 is not built for this target";
#endif
}

TEST(FrontEndVectorKernels, NeonFilterbankSumsEqualTheScalarSums) {
#if KX_HAVE_NEON
    ExpectFilterbankAsScalar({"MelFilterbankSumNeon", MelFilterbankSumNeon});
#else
    GTEST_SKIP() << "MelFilterbankSumNeon is not built for this target";
#endif
}

using CepstrumFn = void (*)(const int32_t*, int16_t*);

[[maybe_unused]] void ExpectCepstrumAsScalar(const Kernel<CepstrumFn>& kernel) {
    std::vector<std::vector<int32_t>> rows;
    // Rows with all channels equal: silence, the largest sum, and the two values on either side of
    // F = 128, where the logarithm passes zero.
    rows.push_back(std::vector<int32_t>(MEL_CHANNELS, 0));
    rows.push_back(std::vector<int32_t>(MEL_CHANNELS, fx::MAX_32));
    rows.push_back(std::vector<int32_t>(MEL_CHANNELS, 127));
    rows.push_back(std::vector<int32_t>(MEL_CHANNELS, 128));
    for (int n = 0; n < MEL_CEPSTRA; ++n) {  // the largest |c_n|, where the lifter saturates
        std::vector<int32_t> signs(MEL_CHANNELS);
        // Loud channels where the DCT coefficient is positive and silent ones elsewhere make the
        // terms of c_n add up in one direction. The swapped row pushed next does the same in the
        // other direction, so both signs are driven to their extremes.
        for (int m = 0; m < MEL_CHANNELS; ++m) signs[static_cast<size_t>(m)] = kMelDctQ15[n][m] > 0 ? fx::MAX_32 : 0;
        rows.push_back(signs);
        for (int32_t& v : signs) v = v ? 0 : fx::MAX_32;
        rows.push_back(signs);
    }
    std::mt19937 rng(6);
    for (int i = 0; i < 20000; ++i) {
        std::vector<int32_t> row(MEL_CHANNELS);
        // Sums of every size, as in PowerEdges, chosen independently for each channel so that loud
        // and silent channels meet in one row.
        for (int32_t& v : row) v = static_cast<int32_t>(rng() >> (rng() % 32));
        rows.push_back(row);
    }
    for (const std::vector<int32_t>& row : rows) {
        int16_t want[FEATURE_STATIC_COUNT], got[FEATURE_STATIC_COUNT + 1];
        got[FEATURE_STATIC_COUNT] = 0x5A5A;  // the kernel writes 13 values and no more
        MelCepstrumComputeScalar(row.data(), want);
        kernel.fn(row.data(), got);
        for (int n = 0; n < FEATURE_STATIC_COUNT; ++n)
            ASSERT_EQ(got[n], want[n]) << kernel.name << ": c" << n << " of channel sums starting " << row[0] << ", "
                                       << row[1];
        // Tested for each row, so a kernel that stores a full vector of 16 values over the 13 is
        // caught at the first row.
        ASSERT_EQ(got[FEATURE_STATIC_COUNT], 0x5A5A);
    }
}

TEST(FrontEndVectorKernels, Avx2CepstrumEqualsTheScalarCepstrum) {
#if KX_HAVE_AVX2
    SKIP_UNLESS_AVX2_RUNS("MelCepstrumComputeAvx2");
    ExpectCepstrumAsScalar({"MelCepstrumComputeAvx2", MelCepstrumComputeAvx2});
#else
    GTEST_SKIP() << "MelCepstrumComputeAvx2 is not built for this target";
#endif
}

TEST(FrontEndVectorKernels, NeonCepstrumEqualsTheScalarCepstrum) {
#if KX_HAVE_NEON
    ExpectCepstrumAsScalar({"MelCepstrumComputeNeon", MelCepstrumComputeNeon});
#else
    GTEST_SKIP() << "MelCepstrumComputeNeon is not built for this target";
#endif
}

// ---- Delta scatter --------------------------------------------------------------

// Five frames of a ring row with guards around each one's 13 values: the
// kernel must touch nothing else.
struct ScatterFrames {
    static constexpr int kGuard = 8;
    // The guards lie on both sides of the values, so a store that starts too early shows up as
    // well as one that runs too far.
    static constexpr int kSpan = DELTA_SCATTER_VALUES + 2 * kGuard;
    int16_t values[5][kSpan];

    // Skips the leading guard; the kernels only ever receive pointers made here.
    int16_t* At(int frame) { return values[frame] + kGuard; }
    // Frame 2 is the source and is therefore missing from the targets, which are the two frames
    // before it and the two after it. A null oldest target must leave frame 0 as it was, since the
    // scalar form is held to the same frames.
    DeltaScatterTargets Targets(bool with_oldest) { return {with_oldest ? At(0) : nullptr, At(1), At(3), At(4)}; }
};

using ScatterFn = void (*)(const int16_t*, const DeltaScatterTargets&);

[[maybe_unused]] void ExpectScatterAsScalar(const Kernel<ScatterFn>& kernel) {
    std::mt19937 rng(13);
    std::uniform_int_distribution<int> any16(-32768, 32767);
    // Besides the 16-bit limits these hold 9 and 10 with both signs, the values between which a
    // quotient by 10 changes from 0 to 1 or -1.
    const int16_t rails[] = {-32768, 32767, -32767, 32766, -1, 0, 1, 16384, -16384, 9, -9, 10, -10};
    for (int row = 0; row < 20000; ++row) {
        ScatterFrames want;
        // Fills the guards as well as the values, so an overwritten guard is unlikely to keep its
        // old content by chance.
        for (auto& frame : want.values)
            for (int16_t& v : frame)
                v = static_cast<int16_t>(row % 3 == 0 ? rails[rng() % std::size(rails)] : any16(rng));
        // The scatter updates its targets in place, so the copy must be taken before either form
        // runs; both then start from the same frames.
        ScatterFrames got = want;
        const bool with_oldest = row % 5 != 0;
        DeltaScatterScalar(want.At(2), want.Targets(with_oldest));
        kernel.fn(got.At(2), got.Targets(with_oldest));
        // Compares the full span of all five frames, which covers the guards and the source frame
        // along with the targets.
        for (int f = 0; f < 5; ++f)
            for (int i = 0; i < ScatterFrames::kSpan; ++i)
                ASSERT_EQ(got.values[f][i], want.values[f][i])
                    << kernel.name << ", row " << row << ", frame " << f << ", value " << i;
    }
    // The division by 10 on every 16-bit sum: source 0 leaves the oldest
    // target divided as it stands.
    for (int32_t start = -32768; start < 32768; start += DELTA_SCATTER_VALUES) {
        // Zero initialisation supplies the zero source. With 13 values per frame the 65536 sums
        // take 5042 rounds; the last one holds only 3 of them, and the rest of its frame is filled
        // with 0.
        ScatterFrames want{};
        for (int c = 0; c < DELTA_SCATTER_VALUES; ++c)
            want.At(0)[c] = static_cast<int16_t>(start + c < 32768 ? start + c : 0);
        ScatterFrames got = want;
        DeltaScatterScalar(want.At(2), want.Targets(true));
        kernel.fn(got.At(2), got.Targets(true));
        for (int c = 0; c < DELTA_SCATTER_VALUES; ++c)
            ASSERT_EQ(got.At(0)[c], want.At(0)[c]) << kernel.name << ": " << start + c << " / 10";
    }
}

TEST(FrontEndVectorKernels, Sse2DeltaScatterEqualsTheScalarScatter) {
#if KX_HAVE_SSE2
    ExpectScatterAsScalar({"DeltaScatterSse2", DeltaScatterSse2});
#else
    GTEST_SKIP() << "DeltaScatterSse2 is not built for this target";
#endif
}

TEST(FrontEndVectorKernels, NeonDeltaScatterEqualsTheScalarScatter) {
#if KX_HAVE_NEON
    ExpectScatterAsScalar({"DeltaScatterNeon", DeltaScatterNeon});
#else
    GTEST_SKIP() << "DeltaScatterNeon is not built for this target";
#endif
}

// Every instruction set's kernel table this build and processor run, entry
// by entry, through the checks above against the portable forms; the front
// end runs the fastest table on offer.
TEST(FrontEndKernelTables, EveryTableEqualsThePortableOne) {
    EXPECT_STREQ(FrontEndPortableKernels().name, "portable");
    int tables = 0;
    for (const FrontEndKernels* t : {FrontEndSse2Kernels(), FrontEndAvx2Kernels(), FrontEndNeonKernels()}) {
        // A null table means that this instruction set is not offered here, so it is passed over
        // without failing the test.
        if (t == nullptr) continue;
        ++tables;
        const std::string name = t->name;
        ExpectShapingAsScalar({name + " shape_frame", t->shape_frame});
        ExpectComplexTransformAsScalar({name + " fft_256", t->fft_256});
        // The separate transform and power entries are chained here, and the combined entry is
        // checked on its own below, so a table whose two routes disagree cannot pass.
        ExpectRealTransformAsScalar(
            {name + " fft_real_512 + power_spectrum", [t](const Complex32* in, Complex32* x, int32_t* p) {
                 t->fft_real_512(in, x);
                 t->power_spectrum(x, p);
             }});
        ExpectRealTransformAsScalar({name + " fft_real_512_power", t->fft_real_512_power});
        ExpectMagnitudesAsScalar({name + " mel_magnitudes", t->mel_magnitudes});
        ExpectFilterbankAsScalar({name + " mel_filterbank_sum", t->mel_filterbank_sum});
        ExpectCepstrumAsScalar({name + " mel_cepstrum", t->mel_cepstrum});
        ExpectScatterAsScalar({name + " delta_scatter", t->delta_scatter});
    }
    // Stands before the skip, so the choice of kernels is also checked on a target without any
    // vector table.
    EXPECT_STREQ(SelectedKernels(kFrontEndKernelSet).name, FastestKernels(kFrontEndKernelSet).name);
    if (tables == 0) GTEST_SKIP() << "no vector kernel table is built for this target";
}

}  // namespace
