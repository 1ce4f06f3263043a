#!/usr/bin/env bash
# Imposition, held against independent tools and timed:
#  - pdflatex-4-pages.pdf 2-up on a 1190.552 x 841.89 sheet ("pdfbench
#    impose"): qpdf --check passes; each cell of each sheet rendered with
#    pdftoppm -r 72 (the sheet's CropBox set to the cell with qpdf) agrees
#    with its page rendered alone (ink within one pixel both ways, mean
#    difference; limits 95 % and 3); the characters
#    pdftotext finds on each sheet are those of its two pages (whitespace
#    aside);
#  - "pdfbench place" of a page that does not open fails with 5 and leaves
#    no output;
#  - speed: GeoTopo-komprimiert.pdf imposed 4-up on A3 landscape, sheets
#    per second (imposing and saving, best of ROUNDS=3). No installed tool
#    imposes, so the figure stands alone.
# Each check line ends "ok" or "FAILED"; exit status 1 when one failed.
# Build first with ./scripts/build.sh release (or set PDFBENCH).
set -euo pipefail
ROUNDS="${ROUNDS:-3}"
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
here="$(dirname "${BASH_SOURCE[0]}")"

four="$corpus/pdflatex-4-pages.pdf"
"$pdfbench" impose "$four" "$work/two.pdf" --up 2 --sheet 1190.552 841.89 >/dev/null
qpdf --check "$work/two.pdf" >/dev/null && echo "qpdf --check of the 2-up sheets ok" ||
  { echo "qpdf --check of the 2-up sheets FAILED"; failed=1; }
sheets=$(qpdf --show-npages "$work/two.pdf")
pages=$(qpdf --show-npages "$four")
# The sheet's page object with its CropBox set to one cell (qpdf's JSON
# update), so that pdftoppm renders the cell from its own origin: a cell
# whose left edge falls between pixels renders as the page does alone.
cell_file() {
  local obj
  obj=$(qpdf --show-pages "$work/two.pdf" | awk -v s="page $1:" '$0 ~ "^" s { print $3; exit }')
  qpdf --json-output=2 --json-object="$obj" "$work/two.pdf" "$work/page.json"
  python3 - "$work/page.json" "$2" "$3" <<'PY'
import json, sys
path, left, right = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
j = json.load(open(path))
for entry in j["qpdf"][1:]:
    for value in entry.values():
        value["value"]["/CropBox"] = [left, 0, right, 841.89]
json.dump(j, open(path, "w"))
PY
  qpdf --update-from-json="$work/page.json" "$work/two.pdf" "$work/cell.pdf"
}
for ((s = 1; s <= sheets; s++)); do
  for cell in 0 1; do
    p=$(((s - 1) * 2 + cell + 1))
    ((p <= pages)) || continue
    pdftoppm -r 72 -f "$p" -l "$p" -singlefile "$four" "$work/page"
    cell_file "$s" "$(awk -v c=$cell 'BEGIN { print c * 595.276 }')" \
      "$(awk -v c=$cell 'BEGIN { print (c + 1) * 595.276 }')"
    pdftoppm -r 72 -cropbox -f "$s" -l "$s" -singlefile "$work/cell.pdf" "$work/cell"
    r=$(python3 "$here/ink_agree.py" "$work/cell.ppm" "$work/page.ppm")
    read -r _ ab _ ba _ mean <<<"$r"
    verdict "$ab >= 0.95 && $ba >= 0.95 && $mean <= 3" "sheet $s cell $((cell + 1)) against page $p: $r"
  done
  want=$( { pdftotext -f $((2 * s - 1)) -l $((2 * s)) "$four" - 2>/dev/null || true; } | chars)
  got=$(pdftotext -f "$s" -l "$s" "$work/two.pdf" - | chars)
  verdict "$([[ $want == "$got" ]] && echo 1 || echo 0)" \
    "sheet $s characters ($(echo -n "$got" | wc -c)) are those of pages $((2 * s - 1))-$((2 * s))"
done

set +e
out=$("$pdfbench" place "$four" "$work/missing.pdf" "$work/placed.pdf" --on 1 --page 1)
status=$?
set -e
verdict "$([[ $status -ne 0 && $out == error=5* && ! -e $work/placed.pdf ]] && echo 1 || echo 0)" \
  "place from a file that does not open: $out"

geo="$corpus/GeoTopo-komprimiert.pdf"
best=0
for ((i = 0; i < ROUNDS; i++)); do
  line=$("$pdfbench" impose "$geo" "$work/geo4.pdf" --up 4 --sheet 1190.552 841.89)
  rate=$(sed -E 's/.*sheets\/s=([0-9.]+).*/\1/' <<<"$line")
  best=$(awk -v a="$best" -v b="$rate" 'BEGIN { print (b > a) ? b : a }')
done
echo "GeoTopo 4-up: $(qpdf --show-npages "$geo") pages on $(qpdf --show-npages "$work/geo4.pdf") sheets, best $best sheets/s (no peer)"
exit "$failed"
