#!/usr/bin/env bash
# make demo: runs the module the way the voice-activation service does.
set -euo pipefail
build=${1:-build}
host="$build/tools/kx_host"
if [ ! -x "$host" ]; then
  echo "demo: $host was not built" >&2
  exit 1
fi
exec "$host" "$build/adapter/KxVedraSoundModel.so"
