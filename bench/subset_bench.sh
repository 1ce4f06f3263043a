#!/usr/bin/env bash
# Fonts cut down to the glyphs a document uses ("pdfbench subset").
#
# 1. A page made here with DejaVu Sans and Liberation Serif embedded whole
#    as simple TrueType fonts, showing "Álvaro café": after "subset --all"
#    each program is under 5 % of its size, pdffonts says sub yes, pdftotext
#    is unchanged, pdftoppm gives the same pixels at 72 and 150 dpi and
#    qpdf --check passes.
# 2. The sample files (--all, --font DejaVuSans for pdfkit.pdf, --font CMR10
#    for the CFF fonts of GeoTopo-komprimiert.pdf): each program's size
#    before and after (none may grow by more than 1,024 bytes), sub yes for
#    every TrueType and CID CFF font, the same text and the same pixels at
#    72 dpi. GeoTopo-komprimiert.pdf with --all, whose pages are then all
#    written again, against the pages written again without a font change:
#    the same pixels on every page, the pdftotext lines that differ.
# 3. Speed: "subset --all" of the page of 1 against gs -sDEVICE=pdfwrite
#    (which also subsets), best of `rounds`, the two taking turns.
# Build first with ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"

dejavu=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
liberation=/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf
python3 - "$root/bench" "$work/faces.pdf" "$dejavu" "$liberation" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from pdfmake import classic_pdf
out, progs = sys.argv[2], [open(p, "rb").read() for p in sys.argv[3:]]
objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"]
fonts, content, extra = b"", b"", []
names = [b"DejaVuSans", b"LiberationSerif"]
base = 5
for i, p in enumerate(progs):
    f, d, s = base + 3 * i, base + 3 * i + 1, base + 3 * i + 2
    widths = b" ".join([b"600"] * 224)
    extra += [b"<< /Type /Font /Subtype /TrueType /BaseFont /" + names[i] +
              b" /Encoding /WinAnsiEncoding /FirstChar 32 /LastChar 255 /Widths [" + widths +
              b"] /FontDescriptor %d 0 R >>" % d,
              b"<< /Type /FontDescriptor /FontName /" + names[i] +
              b" /Flags 32 /FontBBox [-1000 -300 2000 1000] /ItalicAngle 0 /Ascent 900"
              b" /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 %d 0 R >>" % s,
              b"<< /Length %d /Length1 %d >>\nstream\n" % (len(p), len(p)) + p + b"\nendstream"]
    fonts += b"/F%d %d 0 R " % (i + 1, f)
    content += b"BT /F%d 24 Tf 20 %d Td (\\301lvaro caf\\351) Tj ET\n" % (i + 1, 120 - 50 * i)
objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 160] /Contents 4 0 R"
            b" /Resources << /Font << " + fonts + b">> >> >>")
objs.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
objs += extra
data = classic_pdf(objs)
open(out, "wb").write(data)
PY

same_pixels() {  # IN OUT DPI
  pdftoppm -r "$3" "$1" >"$work/a.ppm" 2>/dev/null
  pdftoppm -r "$3" "$2" >"$work/b.ppm" 2>/dev/null
  cmp -s "$work/a.ppm" "$work/b.ppm"
}
sub_column() {  # FILE [NAME]: the sub column of the embedded TrueType and CID CFF fonts (named NAME)
  pdffonts "$1" | tail -n +3 | grep -e TrueType -e "CID Type 0C" | grep -e "${2:-}" |
    awk '$(NF-4) == "yes" { print $(NF-3) }' | sort -u | tr '\n' ' '
}

echo "1. installed faces embedded whole"
"$pdfbench" subset "$work/faces.pdf" "$work/faces-sub.pdf" --all | tee "$work/faces.txt"
while read -r _ name before _ after _; do
  verdict "$after * 20 < $before" "   ${name%:} under 5 %"
done < <(grep '^font ' "$work/faces.txt")
verdict "\"$(sub_column "$work/faces-sub.pdf")\" == \"yes \"" "   pdffonts sub yes"
verdict "\"$(pdftotext -q "$work/faces.pdf" - | md5sum)\" == \"$(pdftotext -q "$work/faces-sub.pdf" - | md5sum)\"" "   text unchanged"
for dpi in 72 150; do
  if same_pixels "$work/faces.pdf" "$work/faces-sub.pdf" $dpi; then echo "   pixels at $dpi dpi ok"; else echo "   pixels at $dpi dpi FAILED"; failed=1; fi
done
if qpdf --check "$work/faces-sub.pdf" >/dev/null 2>&1; then echo "   qpdf --check ok"; else echo "   qpdf --check FAILED"; failed=1; fi

