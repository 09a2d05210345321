#!/usr/bin/env bash
# The accuracy evaluation (`make eval`): KxVedra's en-US model against
# PocketSphinx on held-out "computer" recordings and over an hour of
# background, and, when scripts/eval/oww/ is there, an alexa model built here
# against openWakeWord. Usage: run.sh BUILD [REPORT_DIR]   (default BUILD/eval)
set -euo pipefail

build="${1:?usage: run.sh BUILD [REPORT_DIR]}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
report="${2:-$build/eval}"

bash "$root/scripts/install-eval-deps.sh"
exec python3 "$root/scripts/eval/evaluate.py" --build "$build" --report "$report" --jobs "${EVAL_JOBS:-4}"
