#!/usr/bin/env bash
# Visual document comparison ("pdfbench compare") beside pdftoppm rendering
# both files. Speed: pdflatex-4-pages.pdf against a copy with a black box
# laid on page 3 (each page pair rendered at 144 dpi, compared by the image
# library, the difference images put in a comparison document that is
# saved) against "pdftoppm -r 144 -tiff" of both files, best of 3 rounds
# taking turns (target: ratio at most 2.0). Build first with
# ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
need_tools 2 pdftoppm qpdf python3
rounds="${ROUNDS:-3}"
latex="$corpus/pdflatex-4-pages.pdf"

make_black_box "$work/box.pdf"
qpdf "$latex" --overlay "$work/box.pdf" --to=3 -- "$work/boxed.pdf"
ours() { "$pdfbench" compare "$latex" "$1" --out "$work/diff.pdf"; }
peer() { pdftoppm -r 144 -tiff "$latex" "$work/a" && pdftoppm -r 144 -tiff "$1" "$work/b"; }
export -f ours peer
export pdfbench work latex
ours "$work/boxed.pdf" | grep -v total
read -r o p < <(compare ours peer "$work/boxed.pdf")
awk -v o="$o" -v p="$p" \
  'BEGIN { printf "compare    pdfbench %8.4f s   pdftoppm %8.4f s   ratio %.3f (target 2.0)\n", o, p, o / p }'
verdict "$o <= 2.0 * $p" "speed: at most twice pdftoppm's"
exit "$failed"
