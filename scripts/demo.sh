#!/usr/bin/env bash
# make demo: the whole road of one enrollment and one detection, through the
# KxVedraSoundModel module exactly as the voice-activation service drives it
# (its COM interface), with the workbench kxvedra. Usage: demo.sh [BUILD]
#
# It works on the embedded default base model store (models/: en-US
# "computer" from people's recordings, de-DE "Computer" from synthetic
# voices) and on the recordings of people that ship in examples/: held-out
# takes that no default model was trained or calibrated on ("computer"
# files 190-197 of the shared set in file name order, one "snowboy" and one
# "jarvis"; examples/README.md names each one's source and licence), so it
# needs nothing beside the tree. Everything it makes stays in one folder, named at the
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
examples="$root/examples"
out="${KXVEDRA_DEMO_OUT:-$build/demo}"
for file in "$kxvedra" "$kx_host" "$module"; do
  [ -e "$file" ] || { echo "demo: $file is missing (make build builds it)" >&2; exit 1; }
done
for file in "$store/en-US/config" "$examples"/computer/19{0..7}.flac "$examples/other/snowboy-45.flac" \
            "$examples/other/jarvis-40.flac"; do
  [ -e "$file" ] || { echo "demo: $file is missing from the source tree" >&2; exit 1; }
done
command -v sox >/dev/null || { echo "demo: sox is missing (make deps installs it)" >&2; exit 1; }

started=$(date +%s.%N)
failures=0
step=0
say() { printf '%s\n' "$@"; }
heading() { step=$((step + 1)); printf '\n%d. %s\n' "$step" "$1"; }
run() { printf '   $ kxvedra %s\n' "$*" | sed "s#$out/##g; s#$examples/##g"; "$kxvedra" "$@" 2>&1 | sed "s#$out/##g; s#$examples/##g; s#^#     #"; return "${PIPESTATUS[0]}"; }
fail() { failures=$((failures + 1)); say "   NOT AS IT SHOULD BE: $1"; }

# The recordings, each named by its index in its shared folder's file name
# order: five takes of "computer" enroll, three other people's stand beside
# them in the stream.
enroll=("$examples"/computer/19{0..4}.flac)
computer195=$examples/computer/195.flac computer196=$examples/computer/196.flac
computer197=$examples/computer/197.flac
snowboy45=$examples/other/snowboy-45.flac jarvis40=$examples/other/jarvis-40.flac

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
if "$kxvedra" verify --keyword computer:en-US "$jarvis40" >/dev/null 2>&1; then
  fail "the jarvis recording was accepted"
else
  run verify --keyword computer:en-US "$jarvis40" || true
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
stream=("${enroll[0]}" "$computer195" "$snowboy45" "$computer196" "${enroll[1]}" "$computer197")
who=("the enrolled voice" "someone else" "someone saying \"snowboy\"" "someone else" "the enrolled voice" "someone else")
for i in "${!stream[@]}"; do say "     $(printf '%2d' "$((3 * i))") s  ${who[$i]} (${stream[$i]#"$examples"/})"; done
# The same stream ships as examples/stream.flac.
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
