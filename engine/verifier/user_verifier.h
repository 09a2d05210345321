// User verification scoring: for every trained (user, keyword) entry, the
// per-frame log-likelihood ratio of its user mixture against its reference
// mixture, kept in a ring long enough for the longest keyword plus its
// end-detection wait, and averaged over a keyword's span on request.
#ifndef KXVEDRA_ENGINE_VERIFIER_USER_VERIFIER_H
#define KXVEDRA_ENGINE_VERIFIER_USER_VERIFIER_H

#include <cstddef>
#include <cstdint>

#include "engine/buffer_carver.h"
#include "engine/engine_model.h"
#include "engine/verifier/user_verifier_kernels.h"

struct UserHypothesis {
    int16_t score;     // 4 x the mean ratio over the span, Q6; -32768 when none
    uint8_t accepted;  // above the entry's threshold
};

struct UserVerifier {
    const EngineModel* model;
    uint32_t entry_count;    // P
    uint32_t mixture_count;  // gmm_count
    int32_t ring_length;     // Wu

    // Working-buffer arrays, in the order they are placed.
    int16_t* threshold_index;    // P
    int16_t* score_ring;         // P x Wu, entry-major
    uint16_t* component_offset;  // gmm_count + 1: components of g are offset[g] .. offset[g + 1] - 1
    int16_t* cached_score;       // gmm_count; 32767 until scored in this step
    // Tables prepared from the model for the step.
    int16_t* entry_keyword;              // P
    uint16_t* user_mixture;              // P
    uint16_t* reference_mixture;         // P
    int32_t* consts;                     // component_count, Q4
    int16_t* half_means;                 // component_count x 40: mean >> 1
    int16_t* precisions;                 // component_count x 40, Q7
    int16_t* precision_pairs;            // component_count x 80: (precision, 1) pairs for the vector kernels
    const UserVerifierKernels* kernels;  // the fastest the processor offers

    int32_t position;       // slot for the next frame
    int32_t frames_stored;  // valid frames in the ring, at most Wu
    int16_t half_features[kUserFeatureLanes];
};

int UserVerifierGetBufferSize(const EngineModel* model, size_t* size);

// kEngineOk, or kEngineFailed when the layout and the size disagree or the
// model's pair tables cannot be followed safely.
int UserVerifierInit(UserVerifier* verifier, const EngineModel* model, const uint8_t* sensitivities, void* buffer,
                     size_t size);

int UserVerifierReset(UserVerifier* verifier);

// Threshold index of entry j = sensitivity * Lu / 100, at most Lu - 1.
void UserVerifierSetSensitivities(UserVerifier* verifier, const uint8_t* sensitivities);

// Scores every entry on one frame of 39 normalised features and stores the
// ratios. kEngineOk.
int UserVerifierStep(UserVerifier* verifier, const int16_t* features);

// 1 if some user has an entry for keyword k.
int UserVerifierHasEntries(const UserVerifier* verifier, int32_t keyword);

// 1 if some entry of keyword k is accepted.
int UserVerifierAnyAccepted(const UserVerifier* verifier, const UserHypothesis* hypotheses, int32_t keyword);

// Scores keyword k's entries over span frames ending offset frames before the
// newest stored frame; fills their hypotheses and the any-accepted flag.
void UserVerifierDecide(const UserVerifier* verifier, int32_t keyword, int32_t span, int32_t offset,
                        UserHypothesis* hypotheses, uint8_t* any_accepted);

// Accepted entry with the highest confidence level (the lowest index on a
// tie); 0 when none is accepted.
int32_t UserVerifierBestEntry(const UserVerifier* verifier, const UserHypothesis* hypotheses);

// Confidence level of a user score: the largest i < Lu with score >= the
// entry's threshold i, or 0.
uint8_t UserVerifierLevel(const UserVerifier* verifier, int32_t entry, int16_t score);

// Score of mixture g on the current frame (cached for the step).
int16_t UserMixtureScore(UserVerifier* verifier, uint32_t g);

// Distance of component c to the current frame: K0 + the sum over the 40
// lanes of sat16((h^2 * precision) >> 23), h = sat16(mean/2 - x/2). The
// fastest kernel the processor offers, or with `portable` the plain loop
// every target runs; both give the same value.
int32_t UserComponentDistance(const UserVerifier* verifier, uint32_t c, bool portable);

// The same with the given kernels (engine/verifier/user_verifier_kernels.h).
int32_t UserComponentDistanceWith(const UserVerifier* verifier, uint32_t c, const UserVerifierKernels& kernels);

#endif
