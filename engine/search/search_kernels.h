// Inner loops of the keyword search's state update, in two sets with the
// same results bit for bit: the plain loops every target runs, and on x86-64
// processors with AVX2 eight-lane versions, chosen once per process, or on
// aarch64 four-lane NEON versions.
//
// The state update lays the candidate durations of one state out in lanes,
// the longest duration in lane 0, so that every ring it reads (kept with a
// mirrored second copy, see keyword_search.h) is read upwards in memory. The
// shortest duration wins a tie, so the kernels report the LAST lane that
// reaches the largest value.
//
// The vector versions read and write whole blocks of eight lanes: every array
// handed to them must stay readable (and the output writable) up to eight
// lanes past n. What lies there never changes a result.
#ifndef KXVEDRA_ENGINE_SEARCH_SEARCH_KERNELS_H
#define KXVEDRA_ENGINE_SEARCH_SEARCH_KERNELS_H

#include <cstdint>

#include "engine/cpu_features.h"

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
#define KX_HAVE_AVX2_SEARCH_KERNEL 1
#endif
#if KX_HAVE_NEON
#include <arm_neon.h>
#define KX_HAVE_NEON_SEARCH_KERNEL 1
#endif

inline constexpr int32_t kSearchLanePadding = 8;

struct LaneBest {
    int32_t value;  // largest sum
    int32_t lane;   // last lane that reaches it
};

// The plain loop over lanes from..n-1, continuing from the best so far.
inline LaneBest LastBestSaturatingSumFrom(const int32_t* a, const int32_t* b, int32_t from, int32_t n, LaneBest best)
{
    for (int32_t u = from; u < n; ++u) {
        int64_t sum = int64_t{a[u]} + b[u];
        sum = sum > INT32_MAX ? INT32_MAX : sum;
        sum = sum < INT32_MIN ? INT32_MIN : sum;
        const int32_t v = static_cast<int32_t>(sum);
        const bool take = v >= best.value;
        best.value = take ? v : best.value;
        best.lane = take ? u : best.lane;
    }
    return best;
}

struct PortableSearchLanes {
    // out[u] = (now - past[u]) + terms[u]: an emission sum taken as the
    // difference of two cumulative (wrapping) sums, plus a duration term.
    static inline void PathParts(int32_t* out, int32_t now, const int32_t* past, const int32_t* terms, int32_t n)
    {
        for (int32_t u = 0; u < n; ++u)
            out[u] = static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(past[u])) + terms[u];
    }

    // Over n >= 1 lanes, the largest saturating sum a[u] + b[u] and the
    // largest u that gives it.
    static inline LaneBest LastBest(const int32_t* a, const int32_t* b, int32_t n)
    {
        return LastBestSaturatingSumFrom(a, b, 0, n, LaneBest{INT32_MIN, -1});
    }
};

