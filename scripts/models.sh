#!/usr/bin/env bash
# Rebuilds the embedded default base model store models/ from the shared
# recordings, byte for byte: en-US "computer" from the real recordings'
# training split (and espeak-ng negatives), de-DE "Computer" from espeak-ng
# German voices. Usage: models.sh BUILD   (BUILD holds tools/kxvedra)
#
# Everything is built into BUILD/models-work first; models/en-US, models/de-DE
# and models/README.md are replaced only when both models are built.
#
# models.sh build-rooms BUILD OUT builds the room-trained variant of the same
# store into OUT (never models/), in BUILD/rooms-models-work: build-model
# --rooms (room copies of every recording), the room noise bank, SNRs 0-20 dB
# and the training SNR floor at 6 dB; en-US also trains on four noisy copies
# of each training recording with 16 Gaussians a state and 32 in the
# background (the calibration copies stay at two).
set -euo pipefail

usage="usage: models.sh BUILD | models.sh build-rooms BUILD OUT"
rooms=0
if [ "${1:-}" = build-rooms ]; then
  rooms=1
  build="${2:?$usage}"
  rooms_out="${3:?$usage}"
else
  build="${1:?$usage}"
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kxvedra=""
for candidate in "$build/tools/kxvedra/kxvedra" "$build/tools/kxvedra"; do
  if [ -f "$candidate" ] && [ -x "$candidate" ]; then kxvedra="$candidate"; break; fi
done
[ -n "$kxvedra" ] || { echo "models: no kxvedra in $build/tools/ (run make build)" >&2; exit 1; }
kxvedra="$(cd "$(dirname "$kxvedra")" && pwd)/$(basename "$kxvedra")"
[ -d "$root/../shared/data/wake-words" ] || { echo "models: $root/../shared/data is missing" >&2; exit 1; }

if [ "$rooms" = 1 ]; then
  work="$(cd "$build" && pwd)/rooms-models-work"
  mkdir -p "$rooms_out"
  rooms_out="$(cd "$rooms_out" && pwd)"
  case "$rooms_out/" in
    "$root/models/"*) echo "models: build-rooms writes beside models/, not into it ($rooms_out)" >&2; exit 2 ;;
  esac
else
  work="$(cd "$build" && pwd)/models-work"
fi
rm -rf "$work"
mkdir -p "$work/out" "$work/logs"
started=$SECONDS

echo "models: preparing the lists and the synthesised corpora in $work"
lists="$work/data/lists"
if [ "$rooms" = 1 ]; then
  python3 "$root/scripts/data/prepare.py" builder --rooms "$work/data"
  noise_options=(--noises "@$lists/room-noises.txt" --rooms --noise-snr 20 16 12 9 6 3 0 --training-snr-floor 6)
else
  python3 "$root/scripts/data/prepare.py" builder "$work/data"
  noise_options=(--noises "@$lists/noises.txt")
fi

build_one() {  # LIST-PREFIX PHRASE LOCALE [build-model options...]
  local prefix="$1" phrase="$2" locale="$3"
  shift 3
  echo "models: building $locale \"$phrase\""
  local t=$SECONDS
  if ! "$kxvedra" build-model --phrase "$phrase" --locale "$locale" --out "$work/out" --seed 1 --json \
      --positives "@$lists/$prefix.positives.txt" --negatives "@$lists/$prefix.negatives.txt" \
      --calibration-positives "@$lists/$prefix.calibration-positives.txt" \
      --calibration-negatives "@$lists/$prefix.calibration-negatives.txt" \
      "${noise_options[@]}" "$@" \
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
en_us_options=(--states 24)
# In rooms: four noisy copies of each training positive and negative rather
# than two, with the Gaussians to carry them (16 a state, 32 in the
# background). Of the calibration keywords in rooms and noise it missed 44 %
# at level 69 (mean of seeds 1-5), against 49 % with two copies and 8
# Gaussians and 52 % for the recipe of models/; four copies with 8 Gaussians
# a state missed 64 %, more room copies or fewer noisy ones more than 50 %.
[ "$rooms" = 1 ] && en_us_options+=(--training-noisy-copies 4 --training-negative-noisy-copies 4
  --state-components 16 --background-components 32)
build_one en-US computer en-US "${en_us_options[@]}"
build_one de-DE Computer de-DE

readme_options=()
[ "$rooms" = 1 ] && readme_options=(--rooms)
python3 "$root/scripts/data/models_readme.py" "${readme_options[@]}" --lists "$lists" --versions "$work/data/versions.json" \
  --logs "$work/logs" --store "$work/out" --out "$work/out/README.md" --damaged "$work/data/damaged.txt"

size=$(du -sb "$work/out" | cut -f1)
if [ "$size" -ge 1048576 ]; then
  echo "models: the store is $size bytes, more than 1 MB; not replacing models/" >&2
  exit 1
fi

if [ "$rooms" = 1 ]; then
  rm -rf "${rooms_out:?}/en-US" "$rooms_out/de-DE"
  cp -r "$work/out/en-US" "$work/out/de-DE" "$work/out/README.md" "$rooms_out/"
  echo "models: the room-trained store is in $rooms_out ($size bytes) in $((SECONDS - started)) s"
  ls -l "$rooms_out"/*/
  exit 0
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
