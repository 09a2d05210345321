/*
 * Scores mixtures of quadratic components against one step's feature vector. Layout comes first,
 * with the cache before the rows because it sets the row total that sizes the table; loading then
 * fills the offsets and coefficients and empties the cache. For each step, the features are
 * expanded into squares, scaled linear values and a constant, so that a component's value becomes
 * a plain dot product. Scoring a mixture takes the largest such product over its rows, using a
 * kernel picked once per process, and keeps the result in the bank until the cache is cleared.
 */
#include "engine/mixture_scoring.h"

#include "engine/fixed_point.h"

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
#endif

void KeywordMixtureBankLayoutCache(KeywordMixtureBank* bank, const EngineModel* model, BufferCarver* carver)
{
    bank->mixture_count = model->mixture_count;
    bank->row_total = model->row_count;
    // The extra entry closes the last mixture, so first_row[q + 1] is readable for every valid q.
    // Widening to size_t before adding keeps the count from wrapping at 32 bits.
    bank->first_row = BufferCarverTake<uint32_t>(carver, size_t{bank->mixture_count} + 1);
    bank->cached_scores = BufferCarverTake<int16_t>(carver, bank->mixture_count);
}

void KeywordMixtureBankLayoutRows(KeywordMixtureBank* bank, BufferCarver* carver)
{
    bank->rows = BufferCarverTake<double>(carver, size_t{bank->row_total} * kExpandedLength);
}

void KeywordMixtureBankLoad(KeywordMixtureBank* bank, const EngineModel* model)
{
    uint32_t row = 0;
    for (uint32_t q = 0; q < bank->mixture_count; ++q) {
        // Running total of the rows before q: row counts 2, 0, 3 give offsets 0, 2, 2, 5, and the
        // mixture without rows gets two equal offsets.
        bank->first_row[q] = row;
        row += ModelLoad(model->rows_per_state, q);  // checked against row_count at init
    }
    bank->first_row[bank->mixture_count] = row;

    // The model's rows lie stride values apart, while the bank's rows are always kExpandedLength
    // apart. Columns the model does not supply become zero and so add nothing to the sums.
    const uint32_t stride = pad4(model->row_length);
    for (uint32_t r = 0; r < bank->row_total; ++r) {
        double* out = bank->rows + size_t{r} * kExpandedLength;
        for (uint32_t k = 0; k < kExpandedLength; ++k)
            out[k] = k < stride ? ModelLoad(model->rows, r * stride + k) : 0.0;
    }
    // Scores cached earlier would not belong to the coefficients just loaded, and freshly carved
    // entries have not been set to the marker yet.
    KeywordMixtureBankClearCache(bank);
}

void KeywordMixtureBankClearCache(KeywordMixtureBank* bank)
{
    for (uint32_t q = 0; q < bank->mixture_count; ++q)
        bank->cached_scores[q] = kScoreNotComputed;
}

void ExpandFeatures(const int16_t* features, double* expanded)
{
    for (int d = 0; d < kFeatureDimension; ++d) {
        // Both halves must share one scale to be summed. A feature of 2048 (1.0 in Q11) gives 2048
        // * 2048 = 4194304 in each half, which is 1.0 in Q22.
        expanded[d] = static_cast<double>(fx::L_mult0(features[d], features[d]));          /* Q22 */
        expanded[kFeatureDimension + d] = static_cast<double>(int32_t{features[d]} * 2048); /* Q22 */
    }
    // Multiplies the row's coefficient 78, which thereby acts as the component's constant term.
    expanded[78] = 4194304.0; /* 1.0 in Q22 */
    // The kernels read all 80 lanes, so the padding lane has to be set as well.
    expanded[79] = 0.0;
}

int64_t ComponentValue(const double* expanded, const double* row)
{
    // Eight independent partial sums; each stays an exact integer (see the
    // header), so their order does not change the result.
    double acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int k = 0; k < kExpandedLength; k += 8)
        for (int j = 0; j < 8; ++j)
            acc[j] += expanded[k + j] * row[k + j];
    const double sum = ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
    return static_cast<int64_t>(sum);
}

