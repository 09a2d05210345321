// Scoring of the keyword mixture bank: every mixture is a set of components
// in packed quadratic form, scored against the 79 expanded feature values as
// the largest exact component sum, and cached for the step.
//
// A component's value is the sum over its 80 coefficients w of w[k] * y[k],
// with y[d] = x[d]^2, y[39 + d] = 2048 x[d] and y[78] = 2^22. The engine
// regroups it per feature:
//
//     value = sum over d of x[d] * z[d]  +  w[78] * 2^22,
//     z[d]  = w[d] * x[d] + w[39 + d] * 2048.
//
// Each z[d] is a pair of 16-bit products summed in 32 bits, exactly what one
// lane of a multiply-add of 16-bit pairs gives (pmaddwd, vmlal): |w x| <=
// 2^30 and |2048 w'| <= 2^26, so z never overflows, for any features and
// coefficients. The products x[d] * z[d] stay below 2^46 and the sum of 39 of
// them and the constant below 2^52, so the 64-bit sum is exact in any order.
// The rows are therefore kept packed as (w[d], w[39 + d]) pairs of 16-bit
// values, 40 pairs (the last one zero) and a 64-bit constant per row: 160
// bytes a row instead of 640 for the same exact sums in doubles.
#ifndef KXVEDRA_ENGINE_SEARCH_MIXTURE_SCORING_H
#define KXVEDRA_ENGINE_SEARCH_MIXTURE_SCORING_H

#include <cstdint>

#include "engine/buffer_carver.h"
#include "engine/cpu_features.h"
#include "engine/engine_model.h"

inline constexpr int kFeatureDimension = 39;
inline constexpr int kCoefficientsPerRow = 80;  // 79 values and one zero lane, as stored
inline constexpr int kPackedFeatures = 40;      // 39 features and one zero lane
inline constexpr int16_t kScoreNotComputed = 32767;

// One frame's features in the two forms the dot products read.
struct KeywordFeaturePack {
    int16_t pairs[2 * kPackedFeatures];  // (x[d], 2048); (0, 0) for the last lane
    int32_t wide[kPackedFeatures];       // x[d]; 0 for the last lane
};

struct KeywordMixtureBank {
    uint32_t mixture_count;  // Q
    uint32_t row_total;      // rows over all mixtures
    uint32_t* first_row;     // Q + 1 entries: the rows of q are first_row[q] .. first_row[q + 1] - 1
    int16_t* cached_scores;  // Q entries; kScoreNotComputed until scored in this step
    int16_t* rows;           // row_total x 80: the packed coefficient pairs
    int64_t* row_constants;  // row_total: w[78] * 2^22
    int64_t* row_values;     // row_total: the component values of the frame being scored
};

// Takes the bank's arrays from the carver: the component offsets and cached
// scores (the mixture score cache), or, with rows set, the coefficient table.
void KeywordMixtureBankLayoutCache(KeywordMixtureBank* bank, const EngineModel* model, BufferCarver* carver);
void KeywordMixtureBankLayoutRows(KeywordMixtureBank* bank, BufferCarver* carver);

// Fills the offsets and the packed coefficient table from the model (after layout).
void KeywordMixtureBankLoad(KeywordMixtureBank* bank, const EngineModel* model);

// Marks every cached score as not computed.
void KeywordMixtureBankClearCache(KeywordMixtureBank* bank);

// Packs one stored row of 80 coefficients: packed[2d] = w[d], packed[2d + 1]
// = w[39 + d] for d < 39, then (0, 0); constant = w[78] * 2^22. The padding
// coefficient w[79] meets y[79] = 0 and is left out.
void PackComponentRow(const int16_t* coefficients, int16_t* packed, int64_t* constant);

// Packs the 39 features of one frame.
void PackFeatures(const int16_t* features, KeywordFeaturePack* pack);

// The exact component value of one packed row.
int64_t ComponentValue(const KeywordFeaturePack* pack, const int16_t* packed_row, int64_t constant);

// The exact component values of `count` consecutive packed rows into
// values. The fastest kernel the processor offers (eight-lane multiply-adds
// on x86-64 with AVX2, NEON on aarch64), or with `portable` the plain loop
// every target runs; all give the same sums.
void ComponentValues(const KeywordFeaturePack* pack, const int16_t* rows, const int64_t* constants, uint32_t count,
                     int64_t* values, bool portable);

// The plain loop of ComponentValues (the reference).
void ComponentValuesPortable(const KeywordFeaturePack* pack, const int16_t* rows, const int64_t* constants,
                             uint32_t count, int64_t* values);

#if KX_HAVE_AVX2
// The AVX2 form (mixture_scoring_avx2.cpp); only where SearchAvx2Kernels()
// is not null.
void ComponentValuesAvx2(const KeywordFeaturePack* pack, const int16_t* rows, const int64_t* constants, uint32_t count,
                         int64_t* values);
#endif

#if KX_HAVE_NEON
// The NEON form of ComponentValues (mixture_scoring_neon.cpp).
void ComponentValuesNeon(const KeywordFeaturePack* pack, const int16_t* rows, const int64_t* constants, uint32_t count,
                         int64_t* values);
#endif

// Score of mixture q: largest component value >> 22, saturated to 32 and
// then to 16 bits; cached until the cache is cleared. kEngineFailed for a
// mixture index outside the bank.
int KeywordMixtureScore(KeywordMixtureBank* bank, uint32_t q, const KeywordFeaturePack* pack, int16_t* score);

// Scores every mixture not yet computed in this step, the rows of
// consecutive such mixtures in one pass of the kernel.
void KeywordMixtureBankScoreAll(KeywordMixtureBank* bank, const KeywordFeaturePack* pack);

#endif
