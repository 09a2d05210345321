#!/usr/bin/env bash
# Runs every libFuzzer target of a KX_FUZZ build for a given time each.
# New interesting inputs go to a scratch folder; crashes are written into the
# target's corpus folder (fuzz/corpus/<name>/crash-*) to be kept as regression
# inputs once fixed.
set -euo pipefail
build=${1:-build-asan}
seconds=${2:-60}
only=${3:-}
scratch=${KX_FUZZ_SCRATCH:-/tmp/kxvedra-fuzz}
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin"); name=${name#fuzz_}
  [ -n "$only" ] && [ "$only" != "$name" ] && continue
  mkdir -p "$scratch/$name" "fuzz/corpus/$name"
  echo "== $name for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$bin" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="fuzz/corpus/$name/crash-" "$scratch/$name" "fuzz/corpus/$name" 2>&1 \
    | grep -E 'stat::number_of_executed_units|ERROR|SUMMARY|Done' || true
done
