/*
 * Turns one frame's features into a score per mixture. Loading repacks the model's coefficient
 * rows once; after that, PackFeatures prepares a frame, a kernel fills row_values with one 64-bit
 * sum per row, and the largest sum within a mixture's rows becomes its cached 16-bit score. The
 * layout calls come first, cache before rows, then the load. The cache does not know which frame
 * it belongs to, so it has to be cleared before new features are scored.
 */
#include "engine/search/mixture_scoring.h"

#include "engine/fixed_point.h"
#include "engine/search/search_kernels.h"

void KeywordMixtureBankLayoutCache(KeywordMixtureBank* bank, const EngineModel* model, BufferCarver* carver) {
    bank->mixture_count = model->mixture_count;
    bank->row_total = model->row_count;
    bank->first_row = BufferCarverTake<uint32_t>(carver, size_t{bank->mixture_count} + 1);
    bank->cached_scores = BufferCarverTake<int16_t>(carver, bank->mixture_count);
}

// Relies on row_total, which KeywordMixtureBankLayoutCache sets. The row_values array has a slot
// for every row of the bank, so a run of several mixtures can be evaluated before any maximum is
// taken.
void KeywordMixtureBankLayoutRows(KeywordMixtureBank* bank, BufferCarver* carver) {
    bank->rows = BufferCarverTake<int16_t>(carver, size_t{bank->row_total} * kCoefficientsPerRow);
    bank->row_constants = BufferCarverTake<int64_t>(carver, bank->row_total);
    bank->row_values = BufferCarverTake<int64_t>(carver, bank->row_total);
}

void KeywordMixtureBankLoad(KeywordMixtureBank* bank, const EngineModel* model) {
    uint32_t row = 0;
    for (uint32_t q = 0; q < bank->mixture_count; ++q) {
        // Running sum of the row counts: counts 3, 2, 4 give offsets 0, 3, 5 and the closing entry
        // 9.
        bank->first_row[q] = row;
        row += ModelLoad(model->rows_per_state, q);  // checked against row_count at init
    }
    // The closing entry lets the last mixture find its end as first_row[q + 1], like the others.
    bank->first_row[bank->mixture_count] = row;

    /* The model's rows are 80 coefficients apart (checked at init). */
    for (uint32_t r = 0; r < bank->row_total; ++r) {
        int16_t coefficients[kCoefficientsPerRow];
        for (uint32_t k = 0; k < kCoefficientsPerRow; ++k)
            coefficients[k] = ModelLoad(model->rows, r * kCoefficientsPerRow + k);
        PackComponentRow(coefficients, bank->rows + size_t{r} * kCoefficientsPerRow, &bank->row_constants[r]);
    }
    KeywordMixtureBankClearCache(bank);
}

void KeywordMixtureBankClearCache(KeywordMixtureBank* bank) {
    for (uint32_t q = 0; q < bank->mixture_count; ++q) bank->cached_scores[q] = kScoreNotComputed;
}

void PackComponentRow(const int16_t* coefficients, int16_t* packed, int64_t* constant) {
    for (int d = 0; d < kFeatureDimension; ++d) {
        packed[2 * d] = coefficients[d];
        packed[2 * d + 1] = coefficients[kFeatureDimension + d];
    }
    // With a zero pair here, the fortieth lane adds nothing to a sum, so kernels can work in whole
    // blocks of eight features.
    packed[2 * kFeatureDimension] = 0;
    packed[2 * kFeatureDimension + 1] = 0;
    *constant = int64_t{coefficients[78]} * 4194304; /* y[78] = 1.0 in Q22 */
}

void PackFeatures(const int16_t* features, KeywordFeaturePack* pack) {
    for (int d = 0; d < kFeatureDimension; ++d) {
        pack->pairs[2 * d] = features[d];
        pack->pairs[2 * d + 1] = 2048; /* y[39 + d] = x[d] * 2048 */
        pack->wide[d] = features[d];
    }
    pack->pairs[2 * kFeatureDimension] = 0;
    pack->pairs[2 * kFeatureDimension + 1] = 0;
    pack->wide[kFeatureDimension] = 0;
}

