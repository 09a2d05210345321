/*
 * Turns the scores of a user's training recordings into the thresholds stored for a (keyword,
 * user) pair. BuildUserLevelTable reads the keyword's score statistics, takes the lowest usable
 * training score, lets UserTableStart choose the value of level 0 and has UserLevelTable draw the
 * two lines. The pair must already be in the model, so this runs after the pair was added.
 */
#include "training/user_level_table.h"

#include <algorithm>
#include <cmath>

#include "common/parameter_defaults.h"
#include "model/sound_model_format.h"

namespace kx {

namespace {
constexpr float kStatsScale = 1048576.0f;  // user score statistics are Q20
}

std::array<float, kUserLevelCount> UserLevelTable(const UserLevelShape& shape) {
    std::array<float, kUserLevelCount> table{};
    const float a = shape.mean;
    const float b = shape.mean + shape.sigmaCoefficient * shape.deviation;
    const int32_t p1 = shape.firstPoint, p2 = shape.secondPoint;
    // With mean 1.0, deviation 0.5, coefficient 2 and P1 60, b is 2.0 and level 30 gets 1.5. A P1
    // of 0 or less skips the loop, so it never divides by zero.
    for (int32_t i = 0; i < std::min(p1, kUserLevelCount); ++i) table[size_t(i)] = a + (b - a) * float(i) / float(p1);
    for (int32_t i = std::max(p1, 0); i < std::min(p2, kUserLevelCount); ++i)
        table[size_t(i)] = b + (shape.lowest - b) * float(i - p1) / float(p2 - p1);
    // The second line would meet the lowest score at i = P2, which its loop excludes, so the last
    // level is set separately.
    table[kUserLevelCount - 1] = shape.lowest;
    return table;
}

float LowestUserScore(const BlockVector<float>& scores) {
    float lowest = kNoLowestScore;
    bool found = false;
    for (float s : scores) {
        // A NaN score fails the first test and is skipped.
        if (s > kNoUserScore && (!found || s < lowest)) {
            lowest = s;
            found = true;
        }
    }
    return lowest;
}

float UserTableStart(float keywordMean, float deviation, float lowest, std::optional<float> impostorCentre,
                     const ParameterStore& store) {
    const float weight = GetFloatParam(store, param::sml_user_score_centre_weight);
    if (!impostorCentre || !std::isfinite(*impostorCentre) || !(weight != 0.0f)) return keywordMean;
    const float centred =
        *impostorCentre - GetFloatParam(store, param::sml_user_score_centre_coef_of_sigma) * deviation;
    // Mean 1.0, deviation 0.5 and centre 2.4 with coefficient 0.8 give a centred value of 2.0;
    // weight 0.5 then puts the start at 1.5.
    const float start = keywordMean + weight * (centred - keywordMean);
    // Never stricter than the user's own training recordings allow at the top
    // of the first segment, unless the keyword's own start already was.
    const float ownTop = lowest - GetFloatParam(store, param::sml_user_score_coef_of_sigma) * deviation;
    // In the same case a lowest score of 2.3 and a first-segment coefficient of 2 give an ownTop
    // of 1.3, so the start drops from 1.5 to 1.3.
    return std::min(start, std::max(keywordMean, ownTop));
}

SmlStatus BuildUserLevelTable(SoundModel& model, const char* keyword, const char* user,
                              const BlockVector<float>& scores, std::optional<float> impostorCentre,
                              const ParameterStore& store) {
    const int32_t k = model.KeywordIndex(keyword);
    const int32_t u = model.UserIndex(user);
    if (k < 0 || u < 0) return SML_STATUS_BAD_ARGUMENT;
    const int32_t pair = model.PairOrdinal(k, u);
    if (pair < 0) return SML_STATUS_BAD_ARGUMENT;

    UserScoreStats stats{};
    model.UserScoreStatistics(k, &stats);
    const float keywordMean = float(UserScoreStatsMeanQ20(stats)) / kStatsScale;
    const float deviation = float(UserScoreStatsDeviationQ20(stats)) / kStatsScale;
    const float lowest = LowestUserScore(scores);
    const UserLevelShape shape{UserTableStart(keywordMean, deviation, lowest, impostorCentre, store),
                               deviation,
                               lowest,
                               GetIntParam(store, param::sml_first_user_score_point),
                               GetIntParam(store, param::sml_second_user_score_point),
                               GetFloatParam(store, param::sml_user_score_coef_of_sigma)};
    const std::array<float, kUserLevelCount> table = UserLevelTable(shape);
    return model.SetPairThresholds(pair, table.data(), kUserLevelCount);
}

}  // namespace kx
