// The search's AVX2 kernels, for x86-64 processors that have AVX2: eight
// lanes a vector, and a state update of its own for the common case.
#include "engine/search/search_kernels.h"

#if KX_HAVE_AVX2

#include <immintrin.h>

#include "engine/search/state_update.h"

namespace {

using namespace search_state_update;

struct Avx2SearchLanes {
    KX_AVX2_TARGET static inline void PathParts(int32_t* out, int32_t now, const int32_t* past, const int32_t* terms,
                                                int32_t n) {
        const __m256i base = _mm256_set1_epi32(now);
        for (int32_t u = 0; u < n; u += 8) {
            const __m256i f = _mm256_sub_epi32(base, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(past + u)));
            const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(terms + u));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + u), _mm256_add_epi32(f, t));
        }
    }

    /* The wrapping sum overflowed exactly when it differs in sign from both
     * addends, and then saturates towards y's sign. */
    KX_AVX2_TARGET static inline __m256i SaturatingSum(__m256i x, __m256i y) {
        const __m256i sum = _mm256_add_epi32(x, y);
        const __m256i overflow = _mm256_and_si256(_mm256_xor_si256(x, sum), _mm256_xor_si256(y, sum));
        const __m256i limit = _mm256_xor_si256(_mm256_srai_epi32(y, 31), _mm256_set1_epi32(INT32_MAX));
        return _mm256_castps_si256(
            _mm256_blendv_ps(_mm256_castsi256_ps(sum), _mm256_castsi256_ps(limit), _mm256_castsi256_ps(overflow)));
    }

    /* Every lane set to the largest lane. */
    KX_AVX2_TARGET static inline __m256i BroadcastMax(__m256i v) {
        __m256i top = _mm256_max_epi32(v, _mm256_permute2x128_si256(v, v, 0x01));
        top = _mm256_max_epi32(top, _mm256_shuffle_epi32(top, 0x4E));
        return _mm256_max_epi32(top, _mm256_shuffle_epi32(top, 0xB1));
    }

    /* Lanes 0..n-1 as a mask (n <= 8). */
    KX_AVX2_TARGET static inline __m256i ValidLanes(int32_t n) {
        return _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    }

    /* One block: the lanes outside `valid` (at least one lane is valid) are
     * ignored. A masked lane reads INT32_MIN but is left out of the lane
     * search, so a real INT32_MIN still wins. */
    KX_AVX2_TARGET static inline LaneBest LastBestInBlock(__m256i a, __m256i b, __m256i valid) {
        const __m256i v = _mm256_blendv_epi8(_mm256_set1_epi32(INT32_MIN), SaturatingSum(a, b), valid);
        const __m256i top = BroadcastMax(v);
        const __m256i holds = _mm256_and_si256(_mm256_cmpeq_epi32(v, top), valid);
        const unsigned mask = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(holds)));
        return LaneBest{_mm256_cvtsi256_si32(top), 31 - __builtin_clz(mask)};
    }

    KX_AVX2_TARGET static inline LaneBest LastBest(const int32_t* a, const int32_t* b, int32_t n) {
        const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        if (n <= 0) return LaneBest{INT32_MIN, -1};
        if (n <= 8)
            return LastBestInBlock(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)), ValidLanes(n));
        /* Whole blocks: each lane keeps its largest value and the last
         * position reaching it; the lanes are then merged, and the plain loop
         * finishes the tail. */
        const __m256i eight = _mm256_set1_epi32(8);
        __m256i most = _mm256_set1_epi32(INT32_MIN);
        __m256i where = _mm256_set1_epi32(-1);
        __m256i at = lanes;
        int32_t u = 0;
        for (; u + 8 <= n; u += 8) {
            const __m256i v = SaturatingSum(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + u)),
                                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + u)));
            const __m256i below = _mm256_cmpgt_epi32(most, v); /* keep the earlier lane */
            where = _mm256_blendv_epi8(at, where, below);
            most = _mm256_max_epi32(most, v);
            at = _mm256_add_epi32(at, eight);
        }
        const __m256i top = BroadcastMax(most);
        const __m256i holds = _mm256_cmpeq_epi32(most, top);
        __m256i last = _mm256_blendv_epi8(_mm256_set1_epi32(-1), where, holds);
        last = BroadcastMax(last);
        const LaneBest best{_mm256_cvtsi256_si32(top), _mm256_cvtsi256_si32(last)};
        return LastBestSaturatingSumFrom(a, b, u, n, best);
    }
};

