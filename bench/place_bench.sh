#!/usr/bin/env bash
# Pages placed as objects, held against independent tools and timed:
#  - a watermark ("pdfbench place --objects --watermark 1 --on 1-3") on a
#    made three-page file (612 x 792, 612 x 792, 792 x 612): qpdf --check
#    passes; the XObject resources of the first two pages name one stream
#    marked VanduWatermark, the third page another (qpdf --json); each
#    page's pdftotext characters are those of the source page;
#  - speed: a watermark on every page of GeoTopo-komprimiert.pdf against
#    "qpdf --overlay STAMP --to=1-z --from=1 --repeat=1" on the same files,
#    best of ROUNDS=3 each, taking turns; the ratio is printed. The work
#    differs: we parse every target page and write its content again from
#    its display list, qpdf appends one stream per page.
# Each check line ends "ok" or "FAILED"; exit status 1 when one failed.
# Build first with ./scripts/build.sh release (or set PDFBENCH).
set -euo pipefail
ROUNDS="${ROUNDS:-3}"
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
here="$(dirname "${BASH_SOURCE[0]}")"

python3 - "$here" "$work" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from pdfmake import classic_pdf
work = sys.argv[2]

def stream(data):
    return b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"

font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
text = b"BT /F1 48 Tf 1 0 0 1 120 400 Tm (DRAFT COPY) Tj ET"
stamp = [b"<< /Type /Catalog /Pages 2 0 R >>",
         b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
         b"/Resources << /Font << /F1 5 0 R >> >> >>",
         stream(b"0.8 0 0 rg " + text), font]
open(work + "/stamp.pdf", "wb").write(classic_pdf(stamp))
boxes = [b"0 0 612 792", b"0 0 612 792", b"0 0 792 612"]
objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R] /Count 3 >>"]
for box in boxes:
    n = len(objs) + 1
    objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [" + box + b"] /Contents %d 0 R >>" % (n + 1))
    objs.append(stream(b"0 0 1 RG 20 20 m 200 200 l S"))
open(work + "/three.pdf", "wb").write(classic_pdf(objs))
PY

"$pdfbench" place "$work/three.pdf" "$work/stamp.pdf" "$work/marked.pdf" --on 1-3 --page 1 \
  --objects --watermark 1 >/dev/null
qpdf --check "$work/marked.pdf" >/dev/null && echo "qpdf --check of the watermarked pages ok" ||
  { echo "qpdf --check of the watermarked pages FAILED"; failed=1; }
qpdf --json "$work/marked.pdf" "$work/marked.json"
forms=$(python3 - "$work/marked.json" <<'PY'
import json, sys
j = json.load(open(sys.argv[1]))
objects = j["qpdf"][1]
def value(ref):
    entry = objects.get("obj:" + ref) or {}
    return entry.get("value") or entry.get("stream", {}).get("dict")
out = []
for page in j["pages"]:
    resources = value(page["object"]).get("/Resources")
    if isinstance(resources, str):
        resources = value(resources)
    xobjects = resources.get("/XObject", {})
    if isinstance(xobjects, str):
        xobjects = value(xobjects)
    marked = [ref for ref in xobjects.values()
              if (value(ref) or {}).get("/VanduWatermark") == "/VanduWatermark"]
    out.append(",".join(sorted(set(m.replace(" ", "_") for m in marked))) or "-")
print(" ".join(out))
PY
)
read -r f1 f2 f3 <<<"$forms"
verdict "$([[ $f1 != - && $f1 == "$f2" && $f3 != - && $f3 != "$f1" ]] && echo 1 || echo 0)" \
  "watermark forms by page: $forms"
want=$(pdftotext -f 1 -l 1 "$work/stamp.pdf" - | chars)
for p in 1 2 3; do
  got=$(pdftotext -f $p -l $p "$work/marked.pdf" - | chars)
  verdict "$([[ $want == "$got" ]] && echo 1 || echo 0)" "page $p characters are the stamp's ($got)"
done

geo="$corpus/GeoTopo-komprimiert.pdf"
pages=$(qpdf --show-npages "$geo")
ours_once() {
  "$pdfbench" place "$geo" "$work/stamp.pdf" "$work/geo-ours.pdf" --on "1-$pages" --page 1 \
    --objects --watermark 1 >/dev/null
}
peer_once() { qpdf --overlay "$work/stamp.pdf" --to=1-z --from=1 --repeat=1 -- "$geo" "$work/geo-qpdf.pdf"; }
ours="" peer=""
for ((i = 0; i < ROUNDS; i++)); do
  s=$(date +%s.%N); ours_once; e=$(date +%s.%N)
  t=$(awk -v a="$s" -v b="$e" 'BEGIN { print b - a }')
  if [[ -z $ours ]] || awk -v t="$t" -v b="$ours" 'BEGIN { exit !(t < b) }'; then ours=$t; fi
  s=$(date +%s.%N); peer_once; e=$(date +%s.%N)
  t=$(awk -v a="$s" -v b="$e" 'BEGIN { print b - a }')
  if [[ -z $peer ]] || awk -v t="$t" -v b="$peer" 'BEGIN { exit !(t < b) }'; then peer=$t; fi
done
qpdf --check "$work/geo-ours.pdf" >/dev/null && echo "qpdf --check of the watermarked GeoTopo ok" ||
  { echo "qpdf --check of the watermarked GeoTopo FAILED"; failed=1; }
ratio=$(awk -v o="$ours" -v p="$peer" 'BEGIN { printf "%.3f", o / p }')
echo "watermark on $pages pages: pdfbench $ours s   qpdf --overlay $peer s   ratio $ratio"
verdict "$ratio <= 2.0" "watermark speed ratio $ratio (limit 2.0)"
exit "$failed"
