// What the keyword trainer produces: a model that decodes and carries what
// was trained, states that follow the keyword's segments and favour their
// own frames on held-out audio (scored in double precision here, apart from
// the engine), rows that compute the Gaussians they were made from, and
// thresholds and pair mixtures that separate what they should.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "model/sound_model_handle.h"
#include "model/sound_model_references.h"
#include "tests/support/keyword_trainer.h"
#include "tests/support/owned_model_handle.h"

namespace kxtest {
namespace {

constexpr uint32_t kHeldOutSeed = 1000;  // held-out audio; training audio uses seeds from 2^30 up

using Handle = kxtest::OwnedModelHandle;

Handle Decode(const std::vector<uint8_t>& blob, ModelStatus* status) {
    Handle handle(SoundModelHandleCreate());
    *status = SoundModelDecode(handle.get(), blob.data(), static_cast<uint32_t>(blob.size()));
    return handle;
}

// Frames of a held-out utterance, cut into `parts` even pieces as the trainer cuts.
std::vector<std::vector<FeatureVector>> EvenCut(const TrainedModel& model, const SyntheticStream& stream, int parts) {
    const std::vector<NormalisedFrame> frames = NormalisedFeatures(stream.samples, model.search_kind);
    const FrameSpan span = FramesCentredIn(stream.keyword_begin, stream.keyword_end);
    std::vector<std::vector<FeatureVector>> pieces(static_cast<size_t>(parts));
    const int n = span.size();
    for (int s = 0; s < parts; ++s) {
        for (int f = span.first + n * s / parts; f < span.first + n * (s + 1) / parts; ++f) {
            pieces[static_cast<size_t>(s)].push_back(FeatureFromQ11(frames[static_cast<size_t>(f)].data()));
        }
    }
    return pieces;
}

FeatureVector MeanOf(const std::vector<FeatureVector>& frames) {
    FeatureVector mean{};
    for (const FeatureVector& x : frames) {
        for (int d = 0; d < kFeatureDim; ++d) mean[d] += x[d] / static_cast<double>(frames.size());
    }
    return mean;
}

double Distance(const FeatureVector& a, const FeatureVector& b) {
    double sum = 0.0;
    for (int d = 0; d < kFeatureDim; ++d) sum += (a[d] - b[d]) * (a[d] - b[d]);
    return std::sqrt(sum);
}

// One model with two users, trained once for the whole suite.
class KeywordTrainerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        model_ = new TrainedModel(TrainKeywordModel({.keyword = Keyword(),
                                                     .examples = 8,
                                                     .name = "tritone",
                                                     .users = {{"low", LowVoice()}, {"high", HighVoice()}}}));
    }
    static void TearDownTestSuite() {
        delete model_;
        model_ = nullptr;
    }
    static SyntheticKeyword Keyword() { return MakeSyntheticKeyword({.seed = 1}); }
    static SyntheticStream HeldOut(uint32_t seed, Voice voice = DefaultVoice(), bool other_sounds = false) {
        return MakeKeywordStream(Keyword(), {.seed = kHeldOutSeed + seed,
                                             .utterance = {.voice = voice},
                                             .other_sounds = other_sounds,
                                             .keyword_at_ms = 2500.0,
                                             .total_ms = 5000.0});
    }
    static TrainedModel* model_;
};

TrainedModel* KeywordTrainerTest::model_ = nullptr;

