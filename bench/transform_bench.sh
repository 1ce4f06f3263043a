#!/usr/bin/env bash
# Moving every object of every page and saving: "pdfbench edit GEO OUT all
# select -10000 -10000 10000 10000 move 10 0" on GeoTopo-komprimiert.pdf with
# its text dropped by ghostscript (-dFILTERTEXT), against "pdfbench rewrite"
# (every page parsed and written again, nothing moved) and "mutool clean -s
# -z" (which rewrites every content stream too), in the same run, each
# pair taking turns; the best of 3 counts. Prints the three times and both ratios
# (edit / rewrite, edit / mutool). Build first with ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
rounds="${ROUNDS:-3}"
command -v mutool >/dev/null || { echo "missing mutool (mupdf-tools)" >&2; exit 2; }
command -v gs >/dev/null || { echo "missing gs (ghostscript)" >&2; exit 2; }

geo="$work/geo-notext.pdf"
gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dFILTERTEXT -o "$geo" "$corpus/GeoTopo-komprimiert.pdf"

log=$("$pdfbench" edit "$geo" "$work/moved.pdf" all select -10000 -10000 10000 10000 move 10 0)
[[ $(tail -n 1 <<<"$log") == result=0 ]] || { echo "pdfbench edit failed: $(tail -n 1 <<<"$log")" >&2; exit 1; }
qpdf --check "$work/moved.pdf" >/dev/null
echo "GeoTopo (no text): $(grep -c '^moved ' <<<"$log") pages moved, $(grep -c ' regenerated$' <<<"$log") regenerated"

# Each pair takes turns (pdf_bench_lib.sh's compare); the edit's best of
# both pairings counts.
edit_move() { "$pdfbench" edit "$1" "$work/moved.pdf" all select -10000 -10000 10000 10000 move 10 0; }
rewrite() { "$pdfbench" rewrite "$1" "$work/rewrite.pdf"; }
mutool_clean() { mutool clean -s -z "$1" "$work/peer.pdf"; }
export -f edit_move rewrite mutool_clean
export pdfbench work
read -r e1 rewrite < <(compare edit_move rewrite "$geo")
read -r e2 peer < <(compare edit_move mutool_clean "$geo")
edit=$(awk -v a="$e1" -v b="$e2" 'BEGIN { print (a < b) ? a : b }')
awk -v e="$edit" -v r="$rewrite" -v p="$peer" 'BEGIN {
  printf "select + move 10 0 + save  %8.4f s   pdfbench rewrite %8.4f s   mutool clean -s -z %8.4f s\n", e, r, p
  printf "ratio to the rewrite %.3f   ratio to mutool %.3f\n", e / r, e / p }'
