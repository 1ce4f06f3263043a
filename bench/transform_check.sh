#!/usr/bin/env bash
# Moves, scales, flips and undoes page objects with "pdfbench edit" and
# checks the written files with independent tools, printing each figure:
#  - a test page (tiling pattern without Matrix, shading pattern with one,
#    sh in a clip, an image, a dashed curve, a polygon), everything selected:
#    "move 100 50" renders (pdftoppm, 72 dpi) as the input shifted by
#    (100, -50) px, "scale 2 2 0 0" at 72 dpi as the input at 144 dpi;
#  - GeoTopo-komprimiert.pdf made text-free (gs -dFILTERTEXT), pages 16, 24,
#    41: "move 72 0" renders as the input shifted by 72 px;
#  - undo: "scale 2 2 0 0, undo all" on text-free pages 41, 44, 75 writes
#    content streams byte-identical to "pdfbench rewrite"'s; "move 72 0,
#    undo all" on pages 16, 24 renders as the rewrite;
#  - "flip" on GeoTopo made vector-only (-dFILTERTEXT -dFILTERIMAGE), pages
#    41, 75, 86, renders as the input mirrored;
#  - "pdfbench widgets" agrees with qpdf --json on the form samples;
#  - bad input writes nothing; a path of 1,000,000 segments moved and saved.
# Each line ends "ok" or "FAILED"; the exit status is 1 when one failed.
# Build first with ./scripts/build.sh release (or set PDFBENCH).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
here="$(dirname "${BASH_SOURCE[0]}")"
render() { pdftoppm -r "$2" -singlefile "$1" "$3" 2>/dev/null && echo "$3.ppm"; }
# The share of pixels off by more than 32 and the mean difference.
share() { awk '{ gsub(/[(]/, "", $5); print $5 }' <<<"$1"; }
mean() { awk '{ print $NF }' <<<"$1"; }
edit() { "$pdfbench" edit "$@" | tail -n 1; }
all="select -10000 -10000 10000 10000"

python3 "$here/make_transform_page.py" "$work/page.pdf"
[[ $(edit "$work/page.pdf" "$work/moved.pdf" 1 $all move 100 50) == result=0 ]]
qpdf --check "$work/moved.pdf" >/dev/null
r=$(python3 "$here/ppm_compare.py" "$(render "$work/page.pdf" 72 "$work/in")" \
    "$(render "$work/moved.pdf" 72 "$work/out")" --shift 100 -50)
verdict "$(share "$r") <= 0.1" "test page, move 100 50: $r"
[[ $(edit "$work/page.pdf" "$work/scaled.pdf" 1 $all scale 2 2 0 0) == result=0 ]]
qpdf --check "$work/scaled.pdf" >/dev/null
r=$(python3 "$here/ppm_compare.py" "$(render "$work/page.pdf" 144 "$work/in144")" \
    "$(render "$work/scaled.pdf" 72 "$work/out")" --crop 612 792)
verdict "$(share "$r") <= 0.5" "test page, scale 2 2 0 0 (72 dpi against 144 dpi): $r"

geo="$work/geo-notext.pdf"
gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dFILTERTEXT -o "$geo" "$corpus/GeoTopo-komprimiert.pdf"
vec="$work/geo-vector.pdf"
gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dFILTERTEXT -dFILTERIMAGE -o "$vec" \
  "$corpus/GeoTopo-komprimiert.pdf"
one() { qpdf --empty --pages "$1" "$2" -- "$3"; }
# The content stream of the first page, filtered.
content() {
  local obj
  obj=$(qpdf --show-pages "$1" | awk '/content:/ { getline; print $1; exit }')
  qpdf --show-object="$obj" --filtered-stream-data "$1"
}

for p in 16 24 41; do
  one "$geo" "$p" "$work/g$p.pdf"
  [[ $(edit "$work/g$p.pdf" "$work/g$p-moved.pdf" 1 $all move 72 0) == result=0 ]]
  r=$(python3 "$here/ppm_compare.py" "$(render "$work/g$p.pdf" 72 "$work/in")" \
      "$(render "$work/g$p-moved.pdf" 72 "$work/out")" --shift 72 0)
  verdict "$(share "$r") <= 0.1" "GeoTopo text-free page $p, move 72 0: $r"
