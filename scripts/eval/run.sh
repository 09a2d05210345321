#!/usr/bin/env bash
# The accuracy evaluation (`make eval`): KxVedra's en-US model against
# PocketSphinx on held-out "computer" takes in seven conditions over more than
# ten hours of background, and alexa and jarvis models built here against
# openWakeWord's published "alexa" and "hey jarvis".
# Usage: run.sh BUILD [REPORT_DIR]   (default BUILD/eval; EVAL_JOBS processes, default 4;
# KX_EVAL_MODEL=DIR evaluates the en-US model folder DIR instead of models/en-US)
set -euo pipefail

build="${1:?usage: run.sh BUILD [REPORT_DIR]}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
report="${2:-$build/eval}"

bash "$root/scripts/install-eval-deps.sh"
exec python3 "$root/scripts/eval/evaluate.py" --build "$build" --report "$report" --jobs "${EVAL_JOBS:-4}" \
  ${KX_EVAL_MODEL:+--model "$KX_EVAL_MODEL"}
