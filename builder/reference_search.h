// The builder's own scoring of a model, written from the model's meaning and
// independent of the engine: Gaussians to 79-coefficient quadratic rows and
// back, the exact integer value of a row, user mixtures in stored fixed point
// and their scores, and a reference keyword search (the explicit-duration
// left-to-right search in 64-bit integers and doubles, without the engine's
// rings, caches or renormalisation).
#ifndef KXVEDRA_BUILDER_REFERENCE_SEARCH_H
#define KXVEDRA_BUILDER_REFERENCE_SEARCH_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "builder/gaussians.h"

namespace kxbuild {

inline constexpr int kRowLength = 79;                      // coefficients of a keyword state row
using NormalisedFrame = std::array<int16_t, kFeatureDim>;  // Q11, as the search reads it

// ---- keyword state rows ----------------------------------------------------

// Row coefficients for log(weight * N(x)) in units of 1/units_per_nat nats:
// w[d] = -units/2 * precision, w[39 + d] = units * precision * mean,
// w[78] = units * (log weight + 1/2 sum log precision - 39/2 log 2 pi
// - 1/2 sum precision * mean^2), each rounded and saturated to 16 bits.
std::vector<int16_t> GaussianToRow(const DiagonalGaussian& gaussian, double units_per_nat);

// The largest magnitude among the unrounded coefficients of GaussianToRow at
// one unit per nat: how many units per nat the row can take before a
// coefficient saturates.
double LargestRowCoefficient(const DiagonalGaussian& gaussian);

// A row whose value is `value` whatever the frame: a floor under the state's
// score, so that no frame drives a mixture to the 16-bit limit.
std::vector<int16_t> ConstantRow(int16_t value);

// Exact value of one row: (sum of y[k] * w[k]) >> 22 with y the 79 expanded
// Q22 values of the frame (x^2, x * 2048, 2^22).
int64_t RowValue(const int16_t* row, const NormalisedFrame& frame);

// A mixture of rows (rows.size() / 79 of them): the largest row value,
// saturated to 16 bits.
int16_t RowMixtureScore(const std::vector<int16_t>& rows, const NormalisedFrame& frame);

// ---- user mixtures ------------------------------------------------------------

// A user mixture in stored fixed point (constants Q4, means Q11,
// precisions Q7), unpadded.
struct StoredMixture {
    std::vector<int32_t> consts = {};
    std::vector<int16_t> means = {};
    std::vector<int16_t> precisions = {};
    std::size_t components() const { return consts.size(); }
};

// constant = -2 log w - sum log precision + 39 log 2 pi, so that a component
// scores -1/2 (constant + sum (x - mean)^2 precision) = log(w N(x)).
StoredMixture StoreMixture(const GaussianMixture& mixture);

// The stored mixture back in real values (rounding undone as far as it goes).
GaussianMixture LoadMixture(const StoredMixture& stored);

// Best component log-likelihood in Q4, from the stored values with the
// halved differences and the 23-bit shift of the fixed-point distance.
int16_t StoredMixtureScoreQ4(const StoredMixture& mixture, const NormalisedFrame& frame);

// ---- reference keyword search -------------------------------------------------

struct ReferenceState {
    std::vector<int16_t> rows = {};  // rows x 79
    int min_frames = 1;
    int max_frames = 1;
    std::vector<int16_t> duration_scores = {};  // max - min + 1, for durations min .. max
    int predecessor = -1;                       // state index; -1: none
    bool entry = false;                         // may start from the background
};

struct ReferenceNetwork {
    std::vector<ReferenceState> states = {};  // the last one is final
    std::vector<int16_t> background_rows = {};
    int range_low = 1;              // shortest keyword that may be detected
    int window = 200;               // the longest keyword duration of the model
    int32_t score_scale = 1 << 30;  // applied as (x * scale) / 2^31
    int32_t path_weight = 1 << 28;  // applied as (x * weight) / 2^28
    int16_t duration_weight = 512;  // applied as (2 * score * weight) / 2^10
};

// The keyword's best hypothesis at one frame.
struct ReferenceHypothesis {
    double score = -32768.0;  // about 2048 x (path score above the background) x scale / 2^31 / frames
    int duration = 0;         // frames of the path
};

// One hypothesis per frame of `frames` (score -32768 while no path can end).
std::vector<ReferenceHypothesis> ReferenceKeywordTrack(const ReferenceNetwork& network,
                                                       const std::vector<NormalisedFrame>& frames);

}  // namespace kxbuild

#endif  // KXVEDRA_BUILDER_REFERENCE_SEARCH_H
