#!/usr/bin/env bash
# Image writing speed beside the reference tools: one 2,480 x 3,508 RGB
# picture (an A4 page at 300 dpi; the pattern pdfbench image-write draws)
# written as JPEG at quality 85 by "pdfbench image-write" and by
# "cjpeg -quality 85", and as PackBits TIFF by pdfbench and by
# "ppm2tiff -c packbits", in the same run. The peers read the same pixels
# from a PPM file. Time: the best of the rounds, the tools taking turns, as
# elapsed time and processor time (user + system); printed with the ratios
# (ours / peer). The start-up of each tool (a 1 x 1 picture) is printed too:
# image-write starts only the process context, not the engine, and the
# release pdfbench carries its libraries instead of loading them. Build first
# with ./scripts/build.sh release.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
pdfbench="${PDFBENCH:-$root/build/release/bin/pdfbench}"
rounds="${ROUNDS:-5}"
width=2480 height=3508
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
[[ -x $pdfbench ]] || { echo "missing $pdfbench: run ./scripts/build.sh release" >&2; exit 2; }

# The same pixels for the peers: component c of (x, y) is (3x + 5y + 85c) mod 256.
python3 - "$work/in.ppm" "$width" "$height" <<'PY'
import sys
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
base = bytes((3 * x + 85 * c) % 256 for x in range(w) for c in range(3))
with open(path, "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (w, h))
    for y in range(h):
        shift = (5 * y) % 256
        f.write(bytes((b + shift) % 256 for b in base))
PY

oursJpeg() { "$pdfbench" image-write "$work/o.jpg" --format jpeg --type 4 --size ${width}x$height --dpi 300 --quality 85 >/dev/null; }
peerJpeg() { cjpeg -quality 85 -outfile "$work/p.jpg" "$work/in.ppm"; }
oursTiff() { rm -f "$work/o.tif"; "$pdfbench" image-write "$work/o.tif" --format tiff --type 4 --size ${width}x$height --dpi 300 >/dev/null; }
peerTiff() { rm -f "$work/p.tif"; ppm2tiff -c packbits "$work/in.ppm" "$work/p.tif"; }

printf 'P6\n1 1\n255\n\0\0\0' >"$work/one.ppm"
oursStart() { "$pdfbench" image-write "$work/s.jpg" --format jpeg --type 4 --size 1x1 --dpi 300 >/dev/null; }
peerStart() { cjpeg -quality 85 -outfile "$work/s2.jpg" "$work/one.ppm"; }

# "elapsed cpu" seconds of one run of the function (cpu: user + system).
seconds() {
  local TIMEFORMAT='%3R %3U %3S' t
  t=$( { time "$1" >/dev/null 2>&1; } 2>&1 )
  awk -v t="$t" 'BEGIN { split(t, f, " "); printf "%.3f %.3f\n", f[1], f[2] + f[3] }'
}
best() { awk -v t="$1" -v b="$2" 'BEGIN { print (b == "" || t < b) ? t : b }'; }

for kind in Jpeg Tiff Start; do
  oe= oc= pe= pc=
  for ((r = 0; r < rounds; r++)); do
    read -r e c < <(seconds ours$kind); oe=$(best "$e" "$oe"); oc=$(best "$c" "$oc")
    read -r e c < <(seconds peer$kind); pe=$(best "$e" "$pe"); pc=$(best "$c" "$pc")
  done
  awk -v k="$kind" -v oe="$oe" -v oc="$oc" -v pe="$pe" -v pc="$pc" 'BEGIN {
    printf "%s: ours %.3fs elapsed %.3fs cpu, peer %.3fs elapsed %.3fs cpu, ratio %.2f elapsed %.2f cpu\n",
      k, oe, oc, pe, pc, oe / pe, oc / pc }'
done
# Our files decode: the same size as the peers'.
djpeg -pnm -outfile "$work/o.ppm" "$work/o.jpg" && head -c 20 "$work/o.ppm" | sed -n 2p
tiffinfo "$work/o.tif" >"$work/info" 2>&1 || true
grep -m1 "Image Width" "$work/info" || echo "tiffinfo: no image width"
