/* Log, DCT, lifter and energy term of the front end. */
#include "engine/frontend/mel_cepstrum.h"

#include <bit>

#include "engine/fixed_point.h"
#include "engine/frontend/front_end_kernels.h"

#if KX_HAVE_AVX2
#include <immintrin.h>
#endif

constexpr int16_t kMelDctQ15[MEL_CEPSTRA][MEL_CHANNELS] = {
    {9854, 9654,  9256,  8671,  7909,  6986,  5920,  4734,  3452,  2100,  704,
     -704, -2100, -3452, -4734, -5920, -6986, -7909, -8671, -9256, -9654, -9854},
    {9779,  8987,  7466,  5341,  2783,  0, -2783, -5341, -7466, -8987, -9779,
     -9779, -8987, -7466, -5341, -2783, 0, 2783,  5341,  7466,  8987,  9779},
    {9654, 7909, 4734, 704,  -3452, -6986, -9256, -9854, -8671, -5920, -2100,
     2100, 5920, 8671, 9854, 9256,  6986,  3452,  -704,  -4734, -7909, -9654},
    {9479, 6469, 1406, -4104, -8311, -9879, -8311, -4104, 1406, 6469, 9479,
     9479, 6469, 1406, -4104, -8311, -9879, -8311, -4104, 1406, 6469, 9479},
    {9256,  4734,  -2100, -7909, -9854, -6986, -704, 5920, 9654, 8671,  3452,
     -3452, -8671, -9654, -5920, 704,   6986,  9854, 7909, 2100, -4734, -9256},
    {8987,  2783,  -5341, -9779, -7466, 0, 7466,  9779,  5341,  -2783, -8987,
     -8987, -2783, 5341,  9779,  7466,  0, -7466, -9779, -5341, 2783,  8987},
    {8671, 704,  -7909, -9256, -2100, 6986,  9654, 3452, -5920, -9854, -4734,
     4734, 9854, 5920,  -3452, -9654, -6986, 2100, 9256, 7909,  -704,  -8671},
    {8311, -1406, -9479, -6469, 4104, 9879, 4104, -6469, -9479, -1406, 8311,
     8311, -1406, -9479, -6469, 4104, 9879, 4104, -6469, -9479, -1406, 8311},
    {7909,  -3452, -9854, -2100, 8671, 6986,  -4734, -9654, -704, 9256, 5920,
     -5920, -9256, 704,   9654,  4734, -6986, -8671, 2100,  9854, 3452, -7909},
    {7466,  -5341, -8987, 2783,  9779,  0, -9779, -2783, 8987,  5341,  -7466,
     -7466, 5341,  8987,  -2783, -9779, 0, 9779,  2783,  -8987, -5341, 7466},
    {6986, -6986, -6986, 6986,  6986, -6986, -6986, 6986,  6986, -6986, -6986,
     6986, 6986,  -6986, -6986, 6986, 6986,  -6986, -6986, 6986, 6986,  -6986},
    {6469, -8311, -4104, 9479, 1406, -9879, 1406, 9479, -4104, -8311, 6469,
     6469, -8311, -4104, 9479, 1406, -9879, 1406, 9479, -4104, -8311, 6469},
};

constexpr int16_t kMelLifterQ11[MEL_CEPSTRA] = {
    5254, 8394, 11406, 14227, 16800, 19073, 20999, 22540, 23663, 24346, 24576, 24346,
};

namespace {

constexpr int16_t kEnergyScaleQ13 = 9880; /* 32768 * sqrt(2 / 22), rounded */
constexpr int32_t kLogFloor = 128;        /* sums below this are silence: log 0 */

}  // namespace

/* fx::log_q(F, 24, 20, 11356) with its steps fixed for these parameters, bit
 * for bit (checked over every F from 128 up): for F >= 128, d = norm_l(F) is
 * at most 23, the mantissa F << (d - 1) lies in 2^29..2^30 - 1, and no
 * saturating step of the polynomial can act. The exponent term, L_shl of
 * Mpy_32_16(E << n, ln 2) by 12 - n with n = norm_l(E) >= 26, is
 * floor((E 2^n ln2 + 2^14) / 2^(n + 3)) = (E * 11356) >> 3, since the
 * rounding constant is below 2^(n - 3). */
int32_t MelLogEnergy(int32_t filterbank_sum) {
    if (filterbank_sum < kLogFloor) return 0;
    const int d = std::countl_zero(static_cast<uint32_t>(filterbank_sum)) - 1;
    const int32_t exponent = 23 - d;
    const int64_t m = d > 0 ? int64_t{filterbank_sum} << (d - 1) : filterbank_sum >> 1;
    const int64_t r = (m + 32768) >> 16;
    int64_t h = ((m * 6030 + 16384) >> 15) - 627477998;
    h = 4 * ((h * r + 16384) >> 15) + 1728033536;
    h = 4 * ((h * r + 16384) >> 15) - 1199351058;
    h = (h * 11356 + 16384) >> 15;
    h = (h + 65536) >> 17;
    return static_cast<int32_t>(h) + ((exponent * 11356) >> 3); /* 0..34068 */
}

