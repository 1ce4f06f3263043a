#!/usr/bin/env bash
# The cost of the table macros in template texts: "pdfbench export --cells"
# of GeoTopo-komprimiert.pdf through bench/cells_table.cfg whose every PARA
# and CELL text calls the table macros and COUNTER (PARA also the paragraph
# macros PARAINDEX, PARACOUNT, ALIGN and ISSNGLLINEPARA), against the
# same export with plain texts, best of 3 rounds taking turns, in the same
# run (no installed program writes a page as a table: the peer is our own
# plain export). Two plain forms: the same markup with a literal in place
# of each macro call (the output as large; target: ratio at most 1.2), and
# the bare <td> and <para> (the macros' markup makes the output about six
# times as large; the ratio is printed). Build first with ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
rounds="${ROUNDS:-3}"
geo="$corpus/GeoTopo-komprimiert.pdf"
plain="$work/plain.cfg"
literal="$work/literal.cfg"
macros="$work/macros.cfg"
sed -e 's|^Start=<td r="\[ROWINDEX\]" c="\[COLINDEX\]">;|Start=<td>;|' \
  "$root/bench/cells_table.cfg" >"$plain"
cell='Start=<td r="[ROWINDEX]" c="[COLINDEX]" rs="[ROWSPAN]" cs="[COLSPAN]" w="[CELLWIDTH]" x="[COLRIGHT]" x2="[COLRIGHT 2]" s="[SYLKFORMAT]" e="[ISEMPTYCELL y n]" b="[ISTABBORDER y n]" t="[ISINTABLE y n]" v="[ISROWSPAN y n]" k="[COLSPANCHAR -]" n="[NUMROWS]x[NUMCOLS]">[COUNTER 1];'
para='Start=<para r="[ROWINDEX]" c="[COLINDEX]" s="[SYLKFORMAT]" n="[COUNTER]" w="[CELLWIDTH]" t="[ISINTABLE y n]" i="[PARAINDEX]" p="[PARACOUNT]" a="[ALIGN l c r j]" l="[ISSNGLLINEPARA one many]">;'
# with_texts CELL PARA: cells_table.cfg with these CELL and PARA Start texts.
with_texts() {
  awk -v cell="$1" -v para="$2" '
    /^\[CELL\]/ { section = "cell" } /^\[PARA\]/ { section = "para" } /^\[-- END --\]/ { section = "" }
    section == "cell" && /^Start=/ { print cell; next }
    section == "para" && /^Start=/ { print para; next }
    { print }' "$root/bench/cells_table.cfg"
}
with_texts "$cell" "$para" >"$macros"
with_texts "$(sed 's/\[[^]]*\]/0/g' <<<"$cell")" "$(sed 's/\[[^]]*\]/0/g' <<<"$para")" >"$literal"
ours() { "$pdfbench" export "$1" --style "$macros" --cells --out "$work/macros.xml"; }
peer() { "$pdfbench" export "$1" --style "$literal" --cells --out "$work/literal.xml"; }
bare() { "$pdfbench" export "$1" --style "$plain" --cells --out "$work/plain.xml"; }
export -f ours peer bare
export pdfbench macros literal plain work
for run in ours peer bare; do
  $run "$geo" >"$work/msg.txt" || { echo "$run export: $(head -c 300 "$work/msg.txt") FAILED"; exit 1; }
done
cells=$(grep -o '<td r="' "$work/macros.xml" | wc -l)
verdict "$cells > 0" "export with macros: $cells cells written"
verdict "$(grep -c 'n="[0-9]*x[0-9]*"' "$work/macros.xml") > 0" "export with macros: the macros expanded"
read -r o p < <(compare ours peer "$geo")
read -r o2 b < <(compare ours bare "$geo")
awk -v o="$o" -v p="$p" \
  'BEGIN { printf "export --cells with table macros %8.4f s   same texts with literals %8.4f s   ratio %.3f (target 1.2)\n", o, p, o / p }'
awk -v o="$o2" -v b="$b" \
  'BEGIN { printf "export --cells with table macros %8.4f s   bare <td> and <para>     %8.4f s   ratio %.3f\n", o, b, o / b }'
verdict "$o / $p <= 1.2" "table macros: ratio at most 1.2"
exit "$failed"
