#!/usr/bin/env bash
# Installs the Debian packages that only the accuracy evaluation (`make eval`)
# needs, and only those that are missing: on a machine that has them all it
# installs nothing and touches no package list.
set -euo pipefail

packages=(
  python3                           # the evaluation scripts (standard library only)
  sox espeak-ng alsa-utils          # the background corpus, the noise and the conditions
  flite                             # synthetic background voices kal, kal16, awb, rms, slt
  festival festvox-kallpc16k festvox-kdlpc16k festvox-us-slt-hts   # festival's English voices
  festvox-italp16k festvox-itapc16k festvox-suopuhe-lj festvox-suopuhe-mv   # Italian, Finnish voices
  pocketsphinx pocketsphinx-en-us   # the keyword-spotting peer and its en-US acoustic model
)

exec bash "$(dirname "${BASH_SOURCE[0]}")/install-missing.sh" install-eval-deps "${packages[@]}"