namespace {

/* Largest component value over `count` consecutive rows (count >= 1). */
using BestComponentKernel = int64_t (*)(const double* expanded, const double* rows, uint32_t count);

int64_t BestComponentPortable(const double* expanded, const double* rows, uint32_t count)
{
    // Row 0 seeds the maximum and is read unconditionally, hence the need for count >= 1.
    int64_t best = ComponentValue(expanded, rows);
    for (uint32_t r = 1; r < count; ++r) {
        const int64_t v = ComponentValue(expanded, rows + size_t{r} * kExpandedLength);
        if (v > best)
            best = v;
    }
    return best;
}

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
// Tells SelectKernel that the vector kernel exists in this build. The functions below carry their
// own target attribute, so they may run only after the processor check there.
#define KX_HAVE_AVX2_KERNEL 1

/* The same sums with four-lane fused multiply-adds. Exact for the reason
 * given in the header: no partial sum ever needs rounding. */
__attribute__((target("avx2,fma"))) double SumLanes(__m256d v)
{
    const __m128d low = _mm256_castpd256_pd128(v);
    const __m128d high = _mm256_extractf128_pd(v, 1);
    // Lanes 1, 2, 3, 4 fold to the pair (1 + 3, 2 + 4) = (4, 6), and the last addition gives 10.
    const __m128d pair = _mm_add_pd(low, high);
    return _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
}

/* One row: the exact component value. */
__attribute__((target("avx2,fma"))) int64_t RowValueAvx2(const double* y, const double* a)
{
    __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd();
    for (int k = 0; k < kExpandedLength; k += 8) {
        a0 = _mm256_fmadd_pd(_mm256_loadu_pd(y + k), _mm256_loadu_pd(a + k), a0);
        a1 = _mm256_fmadd_pd(_mm256_loadu_pd(y + k + 4), _mm256_loadu_pd(a + k + 4), a1);
    }
    return static_cast<int64_t>(SumLanes(_mm256_add_pd(a0, a1)));
}

/* Four row sums, one per lane: lane j holds the sum of the lanes of v[j]. */
__attribute__((target("avx2,fma"))) __m256d SumRows(__m256d a, __m256d b, __m256d c, __m256d d)
{
    const __m256d ab = _mm256_hadd_pd(a, b); /* a0+a1 b0+b1 a2+a3 b2+b3 */
    const __m256d cd = _mm256_hadd_pd(c, d); /* c0+c1 d0+d1 c2+c3 d2+d3 */
    // The horizontal adds work within 128-bit halves, so each row's total is still split in two.
    // Selector 0x20 gathers the low halves and 0x31 the high halves, both in the order a, b, c, d,
    // and adding them completes the four sums.
    return _mm256_add_pd(_mm256_permute2f128_pd(ab, cd, 0x20), _mm256_permute2f128_pd(ab, cd, 0x31));
}

__attribute__((target("avx2,fma"))) int64_t BestComponentAvx2(const double* y, const double* rows, uint32_t count)
{
    int64_t best = INT64_MIN;
    uint32_t r = 0;
    if (count >= 4) {
        /* Four rows at a time: each load of the expanded values serves four
         * fused multiply-adds. The sums are exact integers, so their largest
         * is found among the doubles and converted once. */
        __m256d most = _mm256_set1_pd(-1.0e300);
        // With count 10 this takes rows 0 to 3 and 4 to 7 and leaves r at 8, so the single-row
        // loop finishes rows 8 and 9.
        for (; r + 4 <= count; r += 4) {
            const double* a = rows + size_t{r} * kExpandedLength;
            const double* b = a + kExpandedLength;
            const double* c = b + kExpandedLength;
            const double* d = c + kExpandedLength;
            /* Two partial sums per row keep eight independent chains in flight. */
            __m256d sa0 = _mm256_setzero_pd(), sb0 = _mm256_setzero_pd();
            __m256d sc0 = _mm256_setzero_pd(), sd0 = _mm256_setzero_pd();
            __m256d sa1 = _mm256_setzero_pd(), sb1 = _mm256_setzero_pd();
            __m256d sc1 = _mm256_setzero_pd(), sd1 = _mm256_setzero_pd();
            for (int k = 0; k < kExpandedLength; k += 8) {
                const __m256d y0 = _mm256_loadu_pd(y + k);
                const __m256d y1 = _mm256_loadu_pd(y + k + 4);
                sa0 = _mm256_fmadd_pd(y0, _mm256_loadu_pd(a + k), sa0);
                sb0 = _mm256_fmadd_pd(y0, _mm256_loadu_pd(b + k), sb0);
                sc0 = _mm256_fmadd_pd(y0, _mm256_loadu_pd(c + k), sc0);
                sd0 = _mm256_fmadd_pd(y0, _mm256_loadu_pd(d + k), sd0);
                sa1 = _mm256_fmadd_pd(y1, _mm256_loadu_pd(a + k + 4), sa1);
                sb1 = _mm256_fmadd_pd(y1, _mm256_loadu_pd(b + k + 4), sb1);
                sc1 = _mm256_fmadd_pd(y1, _mm256_loadu_pd(c + k + 4), sc1);
                sd1 = _mm256_fmadd_pd(y1, _mm256_loadu_pd(d + k + 4), sd1);
            }
            const __m256d sums = SumRows(_mm256_add_pd(sa0, sa1), _mm256_add_pd(sb0, sb1), _mm256_add_pd(sc0, sc1),
                                         _mm256_add_pd(sd0, sd1));
            // Each lane keeps the maximum of every fourth row; which row won is not recorded.
            most = _mm256_max_pd(most, sums);
        }
        const __m128d pair = _mm_max_pd(_mm256_castpd256_pd128(most), _mm256_extractf128_pd(most, 1));
        best = static_cast<int64_t>(_mm_cvtsd_f64(_mm_max_sd(pair, _mm_unpackhi_pd(pair, pair))));
    }
    // Also handles every row when count is below four; best is then still INT64_MIN, so the first
    // row replaces it.
    for (; r < count; ++r) {
        const int64_t v = RowValueAvx2(y, rows + size_t{r} * kExpandedLength);
        if (v > best)
            best = v;
    }
    return best;
}
#endif

BestComponentKernel SelectKernel()
{
#ifdef KX_HAVE_AVX2_KERNEL
    // AVX2 and FMA are separate processor features, and the kernel uses instructions from both.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return BestComponentAvx2;
#endif
    return BestComponentPortable;
}

/* Chosen once per process from what the processor offers. */
BestComponentKernel Kernel()
{
    // A function-local static is initialised once even when several threads arrive together, so
    // later calls only read the pointer.
    static const BestComponentKernel kernel = SelectKernel();
    return kernel;
}

} // namespace