int64_t ComponentValue(const KeywordFeaturePack* pack, const int16_t* packed_row, int64_t constant) {
    int64_t sum = constant;
    for (int d = 0; d < kPackedFeatures; ++d) {
        /* Below 2^31 in magnitude for any operands (see the header). */
        const int32_t z =
            int32_t{packed_row[2 * d]} * pack->pairs[2 * d] + int32_t{packed_row[2 * d + 1]} * pack->pairs[2 * d + 1];
        // Multiplying z by x[d] restores both terms: with x = 100, w[d] = 3 and w[39 + d] = 5, z
        // is 300 + 10240 = 10540 and the product 1054000, which is 3 * 100^2 + 5 * 204800.
        sum += int64_t{z} * pack->wide[d];
    }
    return sum;
}

void ComponentValuesPortable(const KeywordFeaturePack* pack, const int16_t* rows, const int64_t* constants,
                             uint32_t count, int64_t* values) {
    for (uint32_t r = 0; r < count; ++r)
        values[r] = ComponentValue(pack, rows + size_t{r} * kCoefficientsPerRow, constants[r]);
}

namespace {

/* The search's kernels for what the processor offers, chosen once per process. */
const SearchKernels& Kernels() { return SelectedKernels(kSearchKernelSet); }

/* Largest component value >> 22, saturated to 32 and then to 16 bits (one
 * clamp to the 16-bit range, which lies inside the 32-bit one). */
inline int16_t MixtureScoreOf(const int64_t* values, uint32_t count) {
    // A mixture without rows gets the lowest score, and values[0] is not read.
    if (count == 0) return fx::MIN_16;
    int64_t best = values[0];
    for (uint32_t r = 1; r < count; ++r) best = values[r] > best ? values[r] : best;
    // Shifting after the maximum is enough because the shift keeps order. It rounds down, so 3 *
    // 2^22 gives 3 and -1 stays -1.
    best >>= 22;
    // A score clamped at the top equals kScoreNotComputed, so the cache treats it as absent and
    // the next request computes it again, with the same result for the same features.
    return static_cast<int16_t>(best > fx::MAX_16 ? fx::MAX_16 : best < fx::MIN_16 ? fx::MIN_16 : best);
}

}  // namespace

void ComponentValues(const KeywordFeaturePack* pack, const int16_t* rows, const int64_t* constants, uint32_t count,
                     int64_t* values, bool portable) {
    if (portable)
        ComponentValuesPortable(pack, rows, constants, count, values);
    else
        Kernels().component_values(pack, rows, constants, count, values);
}

int KeywordMixtureScore(KeywordMixtureBank* bank, uint32_t q, const KeywordFeaturePack* pack, int16_t* score) {
    // On this path *score is left unwritten.
    if (q >= bank->mixture_count) return kEngineFailed;
    if (bank->cached_scores[q] == kScoreNotComputed) {
        const uint32_t begin = bank->first_row[q];
        const uint32_t end = bank->first_row[q + 1];
        // Rows, constants and values are all offset by begin, so slot i of row_values belongs to
        // row i of the bank.
        Kernels().component_values(pack, bank->rows + size_t{begin} * kCoefficientsPerRow, bank->row_constants + begin,
                                   end - begin, bank->row_values + begin);
        bank->cached_scores[q] = MixtureScoreOf(bank->row_values + begin, end - begin);
    }
    *score = bank->cached_scores[q];
    return kEngineOk;
}

void KeywordMixtureBankScoreAll(KeywordMixtureBank* bank, const KeywordFeaturePack* pack) {
    uint32_t q = 0;
    while (q < bank->mixture_count) {
        if (bank->cached_scores[q] != kScoreNotComputed) {
            ++q;
            continue;
        }
        // Extends the run up to the next cached mixture or the end of the bank. With offsets 0, 3,
        // 5, 9, 10 and only mixture 2 cached, the kernel runs on rows 0 to 4, then on row 9.
        uint32_t end = q + 1;
        while (end < bank->mixture_count && bank->cached_scores[end] == kScoreNotComputed) ++end;
        const uint32_t first = bank->first_row[q];
        Kernels().component_values(pack, bank->rows + size_t{first} * kCoefficientsPerRow, bank->row_constants + first,
                                   bank->first_row[end] - first, bank->row_values + first);
        // Leaves q at end, so the outer loop resumes just past the run.
        for (; q < end; ++q)
            bank->cached_scores[q] =
                MixtureScoreOf(bank->row_values + bank->first_row[q], bank->first_row[q + 1] - bank->first_row[q]);
    }
}
