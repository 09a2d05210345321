#!/usr/bin/env bash
# make demo: runs the module the way the voice-activation service does. The
# host program loads build/adapter/KxVedraSoundModel.so, registers it, creates
# the adapter through its class object, calls the interface methods, releases
# everything, checks that the module may be unloaded and unregisters it.
#
# The registry is a file of its own in a temporary folder (KXVEDRA_REGISTRY),
# holding the adapter's configuration key; drive C: of the debug dumps is a
# temporary folder too (KXVEDRA_DRIVE_C). Both are removed afterwards.
set -euo pipefail
build=${1:-build}
host="$build/tools/kx_host"
module="$build/adapter/KxVedraSoundModel.so"
for file in "$host" "$module"; do
  if [ ! -e "$file" ]; then
    echo "demo: $file was not built" >&2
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

echo "demo: registry $KXVEDRA_REGISTRY"
"$host" "$module"
echo "demo: registry after the session:"
sed 's/^/  | /' "$KXVEDRA_REGISTRY"
