// The search's NEON kernels (aarch64): four lanes a vector, and a state
// update of its own for the common case.
#include "engine/search/search_kernels.h"

#if KX_HAVE_NEON

#include <arm_neon.h>

#include "engine/search/state_update.h"

namespace {

using namespace search_state_update;

struct NeonSearchLanes {
    static inline void PathParts(int32_t* out, int32_t now, const int32_t* past, const int32_t* terms, int32_t n) {
        const int32x4_t base = vdupq_n_s32(now);
        for (int32_t u = 0; u < n; u += 4)
            vst1q_s32(out + u, vaddq_s32(vsubq_s32(base, vld1q_s32(past + u)), vld1q_s32(terms + u)));
    }

    /* Blocks of four lanes (the last one masked to lanes below n, so that a
     * real INT32_MIN still wins over what lies past n): each vector lane
     * keeps its largest sum and the last position reaching it, vqadd being
     * the saturating sum itself; the vector lanes are then merged. */
    static inline LaneBest LastBest(const int32_t* a, const int32_t* b, int32_t n) {
        if (n <= 0) return LaneBest{INT32_MIN, -1};
        static const int32_t kLanes[4] = {0, 1, 2, 3};
        const int32x4_t four = vdupq_n_s32(4);
        const int32x4_t count = vdupq_n_s32(n);
        int32x4_t most = vdupq_n_s32(INT32_MIN);
        int32x4_t where = vdupq_n_s32(-1);
        int32x4_t at = vld1q_s32(kLanes);
        for (int32_t u = 0; u < n; u += 4) {
            const int32x4_t v = vqaddq_s32(vld1q_s32(a + u), vld1q_s32(b + u));
            const uint32x4_t take = vandq_u32(vcgeq_s32(v, most), vcltq_s32(at, count));
            most = vbslq_s32(take, v, most);
            where = vbslq_s32(take, at, where);
            at = vaddq_s32(at, four);
        }
        const int32_t top = vmaxvq_s32(most);
        const int32_t last = vmaxvq_s32(vbslq_s32(vceqq_s32(most, vdupq_n_s32(top)), where, vdupq_n_s32(-1)));
        return LaneBest{top, last};
    }

    /* Eight lanes as two vectors. */
    struct Block {
        int32x4_t low, high;
    };

    /* Lanes 0..n-1 as a mask (n <= 8). */
    static inline Block ValidLanes(int32_t n) {
        static const int32_t kLanes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
        const int32x4_t count = vdupq_n_s32(n);
        return Block{vreinterpretq_s32_u32(vcltq_s32(vld1q_s32(kLanes), count)),
                     vreinterpretq_s32_u32(vcltq_s32(vld1q_s32(kLanes + 4), count))};
    }

