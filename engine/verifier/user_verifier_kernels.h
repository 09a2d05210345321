// Component distances of the user verifier: the plain loop every target runs
// and the SSE2, AVX2 and NEON kernels that give the same bits.
//
// The distance of component c to a frame is K0 + the sum over 40 lanes of
// sat16((h^2 * precision) >> 23) with h = sat16(mean/2 - x/2), the sum in
// plain (wrapping) 32-bit additions. The vector kernels compute every term
// exactly in 16- and 32-bit lanes:
//
//   h^2 = a * 2^16 + l, with l the low 16 bits of h^2 read as signed and
//   a = (bits 31..16 of h^2) + (bit 15 of h^2), at most 2^14;
//   h^2 * p / 2^16 rounded down = a * p + ((l * p) >> 16), which fits in
//   32 bits (|a * p| <= 2^29); a further arithmetic shift by 7 and a
//   saturating pack to 16 bits give the term.
//
// The (a, (l * p) >> 16) lanes are interleaved and multiplied with
// (precision, 1) pairs in one multiply-add; the pairs are prepared at init in
// the order the interleaving produces (UserPrecisionPairSlot).
#ifndef KXVEDRA_ENGINE_VERIFIER_USER_VERIFIER_KERNELS_H
#define KXVEDRA_ENGINE_VERIFIER_USER_VERIFIER_KERNELS_H

#include <cstdint>

#include "engine/cpu_features.h"

inline constexpr int kUserFeatureLanes = 40;  // 39 features and a zero lane

// The user mixture bank as the kernels read it, prepared from the model.
struct UserDistanceTables {
    const int32_t* consts;           // per component, Q4
    const int16_t* half_means;       // per component 40 lanes: mean >> 1
    const int16_t* precisions;       // per component 40 lanes, Q7
    const int16_t* precision_pairs;  // per component 80: (precision, 1) at 2 * UserPrecisionPairSlot(d)
};

// The verifier's kernel table.
struct UserVerifierKernels {
    const char* name;  // "portable", "sse2", "avx2", "neon"
    // half[d] = features[d] >> 1 for d < 39 (half[39] is left alone).
    void (*halve_features)(const int16_t* features, int16_t* half);
    // Smallest distance over components begin .. end - 1 (begin < end) to
    // the frame whose 40 halved features are given.
    int32_t (*best_distance)(const UserDistanceTables* tables, const int16_t* half_features, uint32_t begin,
                             uint32_t end);
};

// The plain loops (the reference).
const UserVerifierKernels& UserVerifierPortableKernels();

// Each instruction set's kernels, or nullptr where they are not built for
// this target (or, for AVX2, the processor lacks it).
const UserVerifierKernels* UserVerifierSse2Kernels();
const UserVerifierKernels* UserVerifierAvx2Kernels();
const UserVerifierKernels* UserVerifierNeonKernels();

inline constexpr KernelSet<UserVerifierKernels> kUserVerifierKernelSet{
    UserVerifierNeonKernels, UserVerifierAvx2Kernels, UserVerifierSse2Kernels, UserVerifierPortableKernels};

// Where lane d's (precision, 1) pair sits among a component's 40 pairs: the
// interleaving works on 16 lanes at a time in two halves of 8, and takes
// lanes 0-3 with 8-11 and lanes 4-7 with 12-15; lanes 32-39 stay in order.
inline uint32_t UserPrecisionPairSlot(uint32_t d) {
    if (d >= 32) return d;
    static constexpr uint32_t kQuadSlot[4] = {0, 2, 1, 3};
    return (d & ~15u) + 4 * kQuadSlot[(d & 15u) >> 2] + (d & 3u);
}

// half[d] = features[d] >> 1 for the 39 features, and half[39] = 0, with the
// fastest kernel the processor offers.
void UserHalveFeatures(const int16_t* features, int16_t* half);

// UserVerifierKernels::best_distance of the given kernels.
int32_t UserBestDistance(const UserVerifierKernels& kernels, const UserDistanceTables* tables,
                         const int16_t* half_features, uint32_t begin, uint32_t end);

#if KX_HAVE_SSE2
// The SSE2 halving (user_verifier_kernels_sse2.cpp), which AVX2 also runs.
void UserHalveFeaturesSse2(const int16_t* features, int16_t* half);
#endif

#endif