done

for p in 41 44 75; do
  one "$geo" "$p" "$work/u$p.pdf"
  "$pdfbench" rewrite "$work/u$p.pdf" "$work/u$p-rewrite.pdf" >/dev/null
  [[ $(edit "$work/u$p.pdf" "$work/u$p-undone.pdf" 1 $all scale 2 2 0 0 undo all) == result=0 ]]
  if cmp -s <(content "$work/u$p-rewrite.pdf") <(content "$work/u$p-undone.pdf"); then
    echo "GeoTopo text-free page $p, scale 2 2 0 0, undo all: content identical to the rewrite's ok"
  else
    echo "GeoTopo text-free page $p, scale 2 2 0 0, undo all: content differs from the rewrite's FAILED"
    failed=1
  fi
done
for p in 16 24; do
  one "$geo" "$p" "$work/u$p.pdf"
  "$pdfbench" rewrite "$work/u$p.pdf" "$work/u$p-rewrite.pdf" >/dev/null
  [[ $(edit "$work/u$p.pdf" "$work/u$p-undone.pdf" 1 $all move 72 0 undo all) == result=0 ]]
  r=$(python3 "$here/ppm_compare.py" "$(render "$work/u$p-rewrite.pdf" 72 "$work/in")" \
      "$(render "$work/u$p-undone.pdf" 72 "$work/out")")
  verdict "$(share "$r") == 0" "GeoTopo text-free page $p, move 72 0, undo all, against the rewrite: $r"
done

for p in 41 75 86; do
  one "$vec" "$p" "$work/v$p.pdf"
  [[ $(edit "$work/v$p.pdf" "$work/v$p-flipped.pdf" 1 flip) == result=0 ]]
  r=$(python3 "$here/ppm_compare.py" "$(render "$work/v$p.pdf" 72 "$work/in")" \
      "$(render "$work/v$p-flipped.pdf" 72 "$work/out")" --mirror)
  verdict "$(mean "$r") <= 2 && $(share "$r") <= 1.5" "GeoTopo vector-only page $p, flip: $r"
done

for f in libreoffice-form.pdf pdflatex-forms.pdf; do
  "$pdfbench" widgets "$corpus/$f" >"$work/ours.txt"
  qpdf --json "$corpus/$f" >"$work/peer.json"
  r=$(python3 "$here/widgets_agree.py" "$work/peer.json" "$work/ours.txt")
  verdict "$(head -n 1 <<<"$r" | awk '{ print ($2 == $4) }')" "$f widgets: $r"
done

for bad in "scale 0 0 0 0" "move nan 0"; do
  rm -f "$work/bad.pdf"
  out=$(edit "$corpus/pdflatex-4-pages.pdf" "$work/bad.pdf" 1 $all $bad || true)
  verdict "\"${out%% *}\" == \"result=19\" && $( [[ -e $work/bad.pdf ]] && echo 0 || echo 1 )" \
    "bad input '$bad': $out, nothing written:"
done
# A long path must cost in proportion to its length: 1,000,000 segments may
# take at most 30 times what 100,000 take (10 when linear, 100 when
# quadratic). A ratio of processor times (user + system) holds on a slow or
# shared machine where any fixed number of seconds does not; both are printed.
cpu() {
  /usr/bin/time -f "%e %U %S" -o "$work/time.txt" \
    "$pdfbench" edit "$work/long$1.pdf" "$work/long$1-moved.pdf" 1 $all move 10 0 >"$work/long.log"
  [[ $(tail -n 1 "$work/long.log") == result=0 ]]
  qpdf --check "$work/long$1-moved.pdf" >/dev/null
  read -r wall user sys <"$work/time.txt"
  awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }'
}
for n in 100000 1000000; do
  python3 "$here/make_transform_page.py" "$work/long$n.pdf" --segments "$n"
done
small=$(cpu 100000)
large=$(cpu 1000000)
ratio=$(awk -v a="$small" -v b="$large" 'BEGIN { if (a < 0.05) a = 0.05; printf "%.1f", b / a }')
verdict "$ratio < 30" \
  "a path of 1,000,000 segments selected, moved and saved: $large s processor time, $ratio times 100,000 segments' $small s:"
exit "$failed"
