#!/usr/bin/env bash
# Saving speed and memory beside qpdf: "pdfbench save IN OUT" (open and full
# save, cross-reference stream) against "qpdf IN OUT" on a 2,340-page file
# made of twenty copies of GeoTopo-komprimiert.pdf, in the same run. Time:
# the best of the rounds, the two tools taking turns; memory: the peak
# resident size of one run each
# (/usr/bin/time). Prints both and the ratios (ours / qpdf). Build first with
# ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
make_big

ours() { "$pdfbench" save "$1" "$work/ours.pdf" --xref-stream; }
peer() { qpdf "$1" "$work/peer.pdf"; }
export -f ours peer
export pdfbench work

read -r o p < <(compare ours peer "$work/big.pdf")
report save "$o" "$p"
qpdf --check "$work/ours.pdf" >/dev/null || { echo "qpdf --check fails on the saved file" >&2; exit 1; }

peak() { /usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -1; }
mo=$(peak "$pdfbench" save "$work/big.pdf" "$work/ours.pdf" --xref-stream)
mp=$(peak qpdf "$work/big.pdf" "$work/peer.pdf")
awk -v o="$mo" -v p="$mp" \
  'BEGIN { printf "memory     pdfbench %8d KB  qpdf %8d KB  ratio %.3f\n", o, p, o / p }'
