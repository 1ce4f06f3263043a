#!/usr/bin/env bash
# Drawing annotations beside the peers: one page (612 x 792) with 1,000
# Square annotations, each with its own appearance stream (a filled and
# stroked square), rendered at 150 dpi by "pdfbench render --printing
# --format raw", "pdftoppm -r 150" and "mutool draw -r 150", both peers
# writing PPM. Time: the best of ROUNDS (default 3), the three taking turns.
# Prints the three times and the ratio ours / the faster peer, and checks
# that our render succeeded and drew the annotations (the page itself is
# blank). Build first with ./scripts/build.sh release.
set -euo pipefail
ROUNDS="${ROUNDS:-3}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/pdf_bench_lib.sh"
rounds=$ROUNDS
f="$work/squares.pdf"

PYTHONPATH="$here" python3 - "$f" <<'PY'
import sys
from pdfmake import classic_pdf
cols, rows = 40, 25
w, h = 612 / cols, 792 / rows
annots, objs = [], []
first = 4  # objects 1-3: catalogue, page tree, page
for i in range(cols * rows):
    x, y = (i % cols) * w, (i // cols) * h
    n = first + 2 * i
    ap = b"%.3f 0 0 rg 0 0 1 RG 0.5 w 1 1 %.2f %.2f re B" % ((i % 7) / 7, w - 2, h - 2)
    objs.append(b"<< /Type /Annot /Subtype /Square /Rect [%.2f %.2f %.2f %.2f] /C [0 0 1] "
                b"/F 4 /AP << /N %d 0 R >> >>" % (x, y, x + w, y + h, n + 1))
    objs.append(b"<< /Type /XObject /Subtype /Form /BBox [0 0 %.2f %.2f] /Length %d >>\n"
                b"stream\n" % (w, h, len(ap)) + ap + b"\nendstream")
    annots.append(b"%d 0 R" % n)
page = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" +
        b" ".join(annots) + b"] >>")
open(sys.argv[1], "wb").write(classic_pdf(
    [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page] +
    objs))
PY
echo "squares.pdf: 1 page, 1000 Square annotations with appearance streams"

ours() { "$pdfbench" render "$1" 1 --dpi 150 --printing --format raw --out "$work/o.raw" >"$work/o.txt"; }
poppler() { pdftoppm -r 150 "$1" "$work/p"; }
mupdf() { mutool draw -q -r 150 -o "$work/m.ppm" "$1" 1; }

# The best of the rounds for each, the three taking turns.
best_o="" best_p="" best_m=""
best() { awk -v t="$1" -v b="$2" 'BEGIN { print (b == "" || t < b) ? t : b }'; }
for _ in $(seq "$rounds"); do
  best_o=$(best "$(timed ours "$f")" "$best_o")
  best_p=$(best "$(timed poppler "$f")" "$best_p")
  best_m=$(best "$(timed mupdf "$f")" "$best_m")
done
ours "$f"
grep -q " result=0" "$work/o.txt" || { echo "our render failed: $(cat "$work/o.txt")" >&2; exit 1; }
if grep -q "annotations not drawn" "$work/o.txt"; then
  echo "this build does not draw annotations yet: no ratio" >&2
  exit 1
fi
# The page has no content of its own: ink means the annotations were drawn.
ink=$(python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); print(sum(d.count(bytes([i])) for i in range(128)))' "$work/o.raw")
echo "ours: $(sed 's/ ms=.*//' "$work/o.txt"), dark samples $ink"
((ink > 0)) || { echo "no annotation drawn" >&2; exit 1; }
awk -v o="$best_o" -v p="$best_p" -v m="$best_m" 'BEGIN {
  peer = p < m ? p : m
  printf "squares 150 dpi   pdfbench %.4f s   pdftoppm %.4f s   mutool %.4f s   ratio %.3f (ours / %s)\n",
         o, p, m, o / peer, p < m ? "pdftoppm" : "mutool" }'
