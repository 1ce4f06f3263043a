#!/usr/bin/env bash
# The colour catalogue beside mupdf: "pdfbench swatches" (the catalogue of
# GeoTopo-komprimiert.pdf built from its first 100 pages) against
# "mutool draw -F trace -o /dev/null" of the same pages 1-100 (mupdf
# interprets each page and reports every colour it paints). Each tool runs
# once per round, the two taking turns; the best of 3 rounds counts. Prints
# both times and the ratio (ours / mutool). Build first with
# ./scripts/build.sh release.
set -euo pipefail
ROUNDS="${ROUNDS:-3}"
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
command -v mutool >/dev/null || { echo "missing mutool (mupdf-tools)" >&2; exit 2; }

geo="$corpus/GeoTopo-komprimiert.pdf"
mutool_pages() { mutool draw -q -F trace -o /dev/null "$1" 1-100; }
export -f mutool_pages
read -r ours peer < <(compare "$pdfbench swatches" "mutool_pages" "$geo")
awk -v o="$ours" -v p="$peer" \
  'BEGIN { printf "GeoTopo    pdfbench swatches %8.4f s   mutool trace 1-100 %8.4f s   ratio %.3f\n", o, p, o / p }'
