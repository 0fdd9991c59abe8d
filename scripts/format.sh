#!/usr/bin/env bash
# Formats the tree's C and C++ sources with clang-format and the tree's .clang-format.
#   scripts/format.sh [--check] [<file>...]
# Without files, every tracked .cc, .h and .c file. --check changes nothing: it names each file
# that formatting would change and fails when there is one. CLANG_FORMAT names another binary.
# The scanner and grammar tables (.l, .y) are laid out by hand and are not touched.
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}

check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- '*.cc' '*.h' '*.c')
fi
[ ${#files[@]} -gt 0 ] || exit 0

if [ "$check" = 1 ]; then
  unformatted=0
  for f in "${files[@]}"; do
    if ! "$clang_format" --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then
      echo "not formatted: $f" >&2
      unformatted=$((unformatted + 1))
    fi
  done
  if [ "$unformatted" -gt 0 ]; then
    echo "format.sh: $unformatted of ${#files[@]} files differ from clang-format's layout;" \
      "scripts/format.sh formats them" >&2
    exit 1
  fi
  exit 0
fi
"$clang_format" --style=file -i "${files[@]}"
