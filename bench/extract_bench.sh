#!/usr/bin/env bash
# Copying pages into a new document beside qpdf: "pdfbench extract big.pdf
# out.pdf odd" (the odd pages of the 2,340-page file copied into a new
# document and saved) against "qpdf --empty --pages big.pdf 1-z:odd --
# out.pdf", in the same run. Time: the best of the rounds, the two tools
# taking turns. Prints both and the ratio (ours / qpdf). Build first with
# ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
make_big

ours() { "$pdfbench" extract "$1" "$work/ours.pdf" odd; }
peer() { qpdf --empty --pages "$1" 1-z:odd -- "$work/peer.pdf"; }
export -f ours peer
export pdfbench work

read -r o p < <(compare ours peer "$work/big.pdf")
report extract "$o" "$p"
qpdf --check "$work/ours.pdf" >/dev/null || { echo "qpdf --check fails on the extracted file" >&2; exit 1; }
echo "pages: ours $(qpdf --show-npages "$work/ours.pdf"), qpdf $(qpdf --show-npages "$work/peer.pdf")"
