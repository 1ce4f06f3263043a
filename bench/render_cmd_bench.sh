#!/usr/bin/env bash
# "Render" as a whole server job: all 117 pages of GeoTopo-komprimiert.pdf
# at 150 dpi to PNG files in one job, against "pdftoppm -r 150 -png" of the
# file, the two taking turns in the same run (best of ROUNDS each, wall
# time). Prints both times, the ratio ours / pdftoppm (target at most 1.0)
# and checks the pixel sizes agree and every page was written. Build first
# with ./scripts/build.sh release (SERVER=... runs another build).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
need_tools 77 pdftoppm file
rounds="${ROUNDS:-3}"
server_folder

geo="$corpus/GeoTopo-komprimiert.pdf"
pages=$(pdfinfo "$geo" | awk '/^Pages:/ { print $2 }')
# 150 dpi as a percentage of the page's points (72 per inch).
cat >"$work/run/job.xml" <<XML
<ZadevOdediz><Input><File>$geo</File></Input>
<Commands><Command Name="Render" FileFormat="png"><Scale>208.333333</Scale><DPI>150</DPI>
<File>$work/ours/p[PAGENUM].png</File></Command></Commands></ZadevOdediz>
XML

ours() {
  rm -rf "$work/ours"
  (cd "$work/run" && "$server" -c server.cfg -d job.xml -l result.xml >/dev/null 2>&1) || true
}
peer() {
  rm -rf "$work/peer" && mkdir "$work/peer"
  pdftoppm -r 150 -png "$geo" "$work/peer/p"
}
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
best_ours="" best_peer=""
for _ in $(seq "$rounds"); do
  t=$(seconds ours)
  if [[ -z $best_ours ]] || awk -v t="$t" -v b="$best_ours" 'BEGIN { exit !(t < b) }'; then best_ours=$t; fi
  t=$(seconds peer)
  if [[ -z $best_peer ]] || awk -v t="$t" -v b="$best_peer" 'BEGIN { exit !(t < b) }'; then best_peer=$t; fi
done
grep -q "<Status>OK</Status>" "$work/run/result.xml" || { echo "the render job failed" >&2; cat "$work/run/result.xml" >&2; exit 1; }

written=$(find "$work/ours" -name '*.png' | wc -l)
# Pixel sizes of page 1 and of the last page, ours and pdftoppm's.
size() { file -b "$1" | sed -E 's/.* ([0-9]+) x ([0-9]+).*/\1x\2/'; }
last_peer=$(ls "$work/peer" | sort | tail -1)
printf "Render of %d pages at 150 dpi: ours %.3f s (%.1f ms/page), pdftoppm %.3f s, ratio %.2fx (target at most 1.0)\n" \
  "$pages" "$best_ours" "$(awk -v t="$best_ours" -v n="$pages" 'BEGIN { print 1000 * t / n }')" \
  "$best_peer" "$(awk -v a="$best_ours" -v b="$best_peer" 'BEGIN { print a / b }')"
verdict "$written == $pages" "every page written ($written)"
s1=$(size "$work/ours/p0001.png") p1=$(size "$work/peer/$(ls "$work/peer" | sort | head -1)")
sn=$(size "$work/ours/p$(printf %04d "$pages").png") pn=$(size "$work/peer/$last_peer")
echo "page 1 $s1 (pdftoppm $p1), page $pages $sn (pdftoppm $pn)"
# pdftoppm rounds the size up, the render to the nearest pixel.
near() { awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, "x"); split(b, y, "x"); d1 = x[1] - y[1]; d2 = x[2] - y[2]; exit !(d1 * d1 <= 1 && d2 * d2 <= 1) }'; }
near "$s1" "$p1" && near "$sn" "$pn" && sizes=1 || sizes=0
verdict "$sizes == 1" "pixel sizes within a pixel"
verdict "$best_ours <= $best_peer" "at most pdftoppm's time"
exit "$failed"
