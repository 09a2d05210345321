// The user verifier's SSE2 kernels (x86-64's baseline).
#include "engine/verifier/user_verifier_kernels.h"

#if KX_HAVE_SSE2

#include <cstddef>

#include "engine/fixed_point.h"
#include "engine/verifier/user_verifier_sse2_terms.h"

namespace {

using user_verifier_sse2::Load128;
using user_verifier_sse2::Terms8;

/* Sum of the 40 terms of component c plus its constant, wrapping. */
[[gnu::always_inline]] inline int32_t DistanceSse2(const UserDistanceTables* t, const __m128i* half_x, uint32_t c) {
    const int16_t* mean = t->half_means + size_t{c} * kUserFeatureLanes;
    const int16_t* precision = t->precisions + size_t{c} * kUserFeatureLanes;
    // A lane's (precision, 1) pair takes two values, so a component spans 80: component 3 starts
    // at 240.
    const int16_t* pairs = t->precision_pairs + size_t{c} * 2 * kUserFeatureLanes;
    const __m128i ones = _mm_set1_epi16(1);
    __m128i acc = _mm_setzero_si128();
    for (uint32_t d = 0; d < uint32_t(kUserFeatureLanes); d += 8) {
        // The low interleaving in Terms8 takes lanes d to d + 3, the high one d + 4 to d + 7.
        // Slots count pairs, hence the doubling.
        const __m128i terms =
            Terms8(Load128(mean + d), half_x[d / 8], Load128(precision + d),
                   Load128(pairs + 2 * UserPrecisionPairSlot(d)), Load128(pairs + 2 * UserPrecisionPairSlot(d + 4)));
        // Adds neighbouring 16-bit terms into 32-bit lanes; after five rounds a lane holds ten
        // terms, far from overflow.
        acc = _mm_add_epi32(acc, _mm_madd_epi16(terms, ones));
    }
    // Lanes a, b, c, d become a+c, b+d, and the next step leaves the full sum in lane 0.
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xB1));
    return static_cast<int32_t>(static_cast<uint32_t>(_mm_cvtsi128_si32(acc)) + static_cast<uint32_t>(t->consts[c]));
}

int32_t BestSse2(const UserDistanceTables* t, const int16_t* half_features, uint32_t begin, uint32_t end) {
    __m128i half_x[kUserFeatureLanes / 8];
    for (int i = 0; i < kUserFeatureLanes / 8; ++i) half_x[i] = Load128(half_features + 8 * i);
    // Component begin is scored before the loop test, so the range must hold at least one
    // component.
    int32_t best = DistanceSse2(t, half_x, begin);
    for (uint32_t c = begin + 1; c < end; ++c) {
        const int32_t e = DistanceSse2(t, half_x, c);
        best = e < best ? e : best;
    }
    return best;
}

/* Lanes 0-31, then 31-38 (lane 31 twice); nothing past feature 38 is read. */
void HalveSse2(const int16_t* features, int16_t* half) {
    // Source and destination must be separate arrays: in place, lane 31 would be halved by the
    // loop and again by the last store. Lane 39 of half is left unwritten.
    for (int d = 0; d < 32; d += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(half + d), _mm_srai_epi16(Load128(features + d), 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(half + 31), _mm_srai_epi16(Load128(features + 31), 1));
}

constexpr UserVerifierKernels kSse2 = {"sse2", HalveSse2, BestSse2};

}  // namespace

const UserVerifierKernels* UserVerifierSse2Kernels() { return &kSse2; }

void UserHalveFeaturesSse2(const int16_t* features, int16_t* half) { HalveSse2(features, half); }

#else

const UserVerifierKernels* UserVerifierSse2Kernels() { return nullptr; }

#endif
