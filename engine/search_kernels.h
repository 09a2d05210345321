// Inner loops of the keyword search's state update, with a plain version
// that every target runs and, on x86-64 processors with AVX2, an eight-lane
// version chosen at run time. Both give the same result bit for bit.
#ifndef KXVEDRA_ENGINE_SEARCH_KERNELS_H
#define KXVEDRA_ENGINE_SEARCH_KERNELS_H

#include <cstdint>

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

// Lane counts below this run the plain loop on every target: the vector
// kernel only pays for itself on longer runs.
inline constexpr int32_t kLaneKernelMinimum = 8;

// The eight-lane kernel (or the plain loop where the processor has none).
LaneBest LastBestSaturatingSumWide(const int32_t* a, const int32_t* b, int32_t n);

// Over n >= 1 lanes, the largest saturating 32-bit sum a[u] + b[u] and the
// largest u that gives it. With `portable` the plain loop runs, otherwise the
// fastest kernel the processor offers.
inline LaneBest LastBestSaturatingSum(const int32_t* a, const int32_t* b, int32_t n, bool portable)
{
    if (portable || n < kLaneKernelMinimum)
        return LastBestSaturatingSumFrom(a, b, 0, n, LaneBest{INT32_MIN, -1});
    return LastBestSaturatingSumWide(a, b, n);
}

#endif
