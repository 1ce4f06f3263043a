#!/usr/bin/env bash
# A page made from an image file beside MuPDF: "pdfbench image-to-pdf" of an
# A4 page at 300 ppi (2480 x 3508 pixels, drawn by Ghostscript) as PNG and as
# TIFF, against "mutool create" drawing the same file through %%Image on a
# 612 x 792 page, in the same run: the best of the rounds, the two taking
# turns, as elapsed time and as processor time (user + system). Prints both
# tools' figures and the ratios (ours / mutool) per format, and checks our
# output with qpdf. Build first with ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
rounds="${ROUNDS:-3}"
command -v mutool >/dev/null || { echo "mutool not installed" >&2; exit 2; }

printf '%%!PS\n0.2 setgray 100 100 300 500 rectfill 1 0 0 setrgbcolor 300 600 150 100 rectfill\n0 0 1 setrgbcolor 50 650 moveto 550 800 lineto 500 700 lineto fill showpage\n' >"$work/a4.ps"
for dev in png16m:png tiff24nc:tif; do
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE="${dev%%:*}" -r300 -g2480x3508 \
    -sOutputFile="$work/a4.${dev##*:}" "$work/a4.ps"
done

ours() { "$pdfbench" image-to-pdf "$1" "$work/ours.pdf"; }
peer() {
  printf '%%%%MediaBox 0 0 612 792\n%%%%Image Im0 %s\nq 559.9 0 0 792 26.05 0 cm /Im0 Do Q\n' "$1" >"$work/page.txt"
  mutool create -o "$work/peer.pdf" "$work/page.txt"
}
export -f ours peer
export pdfbench

# Processor seconds (user + system) of one run, which a busy machine
# disturbs less than elapsed time; the best of the rounds, taking turns.
cpu() {
  local TIMEFORMAT='%3U %3S' t
  t=$( { time "$1" "$2" >/dev/null 2>&1; } 2>&1 )
  awk -v t="$t" 'BEGIN { split(t, f, " "); printf "%.3f\n", f[1] + f[2] }'
}
best() { awk -v t="$1" -v b="$2" 'BEGIN { print (b == "" || t < b) ? t : b }'; }

for ext in png tif; do
  read -r o p < <(compare ours peer "$work/a4.$ext")
  qpdf --check "$work/ours.pdf" >/dev/null || { echo "qpdf --check fails on our $ext page" >&2; exit 1; }
  qpdf --check "$work/peer.pdf" >/dev/null || true
  awk -v n="$ext" -v o="$o" -v p="$p" \
    'BEGIN { printf "%-4s time pdfbench %8.4f s   mutool %8.4f s   ratio %.3f\n", n, o, p, o / p }'
  co="" cp=""
  for _ in $(seq "$rounds"); do
    co=$(best "$(cpu ours "$work/a4.$ext")" "$co")
    cp=$(best "$(cpu peer "$work/a4.$ext")" "$cp")
  done
  awk -v n="$ext" -v o="$co" -v p="$cp" \
    'BEGIN { printf "%-4s cpu  pdfbench %8.3f s   mutool %8.3f s   ratio %.3f\n", n, o, p, o / p }'
done
