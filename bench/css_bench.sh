#!/usr/bin/env bash
# Converted text with its style sheet beside pdftohtml: "pdfbench export" of
# GeoTopo-komprimiert.pdf through bench/css_sheet.cfg (the page analysed,
# every paragraph's style text expanded and compared for each page's style
# block, the text written through the style, then the sheet of font and
# colour rules) against "pdftohtml -s -i -noframes" (one HTML file with a
# style block of font classes, no analysis), best of 3 rounds taking turns
# (target: ratio at most 2.0). Build first with ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
rounds="${ROUNDS:-3}"
geo="$corpus/GeoTopo-komprimiert.pdf"
style="$root/bench/css_sheet.cfg"
mkdir -p "$work/ours" "$work/peer"
ours() { "$pdfbench" export "$1" --style "$style" --out "$work/ours/geo.html"; }
peer() { pdftohtml -s -i -noframes -q "$1" "$work/peer/geo"; }
export -f ours peer
export pdfbench style work
ours "$geo" >"$work/msg.txt" || { echo "export: $(head -c 300 "$work/msg.txt") FAILED"; exit 1; }
sheet="$work/ours/GeoTopo-komprimiert.css"
rules=$(grep -c '^\.f[0-9]' "$sheet" || true)
verdict "$rules > 0" "export: $rules font rules in GeoTopo-komprimiert.css"
read -r o p < <(compare ours peer "$geo")
awk -v o="$o" -v p="$p" \
  'BEGIN { printf "css export pdfbench %8.4f s   pdftohtml -s %8.4f s   ratio %.3f (target 2.0)\n", o, p, o / p }'
verdict "$o / $p <= 2.0" "css export: ratio at most 2.0"
exit "$failed"
