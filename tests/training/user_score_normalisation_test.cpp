// Per-user normalisation of the user level table: each user's table starts
// from the score an average other speaker gets against that user's pair
// (ExpectedImpostorScore), so one configured level means about the same
// false accepts for every user.
//
// The impostor test is a simulation with mixtures of the real shape (39
// dimensions): a background mixture stands for the keyword's speakers, two
// users adapt their means away from it, and many simulated other speakers
// (the background's means moved by a speaker offset of their own, plus frame
// noise) say the keyword's sounds in order. Their scores are the verifier's
// frame ratios averaged over the keyword, and the keyword's statistics are
// the pooled impostor mean and deviation, as the builder measures them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/parameter_store.h"
#include "training/expected_impostor_score.h"
#include "training/training_feature_stream.h"
#include "training/user_level_table.h"

namespace kx {
namespace {

constexpr uint32_t kDim = 39;
constexpr uint32_t kComponents = 8;
constexpr int kFramesPerSound = 5;  // the keyword: each component's sound for 5 frames, in order
constexpr float kNoLowest = 1.0e20f;

// A deterministic normal variate (Box-Muller over the generator's bits).
class Normal {
public:
    explicit Normal(uint32_t seed) : engine_(seed) {}
    float operator()() {
        const double u1 = (double(engine_() >> 11) + 0.5) / 9007199254740992.0;
        const double u2 = (double(engine_() >> 11) + 0.5) / 9007199254740992.0;
        return float(std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2));
    }

private:
    std::mt19937_64 engine_;
};

GaussianMixture Background(Normal& normal) {
    GaussianMixture m;
    m.component_count = kComponents;
    m.feature_dim = kDim;
    m.weights.assign(kComponents, 0.0f);
    m.precisions.assign(size_t(kComponents) * kDim, 1.0f);
    for (uint32_t i = 0; i < kComponents * kDim; ++i) m.means.push_back(2.0f * normal());
    return m;
}

// The background with its means moved by `scale` along a direction of the
// user's own, and its constants lowered by `raise` (every frame's ratio rises
// by raise / 2: the user's scores, own and others', all lie higher).
GaussianMixture Adapted(const GaussianMixture& background, float scale, float raise, Normal& normal) {
    GaussianMixture m = background;
    for (float& mean : m.means) mean += scale * normal();
    for (float& w : m.weights) w -= raise;
    return m;
}

// One utterance of the keyword: each sound around `centres`' component mean,
// moved by the speaker's `offsets`, with unit frame noise.
std::vector<std::vector<float>> Utterance(const GaussianMixture& centres, const std::vector<float>& offsets,
                                          Normal& normal) {
    std::vector<std::vector<float>> frames;
    for (uint32_t c = 0; c < kComponents; ++c) {
        for (int f = 0; f < kFramesPerSound; ++f) {
            std::vector<float> x(kDim);
            for (uint32_t d = 0; d < kDim; ++d)
                x[d] = centres.means[size_t(c) * kDim + d] + offsets[size_t(c) * kDim + d] + normal();
            frames.push_back(x);
        }
    }
    return frames;
}

float Score(const GaussianMixture& user, const GaussianMixture& reference,
            const std::vector<std::vector<float>>& frames) {
    double sum = 0.0;
    for (const std::vector<float>& x : frames) sum += FrameLogLikelihoodRatio(user, reference, x.data());
    return float(sum / double(frames.size()));
}

FeatureMatrix Q11(const std::vector<std::vector<float>>& frames) {
    FeatureMatrix matrix;
    for (const std::vector<float>& x : frames) {
        FeatureVector v{};
        for (uint32_t d = 0; d < kDim; ++d) v.values[d] = int16_t(std::lround(x[d] * 2048.0f));
        matrix.PushBack(v);
    }
    return matrix;
}

struct SimulatedUser {
    GaussianMixture mixture;
    float centre = 0.0f;
    std::vector<float> impostorScores;
};

// A user with the given adaptation (its direction drawn from `user_seed`),
// enrolled on an utterance of their own, and 2000 other speakers (drawn from
// `others_seed`) scored against them.
SimulatedUser Simulate(const GaussianMixture& background, float scale, float raise, uint32_t user_seed,
                       uint32_t others_seed) {
    Normal own(user_seed);
    SimulatedUser user;
    user.mixture = Adapted(background, scale, raise, own);
    const std::vector<float> none(size_t(kComponents) * kDim, 0.0f);
    const std::optional<float> centre =
        ExpectedImpostorScore(user.mixture, background, Q11(Utterance(user.mixture, none, own)));
    Normal normal(others_seed);
    EXPECT_TRUE(centre.has_value());
    user.centre = centre.value_or(0.0f);
    for (int speaker = 0; speaker < 2000; ++speaker) {
        std::vector<float> offsets(size_t(kComponents) * kDim);
        for (float& o : offsets) o = normal();
        user.impostorScores.push_back(Score(user.mixture, background, Utterance(background, offsets, normal)));
    }
    return user;
}

struct KeywordStatistics {
    float mean;
    float deviation;
};

KeywordStatistics Pooled(const std::vector<const SimulatedUser*>& users) {
    double sum = 0.0, sum2 = 0.0;
    size_t n = 0;
    for (const SimulatedUser* u : users) {
        for (float s : u->impostorScores) {
            sum += s;
            sum2 += double(s) * s;
            ++n;
        }
    }
    const double mean = sum / double(n);
    return {float(mean), float(std::sqrt(sum2 / double(n) - mean * mean))};
}

// The share of the user's impostors accepted at `level`: a score above the
// table's threshold there.
double FalseAccepts(const SimulatedUser& user, const std::array<float, kUserLevelCount>& table, int level) {
    size_t accepted = 0;
    for (float s : user.impostorScores) accepted += table[size_t(level)] < s ? 1 : 0;
    return double(accepted) / double(user.impostorScores.size());
}

std::array<float, kUserLevelCount> Table(float start, float deviation) {
    return UserLevelTable({start, deviation, kNoLowest, 60, 99, 2.0f});
}

// Two users whose raw scores lie apart (adapted alike, but one's scores are
// all 2 higher, own and others'): with one table for every user (the
// keyword's mean) they get very different false accepts at the levels below
// 60. With each table started from the user's own impostor centre
// (sml_user_score_centre_weight 1) they get about the same.
TEST(UserScoreNormalisation, AHighAndALowScoringUserGetTheSameFalseAccepts) {
    Normal normal(7);
    const GaussianMixture background = Background(normal);
    const SimulatedUser low = Simulate(background, 0.4f, 0.0f, 11, 101);
    const SimulatedUser high = Simulate(background, 0.4f, 4.0f, 11, 102);
    const KeywordStatistics keyword = Pooled({&low, &high});
    EXPECT_NEAR(high.centre - low.centre, 2.0f, 0.5f) << "the centres follow the raw scores";

    const ParameterStore full({{"sml_user_score_centre_weight", ParameterEntry::Float(1.0f)}});
    for (int level : {40, 55}) {
        const auto shared = Table(keyword.mean, keyword.deviation);
        auto own = [&](const SimulatedUser& user, const ParameterStore& store) {
            return Table(UserTableStart(keyword.mean, keyword.deviation, kNoLowest, user.centre, store),
                         keyword.deviation);
        };
        const double lowShared = FalseAccepts(low, shared, level);
        const double highShared = FalseAccepts(high, shared, level);
        const double lowFull = FalseAccepts(low, own(low, full), level);
        const double highFull = FalseAccepts(high, own(high, full), level);
        const std::string seen = "level " + std::to_string(level) + ": one table: low " + std::to_string(lowShared) +
                                 ", high " + std::to_string(highShared) + "; centred: low " + std::to_string(lowFull) +
                                 ", high " + std::to_string(highFull);
        EXPECT_GT(highShared - lowShared, 0.03) << seen << " (one table fits neither user)";
        EXPECT_LT(std::fabs(highFull - lowFull), 0.3 * (highShared - lowShared)) << seen;
        EXPECT_LT(std::fabs(highFull - lowFull), 0.035) << seen;
        EXPECT_GT(lowFull, 0.005) << seen << " (the levels keep a meaning)";
    }
}

// Where the table starts, case by case.
TEST(UserScoreNormalisation, TheTableStart) {
    const ParameterStore defaults({});
    const ParameterStore off({{"sml_user_score_centre_weight", ParameterEntry::Float(0.0f)}});
    const ParameterStore full({{"sml_user_score_centre_weight", ParameterEntry::Float(1.0f)}});
    const ParameterStore wider({{"sml_user_score_centre_weight", ParameterEntry::Float(1.0f)},
                                {"sml_user_score_centre_coef_of_sigma", ParameterEntry::Float(1.5f)}});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::optional<float> centre;
        float lowest;
        const ParameterStore* store;
        float start;
    };
    // keyword mean -10, deviation 2: the centre less 0.8 deviations, and
    // half way there by default
    const Case cases[] = {
        {"no centre: the keyword's mean", std::nullopt, kNoLowest, &defaults, -10.0f},
        {"an unusable centre: the keyword's mean", nan, kNoLowest, &defaults, -10.0f},
        {"half way to the centre less 0.8 deviations", -7.0f, kNoLowest, &defaults, -9.3f},
        {"all the way", -7.0f, kNoLowest, &full, -8.6f},
        {"a centre below the keyword's mean", -14.0f, kNoLowest, &defaults, -12.8f},
        {"switched off", -7.0f, kNoLowest, &off, -10.0f},
        {"another offset", -6.0f, kNoLowest, &wider, -9.0f},
        {"lowered for the own recordings, but not below the keyword's mean", -7.0f, -6.5f, &full, -10.0f},
        {"lowered so the own recordings clear level 59", -7.0f, -5.0f, &full, -9.0f},
        {"own recordings above the first segment: untouched", -7.0f, 0.0f, &full, -8.6f},
        {"a low start is never raised for them", -14.0f, -20.0f, &defaults, -12.8f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(UserTableStart(-10.0f, 2.0f, c.lowest, c.centre, *c.store), c.start) << c.what;
}

// The centre of an adapted user lies below zero by about half the squared
// distance the adaptation moved the means, over the keyword's sounds; an
// unadapted pair's is zero. Mixtures that do not match give none.
TEST(ExpectedImpostorScore, HalfTheSquaredAdaptationDistance) {
    Normal normal(3);
    const GaussianMixture background = Background(normal);
    const std::vector<float> none(size_t(kComponents) * kDim, 0.0f);
    const FeatureMatrix frames = Q11(Utterance(background, none, normal));
    EXPECT_NEAR(ExpectedImpostorScore(background, background, frames).value(), 0.0f, 1e-5f);

    // Every mean of component 0 moved by 0.5: distance 39 * 0.25 for the
    // frames of that sound, 1/8 of the keyword.
    GaussianMixture user = background;
    for (uint32_t d = 0; d < kDim; ++d) user.means[d] += 0.5f;
    EXPECT_NEAR(ExpectedImpostorScore(user, background, frames).value(), -0.5f * 39 * 0.25f / 8, 0.05f);

    GaussianMixture narrower = background;
    narrower.feature_dim = kDim - 1;
    narrower.means.resize(size_t(kComponents) * (kDim - 1));
    narrower.precisions.resize(size_t(kComponents) * (kDim - 1));
    EXPECT_FALSE(ExpectedImpostorScore(user, narrower, frames).has_value()) << "different dimensions";
    EXPECT_FALSE(ExpectedImpostorScore(user, background, FeatureMatrix{}).has_value()) << "no frame";
    GaussianMixture broken = background;
    broken.means.pop_back();
    EXPECT_FALSE(ExpectedImpostorScore(broken, background, frames).has_value()) << "arrays of the wrong length";
}

}  // namespace
}  // namespace kx
