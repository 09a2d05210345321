#!/usr/bin/env bash
# make demo: the whole road of one enrollment and one detection, through the
# KxVedraSoundModel module exactly as the voice-activation service drives it
# (its COM interface), with the workbench kxvedra. Usage: demo.sh [BUILD]
#
# It works on the embedded default base model store (models/: en-US
# "computer" from people's recordings, de-DE "Computer" from synthetic
# voices) and on recordings of people from ../shared/data that no default
# model was trained or calibrated on ("computer" files 190 and later, in
# file name order). Everything it makes stays in one folder, named at the
# end, so the workbench can be run on it again: the store, the registry
# file, the user model data, the arming pattern, the stream, the detection
# result blocks and the plot. It exits non-zero when a step does not give
# the answer it should.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
kxvedra="$build/tools/kxvedra/kxvedra"
kx_host="$build/tools/kx_host"
module="$build/adapter/KxVedraSoundModel.so"
store="${KXVEDRA_MODELS:-$root/models}"
data="${KXVEDRA_SHARED_DATA:-$root/../shared/data}/wake-words"
out="${KXVEDRA_DEMO_OUT:-$build/demo}"
for file in "$kxvedra" "$kx_host" "$module" "$store/en-US/config" "$data/computer" "$data/snowboy" "$data/jarvis"; do
  if [ ! -e "$file" ]; then
    echo "demo: $file is missing (build with make build; the shared recordings belong in ../shared/data)" >&2
    exit 1
  fi
done
command -v sox >/dev/null || { echo "demo: sox is missing (make deps installs it)" >&2; exit 1; }

started=$(date +%s.%N)
failures=0
step=0
say() { printf '%s\n' "$@"; }
heading() { step=$((step + 1)); printf '\n%d. %s\n' "$step" "$1"; }
run() { printf '   $ kxvedra %s\n' "$*" | sed "s#$out/##g; s#$data/##g"; "$kxvedra" "$@" 2>&1 | sed "s#$out/##g; s#$data/##g; s#^#     #"; return "${PIPESTATUS[0]}"; }
fail() { failures=$((failures + 1)); say "   NOT AS IT SHOULD BE: $1"; }

# The recordings, by file name order (the C locale's, as the model builder's).
mapfile -t computer < <(find "$data/computer" -maxdepth 1 -name '*.wav' | LC_ALL=C sort)
mapfile -t snowboy < <(find "$data/snowboy" -maxdepth 1 -name '*.wav' | LC_ALL=C sort)
mapfile -t jarvis < <(find "$data/jarvis" -maxdepth 1 -name '*.wav' | LC_ALL=C sort)
[ "${#computer[@]}" -ge 200 ] && [ "${#snowboy[@]}" -ge 50 ] && [ "${#jarvis[@]}" -ge 50 ] ||
  { echo "demo: the shared recordings in $data are incomplete" >&2; exit 1; }
enroll=("${computer[@]:190:5}")

rm -rf "$out"
mkdir -p "$out/results"
cp -r "$store" "$out/models"
cat > "$out/registry.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\System\\ControlSet001\\Control\\KxVedraSoundModelDll\\Config]
"MaxNumKeywords"=dword:00000004
"MaxNumUsers"=dword:00000002
"BaseSoundModelRootDirPath"="$out/models"
"VedraAppId"=dword:00000001
"VedraPowerType"=dword:00000001
"VedraDetectionMode"=dword:00000004
"DumpSoundModelData"=dword:00000000
REG
export KXVEDRA_REGISTRY="$out/registry.reg"
unset KXVEDRA_MODELS KXVEDRA_MODULE

say "kxvedra demo: a device maker's road, from a base model store to the hardware detector's answer."
say "Every step below is a call into the module $module,"
say "made through its COM interface the way the platform's voice-activation service makes it."

heading "The service loads the module and checks its plumbing"
say "   kx_host registers the module, creates the adapter through its class object, calls its"
say "   five methods once (a tone is refused, as it must be) and unloads it."
if "$kx_host" "$module" > "$out/kx_host.txt" 2>&1; then
  say "   every step gave the expected answer (the full session is in kx_host.txt)"
else
  sed 's/^/     /' "$out/kx_host.txt"
  fail "kx_host reported an unexpected result"
fi

heading "The base model store: what the device installs"
say "   One folder per language, each with a config file (KEYWORDID, phrase, levels) and the model."
say "   GetCapabilities reports what the store offers:"
run store || fail "GetCapabilities found no keyword"

heading "VerifyUserKeyword: is each enrollment recording good enough?"
say "   Five recordings of \"computer\" (the shared set names no speakers, so five people stand in"
say "   for one user's voice), and one of someone saying \"jarvis\", which must be refused:"
run verify --keyword computer:en-US "${enroll[@]}" || true
if ! "$kxvedra" verify --keyword computer:en-US "${enroll[@]}" >/dev/null 2>&1; then
  fail "an enrollment recording was refused"
