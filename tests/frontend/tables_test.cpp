// The front end's constant tables, recomputed here from their formulas.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/frontend/feature_config.h"
#include "engine/frontend/mel_cepstrum.h"
#include "engine/frontend/mel_filterbank.h"
#include "tests/frontend/reference_front_end.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A table entry that is floor/trunc of v must not sit so close to an integer
// that another libm could round it the other way.
void ExpectClearOfIntegers(double v, const char* what, int index) {
    EXPECT_GT(std::fabs(v - std::round(v)), 1e-6) << what << " " << index << " = " << v;
}

TEST(FrontEndTables, HammingWindow) {
    for (int n = 0; n < 480; ++n) {
        // Q13 scales 1.0 to 8192. At n = 0 the value is 8192 * 0.08 = 655.36, stored as 655; at n
        // = 239 it is about 8191.92, so the peak is 8191 and not 8192.
        const double v = 8192.0 * (0.54 - 0.46 * std::cos(2.0 * kPi * n / 479.0));
        EXPECT_EQ(kFeatureHammingWindowQ13[n], static_cast<int16_t>(std::floor(v))) << n;
        ExpectClearOfIntegers(v, "window", n);
    }
    EXPECT_EQ(kFeatureHammingWindowQ13[0], 655);
    EXPECT_EQ(kFeatureHammingWindowQ13[479], 655);
    EXPECT_EQ(kFeatureHammingWindowQ13[239], 8191);
    EXPECT_EQ(kFeatureHammingWindowQ13[240], 8191);
    const FeatureConfig standard = FeatureStandardConfig();
    EXPECT_EQ(standard.hop, 160);
    EXPECT_EQ(standard.frame_length, 480);
    EXPECT_EQ(standard.dimension, 39);
    EXPECT_EQ(standard.delta_flag, 1);
    EXPECT_EQ(standard.window_q13[100], kFeatureHammingWindowQ13[100]);
}

TEST(FrontEndTables, MelBinsAndWeights) {
    const std::array<double, 24> e = frontend_test::MelCorners();
    EXPECT_EQ(kMelBinChannel[0], -2);
    // Bins are 16000 / 512 = 31.25 Hz apart.
    for (int k = 1; k < MEL_POWER_BINS; ++k) {
        const double m = frontend_test::Mel(31.25 * k);
        int j = 0;
        while (!(e[j] <= m && m < e[j + 1])) ++j;
        // Bin k lies between corners j and j + 1, on the falling side of channel j - 1, which
        // peaks at corner j. Below the first peak j is 0, hence -1; bin 255 has j = 22, hence 21.
        EXPECT_EQ(kMelBinChannel[k], j - 1) << k;
        const double w = 32768.0 * (e[j + 1] - m) / (e[j + 1] - e[j]);
        EXPECT_EQ(kMelBinWeightQ15[k], static_cast<uint16_t>(std::floor(w))) << k;
        ExpectClearOfIntegers(w, "weight", k);
        EXPECT_GT(std::fabs(m - e[j]), 1e-6) << "bin " << k << " on a corner";
    }
    EXPECT_EQ(kMelBinChannel[1], -1);
    EXPECT_EQ(kMelBinChannel[255], 21);
}

TEST(FrontEndTables, DctAndLifter) {
    for (int n = 1; n <= 12; ++n) {
        for (int m = 0; m < 22; ++m) {
            const double v = 32768.0 * std::sqrt(2.0 / 22.0) * std::cos(kPi * n * (m + 0.5) / 22.0);
            EXPECT_EQ(kMelDctQ15[n - 1][m], static_cast<int16_t>(std::trunc(v))) << n << " " << m;
            // The cosine vanishes where n * (m + 0.5) / 22 is an odd multiple of one half, as for
            // n = 2, m = 5. Such a value truncates to 0 from either side, so it needs no
            // clearance.
            if (std::fabs(v) > 1e-6) ExpectClearOfIntegers(v, "dct", n * 100 + m);
        }
        // The largest entry is at n = 11, where the sine is 1: 2048 * 12 = 24576, an exact
        // integer.
        EXPECT_EQ(kMelLifterQ11[n - 1],
                  static_cast<int16_t>(std::floor(2048.0 * (1.0 + 11.0 * std::sin(kPi * n / 22.0)))))
            << n;
    }
    EXPECT_EQ(kMelDctQ15[0][0], 9854);
}

}  // namespace
