#!/usr/bin/env bash
# Hostile render inputs, each with its time and peak memory:
#  1. one stroked path of 1,000,000 segments (line width 0.2, points drawn
#     with Python's random.seed(1) in [10, 590] x [10, 830], page 612 x 842)
#     at 150 dpi: must finish in under 10 s with a peak RSS under 512 MB;
#  2. a page whose MediaBox is [0 0 0 0]: result 19 "zero height or width of
#     output" and no output file;
#  3. --dpi 1000000: result 28 at once;
#  4. page 75 of the vector-only GeoTopo file at 600 dpi RGB (a 104 MB
#     bitmap): peak RSS below 60 % of the bitmap;
#  5. dashes at 150 dpi, each with a peak RSS under 128 MB: one stroked path
#     of 10,000 segments (points as in 1) under "[0.01 0.01] 0 d 1 w" in
#     under 2 s; "[3 3] 0 d 2 w -10000000 400 m 10000000 420 l S" in under
#     0.5 s; a phase of 10^30, a line width of 10^30 (both written out in
#     digits) and "[-1 1] 0 d": result 0 at once (under 0.5 s);
#  6. one stroke of 100,000 short sub-paths (0.5 w; each a move and a line,
#     start points drawn with random.seed(3) as in 1, ends within 3 points)
#     at 150 dpi: under 3 s and 256 MB;
#  7. strokes reaching far off the page at 150 dpi, result 0 at once: a line
#     to x 1e9 (the engine holds page coordinates within +-1,000,000, so it
#     reaches the page edge) and one to x 999,999 (kept; beyond +-10,000 the
#     stroke takes the own route, not the anti-aliased one).
#  8. images: a 10,000 x 10,000 grey Flate image in a 100 pt box at 72 dpi
#     in under 2 s and 200 MB; an image matrix scaling by 10^7 in under
#     1 s; an image declaring 100,000 x 100,000 RGB samples with 10 bytes
#     of data: result 17 naming it, peak RSS under 64 MB, the page's other
#     objects drawn; JPEG and JPEG 2000 streams cut in half: what decodes
#     is drawn and the render goes on.
# 10. patterns and shadings at 72 dpi RGB, the page's black square drawn
#     beside them: a tiling pattern whose cell paints with the pattern
#     itself and one whose cell is 10^6 units a side, each in under 0.5 s
#     and 128 MB; a free-form mesh shading of 100,000 triangles (250
#     strips across the page) at 150 dpi in under 5 s.
#  9. text: Helvetica "W" at 3,000 pt at 300 dpi, under 1 s and 100 MB
#     (its glyph is far larger than one glyph bitmap may be); "abc" shown
#     at 20,000 sizes from 1.000 to 20.999 pt on one page at 150 dpi (a
#     stored font each in the glyph cache): peak RSS under 256 MB.
# 10. Type 3 fonts: a FontMatrix of [1 0 0 1 0 0] with a 1000 x 1000 glyph
#     box shown at 10 pt at 600 dpi (the glyph far larger than a char map
#     may be): under 2 s and 256 MB, the glyph drawn; a glyph procedure that
#     shows text in its own font, and one whose form paints itself: result
#     0, nothing drawn recursively, the rest of the page drawn.
# 11. transparency: 40 Form groups nested inside each other at opacity
#     0.9 each over a full letter page at 300 dpi: under 5 s and 512 MB, the
#     innermost square drawn; a soft mask whose group paints with the masked
#     object itself: result 0 at once, nothing drawn recursively, the page's
#     square drawn.
# PEERS=1 also times mutool draw on inputs 1, 5, 6 and 9, and pdftoppm on 6 and 9
# (pdftoppm needs minutes and gigabytes on 1, seconds and gigabytes on 5,
# and is left out there). Build first with ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
fail=0

# One 256 x 256 picture, as a JPEG by cjpeg and a JPEG 2000 codestream by
# opj_compress, for the cut image streams of input 8.
python3 -c '
import sys
rows = bytes(v for y in range(256) for x in range(256)
             for v in ((x * 7) % 256, (y * 5) % 256, ((x + y) * 3) % 256))