int64_t BestComponentValue(const double* expanded, const double* rows, uint32_t count, bool portable)
{
    return portable ? BestComponentPortable(expanded, rows, count) : Kernel()(expanded, rows, count);
}

int KeywordMixtureScore(KeywordMixtureBank* bank, uint32_t q, const double* expanded, int16_t* score)
{
    // On failure *score is left untouched.
    if (q >= bank->mixture_count)
        return kEngineFailed;
    // A hit ignores expanded, so the cache must be cleared whenever the features change, or the
    // previous step's score is returned.
    if (bank->cached_scores[q] != kScoreNotComputed) {
        *score = bank->cached_scores[q];
        return kEngineOk;
    }
    const uint32_t begin = bank->first_row[q];
    const uint32_t end = bank->first_row[q + 1];
    // A mixture without rows keeps this lowest score; the test below also upholds the kernels'
    // count >= 1.
    int16_t result = fx::MIN_16;
    if (begin < end) {
        const int64_t best = Kernel()(expanded, bank->rows + size_t{begin} * kExpandedLength, end - begin);
        // The shift drops the 22 fraction bits and rounds down: 10485760 (2.5 in Q22) gives 2 and
        // -10485760 gives -3. Narrowing in two saturating steps clamps large values instead of
        // wrapping them.
        result = fx::saturate(fx::L_saturate(best >> 22));
    }
    // A score clamped to 32767 equals the marker, so it is computed again on the next call, with
    // the same result for the same features.
    bank->cached_scores[q] = result;
    *score = result;
    return kEngineOk;
}
