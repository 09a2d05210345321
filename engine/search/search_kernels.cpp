#include "engine/search/search_kernels.h"

#include "engine/cpu_features.h"

bool SearchLanesAreWide()
{
#ifdef KX_HAVE_AVX2_SEARCH_KERNEL
    return CpuHasAvx2();
#elif defined(KX_HAVE_NEON_SEARCH_KERNEL)
    return true;
#else
    return false;
#endif
}

LaneBest LastBestSaturatingSumPadded(const int32_t* a, const int32_t* b, int32_t n, bool portable)
{
#ifdef KX_HAVE_AVX2_SEARCH_KERNEL
    if (!portable && SearchLanesAreWide())
        return Avx2SearchLanes::LastBest(a, b, n);
#endif
#ifdef KX_HAVE_NEON_SEARCH_KERNEL
    if (!portable)
        return NeonSearchLanes::LastBest(a, b, n);
#endif
    (void)portable;
    return PortableSearchLanes::LastBest(a, b, n);
}

void SearchPathParts(int32_t* out, int32_t now, const int32_t* past, const int32_t* terms, int32_t n, bool portable)
{
#ifdef KX_HAVE_AVX2_SEARCH_KERNEL
    if (!portable && SearchLanesAreWide()) {
        Avx2SearchLanes::PathParts(out, now, past, terms, n);
        return;
    }
#endif
#ifdef KX_HAVE_NEON_SEARCH_KERNEL
    if (!portable) {
        NeonSearchLanes::PathParts(out, now, past, terms, n);
        return;
    }
#endif
    (void)portable;
    PortableSearchLanes::PathParts(out, now, past, terms, n);
}
