// The vector transforms against the portable scalar ones, bit for bit, on
// every kind of input the scalar code treats differently: full 32-bit random
// values (the sums wrap), the rails -2^31 and 2^31 - 1 (L_negate, the split's
// saturating half difference), values whose low halves have the top bit set
// (the unsigned low half of the 32 x 16 product), small values, and windowed
// speech frames as the front end builds them.
#include "engine/frontend/fft_sse2.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/frontend/feature_config.h"
#include "engine/frontend/fft_real_split.h"
#include "tests/frontend/speech_recordings.h"

namespace {

using fx::Complex32;

struct InputRow {
    std::string name;
    std::vector<Complex32> values;  // 256
};

std::vector<InputRow> Inputs() {
    std::vector<InputRow> rows;
    std::mt19937_64 rng(2024);
    const auto u32 = [&rng] { return static_cast<int32_t>(static_cast<uint32_t>(rng())); };
    for (int i = 0; i < 300; ++i) {
        InputRow row{"random " + std::to_string(i), std::vector<Complex32>(256)};
        const int shift = i % 12;  // from full 32-bit values down to 21-bit ones
        for (Complex32& c : row.values) c = {u32() >> shift, u32() >> shift};
        rows.push_back(row);
    }
    const int32_t rails[] = {fx::MIN_32, fx::MAX_32, fx::MIN_32 + 1, fx::MAX_32 - 1, -1,        0,
                             1,          0x7FFF8000, 0x00008000,     -0x8000,        0x0000FFFF};
    for (int i = 0; i < 200; ++i) {
        InputRow row{"rails " + std::to_string(i), std::vector<Complex32>(256)};
        for (Complex32& c : row.values) {
            const uint64_t pick = rng();
            c.re = (pick & 3) == 0 ? u32() : rails[(pick >> 8) % std::size(rails)];
            c.im = (pick & 12) == 0 ? u32() : rails[(pick >> 16) % std::size(rails)];
        }
        rows.push_back(row);
    }
    InputRow top_bits{"low halves with the top bit set", std::vector<Complex32>(256)};
    for (Complex32& c : top_bits.values)
        c = {static_cast<int32_t>(static_cast<uint32_t>(u32()) | 0x8000u),
             static_cast<int32_t>(static_cast<uint32_t>(u32()) | 0x8000u)};
    rows.push_back(top_bits);
    for (int32_t v : {fx::MIN_32, fx::MAX_32, 0}) {
        InputRow flat{"constant " + std::to_string(v), std::vector<Complex32>(256, Complex32{v, v})};
        rows.push_back(flat);
    }
    for (const frontend_test::Recording& rec : frontend_test::CommittedSpeech()) {
        for (size_t start = 0; start + 480 <= rec.samples.size(); start += 160 * 5) {
            InputRow row{rec.name + " at " + std::to_string(start), std::vector<Complex32>(256, Complex32{0, 0})};
            int32_t x[512] = {};
            for (int n = 0; n < 480; ++n)
                x[n] = (8 * int32_t{rec.samples[start + static_cast<size_t>(n)]} * kFeatureHammingWindowQ13[n]) >> 13;
            for (int n = 0; n < 256; ++n) row.values[static_cast<size_t>(n)] = {x[2 * n], x[2 * n + 1]};
            rows.push_back(row);
        }
    }
    return rows;
}

bool Same(const Complex32* a, const Complex32* b, int n, int* first) {
    for (int k = 0; k < n; ++k) {
        if (a[k].re != b[k].re || a[k].im != b[k].im) {
            *first = k;
            return false;
        }
    }
    return true;
}

TEST(FftVectorPath, Complex256MatchesTheScalarTransformBitForBit) {
    for (const InputRow& row : Inputs()) {
        Complex32 want[256], got[256];
        Fft256ForwardScalar(row.values.data(), want);
        Fft256Forward(row.values.data(), got);
        int k = 0;
        ASSERT_TRUE(Same(got, want, 256, &k)) << row.name << ": Z[" << k << "] = (" << got[k].re << ", " << got[k].im
                                              << "), scalar (" << want[k].re << ", " << want[k].im << ")";
    }
}

TEST(FftVectorPath, Real512MatchesTheScalarTransformBitForBit) {
    for (const InputRow& row : Inputs()) {
        Complex32 want[FFT_REAL_BINS], got[FFT_REAL_BINS];
        FftReal512ForwardScalar(row.values.data(), want);
        FftReal512Forward(row.values.data(), got);
        int k = 0;
        ASSERT_TRUE(Same(got, want, FFT_REAL_BINS, &k))
            << row.name << ": X[" << k << "] = (" << got[k].re << ", " << got[k].im << "), scalar (" << want[k].re
            << ", " << want[k].im << ")";
    }
}

// The split's half sums and differences on every pair of rail values: an
// impulse at n = 0 makes Z flat, Z[k] = (a, b), and one at n = 128 makes it
// alternate, Z[k] = (-1)^k (a, b), so each k meets its mirror at the rails.
TEST(FftVectorPath, SplitOfRailValuesMatchesTheScalarSplit) {
    const int32_t rails[] = {fx::MIN_32, fx::MAX_32, fx::MIN_32 + 1, fx::MAX_32 - 1, -1, 0, 1, 2, -2, 3};
    for (int32_t a : rails) {
        for (int32_t b : rails) {
            for (int at : {0, 128}) {
                std::vector<Complex32> in(256, Complex32{0, 0});
                in[static_cast<size_t>(at)] = {a, b};
                Complex32 want[FFT_REAL_BINS], got[FFT_REAL_BINS];
                FftReal512ForwardScalar(in.data(), want);
                FftReal512Forward(in.data(), got);
                int k = 0;
                ASSERT_TRUE(Same(got, want, FFT_REAL_BINS, &k)) << a << ", " << b << " at " << at << ": X[" << k << "]";
            }
        }
    }
}

}  // namespace
