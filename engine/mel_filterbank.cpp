/* Mel filterbank tables and their application to the power spectrum. */
#include "engine/mel_filterbank.h"

#include "engine/fixed_point.h"
#include "engine/mel_magnitude_simd.h"

/* idx[k] = j - 1 for the corner interval e_j <= mel(31.25 k) < e_(j+1). */
constexpr int8_t kMelBinChannel[MEL_POWER_BINS] = {
     -2,  -1,  -1,   0,   0,   0,   1,   1,   1,   2,   2,   2,   2,   3,   3,   3,
      3,   4,   4,   4,   4,   5,   5,   5,   5,   5,   6,   6,   6,   6,   6,   6,
      7,   7,   7,   7,   7,   7,   8,   8,   8,   8,   8,   8,   8,   9,   9,   9,
      9,   9,   9,   9,   9,  10,  10,  10,  10,  10,  10,  10,  10,  10,  11,  11,
     11,  11,  11,  11,  11,  11,  11,  12,  12,  12,  12,  12,  12,  12,  12,  12,
     12,  12,  13,  13,  13,  13,  13,  13,  13,  13,  13,  13,  13,  13,  14,  14,
     14,  14,  14,  14,  14,  14,  14,  14,  14,  14,  14,  15,  15,  15,  15,  15,
     15,  15,  15,  15,  15,  15,  15,  15,  15,  15,  16,  16,  16,  16,  16,  16,
     16,  16,  16,  16,  16,  16,  16,  16,  16,  16,  16,  17,  17,  17,  17,  17,
     17,  17,  17,  17,  17,  17,  17,  17,  17,  17,  17,  17,  17,  17,  18,  18,
     18,  18,  18,  18,  18,  18,  18,  18,  18,  18,  18,  18,  18,  18,  18,  18,
     18,  18,  18,  19,  19,  19,  19,  19,  19,  19,  19,  19,  19,  19,  19,  19,
     19,  19,  19,  19,  19,  19,  19,  19,  19,  19,  20,  20,  20,  20,  20,  20,
     20,  20,  20,  20,  20,  20,  20,  20,  20,  20,  20,  20,  20,  20,  20,  20,
     20,  20,  20,  20,  21,  21,  21,  21,  21,  21,  21,  21,  21,  21,  21,  21,
     21,  21,  21,  21,  21,  21,  21,  21,  21,  21,  21,  21,  21,  21,  21,  21,
};

/* floor(32768 * (e_(j+1) - mel(31.25 k)) / (e_(j+1) - e_j)): the share of bin k
 * that goes to channel idx[k]. */
constexpr uint16_t kMelBinWeightQ15[MEL_POWER_BINS] = {
    32768, 19705,  7190, 27946, 16397,  5278, 27325, 16975,  6972, 30060, 20684, 11593,
     2770, 26968, 18637, 10532,  2640, 27719, 20223, 12911,  5773, 31569, 24756, 18095,
    11579,  5202, 31726, 25610, 19616, 13740,  7977,  2324, 29543, 24095, 18745, 13489,
     8323,  3245, 31020, 26109, 21278, 16523, 11842,  7234,  2696, 30993, 26588, 22248,
    17969, 13751,  9591,  5489,  1441, 30216, 26276, 22387, 18548, 14757, 11014,  7317,
     3665,    58, 29261, 25738, 22257, 18815, 15412, 12048,  8721,  5431,  2177, 31726,
    28541, 25389, 22270, 19184, 16129, 13105, 10111,  7147,  4212,  1306, 31195, 28344,
    25520, 22722, 19951, 17204, 14483, 11786,  9113,  6464,  3839,  1236, 31423, 28865,
    26328, 23813, 21318, 18845, 16391, 13958, 11544,  9149,  6774,  4417,  2079, 32527,
    30224, 27940, 25672, 23422, 21188, 18971, 16770, 14586, 12417, 10264,  8126,  6004,
     3896,  1803, 32493, 30429, 28379, 26343, 24321, 22312, 20317, 18335, 16366, 14410,
    12467, 10536,  8618,  6712,  4818,  2935,  1065, 31974, 30127, 28291, 26466, 24653,
    22850, 21058, 19277, 17506, 15746, 13996, 12256, 10526,  8806,  7096,  5396,  3705,
     2024,   353, 31458, 29805, 28161, 26525, 24899, 23282, 21673, 20073, 18481, 16898,
    15323, 13756, 12198, 10647,  9105,  7570,  6044,  4525,  3014,  1510,    14, 31293,
    29812, 28338, 26871, 25412, 23959, 22514, 21075, 19643, 18219, 16800, 15389, 13984,
    12586, 11194,  9809,  8430,  7058,  5691,  4331,  2978,  1630,   288, 31720, 30390,
    29067, 27748, 26436, 25130, 23829, 22533, 21244, 19960, 18681, 17408, 16140, 14878,
    13620, 12369, 11122,  9880,  8644,  7413,  6187,  4965,  3749,  2538,  1331,   130,
    31701, 30509, 29322, 28139, 26961, 25788, 24619, 23455, 22295, 21140, 19990, 18843,
    17701, 16564, 15430, 14301, 13177, 12056, 10940,  9828,  8719,  7615,  6516,  5420,
     4328,  3240,  2156,  1076,
};

namespace {

/* The bins sharing one channel index sit next to each other (the index only
 * grows with the bin): run j (j = -1..21) holds the bins of index j, from
 * kRunStart[j + 1] up to kRunStart[j + 2]. Bin 0 (-2) lies before them. */
constexpr int kRuns = MEL_CHANNELS + 1;

struct RunStarts {
    int16_t first[kRuns + 1];
};

constexpr RunStarts MakeRunStarts()
{
    RunStarts r{};
    int k = 1;
    for (int j = -1; j < MEL_CHANNELS; ++j) {
        r.first[j + 1] = static_cast<int16_t>(k);
        while (k < MEL_POWER_BINS && kMelBinChannel[k] == j)
            ++k;
    }
    r.first[kRuns] = static_cast<int16_t>(k);
    return r;
}

constexpr RunStarts kRunStart = MakeRunStarts();
static_assert(kRunStart.first[kRuns] == MEL_POWER_BINS, "the channel index must grow by steps of one over bins 1..255");

} // namespace

void MelFilterbankApply(const int32_t power[MEL_POWER_BINS], int32_t filterbank[MEL_CHANNELS])
{
    int32_t magnitude[MEL_POWER_BINS];
    MelMagnitudes(power, magnitude);
    /* Channel m takes the lower shares of run m and the upper shares of run
     * m - 1. Every share is nonnegative, so the 64-bit sums, clamped once at
     * 2^31 - 1, equal adding them up saturating in any order: a wide channel
     * of full-scale noise can pass 2^31, and a wrapped sum would read as
     * silence. Below that the sum is exact. */
    int64_t upper_of_previous_run = 0;
    for (int j = -1; j < MEL_CHANNELS; ++j) {
        int64_t lower = 0;
        int64_t upper = 0;
        for (int k = kRunStart.first[j + 1]; k < kRunStart.first[j + 2]; ++k) {
            const int32_t share = (int32_t{kMelBinWeightQ15[k]} * magnitude[k]) >> 3; /* Q12, 0..2^27 */
            lower += share;
            upper += magnitude[k] * 4096 - share; /* 0..2^27 */
        }
        if (j >= 0) {
            const int64_t sum = lower + upper_of_previous_run;
            filterbank[j] = sum > fx::MAX_32 ? fx::MAX_32 : static_cast<int32_t>(sum);
        }
        upper_of_previous_run = upper;
    }
}
