#!/usr/bin/env bash
# Picture export beside pdfimages: every image of the sample files written
# by "pdfbench picture-export" as PNG has the size "pdfimages -list" gives
# and the samples of "pdfimages -png" (exactly for Flate, LZW, CCITT and
# inline data, within 1 for DCT and ICCBased data), with the soft mask's
# samples as its alpha. cmyk-image.pdf gives RGB at 756 x 1008. The same
# images as TIFF are PackBits-coded and read through tiff2rgba as the PNG
# reads; as BMP they equal the PNG; as JPEG djpeg reads them within 30 dB
# PSNR of the PNG. grayscale-image.pdf (Indexed over DeviceGray) cannot be
# TIFF or BMP: 14 and no file. Bad input: data ending early give the
# decoder's error and no file; Width 0 gives 19 and no file.
# Exits 1 on any disagreement.
set -euo pipefail
pdfbench="${PDFBENCH:?}"
corpus="${CORPUS:?}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
agree=(python3 "$here/picture_export_agree.py")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "FAILED: $*"
  status=1
}

files=(base64image google-doc-document grayscale-image imagemagick-images imagemagick-CCITTFaxDecode
  inline-image pdflatex-image GeoTopo-komprimiert)

# One line per image of pdfimages -list: page, type, width, height, colour, enc.
list() { pdfimages -list "$1" | awk 'NR > 2 { print $1, $3, $4, $5, $6, $9 }'; }

for name in "${files[@]}" cmyk-image; do
  f="$corpus/$name.pdf"
  ref="$work/$name/ref" ours="$work/$name/png"
  mkdir -p "$ref" "$ours" "$work/$name/tiff" "$work/$name/bmp" "$work/$name/jpeg"
  pdfimages -png "$f" "$ref/i"
  for format in png tiff bmp jpeg; do
    "$pdfbench" picture-export "$f" "$work/$name/$format" --format "$format" \
      >"$work/$name/$format.txt" 2>&1 || true
  done
  if [[ $name == cmyk-image ]]; then
    got=$("${agree[@]}" png "$ours/1-1.png" 2>&1 || true)
    [[ $got == "756x1008 rgb" || $got == "756x1008 palette" ]] || fail "$name: $got"
    echo "$name 1-1 $got"
    continue
  fi
  # Walk pdfimages' rows: each image row is our next picture of its page;
  # a smask row belongs to the image before it.
  n=0 page=0 k=0
  declare -A alpha=()
  rows=()
  while read -r p type w h colour enc; do
    file=$(printf '%s/i-%03d.png' "$ref" "$n")
    n=$((n + 1))
    if [[ $type == smask ]]; then
      alpha[$((${#rows[@]} - 1))]="$file $enc"
      continue
    fi
    if [[ $p != "$page" ]]; then page=$p k=0; fi
    k=$((k + 1))
    rows+=("$p-$k $w $h $colour $enc $file")
  done < <(list "$f")
  for i in "${!rows[@]}"; do
    read -r id w h colour enc file <<<"${rows[$i]}"
    tolerance=0
    if [[ $enc == jpeg || $colour == icc ]]; then tolerance=1; fi
    line=$(grep "^$id " "$work/$name/png.txt" || true)
    [[ $line == "$id ${w}x$h result=0" ]] || fail "$name $id: '$line', pdfimages ${w}x$h"
    png="$ours/$id.png"
    if [[ ! -f $png ]]; then
      fail "$name $id: no PNG"
      continue
    fi
    mask=()
    if [[ -n ${alpha[$i]:-} ]]; then
      read -r maskfile maskenc <<<"${alpha[$i]}"
      mask=("$maskfile")
      if [[ $maskenc == jpeg ]]; then tolerance=1; fi
    fi
    got=$("${agree[@]}" same "$png" "$file" "$tolerance" "${mask[@]}") || fail "$name $id PNG: $got"
    echo "$name $id png ${w}x$h $enc/$colour $got"

    if [[ $name == grayscale-image ]]; then
      for format in tiff bmp; do
        line=$(grep "^$id " "$work/$name/$format.txt" || true)
        [[ $line == "$id ${w}x$h result=14" ]] || fail "$name $id $format: '$line', wanted 14"
        [[ ! -e $work/$name/$format/$id.$format ]] || fail "$name $id $format: file written"
      done
      continue
    fi
    tif="$work/$name/tiff/$id.tiff"
    if [[ -f $tif ]]; then
      tiffinfo "$tif" 2>/dev/null | grep -q "Compression Scheme: PackBits" || fail "$name $id: TIFF not PackBits"
      tiff2rgba -c none "$tif" "$work/rgba.tif"
      got=$("${agree[@]}" tiffpng "$work/rgba.tif" "$png") || fail "$name $id TIFF: $got"
      echo "$name $id tiff $got"
    else
      fail "$name $id: no TIFF ($(grep "^$id " "$work/$name/tiff.txt" || true))"
    fi
    bmp="$work/$name/bmp/$id.bmp"
    if [[ -f $bmp ]]; then
      got=$("${agree[@]}" same "$bmp" "$png" 0) || fail "$name $id BMP: $got"
      echo "$name $id bmp $got"
    else
      fail "$name $id: no BMP ($(grep "^$id " "$work/$name/bmp.txt" || true))"
    fi
    jpg="$work/$name/jpeg/$id.jpeg"
    if [[ -f $jpg ]]; then
      djpeg -pnm "$jpg" >"$work/decoded.pnm"
      got=$("${agree[@]}" psnr "$work/decoded.pnm" "$png" 30) || fail "$name $id JPEG: $got"
      echo "$name $id jpeg $got"
    else
      fail "$name $id: no JPEG ($(grep "^$id " "$work/$name/jpeg.txt" || true))"
    fi
  done
  unset alpha
done

# Bad input, made here: an image whose data end after half its rows, and
# one of width 0.
python3 - "$work" "$here" <<'EOF'
import sys, zlib
sys.path.insert(0, sys.argv[2])
from pdfmake import one_page_pdf
def image_pdf(width, height, data):
    body = zlib.compress(data)
    image = (b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
             b"/BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\nstream\n" % (width, height, len(body))
             + body + b"\nendstream")
    return one_page_pdf(b"q 100 0 0 100 0 0 cm /Im0 Do Q", page_extra=b"/Resources << /XObject << /Im0 5 0 R >> >>",
                        extra_objs=[image])
open(sys.argv[1] + "/short.pdf", "wb").write(image_pdf(40, 40, bytes(40 * 3 * 20)))
open(sys.argv[1] + "/zero.pdf", "wb").write(image_pdf(0, 40, bytes(40 * 3 * 40)))
EOF
for case in short:11 zero:19; do
  name=${case%%:*} want=${case#*:}
  mkdir -p "$work/$name"
  line=$("$pdfbench" picture-export "$work/$name.pdf" "$work/$name" --format png 2>/dev/null || true)
  echo "$name: $line"
  [[ $line == "1-1 "*"result=$want"* ]] || fail "$name: '$line', wanted result=$want"
  [[ -z $(ls -A "$work/$name") ]] || fail "$name: a file was left"
done
exit $status
