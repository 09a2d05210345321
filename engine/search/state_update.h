// The keyword search's per-state update, shared by the search kernels of
// every instruction set (search_kernels*.cpp): each instantiates
// UpdateState with its own lanes (search_kernels.h), so that the lane code
// is inlined into its own copy of the update.
#ifndef KXVEDRA_ENGINE_SEARCH_STATE_UPDATE_H
#define KXVEDRA_ENGINE_SEARCH_STATE_UPDATE_H

#include <cstddef>
#include <cstdint>

#include "engine/fixed_point.h"
#include "engine/search/keyword_search.h"
#include "engine/search/search_kernels.h"

namespace search_state_update {

inline constexpr int32_t kNoPathScore = -1073741824; /* -2^30: no allowed duration yet */

/* a mod n in 0..n-1 for any a (n > 0). Equal to the one-correction ring wrap
 * whenever a lies within one period; used where a hostile model could put an
 * offset further out. */
inline int32_t RingIndex(int32_t a, int32_t n) {
    if (a >= -n && a < 2 * n) return fx::ring_wrap(a, n);
    const int32_t r = a % n;
    return r < 0 ? r + n : r;
}

inline int32_t* BackgroundRing(KeywordSearch* s, uint32_t b) {
    return s->background_ring + size_t{b} * uint32_t(s->max_duration);
}

/* Once per state and step: best path ending now over the allowed durations.
 *
 * The candidates are, for each duration d from dmin up, the background
 * entry and then every predecessor in list order; the first best one wins,
 * so the result is the largest value, then the shortest duration, then the
 * background before predecessors and earlier predecessors before later
 * ones. Each source is searched on its own over all durations at once (the
 * lanes hold the durations longest first, so the last lane reaching the
 * largest value is the source's shortest best duration), and a source's
 * best replaces the running best when it is larger, or equal at a shorter
 * duration: exactly the candidate the duration-major order picks first.
 *
 * Every sum in the path parts stays far inside 32 bits (at most 255 scores
 * of 16 bits and a duration term below 2^20), so they are plain additions;
 * only adding a source's score saturates. */
template <typename Lanes>
inline void UpdateState(KeywordSearch* s, uint32_t i) {
    const SearchNetworkState& st = s->states[i];
    const int32_t dmin = st.min_duration;
    const int32_t dmax = st.max_duration;
    const int32_t F = s->frame;
    const int32_t m = F >= dmax ? dmax : F + 1;
    const uint32_t now = s->state_ring_offset[i] + s->state_position[i];
    const uint32_t length_i = s->state_ring_length[i];
    int32_t best = kNoPathScore;
    int16_t length = 0;
    if (m >= dmin) {
        const int32_t candidates = m - dmin + 1;
        /* Lane u holds duration m - u: its emission sum is the cumulative sum
         * now minus the one m - u frames back. */
        const int32_t* sums = s->mixture_score_ring + s->mixture_ring_offset[st.mixture];
        const uint32_t position_q = s->mixture_position[st.mixture];
        const uint32_t length_q = s->mixture_ring_length[st.mixture];
        int32_t* parts = s->path_scratch;
        Lanes::PathParts(parts, sums[position_q], sums + position_q + length_q - uint32_t(m),
                         s->duration_terms + st.first_duration_term + uint32_t(dmax - m), candidates);

        int32_t best_d = -1;
        if (st.entry) {
            /* Background accumulated up to frame t - d, at (p - d) mod W: lane
             * u reads (p - m + u) mod W, in runs up to the end of the ring. */
            const int32_t W = s->max_duration;
            const int32_t* background = BackgroundRing(s, st.keyword);
            LaneBest own{fx::MIN_32, -1};
            int32_t slot = RingIndex(s->background_position - m, W);
            for (int32_t u = 0; u < candidates;) {
                const int32_t run = candidates - u < W - slot ? candidates - u : W - slot;
                const LaneBest lane = Lanes::LastBest(parts + u, background + slot, run);
                if (lane.value >= own.value) /* later lanes are shorter durations */
                    own = LaneBest{lane.value, u + lane.lane};
                u += run;
                slot = 0;
            }
            if (own.value > best) {
                best = own.value;
                best_d = m - own.lane;
                length = static_cast<int16_t>(best_d);
            }
        }

        /* A predecessor's frame t - d exists only for d <= F. Lane u holds
         * duration last - u, which is lane u + (m - last) of the parts. */
        const int32_t last = m < F ? m : F;
        if (last >= dmin) {
            const int32_t reads = last - dmin + 1;
            const int32_t* own_parts = parts + (m - last);
            const uint32_t* preds = s->predecessors + st.first_predecessor;
            for (uint32_t j = 0; j < st.predecessor_count; ++j) {
                const uint32_t r = preds[j];
                const uint32_t back = s->state_ring_offset[r] + s->state_position[r] + s->state_ring_length[r];
                const LaneBest own = Lanes::LastBest(own_parts, s->state_score_ring + back - uint32_t(last), reads);
                const int32_t d = last - own.lane;
                if (own.value > best || (own.value == best && best_d >= 0 && d < best_d)) {
                    best = own.value;
                    best_d = d;
                    length = fx::wrapping_add(static_cast<int16_t>(d), s->state_start_ring[back - uint32_t(d)]);
                }
            }
        }
    }
    s->state_score_ring[now] = best;
    s->state_score_ring[now + length_i] = best;
    s->state_start_ring[now] = length;
    s->state_start_ring[now + length_i] = length;
}

#if KX_HAVE_AVX2 || KX_HAVE_NEON
/* What the common-case update reads, copied out of the search once per step
 * so that the ring stores (which could alias the search's own 32-bit and
 * 16-bit fields) do not force every field to be read again per state. */
struct ShortUpdateView {
    const SearchNetworkState* states;
    const uint32_t* predecessors;
    const int32_t* duration_terms;
    const int32_t* mixture_rings;
    const uint32_t* mixture_offset;
    const uint16_t* mixture_position;
    const uint16_t* mixture_length;
    int32_t* score_ring;
    int16_t* start_ring;
    const uint32_t* ring_offset;
    const uint16_t* ring_position;
    const uint16_t* ring_length;
    const int32_t* background_rings;
    int32_t frame;
    int32_t window;               // W
    int32_t background_position;  // p
};

inline ShortUpdateView ShortUpdateViewOf(KeywordSearch* s) {
    return ShortUpdateView{s->states,
                           s->predecessors,
                           s->duration_terms,
                           s->mixture_score_ring,
                           s->mixture_ring_offset,
                           s->mixture_position,
                           s->mixture_ring_length,
                           s->state_score_ring,
                           s->state_start_ring,
                           s->state_ring_offset,
                           s->state_position,
                           s->state_ring_length,
                           s->background_ring,
                           s->frame,
                           s->max_duration,
                           s->background_position};
}
#endif

template <typename Lanes>
inline void UpdateStatesWith(KeywordSearch* s) {
    for (uint32_t i = 0; i < s->state_count; ++i) UpdateState<Lanes>(s, i);
}

}  // namespace search_state_update

#endif