fi
if "$kxvedra" verify --keyword computer:en-US "${jarvis[40]}" >/dev/null 2>&1; then
  fail "the jarvis recording was accepted"
else
  run verify --keyword computer:en-US "${jarvis[40]}" || true
fi

heading "ComputeAndAddUserModelData: train the user into the user model data"
say "   The platform keeps this file for the user; the base models stay as they are."
run enroll --keyword computer:en-US --user-data "$out/user_model_data.bin" "${enroll[@]}" || fail "the enrollment failed"
run users "$out/user_model_data.bin" || fail "the user model data does not read back"

heading "BuildArmingPatternData: what the hardware detector is armed with"
say "   The en-US model cut down to \"computer\" with the enrolled user, its levels and keyword table:"
run arm --user-data "$out/user_model_data.bin" --out "$out/pattern.bin" computer:en-US ||
  fail "no arming pattern"

heading "The detector listens"
say "   This machine has no keyword hardware, so \`kxvedra detect\` plays it: the library's engine"
say "   runs the pattern's model at the pattern's levels and, each time it fires, writes the"
say "   detection result block the platform would receive. The stream, in this order:"
stream=("${enroll[0]}" "${computer[195]}" "${snowboy[45]}" "${computer[196]}" "${enroll[1]}" "${computer[197]}")
who=("the enrolled voice" "someone else" "someone saying \"snowboy\"" "someone else" "the enrolled voice" "someone else")
for i in "${!stream[@]}"; do say "     $(printf '%2d' "$((3 * i))") s  ${who[$i]} ($(basename "${stream[$i]}"))"; done
sox "${stream[@]}" "$out/stream.wav"
run detect --out "$out/results" "$out/pattern.bin" "$out/stream.wav" || fail "the detector could not run"

heading "ParseDetectionResultData: who spoke?"
say "   Each result block goes back to the module, which names the keyword, its language and"
say "   whether the enrolled user said it. A firing on someone else's voice is refused, or"
say "   answered without a user match: its level is judged without the user's help."
matches=0
for result in "$out"/results/stream.*.result; do
  [ -e "$result" ] || { fail "the detector never fired"; break; }
  if run parse --pattern "$out/pattern.bin" "$result"; then
    if "$kxvedra" parse "$result" 2>/dev/null | grep -q "user match TRUE"; then matches=$((matches + 1)); fi
  fi
done
# The firings of the stream, by time: the enrolled voice speaks in the
# 0-3 s and 12-15 s pieces.
enrolled_firings=0
others_matched=0
while read -r time result; do
  match=$("$kxvedra" parse "$result" 2>/dev/null | grep -c "user match TRUE" || true)
  in_enrolled=$(awk -v t="$time" 'BEGIN { print ((t < 3.1) || (t >= 12 && t < 15.1)) ? 1 : 0 }')
  if [ "$in_enrolled" = 1 ] && [ "$match" = 1 ]; then enrolled_firings=$((enrolled_firings + 1)); fi
  if [ "$in_enrolled" = 0 ] && [ "$match" = 1 ]; then others_matched=$((others_matched + 1)); fi
done < <("$kxvedra" detect --json --out "$out/results" "$out/pattern.bin" "$out/stream.wav" 2>/dev/null |
         python3 -c 'import json, sys
for d in json.loads(sys.stdin.read())["detections"]: print(d["time_s"], d["result"])')
say "   In all, $matches user match(es): the enrolled voice gave one for $enrolled_firings of its 2 keywords,"
say "   the other voices $others_matched: only the enrolled voice is taken for the user."
[ "$enrolled_firings" = 2 ] || fail "the enrolled voice did not give a user match both times"
[ "$others_matched" = 0 ] || fail "another voice gave a user match"

heading "The picture of the stream"
say "   The keyword's level over time against the threshold at the default level, the"
say "   detections marked (keyword search alone, any speaker):"
run scan --model "$out/models/en-US/computer.bin" --plot "$out/stream.svg" --trace "$out/stream.csv" "$out/stream.wav" ||
  fail "no plot"

elapsed=$(echo "$(date +%s.%N) - $started" | bc)
say ""
if [ "$failures" = 0 ]; then
  printf 'demo: done in %.1f s. Everything it made is in %s:\n' "$elapsed" "$out"
else
  printf 'demo: FAILED (%d step(s) went wrong) after %.1f s. What it made is in %s:\n' "$failures" "$elapsed" "$out"
fi
say "  models/ and registry.reg      the base model store and the configuration naming it"
say "  user_model_data.bin           the enrolled user (kxvedra users)"
say "  pattern.bin                   the arming pattern (kxvedra detect, kxvedra parse --pattern)"
say "  stream.wav, results/*.result  the stream and the detector's result blocks (kxvedra parse)"
say "  stream.svg, stream.csv        the plot and the per-frame trace"
say "Try: KXVEDRA_REGISTRY=$out/registry.reg $kxvedra parse $out/results/*.result"
[ "$failures" = 0 ]
