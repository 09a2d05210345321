/* The user threshold table of a trained (user, keyword) pair: 100 scores,
 * one per confidence level, in two linear segments.
 *
 *   levels 0 .. P1-1:   from the start m up to m + c * sigma (c deviations
 *                       above it);
 *   levels P1 .. P2-1:  from there to the lowest score that the user's own
 *                       training recordings reached;
 *   level 99:           that lowest score.
 *
 * sigma is the keyword's user score deviation; m is where the user's table
 * starts (UserTableStart: between the keyword's mean user score and the
 * user's own impostor centre); P1, P2 and c are
 * sml_first_user_score_point (60), sml_second_user_score_point (99) and
 * sml_user_score_coef_of_sigma (2.0). */
#ifndef KXVEDRA_TRAINING_USER_LEVEL_TABLE_H
#define KXVEDRA_TRAINING_USER_LEVEL_TABLE_H

#include <array>
#include <cstdint>
#include <optional>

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

// Where a user's table starts (level 0). The keyword's impostor statistics
// (mean m, deviation sigma) hold for the keyword's speakers at large, but how
// high other speakers score against one pair depends on how far that pair's
// model moved from the keyword's background. So the table starts
// sml_user_score_centre_weight (0.5) of the way from m to the user's own
// impostor centre lowered by sml_user_score_centre_coef_of_sigma (0.8)
// deviations, and one level means more nearly the same false accepts for
// every user. 0.8 is where the centre lies above m on average (0.5 to 1.0
// deviations over the digit models measured); the weight takes half of a
// user's difference from that, as the centre is an estimate and the offset
// varies from model to model. Without a usable centre, or with the weight 0,
// the start is m for every user. The start is lowered where it would put the
// top of the first segment (start + c sigma) above `lowest`, the user's own
// lowest training score, but not below m: the centring never refuses a user
// their own recordings below level 60.
float UserTableStart(float keywordMean, float deviation, float lowest, std::optional<float> impostorCentre,
                     const ParameterStore& store = GetParameterStore());

// Writes the table of the pair (keyword, user) into the model's pair
// thresholds, starting from UserTableStart. 2 when the keyword, the user or the pair is missing; the
// model's status when the thresholds cannot be set.
SmlStatus BuildUserLevelTable(SoundModel& model, const char* keyword, const char* user,
                              const BlockVector<float>& scores, std::optional<float> impostorCentre = std::nullopt,
                              const ParameterStore& store = GetParameterStore());

}  // namespace kx

#endif
