/*
 * Asks the processor about AVX2 on the first call and keeps the answer for the process.
 */
#include "engine/cpu_features.h"

namespace {

bool DetectAvx2() {
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

}  // namespace

bool CpuHasAvx2() {
    static const bool avx2 = DetectAvx2();
    return avx2;
}
