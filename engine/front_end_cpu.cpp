/* The front end's choice of vector kernels, made once per process. */
#include "engine/front_end_cpu.h"

namespace {

bool DetectAvx2()
{
#if KX_FRONTEND_AVX2
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

} // namespace

bool FrontEndUsesAvx2()
{
    static const bool avx2 = DetectAvx2();
    return avx2;
}
