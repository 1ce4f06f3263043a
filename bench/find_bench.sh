#!/usr/bin/env bash
# The find service beside pdftotext: "pdfbench find GeoTopo-komprimiert.pdf
# die --words" (each page's text lines built by begin-edit, then searched)
# against "pdftotext FILE - | grep -o -i -w die | wc -l", in the same run,
# taking turns; the best of 3 counts. The two counts must agree within 2 %.
# Prints both times, both counts and the ratio (ours / pdftotext). Build
# first with ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
rounds="${ROUNDS:-3}"
command -v pdftotext >/dev/null || { echo "pdftotext is not installed" >&2; exit 2; }
geo="$corpus/GeoTopo-komprimiert.pdf"

out=$("$pdfbench" find "$geo" die --words)
ours_count=$(tail -n 1 <<<"$out" | sed -n 's/^count=//p')
[[ -n $ours_count ]] || { echo "pdfbench find failed: $(tail -n 1 <<<"$out")" >&2; exit 1; }
peer_count=$(pdftotext "$geo" - | grep -o -i -w die | wc -l)
echo "GeoTopo \"die\" as a word: pdfbench $ours_count, pdftotext $peer_count"
verdict "($ours_count - $peer_count) <= 0.02 * $peer_count && ($peer_count - $ours_count) <= 0.02 * $peer_count" \
  "counts within 2 %"

ours() { "$pdfbench" find "$1" die --words; }
peer() { pdftotext "$1" - | grep -o -i -w die | wc -l; }
export -f ours peer
export pdfbench
read -r o p < <(compare ours peer "$geo")
awk -v o="$o" -v p="$p" 'BEGIN { printf "find die   pdfbench %8.4f s   pdftotext %8.4f s   ratio %.3f\n", o, p, o / p }'
exit "$failed"
