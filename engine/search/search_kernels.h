// Inner loops of the keyword search's state update, in sets with the same
// results bit for bit: the plain loops every target runs (here), and on
// x86-64 processors with AVX2 eight-lane versions (search_kernels_avx2.cpp)
// or on aarch64 four-lane NEON versions (search_kernels_neon.cpp).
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

inline constexpr int32_t kSearchLanePadding = 8;

struct LaneBest {
    int32_t value;  // largest sum
    int32_t lane;   // last lane that reaches it
};

// The plain loop over lanes from..n-1, continuing from the best so far.
inline LaneBest LastBestSaturatingSumFrom(const int32_t* a, const int32_t* b, int32_t from, int32_t n, LaneBest best) {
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
    static inline void PathParts(int32_t* out, int32_t now, const int32_t* past, const int32_t* terms, int32_t n) {
        for (int32_t u = 0; u < n; ++u)
            out[u] = static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(past[u])) + terms[u];
    }

    // Over n >= 1 lanes, the largest saturating sum a[u] + b[u] and the
    // largest u that gives it.
    static inline LaneBest LastBest(const int32_t* a, const int32_t* b, int32_t n) {
        return LastBestSaturatingSumFrom(a, b, 0, n, LaneBest{INT32_MIN, -1});
    }
};

struct KeywordSearch;
struct KeywordFeaturePack;

// The search's kernel table.
struct SearchKernels {
    const char* name;  // "portable", "avx2", "neon"
    // Over n >= 1 lanes, the largest saturating sum a[u] + b[u] and the
    // largest u that gives it; a and b readable for kSearchLanePadding lanes
    // past n.
    LaneBest (*last_best)(const int32_t* a, const int32_t* b, int32_t n);
    // out[u] = (now - past[u]) + terms[u]; out writable for
    // kSearchLanePadding lanes past n.
    void (*path_parts)(int32_t* out, int32_t now, const int32_t* past, const int32_t* terms, int32_t n);
    // One step's update of every state (keyword_search.cpp's phase).
    void (*update_states)(KeywordSearch* search);
    // ComponentValues of the mixture scoring (mixture_scoring.h).
    void (*component_values)(const KeywordFeaturePack* pack, const int16_t* rows, const int64_t* constants,
                             uint32_t count, int64_t* values);
};

// The plain loops (the reference).
const SearchKernels& SearchPortableKernels();

// Each instruction set's kernels, or nullptr where they are not built for
// this target (or, for AVX2, the processor lacks it); SSE2 has none.
const SearchKernels* SearchSse2Kernels();
const SearchKernels* SearchAvx2Kernels();
const SearchKernels* SearchNeonKernels();

inline constexpr KernelSet<SearchKernels> kSearchKernelSet{SearchNeonKernels, SearchAvx2Kernels, SearchSse2Kernels,
                                                           SearchPortableKernels};

#endif