echo "2. sample files"
sample() {  # FILE ARGS...: with --font NAME only that font must be a subset
  local f=$1 in="$corpus/$1" out="$work/s-$1" only=""
  shift
  [[ ${1:-} == --font ]] && only="+$2 "
  [[ -f $in ]] || { echo "   $f missing"; return; }
  "$pdfbench" subset "$in" "$out" "$@" >"$work/s.txt" || { echo "   $f: subset FAILED"; cat "$work/s.txt"; failed=1; return; }
  echo "   $f ($*):"
  while read -r _ name before _ after _; do
    echo "      $name $before -> $after bytes"
    verdict "$after <= $before + 1024" "      ${name%:} grows at most 1,024 bytes:"
  done < <(grep '^font ' "$work/s.txt")
  local sub
  sub=$(sub_column "$out" "$only" || true)  # none for files without TrueType fonts
  [[ -z $sub || $sub == "yes " ]] && echo "      pdffonts sub yes ok" || { echo "      pdffonts sub FAILED ($sub)"; failed=1; }
  verdict "\"$(pdftotext -q "$in" - | md5sum)\" == \"$(pdftotext -q "$out" - | md5sum)\"" "      text unchanged"
  if same_pixels "$in" "$out" 72; then echo "      pixels at 72 dpi ok"; else echo "      pixels at 72 dpi FAILED"; failed=1; fi
  qpdf --check "$out" >/dev/null 2>&1 && echo "      qpdf --check ok" || { echo "      qpdf --check FAILED"; failed=1; }
}
sample 002-trivial-libre-office-writer.pdf --all
sample libre-office-link.pdf --all
sample libreoffice-form.pdf --all
sample reportlab-overlay.pdf --all
sample pdfkit.pdf --font DejaVuSans
# Simple CFF fonts become CID fonts of their glyphs, their pages' text
# written again in two-byte codes; Type 1 programs are not converted and
# keep their size.
sample GeoTopo-komprimiert.pdf --font CMR10
sample pdflatex-4-pages.pdf --all

# A file whose pages are all written again: measured against the same pages
# written by "pdfbench rewrite" without a font change (the page writer's own
# differences from the source are reported, not judged here).
rewritten() {  # FILE: --all
  local f=$1 in="$corpus/$1" out="$work/s-$1" base="$work/r-$1"
  [[ -f $in ]] || { echo "   $f missing"; return; }
  "$pdfbench" subset "$in" "$out" --all >"$work/s.txt" || { echo "   $f: subset FAILED"; failed=1; return; }
  "$pdfbench" rewrite "$in" "$base" >/dev/null || { echo "   $f: rewrite FAILED"; failed=1; return; }
  echo "   $f (--all, pages written again):"
  local n=0 grown=0
  while read -r _ name before _ after _; do
    n=$((n + 1))
    (( after > before + 1024 )) && { echo "      ${name%:} $before -> $after bytes grows FAILED"; failed=1; }
    grown=$((grown + after - before))
  done < <(grep '^font ' "$work/s.txt")
  echo "      $n programs, together $grown bytes more or less"
  local sub
  sub=$(sub_column "$out" || true)
  [[ $sub == "yes " ]] && echo "      pdffonts sub yes ok" || { echo "      pdffonts sub FAILED ($sub)"; failed=1; }
  local pages differ=0
  pages=$(pdfinfo "$in" | awk '/^Pages:/ { print $2 }')
  for ((p = 1; p <= pages; p++)); do
    cmp -s <(pdftoppm -r 72 -f $p -l $p "$base" 2>/dev/null) <(pdftoppm -r 72 -f $p -l $p "$out" 2>/dev/null) || differ=$((differ + 1))
  done
  verdict "$differ == 0" "      pixels at 72 dpi as the rewritten pages ($pages pages):"
  lines() { diff <(pdftotext -q "$1" -) <(pdftotext -q "$2" -) | grep -c '^[<>]' || true; }
  echo "      pdftotext lines differing: from the rewritten pages $(lines "$base" "$out"), rewritten pages from the source $(lines "$in" "$base")"
  qpdf --check "$out" >/dev/null 2>&1 && echo "      qpdf --check ok" || { echo "      qpdf --check FAILED"; failed=1; }
}
rewritten GeoTopo-komprimiert.pdf

[[ ${SKIP_SPEED:-} ]] && exit $failed
echo "3. speed against gs"
ours() { "$pdfbench" subset "$1" "$work/o.pdf" --all; }
gs_pdfwrite() { gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -o "$work/g.pdf" "$1"; }
read -r o p < <(compare ours gs_pdfwrite "$work/faces.pdf")
awk -v o="$o" -v p="$p" 'BEGIN { printf "   subset --all %8.4f s   gs pdfwrite %8.4f s   ratio %.3f\n", o, p, o / p }'
verdict "$o <= $p" "   at most 1.0x"
exit $failed
