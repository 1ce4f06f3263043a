#!/usr/bin/env bash
# Line layout pass ("pdfbench relayout") beside pdftotext -layout. Speed:
# every paragraph of GeoTopo-komprimiert.pdf broken into lines again
# against "pdftotext -layout" of the same file, best of 3 rounds taking
# turns (target: ratio at most 2.0; we build the text model and break every
# paragraph, the peer lays out its pages), and the slowest paragraph the
# pass reports (target: at most 50 ms). Build first with
# ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
rounds="${ROUNDS:-3}"

geo="$corpus/GeoTopo-komprimiert.pdf"
ours() { "$pdfbench" relayout "$1"; }
peer() { pdftotext -layout "$1" -; }
export -f ours peer
export pdfbench
read -r o p < <(compare ours peer "$geo")
slowest=$("$pdfbench" relayout "$geo" 2>/dev/null | awk '/^relayout / { sub("slowest=", "", $4); print $4 }')
awk -v o="$o" -v p="$p" \
  'BEGIN { printf "relayout   pdfbench %8.4f s   pdftotext %8.4f s   ratio %.3f (target 2.0)\n", o, p, o / p }'
verdict "$o <= 2.0 * $p" "speed: at most twice pdftotext -layout"
verdict "${slowest:-999} <= 50" "slowest paragraph ${slowest:-?} ms (target 50)"
exit "$failed"
