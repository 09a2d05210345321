/*
 * Reduces each recording to per-dimension statistics, turns pairs of them into distances, and
 * scores later recordings by how much their distances to the seeds vary. CheckRecordingConsistency
 * computes all statistics first, so each seed is analysed once however many recordings follow. A
 * low score means the distances are nearly equal, not that they are small.
 */
#include "training/recording_consistency.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/parameter_defaults.h"

namespace kx {

// Leaves 25 dimensions in a distance; the statistics are still computed for all of them.
bool ConsistencyMask(int dimension) {
    return (dimension >= 0 && dimension <= 11) || (dimension >= 13 && dimension <= 25);
}

ConsistencyParams LoadConsistencyParams(const ParameterStore& store) {
    return {GetIntParam(store, param::consistency_percentile_recording_check_begin),
            GetIntParam(store, param::consistency_percentile_recording_check_end),
            GetIntParam(store, param::consistency_num_seed_recording),
            GetFloatParam(store, param::consistency_threshold_recording_check)};
}

// endPercentile must be above beginPercentile, because the width between them is a divisor.
RecordingFeatureStats ComputeRecordingFeatureStats(const FeatureMatrix& features, int32_t beginPercentile,
                                                   int32_t endPercentile) {
    RecordingFeatureStats stats{};
    const size_t frames = features.Size();
    BlockVector<int16_t> column;
    column.Resize(frames);
    const float lo = float(beginPercentile) * 0.01f * float(frames);
    const float hi = float(endPercentile) * 0.01f * float(frames);
    const float width = hi - lo;  // the real width, not the number of values summed
    // Percentiles outside 0 .. 100 would reach past the column: the summed
    // positions stay inside it.
    const double first = std::max(0.0, std::floor(double(lo)));

    for (int d = 0; d < FEATURE_DIMENSION; ++d) {
        for (size_t f = 0; f < frames; ++f) column.At(f) = features.At(f).values[d];
        std::sort(column.begin(), column.end());
        // For an even count this is the upper of the two middle values: with 4 frames, the third.
        stats.median[d] = frames != 0 ? float(column.At(frames / 2)) : 0.0f;

        double sum = 0.0, squares = 0.0;
        // With 25 frames and percentiles 10 and 90, lo is 2.5 and hi 22.5, so positions 2 to 22
        // are summed: 21 values, divided by a width of 20.
        for (size_t l = size_t(first); l < frames && float(l) < hi; ++l) {
            const double v = column.At(l);
            sum += v;
            squares += v * v;
        }
        const float mean = float(sum) / width;
        stats.trimmedMean[d] = mean;
        stats.trimmedVariance[d] = float(squares) / width - mean * mean;
        // Needs a positive variance. Otherwise the result is infinite or NaN and carries through
        // the distance into the score.
        stats.normalisedMean[d] = mean / std::sqrt(stats.trimmedVariance[d]);
    }
    return stats;
}

namespace {

// 1 - cos(a, b) over the masked dimensions, formed in double precision.
double CosineDistance(const float* a, const float* b) {
    double dot = 0.0, aa = 0.0, bb = 0.0;
    for (int d = 0; d < FEATURE_DIMENSION; ++d) {
        if (!ConsistencyMask(d)) continue;
        dot += double(a[d]) * double(b[d]);
        aa += double(a[d]) * double(a[d]);
        bb += double(b[d]) * double(b[d]);
    }
    // 0 for vectors of the same direction, 1 for perpendicular and 2 for opposite ones, whatever
    // their lengths. An all-zero vector gives NaN.
    return 1.0 - dot / std::sqrt(aa * bb);
}

}  // namespace

float RecordingDistance(const RecordingFeatureStats& a, const RecordingFeatureStats& b) {
    float squared = 0.0f;
    for (int d = 0; d < FEATURE_DIMENSION; ++d) {
        if (!ConsistencyMask(d)) continue;
        const float diff = a.normalisedMean[d] - b.normalisedMean[d];
        squared += diff * diff;
    }
    float sum = squared;
    sum += float(CosineDistance(a.trimmedMean, b.trimmedMean));
    sum += float(CosineDistance(a.trimmedVariance, b.trimmedVariance));
    sum += float(CosineDistance(a.median, b.median));
    // Averages the four parts: 0.4 + 0.02 + 0.1 + 0.08 = 0.6 becomes 0.15. Only the first part has
    // no upper limit.
    return 0.25f * sum;
}

int32_t CheckRecordingConsistency(const BlockVector<FeatureMatrix>& recordings, const ConsistencyParams& params) {
    const int32_t seeds = params.seedCount;
    // One seed is accepted, but the variance of a single distance is then about zero for every
    // recording.
    if (seeds < 1 || recordings.Size() <= size_t(seeds)) return 0;

    BlockVector<RecordingFeatureStats> stats;
    for (const FeatureMatrix& features : recordings)
        stats.PushBack(ComputeRecordingFeatureStats(features, params.beginPercentile, params.endPercentile));

    int32_t count = 0;
    for (size_t n = size_t(seeds); n < stats.Size(); ++n) {
        float sum = 0.0f, squares = 0.0f;
        for (size_t c = 0; c < size_t(seeds); ++c) {
            const float x = RecordingDistance(stats.At(n), stats.At(c));
            sum += x;
            squares += x * x;
        }
        const float mean = sum / float(seeds);
        // Mean of the squares minus square of the mean: distances 0.2 and 0.4 give 0.10 - 0.09 =
        // 0.01.
        const float score = squares / float(seeds) - mean * mean;
        std::printf("var_score for index %d: %f\n", int(n), double(score));
        // A NaN score compares false, so that recording is not counted.
        if (score < params.threshold) ++count;
    }
    std::fflush(stdout);
    return count;
}

}  // namespace kx
