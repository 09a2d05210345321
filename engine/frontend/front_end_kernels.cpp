/* The front end's choice of vector kernels, made once per process. */
#include "engine/frontend/front_end_kernels.h"

#include "engine/cpu_features.h"

bool FrontEndUsesAvx2() { return KX_FRONTEND_AVX2 && CpuHasAvx2(); }
