#!/usr/bin/env bash
# Image downsampling on corpus files, checked with poppler-utils and qpdf:
# base64image.pdf with --colour 100:75:2 holds its image at 390 x 313 (+-1)
# and 75 ppi (+-1); GeoTopo-komprimiert.pdf with --colour 100:72:1 holds
# every image at 72 ppi (+-1), the characters of its text unchanged, passes qpdf
# --check, and each changed page renders (pdftoppm -r 72) within a mean
# of 8 per channel of the original; cmyk-image.pdf (Indexed) and
# imagemagick-CCITTFaxDecode.pdf (16 x 16) are left untouched even with
# every threshold at 0; damaged input gives an answer or a clear error.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
# Each run's process id is kept: its work files carry it in their names, so
# files of other programs running beside this check are not counted.
downsample() {
  "$pdfbench" downsample "$@" &
  local pid=$!
  echo "$pid" >>"$work/pids"
  wait "$pid"
}
need_tools 77 pdfimages pdftotext pdftoppm qpdf python3
bench="$(dirname "${BASH_SOURCE[0]}")"

# "page width height x-ppi y-ppi" of each image (type image) pdfimages lists.
images() { pdfimages -list "$1" | awk 'NR > 2 && $3 == "image" { print $1, $4, $5, $13, $14 }'; }

out=$(downsample "$corpus/base64image.pdf" "$work/b64.pdf" --colour 100:75:2)
verdict "$(grep -c 'replaced=1' <<<"$out") == 1" "base64image: $(head -n 1 <<<"$out")"
read -r _ w h x y < <(images "$work/b64.pdf" | head -n 1)
verdict "($w - 390)^2 <= 1 && ($h - 313)^2 <= 1 && ($x - 75)^2 <= 1 && ($y - 75)^2 <= 1" \
  "base64image: ${w} x ${h} at ${x} x ${y} ppi"

geo="$corpus/GeoTopo-komprimiert.pdf"
out=$(downsample "$geo" "$work/geo.pdf" --colour 100:72:1)
changed=$(awk '/replaced=[1-9]/ { sub("page ", ""); print $1 }' <<<"$out")
echo "GeoTopo: $(wc -w <<<"$changed") pages changed, $(awk -F= '/replaced/ { n += $2 } END { print n }' <<<"$out") images"
over=$(images "$work/geo.pdf" | awk '$4 > 73 || $5 > 73' | wc -l)
verdict "$over == 0" "GeoTopo: images above 73 ppi afterwards: $over"
images "$work/geo.pdf" | awk '{ print $4, $5 }' | sort | uniq -c | sed 's/^/  ppi /'
pdftotext "$geo" "$work/geo-before.txt"
pdftotext "$work/geo.pdf" "$work/geo-after.txt"
# A form holding a replaced image is flattened into its page, its numbers
# rounded to 1e-5 points; pdftotext may then join two stacked digits of a
# figure into one word. Every character stays, in every line's place.
lines=$(diff "$work/geo-before.txt" "$work/geo-after.txt" | grep -c '^[<>]' || true)
echo "GeoTopo: pdftotext lines that differ: $lines"
chars <"$work/geo-before.txt" >"$work/chars-before.txt"
chars <"$work/geo-after.txt" >"$work/chars-after.txt"
cmp -s "$work/chars-before.txt" "$work/chars-after.txt" && same=1 || same=0
verdict "$same == 1" "GeoTopo: pdftotext's characters unchanged"
qpdf --check "$work/geo.pdf" >/dev/null 2>&1 && ok=1 || ok=0
verdict "$ok == 1" "GeoTopo: qpdf --check"
worst=0
for p in $changed; do
  pdftoppm -r 72 -f "$p" -l "$p" "$geo" "$work/before"
  pdftoppm -r 72 -f "$p" -l "$p" "$work/geo.pdf" "$work/after"
  mean=$(python3 "$bench/ppm_compare.py" "$work"/before-*.ppm "$work"/after-*.ppm | sed 's/.*mean //')
  worst=$(awk -v a="$worst" -v b="$mean" 'BEGIN { print (b > a ? b : a) }')
  rm -f "$work"/before-*.ppm "$work"/after-*.ppm
done
verdict "$worst <= 8" "GeoTopo: changed pages at 72 dpi, worst mean channel difference $worst"

for name in cmyk-image imagemagick-CCITTFaxDecode; do
  out=$(downsample "$corpus/$name.pdf" "$work/$name.pdf" \
    --colour 0:72:2 --grey 0:72:2 --mono 0:72:2)
  verdict "$(grep -c 'replaced=[1-9]' <<<"$out") == 0" "$name: nothing replaced"
  verdict "\"$(images "$corpus/$name.pdf" | tr '\n' ';')\" == \"$(images "$work/$name.pdf" | tr '\n' ';')\"" \
    "$name: pdfimages -list as before"
done

# Damaged or encrypted input: an answer, or a clear error; exit status 0 or 1.
for name in unreadablemetadata libreoffice-writer-password; do
  status=0
  out=$(downsample "$corpus/$name.pdf" "$work/bad.pdf" --colour 0:72:2 2>&1) || status=$?
  verdict "$status <= 1" "$name: status $status, $(tail -n 1 <<<"$out")"
done
leftover=0
while read -r pid; do
  n=$(find /tmp -maxdepth 1 \( -name "vandu${pid}??????.tif" -o -name "vandu${pid}??????.tiff" \
    -o -name "vandu${pid}??????.png" -o -name "vandu${pid}??????.jpg" \) 2>/dev/null | wc -l)
  leftover=$((leftover + n))
done <"$work/pids"
verdict "$leftover == 0" "no work file left in /tmp"
exit "$failed"
