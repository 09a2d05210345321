/* Magnitudes of the power spectrum on AVX2 vectors, eight bins at a time.
 *
 * The steps of MelMagnitude (and of the SSE2 form in mel_magnitude_sse2.cpp),
 * with AVX2's per-lane shifts in place of SSE2's float scalings:
 *  - d = norm_l(p) from the exponent of p converted to float, exact because
 *    the value converted has at most 24 significant bits (p itself below
 *    128, p >> 7 above, whose exponent is then 7 less);
 *  - with s = d rounded up to even, m = (p << s) >> 1 (p << s < 2^32), which
 *    is p << d halved when d is even;
 *  - the three 32 x 16 rounding products of the polynomial (w = 293 and
 *    r, both 0..32767) split exactly into a 32-bit lane product and a
 *    rounded 16-bit one (MpyQ15 below);
 *  - the final rounding shift by u = 14 + s / 2 acts on a sum that is
 *    nonnegative and below 2^31, so a logical per-lane shift floors it. */
#include "engine/frontend/mel_magnitude.h"

#if KX_HAVE_AVX2

#include <immintrin.h>

namespace {

using V = __m256i;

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

KX_AVX2_TARGET inline V Magnitude8(V p) {
    /* Biased exponent of p, 127 + floor(log2 p), for p > 0. */
    const V from_high = _mm256_add_epi32(
        _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(_mm256_srli_epi32(p, 7))), 23), Set(7));
    const V from_low = _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(p)), 23);
    const V biased = _mm256_blendv_epi8(from_low, from_high, _mm256_cmpgt_epi32(p, Set(127)));
    const V d = _mm256_sub_epi32(Set(30 + 127), biased); /* norm_l(p) */
    const V s = _mm256_andnot_si256(Set(1), _mm256_add_epi32(d, Set(1)));
    const V m = _mm256_srli_epi32(_mm256_sllv_epi32(p, s), 1);
    V r = _mm256_srli_epi32(_mm256_add_epi32(m, Set(32768)), 16); /* round(m); 32768 saturates to 32767 */
    r = _mm256_add_epi32(r, _mm256_cmpeq_epi32(r, Set(32768)));
    V g = _mm256_sub_epi32(MpyQ15(m, Set(293)), Set(55290762));
    g = _mm256_add_epi32(_mm256_slli_epi32(MpyQ15(g, r), 2), Set(354655825));
    g = _mm256_add_epi32(_mm256_slli_epi32(MpyQ15(g, r), 2), Set(232705337));
    const V u = _mm256_add_epi32(_mm256_srli_epi32(s, 1), Set(14));
    const V rounded = _mm256_add_epi32(g, _mm256_sllv_epi32(Set(1), _mm256_sub_epi32(u, Set(1))));
    const V root = _mm256_min_epi32(_mm256_srlv_epi32(rounded, u), Set(fx::MAX_16));
    return _mm256_and_si256(root, _mm256_cmpgt_epi32(p, _mm256_setzero_si256()));
}

}  // namespace

KX_AVX2_TARGET void MelMagnitudesAvx2(const int32_t power[256], int32_t magnitude[256]) {
    for (int k = 0; k < 256; k += 8)
        _mm256_storeu_si256(reinterpret_cast<V*>(magnitude + k),
                            Magnitude8(_mm256_loadu_si256(reinterpret_cast<const V*>(power + k))));
}

#endif
