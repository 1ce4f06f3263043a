#!/usr/bin/env bash
# Formats the C and C++ files changed against a revision (default: HEAD, i.e.
# what is not committed yet) with the repository's .clang-format. Files not
# touched are left as they are, so old code is reformatted only when edited.
#   scripts/format.sh            changed since HEAD, plus new files
#   scripts/format.sh main~3     changed since that revision
#   scripts/format.sh --check    print what would change, exit 1 if anything
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
check=0
base=HEAD
for arg in "$@"; do
  case "$arg" in
    --check) check=1 ;;
    *) base="$arg" ;;
  esac
done
command -v clang-format >/dev/null || { echo "clang-format is not installed" >&2; exit 2; }
mapfile -t files < <({ git diff --name-only --diff-filter=ACMR "$base" -- ; git ls-files --others --exclude-standard; } \
  | grep -E '\.(c|cc|cpp|h|hpp|inc)$' | grep -v '^build/' | sort -u)
((${#files[@]})) || exit 0
if ((check)); then
  status=0
  for f in "${files[@]}"; do
    if ! clang-format "$f" | diff -u "$f" - >/dev/null; then echo "needs formatting: $f"; status=1; fi
  done
  exit $status
fi
clang-format -i "${files[@]}"
