#!/usr/bin/env bash
# Speed of "pdfbench pdfa-prep" (images made fit for PDF/A, then an ordinary
# save) against Ghostscript converting colours to RGB as it writes
# (gs -sDEVICE=pdfwrite -sColorConversionStrategy=RGB), on cmyk-image.pdf
# and imagemagick-images.pdf, in the same run, best of `rounds` (3 unless
# ROUNDS says), the two taking turns. Build first with
# ./scripts/build.sh release.
#
# Ghostscript 10.0's default interpreter cannot open cmyk-image.pdf
# ("Couldn't initialise file"): it writes one blank page and exits 0, so its
# time would be the time to fail. Each file is tried once first; when gs's
# output holds fewer images than the input, the legacy interpreter
# (-dNEWPDF=false), which converts the file, is timed instead.
set -euo pipefail
ROUNDS="${ROUNDS:-3}"
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
need_tools 2 gs pdfimages

gs_flags=()
ours() { "$pdfbench" pdfa-prep "$1" "$work/o.pdf"; }
gs_rgb() {
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sColorConversionStrategy=RGB \
    "${gs_flags[@]}" -o "$work/g.pdf" "$1" >/dev/null 2>&1
}
images() { pdfimages -list "$1" 2>/dev/null | tail -n +3 | wc -l; }
for name in cmyk-image.pdf imagemagick-images.pdf; do
  gs_flags=()
  gs_rgb "$corpus/$name" || true
  if [ "$(images "$work/g.pdf")" -lt "$(images "$corpus/$name")" ]; then
    gs_flags=(-dNEWPDF=false)
    echo "$name: gs's default interpreter dropped its images; timing gs -dNEWPDF=false"
  fi
  read -r o p < <(compare ours gs_rgb "$corpus/$name")
  awk -v n="$name" -v o="$o" -v p="$p" \
    'BEGIN { printf "%-24s pdfa-prep %8.4f s   gs %8.4f s   ratio %.3f\n", n, o, p, o / p }'
  verdict "$o <= $p" "   at most 1.0x"
done
exit "$failed"
