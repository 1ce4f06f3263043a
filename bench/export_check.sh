#!/usr/bin/env bash
# Page text through resources/styles/xml.cfg ("pdfbench export") on corpus
# files:
#  - multicolumn.pdf: well-formed (xmllint --noout); per page the words
#    (tags removed, entities decoded), written zone by zone in reading
#    order, against "pdftotext -raw": a sequence ratio of at least 0.97
#    with hyphens joined (the peer's halves of a word we joined joined too)
#    and with "De-hyphenation =false;"; "adipiscing" joined at its line-end
#    hyphen, and "adip-" kept without joining.
#  - google-doc-document.pdf: "Germany" and "Indonesia" inside <b>, "right"
#    inside <i>.
#  - libre-office-link.pdf: an <a href="https://martin-thoma.com/"> whose
#    text holds "link to an awesome"; GeoTopo-komprimiert.pdf: well-formed,
#    and at least 95 % of its href="#tN" links find their id="tN" anchor.
#  - pdflatex-image.pdf: its one picture as <img w="300" h="200"
#    rez="72x72"/> (as pdfimages -list has it) between "rebum." and "Stet".
#  - every other corpus file: the export succeeds and is well-formed.
#  - bad input: a page range past the end and a missing style fail and
#    leave no output file.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
check="$(dirname "${BASH_SOURCE[0]}")/export_check.py"
style="$root/resources/styles/xml.cfg"

config() {  # a runway configuration whose DOCUMENT FEATURES hold $1
  printf 'VANDU PREFS\nOWNER:Check\nVERSION:1\n\n[DOCUMENT FEATURES]\n%s\n[-- END --]\n' "$1" >"$2"
}

multi="$corpus/multicolumn.pdf"
config "De-hyphenation =true;" "$work/on.cfg"
config "De-hyphenation =false;" "$work/off.cfg"
"$pdfbench" export "$multi" --style "$style" --config "$work/on.cfg" --out "$work/multi.xml"
xmllint --noout "$work/multi.xml" && echo "multicolumn.pdf well-formed ok" || { echo "multicolumn.pdf well-formed FAILED"; failed=1; }
pdftotext -raw "$multi" "$work/multi.txt"
python3 "$check" words "$work/multi.xml" "$work/multi.txt" 0.97 || failed=1
python3 "$check" holds "$work/multi.xml" "adipiscing" || failed=1
python3 "$check" lacks "$work/multi.xml" "adip-" || failed=1
"$pdfbench" export "$multi" --style "$style" --config "$work/off.cfg" --out "$work/kept.xml"
xmllint --noout "$work/kept.xml" || failed=1
python3 "$check" words "$work/kept.xml" "$work/multi.txt" 0.97 || failed=1
python3 "$check" holds "$work/kept.xml" "adip-" || failed=1

google="$corpus/google-doc-document.pdf"
"$pdfbench" export "$google" --style "$style" --out "$work/google.xml"
python3 "$check" inside "$work/google.xml" b Germany Indonesia || failed=1
python3 "$check" inside "$work/google.xml" i right || failed=1

"$pdfbench" export "$corpus/libre-office-link.pdf" --style "$style" --out "$work/lo.xml"
python3 "$check" link "$work/lo.xml" https://martin-thoma.com/ "link to an awesome" || failed=1
"$pdfbench" export "$corpus/pdflatex-image.pdf" --style "$style" --out "$work/img.xml"
python3 "$check" between "$work/img.xml" rebum. '<img w="300" h="200" rez="72x72"/>' Stet || failed=1
"$pdfbench" export "$corpus/GeoTopo-komprimiert.pdf" --style "$style" --out "$work/geo.xml"
xmllint --noout "$work/geo.xml" && echo "GeoTopo-komprimiert.pdf well-formed ok" ||
  { echo "GeoTopo-komprimiert.pdf well-formed FAILED"; failed=1; }
python3 "$check" targets "$work/geo.xml" 0.95 || failed=1

for f in "$corpus"/*.pdf; do
  name=$(basename "$f")
  [[ $name == unreadablemetadata.pdf ]] && continue
  opts=()
  [[ $name == libreoffice-writer-password.pdf ]] && opts=(--password openpassword)
  if "$pdfbench" export "${opts[@]}" "$f" --style "$style" --out "$work/all.xml" >"$work/msg.txt" &&
     xmllint --noout "$work/all.xml" 2>/dev/null; then
    :
  else
    echo "$name: $(head -c 300 "$work/msg.txt") FAILED"
    failed=1
  fi
done
echo "every corpus file exported and well-formed $([[ $failed == 0 ]] && echo ok || echo FAILED)"

rm -f "$work/none.xml"
if "$pdfbench" export "$multi" --style "$style" --pages 99-100 --out "$work/none.xml" >/dev/null ||
   "$pdfbench" export "$multi" --style "$work/missing.cfg" --out "$work/none.xml" >/dev/null ||
   [[ -e $work/none.xml ]]; then
  echo "bad input refused without output FAILED"
  failed=1
else
  echo "bad input refused without output ok"
fi
exit "$failed"
