// Scoring of the keyword mixture bank: every mixture is a set of components
// in packed quadratic form, scored against the 79 expanded feature values as
// the largest exact component sum, and cached for the step.
//
// Exactness: an expanded value is below 2^30 in magnitude and a coefficient
// below 2^15, so each product is below 2^45 and a sum of 80 of them below
// 2^52. Every partial sum is therefore an integer that a double holds
// exactly, whatever the order of the additions. The coefficients are kept as
// doubles so that the dot products run on the vector units of any target
// through plain code (SSE2, NEON), or through the four-lane kernel where the
// processor has AVX2, and the result is the exact 64-bit sum either way.
#ifndef KXVEDRA_ENGINE_MIXTURE_SCORING_H
#define KXVEDRA_ENGINE_MIXTURE_SCORING_H

#include <cstdint>

#include "engine/buffer_carver.h"
#include "engine/engine_model.h"

inline constexpr int kFeatureDimension = 39;
inline constexpr int kExpandedLength = 80;  // 79 values and one zero lane
inline constexpr int16_t kScoreNotComputed = 32767;

struct KeywordMixtureBank {
    uint32_t mixture_count;   // Q
    uint32_t row_total;       // rows over all mixtures
    uint32_t* first_row;      // Q + 1 entries: the rows of q are first_row[q] .. first_row[q + 1] - 1
    int16_t* cached_scores;   // Q entries; kScoreNotComputed until scored in this step
    double* rows;             // row_total x 80 coefficients
};

// Takes the bank's arrays from the carver: the component offsets and cached
// scores (the mixture score cache), or, with rows set, the coefficient table.
void KeywordMixtureBankLayoutCache(KeywordMixtureBank* bank, const EngineModel* model, BufferCarver* carver);
void KeywordMixtureBankLayoutRows(KeywordMixtureBank* bank, BufferCarver* carver);

// Fills the offsets and the coefficient table from the model (after layout).
void KeywordMixtureBankLoad(KeywordMixtureBank* bank, const EngineModel* model);

// Marks every cached score as not computed.
void KeywordMixtureBankClearCache(KeywordMixtureBank* bank);

// y[d] = x[d]^2, y[39 + d] = x[d] * 2048, y[78] = 2^22 (1.0 in Q22), y[79] = 0.
void ExpandFeatures(const int16_t* features, double* expanded);

// Exact sum over 80 lanes of expanded x coefficients.
int64_t ComponentValue(const double* expanded, const double* row);

// Largest exact component value over `count` consecutive rows (count >= 1).
// The fastest kernel the processor offers (four-lane fused multiply-adds on
// x86-64 with AVX2), or with `portable` the plain loop every target runs;
// both give the same sums.
int64_t BestComponentValue(const double* expanded, const double* rows, uint32_t count, bool portable);

// Score of mixture q: largest component value >> 22, saturated to 32 and
// then to 16 bits; cached until the cache is cleared. kEngineFailed for a
// mixture index outside the bank.
int KeywordMixtureScore(KeywordMixtureBank* bank, uint32_t q, const double* expanded, int16_t* score);

#endif
