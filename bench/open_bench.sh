#!/usr/bin/env bash
# Opening speed beside qpdf: "pdfbench open" (open, load every page record)
# against "qpdf --show-npages" on a 2,340-page file made of twenty copies of
# GeoTopo-komprimiert.pdf, and on every sample file of the corpus (the
# encrypted one left out). Each tool runs once per file and per round, as a
# process of its own, the two tools taking turns; the best of the rounds
# counts. Prints both times and the ratio (ours / qpdf). Build first with
# ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
make_big

samples=()
for f in "$corpus"/*.pdf; do
  [[ $f == *password* ]] || samples+=("$f")
done

read -r ours peer < <(compare "$pdfbench open" "qpdf --show-npages" "$work/big.pdf")
report big.pdf "$ours" "$peer"
read -r ours peer < <(compare "$pdfbench open" "qpdf --show-npages" "${samples[@]}")
report corpus "$ours" "$peer"
