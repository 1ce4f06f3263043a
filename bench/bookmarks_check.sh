#!/usr/bin/env bash
# Bookmark trees ("pdfbench export --bookmarks") through a style whose
# entries nest, <ul> levels of <li> entries with <a href="#[TARGET]"
# page="[PAGEREF]">:
#  - pdflatex-outline.pdf (9 items), GeoTopo-komprimiert.pdf (35) and
#    mistitled_outlines_example.pdf (27): the tree is well-formed (xmllint
#    --noout) and equals the outline of "qpdf --json" item by item (title,
#    depth, destination page); "count=" is the number of items.
#  - synthetic bookmarks of GeoTopo-komprimiert.pdf: at least one, each
#    title found in "pdftotext -raw" of the document.
#  - a file without an outline writes an empty file and count=0.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
check="$(dirname "${BASH_SOURCE[0]}")/bookmarks_check.py"
command -v qpdf >/dev/null || { echo "qpdf missing: skipped"; exit 0; }
style="$work/bookmarks.cfg"
cat >"$style" <<'CFG'
VANDU PREFS
OWNER:Check
VERSION:1

[BOOKMARKS]
Start=<?xml version="1.0" encoding="UTF-8"?>\n<bookmarks>\n;
End=</bookmarks>\n;
Tree Start=<ul>\n;
Tree End=</ul>\n;
Entry Start=<li>;
Entry End=</li>\n;
Bookmark Entries Nest=true;
[-- END --]

[HYPERLINKS]
Bookmark Src Start=<a href="#[TARGET]" page="[PAGEREF]">;
Bookmark Src End=</a>;
[-- END --]

[CHAR MAP]
x26=&amp\;;
x3c=&lt\;;
x3e=&gt\;;
UTF-8 Output=true;
[-- END --]
CFG

for name in pdflatex-outline.pdf GeoTopo-komprimiert.pdf mistitled_outlines_example.pdf; do
  f="$corpus/$name"
  out="$work/${name%.pdf}.xml"
  msg=$("$pdfbench" export "$f" --style "$style" --bookmarks --out "$out")
  count=$(sed -n 's/^count=//p' <<<"$msg")
  xmllint --noout "$out" && echo "$name well-formed ok" || { echo "$name well-formed FAILED"; failed=1; }
  qpdf --json --json-key=outlines "$f" >"$work/outlines.json"
  qpdf --json --json-key=pages "$f" >"$work/pages.json"
  python3 "$check" outline "$out" "$work/outlines.json" "$work/pages.json" "${count:--1}" || failed=1
done

geo="$corpus/GeoTopo-komprimiert.pdf"
"$pdfbench" export "$geo" --style "$style" --bookmarks --synthetic --out "$work/synth.xml" >/dev/null
xmllint --noout "$work/synth.xml" && echo "synthetic well-formed ok" || { echo "synthetic well-formed FAILED"; failed=1; }
pdftotext -raw "$geo" "$work/geo.txt"
python3 "$check" synthetic "$work/synth.xml" "$work/geo.txt" || failed=1

msg=$("$pdfbench" export "$corpus/minimal-document.pdf" --style "$style" --bookmarks --out "$work/none.xml")
[[ $msg == count=0 && ! -s $work/none.xml ]] && echo "no outline: empty, count=0 ok" ||
  { echo "no outline: '$msg' FAILED"; failed=1; }
exit "$failed"
