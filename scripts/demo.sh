#!/usr/bin/env bash
# make demo: the whole road of one enrollment and one detection, run through
# the module exactly as the voice-activation service drives it. kx_demo
# loads build/adapter/KxVedraSoundModel.so, registers it, creates the adapter
# through its class object, installs the embedded default store models/
# (en-US "computer" from people's recordings, de-DE "Computer" from synthetic
# voices), calls GetCapabilities, VerifyUserKeyword and
# ComputeAndAddUserModelData on people's recordings of "computer" from the
# shared data, BuildArmingPatternData for both languages, runs the engine on
# the pattern over a recording of someone else saying the keyword and
# ParseDetectionResultData on what it reports, releases everything, checks
# that the module may be unloaded and unregisters it. It exits non-zero when
# any step fails.
#
# Everything lives in one temporary folder, removed afterwards: the registry
# file (KXVEDRA_REGISTRY) with the adapter's configuration key, the base model
# store it names, drive C: of the debug dumps (KXVEDRA_DRIVE_C) and the user
# model data file.
set -euo pipefail
build=${1:-build}
demo="$build/tools/kx_demo"
module="$build/adapter/KxVedraSoundModel.so"
root=$(cd "$(dirname "$0")/.." && pwd)
store="${KXVEDRA_MODELS:-$root/models}"
data="${KXVEDRA_SHARED_DATA:-$root/../shared/data}"
for file in "$demo" "$module" "$store/en-US/config" "$data/wake-words/computer"; do
  if [ ! -e "$file" ]; then
    echo "demo: $file is missing (build with make build; the shared recordings belong in ../shared/data)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kxvedra-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/models" "$work/drive_c"

export KXVEDRA_REGISTRY="$work/registry.reg"
export KXVEDRA_DRIVE_C="$work/drive_c"
cat > "$KXVEDRA_REGISTRY" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\System\\ControlSet001\\Control\\KxVedraSoundModelDll\\Config]
"MaxNumKeywords"=dword:00000004
"MaxNumUsers"=dword:00000002
"BaseSoundModelRootDirPath"="$work/models"
"VedraAppId"=dword:00000001
"VedraPowerType"=dword:00000001
"VedraDetectionMode"=dword:00000004
"DumpSoundModelData"=dword:00000000
REG

started=$(date +%s.%N)
status=0
"$demo" "$module" "$work" "$store" "$data" || status=$?
printf 'demo: %s after %.1f s; %s removed\n' "$([ "$status" = 0 ] && echo done || echo FAILED)" \
  "$(echo "$(date +%s.%N) - $started" | bc)" "$work"
exit "$status"
