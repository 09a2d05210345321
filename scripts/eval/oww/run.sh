#!/usr/bin/env bash
# Scores WAV files with openWakeWord's alexa model (installing the packages on
# first use): run.sh [score.js options] FILE.wav...   or   run.sh --self-check
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bash "$here/install.sh"
if [ "${1:-}" = "--self-check" ]; then
  exec node "$here/selfcheck.js"
fi
exec node "$here/score.js" "$@"
