#!/usr/bin/env bash
# Speed of header and footer stamping: "CONFIDENTIAL" at the bottom of
# every page of GeoTopo-komprimiert.pdf (no token: one form file per block
# of 101 pages) against "qpdf --overlay STAMP --to=1-z --from=1 --repeat=1"
# of a one-page PDF with that text, best of ROUNDS=3 each, taking turns;
# the ratio is printed. The work differs: we typeset the stamp, subset its
# font and save and reopen the document after every 101 pages, qpdf
# appends one stream per page. The time of a "[BATES]" run (a form file
# per page) is printed too. Build first with ./scripts/build.sh release
# (or set PDFBENCH).
set -euo pipefail
ROUNDS="${ROUNDS:-3}"
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
here="$(dirname "${BASH_SOURCE[0]}")"
rounds="$ROUNDS"

python3 - "$here" "$work" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from pdfmake import classic_pdf
work = sys.argv[2]
data = b"BT /F1 10 Tf 1 0 0 1 270 20 Tm (CONFIDENTIAL) Tj ET"
stamp = [b"<< /Type /Catalog /Pages 2 0 R >>",
         b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
         b"/Resources << /Font << /F1 5 0 R >> >> >>",
         b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream",
         b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
open(work + "/stamp.pdf", "wb").write(classic_pdf(stamp))
PY

geo="$corpus/GeoTopo-komprimiert.pdf"
ours() { "$pdfbench" stamp "$1" --out "$work/ours.pdf" --pos Bottom --text CONFIDENTIAL; }
peer() { qpdf "$1" --overlay "$work/stamp.pdf" --to=1-z --from=1 --repeat=1 -- "$work/peer.pdf"; }
read -r o p < <(compare ours peer "$geo")
report GeoTopo "$o" "$p"
bates() { "$pdfbench" stamp "$1" --out "$work/bates.pdf" --pos BottomRight --text "[BATES]"; }
echo "[BATES] run (a form file per page): $(timed bates "$geo") s"
exit "$failed"