open(sys.argv[1], "wb").write(b"P6\n256 256\n255\n" + rows)' "$work/pic.ppm"
cjpeg -quality 85 "$work/pic.ppm" >"$work/pic.jpg"
opj_compress -i "$work/pic.ppm" -o "$work/pic.j2k" >/dev/null

PYTHONPATH="$root/bench" python3 - "$work" <<'PY'
import random, sys, zlib
from pdfmake import one_page_pdf
work = sys.argv[1]

# A one-page file; `image`, when given, is the dictionary entries and data
# of the image XObject /Im1.
def write(path, media, content, image=None):
    resources = b"/Resources << /XObject << /Im1 5 0 R >> >>" if image else b""
    extra = []
    if image:
        extra.append(b"<< /Type /XObject /Subtype /Image %s /Length %d >>\nstream\n"
                     % (image[0], len(image[1])) + image[1] + b"\nendstream")
    open(path, "wb").write(one_page_pdf(content, media, resources, extra, b"1.4"))

# One stroked path of the given number of segments, the points drawn with
# random.seed(1) in [10, 590] x [10, 830], after the graphics state.
def segments(path, count, state):
    random.seed(1)
    parts = [state]
    for i in range(count + 1):
        x, y = random.uniform(10, 590), random.uniform(10, 830)
        parts.append(b"%.2f %.2f %s" % (x, y, b"m" if i == 0 else b"l"))
    parts.append(b"S")
    write(path, b"0 0 612 842", b"\n".join(parts))

segments(work + "/segments.pdf", 1000000, b"0.2 w")
random.seed(3)
short = [b"0.5 w"]
for i in range(100000):
    x, y = random.uniform(10, 590), random.uniform(10, 830)
    short.append(b"%.2f %.2f m %.2f %.2f l" % (x, y, x + random.uniform(-3, 3), y + random.uniform(-3, 3)))
short.append(b"S")
write(work + "/short.pdf", b"0 0 612 842", b"\n".join(short))
write(work + "/far.pdf", b"0 0 612 842", b"2 w 10 10 m 1000000000 420 l 300 800 l S")
write(work + "/farkept.pdf", b"0 0 612 842", b"2 w 10 10 m 999999 420 l 300 800 l S")
write(work + "/empty.pdf", b"0 0 0 0", b"0 0 m 10 10 l S")
segments(work + "/dashes.pdf", 10000, b"[0.01 0.01] 0 d 1 w")
big = b"1" + b"0" * 30
write(work + "/longdash.pdf", b"0 0 612 842", b"[3 3] 0 d 2 w -10000000 400 m 10000000 420 l S")
write(work + "/phase.pdf", b"0 0 612 842", b"[3 3] " + big + b" d 2 w 10 10 m 500 700 l S")
write(work + "/width.pdf", b"0 0 612 842", big + b" w 10 10 m 500 700 l 590 20 l S")
write(work + "/negative.pdf", b"0 0 612 842", b"[-1 1] 0 d 2 w 10 10 m 500 700 l S")
write(work + "/plain.pdf", b"0 0 612 842", b"0 0 m 10 10 l S")