    /* One block of eight lanes against b[0..7]: the lanes outside `valid`
     * (at least one lane is valid) read INT32_MIN and are left out of the
     * lane search, so a real INT32_MIN still wins. */
    static inline LaneBest LastBestInBlock(const Block& a, const int32_t* b, const Block& valid) {
        static const int32_t kLanes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
        const int32x4_t floor = vdupq_n_s32(INT32_MIN);
        const int32x4_t none = vdupq_n_s32(-1);
        const uint32x4_t valid_low = vreinterpretq_u32_s32(valid.low);
        const uint32x4_t valid_high = vreinterpretq_u32_s32(valid.high);
        const int32x4_t low = vbslq_s32(valid_low, vqaddq_s32(a.low, vld1q_s32(b)), floor);
        const int32x4_t high = vbslq_s32(valid_high, vqaddq_s32(a.high, vld1q_s32(b + 4)), floor);
        const int32_t top = vmaxvq_s32(vmaxq_s32(low, high));
        const int32x4_t top_v = vdupq_n_s32(top);
        const int32x4_t at_low = vbslq_s32(vandq_u32(vceqq_s32(low, top_v), valid_low), vld1q_s32(kLanes), none);
        const int32x4_t at_high = vbslq_s32(vandq_u32(vceqq_s32(high, top_v), valid_high), vld1q_s32(kLanes + 4), none);
        return LaneBest{top, vmaxvq_s32(vmaxq_s32(at_low, at_high))};
    }
};

/* The common case of UpdateShortState on NEON: at most eight candidate
 * durations in two vectors of four. */
inline bool UpdateShortStateNeon(const ShortUpdateView& v, uint32_t i) {
    const SearchNetworkState& st = v.states[i];
    const int32_t dmax = st.max_duration;
    const int32_t candidates = dmax - int32_t{st.min_duration} + 1;
    if (v.frame < dmax || candidates < 1 || candidates > 8) return false;
    int32_t slot = 0;
    if (st.entry) {
        slot = RingIndex(v.background_position - dmax, v.window);
        if (slot + candidates > v.window) return false;
    }
    const NeonSearchLanes::Block valid = NeonSearchLanes::ValidLanes(candidates);
    const int32_t* sums = v.mixture_rings + v.mixture_offset[st.mixture];
    const uint32_t position_q = v.mixture_position[st.mixture];
    const int32_t* past = sums + position_q + v.mixture_length[st.mixture] - uint32_t(dmax);
    const int32_t* terms = v.duration_terms + st.first_duration_term;
    const int32x4_t now = vdupq_n_s32(sums[position_q]);
    const NeonSearchLanes::Block parts{vaddq_s32(vsubq_s32(now, vld1q_s32(past)), vld1q_s32(terms)),
                                       vaddq_s32(vsubq_s32(now, vld1q_s32(past + 4)), vld1q_s32(terms + 4))};

    int32_t best = kNoPathScore;
    int32_t best_d = -1;
    int16_t length = 0;
    if (st.entry) {
        const int32_t* background = v.background_rings + size_t{st.keyword} * uint32_t(v.window) + slot;
        const LaneBest own = NeonSearchLanes::LastBestInBlock(parts, background, valid);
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
        const LaneBest own = NeonSearchLanes::LastBestInBlock(parts, v.score_ring + back - uint32_t(dmax), valid);
        const int32_t d = dmax - own.lane;
        if (own.value > best || (own.value == best && best_d >= 0 && d < best_d)) {
            best = own.value;
            best_d = d;
            length = fx::wrapping_add(static_cast<int16_t>(d), v.start_ring[back - uint32_t(d)]);
        }
    }
    const uint32_t now_at = v.ring_offset[i] + v.ring_position[i];
    const uint32_t length_i = v.ring_length[i];
    v.score_ring[now_at] = best;
    v.score_ring[now_at + length_i] = best;
    v.start_ring[now_at] = length;
    v.start_ring[now_at + length_i] = length;
    return true;
}

__attribute__((noinline, flatten)) void UpdateStateNeon(KeywordSearch* s, uint32_t i) {
    UpdateState<NeonSearchLanes>(s, i);
}

/* The common case in one tight loop, every other state through the general
 * path, out of line. */
void UpdateStatesNeon(KeywordSearch* s) {
    const ShortUpdateView view = ShortUpdateViewOf(s);
    const uint32_t count = s->state_count;
    for (uint32_t i = 0; i < count; ++i)
        if (!UpdateShortStateNeon(view, i)) UpdateStateNeon(s, i);
}

LaneBest LastBestNeon(const int32_t* a, const int32_t* b, int32_t n) { return NeonSearchLanes::LastBest(a, b, n); }

void PathPartsNeon(int32_t* out, int32_t now, const int32_t* past, const int32_t* terms, int32_t n) {
    NeonSearchLanes::PathParts(out, now, past, terms, n);
}

constexpr SearchKernels kNeon = {
    .name = "neon",
    .last_best = LastBestNeon,
    .path_parts = PathPartsNeon,
    .update_states = UpdateStatesNeon,
    .component_values = ComponentValuesNeon,
};

}  // namespace

const SearchKernels* SearchNeonKernels() { return &kNeon; }

#else

const SearchKernels* SearchNeonKernels() { return nullptr; }

#endif
