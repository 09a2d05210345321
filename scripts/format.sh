#!/usr/bin/env bash
# Formats the project's C and C++ sources with .clang-format, or checks them.
#
#   scripts/format.sh           rewrite every source in place (make format)
#   scripts/format.sh --check   list the files that differ and fail (make test)
#
# The layout depends on the formatter's version, so both use Debian's
# clang-format 14, the one install-deps.sh installs.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

formatter=${CLANG_FORMAT:-clang-format}
if ! version=$("$formatter" --version 2>/dev/null) || [[ $version != *"version 14."* ]]; then
  echo "format: needs clang-format 14 (Debian's clang-format package); found: ${version:-no $formatter}" >&2
  exit 2
fi

# The sources git knows, not the fuzz corpora or test data.
mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp' ':!:fuzz/corpus/*' ':!:tests/data/*')

if [[ ${1:-} == --check ]]; then
  mapfile -t differ < <(printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$(nproc)" sh -c \
    'for file; do "$0" --style=file "$file" | cmp -s - "$file" || echo "$file"; done' "$formatter")
  if ((${#differ[@]})); then
    printf 'format: not formatted: %s\n' "${differ[@]}" >&2
    echo "format: ${#differ[@]} of ${#files[@]} sources differ from .clang-format; run make format" >&2
    exit 1
  fi
  echo "format: all ${#files[@]} sources formatted"
else
  printf '%s\0' "${files[@]}" | xargs -0 -n 32 -P "$(nproc)" "$formatter" --style=file -i
  echo "format: formatted ${#files[@]} sources"
fi