/* The same update for the common case, all in one vector: the search has
 * run at least dmax frames (so every candidate duration exists, for the
 * predecessors too), the state has at most eight candidate durations, and
 * its background run does not wrap. Returns false, having done nothing,
 * for every other case. */
[[gnu::always_inline]] KX_AVX2_TARGET inline bool UpdateShortState(const ShortUpdateView& v, uint32_t i) {
    const SearchNetworkState& st = v.states[i];
    const int32_t dmax = st.max_duration;
    const int32_t candidates = dmax - int32_t{st.min_duration} + 1;
    if (v.frame < dmax || candidates < 1 || candidates > 8) return false;
    int32_t slot = 0;
    if (st.entry) {
        slot = RingIndex(v.background_position - dmax, v.window);
        if (slot + candidates > v.window) return false;
    }
    const __m256i valid = Avx2SearchLanes::ValidLanes(candidates);
    const int32_t* sums = v.mixture_rings + v.mixture_offset[st.mixture];
    const uint32_t position_q = v.mixture_position[st.mixture];
    const __m256i past = _mm256_loadu_si256(
        reinterpret_cast<const __m256i*>(sums + position_q + v.mixture_length[st.mixture] - uint32_t(dmax)));
    const __m256i terms =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v.duration_terms + st.first_duration_term));
    const __m256i parts = _mm256_add_epi32(_mm256_sub_epi32(_mm256_set1_epi32(sums[position_q]), past), terms);

    int32_t best = kNoPathScore;
    int32_t best_d = -1;
    int16_t length = 0;
    if (st.entry) {
        const int32_t* background = v.background_rings + size_t{st.keyword} * uint32_t(v.window) + slot;
        const LaneBest own = Avx2SearchLanes::LastBestInBlock(
            parts, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(background)), valid);
        if (own.value > best) {
            best = own.value;
            best_d = dmax - own.lane;
            length = static_cast<int16_t>(best_d);
        }
    }
    const uint32_t* preds = v.predecessors + st.first_predecessor;
    for (uint32_t j = 0; j < st.predecessor_count; ++j) {
        const uint32_t r = preds[j];
        const uint32_t back = v.ring_offset[r] + v.ring_position[r] + v.ring_length[r];
        const LaneBest own = Avx2SearchLanes::LastBestInBlock(
            parts, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v.score_ring + back - uint32_t(dmax))), valid);
        const int32_t d = dmax - own.lane;
        if (own.value > best || (own.value == best && best_d >= 0 && d < best_d)) {
            best = own.value;
            best_d = d;
            length = fx::wrapping_add(static_cast<int16_t>(d), v.start_ring[back - uint32_t(d)]);
        }
    }
    const uint32_t now = v.ring_offset[i] + v.ring_position[i];
    const uint32_t length_i = v.ring_length[i];
    v.score_ring[now] = best;
    v.score_ring[now + length_i] = best;
    v.start_ring[now] = length;
    v.start_ring[now + length_i] = length;
    return true;
}

KX_AVX2_TARGET __attribute__((noinline, flatten)) void UpdateStateAvx2(KeywordSearch* s, uint32_t i) {
    UpdateState<Avx2SearchLanes>(s, i);
}

/* The common case stays in one tight loop; every other state takes the
 * general path, out of line so that it does not crowd the loop's registers. */
KX_AVX2_TARGET void UpdateStatesAvx2(KeywordSearch* s) {
    const ShortUpdateView view = ShortUpdateViewOf(s);
    const uint32_t count = s->state_count;
    for (uint32_t i = 0; i < count; ++i)
        if (!UpdateShortState(view, i)) UpdateStateAvx2(s, i);
}

KX_AVX2_TARGET LaneBest LastBestAvx2(const int32_t* a, const int32_t* b, int32_t n) {
    return Avx2SearchLanes::LastBest(a, b, n);
}

KX_AVX2_TARGET void PathPartsAvx2(int32_t* out, int32_t now, const int32_t* past, const int32_t* terms, int32_t n) {
    Avx2SearchLanes::PathParts(out, now, past, terms, n);
}

constexpr SearchKernels kAvx2 = {
    .name = "avx2",
    .last_best = LastBestAvx2,
    .path_parts = PathPartsAvx2,
    .update_states = UpdateStatesAvx2,
    .component_values = ComponentValuesAvx2,
};

}  // namespace

const SearchKernels* SearchAvx2Kernels() { return CpuHasAvx2() ? &kAvx2 : nullptr; }

#else

const SearchKernels* SearchAvx2Kernels() { return nullptr; }

#endif
