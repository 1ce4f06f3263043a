#!/usr/bin/env bash
# The corpus's image pages through render_compare.sh (RGB, the peers with
# their default anti-aliasing): cmyk-image.pdf and grayscale-image.pdf at
# 150 dpi, every page of the ImageMagick files at 300 dpi (their text lies
# outside the 3.84 pt pages), pdflatex-image.pdf and inline-image.pdf with
# their text removed by ghostscript (-dFILTERTEXT) at 150 dpi. Prints each
# page's figures and times, each file's ratio over the faster peer, and the
# ratio over all of them. Build first with ./scripts/build.sh release.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/pdf_bench_lib.sh"
export ROUNDS="${ROUNDS:-3}"
all_o=0 all_f=0

run() {
  local file=$1 pages=$2 dpi=$3 out
  echo "== $(basename "$file") at $dpi dpi"
  out=$("$here/render_compare.sh" "$file" "$pages" "$dpi" 5 aa)
  echo "$out"
  read -r o p m < <(echo "$out" | sed -n 's/^total: ours \([0-9.]*\)s, pdftoppm \([0-9.]*\)s, mutool \([0-9.]*\)s.*/\1 \2 \3/p')
  all_o=$(awk -v a="$all_o" -v b="$o" 'BEGIN { print a + b }')
  all_f=$(awk -v a="$all_f" -v p="$p" -v m="$m" 'BEGIN { print a + (p < m ? p : m) }')
}

run "$corpus/cmyk-image.pdf" 1 150
run "$corpus/grayscale-image.pdf" 1 150
for f in imagemagick-images imagemagick-ASCII85Decode imagemagick-CCITTFaxDecode imagemagick-lzw; do
  n=$(qpdf --show-npages "$corpus/$f.pdf")
  run "$corpus/$f.pdf" "1-$n" 300
done
for f in pdflatex-image inline-image; do
  gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dFILTERTEXT -o "$work/$f.pdf" "$corpus/$f.pdf"
  n=$(qpdf --show-npages "$work/$f.pdf")
  run "$work/$f.pdf" "1-$n" 150
done
awk -v o="$all_o" -v f="$all_f" 'BEGIN {
  printf "all image pages: ours %.3fs, faster peer %.3fs; ours / faster peer %.2f\n", o, f, o / f }'