n = 10000
row = bytes((x * 255) // (n - 1) for x in range(n))
flate = zlib.compressobj(6)
data = b"".join(flate.compress(row) for _ in range(n)) + flate.flush()
square = b"0 g 20 20 60 60 re f q 100 0 0 100 100 100 cm /Im1 Do Q"
write(work + "/bigimage.pdf", b"0 0 200 200", b"q 100 0 0 100 50 50 cm /Im1 Do Q",
      (b"/Width %d /Height %d /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode"
       % (n, n), data))
write(work + "/scaled.pdf", b"0 0 200 200", b"q 10000000 0 0 10000000 -5000000 -5000000 cm /Im1 Do Q",
      (b"/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8", bytes([0, 80, 160, 240])))
write(work + "/declared.pdf", b"0 0 200 200", square,
      (b"/Width 100000 /Height 100000 /ColorSpace /DeviceRGB /BitsPerComponent 8", b"0123456789"))
for name, filt in (("pic.jpg", b"DCTDecode"), ("pic.j2k", b"JPXDecode")):
    whole = open(work + "/" + name, "rb").read()
    write(work + "/cut-" + name.replace(".", "-") + ".pdf", b"0 0 200 200", square,
          (b"/Width 256 /Height 256 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /" + filt,
           whole[:len(whole) // 2]))
helvetica = b"/Resources << /Font << /F1 5 0 R >> >>"
font = [b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"]
square_then = b"0 g 20 20 60 60 re f /Pattern cs /P0 scn 100 100 80 80 re f"
pattern_res = b"/Resources << /Pattern << /P0 5 0 R >> >>"
def tiling(entries, cell):
    return (b"<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 %s "
            b"/Resources << /Pattern << /P0 5 0 R >> >> /Length %d >>\nstream\n"
            % (entries, len(cell)) + cell + b"\nendstream")
open(work + "/selfpattern.pdf", "wb").write(one_page_pdf(
    square_then, b"0 0 200 200", pattern_res,
    [tiling(b"/BBox [0 0 8 8] /XStep 8 /YStep 8",
            b"1 0 0 rg 0 0 4 4 re f /Pattern cs /P0 scn 4 4 4 4 re f")]))
open(work + "/hugecell.pdf", "wb").write(one_page_pdf(
    square_then, b"0 0 200 200", pattern_res,
    [tiling(b"/BBox [0 0 1000000 1000000] /XStep 1000000 /YStep 1000000",
            b"1 0 0 rg 0 0 1000000 1000000 re f")]))
# 100,000 triangles in 250 strips of 400 across the page, each strip
# starting with three vertices of flag 0; 16-bit coordinates.
vertices = bytearray()
for row in range(250):
    for k in range(402):
        x, y = 10 + (k // 2) * 590 // 201, 100 + row * 24 // 10 + (k % 2) * 24 // 10
        vertices += bytes([0 if k < 3 else 1]) + x.to_bytes(2, "big") + y.to_bytes(2, "big") + \
            bytes([k % 256, row % 256, 128])
open(work + "/mesh.pdf", "wb").write(one_page_pdf(
    b"/S0 sh", b"0 0 612 792", b"/Resources << /Shading << /S0 5 0 R >> >>",
    [b"<< /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 "
     b"/BitsPerFlag 8 /Decode [0 65535 0 65535 0 1 0 1 0 1] /Length %d >>\nstream\n"
     % len(vertices) + bytes(vertices) + b"\nendstream"]))
open(work + "/bigw.pdf", "wb").write(
    one_page_pdf(b"BT /F1 3000 Tf -100 -200 Td (W) Tj ET", b"0 0 612 792", helvetica, font))
sizes = []
for i in range(20000):
    x, y = 20 + (i % 40) * 14, 20 + (i // 40) * 1.5
    sizes.append(b"/F1 %.3f Tf 1 0 0 1 %.2f %.2f Tm (abc) Tj" % (1 + i / 1000.0, x, y))
open(work + "/sizes.pdf", "wb").write(
    one_page_pdf(b"BT " + b" ".join(sizes) + b" ET", b"0 0 612 792", helvetica, font))

# Type 3 fonts (object 5, its glyph procedures from 6 on) over a square.
def type3(path, matrix, procs, show):
    names = b" ".join(b"/g%d %d 0 R" % (i, 6 + i) for i in range(len(procs)))
    font = (b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [%s] "
            b"/CharProcs << %s >> /Encoding << /Differences [97 %s] >> /FirstChar 97 "
            b"/LastChar %d /Widths [%s] /Resources << /Font << /T3 5 0 R >> "
            b"/XObject << /Fm 20 0 R >> >> >>"
            % (matrix, names, b" ".join(b"/g%d" % i for i in range(len(procs))),
               96 + len(procs), b" ".join(b"1000" for _ in procs)))
    objs = [font] + [b"<< /Length %d >>\nstream\n" % len(p) + p + b"\nendstream" for p in procs]
    objs += [b""] * (15 - len(objs))
    form = b"/Fm Do"
    objs.append(b"<< /Type /XObject /Subtype /Form /BBox [0 0 1000 1000] /Resources << "
                b"/XObject << /Fm 20 0 R >> >> /Length %d >>\nstream\n" % len(form) + form +
                b"\nendstream")
    objs = [o if o else b"null" for o in objs]
    content = b"0 g 20 20 60 60 re f BT /T3 10 Tf 0 g 100 100 Td (" + show + b") Tj ET"
    open(path, "wb").write(one_page_pdf(content, b"0 0 200 200",
                                        b"/Resources << /Font << /T3 5 0 R >> >>", objs))

type3(work + "/t3big.pdf", b"1 0 0 1 0 0", [b"1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f"], b"a")
type3(work + "/t3self.pdf", b"0.001 0 0 0.001 0 0",
      [b"1000 0 0 0 1000 1000 d1 BT /T3 1000 Tf (a) Tj ET 0 0 500 500 re f"], b"a")
type3(work + "/t3form.pdf", b"0.001 0 0 0.001 0 0",
      [b"1000 0 0 0 1000 1000 d1 /Fm Do 0 0 500 500 re f"], b"a")

# Form XObjects 5 on: each a transparency group over the whole page.
def form(content, resources):
    return (b"<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] "
            b"/Group << /S /Transparency >> /Resources << %s >> /Length %d >>\nstream\n"
            % (resources, len(content)) + content + b"\nendstream")
nested = []
for i in range(40):
    inner = b"0 g 100 100 412 592 re f" if i == 39 else b"/H gs /F Do"
    xobject = b"" if i == 39 else b" /XObject << /F %d 0 R >>" % (6 + i)
    nested.append(form(b"0.9 0.9 1 rg 0 0 612 792 re f " + inner,
                       b"/ExtGState << /H << /ca 0.9 >> >>" + xobject))
open(work + "/nested.pdf", "wb").write(one_page_pdf(
    b"/H gs /F Do", b"0 0 612 792",
    b"/Resources << /ExtGState << /H << /ca 0.9 >> >> /XObject << /F 5 0 R >> >>", nested))
# The mask's group (6) draws the form (5) that is drawn under the mask; the
# form sets the mask again inside.
mask_gs = b"/ExtGState << /M << /SMask << /S /Luminosity /G 6 0 R >> >> >>"
open(work + "/selfmask.pdf", "wb").write(one_page_pdf(
    b"/M gs /F Do 0 g 20 20 60 60 re f", b"0 0 200 200",
    b"/Resources << " + mask_gs + b" /XObject << /F 5 0 R >> >>",
    [form(b"1 0 0 rg 100 100 80 80 re f /M gs 0 0 1 rg 110 110 20 20 re f", mask_gs),
     form(b"/F Do 1 g 0 0 200 200 re f", b"/XObject << /F 5 0 R >>")]))
PY

# Runs the command under GNU time; prints its line, "seconds" and "peak MB".
measure() {
  local label=$1; shift
  /usr/bin/time -o "$work/time.txt" -f '%e %M' "$@" >"$work/out.txt" 2>"$work/err.txt" || true
  local line secs kb
  line=$(tail -1 "$work/time.txt")
  secs=${line% *} kb=${line#* }
  printf '%-34s %8.2f s %8.1f MB  %s\n' "$label" "$secs" "$(echo "$kb / 1024" | bc -l)" \
    "$(head -c 200 "$work/out.txt" | tr '\n' ' ')"
  LAST_SECS=$secs LAST_KB=$kb
}

measure "1e6 segments at 150 dpi" "$pdfbench" render "$work/segments.pdf" 1 --dpi 150 \
  --format png --out "$work/segments.png"
if ! awk -v s="$LAST_SECS" -v k="$LAST_KB" 'BEGIN { exit !(s < 10 && k < 512 * 1024) }'; then
  echo "  FAIL: 10 s and 512 MB are the limits"; fail=1
fi
grep -q "result=0" "$work/out.txt" || { echo "  FAIL: render did not succeed"; fail=1; }
if [[ ${PEERS:-0} == 1 ]]; then
  measure "  mutool draw, same page" mutool draw -q -r 150 -o "$work/m.png" "$work/segments.pdf" 1
fi

measure "MediaBox [0 0 0 0]" "$pdfbench" render "$work/empty.pdf" 1 --dpi 72 \
  --out "$work/empty.png"
grep -q "result=19 zero height or width of output" "$work/out.txt" || { echo "  FAIL: not 19"; fail=1; }
[[ ! -e $work/empty.png ]] || { echo "  FAIL: a file was left"; fail=1; }

measure "--dpi 1000000" "$pdfbench" render "$work/plain.pdf" 1 --dpi 1000000 \
  --out "$work/huge.png"
grep -q "result=28" "$work/out.txt" || { echo "  FAIL: not 28"; fail=1; }
awk -v s="$LAST_SECS" 'BEGIN { exit !(s < 1) }' || { echo "  FAIL: not at once"; fail=1; }

# dash: LABEL FILE SECONDS: renders at 150 dpi; result 0 within the time
# and 128 MB.
dash() {
  measure "$1" "$pdfbench" render "$work/$2.pdf" 1 --dpi 150 --out "$work/$2.png"
  grep -q "result=0" "$work/out.txt" || { echo "  FAIL: render did not succeed"; fail=1; }
  if ! awk -v s="$LAST_SECS" -v k="$LAST_KB" -v t="$3" 'BEGIN { exit !(s < t && k < 128 * 1024) }'
  then
    echo "  FAIL: $3 s and 128 MB are the limits"; fail=1
  fi
  if [[ ${PEERS:-0} == 1 ]]; then
    measure "  mutool draw, same page" mutool draw -q -r 150 -o "$work/m.png" "$work/$2.pdf" 1
  fi
}
dash "10,000 segments [0.01 0.01] 0 d" dashes 2
dash "[3 3] dashes 2e7 points long" longdash 0.5
dash "dash phase 10^30" phase 0.5
dash "line width 10^30" width 0.5
dash "[-1 1] 0 d" negative 0.5

measure "100,000 short sub-paths" "$pdfbench" render "$work/short.pdf" 1 --dpi 150 \
  --out "$work/short.png"
grep -q "result=0" "$work/out.txt" || { echo "  FAIL: render did not succeed"; fail=1; }
if ! awk -v s="$LAST_SECS" -v k="$LAST_KB" 'BEGIN { exit !(s < 3 && k < 256 * 1024) }'; then
  echo "  FAIL: 3 s and 256 MB are the limits"; fail=1
fi
if [[ ${PEERS:-0} == 1 ]]; then
  measure "  pdftoppm, same page" pdftoppm -r 150 -png "$work/short.pdf" "$work/p"
  measure "  mutool draw, same page" mutool draw -q -r 150 -o "$work/m.png" "$work/short.pdf" 1
fi
# far LABEL FILE: renders at 150 dpi; result 0 at once.
far() {
  measure "$1" "$pdfbench" render "$work/$2.pdf" 1 --dpi 150 --out "$work/$2.png"
  grep -q "result=0" "$work/out.txt" || { echo "  FAIL: render did not succeed"; fail=1; }
  awk -v s="$LAST_SECS" 'BEGIN { exit !(s < 1) }' || { echo "  FAIL: not at once"; fail=1; }
}
far "stroke to x 1e9" far
far "stroke to x 999,999" farkept

geo="$corpus/GeoTopo-komprimiert.pdf"
if [[ -f $geo ]]; then
  gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dFILTERTEXT -dFILTERIMAGE -o "$work/geo-vec.pdf" "$geo"
  measure "page 75 at 600 dpi RGB" "$pdfbench" render "$work/geo-vec.pdf" 75 --dpi 600 \
    --format raw --out "$work/p75.raw"
  bitmap=$(( 4961 * 7016 * 3 / 1024 ))
  printf '  peak is %.0f %% of the %d MB bitmap\n' "$(echo "100 * $LAST_KB / $bitmap" | bc -l)" \
    $(( bitmap / 1024 ))
  awk -v k="$LAST_KB" -v b="$bitmap" 'BEGIN { exit !(k < 0.6 * b) }' || { echo "  FAIL: 60 %"; fail=1; }
fi

# image LABEL FILE SECONDS MB: renders at 72 dpi RGB into raw rows; within
# the time and the peak.
image() {
  measure "$1" "$pdfbench" render "$work/$2.pdf" 1 --dpi 72 --device 5 --format raw \
    --out "$work/$2.raw"
  if ! awk -v s="$LAST_SECS" -v k="$LAST_KB" -v t="$3" -v m="$4" \
      'BEGIN { exit !(s < t && k < m * 1024) }'; then
    echo "  FAIL: $3 s and $4 MB are the limits"; fail=1
  fi
  if [[ ${PEERS:-0} == 1 ]]; then
    measure "  pdftoppm, same page" pdftoppm -r 72 "$work/$2.pdf" "$work/p"
    measure "  mutool draw, same page" mutool draw -q -r 72 -o "$work/m.png" "$work/$2.pdf" 1
  fi
}
# The grey byte of raw RGB pixel (x, y) of a 200-pixel-wide page.
pixel() { od -An -tu1 -j $(( ($2 * 200 + $1) * 3 )) -N3 "$work/$3.raw" | xargs; }

image "10,000 x 10,000 grey Flate image" bigimage 2 200
grep -q "result=0" "$work/out.txt" || { echo "  FAIL: render did not succeed"; fail=1; }
image "image matrix scaling by 10^7" scaled 1 128
grep -q "result=0" "$work/out.txt" || { echo "  FAIL: render did not succeed"; fail=1; }
image "100,000 x 100,000 RGB, 10 bytes" declared 1 64
grep -q "result=17 The image /Im1 (object 5) could not be drawn" "$work/out.txt" ||
  { echo "  FAIL: not 17 naming the image"; fail=1; }
[[ $(pixel 50 150 declared) == "0 0 0" ]] || { echo "  FAIL: the square is missing"; fail=1; }
for cut in cut-pic-jpg cut-pic-j2k; do
  image "$cut: the stream cut in half" $cut 1 128
  grep -q "result=\(0\|17\)" "$work/out.txt" || { echo "  FAIL: the render stopped"; fail=1; }
  [[ $(pixel 50 150 $cut) == "0 0 0" ]] || { echo "  FAIL: the square is missing"; fail=1; }
  echo "  top row of the image: $(pixel 150 1 $cut); row 99: $(pixel 150 99 $cut)"
done
for case in "selfpattern:pattern painting with itself" "hugecell:pattern cell of 10^6 units"; do
  image "${case#*:}" "${case%%:*}" 0.5 128
  grep -q "result=" "$work/out.txt" || { echo "  FAIL: no result"; fail=1; }
  [[ $(pixel 50 150 ${case%%:*}) == "0 0 0" ]] || { echo "  FAIL: the square is missing"; fail=1; }
done
measure "mesh of 100,000 triangles, 150 dpi" "$pdfbench" render "$work/mesh.pdf" 1 --dpi 150 \
  --format raw --out "$work/mesh.raw"
grep -q "result=0" "$work/out.txt" || { echo "  FAIL: render did not succeed"; fail=1; }
awk -v s="$LAST_SECS" 'BEGIN { exit !(s < 5) }' || { echo "  FAIL: 5 s is the limit"; fail=1; }
if [[ ${PEERS:-0} == 1 ]]; then
  measure "  mutool draw, same page" mutool draw -q -r 150 -o "$work/m.png" "$work/mesh.pdf" 1
fi
measure "Helvetica W at 3,000 pt, 300 dpi" "$pdfbench" render "$work/bigw.pdf" 1 --dpi 300 \
  --out "$work/bigw.png"
grep -q "result=0" "$work/out.txt" || { echo "  FAIL: render did not succeed"; fail=1; }
if ! awk -v s="$LAST_SECS" -v k="$LAST_KB" 'BEGIN { exit !(s < 1 && k < 100 * 1024) }'; then
  echo "  FAIL: 1 s and 100 MB are the limits"; fail=1
fi
if [[ ${PEERS:-0} == 1 ]]; then
  measure "  pdftoppm, same page" pdftoppm -r 300 -png "$work/bigw.pdf" "$work/p"
  measure "  mutool draw, same page" mutool draw -q -r 300 -o "$work/m.png" "$work/bigw.pdf" 1
fi
measure "abc at 20,000 sizes, 150 dpi" "$pdfbench" render "$work/sizes.pdf" 1 --dpi 150 \
  --out "$work/sizes.png"
grep -q "result=0" "$work/out.txt" || { echo "  FAIL: render did not succeed"; fail=1; }
awk -v k="$LAST_KB" 'BEGIN { exit !(k < 256 * 1024) }' || { echo "  FAIL: 256 MB"; fail=1; }
if [[ ${PEERS:-0} == 1 ]]; then
  measure "  pdftoppm, same page" pdftoppm -r 150 -png "$work/sizes.pdf" "$work/p"
  measure "  mutool draw, same page" mutool draw -q -r 150 -o "$work/m.png" "$work/sizes.pdf" 1
fi
measure "Type 3, FontMatrix 1, 600 dpi" "$pdfbench" render "$work/t3big.pdf" 1 --dpi 600 \
  --device 5 --format raw --out "$work/t3big.raw"
grep -q "result=0" "$work/out.txt" || { echo "  FAIL: render did not succeed"; fail=1; }
if ! awk -v s="$LAST_SECS" -v k="$LAST_KB" 'BEGIN { exit !(s < 2 && k < 256 * 1024) }'; then
  echo "  FAIL: 2 s and 256 MB are the limits"; fail=1
fi
# The glyph covers the page from (100, 100) up: raw pixel (1500, 100).
[[ $(od -An -tu1 -j $(( (100 * 1667 + 1500) * 3 )) -N3 "$work/t3big.raw" | xargs) == "0 0 0" ]] ||
  { echo "  FAIL: the glyph is missing"; fail=1; }
if [[ ${PEERS:-0} == 1 ]]; then
  measure "  pdftoppm, same page" pdftoppm -r 600 -png "$work/t3big.pdf" "$work/p"
fi
for t3 in t3self t3form; do
  measure "Type 3 $t3" "$pdfbench" render "$work/$t3.pdf" 1 --dpi 150 --device 5 --format raw \
    --out "$work/$t3.raw"
  grep -q "result=0" "$work/out.txt" || { echo "  FAIL: render did not succeed"; fail=1; }
  awk -v s="$LAST_SECS" 'BEGIN { exit !(s < 1) }' || { echo "  FAIL: not at once"; fail=1; }
  # The square at (20, 20) and the glyph's own square at (100, 100) up.
  [[ $(od -An -tu1 -j $(( (360 * 417 + 80) * 3 )) -N3 "$work/$t3.raw" | xargs) == "0 0 0" ]] ||
    { echo "  FAIL: the page's square is missing"; fail=1; }
  [[ $(od -An -tu1 -j $(( (200 * 417 + 215) * 3 )) -N3 "$work/$t3.raw" | xargs) == "0 0 0" ]] ||
    { echo "  FAIL: the glyph is missing"; fail=1; }
done
measure "40 nested groups at 0.9, 300 dpi" "$pdfbench" render "$work/nested.pdf" 1 --dpi 300 \
  --device 5 --format raw --out "$work/nested.raw"
grep -q "result=0" "$work/out.txt" || { echo "  FAIL: render did not succeed"; fail=1; }
if ! awk -v s="$LAST_SECS" -v k="$LAST_KB" 'BEGIN { exit !(s < 5 && k < 512 * 1024) }'; then
  echo "  FAIL: 5 s and 512 MB are the limits"; fail=1
fi
# The innermost square at page point (306, 396): 1275 pixels in, row 1650.
centre=$(od -An -tu1 -j $(( (1650 * 2550 + 1275) * 3 )) -N3 "$work/nested.raw" | xargs)
echo "  centre pixel: $centre"
[[ $centre != "255 255 255" ]] || { echo "  FAIL: the innermost square is missing"; fail=1; }
if [[ ${PEERS:-0} == 1 ]]; then
  measure "  pdftoppm, same page" pdftoppm -r 300 -png "$work/nested.pdf" "$work/p"
  measure "  mutool draw, same page" mutool draw -q -r 300 -o "$work/m.png" "$work/nested.pdf" 1
fi
measure "soft mask painting with the masked object" "$pdfbench" render "$work/selfmask.pdf" 1 \
  --dpi 72 --device 5 --format raw --out "$work/selfmask.raw"
grep -q "result=0" "$work/out.txt" || { echo "  FAIL: render did not succeed"; fail=1; }
awk -v s="$LAST_SECS" 'BEGIN { exit !(s < 1) }' || { echo "  FAIL: not at once"; fail=1; }
[[ $(pixel 50 150 selfmask) == "0 0 0" ]] || { echo "  FAIL: the square is missing"; fail=1; }
exit $fail
