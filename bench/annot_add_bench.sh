#!/usr/bin/env bash
# New annotations beside mutool: 1,000 Squares (red border, blue fill, width
# 1, each with its popup) added to a blank page and saved
# ("pdfbench annot-add BLANK OUT @lines") against a "mutool run" script
# creating the same Squares with their appearances and saving. Same run,
# taking turns; the best of 3 counts (target: ratio at most 1.0). Both
# outputs pass qpdf --check and hold 1,000 Square annotations. Build first
# with ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
rounds="${ROUNDS:-3}"
command -v mutool >/dev/null || { echo "mutool is not installed" >&2; exit 2; }

{
  printf '%%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n'
  printf '2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n'
  printf '3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] >> endobj\n'
  printf 'trailer << /Root 1 0 R >>\n%%%%EOF\n'
} >"$work/raw.pdf"
qpdf "$work/raw.pdf" "$work/blank.pdf" 2>/dev/null || [[ $? == 3 ]]

# The same squares as argument lines and as mutool calls: 40 a row, 25 rows.
awk 'BEGIN {
  printf "var doc = new PDFDocument(\"%s\");\nvar page = doc.loadPage(0);\n", "'"$work"'/blank.pdf" > "'"$work"'/add.js"
  for (i = 0; i < 1000; i++) {
    l = 10 + (i % 40) * 14.5; b = 10 + int(i / 40) * 31; r = l + 12; t = b + 28
    printf "1 Square %g %g %g %g --colour 1,0,0 --fill 0,0,1 --width 1\n", l, b, r, t > "'"$work"'/lines.txt"
    printf "var a = page.createAnnotation(\"Square\"); a.setRect([%g, %g, %g, %g]); a.setColor([1, 0, 0]); a.setInteriorColor([0, 0, 1]); a.setBorder(1); a.update();\n", l, b, r, t > "'"$work"'/add.js"
  }
  printf "doc.save(\"%s\");\n", "'"$work"'/peer.pdf" > "'"$work"'/add.js"
}'

ours() { "$pdfbench" annot-add "$work/blank.pdf" "$work/ours.pdf" "@$work/lines.txt" >/dev/null; }
peer() { mutool run "$work/add.js"; }
export -f ours peer
export pdfbench work

ours && peer
for f in ours peer; do
  qpdf --check "$work/$f.pdf" >/dev/null
  n=$(qpdf --json "$work/$f.pdf" | grep -c '"/Subtype": "/Square"' || true)
  verdict "$n == 1000" "$f.pdf holds $n Square annotations"
done
read -r o p < <(compare ours peer x)
awk -v o="$o" -v p="$p" 'BEGIN { printf "1,000 Squares added and saved  pdfbench annot-add %8.4f s   mutool run %8.4f s   ratio %.3f\n", o, p, o / p }'
verdict "$o <= $p" "annot-add at most as slow as mutool run"
exit "$failed"
