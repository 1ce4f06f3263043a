#!/usr/bin/env bash
# render_compare.sh FILE PAGES DPI DEVICE [AA]
# Renders each page (PAGES: "8,9,14" or "3-7") with "pdfbench render" (raw
# rows), "pdftoppm -cropbox" and "mutool draw" and prints per page the
# figures of each pair of images, over their common area:
#   MAD  mean absolute difference per channel,
#   P32  percent of pixels off by more than 32 in a channel,
#   INK  the smaller share of either image's ink pixels (a channel below
#        128) within one pixel of ink in the other;
# then the time of each tool writing PNG, one process per page, best of
# ROUNDS (3) with the tools taking turns, and the ratio of ours over the
# faster peer, per page and in total (ROUNDS=0: the figures only).
# DEVICE: 100 grey or 5 RGB (the peers render gray or RGB to match). Without
# AA the peers draw without anti-aliasing (pdftoppm -aa no -aaVector no,
# mutool -A 0); with AA (any value) they anti-alias as they do by default.
# VECTOR_ONLY=1 renders the copy of FILE ghostscript makes without text and
# images (-dFILTERTEXT -dFILTERIMAGE). Build first with ./scripts/build.sh
# release.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
pdfbench="${PDFBENCH:-$root/build/release/bin/pdfbench}"
rounds="${ROUNDS:-3}"
[[ $# -ge 4 ]] || { sed -n '2,21p' "${BASH_SOURCE[0]}" >&2; exit 2; }
file=$1 pages=$2 dpi=$3 device=$4 aa=${5:-}
[[ -x $pdfbench ]] || { echo "missing $pdfbench: run ./scripts/build.sh release" >&2; exit 2; }
[[ -f $file ]] || { echo "missing $file" >&2; exit 2; }
case $device in
  100) popcolour=(-gray) mucolour=gray ext=pgm ;;
  5) popcolour=() mucolour=rgb ext=ppm ;;
  *) echo "DEVICE is 100 or 5" >&2; exit 2 ;;
esac
if [[ -n $aa ]]; then popaa=() muaa=(); else popaa=(-aa no -aaVector no) muaa=(-A 0); fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if [[ ${VECTOR_ONLY:-0} == 1 ]]; then
  gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dFILTERTEXT -dFILTERIMAGE -o "$work/vec.pdf" "$file"
  file="$work/vec.pdf"
fi

