#!/usr/bin/env bash
# Tables from table boxes given through a configuration's ANNOT PLAN, held
# against what a reader sees:
#  1. google-doc-document.pdf page 1, box (top 430, left 70, bottom 305,
#     right 525): 5 rows x 6 columns, ruled; row 2 "Continent", "Asia",
#     "Europe" across 4 columns; row 4 "Currency", "Rupia", "EUR (€)" across
#     3, "-"; rows 1, 3, 5 six cells each.
#  2. multicolumn.pdf page 3, box (696, 70, 612, 515): 6 rows x 5 columns,
#     ruled; the header "Country", "Population (millions)", "Area (km2)",
#     "Capital", "Official Language".
#  In both, every cell's letters and digits are those of the
#  "pdftotext -bbox-layout" words whose centres lie in the cell's box.
#  3. Without a table box no page of either file has a table.
# PDFBENCH names the pdfbench to run (default: the release build).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"

plan() {
  printf 'VANDU PREFS\nOWNER:Tester\nVERSION:1\n\n[ANNOT PLAN]\n1Vandu Table Box = %s;\n[-- END --]\n' \
    "$1" >"$work/$2.cfg"
}

# check NAME FILE PAGE BOX EXPECTED-PYTHON
check() {
  local name=$1 file=$2 page=$3
  plan "$page, $4" "$name"
  "$pdfbench" analyse --config "$work/$name.cfg" "$corpus/$file" "$page" "$page" \
    >"$work/$name.txt" 2>/dev/null || { echo "$name: pdfbench analyse failed"; failed=1; return; }
  pdftotext -f "$page" -l "$page" -bbox-layout "$corpus/$file" "$work/$name.html"
  python3 - "$work/$name.txt" "$work/$name.html" "$5" <<'PY' && echo "$name ok" || { echo "$name FAILED"; failed=1; }
import re, sys, unicodedata
ours, peer, expected = open(sys.argv[1]).read(), open(sys.argv[2]).read(), sys.argv[3]
tables = [l for l in ours.splitlines() if l.startswith("t ")]
cells = []
for l in ours.splitlines():
    if l.startswith("c "):
        head, _, text = l.partition("\t")
        f = head.split()
        cells.append((int(f[1]), int(f[2]), int(f[3]), int(f[4]),
                      tuple(float(v) for v in f[5:9]), unicodedata.normalize("NFKC", text)))
words = [(float(a), float(b), float(c), float(d), w) for a, b, c, d, w in re.findall(
    r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', peer)]
keep = lambda s: sorted(ch for ch in unicodedata.normalize("NFKC", s.replace("&amp;", "&")) if ch.isalnum())
bad = 0
if len(tables) != 1:
    print("tables:", tables); bad += 1
for row, col, rs, cs, (x0, y0, x1, y1), text in cells:
    inside = "".join(w for a, b, c, d, w in words if x0 <= (a + c) / 2 <= x1 and y0 <= (b + d) / 2 <= y1)
    if keep(text) != keep(inside):
        print(f"cell {row},{col}: ours {text!r} pdftotext {inside!r}"); bad += 1
t = tables[0].split() if tables else []
got = {"rows": int(t[1]), "cols": int(t[2]), "border": int(t[3])} if t else {}
by = {}
for row, col, rs, cs, box, text in cells:
    by.setdefault(row, []).append((col, cs, text))
exec(expected)  # sets want (table fields) and rows {row: [(col, colspan, text), ...]}
if got != want:
    print("table", got, "expected", want); bad += 1
for r, cells_wanted in rows.items():
    have = sorted(by.get(r, []))
    if cells_wanted is None:
        continue
    if isinstance(cells_wanted, int):
        if len(have) != cells_wanted:
            print(f"row {r}: {len(have)} cells, expected {cells_wanted}"); bad += 1
        continue
    if [(c, s, x) for c, s, x in have if x] != cells_wanted:
        print(f"row {r}: {have} expected {cells_wanted}"); bad += 1
sys.exit(1 if bad else 0)
PY
}

check google google-doc-document.pdf 1 "430, 70, 305, 525" '
want = {"rows": 5, "cols": 6, "border": 1}
rows = {1: 6, 3: 6, 5: 6,
        2: [(1, 1, "Continent"), (2, 1, "Asia"), (3, 4, "Europe")],
        4: [(1, 1, "Currency"), (2, 1, "Rupia"), (3, 3, "EUR (€)"), (6, 1, "-")]}'

check multicolumn multicolumn.pdf 3 "696, 70, 612, 515" '
want = {"rows": 6, "cols": 5, "border": 1}
rows = {1: [(1, 1, "Country"), (2, 1, "Population (millions)"), (3, 1, "Area (km2)"),
            (4, 1, "Capital"), (5, 1, "Official Language")]}'

for f in google-doc-document.pdf multicolumn.pdf; do
  n=$("$pdfbench" analyse "$corpus/$f" 2>/dev/null | grep -c '^t ' || true)
  verdict "$n == 0" "$f without a table box: $n tables"
done
exit "$failed"
