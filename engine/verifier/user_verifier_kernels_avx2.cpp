// The user verifier's AVX2 kernels, for x86-64 processors that have AVX2;
// the halving keeps its SSE2 form.
#include "engine/verifier/user_verifier_kernels.h"

#if KX_HAVE_AVX2

#include <immintrin.h>

#include <cstddef>

#include "engine/fixed_point.h"
#include "engine/verifier/user_verifier_sse2_terms.h"

namespace {

using user_verifier_sse2::Load128;
using user_verifier_sse2::Terms8;

/* Terms8 on 16 lanes: the interleaving works within each half of 8, so the
 * pairs of lanes 0-3 with 8-11 come first, then those of 4-7 with 12-15. */
[[gnu::always_inline]] KX_AVX2_TARGET inline __m256i Terms16(__m256i half_mean, __m256i half_x, __m256i precision,
                                                             __m256i pairs_low, __m256i pairs_high) {
    const __m256i h = _mm256_subs_epi16(half_mean, half_x);
    const __m256i low = _mm256_mullo_epi16(h, h);
    const __m256i high = _mm256_mulhi_epi16(h, h);
    const __m256i a = _mm256_sub_epi16(high, _mm256_srai_epi16(low, 15));
    const __m256i m = _mm256_mulhi_epi16(low, precision);
    const __m256i v0 = _mm256_madd_epi16(_mm256_unpacklo_epi16(a, m), pairs_low);
    const __m256i v1 = _mm256_madd_epi16(_mm256_unpackhi_epi16(a, m), pairs_high);
    return _mm256_packs_epi32(_mm256_srai_epi32(v0, 7), _mm256_srai_epi32(v1, 7));
}

[[gnu::always_inline]] KX_AVX2_TARGET inline __m256i Load256(const int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

struct HalfFrameAvx2 {
    __m256i lanes0;  /* lanes 0-15 */
    __m256i lanes16; /* lanes 16-31 */
    __m128i lanes32; /* lanes 32-39 */
};

/* The 40 terms of component c folded into four 32-bit partial sums (wrapping). */
[[gnu::always_inline]] KX_AVX2_TARGET inline __m128i PartialSumsAvx2(const UserDistanceTables* t,
                                                                     const HalfFrameAvx2& x, uint32_t c) {
    const int16_t* mean = t->half_means + size_t{c} * kUserFeatureLanes;
    const int16_t* precision = t->precisions + size_t{c} * kUserFeatureLanes;
    const int16_t* pairs = t->precision_pairs + size_t{c} * 2 * kUserFeatureLanes;
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i t0 = Terms16(Load256(mean), x.lanes0, Load256(precision), Load256(pairs), Load256(pairs + 16));
    const __m256i t1 =
        Terms16(Load256(mean + 16), x.lanes16, Load256(precision + 16), Load256(pairs + 32), Load256(pairs + 48));
    const __m128i t2 =
        Terms8(Load128(mean + 32), x.lanes32, Load128(precision + 32), Load128(pairs + 64), Load128(pairs + 72));
    const __m256i acc = _mm256_add_epi32(_mm256_madd_epi16(t0, ones), _mm256_madd_epi16(t1, ones));
    const __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    return _mm_add_epi32(sum, _mm_madd_epi16(t2, _mm256_castsi256_si128(ones)));
}

[[gnu::always_inline]] KX_AVX2_TARGET inline int32_t DistanceAvx2(const UserDistanceTables* t, const HalfFrameAvx2& x,
                                                                  uint32_t c) {
    __m128i sum = PartialSumsAvx2(t, x, c);
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    return static_cast<int32_t>(static_cast<uint32_t>(_mm_cvtsi128_si32(sum)) + static_cast<uint32_t>(t->consts[c]));
}

[[gnu::always_inline]] KX_AVX2_TARGET inline __m256i Load128Pair(const int16_t* low, const int16_t* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(low)), Load128(high), 1);
}

/* The tables of component c onwards: component c + k is k * 40 values (its
 * pairs k * 80) further on. */
struct ComponentRun {
    const int16_t* mean;
    const int16_t* precision;
    const int16_t* pairs;
    const int32_t* consts;
};

inline ComponentRun RunAt(const UserDistanceTables* t, uint32_t c) {
    return ComponentRun{t->half_means + size_t{c} * kUserFeatureLanes, t->precisions + size_t{c} * kUserFeatureLanes,
                        t->precision_pairs + size_t{c} * 2 * kUserFeatureLanes, t->consts + c};
}

/* The terms of lanes 32-39 of components k and k + 2 of the run in one
 * vector, their 8-lane partial sums in the low and high half. */
