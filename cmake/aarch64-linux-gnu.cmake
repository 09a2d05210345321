# Cross build for aarch64 Linux with Debian's g++-aarch64-linux-gnu; the test
# programs run under qemu-user (CTest starts each one through the emulator).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# No fused multiply-adds where the source has a product and a sum: aarch64
# would contract them and round once, x86-64 rounds twice, and the training's
# floating-point results must come out the same on both.
set(CMAKE_C_FLAGS_INIT "-ffp-contract=off")
set(CMAKE_CXX_FLAGS_INIT "-ffp-contract=off")

set(KX_AARCH64_SYSROOT /usr/aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${KX_AARCH64_SYSROOT})

# Libraries and headers of the target only (GoogleTest is built for it into
# a prefix that the caller names with GTest_DIR); programs of the host.
set(CMAKE_FIND_ROOT_PATH ${KX_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# No target .pc files live on the host: pkg-config must not hand out x86 ones.
set(ENV{PKG_CONFIG_LIBDIR} ${KX_AARCH64_SYSROOT}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
