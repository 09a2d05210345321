#!/usr/bin/env bash
# Every source of the module compiled for ARM64 Windows (aarch64-w64-mingw32)
# with clang, compile only: Debian has no ARM64 MinGW runtime to link against
# (README: "The Windows DLL" says how the DLL is linked with an LLVM MinGW
# toolchain). MinGW's x86-64 headers stand in for the ARM64 ones, which differ
# only in what does not concern these sources; the C++ library headers are
# libstdc++'s of the x86-64 MinGW compiler.
#   scripts/check-arm64-dll.sh [OBJECT_FOLDER]   (default build-arm64-dll)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-$root/build-arm64-dll}
jobs=${JOBS:-$(nproc)}
mingw=/usr/x86_64-w64-mingw32/include
cxx=$(ls -d /usr/lib/gcc/x86_64-w64-mingw32/*-posix/include/c++ 2>/dev/null | sort -V | tail -1)
for need in clang++ "$mingw/windows.h" "$cxx/vector"; do
  [ -e "$need" ] || command -v "$need" >/dev/null || {
    echo "check-arm64-dll: $need is missing (scripts/install-deps.sh installs clang and the MinGW-w64 toolchain)" >&2
    exit 1
  }
done

# The module's sources: everything below these folders, and the portable
# helpers of platform/ that the Windows build keeps (platform/CMakeLists.txt).
mapfile -t sources < <(cd "$root" && find adapter store sml model training engine common -name '*.cpp' | sort;
                       printf '%s\n' platform/com_base.cpp platform/text_file.cpp platform/wide_string.cpp)
flags=(--target=aarch64-w64-mingw32 -nostdlibinc -std=c++20 -O2 -Wall -Wextra -Wpedantic -Werror
       -isystem "$cxx" -isystem "$cxx/x86_64-w64-mingw32" -isystem "$cxx/backward" -isystem "$mingw"
       -I "$root" -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX -D_WIN32_WINNT=0x0A00
       -DWINVER=0x0A00 -D__USE_MINGW_ANSI_STDIO=1)
mkdir -p "$out"
rm -f "$out"/*.o "$out"/*.o.err
log="$out/errors.txt"
: >"$log"
export root out log
printf '%s\n' "${sources[@]}" | xargs -P "$jobs" -I{} sh -c '
  object="$out/$(echo "{}" | tr / _).o"
  clang++ "$@" -c "$root/{}" -o "$object" 2>"$object.err" || { echo "{}" >>"$log"; cat "$object.err" >&2; }
' sh "${flags[@]}"
if [ -s "$log" ]; then
  echo "check-arm64-dll: $(wc -l <"$log") of ${#sources[@]} sources do not compile for aarch64-w64-mingw32:" >&2
  cat "$log" >&2
  exit 1
fi
# The objects must really be ARM64 code: a COFF header starts with the
# machine type, 0xAA64.
for object in "$out"/*.o; do
  machine=$(od -An -tx2 -N2 "$object" | tr -d ' ')
  [ "$machine" = "aa64" ] || { echo "check-arm64-dll: $object is not an ARM64 COFF object (machine $machine)" >&2; exit 1; }
done
echo "check-arm64-dll: all ${#sources[@]} module sources compile for aarch64-w64-mingw32 (ARM64 COFF objects in $out)"
