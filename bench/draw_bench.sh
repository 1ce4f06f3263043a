#!/usr/bin/env bash
# Drawing shapes beside mutool: 100,000 rectangles drawn on a blank page and
# saved ("pdfbench edit BLANK OUT 1 @steps", the steps "rect L B R T" under
# one "style") against "mutool create" writing the same closed five-point
# paths as content, and against "pdfbench rewrite" of the page mutool made
# (making a shape should cost no more than parsing it). Same run, taking
# turns; the best of 3 counts. Then a polygon of 200,000 points drawn and
# saved, timed alone. Prints the times and the ratios. Build first with
# ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
rounds="${ROUNDS:-3}"
command -v mutool >/dev/null || { echo "mutool is not installed" >&2; exit 2; }

# The blank page, without a cross-reference table (qpdf makes one).
{
  printf '%%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n'
  printf '2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n'
  printf '3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R >> endobj\n'
  printf '4 0 obj << /Length 0 >> stream\n\nendstream endobj\ntrailer << /Root 1 0 R >>\n%%%%EOF\n'
} >"$work/raw.pdf"
qpdf "$work/raw.pdf" "$work/blank.pdf" 2>/dev/null || [[ $? == 3 ]]

# The same rectangles as steps and as mutool's page description.
awk 'BEGIN {
  print "style 0,0,0 none 0.5" > "'"$work"'/steps.txt"
  print "%%MediaBox 0 0 600 800\n0 G 0.5 w" > "'"$work"'/page.txt"
  for (i = 0; i < 100000; i++) {
    l = (i % 500) * 1.2; b = int(i / 500) * 4; r = l + 1; t = b + 3
    printf "rect %g %g %g %g\n", l, b, r, t > "'"$work"'/steps.txt"
    printf "%g %g m %g %g l %g %g l %g %g l %g %g l h S\n", l, b, l, t, r, t, r, b, l, b > "'"$work"'/page.txt"
  }
}'

ours() { "$pdfbench" edit "$work/blank.pdf" "$work/ours.pdf" 1 "@$work/steps.txt"; }
peer() { mutool create -o "$work/peer.pdf" "$work/page.txt"; }
rewrite() { "$pdfbench" rewrite "$work/peer.pdf" "$work/rewritten.pdf"; }
export -f ours peer rewrite
export pdfbench work

log=$(ours)
[[ $(tail -n 1 <<<"$log") == result=0 ]] || { echo "pdfbench edit failed: $(tail -n 1 <<<"$log")" >&2; exit 1; }
[[ $(grep -c '^drew ' <<<"$log") == 100000 ]] || { echo "not every rectangle was drawn" >&2; exit 1; }
qpdf --check "$work/ours.pdf" >/dev/null
peer
read -r o p < <(compare ours peer x)
awk -v o="$o" -v p="$p" 'BEGIN { printf "100,000 rectangles  pdfbench edit %8.4f s   mutool create %8.4f s   ratio %.3f\n", o, p, o / p }'
read -r o w < <(compare ours rewrite x)
awk -v o="$o" -v p="$w" 'BEGIN { printf "100,000 rectangles  pdfbench edit %8.4f s   pdfbench rewrite of mutool'"'"'s page %8.4f s   ratio %.3f\n", o, p, o / p }'

# A polygon of 200,000 points.
awk 'BEGIN { printf "style 0,0,0 none 0.2\npolygon"; for (i = 0; i < 200000; i++) printf " %g %g", 20 + (i % 1000) * 0.5, 20 + int(i / 1000) * 3.5; print "" }' >"$work/poly.txt"
start=$(date +%s.%N)
log=$("$pdfbench" edit "$work/blank.pdf" "$work/poly.pdf" 1 "@$work/poly.txt")
end=$(date +%s.%N)
[[ $(tail -n 1 <<<"$log") == result=0 ]] || { echo "polygon failed: $(tail -n 1 <<<"$log")" >&2; exit 1; }
qpdf --check "$work/poly.pdf" >/dev/null
awk -v a="$start" -v b="$end" 'BEGIN { printf "polygon of 200,000 points drawn and saved %.3f s\n", b - a }'
