/*
 * Gathers posterior-weighted sums over feature frames and moves a mixture's means by them. The
 * order is Load, Accumulate for each frame, then Adapt. Accumulate reads the means without moving
 * them, so every frame is judged by the same mixture. Adapt leaves the sums in place, so calling
 * it again applies the same frames again until Load clears them.
 */
#include "training/mixture_adapter.h"

#include <algorithm>
#include <cmath>

#include "training/training_feature_stream.h"

namespace kx {

namespace {
constexpr float kLowestLogLikelihood = -1.0e10f;
constexpr float kMinimumOccupancy = 1e-10f;
constexpr float kFeatureScale = 2048.0f;  // Q11
}  // namespace

bool MixtureAdapter::Load(const GaussianMixture& mixture) {
    const size_t c = mixture.component_count, d = mixture.feature_dim;
    // Checked before anything is assigned, so a refused mixture leaves the adapter's earlier
    // mixture and sums intact.
    if (d > size_t(FEATURE_DIMENSION) || mixture.weights.size() != c || mixture.means.size() != c * d ||
        mixture.precisions.size() != c * d) {
        return false;
    }
    mixture_ = mixture;
    stats_.assign(c, ComponentStats{0.0f, std::vector<float>(d), std::vector<float>(d), std::vector<float>(d)});
    x_.assign(d, 0.0f);
    posterior_.assign(c, 0.0f);
    return true;
}

float ComponentLogLikelihood(const GaussianMixture& mixture, uint32_t i, const float* x) {
    const uint32_t d = mixture.feature_dim;
    const float* mu = &mixture.means[size_t(i) * d];
    const float* lambda = &mixture.precisions[size_t(i) * d];
    float distance = 0.0f;
    for (uint32_t k = 0; k < d; ++k) {
        const float diff = x[k] - mu[k];
        distance += diff * diff * lambda[k];
    }
    // The constant sits inside the bracket, so a larger one lowers the result: g = 2 and distance
    // 4 give -3.
    return -0.5f * (mixture.weights[i] + distance);
}

void MixtureAdapter::Accumulate(const int16_t features[FEATURE_DIMENSION]) {
    const uint32_t c = mixture_.component_count, d = mixture_.feature_dim;
    if (c == 0) return;
    for (uint32_t k = 0; k < d; ++k) x_[k] = float(features[k]) / kFeatureScale;

    // Log-likelihood of each component, then posteriors relative to the best.
    float best = kLowestLogLikelihood;
    for (uint32_t i = 0; i < c; ++i) {
        posterior_[i] = ComponentLogLikelihood(mixture_, i, x_.data());
        best = std::max(best, posterior_[i]);
    }
    float total = 0.0f;
    // Subtracting the best keeps the exponentials in float range. Values of -200 and -201 would
    // both underflow to 0; here they become 1 and 0.368, then posteriors 0.731 and 0.269.
    for (uint32_t i = 0; i < c; ++i) {
        posterior_[i] = std::exp(posterior_[i] - best);
        total += posterior_[i];
    }
    // The total can be 0 when all values lie far below the -1e10 floor; the frame then adds
    // nothing.
    if (total > 0.0f) {
        for (uint32_t i = 0; i < c; ++i) posterior_[i] /= total;
    }

    for (uint32_t i = 0; i < c; ++i) {
        const float gamma = posterior_[i];
        const float* mu = &mixture_.means[size_t(i) * d];
        const float* lambda = &mixture_.precisions[size_t(i) * d];
        ComponentStats& s = stats_[i];
        for (uint32_t k = 0; k < d; ++k) {
            s.sumX[k] += gamma * x_[k];
            s.sumX2[k] += gamma * x_[k] * x_[k];
            s.sumGradient[k] += gamma * (x_[k] - mu[k]) * lambda[k];
        }
        s.occupancy += gamma;
    }
}

void MixtureAdapter::Adapt(float step) {
    const uint32_t c = mixture_.component_count, d = mixture_.feature_dim;
    for (uint32_t i = 0; i < c; ++i) {
        const ComponentStats& s = stats_[i];
        float* mu = &mixture_.means[size_t(i) * d];
        // Only the sign of a positive step matters here, not its size. With tau 10, prior mean 1,
        // occupancy 30 and sumX 60, the mean becomes (10 + 60) / 40 = 1.75.
        if (step > 0.0f) {
            // Maximum a posteriori: the prior mean weighs as tau frames.
            const float weight = s.occupancy + relevance_;
            if (weight > 0.0f) {
                for (uint32_t k = 0; k < d; ++k) mu[k] = (relevance_ * mu[k] + s.sumX[k]) / weight;
            }
        } else if (s.occupancy > kMinimumOccupancy) {
            // Dividing by the occupancy averages the gradient, so the move does not grow with the
            // number of frames. A step of -0.001 with sum 50 and occupancy 10 shifts the mean by
            // -0.005.
            for (uint32_t k = 0; k < d; ++k) mu[k] += step * s.sumGradient[k] / s.occupancy;
        }
    }
}

void AccumulateRecording(MixtureAdapter& user, MixtureAdapter& second, const SampleBuffer& recording) {
    TrainingFeatureStream stream;
    FeatureVector vector;
    const uint32_t frames = recording.Count() / 160;
    for (uint32_t f = 0; f < frames; ++f) {
        if (stream.Step(recording.Samples() + size_t(f) * 160, kFeatureStreamMeanVariance, &vector) !=
            FeatureStreamStatus::Pending) {
            user.Accumulate(vector.values);
            second.Accumulate(vector.values);
        }
    }
    // A null frame draws out the vectors the stream still holds; without this loop the recording's
    // last ones would be missing from both adapters.
    while (stream.Step(nullptr, kFeatureStreamMeanVariance, &vector) == FeatureStreamStatus::Vector) {
        user.Accumulate(vector.values);
        second.Accumulate(vector.values);
    }
}

}  // namespace kx
