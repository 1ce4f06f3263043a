#!/usr/bin/env bash
# Content interpretation beside mupdf: "pdfbench parse" (every page of
# GeoTopo-komprimiert.pdf parsed into its display list) against
# "mutool draw -F trace -o /dev/null" on the same file (mupdf interprets every
# page too, and also loads the fonts and shows the text, so the ratio is
# indicative). Each tool runs once per round, the two taking turns; the best
# of the rounds counts. Prints both times and the ratio (ours / mutool).
# Build first with ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
command -v mutool >/dev/null || { echo "missing mutool (mupdf-tools)" >&2; exit 2; }

geo="$corpus/GeoTopo-komprimiert.pdf"
read -r ours peer < <(compare "$pdfbench parse" "mutool draw -q -F trace -o /dev/null" "$geo")
awk -v o="$ours" -v p="$peer" \
  'BEGIN { printf "GeoTopo    pdfbench parse %8.4f s   mutool trace %8.4f s   ratio %.3f\n", o, p, o / p }'
