#!/usr/bin/env bash
# Installed faces embedded as fonts of a blank letter page ("pdfbench
# embedfont"): DejaVu Sans as a Type 0 font (and kept simple), Nimbus Sans
# (CFF) as a Type 0 font with a CIDFontType0C program. Each result is checked
# with pdffonts (type, encoding, emb, uni), pdftotext (the text) and
# qpdf --check (checks: yes when all three agree); "pdfbench cidcff" then rewrites the simple Nimbus Sans
# program for the codes 41,42. Speed: no peer converts fonts this way, so the
# time to load and convert each face is given (best of 5), beside the time
# qpdf takes to copy the written file as a yardstick of the machine.
# Build first with ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
fontdir="$work/fonts"
mkdir "$fontdir"
ln -s /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$fontdir/"
ln -s /usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf "$fontdir/"
qpdf --empty --pages "$root/resources/New Document.pdf" 1 -- "$work/blank.pdf" 2>/dev/null ||
  cp "$root/resources/New Document.pdf" "$work/blank.pdf"

check() {
  local name=$1 face=$2 text=$3 type=$4 enc=$5 uni=$6 flags=$7
  local out="$work/$name.pdf"
  "$pdfbench" embedfont --font-path "$fontdir" $flags "$work/blank.pdf" "$out" "$face" "$text" \
    >"$work/$name.txt"
  head -1 "$work/$name.txt"
  local line ok=yes
  line=$(pdffonts "$out" | tail -n +3 | grep -v "^$" | tail -1)
  # emb, sub and uni stand before the object number and generation.
  read -r emb sub u < <(awk '{ print $(NF-4), $(NF-3), $(NF-2) }' <<<"$line")
  [[ $line == *"$type"* && $line == *"$enc"* && $emb == yes && $u == "$uni" ]] || ok=no
  pdftotext -q "$out" - | sed 's/\xef\xac\x81/fi/g' | grep -qF "$(sed 's/\xef\xac\x81/fi/g' <<<"$text")" || ok="$ok text-differs"
  qpdf --check "$out" >/dev/null 2>&1 || ok="$ok qpdf-fails"
  echo "  pdffonts: $line"
  echo "  checks: $ok"
  local best=""
  for _ in 1 2 3 4 5; do
    "$pdfbench" embedfont --font-path "$fontdir" $flags "$work/blank.pdf" "$work/t.pdf" "$face" \
      "$text" >"$work/t.txt"
    local t
    t=$(awk '/^time load=/ { sub("time load=", ""); print }' "$work/t.txt")
    if [[ -z $best ]] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  local q
  q=$(timed "qpdf_copy" "$out")
  awk -v n="$name" -v t="$best" -v q="$q" \
    'BEGIN { printf "  embed %-16s %8.4f s   (qpdf copy of the result %8.4f s, ratio %.2f)\n", n, t, q, t / q }'
}
qpdf_copy() { qpdf "$1" "$work/copy.pdf"; }

# A simple WinAnsi font carries no ToUnicode map (uni no); WinAnsi has no
# "ﬁ" ligature, so the simple font shows "fi".
check dejavu-type0 DejaVuSans "é€ ﬁ ΩЖ" "CID TrueType" "Identity-H" yes ""
check dejavu-simple DejaVuSans "é€ fi" "TrueType" "WinAnsi" no "--simple"
check nimbus-type0 NimbusSans-Regular "Hello € é" "CID Type 0C" "Identity-H" yes ""

"$pdfbench" embedfont --font-path "$fontdir" --simple "$work/blank.pdf" "$work/nimbus-simple.pdf" \
  NimbusSans-Regular "AB" >"$work/ns.txt"
obj=$(sed -n 's/^font .* obj=\([0-9]*\) .*/\1/p' "$work/ns.txt")
echo "cidcff of the simple Nimbus Sans (object $obj), codes 41,42:"
"$pdfbench" cidcff "$work/nimbus-simple.pdf" "$obj" "$work/nimbus.cff" --codes 41,42
