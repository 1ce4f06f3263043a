#!/usr/bin/env bash
# Text to outlines, held against independent tools and timed against
# ghostscript (gs -sDEVICE=pdfwrite -dNoOutputFonts):
#  - pdflatex-4-pages.pdf through "pdfbench outline-text": qpdf --check
#    passes, pdffonts lists no font, pdftotext finds no text; each page
#    rendered at 150 dpi in grey agrees with the source page (ink within
#    one pixel both ways, mean difference; limits 97 % and 8), with gs's
#    figures on the same pages beside ours;
#  - speed: GeoTopo-komprimiert.pdf, ours and gs's wall time, best of
#    ROUNDS=3 taking turns, and the ratio ours / gs.
# Each check line ends "ok" or "FAILED"; exit status 1 when one failed.
# Build first with ./scripts/build.sh release (or set PDFBENCH).
set -euo pipefail
ROUNDS="${ROUNDS:-3}"
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
here="$(dirname "${BASH_SOURCE[0]}")"
gsoutline() { gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dNoOutputFonts -o "$2" "$1"; }

four="$corpus/pdflatex-4-pages.pdf"
"$pdfbench" outline-text "$four" "$work/ours.pdf" >/dev/null
gsoutline "$four" "$work/gs.pdf"
qpdf --check "$work/ours.pdf" >/dev/null && echo "qpdf --check ok" || { echo "qpdf --check FAILED"; failed=1; }
fonts=$(pdffonts "$work/ours.pdf" | tail -n +3 | wc -l)
verdict "$fonts == 0" "pdffonts lists $fonts fonts:"
text=$(pdftotext "$work/ours.pdf" - | tr -d ' \n\f\t' | wc -c)
verdict "$text == 0" "pdftotext finds $text characters:"
pages=$(qpdf --show-npages "$four")
for ((p = 1; p <= pages; p++)); do
  for f in four ours gs; do
    src="$work/$f.pdf"
    [[ $f == four ]] && src="$four"
    pdftoppm -r 150 -gray -f "$p" -l "$p" -singlefile "$src" "$work/$f"
  done
  r=$(python3 "$here/ink_agree.py" "$work/four.pgm" "$work/ours.pgm")
  g=$(python3 "$here/ink_agree.py" "$work/four.pgm" "$work/gs.pgm")
  read -r _ ab _ ba _ mean <<<"$r"
  verdict "$ab >= 0.97 && $ba >= 0.97 && $mean <= 8" "page $p ours: $r (gs: $g)"
done

geo="$corpus/GeoTopo-komprimiert.pdf"
seconds() {
  local TIMEFORMAT='%3R' t
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 ) || true
  echo "$t"
}
ours=999999 theirs=999999
for ((i = 0; i < ROUNDS; i++)); do
  t=$(seconds "$pdfbench" outline-text "$geo" "$work/geo-ours.pdf")
  ours=$(awk -v a="$ours" -v b="$t" 'BEGIN { print (b < a) ? b : a }')
  t=$(seconds gsoutline "$geo" "$work/geo-gs.pdf")
  theirs=$(awk -v a="$theirs" -v b="$t" 'BEGIN { print (b < a) ? b : a }')
done
fonts=$(pdffonts "$work/geo-ours.pdf" 2>/dev/null | tail -n +3 | wc -l)
echo "GeoTopo outline-text: ours ${ours}s, gs ${theirs}s, ratio $(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }') (fonts left in ours: $fonts)"
exit "$failed"
