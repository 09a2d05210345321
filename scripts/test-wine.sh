#!/usr/bin/env bash
# The module as a real Windows DLL under Wine:
#   1. cross-builds KxVedraSoundModel.dll and the road program
#      (tests/wine/module_road.cpp) with MinGW-w64 into build-win64/, and the
#      same road program for Linux over the Linux module;
#   2. checks that the DLL exports exactly its five entry points by name;
#   3. in a Wine prefix made in a temporary folder: registers the DLL with
#      regsvr32, runs the road program (CoCreateInstance, real streams, media
#      buffers, media types and registry) on the default store models/ with
#      the held-out recordings of examples/, unregisters the DLL and checks that
#      the registry is as before;
#   4. compares the road's results, user model data and arming patterns with
#      the Linux program's on the same inputs, byte for byte.
#
#   scripts/test-wine.sh [LINUX_BUILD]
#
# LINUX_BUILD is the Linux build folder whose module gives the reference
# (default: $BUILD or build/, as the Makefile names it); it is configured
# when absent and only the module and the road program are built in it.
# WIN_BUILD (default build-win64) names the Windows build folder, JOBS the
# parallel jobs; KX_SKIPPED names a file for make test's summary of what was
# skipped: the stage leaves nothing out, so it is written empty.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
linux_build=${1:-${BUILD:-build}}
win_build=${WIN_BUILD:-build-win64}
jobs=${JOBS:-$(nproc)}
start=$SECONDS

skipped=${KX_SKIPPED:-/dev/null}
: >"$skipped"

say() { echo "test-wine: $*"; }
fail() { echo "test-wine: FAILED: $*" >&2; exit 1; }

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-widl x86_64-w64-mingw32-objdump wine wineserver sox; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

# ---- Builds -------------------------------------------------------------------
say "building the DLL and the road program in $win_build"
cmake --no-warn-unused-cli -S . -B "$win_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_WERROR=ON >/dev/null
cmake --build "$win_build" -j "$jobs"
dll=$root/$win_build/adapter/KxVedraSoundModel.dll
road_exe=$root/$win_build/tests/wine/kx_module_road.exe
[ -f "$dll" ] && [ -f "$road_exe" ] || fail "the Windows build made no $dll or $road_exe"

say "building the Linux module and road program in $linux_build"
if [ ! -f "$linux_build/CMakeCache.txt" ]; then
  cmake -S . -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_WERROR=ON >/dev/null
fi
cmake --build "$linux_build" -j "$jobs" --target KxVedraSoundModel kx_module_road
linux_module=$(cd "$linux_build" && pwd)/adapter/KxVedraSoundModel.so
road_linux=$(cd "$linux_build" && pwd)/tests/wine/kx_module_road

