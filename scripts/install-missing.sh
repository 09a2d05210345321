#!/usr/bin/env bash
# Installs those of the given Debian packages that are missing, and only
# those: when every one is there it installs nothing and touches no package
# list. The project's package lists call it.
#   scripts/install-missing.sh NAME PACKAGE...   (NAME prefixes the messages)
set -euo pipefail

name="${1:?usage: install-missing.sh NAME PACKAGE...}"
shift

missing=()
for p in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "$name: all $# packages present"
  exit 0
fi

echo "$name: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "$name: need root or sudo to install ${missing[*]}" >&2; exit 1; }
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
