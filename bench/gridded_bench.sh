#!/usr/bin/env bash
# Gridded page text beside pdftotext -layout: "pdfbench analyse --gridded"
# of all GeoTopo-komprimiert.pdf pages against "pdftotext -layout" (both lay
# every page on a character grid; ours analyses the page first), best of 5
# rounds taking turns (target: ratio at most 1.0). Build first with
# ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
rounds="${ROUNDS:-5}"
geo="$corpus/GeoTopo-komprimiert.pdf"
ours() { "$pdfbench" analyse --gridded "$1"; }
peer() { pdftotext -layout "$1" -; }
export -f ours peer
export pdfbench
pages=$(qpdf --show-npages "$geo")
printed=$("$pdfbench" analyse --gridded "$geo" 2>/dev/null | tr -cd '\f' | wc -c)
verdict "$printed == $pages" "gridded: $printed of $pages pages written"
read -r o p < <(compare ours peer "$geo")
awk -v o="$o" -v p="$p" \
  'BEGIN { printf "gridded    pdfbench %8.4f s   pdftotext -layout %8.4f s   ratio %.3f (target 1.0)\n", o, p, o / p }'
exit "$failed"
