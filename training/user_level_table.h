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
 * starts (UserTableStart: the user's own impostor centre, or the keyword's
 * mean user score); P1, P2 and c are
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

// Where a user's table starts (level 0). Without an impostor centre, or with
// bNormaliseUserScoreToCentre 0, the keyword's mean user score, the same for
// every user. With one, the centre lowered by
// sml_user_score_centre_coef_of_sigma deviations: the keyword's impostor
// statistics hold for the keyword's speakers at large, but how high another
// speaker scores against a pair depends on how far that pair's model moved
// from the keyword's background, so each user's table starts from that
// user's own impostor centre and one level means about the same false
// accepts for every user. The default 0.8 is where the centre lies on
// average above the keyword's mean (0.5 to 1.0 deviations over the digit
// models measured), so the levels keep their meaning on average. The start
// is lowered where it would put the top of the first segment (start + c
// sigma) above `lowest`, the user's own lowest training score, but not below
// the keyword's mean: a user is never refused their own recordings below
// level 60 by the centring.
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
