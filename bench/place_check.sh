#!/usr/bin/env bash
# Placed text and font previews on corpus files: "Placed by the runway" in
# Arial 10 placed into the box from 72,40 to 400,80 (left, bottom, right,
# top in points) of page 1 of pdflatex-4-pages.pdf reads back through
# pdftotext from that area, pdffonts lists an embedded Liberation Sans,
# qpdf --check passes and the old text stays; a preview of
# LiberationSans-Regular.ttf at 400 x 100 is a PNG of that size with dark
# pixels. A face named "../../x…" has its preview written inside the
# previews folder under a name of one path component. Bad input (an
# encrypted and a damaged file) gives a clear error, writes nothing and
# leaves the source as it was. Exits 77 (skipped) without the checkers.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
need_tools 77 pdftotext pdffonts pdfinfo qpdf python3

latex="$corpus/pdflatex-4-pages.pdf"
out="$work/placed.pdf"
"$pdfbench" place-text "$latex" "$out" 1 --box 80,72,40,400 --font Arial --size 10 \
  "Placed by the runway"
verdict "$(qpdf --check "$out" >/dev/null 2>&1 && echo 1 || echo 0) == 1" "qpdf --check"
height=$(pdfinfo -f 1 -l 1 "$out" | awk '/^Page +1 size:/ { print $6 }')
area=$(pdftotext -f 1 -l 1 -x 72 -y "$(awk "BEGIN { print int($height - 80) }")" -W 328 -H 40 \
  "$out" - | tr -s ' \n\f' ' ' | sed 's/^ //; s/ $//')
verdict "\"$area\" == \"Placed by the runway\"" "text of the area: \"$area\""
fonts=$(pdffonts -f 1 -l 1 "$out")
embedded=$(awk '/Liberation ?Sans/ && $(NF-4) == "yes" { n++ } END { print n + 0 }' <<<"$fonts")
verdict "$embedded >= 1" "embedded Liberation Sans on page 1: $embedded"
old=$(pdftotext -f 1 -l 1 "$latex" - | tr -d ' \n\f' | wc -c)
new=$(pdftotext -f 1 -l 1 "$out" - | tr -d ' \n\f' | wc -c)
verdict "$new >= $old + 17" "page 1 keeps its text: $old characters, now $new"

face=/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf
[[ -f $face ]] || face=$(find /usr/share/fonts -name LiberationSans-Regular.ttf | head -n 1)
[[ -f $face ]] || face="$root/resources/fonts/LiberationSans-Regular.ttf"
"$pdfbench" font-preview "$face" "$work/previews" --width 400 --height 100 >"$work/preview.txt"
png=$(sed -n 's/^preview=//p' "$work/preview.txt")
read -r w h dark < <(python3 - "$png" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n"
w, h, depth, kind = struct.unpack(">IIBB", data[16:26])
raw, at = b"", 8
while at < len(data):
    n, tag = struct.unpack(">I4s", data[at:at + 8])
    if tag == b"IDAT":
        raw += data[at + 8:at + 8 + n]
    at += 12 + n
px = {0: 1, 2: 3, 4: 2, 6: 4}[kind] * depth // 8
rows, prev, dark, stride = zlib.decompress(raw), bytearray(w * px), 0, w * px
for y in range(h):
    f, line = rows[y * (stride + 1)], bytearray(rows[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - px] if i >= px else 0
        b, c = prev[i], prev[i - px] if i >= px else 0
        p = a + b - c
        pred = [0, a, b, (a + b) // 2,
                a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else
                b if abs(p - b) <= abs(p - c) else c][f]
        line[i] = (line[i] + pred) & 255
    dark += sum(1 for x in range(w) if max(line[x * px:x * px + min(px, 3)]) < 128)
    prev = line
print(w, h, dark)
PY
)
verdict "$w == 400 && $h == 100" "preview $(basename "$png"): $w x $h"
verdict "$dark > 0" "dark pixels: $dark"

# Bad input: a clear error (exit status 1), or for the damaged file a
# placed copy after its repair; the inputs unchanged, nothing written
# beside the refused ones.
python3 - "$face" "$work/x.ttf" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
old, new = "Liberation Sans", "../../xxxxxxxxx"
data = data.replace(old.encode(), new.encode())
data = data.replace(old.encode("utf-16-be"), new.encode("utf-16-be"))
open(sys.argv[2], "wb").write(data)
PY
head -c 20000 "$latex" >"$work/damaged.pdf"
cp "$corpus/libreoffice-writer-password.pdf" "$work/encrypted.pdf"
inputs=("$work/x.ttf" "$work/damaged.pdf" "$work/encrypted.pdf" "$latex")
before=$(md5sum "${inputs[@]}")
run_bad() {
  local most=$1 status=0 text
  shift
  text=$("$@" 2>&1) || status=$?
  verdict "$status <= $most && $status != 2" \
    "$2 $(basename -- "$3"): status $status, $(grep -o 'error=[0-9]*.*' <<<"$text" | tail -n 1)"
}
"$pdfbench" font-preview "$work/x.ttf" "$work/previews" >/dev/null 2>&1 || true
hostile=$(find "$work/previews" -type f -name '*xxx*' -printf '%f\n')
verdict "\"$hostile\" == \".._.._xxxxxxxxx.png\"" "preview of the face named ../../x…: \"$hostile\" inside the folder"
run_bad 1 "$pdfbench" place-text "$work/encrypted.pdf" "$work/out1.pdf" 1 --box 80,72,40,400 \
  --font Arial --size 10 text
run_bad 1 "$pdfbench" place-text "$work/damaged.pdf" "$work/out2.pdf" 1 --box 80,72,40,400 \
  --font Arial --size 10 text
verdict "\"$(md5sum <<<"$before")\" == \"$(md5sum <<<"$(md5sum "${inputs[@]}")")\"" "inputs unchanged"
left=$(find "$work" -path "$work/previews" -prune -o \( -name 'out1.pdf' -o -name '*xxx*' -o -name '.*' \) -type f -print | wc -l)
verdict "$left == 0" "nothing written for the refused input: $left files"
extra=$(find "$work/previews" -type f | wc -l)
verdict "$extra == 2" "the previews folder holds the two previews: $extra"
exit "$failed"
