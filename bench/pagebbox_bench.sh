#!/usr/bin/env bash
# Measured page boxes beside Ghostscript's bounding-box device: one server
# job ("Page BBox" asking VisibleBox of every page of GeoTopo-komprimiert.pdf,
# 117 pages) against "gs -sDEVICE=bbox" over the same file, in the same run,
# the two taking turns; the best of the rounds counts. Prints both times and
# the ratio (ours / gs), then how many pages of that file and of
# multicolumn.pdf have every VisibleBox edge within 12 points of
# Ghostscript's HiResBoundingBox (at least 90 % must). Build first with
# ./scripts/build.sh release.
set -euo pipefail
ROUNDS="${ROUNDS:-3}"
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
server_folder
command -v gs >/dev/null || { echo "missing gs (ghostscript)" >&2; exit 2; }

job() {
  cat >"$work/run/job.xml" <<XML
<ZadevOdediz><Input><File>$1</File></Input><Commands><Command Name="Page BBox"><BBox Name="VisibleBox"/></Command></Commands></ZadevOdediz>
XML
}
ours() { server_job; }
peer() { gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=bbox "$1" 2>"$work/gs.txt"; }
export -f ours peer

# agree FILE: "agreeing pages" of the result document against gs.
agree() {
  job "$1"
  server_job >/dev/null 2>&1 || { echo "the job failed on $1" >&2; exit 1; }
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=bbox "$1" 2>"$work/gs.txt" >/dev/null
  python3 - "$work/run/result.xml" "$work/gs.txt" <<'PY'
import sys, xml.etree.ElementTree as ET
pages = ET.parse(sys.argv[1]).getroot().find('Commands/Command').findall('Page')
theirs = [list(map(float, l.split()[1:5])) for l in open(sys.argv[2]) if l.startswith('%%HiResBoundingBox:')]
good = 0
for page, (x0, y0, x1, y1) in zip(pages, theirs):
    box = page.find("BBox[@Name='VisibleBox']")
    ours = [float(box.find(k).text) for k in ('Left', 'Bottom', 'Right', 'Top')]
    if all(abs(a - b) <= 12 for a, b in zip(ours, (x0, y0, x1, y1))):
        good += 1
print(good, len(pages) if len(pages) == len(theirs) else -1)
PY
}

geo="$corpus/GeoTopo-komprimiert.pdf"
job "$geo"
read -r o p < <(compare ours peer "$geo")
grep -q "<Status>OK</Status>" "$work/run/result.xml" || { echo "the job failed" >&2; exit 1; }
awk -v o="$o" -v p="$p" \
  'BEGIN { printf "pagebbox   server %8.4f s   gs bbox %8.4f s   ratio %.3f\n", o, p, o / p }'
for f in "$geo" "$corpus/multicolumn.pdf"; do
  read -r good pages < <(agree "$f")
  verdict "$pages > 0 && $good >= 0.9 * $pages" "$(basename "$f"): $good of $pages pages within 12 pt"
done
exit "$failed"
