/* The delta regression's scatter step.
 *
 * The vector form covers the 13 values with two eight-lane vectors that
 * overlap in values 5..7: both are loaded and computed from the old values
 * before either is stored, so the overlapping lanes are stored twice with
 * the same result, and nothing outside the 13 values is read or written.
 * Division by 10, truncating toward zero, of a 16-bit x is exact as
 * ((x * 26215) >> 18) - (x >> 15) (26215 = ceil(2^18 / 10); checked over
 * all 65536 values). */
#include "engine/frontend/delta_scatter.h"

#include "engine/cpu_features.h"

#if KX_HAVE_SSE2
#include <emmintrin.h>

namespace {

using V = __m128i;

constexpr int kHigh = DELTA_SCATTER_VALUES - 8; /* the second vector's first value: 5 */

inline V Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
inline void Store(int16_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }

/* x / 10 per 16-bit lane, truncating toward zero. */
inline V DivideBy10(V x) {
    return _mm_sub_epi16(_mm_srai_epi16(_mm_mulhi_epi16(x, _mm_set1_epi16(26215)), 2), _mm_srai_epi16(x, 15));
}

}  // namespace

void DeltaScatterSse2(const int16_t source[DELTA_SCATTER_VALUES], const DeltaScatterTargets& targets) {
    const V v_low = Load(source);
    const V v_high = Load(source + kHigh);
    const V twice_low = _mm_add_epi16(v_low, v_low);
    const V twice_high = _mm_add_epi16(v_high, v_high);
    if (targets.before2 != nullptr) {
        const V low = DivideBy10(_mm_add_epi16(Load(targets.before2), twice_low));
        const V high = DivideBy10(_mm_add_epi16(Load(targets.before2 + kHigh), twice_high));
        Store(targets.before2, low);
        Store(targets.before2 + kHigh, high);
    }
    {
        const V low = _mm_add_epi16(Load(targets.before1), v_low);
        const V high = _mm_add_epi16(Load(targets.before1 + kHigh), v_high);
        Store(targets.before1, low);
        Store(targets.before1 + kHigh, high);
    }
    {
        const V low = _mm_sub_epi16(Load(targets.after1), v_low);
        const V high = _mm_sub_epi16(Load(targets.after1 + kHigh), v_high);
        Store(targets.after1, low);
        Store(targets.after1 + kHigh, high);
    }
    Store(targets.after2, _mm_sub_epi16(_mm_setzero_si128(), twice_low));
    Store(targets.after2 + kHigh, _mm_sub_epi16(_mm_setzero_si128(), twice_high));
}

#endif
