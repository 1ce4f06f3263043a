#!/usr/bin/env bash
# Image downsampling ("pdfbench downsample") beside Ghostscript's pdfwrite
# downsampling the same images. Speed: base64image.pdf and
# GeoTopo-komprimiert.pdf with their colour images brought to 72 dpi (each
# image exported, resampled by the image library, placed back, the document
# saved) against "gs -sDEVICE=pdfwrite -dDownsampleColorImages=true
# -dColorImageResolution=72 -dColorImageDownsampleThreshold=1.0" of the
# same files, best of 3 rounds taking turns (target: ratio at most 1.0; gs
# also rewrites every page). Build first with ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
need_tools 2 gs
rounds="${ROUNDS:-3}"

ours() { "$pdfbench" downsample "$1" "$work/ours.pdf" --colour 72:72:0; }
peer() {
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dDownsampleColorImages=true \
    -dColorImageResolution=72 -dColorImageDownsampleThreshold=1.0 -sOutputFile="$work/peer.pdf" "$1"
}
export -f ours peer
export pdfbench work
files=("$corpus/base64image.pdf" "$corpus/GeoTopo-komprimiert.pdf")
for f in "${files[@]}"; do
  out=$(ours "$f")
  echo "$(basename "$f"): $(awk -F= '/replaced/ { n += $2 } END { print n + 0 }' <<<"$out") images replaced"
done
read -r o p < <(compare ours peer "${files[@]}")
awk -v o="$o" -v p="$p" \
  'BEGIN { printf "downsample pdfbench %8.4f s   gs %8.4f s   ratio %.3f (target 1.0)\n", o, p, o / p }'
verdict "$o <= 1.0 * $p" "speed: at most gs's"
exit "$failed"