[[gnu::always_inline]] KX_AVX2_TARGET inline __m256i TailSumsAvx2(const ComponentRun& r, __m256i half_x_twice, int k) {
    const int first = k * kUserFeatureLanes + 32;
    const int second = first + 2 * kUserFeatureLanes;
    const __m256i terms = Terms16(Load128Pair(r.mean + first, r.mean + second), half_x_twice,
                                  Load128Pair(r.precision + first, r.precision + second),
                                  Load128Pair(r.pairs + 2 * first, r.pairs + 2 * second),
                                  Load128Pair(r.pairs + 2 * first + 8, r.pairs + 2 * second + 8));
    return _mm256_madd_epi16(terms, _mm256_set1_epi16(1));
}

/* The terms of lanes 0-31 of component k of the run as eight 32-bit
 * partial sums. */
[[gnu::always_inline]] KX_AVX2_TARGET inline __m256i HeadSumsAvx2(const ComponentRun& r, const HalfFrameAvx2& x,
                                                                  int k) {
    const int16_t* mean = r.mean + k * kUserFeatureLanes;
    const int16_t* precision = r.precision + k * kUserFeatureLanes;
    const int16_t* pairs = r.pairs + k * 2 * kUserFeatureLanes;
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i t0 = Terms16(Load256(mean), x.lanes0, Load256(precision), Load256(pairs), Load256(pairs + 16));
    const __m256i t1 =
        Terms16(Load256(mean + 16), x.lanes16, Load256(precision + 16), Load256(pairs + 32), Load256(pairs + 48));
    return _mm256_add_epi32(_mm256_madd_epi16(t0, ones), _mm256_madd_epi16(t1, ones));
}

/* Distances of the first four components of the run: the heads are added
 * across with horizontal additions, the tails of (0, 2) and (1, 3) share a
 * vector, and everything meets in the lane order 0, 1 | 2, 3. */
[[gnu::always_inline]] KX_AVX2_TARGET inline __m128i FourDistancesAvx2(const ComponentRun& r, const HalfFrameAvx2& x,
                                                                       __m256i half_x_twice) {
    const __m256i h01 = _mm256_hadd_epi32(HeadSumsAvx2(r, x, 0), HeadSumsAvx2(r, x, 1));
    const __m256i h23 = _mm256_hadd_epi32(HeadSumsAvx2(r, x, 2), HeadSumsAvx2(r, x, 3));
    const __m256i tails = _mm256_hadd_epi32(TailSumsAvx2(r, half_x_twice, 0), TailSumsAvx2(r, half_x_twice, 1));
    __m256i sum =
        _mm256_add_epi32(_mm256_permute2x128_si256(h01, h23, 0x20), _mm256_permute2x128_si256(h01, h23, 0x31));
    sum = _mm256_add_epi32(sum, tails); /* pairs of partial sums: 0, 1 | 2, 3 */
    sum = _mm256_hadd_epi32(sum, sum);  /* 0, 1, 0, 1 | 2, 3, 2, 3 */
    const __m128i four = _mm_unpacklo_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    return _mm_add_epi32(four, _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.consts)));
}

/* Components four at a time, their distances kept in a running minimum;
 * the rest one by one. */
KX_AVX2_TARGET int32_t BestAvx2(const UserDistanceTables* t, const int16_t* half_features, uint32_t begin,
                                uint32_t end) {
    const HalfFrameAvx2 x{Load256(half_features), Load256(half_features + 16), Load128(half_features + 32)};
    const __m256i half_x_twice = _mm256_broadcastsi128_si256(x.lanes32);
    __m128i lowest = _mm_set1_epi32(fx::MAX_32);
    ComponentRun run = RunAt(t, begin);
    uint32_t c = begin;
    for (; c + 4 <= end; c += 4) {
        lowest = _mm_min_epi32(lowest, FourDistancesAvx2(run, x, half_x_twice));
        run.mean += 4 * kUserFeatureLanes;
        run.precision += 4 * kUserFeatureLanes;
        run.pairs += 8 * kUserFeatureLanes;
        run.consts += 4;
    }
    lowest = _mm_min_epi32(lowest, _mm_shuffle_epi32(lowest, 0x4E));
    lowest = _mm_min_epi32(lowest, _mm_shuffle_epi32(lowest, 0xB1));
    int32_t best = _mm_cvtsi128_si32(lowest);
    for (; c < end; ++c) {
        const int32_t e = DistanceAvx2(t, x, c);
        best = e < best ? e : best;
    }
    return best;
}

constexpr UserVerifierKernels kAvx2 = {"avx2", UserHalveFeaturesSse2, BestAvx2};

}  // namespace

const UserVerifierKernels* UserVerifierAvx2Kernels() { return CpuHasAvx2() ? &kAvx2 : nullptr; }

#else

const UserVerifierKernels* UserVerifierAvx2Kernels() { return nullptr; }

#endif
