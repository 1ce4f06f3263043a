#!/usr/bin/env bash
# Image thinning against pdftoppm rendering the same page area at 72 dpi:
# "pdfbench thin FILE 1 1 --kind 4 --format png" (the image over its own box
# at its own pixel width) and "pdftoppm -r 72 -x X -y Y -W W -H H -png" of
# that box, best of ROUNDS (5) each, taking turns. Prints each file's times,
# pixel counts and ratio, and the ratio over both. Then the picture feed on
# a 10,000 x 10,000 grey image halved ("pdfbench picture-feed --size
# 5000x5000"), its time against pdfimages extracting the same image. Build
# first with ./scripts/build.sh release.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export ROUNDS="${ROUNDS:-5}"
source "$here/pdf_bench_lib.sh"
rounds=$ROUNDS
all_o=0 all_p=0

for name in pdflatex-image grayscale-image; do
  file="$corpus/$name.pdf"
  line=$("$pdfbench" thin "$file" 1 1 --kind 4 --format png --out "$work/ours.png")
  size=$(echo "$line" | sed -n 's/.* result=0 \([0-9]*x[0-9]*\) .*/\1/p')
  box=$(echo "$line" | sed -n 's/.* box=\([^ ]*\) .*/\1/p')
  [[ -n $size && -n $box ]] || { echo "thin failed: $line" >&2; exit 1; }
  page_h=$(pdfinfo -f 1 -l 1 "$file" | sed -n 's/^Page *1 size: *[0-9.]* x \([0-9.]*\) pts.*/\1/p')
  read -r x y w h < <(awk -v b="$box" -v ph="$page_h" 'BEGIN { split(b, a, ",");
    printf "%d %d %d %d\n", a[1] + 0.5, ph - a[4] + 0.5, a[3] - a[1] + 0.5, a[4] - a[2] + 0.5 }')
  ours_cmd() { "$pdfbench" thin "$1" 1 1 --kind 4 --format png --out "$work/ours.png"; }
  peer_cmd() { pdftoppm -r 72 -x "$x" -y "$y" -W "$w" -H "$h" -png -f 1 -l 1 "$1" "$work/peer"; }
  read -r o p < <(compare ours_cmd peer_cmd "$file")
  printf "%-16s ours %.4fs (%s px)   pdftoppm %.4fs (%sx%s px)   ratio %.2f\n" \
    "$name" "$o" "$size" "$p" "$w" "$h" "$(awk -v o="$o" -v p="$p" 'BEGIN { print o / p }')"
  all_o=$(awk -v a="$all_o" -v b="$o" 'BEGIN { print a + b }')
  all_p=$(awk -v a="$all_p" -v b="$p" 'BEGIN { print a + b }')
done
awk -v o="$all_o" -v p="$all_p" 'BEGIN {
  printf "both images: ours %.4fs, pdftoppm %.4fs; ours / pdftoppm %.2f\n", o, p, o / p }'

# A 10,000 x 10,000 grey image (Flate), halved through the feed.
PYTHONPATH="$here" python3 - "$work/big.pdf" <<'PY'
import sys, zlib
from pdfmake import classic_pdf
w = h = 10000
row = bytes((x * 7) & 255 for x in range(w))
data = zlib.compress(b"".join(row[y % 256:] + row[:y % 256] for y in range(h)), 1)
objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 500 500] /Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>"]
content = b"q 500 0 0 500 0 0 cm /Im1 Do Q"
objs.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
objs.append(b"<< /Type /XObject /Subtype /Image /Width 10000 /Height 10000 /ColorSpace /DeviceGray "
            b"/BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\nstream\n" % len(data) + data + b"\nendstream")
open(sys.argv[1], "wb").write(classic_pdf(objs))
PY
feed_cmd() { "$pdfbench" picture-feed "$1" 1 1 --size 5000x5000 --format raw --out "$work/half.raw"; }
extract_cmd() { pdfimages -f 1 -l 1 "$1" "$work/big"; }
read -r o p < <(compare feed_cmd extract_cmd "$work/big.pdf")
echo "$("$pdfbench" picture-feed "$work/big.pdf" 1 1 --size 5000x5000 --format raw --out "$work/half.raw")"
printf "10000x10000 grey halved: feed %.3fs (whole run), pdfimages %.3fs; ratio %.2f\n" "$o" "$p" \
  "$(awk -v o="$o" -v p="$p" 'BEGIN { print o / p }')"
