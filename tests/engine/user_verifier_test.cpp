// User verification scoring on hand-made pair mixtures and on ratio rings
// set by the test.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/verifier/user_verifier.h"
#include "model/sound_model_handle.h"
#include "tests/support/model_builder.h"

namespace kxtest {
namespace {

// One component with constant K0 (Q4) and one nonzero precision (Q7) on
// dimension 0 with mean `mean` (Q11): it scores -(K0 + (x0 - mean)^2 * p) / 2.
MixtureSpec Mixture(int32_t k0, int16_t precision = 0, int16_t mean = 0) {
    // With precision 0 in all dimensions the frame has no influence, so the score is -k0 / 2 for
    // any input: Mixture(40) gives -20 and Mixture(0) gives 0.
    MixtureSpec m;
    m.components = 1;
    m.consts = {k0};
    m.means.assign(39, 0);
    m.precisions.assign(39, 0);
    m.means[0] = mean;
    m.precisions[0] = precision;
    return m;
}

std::vector<int16_t> FlatThresholds(int16_t value) { return std::vector<int16_t>(100, value); }

// Decodes a model built from a recipe and sets up a verifier over a buffer the fixture owns, so
// the memory stays valid as long as the verifier. A blob that does not decode leaves status at -1,
// and a failed size query returns before the verifier is initialised, so status tells whether the
// rest is usable.
struct VerifierFixture {
    std::vector<uint8_t> blob;
    SoundModelHandle handle{};
    EngineModel model{};
    std::vector<uint64_t> buffer;
    UserVerifier verifier{};
    std::vector<UserHypothesis> hypotheses;
    int status = -1;

    explicit VerifierFixture(const ModelSpec& recipe, uint8_t sensitivity = 69) : blob(BuildModel(recipe)) {
        if (SoundModelDecode(&handle, blob.data(), static_cast<uint32_t>(blob.size())) != ModelStatus::Ok) return;
        EngineModelFromView(&model, handle.view.v5);
        size_t size = 0;
        status = UserVerifierGetBufferSize(&model, &size);
        if (status != kEngineOk) return;
        // uint64_t elements give 8-byte alignment, and the extra element covers the remainder of
        // the division: 20 bytes need 3 elements, which is 24 bytes.
        buffer.assign(size / 8 + 1, 0);
        std::vector<uint8_t> sensitivities(model.pair_total, sensitivity);
        status = UserVerifierInit(&verifier, &model, sensitivities.data(), buffer.data(), size);
        hypotheses.assign(model.pair_total, UserHypothesis{-32768, 0});
    }

    void Step(int16_t x0 = 0) {
        std::vector<int16_t> features(39, 0);
        features[0] = x0;
        UserVerifierStep(&verifier, features.data());
    }

    // Stores frames of ratios for entries 0 and 1 as the newest, oldest first.
    void Fill(const std::vector<int16_t>& first, const std::vector<int16_t>& second) {
        // Writes the rings directly instead of scoring features. Both entries share one position,
        // and entry 1's ring starts at ring_length, right behind entry 0's. second must have at
        // least as many values as first.
        for (size_t n = 0; n < first.size(); ++n) {
            verifier.score_ring[verifier.position] = first[n];
            verifier.score_ring[verifier.ring_length + verifier.position] = second[n];
            verifier.position = (verifier.position + 1) % verifier.ring_length;
            if (verifier.frames_stored < verifier.ring_length) ++verifier.frames_stored;
        }
    }