/* L = MelLogEnergy(F) lies in 0..34068 for every F (checked over all of
 * them), and |D| <= 9879, so each DCT term (L * D) >> 18 lies within
 * -1284..1283 and the 22 terms of a cepstrum stay within 28248 in
 * magnitude: the saturations of the defined sum (sat32 and sat16 of each
 * term, the saturating 16-bit additions) never act, and plain 32-bit
 * arithmetic gives the same value. Likewise each energy share L >> 5 is at
 * most 1064, so their 16-bit sum never wraps. The lifter's product can pass
 * 16 bits and keeps its saturation. */
void MelCepstrumComputeScalar(const int32_t filterbank[MEL_CHANNELS], int16_t statics[FEATURE_STATIC_COUNT]) {
    int32_t log_q11[MEL_CHANNELS];
    int32_t energy_sum = 0; /* Q6 */
    for (int m = 0; m < MEL_CHANNELS; ++m) {
        log_q11[m] = MelLogEnergy(filterbank[m]);
        energy_sum += log_q11[m] >> 5;
    }
    for (int n = 0; n < MEL_CEPSTRA; ++n) {
        int32_t c_q8 = 0;
        for (int m = 0; m < MEL_CHANNELS; ++m) c_q8 += (log_q11[m] * kMelDctQ15[n][m]) >> 18; /* Q11 x Q15 >> 18 = Q8 */
        statics[n] = fx::saturate((c_q8 * kMelLifterQ11[n]) >> 11);                           /* |c| * 24576 < 2^30 */
    }
    /* S (Q6) * 9880 >> 13 = 4 * sqrt(2/22) * S: the zeroth DCT term sqrt(2/22) * sum of
     * ln F, in Q8 like the cepstra */
    statics[MEL_CEPSTRA] = fx::saturate((energy_sum * kEnergyScaleQ13) >> 13);
}

#if KX_HAVE_AVX2

namespace {

using V = __m256i;

/* The DCT by channel: column m holds D[1..12][m] and four zeros, so that one
 * channel's terms for all twelve cepstra are two vectors. */
struct alignas(32) DctColumns {
    int32_t d[MEL_CHANNELS][16];
};

constexpr DctColumns MakeDctColumns() {
    DctColumns t{};
    for (int m = 0; m < MEL_CHANNELS; ++m)
        for (int n = 0; n < MEL_CEPSTRA; ++n) t.d[m][n] = kMelDctQ15[n][m];
    return t;
}

constexpr DctColumns kDctColumns = MakeDctColumns();

struct alignas(32) LifterLanes {
    int32_t lift[16];
};

constexpr LifterLanes MakeLifterLanes() {
    LifterLanes t{};
    for (int n = 0; n < MEL_CEPSTRA; ++n) t.lift[n] = kMelLifterQ11[n];
    return t;
}

constexpr LifterLanes kLifterLanes = MakeLifterLanes();

KX_AVX2_TARGET inline V Load(const int32_t* p) { return _mm256_load_si256(reinterpret_cast<const V*>(p)); }
KX_AVX2_TARGET inline V Set(int32_t v) { return _mm256_set1_epi32(v); }

/* (a * w + 2^14) >> 15 per lane for w in 0..32767, exactly: with a = q 2^15
 * + rem (q = a >> 15, 0 <= rem < 2^15) it is q w + ((rem w + 2^14) >> 15),
 * where |q w| < 2^31 is a 32-bit lane product and the rounded low product,
 * 0..32767, is _mm256_mulhrs_epi16 of rem and w (both nonnegative 16-bit
 * values; the high halves are zero and give zero). */
KX_AVX2_TARGET inline V MpyQ15(V a, V w) {
    const V high = _mm256_mullo_epi32(_mm256_srai_epi32(a, 15), w);
    const V low = _mm256_mulhrs_epi16(_mm256_and_si256(a, _mm256_set1_epi32(32767)), w);
    return _mm256_add_epi32(high, low);
}

/* MelLogEnergy on eight lanes. For F >= 128, F >> 7 has at most 24
 * significant bits, so its float exponent gives d = norm_l(F) exactly;
 * F << d fits 31 bits, and halving it gives the mantissa F << (d - 1) (or
 * F >> 1 for d = 0). Every value of the polynomial fits 32 bits (the
 * saturating operators it stands for never act), so 32-bit lane arithmetic
 * gives the scalar routine's 64-bit results. */
KX_AVX2_TARGET inline V LogEnergy8(V f) {
    const V biased = _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(_mm256_srli_epi32(f, 7))), 23);
    const V d = _mm256_sub_epi32(Set(30 - 7 + 127), biased); /* norm_l(F), 0..23 */
    const V exponent = _mm256_sub_epi32(Set(23), d);
    const V m = _mm256_srli_epi32(_mm256_sllv_epi32(f, d), 1);
    const V r = _mm256_srli_epi32(_mm256_add_epi32(m, Set(32768)), 16);
    V h = _mm256_sub_epi32(MpyQ15(m, Set(6030)), Set(627477998));
    h = _mm256_add_epi32(_mm256_slli_epi32(MpyQ15(h, r), 2), Set(1728033536));
    h = _mm256_sub_epi32(_mm256_slli_epi32(MpyQ15(h, r), 2), Set(1199351058));
    h = MpyQ15(h, Set(11356));
    h = _mm256_srai_epi32(_mm256_add_epi32(h, Set(65536)), 17);
    const V log_q11 = _mm256_add_epi32(h, _mm256_srai_epi32(_mm256_madd_epi16(exponent, Set(11356)), 3));
    return _mm256_and_si256(log_q11, _mm256_cmpgt_epi32(f, Set(kLogFloor - 1)));
}

}  // namespace

