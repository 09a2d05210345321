// Diagonal Gaussians and mixtures in double precision over normalised feature
// frames (1.0 = one deviation of the normaliser), with the fits the keyword
// training needs: one Gaussian from frames, a mixture by k-means and EM, and a
// maximum a posteriori adaptation of a mixture's means.
#ifndef KXVEDRA_BUILDER_GAUSSIANS_H
#define KXVEDRA_BUILDER_GAUSSIANS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kxbuild {

inline constexpr int kFeatureDim = 39;
using FeatureVector = std::array<double, kFeatureDim>;

// A normalised engine frame (Q11) in real units.
FeatureVector FeatureFromQ11(const int16_t* frame_q11);

struct DiagonalGaussian {
    FeatureVector mean{};
    FeatureVector variance{};
    double weight = 1.0;

    // log N(x; mean, variance), the weight left out.
    double LogDensity(const FeatureVector& x) const;
};

struct GaussianMixture {
    std::vector<DiagonalGaussian> components = {};

    // log of the weighted sum of the components.
    double LogLikelihood(const FeatureVector& x) const;
    // The largest weighted component, log(w_c N_c(x)): how the engine scores
    // a mixture.
    double BestComponentLogLikelihood(const FeatureVector& x) const;
};

// The sample mean and variance of `frames`, the variance no lower than `floor`.
DiagonalGaussian FitGaussian(const std::vector<FeatureVector>& frames, double variance_floor);

struct MixtureFitOptions {
    int components = 4;
    int iterations = 20;
    double variance_floor = 0.05;
    uint64_t seed = 1;
    size_t max_frames = 0;  // > 0: fit on that many frames spread evenly over the input
};

// k-means++ seeding, a few k-means passes, then EM. Fewer frames than
// components gives as many components as there are distinct frames.
GaussianMixture FitMixture(const std::vector<FeatureVector>& frames, const MixtureFitOptions& options);

// Maximum a posteriori adaptation of the means only (relevance factor
// `relevance`): mean_c = (relevance * prior_c + sum gamma x) / (relevance + n_c).
GaussianMixture AdaptMeans(const GaussianMixture& prior, const std::vector<FeatureVector>& frames, double relevance);

}  // namespace kxbuild

#endif  // KXVEDRA_BUILDER_GAUSSIANS_H
