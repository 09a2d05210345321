/*
 * Replaces each of a user's keyword frames by a mean from the reference mixture, scores that mean
 * against both mixtures and averages the scores. ExpectedImpostorScore checks the shapes first,
 * because the helpers index the arrays by the mixture's counts without checks of their own.
 * BestComponent then picks the mean and FrameLogLikelihoodRatio scores it; no state is kept
 * between calls.
 */
#include "training/expected_impostor_score.h"

#include <algorithm>
#include <vector>

namespace kx {

namespace {

constexpr float kFeatureScale = 2048.0f;  // features are Q11

// The best component's log-likelihood, -0.5 (g + sum (x - mu)^2 lambda), as
// the verifier takes it (the best component, not the sum).
float BestLogLikelihood(const GaussianMixture& mixture, const float* frame) {
    float best = -1.0e30f;
    for (uint32_t i = 0; i < mixture.component_count; ++i)
        best = std::max(best, ComponentLogLikelihood(mixture, i, frame));
    return best;
}

// The component with the highest log-likelihood (the first of equal ones).
uint32_t BestComponent(const GaussianMixture& mixture, const float* frame) {
    uint32_t best = 0;
    float bestValue = -1.0e30f;
    for (uint32_t i = 0; i < mixture.component_count; ++i) {
        const float value = ComponentLogLikelihood(mixture, i, frame);
        if (value > bestValue) {
            bestValue = value;
            best = i;
        }
    }
    return best;
}

// Zero components are refused because BestComponent would still return 0, an index with no mean
// row behind it.
bool WellFormed(const GaussianMixture& m) {
    const size_t c = m.component_count, d = m.feature_dim;
    return c != 0 && m.weights.size() == c && m.means.size() == c * d && m.precisions.size() == c * d;
}

}  // namespace

float FrameLogLikelihoodRatio(const GaussianMixture& user, const GaussianMixture& reference, const float* frame) {
    return BestLogLikelihood(user, frame) - BestLogLikelihood(reference, frame);
}

std::optional<float> ExpectedImpostorScore(const GaussianMixture& user, const GaussianMixture& reference,
                                           const FeatureMatrix& keywordFrames) {
    // The frame loop relies on these checks: a shared dimension lets a reference mean be scored by
    // the user mixture, and a non-empty matrix keeps the final division from being by zero.
    if (!WellFormed(user) || !WellFormed(reference) || user.feature_dim != reference.feature_dim ||
        reference.feature_dim > uint32_t(FEATURE_DIMENSION) || keywordFrames.Empty()) {
        return std::nullopt;
    }
    const uint32_t d = reference.feature_dim;
    std::vector<float> x(d);
    double sum = 0.0;
    for (const FeatureVector& frame : keywordFrames) {
        for (uint32_t k = 0; k < d; ++k) x[k] = float(frame.values[k]) / kFeatureScale;
        // Means lie row by row, so with d = 39 component 2 starts at index 78.
        const float* average = &reference.means[size_t(BestComponent(reference, x.data())) * d];
        sum += double(FrameLogLikelihoodRatio(user, reference, average));
    }
    return float(sum / double(keywordFrames.Size()));
}

}  // namespace kx
