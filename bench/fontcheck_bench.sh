#!/usr/bin/env bash
# The character-set check of the sample annotated_pdf.pdf against a page
# showing "Hello Ж‑" (U+2011) in DejaVu Sans, with the DejaVu folder as the
# installed faces. No tool does this check, so there is no peer: the script
# prints the audit, the best whole-run time and the best time of the check
# itself (the open, the font list and the audit) over `rounds` runs.
# Build first with ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
dejavu=/usr/share/fonts/truetype/dejavu
[[ -d $dejavu ]] || { echo "missing $dejavu" >&2; exit 2; }
sample="$corpus/annotated_pdf.pdf"

# The character-set page: codes 0x80 and 0x81 stand for U+0416 and U+2011.
PYTHONPATH="$root/bench" python3 - "$work/set.pdf" <<'PY'
import sys
from pdfmake import classic_pdf
cmap = (b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def "
        b"1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfrange <20> <7E> <0020> "
        b"endbfrange 2 beginbfchar <80> <0416> <81> <2011> endbfchar endcmap CMapName "
        b"currentdict /CMap defineresource pop end end")
content = b"BT /F0 12 Tf 10 50 Td (Hello \\200\\201) Tj ET"
objs = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Resources << /Font << /F0 4 0 R >> >> /Contents 5 0 R >>",
    b"<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 32 /LastChar 32 /Widths [500] /ToUnicode 6 0 R >>",
    b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
    b"<< /Length %d >>\nstream\n" % len(cmap) + cmap + b"\nendstream",
]
open(sys.argv[1], "wb").write(classic_pdf(objs))
PY

"$pdfbench" fontcheck --font-path "$dejavu" "$sample" "$work/set.pdf"
run() { "$pdfbench" fontcheck --font-path "$dejavu" "$sample" "$work/set.pdf" 2>"$work/err" >/dev/null; }
best="" check=""
for _ in $(seq "$rounds"); do
  start=$(date +%s.%N)
  run
  end=$(date +%s.%N)
  t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
  c=$(sed -n 's/^check seconds=//p' "$work/err")
  if [[ -z $best ]] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  if [[ -z $check ]] || awk -v t="$c" -v b="$check" 'BEGIN { exit !(t < b) }'; then check=$c; fi
done
printf "fontcheck  annotated_pdf.pdf  whole run %8.4f s   check %8.4f s   (no peer)\n" "$best" "$check"
