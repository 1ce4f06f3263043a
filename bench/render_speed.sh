#!/usr/bin/env bash
# Render speed beside the reference renderers, one process per page each,
# output PNG:
#  - the clip-heavy GeoTopo page 95 (1,580 clip paths under 654 saves) at 72
#    and 150 dpi, by "pdfbench render", "pdftoppm -cropbox -png" and
#    "mutool draw"; the ratio is ours over pdftoppm;
#  - the vector-only GeoTopo pages 17, 18, 29, 58, 64, 84, 92, 99 and 101
#    (text and images filtered out by ghostscript here) at 150 dpi; the ratio
#    is ours over the faster peer.
# Each time is the best of ROUNDS runs (the tools taking turns), elapsed and
# processor time. BEFORE names a second pdfbench (the build before a change):
# it is timed in the same rounds, and the raw RGB pixels of every page
# rendered are compared between the two builds. Build first with
# ./scripts/build.sh release.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
pdfbench="${PDFBENCH:-$root/build/release/bin/pdfbench}"
before="${BEFORE:-}"
rounds="${ROUNDS:-3}"
corpus="${CORPUS:-$root/../shared/corpus}"
[[ -d $corpus ]] || corpus="$root/../../shared/corpus"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
[[ -x $pdfbench ]] || { echo "missing $pdfbench: run ./scripts/build.sh release" >&2; exit 2; }
[[ -z $before || -x $before ]] || { echo "missing $before" >&2; exit 2; }
geo="$corpus/GeoTopo-komprimiert.pdf"
vec="$work/geo-vec.pdf"
gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dFILTERTEXT -dFILTERIMAGE -o "$vec" "$geo"
tools=(ours poppler mupdf)
[[ -z $before ]] || tools=(ours before poppler mupdf)

# A render whose result names a service not built yet still writes the whole
# page; the time to the finished PNG is what is measured.
render() {
  local bin=$1 tag=$2 file=$3 page=$4 dpi=$5
  rm -f "$work/$tag.png"
  "$bin" render "$file" "$page" --dpi "$dpi" --format png --out "$work/$tag.png" >"$work/$tag.txt" || true
  [[ -s $work/$tag.png ]]
}
ours() { render "$pdfbench" o "$@"; }
before() { render "$before" b "$@"; }
poppler() { pdftoppm -r "$3" -cropbox -png -f "$2" -l "$2" "$1" "$work/p"; }
mupdf() { mutool draw -q -r "$3" -o "$work/m.png" "$1" "$2"; }

# "elapsed cpu" seconds of one run (cpu: user + system).
seconds() {
  local TIMEFORMAT='%3R %3U %3S' t
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 ) || { echo "failed: $*" >&2; exit 1; }
  awk -v t="$t" 'BEGIN { split(t, f, " "); printf "%.3f %.3f\n", f[1], f[2] + f[3] }'
}
best() { awk -v t="$1" -v b="$2" 'BEGIN { print (b == "" || t < b) ? t : b }'; }
add() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a + b }'; }

# measure FILE PAGE DPI: the best elapsed and cpu times of each tool into
# be[tool] and bc[tool], and one line.
declare -A be bc
measure() {
  be=() bc=()
  for ((r = 0; r < rounds; r++)); do
    for tool in "${tools[@]}"; do
      read -r e c < <(seconds "$tool" "$@")
      be[$tool]=$(best "$e" "${be[$tool]:-}"); bc[$tool]=$(best "$c" "${bc[$tool]:-}")
    done
  done
  local line
  line=$(printf 'page %3d at %3d dpi: ours %.3fs' "$2" "$3" "${be[ours]}")
  [[ -z $before ]] || line+=$(printf ', before %.3fs' "${be[before]}")
  printf '%s, pdftoppm %.3fs, mutool %.3fs (elapsed, best of %d)\n' "$line" "${be[poppler]}" \
    "${be[mupdf]}" "$rounds"
  sed 's/ ms=.*//' "$work/o.txt"
}

# same FILE PAGE DPI: the raw RGB pixels of both builds compared.
mismatches=0
same() {
  [[ -n $before ]] || return 0
  "$pdfbench" render "$1" "$2" --dpi "$3" --format raw --out "$work/o.raw" >/dev/null || true
  "$before" render "$1" "$2" --dpi "$3" --format raw --out "$work/b.raw" >/dev/null || true
  if [[ -s $work/o.raw ]] && cmp -s "$work/o.raw" "$work/b.raw"; then
    echo "  pixels identical to the build before"
  else
    echo "  pixels DIFFER from the build before"
    mismatches=$((mismatches + 1))
  fi
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "clip-heavy page (ratio: ours over pdftoppm, at most 1.0 wanted)"
for dpi in 72 150; do
  measure "$geo" 95 "$dpi"
  line="  ratio $(ratio "${be[ours]}" "${be[poppler]}") elapsed, $(ratio "${bc[ours]}" "${bc[poppler]}") cpu"
  line+="; to mutool $(ratio "${be[ours]}" "${be[mupdf]}") elapsed"
  [[ -z $before ]] || line+="; before: $(ratio "${be[before]}" "${be[poppler]}") elapsed to pdftoppm"
  echo "$line"
  same "$geo" 95 "$dpi"
done

echo "vector pages at 150 dpi (ratio: ours over the faster peer, at most 1.0 wanted)"
declare -A elapsed cpu
for tool in "${tools[@]}"; do elapsed[$tool]=0 cpu[$tool]=0; done
for p in 17 18 29 58 64 84 92 99 101; do
  measure "$vec" "$p" 150
  same "$vec" "$p" 150
  for tool in "${tools[@]}"; do
    elapsed[$tool]=$(add "${elapsed[$tool]}" "${be[$tool]}"); cpu[$tool]=$(add "${cpu[$tool]}" "${bc[$tool]}")
  done
done
awk -v oe="${elapsed[ours]}" -v oc="${cpu[ours]}" -v pe="${elapsed[poppler]}" -v pc="${cpu[poppler]}" \
    -v me="${elapsed[mupdf]}" -v mc="${cpu[mupdf]}" -v be="${elapsed[before]:-}" \
    -v bc="${cpu[before]:-}" 'BEGIN {
  fe = pe < me ? pe : me; fc = pc < mc ? pc : mc
  printf "total: ours %.3fs elapsed %.3fs cpu; pdftoppm %.3fs / %.3fs; mutool %.3fs / %.3fs\n", oe, oc, pe, pc, me, mc
  printf "ratio to the faster peer: %.2f elapsed, %.2f cpu (at most 1.0 wanted)\n", oe / fe, oc / fc
  if (be != "") printf "before: %.3fs elapsed %.3fs cpu, ratio %.2f elapsed, %.2f cpu\n", be, bc, be / fe, bc / fc
}'
((mismatches == 0)) || { echo "$mismatches page(s) with pixels unlike the build before" >&2; exit 1; }
