/*
 * Scores frames against Gaussian mixtures in integer arithmetic and looks, at each frame, for the
 * best keyword path ending there. Real-valued Gaussians become either 16-bit rows or stored
 * mixtures, two separate forms with their own fixed-point evaluation. The search uses rows only,
 * for the background and for the states alike. It first accumulates those scores over time, then
 * fills a table of best path scores frame by frame, and finally rates the last state's path
 * against the background over the same stretch. Nothing is kept between calls.
 */
#include "builder/reference_search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace kxbuild {
namespace {

const double kLogTwoPi = std::log(2.0 * std::numbers::pi);
constexpr int64_t kNoPath = -1073741824;  // -2^30: a state that no duration reaches yet

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. The clamp comes before the cast because
// converting an out-of-range double to int16_t is undefined.
int16_t Round16(double value) {
    const double rounded = value < 0.0 ? std::ceil(value - 0.5) : std::floor(value + 0.5);
    return static_cast<int16_t>(std::clamp(rounded, -32768.0, 32767.0));
}

int32_t Round32(double value) {
    const double rounded = value < 0.0 ? std::ceil(value - 0.5) : std::floor(value + 0.5);
    return static_cast<int32_t>(std::clamp(rounded, -2147483648.0, 2147483647.0));
}

int64_t Clamp64(int64_t value, int64_t low, int64_t high) { return std::min(high, std::max(low, value)); }

double RowConstantNats(const DiagonalGaussian& g) {
    // The floor of 1e-300 keeps the log of a zero weight finite, at about -691 nats.
    double constant = std::log(std::max(g.weight, 1e-300)) - 0.5 * kFeatureDim * kLogTwoPi;
    for (int d = 0; d < kFeatureDim; ++d) {
        const double precision = 1.0 / g.variance[d];
        constant += 0.5 * std::log(precision) - 0.5 * precision * g.mean[d] * g.mean[d];
    }
    return constant;
}

// (a * b) / 2^shift, rounded toward minus infinity as an arithmetic shift does.
int64_t MulShift(int64_t a, int64_t b, int shift) {
    // Multiplied in floating point because the product of two 64-bit values can overflow int64_t.
    const long double product = static_cast<long double>(a) * static_cast<long double>(b);
    return static_cast<int64_t>(std::floor(product / static_cast<long double>(int64_t{1} << shift)));
}

}  // namespace

std::vector<int16_t> GaussianToRow(const DiagonalGaussian& gaussian, double units_per_nat) {
    std::vector<int16_t> row(kRowLength, 0);
    for (int d = 0; d < kFeatureDim; ++d) {
        const double precision = 1.0 / gaussian.variance[d];
        // RowValue pairs this coefficient with x * x and the next with x * 2048, both Q22 for a
        // Q11 frame. At 100 units per nat, precision 1 and mean 0.5 store -50 and 50, which cancel
        // at x = 1.0; the remaining -12.5 units of the squared distance sit in the constant.
        row[d] = Round16(-0.5 * units_per_nat * precision);
        row[kFeatureDim + d] = Round16(units_per_nat * precision * gaussian.mean[d]);
    }
    row[2 * kFeatureDim] = Round16(units_per_nat * RowConstantNats(gaussian));
    return row;
}

double LargestRowCoefficient(const DiagonalGaussian& gaussian) {
    // Coefficients grow linearly with the units per nat, so 32767 divided by this result bounds
    // the scale: a largest value of 64 allows about 511 units.
    double largest = std::fabs(RowConstantNats(gaussian));
    for (int d = 0; d < kFeatureDim; ++d) {
        const double precision = 1.0 / gaussian.variance[d];
        largest = std::max({largest, 0.5 * precision, std::fabs(precision * gaussian.mean[d])});
    }
    return largest;
}

std::vector<int16_t> ConstantRow(int16_t value) {
    std::vector<int16_t> row(kRowLength, 0);
    row[2 * kFeatureDim] = value;
    return row;
}

int64_t RowValue(const int16_t* row, const NormalisedFrame& frame) {
    int64_t sum = 0;
    for (int d = 0; d < kFeatureDim; ++d) {
        const int64_t x = frame[d];
        // x * x reaches 2^30 and a coefficient 2^15 in magnitude, so a term needs 64 bits; the sum
        // over all dimensions still fits.
        sum += x * x * row[d];
        sum += x * 2048 * row[kFeatureDim + d];
    }
    sum += (int64_t{1} << 22) * row[2 * kFeatureDim];
    return sum >> 22;  // arithmetic: floor
}

