#!/usr/bin/env bash
# Speed of "pdfbench pdfa-prep" (images made fit for PDF/A, then an ordinary
# save) against Ghostscript converting colours to RGB as it writes
# (gs -sDEVICE=pdfwrite -sColorConversionStrategy=RGB), on cmyk-image.pdf
# and imagemagick-images.pdf, in the same run, best of `rounds` (3 unless
# ROUNDS says), the two taking turns. Build first with
# ./scripts/build.sh release.
set -euo pipefail
ROUNDS="${ROUNDS:-3}"
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
need_tools 2 gs

ours() { "$pdfbench" pdfa-prep "$1" "$work/o.pdf"; }
gs_rgb() {
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sColorConversionStrategy=RGB \
    -o "$work/g.pdf" "$1"
}
for name in cmyk-image.pdf imagemagick-images.pdf; do
  read -r o p < <(compare ours gs_rgb "$corpus/$name")
  awk -v n="$name" -v o="$o" -v p="$p" \
    'BEGIN { printf "%-24s pdfa-prep %8.4f s   gs %8.4f s   ratio %.3f\n", n, o, p, o / p }'
  verdict "$o <= $p" "   at most 1.0x"
done
exit "$failed"
