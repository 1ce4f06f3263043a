#!/usr/bin/env bash
# Text to outlines beside MuPDF: "pdfbench textpaths" on a text-only copy of
# GeoTopo-komprimiert.pdf (Ghostscript pdfwrite with -dFILTERIMAGE
# -dFILTERVECTOR) against "mutool draw -F svg -O text=path" of the same copy
# (which also outlines every glyph of every page). Best of ROUNDS (3) in the
# same run; prints the ratio ours / MuPDF (target at most 1.0). Build first
# with ./scripts/build.sh release.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
pdfbench="${PDFBENCH:-$root/build/release/bin/pdfbench}"
corpus="${ZV_CORPUS:-$root/../shared/corpus}"
[[ -d $corpus ]] || corpus=/work/shared/corpus
rounds="${ROUNDS:-3}"
[[ -x $pdfbench ]] || { echo "missing $pdfbench: run ./scripts/build.sh release" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy="$work/geotopo-text.pdf"
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dFILTERIMAGE -dFILTERVECTOR \
  -sOutputFile="$copy" "$corpus/GeoTopo-komprimiert.pdf"

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }'
}

pages=$("$pdfbench" textpaths "$copy" | grep -c '^page ')
glyphs=$("$pdfbench" textpaths "$copy" | awk -F'glyphs=' '{ split($2, a, " "); n += a[1] } END { print n }')
echo "pdfbench textpaths: $pages pages, $glyphs glyphs"
best_ours="" best_peer=""
for _ in $(seq "$rounds"); do
  o=$(seconds "$pdfbench" textpaths "$copy")
  p=$(seconds mutool draw -F svg -O text=path -o "$work/page%d.svg" "$copy")
  best_ours=$(awk -v a="$o" -v b="${best_ours:-$o}" 'BEGIN { print (a < b ? a : b) }')
  best_peer=$(awk -v a="$p" -v b="${best_peer:-$p}" 'BEGIN { print (a < b ? a : b) }')
done
awk -v o="$best_ours" -v p="$best_peer" \
  'BEGIN { printf "textpaths %.3f s, mutool svg text=path %.3f s (best of rounds): ratio %.2f (target 1.0)\n", o, p, o / p }'