int16_t RowMixtureScore(const std::vector<int16_t>& rows, const NormalisedFrame& frame) {
    int64_t best = std::numeric_limits<int64_t>::min();
    // An incomplete row at the end is ignored. With no complete row the starting minimum survives
    // and clamps to -32768.
    for (size_t r = 0; r + kRowLength <= rows.size(); r += kRowLength) best = std::max(best, RowValue(&rows[r], frame));
    return static_cast<int16_t>(Clamp64(best, -32768, 32767));
}

StoredMixture StoreMixture(const GaussianMixture& mixture) {
    StoredMixture stored;
    for (const DiagonalGaussian& g : mixture.components) {
        double constant = -2.0 * std::log(std::max(g.weight, 1e-300)) + kFeatureDim * kLogTwoPi;
        for (int d = 0; d < kFeatureDim; ++d) {
            const double precision = 1.0 / g.variance[d];
            // Uses the precision before it is rounded and clamped for storage, so LoadMixture,
            // which only has the stored precision, finds the difference in the weight.
            constant -= std::log(precision);
            stored.means.push_back(Round16(g.mean[d] * 2048.0));
            // A precision stored as 0 would drop the dimension; 1/128 is the least.
            stored.precisions.push_back(std::max<int16_t>(1, Round16(precision * 128.0)));
        }
        stored.consts.push_back(Round32(constant * 16.0));
    }
    return stored;
}

GaussianMixture LoadMixture(const StoredMixture& stored) {
    GaussianMixture mixture;
    for (size_t c = 0; c < stored.components(); ++c) {
        DiagonalGaussian g;
        double log_precisions = 0.0;
        for (int d = 0; d < kFeatureDim; ++d) {
            const double precision = stored.precisions[c * kFeatureDim + d] / 128.0;
            g.mean[d] = stored.means[c * kFeatureDim + d] / 2048.0;
            g.variance[d] = 1.0 / precision;
            log_precisions += std::log(precision);
        }
        const double constant = stored.consts[c] / 16.0;
        // Solves StoreMixture's constant for the weight. Because of rounding, the weights read
        // back need not add up to 1.
        g.weight = std::exp(-0.5 * (constant + log_precisions - kFeatureDim * kLogTwoPi));
        mixture.components.push_back(g);
    }
    return mixture;
}

int16_t StoredMixtureScoreQ4(const StoredMixture& mixture, const NormalisedFrame& frame) {
    int64_t smallest = std::numeric_limits<int64_t>::max();
    for (size_t c = 0; c < mixture.components(); ++c) {
        int64_t distance = mixture.consts[c];
        for (int d = 0; d < kFeatureDim; ++d) {
            // Halved Q11 values give a Q10 difference, its square times a Q7 precision is Q27, and
            // the shift by 23 leaves Q4. A difference of 1.0 at precision 1.0 has |h| = 1024, and
            // 2^20 * 128 >> 23 = 16, which is 1.0 in Q4.
            const int32_t h = std::clamp((mixture.means[c * kFeatureDim + d] >> 1) - (frame[d] >> 1), -32768, 32767);
            const int64_t term = (int64_t{h} * h * mixture.precisions[c * kFeatureDim + d]) >> 23;
            distance += Clamp64(term, -32768, 32767);
        }
        smallest = std::min(smallest, distance);
    }
    // The shift supplies the factor 1/2 of the log-likelihood. An empty mixture still holds the
    // int64_t maximum here and comes out as -32768.
    return static_cast<int16_t>(Clamp64((-smallest) >> 1, -32768, 32767));
}

