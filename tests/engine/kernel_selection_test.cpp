// The one run-time choice of kernels (engine/cpu_features.h): the fastest
// table a stage offers, NEON before AVX2 before SSE2 before the portable
// one, whatever subset of them this build and processor have.
#include <gtest/gtest.h>

#include "engine/cpu_features.h"

namespace kxtest {
namespace {

struct FakeKernels {
    const char* name;
};

constexpr FakeKernels kNeon{"neon"}, kAvx2{"avx2"}, kSse2{"sse2"}, kPortable{"portable"};

// Which tables the fake stage offers, set by each case.
bool g_neon = false, g_avx2 = false, g_sse2 = false;

const FakeKernels* Neon() { return g_neon ? &kNeon : nullptr; }
const FakeKernels* Avx2() { return g_avx2 ? &kAvx2 : nullptr; }
const FakeKernels* Sse2() { return g_sse2 ? &kSse2 : nullptr; }
const FakeKernels& Portable() { return kPortable; }

constexpr KernelSet<FakeKernels> kFakeSet{Neon, Avx2, Sse2, Portable};

TEST(KernelSelection, TheFastestTableOnOffer) {
    struct Row {
        bool neon, avx2, sse2;
        const char* chosen;
    };
    const Row rows[] = {
        {false, false, false, "portable"}, {false, false, true, "sse2"}, {false, true, true, "avx2"},
        {false, true, false, "avx2"},      {true, false, false, "neon"}, {true, true, true, "neon"},
    };
    for (const Row& r : rows) {
        g_neon = r.neon;
        g_avx2 = r.avx2;
        g_sse2 = r.sse2;
        EXPECT_STREQ(FastestKernels(kFakeSet).name, r.chosen) << r.neon << r.avx2 << r.sse2;
    }
}

TEST(KernelSelection, DecidedOnceForTheProcess) {
    g_neon = false;
    g_avx2 = false;
    g_sse2 = true;
    const FakeKernels& first = SelectedKernels(kFakeSet);
    EXPECT_STREQ(first.name, "sse2");
    g_sse2 = false;
    g_neon = true;
    EXPECT_EQ(&SelectedKernels(kFakeSet), &first);
}

TEST(KernelSelection, TheGatesAgreeWithEachOther) {
    // AVX2 kernels are compiled only beside the SSE2 ones (x86-64), and
    // never beside NEON ones (aarch64).
    EXPECT_FALSE(KX_HAVE_AVX2 && !KX_HAVE_SSE2);
    EXPECT_FALSE(KX_HAVE_NEON && KX_HAVE_SSE2);
}

}  // namespace
}  // namespace kxtest
