#!/usr/bin/env bash
# Page text through a style beside pdftohtml: "pdfbench export" (each page's
# zone 0 written in reading order: the page analysed, its display items
# sorted, the chained galleys' gaps filled, every item through the style)
# of GeoTopo-komprimiert.pdf through resources/styles/xml.cfg against
# "pdftohtml -xml -i -q -stdout" (text with its font and position, no
# analysis), best of 3 rounds taking turns (target: ratio at most 2.0; ours
# also analyses columns, paragraphs and fonts and nests the markup). PAGES=A-B
# times those pages only (both sides). Build first with
# ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
rounds="${ROUNDS:-3}"
geo="$corpus/GeoTopo-komprimiert.pdf"
style="$root/resources/styles/xml.cfg"
range=()
peer_range=()
if [[ -n ${PAGES:-} ]]; then
  range=(--pages "$PAGES")
  peer_range=(-f "${PAGES%-*}" -l "${PAGES#*-}")
fi
ours() { "$pdfbench" export "$1" --style "$style" "${range[@]}" --out "$work/ours.xml"; }
peer() { pdftohtml -xml -i -q -stdout "${peer_range[@]}" "$1"; }
export -f ours peer
export pdfbench style work
if ! ours "$geo" >"$work/msg.txt"; then
  echo "export: $(head -c 300 "$work/msg.txt") FAILED"
  exit 1
fi
xmllint --noout "$work/ours.xml" && verdict 1 "export: well-formed" || verdict 0 "export: well-formed"
read -r o p < <(compare ours peer "$geo")
awk -v o="$o" -v p="$p" \
  'BEGIN { printf "zone-order export pdfbench %8.4f s   pdftohtml -xml %8.4f s   ratio %.3f (target 2.0)\n", o, p, o / p }'
verdict "$o / $p <= 2.0" "export: ratio at most 2.0"

# Bookmark export of the same file ("pdfbench export --bookmarks", its
# outline as a tree of <ul>, <li> and <a> texts) against "qpdf --json
# --json-key=outlines": both read the outline and resolve each destination
# (target: ratio at most 1.0).
marks="$work/bookmarks.cfg"
printf '%s\n' 'VANDU PREFS' 'OWNER:Bench' 'VERSION:1' '' '[BOOKMARKS]' \
  'Start=<bookmarks>\n;' 'End=</bookmarks>\n;' 'Tree Start=<ul>\n;' 'Tree End=</ul>\n;' \
  'Entry Start=<li>;' 'Entry End=</li>\n;' 'Bookmark Entries Nest=true;' '[-- END --]' '' \
  '[HYPERLINKS]' 'Bookmark Src Start=<a href="#[TARGET]" page="[PAGEREF]">;' \
  'Bookmark Src End=</a>;' '[-- END --]' >"$marks"
marks_ours() { "$pdfbench" export "$1" --style "$marks" --bookmarks --out "$work/marks.xml"; }
marks_peer() { qpdf --json --json-key=outlines "$1"; }
export -f marks_ours marks_peer
export marks
marks_ours "$geo" >/dev/null
read -r o p < <(compare marks_ours marks_peer "$geo")
awk -v o="$o" -v p="$p" \
  'BEGIN { printf "bookmarks  pdfbench %8.4f s   qpdf --json     %8.4f s   ratio %.3f (target 1.0)\n", o, p, o / p }'
verdict "$o / $p <= 1.0" "bookmarks: ratio at most 1.0"
exit "$failed"