KX_AVX2_TARGET void MelLogEnergiesAvx2(const int32_t* filterbank_sums, int32_t* log_q11, int count) {
    for (int i = 0; i < count; i += 8)
        _mm256_storeu_si256(reinterpret_cast<V*>(log_q11 + i),
                            LogEnergy8(_mm256_loadu_si256(reinterpret_cast<const V*>(filterbank_sums + i))));
}

/* The same sums, the twelve cepstra as lanes: each term (L * D) >> 18 is a
 * 32-bit lane product (|L * D| < 2^29) shifted alone, as in the scalar
 * loop, and _mm256_packs_epi32 is the lifter's sat16. */
KX_AVX2_TARGET void MelCepstrumComputeAvx2(const int32_t filterbank[MEL_CHANNELS],
                                           int16_t statics[FEATURE_STATIC_COUNT]) {
    alignas(32) int32_t sums[24];
    alignas(32) int32_t log_q11[24];
    for (int m = 0; m < MEL_CHANNELS; ++m) sums[m] = filterbank[m];
    sums[22] = sums[23] = 0; /* log 0 */
    MelLogEnergiesAvx2(sums, log_q11, 24);
    /* the energy term's sum of L >> 5 (Q6; each share is at most 1064) */
    V shares =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_srai_epi32(Load(log_q11), 5), _mm256_srai_epi32(Load(log_q11 + 8), 5)),
                         _mm256_srai_epi32(Load(log_q11 + 16), 5));
    __m128i quad = _mm_add_epi32(_mm256_castsi256_si128(shares), _mm256_extracti128_si256(shares, 1));
    quad = _mm_add_epi32(quad, _mm_shuffle_epi32(quad, _MM_SHUFFLE(1, 0, 3, 2)));
    quad = _mm_add_epi32(quad, _mm_shuffle_epi32(quad, _MM_SHUFFLE(2, 3, 0, 1)));
    const int32_t energy_sum = _mm_cvtsi128_si32(quad);
    V c_low = _mm256_setzero_si256();  /* c_1..c_8, Q8 */
    V c_high = _mm256_setzero_si256(); /* c_9..c_12 and four zeros */
    for (int m = 0; m < MEL_CHANNELS; ++m) {
        const V l = _mm256_set1_epi32(log_q11[m]);
        c_low = _mm256_add_epi32(c_low, _mm256_srai_epi32(_mm256_mullo_epi32(l, Load(kDctColumns.d[m])), 18));
        c_high = _mm256_add_epi32(c_high, _mm256_srai_epi32(_mm256_mullo_epi32(l, Load(kDctColumns.d[m] + 8)), 18));
    }
    const V lifted_low = _mm256_srai_epi32(_mm256_mullo_epi32(c_low, Load(kLifterLanes.lift)), 11);
    const V lifted_high = _mm256_srai_epi32(_mm256_mullo_epi32(c_high, Load(kLifterLanes.lift + 8)), 11);
    /* packs works within each 128-bit half: (0-3, 8-11, 4-7, 12-15) */
    const V packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(lifted_low, lifted_high), _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(statics), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(statics + 8), _mm256_extracti128_si256(packed, 1));
    statics[MEL_CEPSTRA] = fx::saturate((energy_sum * kEnergyScaleQ13) >> 13);
}

#endif

void MelCepstrumCompute(const int32_t filterbank[MEL_CHANNELS], int16_t statics[FEATURE_STATIC_COUNT]) {
    SelectedKernels(kFrontEndKernelSet).mel_cepstrum(filterbank, statics);
}