TEST_F(KeywordTrainerTest, ModelDecodesWithWhatWasTrained) {
    const TrainedModel& m = *model_;
    ModelStatus status = ModelStatus::Failure;
    Handle handle = Decode(m.blob, &status);
    ASSERT_EQ(status, ModelStatus::Ok);
    ASSERT_EQ(SoundModelCheckReferences(handle.get()), ModelStatus::Ok);
    const SoundModelView& v = handle->view.v5;
    EXPECT_EQ(handle->format_version, 5u);
    EXPECT_EQ(v.info.keyword_count, 1);
    EXPECT_EQ(v.info.user_count, 2);
    EXPECT_EQ(v.info.pair_count, 2);
    EXPECT_EQ(v.directory.mode_word, 0u);  // mean/variance for the search and the verifier
    char name[kNameBufferSize];
    ASSERT_EQ(SoundModelKeywordName(handle.get(), 0, name), ModelStatus::Ok);
    EXPECT_STREQ(name, "tritone");
    ASSERT_EQ(SoundModelUserName(handle.get(), 1, name), ModelStatus::Ok);
    EXPECT_STREQ(name, "high");

    // Nine states of two rows (the Gaussian and the floor), then the background.
    const size_t states = m.states.size();
    ASSERT_EQ(v.states.state_count, states + 1);
    EXPECT_EQ(v.states.row_length, kRowLength);
    for (size_t s = 0; s < states; ++s) {
        EXPECT_EQ(v.states.rows_per_state[s], 2u);
        const int16_t* row = v.states.rows + SoundModelStateRowBase(&v, static_cast<uint32_t>(s)) * Pad4(kRowLength);
        ASSERT_EQ(m.states[s].rows.size(), size_t{kRowLength});
        EXPECT_TRUE(std::equal(m.states[s].rows.begin(), m.states[s].rows.end(), row)) << "state " << s;
        // The floor row: a constant.
        const int16_t* floor = row + Pad4(kRowLength);
        EXPECT_TRUE(std::all_of(floor, floor + kRowLength - 1, [](int16_t w) { return w == 0; }));
        EXPECT_EQ(floor[kRowLength - 1], TrainerSettings{}.floor_score);
    }
    EXPECT_EQ(v.states.rows_per_state[states], m.background.components.size() + 1);
    EXPECT_EQ(v.keywords.extra_states[0], states);

    // The search network: a chain with its durations, the last state final.
    for (size_t s = 0; s < states; ++s) {
        const StateRecord& record = v.keywords.state_records[s];
        EXPECT_EQ(record.state_index, s);
        EXPECT_EQ(std::abs(record.span_low), m.states[s].min_frames);
        EXPECT_EQ(record.span_high, m.states[s].max_frames);
        EXPECT_EQ(record.span_low < 0, s == 0) << "only the first state starts from the background";
        EXPECT_EQ(record.link, s == 0 ? 0 : static_cast<int16_t>(s - 1));
    }
    EXPECT_EQ(v.keywords.state_indices[0], states - 1);
    EXPECT_EQ(v.keywords.range_low[0], m.range_low);
    EXPECT_TRUE(std::equal(m.thresholds.begin(), m.thresholds.end(), v.keywords.keyword_thresholds));
    EXPECT_EQ(v.keywords.keyword_param_b[0], -32768) << "no hold-off";
    EXPECT_EQ(v.info.score_coef_a, m.network.score_scale);

    // Both pairs carry their thresholds; their second mixture is the background.
    for (size_t p = 0; p < 2; ++p) {
        EXPECT_TRUE(std::equal(m.pairs[p].thresholds_q6.begin(), m.pairs[p].thresholds_q6.end(),
                               v.users.pair_thresholds + p * kLevelCount));
        const uint32_t user_gmm = v.users.pair_user_gmm[p];
        const uint32_t base = SoundModelMixtureComponentBase(&v, user_gmm);
        EXPECT_EQ(v.gmms.component_consts[base], m.pairs[p].stored_user.consts[0]);
    }
}

// With three states (one per segment) each state's mean is nearest to the
// mean of its own segment of held-out utterances; with the default three
// states per segment, each state is nearest to its own segment too.
TEST_F(KeywordTrainerTest, StateMeansFollowTheThreeSegments) {
    const TrainedModel three = TrainKeywordModel({.keyword = Keyword(), .settings = {.states = 3}});
    for (const TrainedModel* m : std::vector<const TrainedModel*>{&three, model_}) {
        const int states = static_cast<int>(m->states.size());
        std::vector<std::vector<FeatureVector>> segments(3);
        for (uint32_t seed = 0; seed < 4; ++seed) {
            std::vector<std::vector<FeatureVector>> cut = EvenCut(*m, HeldOut(seed), 3);
            for (int k = 0; k < 3; ++k) segments[k].insert(segments[k].end(), cut[k].begin(), cut[k].end());
        }
        for (int s = 0; s < states; ++s) {
            std::vector<double> distances;
            for (int k = 0; k < 3; ++k) distances.push_back(Distance(m->states[s].gaussian.mean, MeanOf(segments[k])));
            const int nearest =
                static_cast<int>(std::min_element(distances.begin(), distances.end()) - distances.begin());
            EXPECT_EQ(nearest, s * 3 / states) << states << " states, state " << s;
        }
    }
}

