#!/usr/bin/env bash
# Rebuilds the embedded default base model store models/ from the shared
# recordings, byte for byte: en-US "computer" from the real recordings'
# training split (and espeak-ng negatives), de-DE "Computer" from espeak-ng
# German voices. Usage: models.sh BUILD [OUT]   (BUILD holds tools/kxvedra;
# OUT, another folder than models/, receives the store instead)
#
# Both train in rooms (room copies, room noises, SNRs 0-20 dB, a training
# floor at 6 dB: lists/recipe.args) and count their false alarms over hours
# of calibration background. Everything is built into BUILD/models-work
# first; the store's locale folders and README are replaced only when both
# models are built.
set -euo pipefail

usage="usage: models.sh BUILD [OUT]"
build="${1:?$usage}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
store="${2:-$root/models}"
kxvedra=""
for candidate in "$build/tools/kxvedra/kxvedra" "$build/tools/kxvedra"; do
  if [ -f "$candidate" ] && [ -x "$candidate" ]; then kxvedra="$candidate"; break; fi
done
[ -n "$kxvedra" ] || { echo "models: no kxvedra in $build/tools/ (run make build)" >&2; exit 1; }
kxvedra="$(cd "$(dirname "$kxvedra")" && pwd)/$(basename "$kxvedra")"
[ -d "$root/../shared/data/wake-words" ] || { echo "models: $root/../shared/data is missing" >&2; exit 1; }

work="$(cd "$build" && pwd)/models-work"
rm -rf "$work"
mkdir -p "$work/out" "$work/logs"
started=$SECONDS

echo "models: preparing the lists and the synthesised corpora in $work"
lists="$work/data/lists"
python3 "$root/scripts/data/prepare.py" builder "$work/data"
mapfile -t recipe <"$lists/recipe.args"

build_one() {  # LIST-PREFIX PHRASE LOCALE [build-model options...]
  local prefix="$1" phrase="$2" locale="$3"
  shift 3
  echo "models: building $locale \"$phrase\""
  local t=$SECONDS
  if ! "$kxvedra" build-model --phrase "$phrase" --locale "$locale" --out "$work/out" --seed 1 --json \
      --positives "@$lists/$prefix.positives.txt" --negatives "@$lists/$prefix.negatives.txt" \
      --calibration-positives "@$lists/$prefix.calibration-positives.txt" \
      --calibration-negatives "@$lists/$prefix.calibration-negatives.txt" \
      --calibration-background "@$lists/$prefix.calibration-background.txt" \
      "${recipe[@]}" "$@" \
      >"$work/logs/$locale.json" 2>"$work/logs/$locale.err"; then
    echo "models: kxvedra build-model failed for $locale:" >&2
    tail -20 "$work/logs/$locale.err" >&2
    exit 1
  fi
  echo "models: $locale built in $((SECONDS - t)) s"
}
# 24 states (one per ~28 ms of the median keyword) rather than the default 17:
# of the variants tried (more states, more Gaussians, a larger background),
# it missed the fewest calibration keywords at level 69.
# Four noisy copies of each training positive and negative rather than two
# (the calibration keeping two), with the Gaussians to carry them: 16 a
# state, 32 in the background. On the calibration sets (seeds 1-3) it missed
# 32 % of the keywords at level 69 against 36 % with two copies, 15 % against
# 25 % in stationary noise; four copies with 8 Gaussians a state missed more
# than two (before the calibration background, 64 % against 49 %).
build_one en-US computer en-US --states 24 --training-noisy-copies 4 --training-negative-noisy-copies 4 \
  --state-components 16 --background-components 32
build_one de-DE Computer de-DE

python3 "$root/scripts/data/models_readme.py" --lists "$lists" --versions "$work/data/versions.json" \
  --logs "$work/logs" --store "$work/out" --out "$work/out/README.md" --damaged "$work/data/damaged.txt"

size=$(du -sb "$work/out" | cut -f1)
if [ "$size" -ge 1048576 ]; then
  echo "models: the store is $size bytes, more than 1 MB; not replacing $store" >&2
  exit 1
fi

# Replace the two locale folders and the README: new ones beside the old, then renames.
mkdir -p "$store"
for locale in en-US de-DE; do
  rm -rf "$store/.$locale.new" "$store/.$locale.old"
  cp -r "$work/out/$locale" "$store/.$locale.new"
done
cp "$work/out/README.md" "$store/.README.md.new"
for locale in en-US de-DE; do
  [ -e "$store/$locale" ] && mv "$store/$locale" "$store/.$locale.old"
  mv "$store/.$locale.new" "$store/$locale"
  rm -rf "$store/.$locale.old"
done
mv "$store/.README.md.new" "$store/README.md"
echo "models: $store replaced ($size bytes) in $((SECONDS - started)) s"
ls -l "$store"/*/
