#!/usr/bin/env bash
# Column rules beside pdftotext -layout, which also finds each page's
# columns: "pdfbench parse --columns" (every page parsed with column
# detection on) and "pdftotext -layout" on GeoTopo-komprimiert.pdf, best of
# 3 rounds taking turns, and the ratio (ours / pdftotext; target at most
# 1.5); then the rules the file's pages get. Build first with
# ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
rounds="${ROUNDS:-3}"

geo="$corpus/GeoTopo-komprimiert.pdf"
ours() { "$pdfbench" parse --columns "$1"; }
peer() { pdftotext -layout "$1" -; }
export -f ours peer
export pdfbench
read -r o p < <(compare ours peer "$geo")
awk -v o="$o" -v p="$p" \
  'BEGIN { printf "columns    pdfbench %8.4f s   pdftotext %8.4f s   ratio %.3f (target 1.5)\n", o, p, o / p }'
"$pdfbench" parse --columns "$geo" |
  awk '/^p [0-9]+ rules/ { pages++; rules += $4; if ($4) ruled++ }
       END { printf "rules: %d on %d of %d pages\n", rules, ruled, pages }'
verdict "$o <= 1.5 * $p" "speed within 1.5 x pdftotext -layout"
exit "$failed"
