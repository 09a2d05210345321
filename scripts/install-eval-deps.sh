#!/usr/bin/env bash
# Installs the Debian packages that only the accuracy evaluation (`make eval`)
# needs, and only those that are missing: on a machine that has them all it
# installs nothing and touches no package list.
set -euo pipefail

packages=(
  python3                           # the evaluation scripts (standard library only)
  sox espeak-ng alsa-utils          # the background corpus and the noise
  pocketsphinx pocketsphinx-en-us   # the keyword-spotting peer and its en-US acoustic model
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-eval-deps: all ${#packages[@]} packages present"
  exit 0
fi

echo "install-eval-deps: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-eval-deps: need root or sudo to install ${missing[*]}" >&2; exit 1; }
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
