/* The user score an average other speaker would get against a trained
 * (user, keyword) pair, estimated at enrollment from the model alone.
 *
 * The pair's reference mixture stands for the keyword's speakers at large
 * (it starts as the keyword's background mixture, trained over many
 * speakers' keyword frames, and training moves it only slightly). Each of
 * the user's own keyword frames is replaced by the mean of the reference
 * component that explains it best: the same sound as an average speaker
 * says it. Those frames are scored as the verifier scores a frame (the best
 * user component's log-likelihood minus the best reference component's) and
 * averaged, as the verifier averages a keyword. For means adapted away from
 * a shared background this is the centre of the scores other speakers get,
 * about minus half the adaptation's squared distance over the keyword's
 * sounds: a user whose model moved far gets a lower impostor centre than one
 * whose model barely moved, and the level table follows. */
#ifndef KXVEDRA_TRAINING_EXPECTED_IMPOSTOR_SCORE_H
#define KXVEDRA_TRAINING_EXPECTED_IMPOSTOR_SCORE_H

#include <optional>

#include "training/mixture_adapter.h"
#include "training/training_feature_stream.h"

namespace kx {

// None when a mixture's arrays do not fit its counts, the two differ in
// dimension or have more than 39, or there is no frame.
std::optional<float> ExpectedImpostorScore(const GaussianMixture& user, const GaussianMixture& reference,
                                           const FeatureMatrix& keywordFrames);

// The verifier's score of one frame in real units: the best user component's
// log-likelihood minus the best reference component's.
float FrameLogLikelihoodRatio(const GaussianMixture& user, const GaussianMixture& reference, const float* frame);

}  // namespace kx

#endif
