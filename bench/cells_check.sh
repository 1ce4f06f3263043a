#!/usr/bin/env bash
# Pages written as one grid table each ("pdfbench export --cells" through
# bench/cells_table.cfg, whose TABLE, ROW and CELL texts are
# <table rows="[NUMROWS]" cols="[NUMCOLS]">, <tr> and
# <td r="[ROWINDEX]" c="[COLINDEX]">):
#  - multicolumn.pdf's output is well-formed (xmllint --noout);
#  - on its page 2 the cells of the left and of the right text column, read
#    in row order, hold the words "pdftotext -raw" gives for each half of
#    the page (cropped with -x/-y/-W/-H at the gutter: the x in the middle
#    third of the page that the fewest of the "pdftotext -bbox" words
#    cross, nearest the middle), sequence ratio at least 0.95; each cell's
#    words come from one half;
#  - every corpus file exports with --cells --cell-pictures into well-formed
#    XML.
# Exits 77 (skipped) without xmllint or pdftotext.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
need_tools 77 xmllint pdftotext python3
style="$root/bench/cells_table.cfg"
multi="$corpus/multicolumn.pdf"
if ! "$pdfbench" export "$multi" --style "$style" --cells --out "$work/multi.xml" >"$work/msg.txt"; then
  echo "export: $(head -c 300 "$work/msg.txt") FAILED"
  exit 1
fi
if xmllint --noout "$work/multi.xml" 2>"$work/lint.txt"; then
  verdict 1 "multicolumn.pdf --cells: xmllint --noout"
else
  verdict 0 "multicolumn.pdf --cells: xmllint --noout ($(head -c 300 "$work/lint.txt"))"
fi
read -r width height < <(pdfinfo -f 2 -l 2 "$multi" | awk '/^Page +2 size:/ { print int($4 + 0.5), int($6 + 0.5) }')
pdftotext -f 2 -l 2 -bbox "$multi" "$work/bbox.html"
half=$(python3 - "$work/bbox.html" "$width" <<'PY'
import re, sys
boxes = [(float(a), float(b)) for a, b in
         re.findall(r'xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)"', open(sys.argv[1]).read())]
width = int(sys.argv[2])
cuts = range(width // 3, 2 * width // 3 + 1)
print(min(cuts, key=lambda x: (sum(a < x < b for a, b in boxes), abs(2 * x - width))))
PY
)
echo "page 2 split at x=$half"
pdftotext -f 2 -l 2 -raw -x 0 -y 0 -W "$half" -H "$height" "$multi" "$work/left.txt"
pdftotext -f 2 -l 2 -raw -x "$half" -y 0 -W "$((width - half))" -H "$height" "$multi" "$work/right.txt"
python3 - "$root/bench" "$work/multi.xml" "$work/left.txt" "$work/right.txt" <<'PY' || failed=1
import difflib, sys
import xml.etree.ElementTree as ET
sys.path.insert(0, sys.argv[1])
from export_check import joined_like, words

pages = list(ET.parse(sys.argv[2]).getroot().iter("page"))
peers = [words(open(p, encoding="utf-8", errors="replace").read().replace("\f", " "))
         for p in sys.argv[3:5]]
ok = True
def verdict(cond, text):
    global ok
    print(text, "ok" if cond else "FAILED")
    ok = ok and cond
tables = pages[1].findall("table") if len(pages) > 1 else []
verdict(len(tables) == 1, "page 2 is one table (%d)" % len(tables))
table = tables[0] if tables else ET.Element("table")
rows = table.findall("tr")
verdict(table.get("rows") == str(len(rows)), "rows=%s for %d rows" % (table.get("rows"), len(rows)))
widest = max((len(r.findall("td")) for r in rows), default=0)
verdict(table.get("cols", "0").isdigit() and int(table.get("cols", "0")) >= widest > 0,
        "cols=%s, at most %d cells in a row" % (table.get("cols"), widest))
numbered = all(td.get("r") == str(n) and td.get("c") == str(k)
               for n, row in enumerate(rows, 1) for k, td in enumerate(row.findall("td"), 1))
verdict(numbered, "every cell numbered by its row and place in the row")
sides = [[], []]
mixed = []
for row in rows:
    for td in row.findall("td"):
        cell = words(" ".join(td.itertext()))
        if not cell:
            continue
        share = [sum(w in set(p) for w in cell) for p in peers]
        side = 0 if share[0] >= share[1] else 1
        if share[side] < 0.9 * len(cell):
            mixed.append(" ".join(cell[:6]))
        sides[side] += cell
verdict(not mixed, "each cell's words from one half of the page %s" % mixed[:3])
for name, ours, peer in zip(("left", "right"), sides, peers):
    peer = joined_like(peer, ours)
    ratio = difflib.SequenceMatcher(None, ours, peer, autojunk=False).ratio() if ours or peer else 0
    verdict(ratio >= 0.95, "page 2 %s column cells: %d words, pdftotext -raw %d, ratio %.3f"
            % (name, len(ours), len(peer), ratio))
sys.exit(0 if ok else 1)
PY

bad=()
for f in "$corpus"/*.pdf; do
  name=$(basename "$f")
  opts=()
  [[ $name == libreoffice-writer-password.pdf ]] && opts=(--password openpassword)
  if ! "$pdfbench" export "${opts[@]}" "$f" --style "$style" --cells --cell-pictures \
      --out "$work/all.xml" >"$work/msg.txt" || ! xmllint --noout "$work/all.xml" 2>/dev/null; then
    bad+=("$name: $(head -c 200 "$work/msg.txt")")
  fi
done
[[ ${#bad[@]} == 0 ]] && verdict 1 "every corpus file exported with --cells --cell-pictures, well-formed" ||
  verdict 0 "corpus files with --cells --cell-pictures: ${bad[*]}"
exit "$failed"
