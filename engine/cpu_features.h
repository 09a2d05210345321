// What the processor offers the engine's vector kernels, asked once per
// process. The kernels for later instruction sets (AVX2) are compiled per
// function with a target attribute, so the rest of the program keeps the
// baseline instruction set; every kernel family picks them through here.
// On aarch64 the NEON kernels need no such choice.
#ifndef KXVEDRA_ENGINE_CPU_FEATURES_H
#define KXVEDRA_ENGINE_CPU_FEATURES_H

// True on an x86-64 processor (and system) that runs AVX2; false on every
// other target.
bool CpuHasAvx2();

// KX_HAVE_NEON is 1 on aarch64, where Advanced SIMD is part of the base
// instruction set: its kernels are compiled in and always chosen, with no
// check at run time. Building with -DKX_HAVE_NEON=0 leaves them out, so that
// aarch64 runs the portable kernels (the instruction counts compare both).
#ifndef KX_HAVE_NEON
#if defined(__aarch64__) && defined(__ARM_NEON)
#define KX_HAVE_NEON 1
#else
#define KX_HAVE_NEON 0
#endif
#endif

// True where the NEON kernels are built (and so run).
inline constexpr bool CpuHasNeon() { return KX_HAVE_NEON != 0; }

#endif
