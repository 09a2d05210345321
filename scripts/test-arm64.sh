#!/usr/bin/env bash
# The sound model library, model, common, engine and training with their
# tests, cross-built for aarch64 Linux (Debian's g++-aarch64-linux-gnu) and
# run under qemu-aarch64 by CTest.
#
#   scripts/test-arm64.sh [build folder]      (default build-arm64)
#   scripts/test-arm64.sh --count-instructions [build folder]
#
# JOBS sets the parallel build and test jobs (default: the processor count);
# KX_JUNIT names the file for CTest's JUnit report and KX_SKIPPED one that
# gets a line for each group of tests left out (make test's summary of what
# was skipped reads both).
# --count-instructions builds tests/engine/instructions for the target twice,
# with the NEON kernels and with the portable ones (-DKX_HAVE_NEON=0, in
# <build folder>-portable), and counts the guest instructions qemu executes
# per 10 ms block: qemu logs every translated block with its instructions
# (-d in_asm) and every block it runs (-d exec, nochain so that none is
# skipped); the sum over the run of 300 blocks less that of 100 blocks,
# divided by 200, is the count per block, without the start-up.
# GoogleTest has no aarch64 package here: it is built for the target from
# Debian's source package (googletest, /usr/src/googletest) into a prefix in
# the build folder, once.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
count=0
if [ "${1:-}" = --count-instructions ]; then
  count=1
  shift
fi
build=${1:-$root/build-arm64}
case $build in /*) ;; *) build=$root/$build ;; esac
jobs=${JOBS:-$(nproc)}
toolchain=$root/cmake/aarch64-linux-gnu.cmake

for tool in aarch64-linux-gnu-g++ qemu-aarch64 cmake ninja; do
  command -v "$tool" >/dev/null || { echo "test-arm64: $tool is missing (run scripts/install-deps.sh)" >&2; exit 1; }
done
[ -f /usr/src/googletest/CMakeLists.txt ] || { echo "test-arm64: /usr/src/googletest is missing (package googletest)" >&2; exit 1; }

gtest_prefix=$build/googletest
if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "test-arm64: building GoogleTest for aarch64 into $gtest_prefix"
  cmake -S /usr/src/googletest -B "$build/googletest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$gtest_prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON >/dev/null
  cmake --build "$build/googletest-build" -j "$jobs" >/dev/null
  cmake --install "$build/googletest-build" >/dev/null
fi

configure() { # folder, extra cmake arguments
  local folder=$1
  shift
  cmake -S "$root" -B "$folder" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DGTest_DIR="$gtest_prefix/lib/cmake/GTest" -DKX_LIBRARY_ONLY=ON -DKX_WERROR=ON "$@" >/dev/null
}

# Guest instructions of one run of the block program under qemu.
guest_instructions() { # program, arguments...
  local fifo
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/kx-qemu-log.XXXXXX")
  mkfifo "$fifo"
  qemu-aarch64 -L /usr/aarch64-linux-gnu -d in_asm,exec,nochain -D "$fifo" "$@" >/dev/null &
  local qemu=$!
  awk '
    function key(a) { sub(/^0x/, "", a); sub(/:$/, "", a); sub(/^0+/, "", a); return a }
    /^IN:/ { open_block = 1; first = ""; n = 0; next }
    open_block && /^0x[0-9a-f]+:/ { if (first == "") first = key($1); n++; next }
    open_block && /^$/ { if (first != "") size[first] = n; open_block = 0; next }
    /^Trace / {
      split(substr($0, index($0, "[") + 1), f, "/")
      pc = key(f[2])
      if (!(pc in size)) { missing++; next }
      total += size[pc]
    }
    END { if (missing) printf "%d blocks run without their translation\n", missing > "/dev/stderr"; printf "%.0f\n", total }
  ' "$fifo"
  wait "$qemu"
  rm -f "$fifo"
}

if [ $count = 1 ]; then
  portable=$build-portable
  configure "$build"
  configure "$portable" "-DCMAKE_CXX_FLAGS=-ffp-contract=off -DKX_HAVE_NEON=0" \
    "-DCMAKE_C_FLAGS=-ffp-contract=off -DKX_HAVE_NEON=0"
  cmake --build "$build" -j "$jobs" --target block_instructions
  cmake --build "$portable" -j "$jobs" --target block_instructions
  data=$build/block-instructions
  mkdir -p "$data"
  [ -f "$data/model.bin" ] || qemu-aarch64 -L /usr/aarch64-linux-gnu "$build/tests/engine/block_instructions" write "$data"
  digests=()
  for variant in "$build" "$portable"; do
    program=$variant/tests/engine/block_instructions
    digest=$(qemu-aarch64 -L /usr/aarch64-linux-gnu "$program" run "$data" 300 15)
    digests+=("$digest")
    short=$(guest_instructions "$program" run "$data" 100 15)
    long=$(guest_instructions "$program" run "$data" 300 15)
    echo "test-arm64: $variant: $(( (long - short) / 200 )) instructions per 10 ms block ($short for 100 blocks, $long for 300; $digest)"
  done
  if [ "${digests[0]}" != "${digests[1]}" ]; then
    echo "test-arm64: the NEON and the portable builds give different results" >&2
    exit 1
  fi
  exit 0
fi

configure "$build"
cmake --build "$build" -j "$jobs"
# The death tests re-execute their own program for each case, which the
# host cannot run without qemu registered with binfmt_misc: they run in the
# native build only.
skipped=${KX_SKIPPED:-/dev/null}
: >"$skipped"
deaths=$(ctest --test-dir "$build" -N -R 'DeathTest\.' | grep -c 'Test *#' || true)
if [ "$deaths" -gt 0 ]; then
  echo "the $deaths death tests (*DeathTest.*: each re-executes its program, which needs qemu registered with binfmt_misc; they run in the native builds)" >>"$skipped"
fi
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" -E 'DeathTest\.' \
  ${KX_JUNIT:+--output-junit "$KX_JUNIT"}

