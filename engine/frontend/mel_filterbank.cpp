/* Mel filterbank tables and their application to the power spectrum. */
#include "engine/frontend/mel_filterbank.h"

#include "engine/cpu_features.h"
#include "engine/fixed_point.h"
#include "engine/frontend/front_end_kernels.h"
#include "engine/frontend/mel_magnitude.h"

#if KX_HAVE_AVX2
#include <immintrin.h>
#endif

/* idx[k] = j - 1 for the corner interval e_j <= mel(31.25 k) < e_(j+1). */
constexpr int8_t kMelBinChannel[MEL_POWER_BINS] = {
    -2, -1, -1, 0,  0,  0,  1,  1,  1,  2,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,  4,  5,  5,  5,  5,  5,  6,  6,  6,
    6,  6,  6,  7,  7,  7,  7,  7,  7,  8,  8,  8,  8,  8,  8,  8,  9,  9,  9,  9,  9,  9,  9,  9,  10, 10, 10, 10, 10,
    10, 10, 10, 10, 11, 11, 11, 11, 11, 11, 11, 11, 11, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 13, 13, 13, 13,
    13, 13, 13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 15, 15, 15, 15, 15, 15, 15, 15, 15,
    15, 15, 15, 15, 15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 17, 17, 17, 17, 17,
    17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18,
    18, 18, 18, 18, 18, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 20,
    20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 21, 21, 21, 21,
    21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21,
};

/* floor(32768 * (e_(j+1) - mel(31.25 k)) / (e_(j+1) - e_j)): the share of bin k
 * that goes to channel idx[k]. */
constexpr uint16_t kMelBinWeightQ15[MEL_POWER_BINS] = {
    32768, 19705, 7190,  27946, 16397, 5278,  27325, 16975, 6972,  30060, 20684, 11593, 2770,  26968, 18637, 10532,
    2640,  27719, 20223, 12911, 5773,  31569, 24756, 18095, 11579, 5202,  31726, 25610, 19616, 13740, 7977,  2324,
    29543, 24095, 18745, 13489, 8323,  3245,  31020, 26109, 21278, 16523, 11842, 7234,  2696,  30993, 26588, 22248,
    17969, 13751, 9591,  5489,  1441,  30216, 26276, 22387, 18548, 14757, 11014, 7317,  3665,  58,    29261, 25738,
    22257, 18815, 15412, 12048, 8721,  5431,  2177,  31726, 28541, 25389, 22270, 19184, 16129, 13105, 10111, 7147,
    4212,  1306,  31195, 28344, 25520, 22722, 19951, 17204, 14483, 11786, 9113,  6464,  3839,  1236,  31423, 28865,
    26328, 23813, 21318, 18845, 16391, 13958, 11544, 9149,  6774,  4417,  2079,  32527, 30224, 27940, 25672, 23422,
    21188, 18971, 16770, 14586, 12417, 10264, 8126,  6004,  3896,  1803,  32493, 30429, 28379, 26343, 24321, 22312,
    20317, 18335, 16366, 14410, 12467, 10536, 8618,  6712,  4818,  2935,  1065,  31974, 30127, 28291, 26466, 24653,
    22850, 21058, 19277, 17506, 15746, 13996, 12256, 10526, 8806,  7096,  5396,  3705,  2024,  353,   31458, 29805,
    28161, 26525, 24899, 23282, 21673, 20073, 18481, 16898, 15323, 13756, 12198, 10647, 9105,  7570,  6044,  4525,
    3014,  1510,  14,    31293, 29812, 28338, 26871, 25412, 23959, 22514, 21075, 19643, 18219, 16800, 15389, 13984,
    12586, 11194, 9809,  8430,  7058,  5691,  4331,  2978,  1630,  288,   31720, 30390, 29067, 27748, 26436, 25130,
    23829, 22533, 21244, 19960, 18681, 17408, 16140, 14878, 13620, 12369, 11122, 9880,  8644,  7413,  6187,  4965,
    3749,  2538,  1331,  130,   31701, 30509, 29322, 28139, 26961, 25788, 24619, 23455, 22295, 21140, 19990, 18843,
    17701, 16564, 15430, 14301, 13177, 12056, 10940, 9828,  8719,  7615,  6516,  5420,  4328,  3240,  2156,  1076,
};

