#!/usr/bin/env bash
# Installs the npm packages the openWakeWord peer runs on (onnxruntime-node
# and the package that ships the models) into a build folder, never into the
# repository: the models are licensed for non-commercial use and are only
# used to evaluate. Does nothing (and needs no network) when the pinned
# versions are already there.
#   KX_OWW_DEPS  dependency folder (default: <repo>/build/eval/oww)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
dest="${KX_OWW_DEPS:-$root/build/eval/oww}"

for tool in node npm; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "oww install: '$tool' not found (Debian packages nodejs and npm)" >&2
    exit 1
  fi
done

# The evaluation starts several runners at once: one installs, the others
# wait for it and then find the packages in place.
mkdir -p "$(dirname "$dest")"
exec 9>"$dest.lock"
flock 9

if node "$here/lib/installed.js" "$here/package.json" "$dest" 2>/dev/null; then
  echo "oww install: up to date in $dest" >&2
  exit 0
fi

# Start from an empty node_modules: npm does not notice a damaged or partly
# deleted package, and a partial earlier install must not be taken for done.
rm -rf "$dest/node_modules"
mkdir -p "$dest"
cp "$here/package.json" "$dest/package.json.tmp"
mv "$dest/package.json.tmp" "$dest/package.json"
# --ignore-scripts: onnxruntime-node's install script downloads extra binaries
# from outside the package registry; the CPU binaries it needs are in the package.
echo "oww install: npm install into $dest" >&2
npm install --prefix "$dest" --ignore-scripts --no-audit --no-fund --package-lock=false --omit=dev \
  --prefer-offline >&2

node "$here/lib/installed.js" "$here/package.json" "$dest"
echo "oww install: installed in $dest" >&2