# ---- Exports ------------------------------------------------------------------
exports=$(x86_64-w64-mingw32-objdump -p "$dll" |
  awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && /^[ \t]*\[/ {print $NF; next} {on = 0}' | LC_ALL=C sort)
expected=$(printf '%s\n' DllCanUnloadNow DllGetClassObject DllInstall DllRegisterServer DllUnregisterServer)
if [ "$exports" != "$expected" ]; then
  printf 'exported:\n%s\n' "$exports" >&2
  fail "the DLL must export exactly the five entry points"
fi
say "the DLL exports exactly: $(echo $exports)"

# ---- Wine prefix --------------------------------------------------------------
tmp=$(mktemp -d)
export WINEPREFIX=$tmp/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
say "making a Wine prefix in $WINEPREFIX"
wineboot -i >/dev/null 2>&1 || fail "wineboot could not make the prefix"
wineserver -w
# One server for every step from here on: a fresh one would set up the
# display devices' keys anew, which is no change of the module's.
wineserver -p
# The project folder as drive K:, so that the store's path is short.
ln -s "$root" "$WINEPREFIX/dosdevices/k:"
winpath() { wine winepath -w "$1" 2>/dev/null | tr -d '\r'; }
dll_win=$(winpath "$dll")

snapshot() {  # the machine's and the user's hive as text
  wine reg export 'HKEY_LOCAL_MACHINE' "$(winpath "$tmp/hklm.reg")" /y >/dev/null 2>&1
  wine reg export 'HKEY_CURRENT_USER' "$(winpath "$tmp/hkcu.reg")" /y >/dev/null 2>&1
  iconv -f UTF-16LE -t UTF-8 "$tmp/hklm.reg" | tr -d '\r' >"$1"
  iconv -f UTF-16LE -t UTF-8 "$tmp/hkcu.reg" | tr -d '\r' >>"$1"
}
snapshot "$tmp/before.txt"

say "regsvr32 $dll_win"
wine regsvr32 /s "$dll_win" || fail "regsvr32 could not register the DLL"
snapshot "$tmp/registered.txt"
grep -qi 'Classes\\CLSID\\{FCC01B2F-7E0C-427F-82DD-4E23484A5431}\\InprocServer32\]' "$tmp/registered.txt" ||
  fail "after regsvr32 the class is not registered"
grep -qi 'Classes\\TypeLib\\{321B4926-4D6A-4304-9F7A-2E94BE8BB742}\\1.0\\0\\win64\]' "$tmp/registered.txt" ||
  fail "after regsvr32 the type library is not registered"

# ---- The road -----------------------------------------------------------------
# Held-out recordings of people that ship in examples/ (never used for the
# models): "computer" 190..195 and one take each of "jarvis" and "snowboy",
# as raw 16 kHz mono 16-bit PCM.
examples=$root/examples
mkdir -p "$tmp/recordings" "$tmp/out-wine" "$tmp/out-linux"
convert() { sox "$1" -t raw -r 16000 -c 1 -b 16 -e signed-integer -L "$2"; }
keyword_raw=() other_raw=()
for f in "$examples"/computer/19{0..5}.flac; do
  [ -f "$f" ] || fail "$f is missing from the source tree"
  convert "$f" "$tmp/recordings/computer-$(basename "${f%.*}").raw"
  keyword_raw+=("$tmp/recordings/computer-$(basename "${f%.*}").raw")
done
for f in "$examples/other/jarvis-40.flac" "$examples/other/snowboy-45.flac"; do
  [ -f "$f" ] || fail "$f is missing from the source tree"
  convert "$f" "$tmp/recordings/$(basename "${f%.*}").raw"
  other_raw+=("$tmp/recordings/$(basename "${f%.*}").raw")
done

win_args=()
for f in "${keyword_raw[@]}"; do win_args+=("$(winpath "$f")"); done
win_args+=(--other)
for f in "${other_raw[@]}"; do win_args+=("$(winpath "$f")"); done

say "the road under Wine (CoCreateInstance, store K:\\models)"
wine "$road_exe" 'K:\models' "$(winpath "$tmp/out-wine")" - "${win_args[@]}" || fail "the road under Wine"

say "the road on Linux ($linux_module)"
ln -s "$root/models" "$tmp/models"
KXVEDRA_REGISTRY=$tmp/linux-registry.reg \
  "$road_linux" "$tmp/models" "$tmp/out-linux" "$linux_module" "${keyword_raw[@]}" --other "${other_raw[@]}" ||
  fail "the road on Linux"

for f in results.txt user_model_data.bin arming_one.bin arming_two.bin; do
  [ -s "$tmp/out-wine/$f" ] || fail "the Wine road wrote no $f"
  if ! cmp -s "$tmp/out-wine/$f" "$tmp/out-linux/$f"; then
    [ "$f" = results.txt ] && diff "$tmp/out-linux/$f" "$tmp/out-wine/$f" >&2 || true
    fail "$f differs between Wine and Linux"
  fi
  say "$f: the same $(stat -c %s "$tmp/out-wine/$f") bytes on Wine and Linux"
done

# ---- Unregistration -----------------------------------------------------------
say "regsvr32 /u $dll_win"
wine regsvr32 /s /u "$dll_win" || fail "regsvr32 /u could not unregister the DLL"
snapshot "$tmp/after.txt"
if ! diff "$tmp/before.txt" "$tmp/after.txt" >"$tmp/registry.diff"; then
  cat "$tmp/registry.diff" >&2
  fail "the registry after regsvr32 /u differs from before regsvr32"
fi
say "regsvr32 /u left the registry as before regsvr32 ($(wc -l <"$tmp/before.txt") lines compared)"

say "passed in $((SECONDS - start)) s"
