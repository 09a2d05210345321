#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, and
# only those that are missing: on a machine that has them all it installs
# nothing and touches no package list.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev          # the sanitizer and libFuzzer build
  clang-format                      # the source layout (make format, checked by make test)
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  libsndfile1-dev                   # WAV reading in tests and tools
  libsamplerate0-dev                # other rates converted to 16 kHz by the tools
  libasound2-dev                    # kxvedra listen's ALSA capture
  python3                           # the model and evaluation scripts
  libcli11-dev nlohmann-json3-dev   # the workbench's arguments and JSON
  g++-aarch64-linux-gnu qemu-user   # the ARM64 build and its tests under emulation
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64  # the Windows DLL, tested under Wine
  libwine-dev                       # the COM IDL files widl imports for the type library
  sox espeak-ng alsa-utils          # real and synthesised speech for tests
  git                               # the version kxvedra --version reports
  strace                            # the installed copy's test: no file of the tree touched
)

exec bash "$(dirname "${BASH_SOURCE[0]}")/install-missing.sh" install-deps "${packages[@]}"
