#!/usr/bin/env bash
# Speed of "pdfbench pdfa" (a PDF/A-1b save through the runway's callbacks)
# against Ghostscript writing PDF/A-1 with colours converted to RGB
# (gs -dPDFA=1 -sColorConversionStrategy=RGB -sDEVICE=pdfwrite), over the
# sample files that convert, in the same run, best of `rounds` (3 unless
# ROUNDS says), the two taking turns. Build first with
# ./scripts/build.sh release.
set -euo pipefail
ROUNDS="${ROUNDS:-3}"
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
need_tools 2 gs

names=(002-trivial-libre-office-writer annotated_pdf cmyk-image crazyones-pdfa grayscale-image
  habibi habibi-oneline-cmap habibi-rotated imagemagick-ASCII85Decode imagemagick-CCITTFaxDecode
  imagemagick-images imagemagick-lzw inline-image libre-office-link minimal-document
  mistitled_outlines_example multicolumn output_with_metadata_pymupdf pdfkit pdflatex-4-pages
  pdflatex-image pdflatex-outline reportlab-overlay unreadablemetadata with-attachment)
files=()
for name in "${names[@]}"; do files+=("$corpus/$name.pdf"); done

ours() { "$pdfbench" pdfa "$1" "$work/o.pdf"; }
gs_pdfa() {
  gs -q -dNOPAUSE -dBATCH -dSAFER -dPDFA=1 -dPDFACompatibilityPolicy=1 -sColorConversionStrategy=RGB \
    -sDEVICE=pdfwrite -o "$work/g.pdf" "$1"
}
read -r o p < <(compare ours gs_pdfa "${files[@]}")
awk -v n="${#files[@]}" -v o="$o" -v p="$p" \
  'BEGIN { printf "%d files   pdfa %8.4f s   gs %8.4f s   ratio %.3f\n", n, o, p, o / p }'
verdict "$o <= $p" "   at most 1.0x"
exit "$failed"
