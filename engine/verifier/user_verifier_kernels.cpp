/*
 * Provides the plain integer loops for halving a frame and finding the smallest component
 * distance, plus the two entry points that dispatch to a kernel table. UserHalveFeatures uses the
 * table selected for the processor, while UserBestDistance runs the table its caller passes and
 * expects the halved frame as input.
 */
#include "engine/verifier/user_verifier_kernels.h"

#include <cstddef>

#include "engine/fixed_point.h"

namespace {

/* Distance of one component with the basic operators: the reference every
 * kernel must equal. */
int32_t DistancePortable(const UserDistanceTables* t, const int16_t* half_features, uint32_t c) {
    const int16_t* mean = t->half_means + size_t{c} * kUserFeatureLanes;
    const int16_t* precision = t->precisions + size_t{c} * kUserFeatureLanes;
    // Summed as unsigned because wrapping is intended and signed overflow would be undefined.
    uint32_t sum = static_cast<uint32_t>(t->consts[c]);
    for (int d = 0; d < kUserFeatureLanes; ++d) {
        const int16_t h = fx::sub(mean[d], half_features[d]);
        // With h = 1000 and precision 128 the product is 128000000, and the shift by 23 leaves 15.
        const int64_t term = fx::Mpy_32_16_exact(fx::L_mult0(h, h), precision[d]) >> 23; /* exact 48-bit product */
        sum += static_cast<uint32_t>(static_cast<int32_t>(fx::saturate(fx::L_saturate(term))));
    }
    return static_cast<int32_t>(sum);
}

// The first component is read unconditionally, so the range must not be empty.
int32_t BestPortable(const UserDistanceTables* t, const int16_t* half_features, uint32_t begin, uint32_t end) {
    int32_t best = DistancePortable(t, half_features, begin);
    for (uint32_t c = begin + 1; c < end; ++c) {
        const int32_t e = DistancePortable(t, half_features, c);
        if (e < best) best = e;
    }
    return best;
}

void HalvePortable(const int16_t* features, int16_t* half) {
    for (int d = 0; d < 39; ++d) half[d] = static_cast<int16_t>(features[d] >> 1);
}

constexpr UserVerifierKernels kPortable = {"portable", HalvePortable, BestPortable};

}  // namespace

const UserVerifierKernels& UserVerifierPortableKernels() { return kPortable; }

void UserHalveFeatures(const int16_t* features, int16_t* half) {
    SelectedKernels(kUserVerifierKernelSet).halve_features(features, half);
    // Distances read 40 lanes but the halving fills 39, so the last one is cleared here.
    half[39] = 0;
}

int32_t UserBestDistance(const UserVerifierKernels& kernels, const UserDistanceTables* tables,
                         const int16_t* half_features, uint32_t begin, uint32_t end) {
    return kernels.best_distance(tables, half_features, begin, end);
}
