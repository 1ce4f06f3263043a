#!/usr/bin/env bash
# Columns of gridded text: pages 1 and 2 of multicolumn.pdf through
# "pdfbench analyse --gridded" beside "pdftotext -layout": the lines of each
# text column start at its edge or its paragraph indent (at most two places,
# each at most two neighbouring character columns), and at least 90 % of
# pdftotext's lines are found (gridded_check.py). Build first with
# ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
check="$(dirname "${BASH_SOURCE[0]}")/gridded_check.py"
file="$corpus/multicolumn.pdf"
"$pdfbench" analyse --gridded "$file" 1 2 >"$work/ours.txt" 2>/dev/null
pdftotext -layout -f 1 -l 2 "$file" "$work/peer.txt"
python3 "$check" "$work/ours.txt" "$work/peer.txt"
