#!/usr/bin/env bash
# An EPUB 2 book beside the nearest installed pipeline: "pdfbench epub" of
# GeoTopo-komprimiert.pdf through bench/epub_style.cfg (every page analysed
# into paragraphs and written as XHTML, the bookmarks as the NCX, every
# picture as a PNG file, the package files written and zipped) against
# "pdftohtml -s -i -noframes" into a folder zipped with "zip -q -r" (one
# HTML file, no analysis, no pictures, no navigation), best of 3 rounds
# taking turns (target: ratio at most 2.0). Build first with
# ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
need_tools 77 pdftohtml zip unzip
rounds="${ROUNDS:-3}"
geo="$corpus/GeoTopo-komprimiert.pdf"
style="$root/bench/epub_style.cfg"
ours() {
  rm -f "$work/ours.epub"
  "$pdfbench" epub "$1" "$work/ours.epub" --style "$style" \
    --images "OPS/images/p[PAGENUM]-[PIC_NUM].png" >/dev/null
}
peer() {
  rm -rf "$work/peer" "$work/peer.zip"
  mkdir -p "$work/peer"
  pdftohtml -s -i -noframes -q "$1" "$work/peer/geo"
  (cd "$work/peer" && zip -q -r "$work/peer.zip" .)
}
export -f ours peer
export pdfbench style work
ours "$geo" >"$work/msg.txt" 2>&1 || { echo "epub: $(head -c 300 "$work/msg.txt") FAILED"; exit 1; }
first=$(unzip -Z1 "$work/ours.epub" | head -1)
verdict "\"$first\" == \"mimetype\"" "epub: mimetype is the first entry"
navpoints=$(unzip -p "$work/ours.epub" OPS/GeoTopo-komprimiert.ncx | grep -o '<navPoint ' | wc -l)
pictures=$(unzip -Z1 "$work/ours.epub" | grep -c '^OPS/images/.*\.png$' || true)
verdict "$navpoints > 0 && $pictures > 0" "epub: $navpoints bookmarks, $pictures pictures"
read -r o p < <(compare ours peer "$geo")
awk -v o="$o" -v p="$p" \
  'BEGIN { printf "epub pdfbench %8.4f s   pdftohtml -s + zip %8.4f s   ratio %.3f (target 2.0)\n", o, p, o / p }'
verdict "$o / $p <= 2.0" "epub: ratio at most 2.0"
exit "$failed"
