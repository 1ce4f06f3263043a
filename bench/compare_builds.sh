#!/usr/bin/env bash
# Same behaviour of two builds: "pdfbench save", "pdfbench rewrite" and
# "pdfbench render" (every page) on every corpus file, run with each build,
# and the written files and the printed lines compared byte for byte (the
# printed times left out). One line per file, then "N identical, M differ".
#
#   bench/compare_builds.sh BIN_A BIN_B     (two bin/ folders holding pdfbench)
#
# CORPUS names another folder of PDF files; DPI the render resolution
# (default 72); FORMAT the render format (default png). A written file that
# still differs between two runs of build A alone is reported as unstable,
# not as a difference between the builds.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[[ $# -eq 2 ]] || { echo "usage: $0 BIN_A BIN_B" >&2; exit 2; }
a="$(cd "$1" && pwd)/pdfbench"
b="$(cd "$2" && pwd)/pdfbench"
[[ -x $a ]] || { echo "missing $a" >&2; exit 2; }
[[ -x $b ]] || { echo "missing $b" >&2; exit 2; }
corpus="${CORPUS:-$root/../shared/corpus}"
[[ -d $corpus ]] || corpus="$root/../../shared/corpus"
dpi="${DPI:-72}"
format="${FORMAT:-png}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# A saved file carries random names (unique ids, the second half of /ID) and
# the time of the save: both builds run with the clock stopped and the random
# source a fixed sequence, so that equal behaviour writes equal bytes.
cat >"$work/fixed.c" <<'C'
#include <stddef.h>
#include <stdint.h>
#include <time.h>
static uint32_t state = 12345u;
static uint32_t next(void) { state = state * 1103515245u + 12345u; return state >> 1; }
uint32_t arc4random(void) { return next(); }
uint32_t arc4random_uniform(uint32_t n) { return n ? next() % n : 0; }
void arc4random_buf(void* buffer, size_t n) {
    unsigned char* p = buffer;
    while (n--) *p++ = (unsigned char)(next() >> 7);
}
time_t time(time_t* out) {
    if (out) *out = 1700000000;
    return 1700000000;
}
C
cc -shared -fPIC -O1 -o "$work/fixed.so" "$work/fixed.c"
# Sanitized builds: leaks and allocation limits are the test suite's business;
# the fixed sources are loaded before the sanitizer's runtime.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1}:verify_asan_link_order=0"

# run PDFBENCH TAG COMMAND...: runs in $work/run (the same output path for
# both builds), keeps the written file as $work/TAG.out and the printed lines
# without times as $work/TAG.txt.
run() {
  local bin=$1 tag=$2
  shift 2
  rm -rf "$work/run"
  mkdir "$work/run"
  local rc=0
  (cd "$work/run" && LD_PRELOAD="$work/fixed.so" TZ=UTC timeout 600 "$bin" "$@" >"$work/$tag.txt" 2>&1) || rc=$?
  sed -i -E -e 's/ ms=[0-9.]+//' -e '/^total [0-9.]+ s$/d' "$work/$tag.txt"
  echo "rc=$rc" >>"$work/$tag.txt"
  if [[ -e $work/run/out ]]; then mv "$work/run/out" "$work/$tag.out"; else rm -f "$work/$tag.out"; fi
}

same() { cmp -s "$1" "$2" 2>/dev/null || { [[ ! -e $1 && ! -e $2 ]]; }; }

# compare NAME COMMAND...: "identical", "unstable" or "differ".
compare() {
  run "$a" a "$@"
  run "$b" b "$@"
  if same "$work/a.txt" "$work/b.txt" && same "$work/a.out" "$work/b.out"; then
    echo identical
    return
  fi
  run "$a" a2 "$@"
  if ! same "$work/a.txt" "$work/a2.txt" || ! same "$work/a.out" "$work/a2.out"; then
    echo unstable
  else
    echo differ
  fi
}

identical=0 differ=0 unstable=0
shopt -s nullglob
files=("$corpus"/*.pdf)
((${#files[@]})) || { echo "no PDF files in $corpus" >&2; exit 2; }
for f in "${files[@]}"; do
  name=$(basename "$f")
  results=()
  worst=identical
  note() {
    results+=("$1=$2")
    case $2 in
      differ) worst=differ ;;
      unstable) [[ $worst == differ ]] || worst=unstable ;;
    esac
  }
  note save "$(compare save "$f" out)"
  note rewrite "$(compare rewrite "$f" out)"
  # qpdf counts the pages; a file it cannot count is rendered at page 1 (the
  # printed error is compared then).
  pages=$(qpdf --show-npages "$f" 2>/dev/null) || true
  [[ $pages =~ ^[0-9]+$ ]] && ((pages > 0)) || pages=1
  rendered=identical
  for ((p = 1; p <= pages; p++)); do
    r=$(compare render "$f" "$p" --dpi "$dpi" --format "$format" --out out)
    if [[ $r == differ ]]; then
      rendered=differ
    elif [[ $r == unstable && $rendered == identical ]]; then
      rendered=unstable
    fi
  done
  note "render($pages pages)" "$rendered"
  printf '%-45s %-9s %s\n' "$name" "$worst" "${results[*]}"
  case $worst in
    identical) identical=$((identical + 1)) ;;
    differ) differ=$((differ + 1)) ;;
    unstable) unstable=$((unstable + 1)) ;;
  esac
done
summary="$identical identical, $differ differ"
((unstable == 0)) || summary+=", $unstable unstable within build A"
echo "$summary"
((differ == 0))