    uint8_t Decide(int32_t keyword, int32_t span, int32_t offset) {
        // Neither 0 nor 1, so a test notices when the call leaves the flag unwritten.
        uint8_t any = 0xFF;
        UserVerifierDecide(&verifier, keyword, span, offset, hypotheses.data(), &any);
        return any;
    }
};

// Two keywords; user "a" trained for keyword 0 (entry 0), user "b" for
// keyword 0 too (entry 1); keyword 1 has no entries.
ModelSpec TwoUsersModel(MixtureSpec a_user, MixtureSpec a_reference, MixtureSpec b_user, MixtureSpec b_reference) {
    ModelSpec recipe;
    recipe.keywords = {KeywordSpec{.name = "one"}, KeywordSpec{.name = "two"}};
    recipe.users = {"a", "b"};
    recipe.pairs = {
        PairSpec{.user = 0,
                 .keyword = 0,
                 .user_mixture = a_user,
                 .second_mixture = a_reference,
                 .thresholds = FlatThresholds(0)},
        PairSpec{.user = 1,
                 .keyword = 0,
                 .user_mixture = b_user,
                 .second_mixture = b_reference,
                 .thresholds = FlatThresholds(0)},
    };
    return recipe;
}

TEST(UserVerifier, MixtureScoreIsHalfTheNegatedBestDistance) {
    // K0 = 0, precision 1.0 (128), mean 0, x0 = 1.0 (2048): the distance is
    // 1.0 in Q4 (16) and the score -8 (-0.5 in Q4); against a reference of
    // constant 40 (score -20) the ratio is 12.
    VerifierFixture f(TwoUsersModel(Mixture(0, 128), Mixture(40), Mixture(0), Mixture(0)));
    ASSERT_EQ(f.status, kEngineOk);
    f.Step(2048);
    EXPECT_EQ(f.verifier.score_ring[0], -8 - (-20));
    EXPECT_EQ(f.verifier.score_ring[f.verifier.ring_length], 0);
    EXPECT_EQ(f.verifier.frames_stored, 1);
}

TEST(UserVerifier, VectorDistanceEqualsThePortableLoop) {
    // Random means and precisions (negative ones too) against random frames,
    // and the extremes that saturate a term.
    std::mt19937 random(5);
    std::uniform_int_distribution<int> value(-32768, 32767);
    MixtureSpec a;
    a.components = 6;
    for (int c = 0; c < 6; ++c) {
        a.consts.push_back(value(random) * 1000);
        for (int d = 0; d < 39; ++d) {
            // Component 0 has its means and precisions at the maximum and component 1 its
            // precisions at the minimum, so extreme terms of both signs occur.
            a.means.push_back(static_cast<int16_t>(c == 0 ? 32767 : value(random)));
            a.precisions.push_back(static_cast<int16_t>(c == 0 ? 32767 : c == 1 ? -32768 : value(random)));
        }
    }
    VerifierFixture f(TwoUsersModel(a, Mixture(0), Mixture(0), Mixture(0)));
    ASSERT_EQ(f.status, kEngineOk);
    for (int trial = 0; trial < 50; ++trial) {
        // half_features is filled without a Step, with values shifted right by one, so they range
        // from -16384 to 16383. Trial 0 puts -16384 in all dimensions, far from component 0's
        // means of 32767.
        for (int d = 0; d < 39; ++d)
            f.verifier.half_features[d] = static_cast<int16_t>((trial == 0 ? -32768 : value(random)) >> 1);
        for (uint32_t c = 0; c < 6; ++c)
            ASSERT_EQ(UserComponentDistance(&f.verifier, c, false), UserComponentDistance(&f.verifier, c, true))
                << "trial " << trial << " component " << c;
    }
}

TEST(UserVerifier, PerFrameRatioSaturates) {
    // User score 32767 (K0 = -65534), reference -32768 (K0 = 65536).
    VerifierFixture f(TwoUsersModel(Mixture(-65534), Mixture(65536), Mixture(65536), Mixture(-65534)));
    ASSERT_EQ(f.status, kEngineOk);
    f.Step();
    // The difference 32767 - (-32768) = 65535 is clamped to 32767; keeping its low 16 bits would
    // give -1. Entry 1 has the mixtures swapped, so -65535 is clamped to -32768 instead of
    // wrapping to 1.
    EXPECT_EQ(f.verifier.score_ring[0], 32767);
    EXPECT_EQ(f.verifier.score_ring[f.verifier.ring_length], -32768);
}

TEST(UserVerifier, DecisionAveragesTheSpanEndingAtTheOffset) {
    VerifierFixture f(TwoUsersModel(Mixture(0), Mixture(0), Mixture(0), Mixture(0)));
    ASSERT_EQ(f.status, kEngineOk);
    f.Fill({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // newest is 10
    struct Row {
        const char* name;
        int32_t span, offset;
        int16_t score;
    };
    // A score is four times the mean, multiplied before dividing so that quarters survive: frames
    // 8 and 9 give 4 * 17 / 2 = 34, where dividing first would give 32. The offset drops the
    // newest frames, then the span is cut to what is left: span 50 with offset 3 averages frames 1
    // to 7, 4 * 28 / 7 = 16.
    for (Row r :
         {Row{"LastFour", 4, 0, 4 * (7 + 8 + 9 + 10) / 4}, Row{"FourEndingTwoBack", 4, 2, 4 * (5 + 6 + 7 + 8) / 4},
          Row{"LongerThanStoredIsShortened", 50, 0, 4 * 55 / 10}, Row{"ShortenedByTheOffset", 50, 3, 4 * 28 / 7},
          Row{"TruncatedTowardZero", 3, 0, 4 * 27 / 3}, Row{"OddMean", 2, 1, static_cast<int16_t>(4 * 17 / 2)}}) {
        SCOPED_TRACE(r.name);
        f.Decide(0, r.span, r.offset);
        EXPECT_EQ(f.hypotheses[0].score, r.score);
    }
    // Nothing left when the offset reaches the frames stored.
    f.Decide(0, 5, 10);
    // Ten frames are stored and the offset skips all ten, so there is nothing to divide by; the
    // entry gets the lowest score instead.
    EXPECT_EQ(f.hypotheses[0].score, -32768);
    EXPECT_EQ(f.hypotheses[0].accepted, 0);
}

TEST(UserVerifier, DecisionScoreKeepsTheLowSixteenBits) {
    VerifierFixture f(TwoUsersModel(Mixture(0), Mixture(0), Mixture(0), Mixture(0)));
    f.Fill({32767, 32767, 32767}, {-32768, -32768, -32768});
    // The first sum is 98301, and 4 * 98301 / 3 = 131068 does not fit int16_t. The decision score
    // wraps, unlike the per-frame ratio, which saturates.
    f.Decide(0, 3, 0);
    EXPECT_EQ(f.hypotheses[0].score, static_cast<int16_t>(131068 & 0xFFFF));   // -4
    EXPECT_EQ(f.hypotheses[1].score, static_cast<int16_t>(-131072 & 0xFFFF));  // 0
}

TEST(UserVerifier, ThresholdEqualToTheScoreDoesNotAccept) {
    for (int16_t threshold : {int16_t{40}, int16_t{39}}) {
        ModelSpec recipe = TwoUsersModel(Mixture(0), Mixture(0), Mixture(0), Mixture(0));
        recipe.pairs[0].thresholds = FlatThresholds(threshold);
        // No int16_t score exceeds 32767, so entry 1 cannot be accepted and the flag depends on
        // entry 0 alone.
        recipe.pairs[1].thresholds = FlatThresholds(32767);
        VerifierFixture f(recipe);
        f.Fill({10, 10, 10, 10}, {10, 10, 10, 10});
        const uint8_t any = f.Decide(0, 4, 0);
        EXPECT_EQ(f.hypotheses[0].score, 40);
        EXPECT_EQ(f.hypotheses[0].accepted, threshold < 40 ? 1 : 0) << threshold;
        EXPECT_EQ(any, threshold < 40 ? 1 : 0);
        EXPECT_EQ(UserVerifierAnyAccepted(&f.verifier, f.hypotheses.data(), 0), threshold < 40 ? 1 : 0);
    }
}

TEST(UserVerifier, BestEntryIsTheHighestLevelAndTheLowerIndexOnATie) {
    ModelSpec recipe = TwoUsersModel(Mixture(0), Mixture(0), Mixture(0), Mixture(0));
    std::vector<int16_t> ramp(100);
    // With threshold i at level i, a score from 0 to 99 reaches the level of the same number.
    // Scores 200 and 150 lie past the last threshold, so both have level 99 and the tie goes to
    // entry 0.
    for (int i = 0; i < 100; ++i) ramp[i] = static_cast<int16_t>(i);
    recipe.pairs[0].thresholds = ramp;
    recipe.pairs[1].thresholds = ramp;
    VerifierFixture f(recipe, /*sensitivity=*/0);
    struct Row {
        int16_t a, b;
        int32_t best;
    };
    for (Row r : {Row{40, 60, 1}, Row{60, 40, 0}, Row{50, 50, 0}, Row{200, 150, 0}}) {
        f.hypotheses[0] = UserHypothesis{r.a, 1};
        f.hypotheses[1] = UserHypothesis{r.b, 1};
        EXPECT_EQ(UserVerifierBestEntry(&f.verifier, f.hypotheses.data()), r.best) << r.a << " " << r.b;
    }
    f.hypotheses[0].accepted = 0;
    f.hypotheses[1].accepted = 0;
    // With no accepted entry the result is still 0, so it does not by itself say that entry 0 was
    // accepted.
    EXPECT_EQ(UserVerifierBestEntry(&f.verifier, f.hypotheses.data()), 0);
    EXPECT_EQ(UserVerifierLevel(&f.verifier, 0, 57), 57);
    EXPECT_EQ(UserVerifierLevel(&f.verifier, 0, -5), 0);
    EXPECT_EQ(UserVerifierLevel(&f.verifier, 0, 500), 99);
}

TEST(UserVerifier, KeywordWithoutEntriesIsLeftAlone) {
    VerifierFixture f(TwoUsersModel(Mixture(0), Mixture(0), Mixture(0), Mixture(0)));
    EXPECT_EQ(UserVerifierHasEntries(&f.verifier, 0), 1);
    EXPECT_EQ(UserVerifierHasEntries(&f.verifier, 1), 0);
    f.Fill({10, 10}, {10, 10});
    // 123 is a marker: averaging the stored frames would give 40. The flag has to become 0 while
    // this hypothesis keeps its values.
    f.hypotheses[0] = UserHypothesis{123, 1};
    const uint8_t any = f.Decide(1, 2, 0);
    EXPECT_EQ(any, 0);
    EXPECT_EQ(f.hypotheses[0].score, 123);
    EXPECT_EQ(f.hypotheses[0].accepted, 1);
}

TEST(UserVerifier, RingCoversTheLongestKeywordPlusItsWaitAndSensitivityIsClamped) {
    ModelSpec recipe = TwoUsersModel(Mixture(0), Mixture(0), Mixture(0), Mixture(0));
    recipe.keywords[0].range_high = 120;
    recipe.keywords[0].end.max_wait = 40;
    recipe.keywords[1].range_high = 150;
    recipe.keywords[1].end.max_wait = 5;
    VerifierFixture f(recipe, /*sensitivity=*/200);
    ASSERT_EQ(f.status, kEngineOk);
    // The sum is taken per keyword and the larger one wins: 120 + 40 = 160 against 150 + 5 = 155.
    // Adding the largest range to the largest wait would give 190.
    EXPECT_EQ(f.verifier.ring_length, 160);
    EXPECT_EQ(f.verifier.threshold_index[0], 99);
    for (int t = 0; t < 170; ++t) f.Step();
    EXPECT_EQ(f.verifier.frames_stored, 160);
    // The steps beyond the ring's length overwrite the oldest frames: 170 - 160 = 10 is the next
    // slot to write.
    EXPECT_EQ(f.verifier.position, 10);
    UserVerifierReset(&f.verifier);
    EXPECT_EQ(f.verifier.frames_stored, 0);
    EXPECT_EQ(f.verifier.position, 0);
}

TEST(UserVerifier, PairMixtureOutsideTheBankIsRefused) {
    VerifierFixture f(TwoUsersModel(Mixture(0), Mixture(0), Mixture(0), Mixture(0)));
    ASSERT_EQ(f.status, kEngineOk);
    EngineModel m = f.model;
    // The model copy shares its pointers with the original, so the index array is duplicated
    // before one index is changed. Valid indices end at gmm_count - 1.
    std::vector<uint16_t> pair_user_gmm(f.model.pair_user_gmm, f.model.pair_user_gmm + m.pair_total);
    pair_user_gmm[1] = m.gmm_count;  // the decoder accepts an index equal to the count
    m.pair_user_gmm = pair_user_gmm.data();
    size_t size = 0;
    EXPECT_EQ(UserVerifierGetBufferSize(&m, &size), kEngineFailed);
}

}  // namespace
}  // namespace kxtest
