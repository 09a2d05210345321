// What the processor offers the engine's vector kernels, asked once per
// process. The kernels for later instruction sets (AVX2) are compiled per
// function with a target attribute, so the rest of the program keeps the
// baseline instruction set; every kernel family picks them through here.
#ifndef KXVEDRA_ENGINE_CPU_FEATURES_H
#define KXVEDRA_ENGINE_CPU_FEATURES_H

// True on an x86-64 processor (and system) that runs AVX2; false on every
// other target.
bool CpuHasAvx2();

#endif