list=()
IFS=, read -ra parts <<<"$pages"
for part in "${parts[@]}"; do
  if [[ $part == *-* ]]; then
    for ((p = ${part%-*}; p <= ${part#*-}; p++)); do list+=("$p"); done
  else
    list+=("$part")
  fi
done

# The three images of one page: ours.raw (size in ours.txt), p.pgm/ppm, m.pgm/ppm.
images() {
  local page=$1
  "$pdfbench" render "$file" "$page" --dpi "$dpi" --device "$device" --format raw \
    --out "$work/ours.raw" >"$work/ours.txt" || true
  pdftoppm -r "$dpi" -cropbox "${popcolour[@]}" "${popaa[@]}" -f "$page" -l "$page" -singlefile \
    "$file" "$work/p"
  mutool draw -q "${muaa[@]}" -c "$mucolour" -r "$dpi" -o "$work/m.$ext" "$file" "$page"
}

# The figures of the three pairs, one line.
figures() {
  python3 - "$work" "$ext" "$device" <<'PY'
import re, sys
work, ext, device = sys.argv[1], sys.argv[2], int(sys.argv[3])
channels = 1 if device == 100 else 3

def pnm(path):
    data = open(path, "rb").read()
    m = re.match(rb"P[56]\s+(\d+)\s+(\d+)\s+255\s", data)
    w, h = int(m.group(1)), int(m.group(2))
    return w, h, data[m.end():m.end() + w * h * channels]

def ours():
    text = open(work + "/ours.txt").read()
    m = re.search(r"page=\d+ (\d+)x(\d+) ", text)
    w, h = int(m.group(1)), int(m.group(2))
    return w, h, open(work + "/ours.raw", "rb").read()[:w * h * channels]

DARK = bytes(ord("1") if v < 128 else ord("0") for v in range(256))

def ink_rows(img, w, h):
    # One integer per row, bit x set where pixel x has a channel below 128.
    rows = []
    for y in range(h):
        line = img[2][y * img[0] * channels:(y * img[0] + w) * channels]
        bits = 0
        for c in range(channels):
            bits |= int(line[c::channels].translate(DARK)[::-1], 2)
        rows.append(bits)
    return rows

def compare(a, b):
    w, h = min(a[0], b[0]), min(a[1], b[1])
    total = off = 0
    for y in range(h):
        ra = a[2][y * a[0] * channels:(y * a[0] + w) * channels]
        rb = b[2][y * b[0] * channels:(y * b[0] + w) * channels]
        if ra == rb:
            continue
        diffs = [abs(p - q) for p, q in zip(ra, rb)]
        total += sum(diffs)
        if channels == 1:
            off += sum(1 for d in diffs if d > 32)
        else:
            off += sum(1 for x in range(w) if max(diffs[x * 3:x * 3 + 3]) > 32)
    ia, ib = ink_rows(a, w, h), ink_rows(b, w, h)
    mask = (1 << w) - 1
    def near(src, other):
        ink = hit = 0
        for y in range(h):
            if not src[y]:
                continue
            grown = 0
            for yy in (y - 1, y, y + 1):
                if 0 <= yy < h:
                    o = other[yy]
                    grown |= o | (o << 1) | (o >> 1)
            ink += src[y].bit_count()
            hit += (src[y] & grown & mask).bit_count()
        return hit / ink if ink else 1.0
    n = w * h
    return total / (n * channels), 100.0 * off / n, min(near(ia, ib), near(ib, ia))

o, p, m = ours(), pnm(work + "/p." + ext), pnm(work + "/m." + ext)
out = []
for name, x, y in (("ours-pdftoppm", o, p), ("ours-mutool", o, m), ("pdftoppm-mutool", p, m)):
    mad, p32, ink = compare(x, y)
    out.append("%s MAD %.2f P32 %.2f %% INK %.3f" % (name, mad, p32, ink))
print("; ".join(out))
PY
}

seconds() {
  local TIMEFORMAT='%3R' t
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 ) || true
  echo "$t"
}
ours_png() { "$pdfbench" render "$file" "$1" --dpi "$dpi" --device "$device" --out "$work/o.png"; }
poppler_png() {
  pdftoppm -r "$dpi" -cropbox "${popcolour[@]}" "${popaa[@]}" -png -f "$1" -l "$1" "$file" "$work/t"
}
mupdf_png() { mutool draw -q "${muaa[@]}" -c "$mucolour" -r "$dpi" -o "$work/t.png" "$file" "$1"; }
best() { awk -v t="$1" -v b="$2" 'BEGIN { print (b == "" || t < b) ? t : b }'; }

sum_o=0 sum_p=0 sum_m=0
for page in "${list[@]}"; do
  images "$page"
  result=$(sed -n 's/.*\(result=[0-9]*[^m]*\)ms=.*/\1/p' "$work/ours.txt")
  echo "page $page at $dpi dpi, device $device: $result"
  echo "  $(figures)"
  ((rounds > 0)) || continue
  to="" tp="" tm=""
  for ((r = 0; r < rounds; r++)); do
    to=$(best "$(seconds ours_png "$page")" "$to")
    tp=$(best "$(seconds poppler_png "$page")" "$tp")
    tm=$(best "$(seconds mupdf_png "$page")" "$tm")
  done
  awk -v o="$to" -v p="$tp" -v m="$tm" -v n="$rounds" 'BEGIN {
    f = p < m ? p : m
    printf "  PNG: ours %.3fs, pdftoppm %.3fs, mutool %.3fs (best of %d); ours / faster peer %.2f\n",
      o, p, m, n, o / f }'
  sum_o=$(awk -v a="$sum_o" -v b="$to" 'BEGIN { print a + b }')
  sum_p=$(awk -v a="$sum_p" -v b="$tp" 'BEGIN { print a + b }')
  sum_m=$(awk -v a="$sum_m" -v b="$tm" 'BEGIN { print a + b }')
done
((rounds > 0)) || exit 0
awk -v o="$sum_o" -v p="$sum_p" -v m="$sum_m" 'BEGIN {
  f = p < m ? p : m
  printf "total: ours %.3fs, pdftoppm %.3fs, mutool %.3fs; ours / faster peer %.2f\n", o, p, m, o / f }'
