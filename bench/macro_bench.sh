#!/usr/bin/env bash
# The cost of the table macros in template texts: "pdfbench export --cells"
# of GeoTopo-komprimiert.pdf through bench/cells_table.cfg with plain PARA
# and CELL texts against the same export whose every PARA and CELL text
# calls the table macros and COUNTER, best of 3 rounds taking turns, in
# the same run (no installed program writes a page as a table: the peer is
# our own plain export). Target: ratio at most 1.2. Build first with
# ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
rounds="${ROUNDS:-3}"
geo="$corpus/GeoTopo-komprimiert.pdf"
plain="$work/plain.cfg"
macros="$work/macros.cfg"
sed -e 's|^Start=<td r="\[ROWINDEX\]" c="\[COLINDEX\]">;|Start=<td>;|' \
  "$root/bench/cells_table.cfg" >"$plain"
cell='Start=<td r="[ROWINDEX]" c="[COLINDEX]" rs="[ROWSPAN]" cs="[COLSPAN]" w="[CELLWIDTH]" x="[COLRIGHT]" x2="[COLRIGHT 2]" s="[SYLKFORMAT]" e="[ISEMPTYCELL y n]" b="[ISTABBORDER y n]" t="[ISINTABLE y n]" v="[ISROWSPAN y n]" k="[COLSPANCHAR -]" n="[NUMROWS]x[NUMCOLS]">[COUNTER 1];'
para='Start=<para r="[ROWINDEX]" c="[COLINDEX]" s="[SYLKFORMAT]" n="[COUNTER]" w="[CELLWIDTH]" t="[ISINTABLE y n]">;'
awk -v cell="$cell" -v para="$para" '
  /^\[CELL\]/ { section = "cell" } /^\[PARA\]/ { section = "para" } /^\[-- END --\]/ { section = "" }
  section == "cell" && /^Start=/ { print cell; next }
  section == "para" && /^Start=/ { print para; next }
  { print }' "$root/bench/cells_table.cfg" >"$macros"
ours() { "$pdfbench" export "$1" --style "$macros" --cells --out "$work/macros.xml"; }
peer() { "$pdfbench" export "$1" --style "$plain" --cells --out "$work/plain.xml"; }
export -f ours peer
export pdfbench macros plain work
for run in ours peer; do
  $run "$geo" >"$work/msg.txt" || { echo "$run export: $(head -c 300 "$work/msg.txt") FAILED"; exit 1; }
done
cells=$(grep -o '<td r="' "$work/macros.xml" | wc -l)
verdict "$cells > 0" "export with macros: $cells cells written"
verdict "$(grep -c 'n="[0-9]*x[0-9]*"' "$work/macros.xml") > 0" "export with macros: the macros expanded"
read -r o p < <(compare ours peer "$geo")
awk -v o="$o" -v p="$p" \
  'BEGIN { printf "export --cells with table macros %8.4f s   plain texts %8.4f s   ratio %.3f (target 1.2)\n", o, p, o / p }'
verdict "$o / $p <= 1.2" "table macros: ratio at most 1.2"
exit "$failed"
