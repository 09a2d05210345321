#include "training/user_level_table.h"

#include <algorithm>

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
    for (int32_t i = 0; i < std::min(p1, kUserLevelCount); ++i) table[size_t(i)] = a + (b - a) * float(i) / float(p1);
    for (int32_t i = std::max(p1, 0); i < std::min(p2, kUserLevelCount); ++i)
        table[size_t(i)] = b + (shape.lowest - b) * float(i - p1) / float(p2 - p1);
    table[kUserLevelCount - 1] = shape.lowest;
    return table;
}

float LowestUserScore(const BlockVector<float>& scores) {
    float lowest = kNoLowestScore;
    bool found = false;
    for (float s : scores) {
        if (s > kNoUserScore && (!found || s < lowest)) {
            lowest = s;
            found = true;
        }
    }
    return lowest;
}

SmlStatus BuildUserLevelTable(SoundModel& model, const char* keyword, const char* user,
                              const BlockVector<float>& scores, const ParameterStore& store) {
    const int32_t k = model.keyword_index(keyword);
    const int32_t u = model.user_index(user);
    if (k < 0 || u < 0) return SML_STATUS_BAD_ARGUMENT;
    const int32_t pair = model.pair_ordinal(k, u);
    if (pair < 0) return SML_STATUS_BAD_ARGUMENT;

    UserScoreStats stats{};
    model.user_score_statistics(k, &stats);
    const UserLevelShape shape{float(user_score_stats_mean_q20(stats)) / kStatsScale,
                               float(user_score_stats_deviation_q20(stats)) / kStatsScale,
                               LowestUserScore(scores),
                               GetIntParam(store, param::sml_first_user_score_point),
                               GetIntParam(store, param::sml_second_user_score_point),
                               GetFloatParam(store, param::sml_user_score_coef_of_sigma)};
    const std::array<float, kUserLevelCount> table = UserLevelTable(shape);
    return model.set_pair_thresholds(pair, table.data(), kUserLevelCount);
}

}  // namespace kx
