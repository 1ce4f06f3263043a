#!/usr/bin/env bash
# "Place PDF" as a whole server job: a one-page PDF placed as a form onto
# all 117 pages of GeoTopo-komprimiert.pdf, against
# "qpdf geo.pdf --overlay one.pdf --repeat=1 -- out.pdf" on the same files
# (both add one form XObject per page and draw it over the page), best of
# ROUNDS=5 each, taking turns; the ratio is printed (target: at most 1.0).
# Checks: qpdf --check of our output, and the placed page's word on every
# page (pdftotext). Each check line ends "ok" or "FAILED"; exit status 1
# when one failed. Build first with ./scripts/build.sh release (SERVER=...
# runs another build of the server).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
need_tools 77 qpdf pdftotext
rounds="${ROUNDS:-5}"
server_folder

geo="$corpus/GeoTopo-komprimiert.pdf"
python3 - "$work/one.pdf" "$root/bench" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
from pdfmake import classic_pdf
content = b"0.2 0 0 rg 20 20 160 60 re f 0 g BT /F1 18 Tf 30 40 Td (STAMPEDFORM) Tj ET"
with open(sys.argv[1], "wb") as f:
    f.write(classic_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]))
PY
cat >"$work/run/job.xml" <<XML
<ZadevOdediz><Input><File>$geo</File></Input><Output><File>$work/ours.pdf</File></Output>
<Commands><Command Name="Place PDF"><File>$work/one.pdf</File><Left>100</Left><Top>300</Top>
<Width>200</Width><Height>100</Height><Scale>Fit</Scale></Command></Commands></ZadevOdediz>
XML

ours_run() { server_job >/dev/null 2>&1; }
peer_run() { qpdf "$geo" --overlay "$work/one.pdf" --repeat=1 -- "$work/peer.pdf"; }
export -f ours_run peer_run
export geo

ours_run
grep -q "<Status>OK</Status>" "$work/run/result.xml" || { echo "the job failed" >&2; exit 1; }
qpdf --check "$work/ours.pdf" >/dev/null && echo "qpdf --check of the placed pages ok" ||
  { echo "qpdf --check of the placed pages FAILED"; failed=1; }
pages=$(page_lines "$work/ours.pdf" | grep -c STAMPEDFORM || true)
verdict "$pages == 117" "the placed word on $pages of 117 pages"

ours="" peer=""
for _ in $(seq "$rounds"); do
  t=$(timed ours_run x)
  if [[ -z $ours ]] || awk -v t="$t" -v b="$ours" 'BEGIN { exit !(t < b) }'; then ours=$t; fi
  t=$(timed peer_run x)
  if [[ -z $peer ]] || awk -v t="$t" -v b="$peer" 'BEGIN { exit !(t < b) }'; then peer=$t; fi
done
awk -v o="$ours" -v p="$peer" \
  'BEGIN { printf "Place PDF, 117 pages   ours %8.4f s   qpdf --overlay %8.4f s   ratio %.3f\n", o, p, o / p }'
verdict "$ours <= $peer" "at most the time of qpdf --overlay"
exit $failed
