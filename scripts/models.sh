#!/usr/bin/env bash
# Rebuilds the embedded default base model store models/ from the shared
# recordings, byte for byte: en-US "computer" from the real recordings'
# training split (and espeak-ng negatives), de-DE "Computer" from espeak-ng
# German voices. Usage: models.sh BUILD   (BUILD holds tools/kxvedra)
#
# Everything is built into BUILD/models-work first; models/en-US, models/de-DE
# and models/README.md are replaced only when both models are built.
set -euo pipefail

build="${1:?usage: models.sh BUILD}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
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
python3 "$root/scripts/data/prepare.py" builder "$work/data"
lists="$work/data/lists"

build_one() {  # LIST-PREFIX PHRASE LOCALE [build-model options...]
  local prefix="$1" phrase="$2" locale="$3"
  shift 3
  echo "models: building $locale \"$phrase\""
  local t=$SECONDS
  if ! "$kxvedra" build-model --phrase "$phrase" --locale "$locale" --out "$work/out" --seed 1 --json \
      --positives "@$lists/$prefix.positives.txt" --negatives "@$lists/$prefix.negatives.txt" \
      --calibration-positives "@$lists/$prefix.calibration-positives.txt" \
      --calibration-negatives "@$lists/$prefix.calibration-negatives.txt" \
      --noises "@$lists/noises.txt" --noise-snr 20 16 12 9 6 3 0 "$@" \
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
build_one en-US computer en-US --states 24
build_one de-DE Computer de-DE

python3 "$root/scripts/data/models_readme.py" --lists "$lists" --versions "$work/data/versions.json" \
  --logs "$work/logs" --store "$work/out" --out "$work/out/README.md" --damaged "$work/data/damaged.txt"

size=$(du -sb "$work/out" | cut -f1)
if [ "$size" -ge 1048576 ]; then
  echo "models: the store is $size bytes, more than 1 MB; not replacing models/" >&2
  exit 1
fi

# Replace the two locale folders and the README: new ones beside the old, then renames.
mkdir -p "$root/models"
for locale in en-US de-DE; do
  rm -rf "$root/models/.$locale.new" "$root/models/.$locale.old"
  cp -r "$work/out/$locale" "$root/models/.$locale.new"
done
cp "$work/out/README.md" "$root/models/.README.md.new"
for locale in en-US de-DE; do
  [ -e "$root/models/$locale" ] && mv "$root/models/$locale" "$root/models/.$locale.old"
  mv "$root/models/.$locale.new" "$root/models/$locale"
  rm -rf "$root/models/.$locale.old"
done
mv "$root/models/.README.md.new" "$root/models/README.md"
echo "models: models/ replaced ($size bytes) in $((SECONDS - started)) s"
ls -l "$root/models"/*/
