#!/usr/bin/env bash
# Crop marks: the boxes "pdfbench cropmarks" finds on made pages, and the
# time of the search on a page of 100,000 short lines (limit: one second;
# the page's parse, which any reading of the page costs, is printed
# beside it). No installed tool reads crop marks, so the
# figures stand alone. Pages made:
#  - marks 18 long, 9 outside the corners of [36 36 576 756], as eight
#    separate lines: trim 36 36 576 756, bleed 27 27 585 765;
#  - 100,000 short lines (no frame): zeros.
# Each line ends "ok" or "FAILED"; exit status 1 when one failed.
# Build first with ./scripts/build.sh release (or set PDFBENCH).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"

# A one-page PDF whose content is the standard input.
page() {
  PYTHONPATH="$root/bench" python3 -c '
import sys
from pdfmake import classic_pdf
content = sys.stdin.buffer.read()
objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"]
sys.stdout.buffer.write(classic_pdf(objs))
' >"$1"
}

python3 -c '
l, b, r, t, n, g = 36, 36, 576, 756, 18, 9
marks = [(l-g-n, t, l-g, t), (l, t+g, l, t+g+n), (r+g, t, r+g+n, t), (r, t+g, r, t+g+n),
         (r+g, b, r+g+n, b), (r, b-g-n, r, b-g), (l-g-n, b, l-g, b), (l, b-g-n, l, b-g)]
print("0.5 w " + " ".join("%g %g m %g %g l S" % m for m in marks))
' | page "$work/marks.pdf"
line=$("$pdfbench" cropmarks "$work/marks.pdf")
verdict "$([[ $line == *"trim=36 36 576 756 bleed=27 27 585 765"* ]] && echo 1 || echo 0)" "marks: $line"

python3 -c '
out = ["0.5 w"]
for i in range(100000):
    x, y = (i % 300) * 2, (i // 300) * 2
    out.append("%d %d m %g %g l S" % ((x, y, x + 1.5, y) if i % 2 else (x, y, x, y + 1.5)))
print("\n".join(out))
' | page "$work/lines.pdf"
line=$("$pdfbench" cropmarks "$work/lines.pdf")
s=$(sed -E 's/.*search=([0-9.]+).*/\1/' <<<"$line")
verdict "$([[ $line == *"trim=0 0 0 0 bleed=0 0 0 0"* ]] && echo 1 || echo 0) && $s < 1" \
  "100,000 short lines: $line"
exit "$failed"