std::vector<ReferenceHypothesis> ReferenceKeywordTrack(const ReferenceNetwork& network,
                                                       const std::vector<NormalisedFrame>& frames) {
    const size_t frame_count = frames.size();
    const size_t state_count = network.states.size();
    std::vector<ReferenceHypothesis> track(frame_count);
    if (state_count == 0) return track;

    // Cumulative background: background[t + 1] = sum of frames 0 .. t.
    std::vector<int64_t> background(frame_count + 1, 0);
    for (size_t t = 0; t < frame_count; ++t) {
        background[t + 1] = background[t] + RowMixtureScore(network.background_rows, frames[t]);
    }
    // Cumulative emissions per state, and the best path score and length.
    std::vector<std::vector<int64_t>> emission(state_count, std::vector<int64_t>(frame_count + 1, 0));
    // With running sums, the score of d frames ending at t is one subtraction, whatever d is.
    for (size_t i = 0; i < state_count; ++i) {
        for (size_t t = 0; t < frame_count; ++t) {
            emission[i][t + 1] = emission[i][t] + RowMixtureScore(network.states[i].rows, frames[t]);
        }
    }
    std::vector<std::vector<int64_t>> best_score(state_count, std::vector<int64_t>(frame_count, kNoPath));
    std::vector<std::vector<int>> best_length(state_count, std::vector<int>(frame_count, 0));

    const int window = std::max(1, network.window);
    // Frames form the outer loop because a state reads its predecessor at frame t - d, which is
    // finished for all states as long as d is at least 1. min_frames must therefore not be below
    // 1.
    for (size_t t = 0; t < frame_count; ++t) {
        const int64_t now = static_cast<int64_t>(t);
        for (size_t i = 0; i < state_count; ++i) {
            const ReferenceState& state = network.states[i];
            int64_t best = kNoPath;
            int length = 0;
            const int64_t longest = std::min<int64_t>(now + 1, state.max_frames);
            for (int64_t d = state.min_frames; d <= longest; ++d) {
                const int64_t sum = emission[i][t + 1] - emission[i][t + 1 - static_cast<size_t>(d)];
                // A weight of 512 gives back the stored score: -100 doubles to -200, and -200 *
                // 512 >> 10 = -100. Stored scores beyond about 16384 in magnitude saturate when
                // doubled.
                const int64_t doubled = Clamp64(
                    2 * int64_t{state.duration_scores[static_cast<size_t>(d - state.min_frames)]}, -32768, 32767);
                const int64_t a = sum + ((doubled * network.duration_weight) >> 10);
                if (state.entry) {
                    // Frames before the segment count as background, so every candidate covers
                    // frames 0 .. t and their sums can be compared.
                    const int64_t candidate = a + background[t + 1 - static_cast<size_t>(d)];
                    if (candidate > best) {
                        best = candidate;
                        length = static_cast<int>(d);
                    }
                }
                // A predecessor needs at least one frame before this segment, hence d <= now;
                // otherwise t - d would wrap below zero.
                if (d <= now && state.predecessor >= 0) {
                    const size_t r = static_cast<size_t>(state.predecessor);
                    const size_t from = t - static_cast<size_t>(d);
                    const int64_t candidate = a + best_score[r][from];
                    if (candidate > best) {
                        best = candidate;
                        length = static_cast<int>(d) + best_length[r][from];
                    }
                }
            }
            best_score[i][t] = best;
            best_length[i][t] = length;
        }

        // The keyword's score for the path that ends in the final state now.
        if (now < network.range_low - 1) continue;
        const size_t last = state_count - 1;
        const int duration = best_length[last][t];
        // Length 0 means that no candidate beat kNoPath; going on would divide by zero below.
        if (duration <= 0) continue;
        const int clipped = std::min(duration, window - 1);
        // A path reaching back to frame 0 starts at 0 even if it is longer than the window. At a
        // path weight of 2^28 `start` cancels out between `path` and `span`; at other weights it
        // decides how much of the sum is weighted.
        const int64_t start = (now - duration < 0) ? 0 : background[t + 1 - static_cast<size_t>(clipped)];
        const int64_t span = background[t + 1] - start;
        const int64_t path = best_score[last][t] - start;
        const int64_t v = MulShift(path, network.path_weight, 28) - span;
        const int64_t u = MulShift(v, network.score_scale, 31);
        // A path of 20 frames summing to -800 where the background sums to -1000 gives v = 200, u
        // = 100 at a scale of 2^30, and a score of 2048 * 100 / 20 = 10240.
        track[t].score = std::clamp(2048.0 * static_cast<double>(u) / duration, -32768.0, 32767.0);
        track[t].duration = duration;
    }
    return track;
}

}  // namespace kxbuild
