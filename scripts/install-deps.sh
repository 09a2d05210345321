#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, and
# only those that are missing: on a machine that has them all it installs
# nothing and touches no package list.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev          # the sanitizer and libFuzzer build
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  libsndfile1-dev                   # WAV reading in tests and tools
  libsamplerate0-dev                # other rates converted to 16 kHz by the tools
  python3                           # the model and evaluation scripts
  libcli11-dev nlohmann-json3-dev   # the workbench's arguments and JSON
  g++-aarch64-linux-gnu qemu-user   # the ARM64 build and its tests under emulation
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64  # the Windows DLL, tested under Wine
  libwine-dev                       # the COM IDL files widl imports for the type library
  sox espeak-ng alsa-utils          # real and synthesised speech for tests
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install ${missing[*]}" >&2; exit 1; }
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