namespace {

/* The bins sharing one channel index sit next to each other (the index only
 * grows with the bin): run j (j = -1..21) holds the bins of index j, from
 * kRunStart[j + 1] up to kRunStart[j + 2]. Bin 0 (-2) lies before them. */
constexpr int kRuns = MEL_CHANNELS + 1;

struct RunStarts {
    int16_t first[kRuns + 1];
};

constexpr RunStarts MakeRunStarts() {
    RunStarts r{};
    int k = 1;
    for (int j = -1; j < MEL_CHANNELS; ++j) {
        r.first[j + 1] = static_cast<int16_t>(k);
        while (k < MEL_POWER_BINS && kMelBinChannel[k] == j) ++k;
    }
    r.first[kRuns] = static_cast<int16_t>(k);
    return r;
}

constexpr RunStarts kRunStart = MakeRunStarts();
static_assert(kRunStart.first[kRuns] == MEL_POWER_BINS, "the channel index must grow by steps of one over bins 1..255");

/* Bin k's lower share (w M) >> 3 and its upper share 4096 M - (w M) >> 3 lie
 * in 0..2^27 for M <= 32767 and w <= 32767 (every bin but the unused bin 0),
 * so the shares of a run of up to 31 bins sum below 2^32: a 32-bit unsigned
 * sum holds them exactly. */
constexpr bool RunSharesFit32() {
    for (int k = 1; k < MEL_POWER_BINS; ++k)
        if (kMelBinWeightQ15[k] > 32767) return false;
    for (int r = 0; r < kRuns; ++r)
        if (kRunStart.first[r + 1] - kRunStart.first[r] > 31) return false;
    return true;
}
static_assert(RunSharesFit32(), "a run's lower shares must sum within 32 bits");

/* Per run: the sum of the lower shares and the sum of the magnitudes. */
struct RunSums {
    uint32_t lower[kRuns];
    int32_t magnitude[kRuns]; /* below 31 * 2^15 */
};

RunSums RunSumsScalar(const int32_t magnitude[MEL_POWER_BINS]) {
    RunSums sums{};
    for (int r = 0; r < kRuns; ++r) {
        uint32_t lower = 0;
        int32_t total = 0;
        for (int k = kRunStart.first[r]; k < kRunStart.first[r + 1]; ++k) {
            lower += static_cast<uint32_t>((int32_t{kMelBinWeightQ15[k]} * magnitude[k]) >> 3); /* Q12, below 2^27 */
            total += magnitude[k];
        }
        sums.lower[r] = lower;
        sums.magnitude[r] = total;
    }
    return sums;
}

/* Channel m takes the lower shares of run m and the upper shares of run
 * m - 1, where a bin's upper share is M * 4096 - its lower share. Every share
 * is nonnegative, so the 64-bit sums, clamped once at 2^31 - 1, equal adding
 * them up saturating in any order: a wide channel of full-scale noise can
 * pass 2^31, and a wrapped sum would read as silence. Below that the sum is
 * exact. */
void ChannelsFromRuns(const RunSums& sums, int32_t filterbank[MEL_CHANNELS]) {
    int64_t upper_of_previous_run = int64_t{sums.magnitude[0]} * 4096 - sums.lower[0];
    for (int m = 0; m < MEL_CHANNELS; ++m) {
        const int64_t lower = sums.lower[m + 1];
        const int64_t sum = lower + upper_of_previous_run;
        filterbank[m] = sum > fx::MAX_32 ? fx::MAX_32 : static_cast<int32_t>(sum);
        upper_of_previous_run = int64_t{sums.magnitude[m + 1]} * 4096 - lower;
    }
}

#if KX_HAVE_AVX2

using V = __m256i;

/* The weights as 32-bit lanes, bin 0 (unused) as 0 so that every one fits
 * a signed 16-bit half for _mm256_madd_epi16. */
struct alignas(32) WeightLanes {
    int32_t w[MEL_POWER_BINS];
};

constexpr WeightLanes MakeWeightLanes() {
    WeightLanes t{};
    for (int k = 1; k < MEL_POWER_BINS; ++k) t.w[k] = kMelBinWeightQ15[k];
    return t;
}

constexpr WeightLanes kWeightLanes = MakeWeightLanes();

/* Inclusive prefix sums of the eight lanes, plus carry in every lane,
 * wrapping modulo 2^32. */
KX_AVX2_TARGET inline V PrefixSum(V x, V carry) {
    x = _mm256_add_epi32(x, _mm256_slli_si256(x, 4));
    x = _mm256_add_epi32(x, _mm256_slli_si256(x, 8));
    /* lane 3 of the low half into every lane of the high half */
    x = _mm256_add_epi32(x, _mm256_shuffle_epi32(_mm256_permute2x128_si256(x, x, 0x08), _MM_SHUFFLE(3, 3, 3, 3)));
    return _mm256_add_epi32(x, carry);
}

KX_AVX2_TARGET inline V LastLane(V x) { return _mm256_permutevar8x32_epi32(x, _mm256_set1_epi32(7)); }

/* E_r = the last bin before run r (the run of channel index r - 1): E_0 = 0,
 * the unused bin 0, and E_23 = 255, so that run r spans bins E_r + 1 ..
 * E_(r+1). */
struct RunEnds {
    int16_t bin[kRuns + 1];
};

constexpr RunEnds MakeRunEnds() {
    RunEnds e{};
    for (int r = 0; r <= kRuns; ++r) e.bin[r] = static_cast<int16_t>(kRunStart.first[r] - 1);
    return e;
}

constexpr RunEnds kRunEnds = MakeRunEnds();

/* The channel sums from running sums over the bins, modulo 2^32, of the
 * lower shares (w M) >> 3 and the upper shares 4096 M - (w M) >> 3, each
 * share 0..2^27. A run's sum is the difference of the running sums at its
 * ends, exact because the true sum is below 2^32 (RunSharesFit32, which
 * bounds the upper shares as well). Channel m = lower shares of its run +
 * upper shares of the run below, below 2^33: the 32-bit sum saturates at
 * 2^31 - 1 when it carries or passes 2^31 - 1. M <= 32767 and w <= 32767
 * fit the signed 16-bit halves of _mm256_madd_epi16, whose product is then
 * exact. */
KX_AVX2_TARGET void FilterbankSumAvx2(const int32_t magnitude[MEL_POWER_BINS], int32_t filterbank[MEL_CHANNELS]) {
    alignas(32) uint32_t running_lower[MEL_POWER_BINS];
    alignas(32) uint32_t running_upper[MEL_POWER_BINS];
    V carry_lower = _mm256_setzero_si256();
    V carry_upper = _mm256_setzero_si256();
    for (int k = 0; k < MEL_POWER_BINS; k += 8) {
        const V m = _mm256_loadu_si256(reinterpret_cast<const V*>(magnitude + k));
        const V w = _mm256_load_si256(reinterpret_cast<const V*>(kWeightLanes.w + k));
        const V lower = _mm256_srli_epi32(_mm256_madd_epi16(m, w), 3);
        const V upper = _mm256_sub_epi32(_mm256_slli_epi32(m, 12), lower);
        carry_lower = PrefixSum(lower, carry_lower);
        carry_upper = PrefixSum(upper, carry_upper);
        _mm256_store_si256(reinterpret_cast<V*>(running_lower + k), carry_lower);
        _mm256_store_si256(reinterpret_cast<V*>(running_upper + k), carry_upper);
        carry_lower = LastLane(carry_lower);
        carry_upper = LastLane(carry_upper);
    }
    /* The running sums at the run ends, three vectors' worth (E_24 repeats E_23). */
    alignas(32) uint32_t lower_at[32];
    alignas(32) uint32_t upper_at[32];
    for (int r = 0; r <= kRuns; ++r) {
        lower_at[r] = running_lower[kRunEnds.bin[r]];
        upper_at[r] = running_upper[kRunEnds.bin[r]];
    }
    for (int r = kRuns + 1; r < 32; ++r) {
        lower_at[r] = lower_at[kRuns];
        upper_at[r] = upper_at[kRuns];
    }
    alignas(32) int32_t channels[24];
    for (int m = 0; m < 24; m += 8) {
        /* channel m: lower shares of bins E_(m+1)+1..E_(m+2), upper ones of E_m+1..E_(m+1) */
        const V lower = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const V*>(lower_at + m + 2)),
                                         _mm256_loadu_si256(reinterpret_cast<const V*>(lower_at + m + 1)));
        const V upper = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const V*>(upper_at + m + 1)),
                                         _mm256_loadu_si256(reinterpret_cast<const V*>(upper_at + m)));
        const V sum = _mm256_add_epi32(lower, upper);
        const V no_carry = _mm256_cmpeq_epi32(_mm256_max_epu32(sum, lower), sum);
        const V fits = _mm256_andnot_si256(_mm256_srai_epi32(sum, 31), no_carry);
        _mm256_store_si256(reinterpret_cast<V*>(channels + m),
                           _mm256_blendv_epi8(_mm256_set1_epi32(fx::MAX_32), sum, fits));
    }
    for (int m = 0; m < MEL_CHANNELS; ++m) filterbank[m] = channels[m];
}

#endif

}  // namespace

void MelFilterbankSumScalar(const int32_t magnitude[MEL_POWER_BINS], int32_t filterbank[MEL_CHANNELS]) {
    ChannelsFromRuns(RunSumsScalar(magnitude), filterbank);
}

#if KX_HAVE_AVX2
void MelFilterbankSumAvx2(const int32_t magnitude[MEL_POWER_BINS], int32_t filterbank[MEL_CHANNELS]) {
    FilterbankSumAvx2(magnitude, filterbank);
}
#endif

void MelFilterbankApply(const int32_t power[MEL_POWER_BINS], int32_t filterbank[MEL_CHANNELS]) {
    const FrontEndKernels& kernels = SelectedKernels(kFrontEndKernelSet);
    int32_t magnitude[MEL_POWER_BINS];
    kernels.mel_magnitudes(power, magnitude);
    kernels.mel_filterbank_sum(magnitude, filterbank);
}
