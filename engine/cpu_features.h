// Which instruction sets the engine's vector kernels are built for, and which
// of them this processor runs: the one gate every kernel file uses and the
// one choice every stage makes.
//
// Build time: KX_HAVE_SSE2, KX_HAVE_AVX2 and KX_HAVE_NEON are 1 where that
// set's kernels are compiled for the target, else 0; each may be forced to 0
// with -D (the aarch64 instruction counts build with -DKX_HAVE_NEON=0 to run
// the portable kernels). AVX2 kernels are compiled per function with
// KX_AVX2_TARGET, so the rest of the program keeps the baseline instruction
// set and runs on processors without AVX2.
//
// Run time: a stage's kernels form one table. `<room>/<stage>_kernels.h`
// declares the table (a struct of function pointers with a `name`) and one
// function per instruction set returning its table, nullptr where that set
// is not compiled or not usable here: <Stage>PortableKernels() (never null),
// <Stage>Sse2Kernels(), <Stage>Avx2Kernels(), <Stage>NeonKernels(). The
// `_sse2.cpp`, `_avx2.cpp` and `_neon.cpp` files fill their set's table, the
// portable reference fills the portable one; the stage runs
// SelectedKernels(its KernelSet), the fastest. A new instruction set for a stage is one more file.
#ifndef KXVEDRA_ENGINE_CPU_FEATURES_H
#define KXVEDRA_ENGINE_CPU_FEATURES_H

#ifndef KX_HAVE_SSE2
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define KX_HAVE_SSE2 1
#else
#define KX_HAVE_SSE2 0
#endif
#endif

#ifndef KX_HAVE_AVX2
#if KX_HAVE_SSE2 && (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define KX_HAVE_AVX2 1
#else
#define KX_HAVE_AVX2 0
#endif
#endif

#if KX_HAVE_AVX2
#define KX_AVX2_TARGET __attribute__((target("avx2")))
#endif

// Advanced SIMD is part of aarch64's base instruction set: its kernels need
// no check at run time.
#ifndef KX_HAVE_NEON
#if defined(__aarch64__) && defined(__ARM_NEON)
#define KX_HAVE_NEON 1
#else
#define KX_HAVE_NEON 0
#endif
#endif

// True on an x86-64 processor (and system) that runs AVX2; false on every
// other target.
bool CpuHasAvx2();

// A stage's table getters, one per instruction set: the functions its
// <stage>_kernels.h declares (kept as one constant there).
template <typename Table>
struct KernelSet {
    const Table* (*neon)();
    const Table* (*avx2)();
    const Table* (*sse2)();
    const Table& (*portable)();
};

// The fastest table on offer: NEON, else AVX2, else SSE2, else portable.
template <typename Table>
const Table& FastestKernels(const KernelSet<Table>& set) {
    if (const Table* neon = set.neon()) return *neon;
    if (const Table* avx2 = set.avx2()) return *avx2;
    if (const Table* sse2 = set.sse2()) return *sse2;
    return set.portable();
}

// FastestKernels of the stage whose table type is Table, decided on the
// first call and kept for the process. Each table type belongs to one
// stage, so one choice per type is one choice per stage.
template <typename Table>
const Table& SelectedKernels(const KernelSet<Table>& set) {
    static const Table& chosen = FastestKernels(set);
    return chosen;
}

#endif