// Held-out utterances of every voice, cut as the trainer cuts: on the frames
// of state s, the average log-likelihood (double precision, from the fitted
// Gaussians) is highest for state s.
TEST_F(KeywordTrainerTest, HeldOutFramesFavourTheirOwnState) {
    const int states = static_cast<int>(model_->states.size());
    std::vector<std::vector<double>> average(static_cast<size_t>(states),
                                             std::vector<double>(static_cast<size_t>(states), 0.0));
    std::vector<int> counts(static_cast<size_t>(states), 0);
    int right = 0, frames = 0;
    for (uint32_t seed = 10; seed < 16; ++seed) {
        for (Voice voice : {DefaultVoice(), LowVoice(), HighVoice()}) {
            const std::vector<std::vector<FeatureVector>> cut = EvenCut(*model_, HeldOut(seed, voice), states);
            for (int s = 0; s < states; ++s) {
                for (const FeatureVector& x : cut[static_cast<size_t>(s)]) {
                    int best = 0;
                    double best_ll = -std::numeric_limits<double>::infinity();
                    for (int j = 0; j < states; ++j) {
                        const double ll = model_->states[static_cast<size_t>(j)].gaussian.LogDensity(x);
                        average[static_cast<size_t>(s)][static_cast<size_t>(j)] += ll;
                        if (ll > best_ll) {
                            best_ll = ll;
                            best = j;
                        }
                    }
                    ++counts[static_cast<size_t>(s)];
                    right += best == s;
                    ++frames;
                }
            }
        }
    }
    for (int s = 0; s < states; ++s) {
        const std::vector<double>& row = average[static_cast<size_t>(s)];
        const int winner = static_cast<int>(std::max_element(row.begin(), row.end()) - row.begin());
        EXPECT_EQ(winner, s) << "frames of state " << s << " (" << counts[static_cast<size_t>(s)] << ")";
    }
    EXPECT_GT(static_cast<double>(right) / frames, 0.5) << "frames classified by their own state";
}

// A stored row computes its Gaussian: for every frame the exact integer value
// is within the rounding bound of units x log N(x) (each of the 79
// coefficients is off by at most one half, the shift by at most one).
TEST_F(KeywordTrainerTest, RowsComputeTheirGaussiansWithinRounding) {
    const std::vector<NormalisedFrame> frames = NormalisedFeatures(HeldOut(20).samples, model_->search_kind);
    for (const TrainedState& state : model_->states) {
        for (size_t f = 0; f < frames.size(); f += 7) {
            const FeatureVector x = FeatureFromQ11(frames[f].data());
            double bound = 1.5;  // the constant's rounding and the floor of the shift
            for (int d = 0; d < kFeatureDim; ++d) bound += 0.5 * (x[d] * x[d] + std::fabs(x[d]));
            const double exact = model_->units_per_nat * state.gaussian.LogDensity(x);
            if (exact < -30000.0) continue;  // beyond the 16-bit coefficients' reach
            EXPECT_NEAR(static_cast<double>(RowValue(state.rows.data(), frames[f])), exact, bound) << "frame " << f;
        }
    }
}

TEST_F(KeywordTrainerTest, DurationsCoverWhatTheExamplesTook) {
    int shortest_total = 0;
    for (const TrainedState& state : model_->states) {
        EXPECT_GE(state.min_frames, 1);
        EXPECT_LE(state.min_frames, state.mean_frames);
        EXPECT_GE(state.max_frames, state.mean_frames);
        shortest_total += state.min_frames;
    }
    // Held-out keywords fall inside the model's duration range.
    for (uint32_t seed = 30; seed < 34; ++seed) {
        const SyntheticStream s = HeldOut(seed);
        const int frames = FramesCentredIn(s.keyword_begin, s.keyword_end).size();
        EXPECT_GE(frames, model_->range_low);
        EXPECT_GE(frames, shortest_total);
        EXPECT_LT(frames, model_->range_high);
    }
}

TEST_F(KeywordTrainerTest, ThresholdsRiseAndSeparateTheTrainingExamples) {
    const std::vector<int16_t>& t = model_->thresholds;
    ASSERT_EQ(t.size(), 100u);
    EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
    for (double score : model_->positive_scores) EXPECT_GE(score, t[99] - 1);
    for (double score : model_->negative_scores) EXPECT_LE(score, t[39] + 1);
    EXPECT_LT(t[39], t[69]);
    EXPECT_LT(t[69], t[99]);
}

