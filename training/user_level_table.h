/* The user threshold table of a trained (user, keyword) pair: 100 scores,
 * one per confidence level, in two linear segments.
 *
 *   levels 0 .. P1-1:   from the keyword's mean user score m up to
 *                       m + c * sigma (c deviations above it);
 *   levels P1 .. P2-1:  from there to the lowest score that the user's own
 *                       training recordings reached;
 *   level 99:           that lowest score.
 *
 * m and sigma are the keyword's user score statistics; P1, P2 and c are
 * sml_first_user_score_point (60), sml_second_user_score_point (99) and
 * sml_user_score_coef_of_sigma (2.0). */
#ifndef KXVEDRA_TRAINING_USER_LEVEL_TABLE_H
#define KXVEDRA_TRAINING_USER_LEVEL_TABLE_H

#include <array>
#include <cstdint>

#include "common/block_vector.h"
#include "common/parameter_store.h"
#include "model/sound_model.h"

namespace kx {

inline constexpr int kUserLevelCount = 100;
// The user score the engine reports when it has no user result.
inline constexpr float kNoUserScore = -512.0f;
// The lowest score when no training score exists.
inline constexpr float kNoLowestScore = 1.0e20f;

struct UserLevelShape {
    float mean;              // m
    float deviation;         // sigma
    float lowest;            // the lowest own training score
    int32_t firstPoint;      // P1
    int32_t secondPoint;     // P2
    float sigmaCoefficient;  // c
};

// The table; levels outside both segments stay 0. Points outside 0 .. 100
// are kept inside the table.
std::array<float, kUserLevelCount> UserLevelTable(const UserLevelShape& shape);

// The smallest score above -512, or 1e20 when there is none.
float LowestUserScore(const BlockVector<float>& scores);

// Writes the table of the pair (keyword, user) into the model's pair
// thresholds. 2 when the keyword, the user or the pair is missing; the
// model's status when the thresholds cannot be set.
SmlStatus BuildUserLevelTable(SoundModel& model, const char* keyword, const char* user,
                              const BlockVector<float>& scores, const ParameterStore& store = GetParameterStore());

}  // namespace kx

#endif
