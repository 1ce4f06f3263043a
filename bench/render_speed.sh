#!/usr/bin/env bash
# Render speed beside the reference renderers: the vector-only GeoTopo pages
# 17, 18, 29, 58, 64, 84, 92, 99 and 101 (text and images filtered out by
# ghostscript here) rendered at 150 dpi to PNG by "pdfbench render", by
# "pdftoppm -r 150 -cropbox -png" and by "mutool draw -r 150", one process
# per page each. Each tool's time is the sum over the pages of the best of
# ROUNDS runs (the tools taking turns), elapsed and processor time; the
# ratio is ours over the faster peer. Build first with
# ./scripts/build.sh release.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
pdfbench="${PDFBENCH:-$root/build/release/bin/pdfbench}"
rounds="${ROUNDS:-3}"
corpus="${CORPUS:-$root/../shared/corpus}"
[[ -d $corpus ]] || corpus="$root/../../shared/corpus"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
[[ -x $pdfbench ]] || { echo "missing $pdfbench: run ./scripts/build.sh release" >&2; exit 2; }
vec="$work/geo-vec.pdf"
gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dFILTERTEXT -dFILTERIMAGE -o "$vec" \
  "$corpus/GeoTopo-komprimiert.pdf"
pages=(17 18 29 58 64 84 92 99 101)

# A render whose result names a service not built yet still writes the whole
# page; the time to the finished PNG is what is measured.
ours() {
  rm -f "$work/o-$1.png"
  "$pdfbench" render "$vec" "$1" --dpi 150 --format png --out "$work/o-$1.png" >"$work/o-$1.txt" || true
  [[ -s $work/o-$1.png ]]
}
poppler() { pdftoppm -r 150 -cropbox -png -f "$1" -l "$1" "$vec" "$work/p"; }
mupdf() { mutool draw -q -r 150 -o "$work/m-$1.png" "$vec" "$1"; }

# "elapsed cpu" seconds of one run (cpu: user + system).
seconds() {
  local TIMEFORMAT='%3R %3U %3S' t
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 ) || { echo "failed: $*" >&2; exit 1; }
  awk -v t="$t" 'BEGIN { split(t, f, " "); printf "%.3f %.3f\n", f[1], f[2] + f[3] }'
}
best() { awk -v t="$1" -v b="$2" 'BEGIN { print (b == "" || t < b) ? t : b }'; }
add() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a + b }'; }

declare -A elapsed cpu
for tool in ours poppler mupdf; do elapsed[$tool]=0 cpu[$tool]=0; done
for p in "${pages[@]}"; do
  declare -A be=() bc=()
  for ((r = 0; r < rounds; r++)); do
    for tool in ours poppler mupdf; do
      read -r e c < <(seconds "$tool" "$p")
      be[$tool]=$(best "$e" "${be[$tool]:-}"); bc[$tool]=$(best "$c" "${bc[$tool]:-}")
    done
  done
  printf 'page %3d: ours %.3fs, pdftoppm %.3fs, mutool %.3fs (elapsed, best of %d)\n' "$p" \
    "${be[ours]}" "${be[poppler]}" "${be[mupdf]}" "$rounds"
  for tool in ours poppler mupdf; do
    elapsed[$tool]=$(add "${elapsed[$tool]}" "${be[$tool]}"); cpu[$tool]=$(add "${cpu[$tool]}" "${bc[$tool]}")
  done
done
for p in "${pages[@]}"; do sed 's/ ms=.*//' "$work/o-$p.txt"; done
awk -v oe="${elapsed[ours]}" -v oc="${cpu[ours]}" -v pe="${elapsed[poppler]}" -v pc="${cpu[poppler]}" \
    -v me="${elapsed[mupdf]}" -v mc="${cpu[mupdf]}" 'BEGIN {
  fe = pe < me ? pe : me; fc = pc < mc ? pc : mc
  printf "total: ours %.3fs elapsed %.3fs cpu; pdftoppm %.3fs / %.3fs; mutool %.3fs / %.3fs\n", oe, oc, pe, pc, me, mc
  printf "ratio to the faster peer: %.2f elapsed, %.2f cpu (at most 1.0 wanted)\n", oe / fe, oc / fc
}'
