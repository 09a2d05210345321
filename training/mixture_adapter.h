/* MixtureAdapter: adapts the means of one Gaussian mixture of a (user,
 * keyword) pair to a user's feature frames.
 *
 * Frames are accumulated into per-component statistics with the mixture's
 * posteriors; Adapt then moves the means, either to the maximum a posteriori
 * estimate with relevance factor tau (step > 0) or by `step` along the
 * likelihood gradient (step <= 0). Constants and precisions never change.
 *
 * Training adapts the pair's first (user) mixture with step 1 and its second
 * mixture with step -0.001, which moves it slightly away from the user. */
#ifndef KXVEDRA_TRAINING_MIXTURE_ADAPTER_H
#define KXVEDRA_TRAINING_MIXTURE_ADAPTER_H

#include <cstdint>
#include <vector>

#include "common/sample_buffer.h"
#include "engine/frontend/feature_config.h"
#include "model/sound_model.h"

namespace kx {

// The real-valued form of a pair mixture, as the sound model gives it: per
// component a constant g (weight and normalisation folded into one term), a
// mean vector and a precision (inverse variance) vector of feature_dim values.
using GaussianMixture = MixtureValues;

// Component i's log-likelihood of frame x (feature_dim values):
// -0.5 (g + sum (x - mu)^2 lambda).
float ComponentLogLikelihood(const GaussianMixture& mixture, uint32_t i, const float* x);

struct ComponentStats {
    float occupancy = 0.0f;            // n: sum of the posteriors
    std::vector<float> sumX{};         // sum of gamma * x
    std::vector<float> sumX2{};        // sum of gamma * x^2
    std::vector<float> sumGradient{};  // sum of gamma * (x - mu) * lambda
};

class MixtureAdapter {
public:
    explicit MixtureAdapter(float relevance) : relevance_(relevance) {}

    // Takes a copy of the mixture and resets the statistics. False for a
    // mixture whose shape the feature vectors cannot fill (more than 39
    // dimensions, or arrays of the wrong length).
    bool Load(const GaussianMixture& mixture);

    // One feature vector of 39 values in Q11.
    void Accumulate(const int16_t features[FEATURE_DIMENSION]);

    // Moves the means by the accumulated statistics (see above).
    void Adapt(float step);

    // The mixture with its current means.
    const GaussianMixture& Store() const { return mixture_; }
    const ComponentStats& Stats(uint32_t component) const { return stats_[component]; }

private:
    float relevance_;
    GaussianMixture mixture_{};
    std::vector<ComponentStats> stats_{};
    std::vector<float> x_{};          // the current frame in real units
    std::vector<float> posterior_{};  // per component
};

// A fresh mean/variance feature stream over the recording's whole frames and
// its drain; every vector goes into both adapters.
void AccumulateRecording(MixtureAdapter& user, MixtureAdapter& second, const SampleBuffer& recording);

}  // namespace kx

#endif
