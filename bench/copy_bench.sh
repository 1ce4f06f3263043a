#!/usr/bin/env bash
# Speed of copying page text: "pdfbench copy" (text lines built for every
# page, each chain selected, copied and rendered as text) against
# "pdftotext -bbox-layout" (which also groups words into lines and blocks)
# on GeoTopo-komprimiert.pdf, best of 5 rounds taking turns, and the ratio
# (ours / pdftotext; target at most 1.0). Build first with
# ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
rounds="${ROUNDS:-5}"
geo="$corpus/GeoTopo-komprimiert.pdf"
ours() { "$pdfbench" copy "$1"; }
peer() { pdftotext -bbox-layout "$1" -; }
export -f ours peer
export pdfbench
read -r o p < <(compare ours peer "$geo")
awk -v o="$o" -v p="$p" \
  'BEGIN { printf "copy       pdfbench %8.4f s   pdftotext %8.4f s   ratio %.3f (target 1.0)\n", o, p, o / p }'