// The reference search over held-out streams: every voice's keyword passes
// the default sensitivity close to where it ends; the reversed sequence and
// noise (with or without other sounds) do not.
TEST_F(KeywordTrainerTest, ReferenceSearchFindsHeldOutKeywordsAndNothingElse) {
    const double threshold = model_->thresholds[69];
    const SyntheticKeyword keyword = Keyword();
    for (uint32_t seed = 40; seed < 46; ++seed) {
        for (Voice voice : {DefaultVoice(), LowVoice(), HighVoice()}) {
            const SyntheticStream s = HeldOut(seed, voice, true);
            int frame = -1;
            const ReferenceHypothesis best = model_->BestReferenceHypothesis(s.samples, &frame);
            EXPECT_GT(best.score, threshold) << "seed " << seed << " pitch " << voice.pitch_scale;
            EXPECT_NEAR(frame, LastKeywordFrame(s), 6) << "seed " << seed;
            EXPECT_NEAR(best.duration, FramesCentredIn(s.keyword_begin, s.keyword_end).size(), 10);
        }
        const SyntheticStream reversed = MakeKeywordStream(
            Reversed(Keyword()),
            {.seed = kHeldOutSeed + seed, .other_sounds = true, .keyword_at_ms = 2500.0, .total_ms = 5000.0});
        EXPECT_LT(model_->BestReferenceHypothesis(reversed.samples).score, threshold) << "reversed, seed " << seed;
        for (bool other_sounds : {false, true}) {
            const SyntheticStream noise = MakeNoiseStream(
                5000.0, {.seed = kHeldOutSeed + seed, .other_sounds = other_sounds, .unlike = &keyword});
            EXPECT_LT(model_->BestReferenceHypothesis(noise.samples).score, threshold)
                << "noise, seed " << seed << (other_sounds ? " with other sounds" : "");
        }
    }
}

TEST_F(KeywordTrainerTest, StoredMixturesLoadBackCloseToTheFittedOnes) {
    const GaussianMixture loaded = LoadMixture(model_->stored_user_background);
    ASSERT_EQ(loaded.components.size(), model_->user_background.components.size());
    for (size_t c = 0; c < loaded.components.size(); ++c) {
        const DiagonalGaussian& a = model_->user_background.components[c];
        const DiagonalGaussian& b = loaded.components[c];
        EXPECT_NEAR(b.weight, a.weight, 0.05 * a.weight + 1e-3);
        for (int d = 0; d < kFeatureDim; ++d) {
            EXPECT_NEAR(b.mean[d], a.mean[d], 0.5 / 2048 + 1e-9);
            EXPECT_NEAR(1.0 / b.variance[d], 1.0 / a.variance[d], 0.5 / 128 + 1e-9);
        }
    }
}

// Pair mixtures: each user's held-out keywords score above the user's
// default-sensitivity threshold and everyone else's below it, in the stored
// fixed point as the verifier scores them.
TEST_F(KeywordTrainerTest, PairsAcceptTheirVoiceAndRejectTheOther) {
    const Voice voices[] = {LowVoice(), HighVoice(), DefaultVoice()};
    for (size_t p = 0; p < 2; ++p) {
        const double threshold = model_->pairs[p].thresholds_q6[69] / 64.0;
        EXPECT_GT(*std::min_element(model_->pairs[p].own_scores.begin(), model_->pairs[p].own_scores.end()),
                  *std::max_element(model_->pairs[p].impostor_scores.begin(), model_->pairs[p].impostor_scores.end()));
        for (uint32_t seed = 50; seed < 56; ++seed) {
            for (size_t v = 0; v < 3; ++v) {
                const SyntheticStream s = HeldOut(seed, voices[v]);
                const double score = model_->ReferenceUserScore(p, s.samples, s.keyword_begin, s.keyword_end);
                if (v == p) {
                    EXPECT_GT(score, threshold) << model_->pairs[p].user << " own voice, seed " << seed;
                } else {
                    EXPECT_LT(score, threshold) << model_->pairs[p].user << " against voice " << v << ", seed " << seed;
                }
            }
        }
    }
}

TEST(KeywordTrainer, RefusesToTrainWithoutPositives) {
    EXPECT_THROW(TrainKeywordModelFromRecordings({}), std::invalid_argument);
    KeywordTrainingSet too_short;
    too_short.positives.push_back({std::vector<int16_t>(16000, 0), 8000, 8200});
    EXPECT_THROW(TrainKeywordModelFromRecordings(too_short), std::invalid_argument);
}

TEST(KeywordTrainer, SameOptionsSameModel) {
    // Past the cache: two trainings, not one training and its entry.
    const TrainOptions options{.keyword = MakeSyntheticKeyword({.seed = 3}), .examples = 4, .negatives = 2};
    const KeywordTrainingSet set = SyntheticTrainingSet(options);
    EXPECT_EQ(TrainKeywordModelUncached(set, options.settings).blob,
              TrainKeywordModelUncached(set, options.settings).blob);
}

}  // namespace
}  // namespace kxtest
