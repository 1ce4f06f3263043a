#!/usr/bin/env bash
# Formats the lines of C and C++ files changed against a revision (default:
# HEAD, i.e. what is not committed yet) with the repository's .clang-format.
# Only changed lines are touched, so old code is reformatted only where it is
# edited and parallel work merges cleanly.
#   scripts/format.sh            lines changed since HEAD (staged or not)
#   scripts/format.sh main~3     lines changed since that revision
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
command -v git-clang-format >/dev/null || { echo "git-clang-format (package clang-format) is not installed" >&2; exit 2; }
exts=c,cc,cpp,h,hpp,inc
if ((check)); then
  out=$(git clang-format --diff --extensions "$exts" "$base" -- 2>&1 || true)
  case "$out" in
    ""|*"no modified files to format"*|*"did not modify any files"*) exit 0 ;;
    *) echo "$out"; exit 1 ;;
  esac
fi
git clang-format --force --extensions "$exts" "$base" -- >/dev/null || true