#ifdef KX_HAVE_AVX2_SEARCH_KERNEL
struct Avx2SearchLanes {
    __attribute__((target("avx2"))) static inline void PathParts(int32_t* out, int32_t now, const int32_t* past,
                                                                 const int32_t* terms, int32_t n)
    {
        const __m256i base = _mm256_set1_epi32(now);
        for (int32_t u = 0; u < n; u += 8) {
            const __m256i f = _mm256_sub_epi32(base, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(past + u)));
            const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(terms + u));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + u), _mm256_add_epi32(f, t));
        }
    }

    /* The wrapping sum overflowed exactly when it differs in sign from both
     * addends, and then saturates towards y's sign. */
    __attribute__((target("avx2"))) static inline __m256i SaturatingSum(__m256i x, __m256i y)
    {
        const __m256i sum = _mm256_add_epi32(x, y);
        const __m256i overflow = _mm256_and_si256(_mm256_xor_si256(x, sum), _mm256_xor_si256(y, sum));
        const __m256i limit = _mm256_xor_si256(_mm256_srai_epi32(y, 31), _mm256_set1_epi32(INT32_MAX));
        return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(sum), _mm256_castsi256_ps(limit),
                                                    _mm256_castsi256_ps(overflow)));
    }

    /* Every lane set to the largest lane. */
    __attribute__((target("avx2"))) static inline __m256i BroadcastMax(__m256i v)
    {
        __m256i top = _mm256_max_epi32(v, _mm256_permute2x128_si256(v, v, 0x01));
        top = _mm256_max_epi32(top, _mm256_shuffle_epi32(top, 0x4E));
        return _mm256_max_epi32(top, _mm256_shuffle_epi32(top, 0xB1));
    }

    /* Lanes 0..n-1 as a mask (n <= 8). */
    __attribute__((target("avx2"))) static inline __m256i ValidLanes(int32_t n)
    {
        return _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    }

    /* One block: the lanes outside `valid` (at least one lane is valid) are
     * ignored. A masked lane reads INT32_MIN but is left out of the lane
     * search, so a real INT32_MIN still wins. */
    __attribute__((target("avx2"))) static inline LaneBest LastBestInBlock(__m256i a, __m256i b, __m256i valid)
    {
        const __m256i v = _mm256_blendv_epi8(_mm256_set1_epi32(INT32_MIN), SaturatingSum(a, b), valid);
        const __m256i top = BroadcastMax(v);
        const __m256i holds = _mm256_and_si256(_mm256_cmpeq_epi32(v, top), valid);
        const unsigned mask = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(holds)));
        return LaneBest{_mm256_cvtsi256_si32(top), 31 - __builtin_clz(mask)};
    }

    __attribute__((target("avx2"))) static inline LaneBest LastBest(const int32_t* a, const int32_t* b, int32_t n)
    {
        const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        if (n <= 0)
            return LaneBest{INT32_MIN, -1};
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
#endif

#ifdef KX_HAVE_NEON_SEARCH_KERNEL
struct NeonSearchLanes {
    static inline void PathParts(int32_t* out, int32_t now, const int32_t* past, const int32_t* terms, int32_t n)
    {
        const int32x4_t base = vdupq_n_s32(now);
        for (int32_t u = 0; u < n; u += 4)
            vst1q_s32(out + u, vaddq_s32(vsubq_s32(base, vld1q_s32(past + u)), vld1q_s32(terms + u)));
    }

    /* Blocks of four lanes (the last one masked to lanes below n, so that a
     * real INT32_MIN still wins over what lies past n): each vector lane
     * keeps its largest sum and the last position reaching it, vqadd being
     * the saturating sum itself; the vector lanes are then merged. */
    static inline LaneBest LastBest(const int32_t* a, const int32_t* b, int32_t n)
    {
        if (n <= 0)
            return LaneBest{INT32_MIN, -1};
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
    static inline Block ValidLanes(int32_t n)
    {
        static const int32_t kLanes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
        const int32x4_t count = vdupq_n_s32(n);
        return Block{vreinterpretq_s32_u32(vcltq_s32(vld1q_s32(kLanes), count)),
                     vreinterpretq_s32_u32(vcltq_s32(vld1q_s32(kLanes + 4), count))};
    }

    /* One block of eight lanes against b[0..7]: the lanes outside `valid`
     * (at least one lane is valid) read INT32_MIN and are left out of the
     * lane search, so a real INT32_MIN still wins. */
    static inline LaneBest LastBestInBlock(const Block& a, const int32_t* b, const Block& valid)
    {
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
#endif

// The lane search through the plain loop (`portable`) or the fastest kernel
// the processor offers; a and b readable for kSearchLanePadding lanes past n.
LaneBest LastBestSaturatingSumPadded(const int32_t* a, const int32_t* b, int32_t n, bool portable);

// The path parts the same way; out writable for kSearchLanePadding lanes past n.
void SearchPathParts(int32_t* out, int32_t now, const int32_t* past, const int32_t* terms, int32_t n, bool portable);

// 1 when the processor runs the vector kernels (eight AVX2 lanes, or NEON).
bool SearchLanesAreWide();

#endif
