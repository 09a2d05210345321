// The training feature stream and the recording consistency check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "engine/frontend/feature_extractor.h"
#include "engine/normaliser/feature_normaliser.h"
#include "training/recording_consistency.h"
#include "training/training_feature_stream.h"
#include "tests/support/synthetic_audio.h"

namespace kx {
namespace {

// The keyword is the same for each seed; only the stream around it changes, so equal seeds give
// equal recordings.
SampleBuffer KeywordRecording(uint32_t seed) {
    const kxtest::SyntheticKeyword keyword = kxtest::MakeSyntheticKeyword({.seed = 1});
    const kxtest::SyntheticStream stream = kxtest::MakeKeywordStream(keyword, {.seed = seed});
    return SampleBuffer(stream.samples.data(), uint32_t(stream.samples.size()));
}

// The front end's raw vectors for the recording's whole frames, energy
// divided by four as the normaliser stores them.
std::vector<FeatureVector> RawVectors(const SampleBuffer& recording) {
    const FeatureConfig config = FeatureStandardConfig();
    uint32_t bytes = 0;
    // The extractor works in memory supplied by the caller, so its size is asked for first. The
    // buffer has to outlive the extractor, as it does in this function.
    FeatureGetBufferSize(&config, &bytes);
    // Rounds up to whole 64-bit words, which also gives the memory 8-byte alignment: 1001 bytes
    // would take 126 words, or 1008 bytes.
    std::vector<uint64_t> buffer((bytes + 7) / 8);
    FeatureExtractor extractor;
    FeatureInit(&extractor, &config, buffer.data(), bytes);
    std::vector<FeatureVector> raw;
    // Samples after the last whole frame are left out: 5700 samples give 35 frames, f from 0 to
    // 34.
    for (uint32_t f = 0; f + 1 <= recording.Count() / 160; ++f) {
        const int16_t* v = nullptr;
        // Early calls return no vector while the front end warms up, so the result is shorter than
        // the number of frames.
        if (FeatureProcess(&extractor, recording.Samples() + 160 * f, &v) == FEATURE_OK) {
            FeatureVector vector;
            std::copy(v, v + FEATURE_DIMENSION, vector.values);
            // The shift rounds down, so 23 becomes 5 and -5 becomes -2. Plain division by four
            // would give -1 for the latter and no longer match.
            vector.values[12] = int16_t(vector.values[12] >> 2);
            raw.push_back(vector);
        }
    }
    return raw;
}

bool Same(const FeatureVector& a, const FeatureVector& b) {
    return std::equal(a.values, a.values + FEATURE_DIMENSION, b.values);
}

TEST(CollectRecordingFeatures, GivesOneVectorPerFrontEndVectorOnceTheNormaliserHasThirty) {
    const SampleBuffer recording = KeywordRecording(3);
    const size_t raw = RawVectors(recording).size();
    // With fewer than 30 vectors the normaliser releases nothing, and the size comparison below
    // would not hold.
    ASSERT_GT(raw, 30u);
    // The count equals the raw count, although the normaliser holds back its first output, because
    // the vectors still inside are drained when the recording ends.
    for (int32_t kind : {kFeatureStreamMinMax, kFeatureStreamMeanVariance, kFeatureStreamRaw})
        EXPECT_EQ(CollectRecordingFeatures(recording, kind).Size(), raw) << "kind " << kind;
    // 35 frames: 29 front-end vectors, which the normaliser never releases.
    const SampleBuffer shortOne(recording.Samples(), 35 * 160 + 100);
    EXPECT_TRUE(CollectRecordingFeatures(shortOne, kFeatureStreamMinMax).Empty());
    EXPECT_TRUE(CollectRecordingFeatures(SampleBuffer(), kFeatureStreamRaw).Empty());
}

// Kind 0 reads the normaliser's min/max output and kind 1 its mean/variance
// output: the stream must not swap them.
TEST(CollectRecordingFeatures, NormalisedKindsReadTheMatchingNormaliserKind) {
    const SampleBuffer recording = KeywordRecording(4);
    const std::vector<FeatureVector> raw = RawVectors(recording);
    for (int32_t kind : {kFeatureStreamMinMax, kFeatureStreamMeanVariance}) {
        FeatureNormalizer normaliser;
        FeatureNormalizerInit(&normaliser, NORMALIZER_TRAINING_DECAY_Q31);
        std::vector<FeatureVector> expected;
        // Reads one output and moves on. The advance is needed for the drain loop below to come to
        // an end.
        auto readOne = [&] {
            const int16_t* v = nullptr;
            FeatureNormalizerRead(
                &normaliser, kind == kFeatureStreamMinMax ? NORMALIZER_KIND_MIN_MAX : NORMALIZER_KIND_MEAN_VARIANCE,
                &v);
            FeatureNormalizerAdvance(&normaliser);
            FeatureVector out;
            std::copy(v, v + FEATURE_DIMENSION, out.values);
            expected.push_back(out);
        };
        // Taken by value because the energy is changed before the push, and raw must keep its
        // stored form.
        for (FeatureVector v : raw) {
            // The two bits lost in RawVectors do no harm: 23 was stored as 5, goes in as 20 and is
            // divided to 5 again, just as 23 would be.
            v.values[12] = int16_t(v.values[12] << 2);  // the normaliser divides it again
            FeatureNormalizerPush(&normaliser, v.values);
            // At most one output is read per push, so the remainder has to be drained after the
            // last one.
            if (FeatureNormalizerReady(&normaliser) == NORMALIZER_OK) readOne();
        }
        while (FeatureNormalizerReady(&normaliser) == NORMALIZER_OK) readOne();
        const FeatureMatrix got = CollectRecordingFeatures(recording, kind);
        ASSERT_EQ(got.Size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_TRUE(Same(got.At(i), expected[i])) << "kind " << kind << " vector " << i;
    }
}

// Kind 2 hands out the raw frame at the read position after the advance:
// frame j + 1 for output j, and at the very end the slot the ring wraps to.
TEST(CollectRecordingFeatures, RawKindGivesTheFrameAfterTheOneRead) {
    const SampleBuffer recording = KeywordRecording(5);
    const std::vector<FeatureVector> raw = RawVectors(recording);
    const FeatureMatrix got = CollectRecordingFeatures(recording, kFeatureStreamRaw);
    ASSERT_EQ(got.Size(), raw.size());
    for (size_t j = 0; j + 1 < raw.size(); ++j) ASSERT_TRUE(Same(got.At(j), raw[j + 1])) << j;
    // With 30 slots, the position after the last frame is the slot of the oldest one kept. For 100
    // vectors the last output is number 99, and the slot after it still holds vector 70, which is
    // 100 - 30.
    EXPECT_TRUE(Same(got.At(raw.size() - 1), raw[raw.size() - 30]));
}

// ---- consistency --------------------------------------------------------------

FeatureMatrix Matrix(size_t frames, uint32_t seed, double spread = 1.0) {
    // The generator starts anew from the seed, so the same arguments give the same matrix. The
    // consistency tests use this to build identical recordings.
    kxtest::SeededRandom random(seed);
    FeatureMatrix m;
    for (size_t f = 0; f < frames; ++f) {
        FeatureVector v;
        for (int d = 0; d < FEATURE_DIMENSION; ++d)
            v.values[d] = int16_t(200 * d - 3000 + 400 * spread * random.Gaussian());
        m.PushBack(v);
    }
    return m;
}

int32_t CheckCapturingOutput(const BlockVector<FeatureMatrix>& recordings, const ConsistencyParams& params,
                             std::string* output) {
    // The check prints its scores to standard output and returns only the count, so the capture
    // must begin before the call and be fetched after it.
    testing::internal::CaptureStdout();
    const int32_t count = CheckRecordingConsistency(recordings, params);
    *output = testing::internal::GetCapturedStdout();
    return count;
}

const ConsistencyParams kDefaults = LoadConsistencyParams();

TEST(RecordingConsistency, DefaultsAreTheStoredOnes) {
    EXPECT_EQ(kDefaults.beginPercentile, 0);
    EXPECT_EQ(kDefaults.endPercentile, 90);
    EXPECT_EQ(kDefaults.seedCount, 2);
    EXPECT_FLOAT_EQ(kDefaults.threshold, 0.18f);
}

TEST(RecordingConsistency, SeedsAloneGiveNoScore) {
    BlockVector<FeatureMatrix> two;
    two.PushBack(Matrix(100, 1));
    two.PushBack(Matrix(100, 2));
    std::string output;
    // The first two recordings are the seeds that the others are measured against. With none left
    // over there is nothing to score or print.
    EXPECT_EQ(CheckCapturingOutput(two, kDefaults, &output), 0);
    EXPECT_EQ(output, "");
}

TEST(RecordingConsistency, IdenticalRecordingsScoreZeroAndCount) {
    BlockVector<FeatureMatrix> three;
    for (int i = 0; i < 3; ++i) three.PushBack(Matrix(100, 7));
    std::string output;
    // The count is 1, not 3, because seeds are never counted. The third recording is at distance 0
    // from both, so its variance is 0, below the threshold.
    EXPECT_EQ(CheckCapturingOutput(three, kDefaults, &output), 1);
    EXPECT_EQ(output, "var_score for index 2: 0.000000\n");
}

// Every non-seed recording is scored by the variance of its distances to
// the seeds; a recording that lies far from one seed and close to the other
// scores high and is not counted.
TEST(RecordingConsistency, ScoresAreTheVarianceOfTheDistancesToTheSeeds) {
    BlockVector<FeatureMatrix> set;
    set.PushBack(Matrix(120, 1));
    // The wider spread sets this seed apart from seed 0, so that the recording equal to seed 0 has
    // two unequal distances.
    set.PushBack(Matrix(120, 2, 4.0));
    set.PushBack(Matrix(120, 1));  // equals seed 0
    set.PushBack(Matrix(120, 3));
    std::string output;
    const int32_t count = CheckCapturingOutput(set, kDefaults, &output);

    std::vector<RecordingFeatureStats> stats;
    // The percentiles must be those in kDefaults, or these statistics would differ from the ones
    // the check computes.
    for (const FeatureMatrix& m : set) stats.push_back(ComputeRecordingFeatureStats(m, 0, 90));
    std::string expected;
    int32_t expectedCount = 0;
    for (size_t n = 2; n < 4; ++n) {
        const float x0 = RecordingDistance(stats[n], stats[0]), x1 = RecordingDistance(stats[n], stats[1]);
        const float mean = (x0 + x1) / 2;
        // For two seeds this equals the square of half the difference. Distances 0.2 and 0.8 give
        // 0.34 - 0.25 = 0.09, which counts; 0 and 1 give 0.25, which does not. Equal distances
        // give 0 however large they are. Float is kept throughout because the result is compared
        // as printed text.
        const float score = (x0 * x0 + x1 * x1) / 2 - mean * mean;
        char line[64];
        std::snprintf(line, sizeof line, "var_score for index %d: %f\n", int(n), double(score));
        expected += line;
        expectedCount += score < 0.18f;
    }
    EXPECT_EQ(output, expected);
    EXPECT_EQ(count, expectedCount);
    EXPECT_GT(RecordingDistance(stats[2], stats[1]), 0.01f) << "the seeds must differ for the test to mean anything";
    EXPECT_FLOAT_EQ(RecordingDistance(stats[2], stats[0]), 0.0f);
}

TEST(RecordingFeatureStats, TrimsToThePercentilesAndDividesByTheirWidth) {
    std::vector<int16_t> values(100);
    std::iota(values.begin(), values.end(), int16_t(1));
    // Descending order makes the test fail if the statistics take percentiles by position without
    // sorting.
    std::reverse(values.begin(), values.end());
    FeatureMatrix m;
    for (int16_t v : values) {
        FeatureVector f{};
        std::fill(f.values, f.values + FEATURE_DIMENSION, v);
        m.PushBack(f);
    }
    const RecordingFeatureStats s = ComputeRecordingFeatureStats(m, 0, 90);
    double sum = 0, squares = 0;
    for (int v = 1; v <= 90; ++v) sum += v, squares += double(v) * v;
    // The median comes from all 100 values, not the trimmed 90, and is the upper of the two middle
    // ones: 51, not 50.5.
    EXPECT_FLOAT_EQ(s.median[5], 51.0f);
    EXPECT_FLOAT_EQ(s.trimmedMean[5], float(sum / 90));
    // The kept values 1 to 90 sum to 4095, so the mean is 45.5. Their squares sum to 247065, so
    // the variance is about 2745.17 - 2070.25 = 674.92.
    EXPECT_NEAR(s.trimmedVariance[5], squares / 90 - (sum / 90) * (sum / 90), 1e-3);
    EXPECT_FLOAT_EQ(s.normalisedMean[5], s.trimmedMean[5] / std::sqrt(s.trimmedVariance[5]));
}

// Percentiles outside 0 .. 100, a constant column and an empty matrix must
// neither read outside the data nor stop the check.
TEST(RecordingFeatureStats, SurvivesDegenerateInput) {
    BlockVector<FeatureMatrix> set;
    FeatureMatrix constant;
    // Forty equal vectors have zero variance, the divisor's worst case in the normalised mean.
    for (int f = 0; f < 40; ++f) constant.PushBack(FeatureVector{});
    set.PushBack(constant);
    set.PushBack(FeatureMatrix());
    // The two degenerate matrices take the seed places, so this ordinary one is the recording that
    // gets scored against them.
    set.PushBack(Matrix(50, 3));
    std::string output;
    CheckCapturingOutput(set, {-50, 150, 2, 0.18f}, &output);
    // Searching backwards from position 0 can only match at the start, so this tests the prefix.
    // The score itself is left open.
    EXPECT_EQ(output.rfind("var_score for index 2: ", 0), 0u) << output;
    const RecordingFeatureStats empty = ComputeRecordingFeatureStats(FeatureMatrix(), 0, 90);
    EXPECT_EQ(empty.median[0], 0.0f);
    // Without a seed there is no distance to take a variance of, so a count of zero or less scores
    // nothing.
    EXPECT_EQ(CheckCapturingOutput(set, {0, 90, 0, 0.18f}, &output), 0) << "no seeds";
    EXPECT_EQ(CheckCapturingOutput(set, {0, 90, -3, 0.18f}, &output), 0);
    // The helper overwrites the text on each call, so this looks at the run with -3 seeds.
    EXPECT_EQ(output, "");
}

}  // namespace
}  // namespace kx
