#!/usr/bin/env bash
# Assembly and imposition jobs of the server program beside qpdf, in the same
# run, the two taking turns (best of ROUNDS, default 5):
#  - "Join" of five copies of GeoTopo-komprimiert.pdf (585 pages) against
#    "qpdf --empty --pages ... -- out.pdf" (the job's open document is the
#    4-page file, not saved);
#  - "Insert Page" of GeoTopo after page 1 of GeoTopo, saved, against
#    "qpdf a.pdf --pages a.pdf 1 b.pdf a.pdf 2-z -- out.pdf";
#  - "Impose PDF" 4-up of GeoTopo (30 sheets, saved): seconds per sheet. No
#    installed tool imposes, so that figure stands alone.
# Prints the times and the ratios (ours / qpdf); each result is checked
# (qpdf --check, page counts) and a line ends "FAILED" when a check fails.
# Build first with ./scripts/build.sh release.
set -euo pipefail
rounds="${ROUNDS:-5}"
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
server_folder
geo="$corpus/GeoTopo-komprimiert.pdf"
four="$corpus/pdflatex-4-pages.pdf"
cp "$geo" "$work/a.pdf"
cp "$geo" "$work/b.pdf"
failed=0
check() { # FILE PAGES
  if qpdf --check "$1" >/dev/null 2>&1 && [[ $(qpdf --show-npages "$1") == "$2" ]]; then
    echo "check $(basename "$1"): $2 pages, qpdf --check ok"
  else
    echo "check $(basename "$1") FAILED"
    failed=1
  fi
}
export work geo four

# Join.
files=""
for _ in 1 2 3 4 5; do files+="<File>$geo</File>"; done
cat >"$work/join.xml" <<XML
<ZadevOdediz><Input><File>$four</File></Input><Commands><Command Name="Join" Sort="false"><Output>$work/joined.pdf</Output>$files</Command></Commands></ZadevOdediz>
XML
join_ours() { (cd "$work/run" && "$server" -c server.cfg -d "$work/join.xml" -l result.xml); }
join_peer() { qpdf --empty --pages "$geo" "$geo" "$geo" "$geo" "$geo" -- "$work/peer-joined.pdf"; }
export -f join_ours join_peer
read -r jo jp < <(compare join_ours join_peer x)
check "$work/joined.pdf" 585
check "$work/peer-joined.pdf" 585

# Insert Page.
cat >"$work/insert.xml" <<XML
<ZadevOdediz><Input><File>$work/a.pdf</File></Input><Output><File>$work/inserted.pdf</File></Output><Commands><Command Name="Insert Page"><File>$work/b.pdf</File><PageNum>2</PageNum></Command></Commands></ZadevOdediz>
XML
insert_ours() { (cd "$work/run" && "$server" -c server.cfg -d "$work/insert.xml" -l result.xml); }
insert_peer() { qpdf "$work/a.pdf" --pages "$work/a.pdf" 1 "$work/b.pdf" "$work/a.pdf" 2-z -- "$work/peer-inserted.pdf"; }
export -f insert_ours insert_peer
read -r io ip < <(compare insert_ours insert_peer x)
check "$work/inserted.pdf" 234
check "$work/peer-inserted.pdf" 234

# Impose PDF.
cat >"$work/impose.xml" <<XML
<ZadevOdediz><Input><File>$geo</File></Input><Output><File>$work/sheets.pdf</File></Output><Commands><Command Name="Impose PDF"><PagesPerSheet>4</PagesPerSheet></Command></Commands></ZadevOdediz>
XML
impose_ours() { (cd "$work/run" && "$server" -c server.cfg -d "$work/impose.xml" -l result.xml); }
export -f impose_ours
best=""
for _ in $(seq "$rounds"); do
  t=$(timed impose_ours x)
  if [[ -z $best ]] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
done
check "$work/sheets.pdf" 30

awk -v o="$jo" -v p="$jp" 'BEGIN { printf "Join 5 x GeoTopo     server %8.4f s   qpdf %8.4f s   ratio %.3f %s\n", o, p, o / p, o / p <= 1.0 ? "(within 1.0x)" : "(over 1.0x)" }'
awk -v o="$io" -v p="$ip" 'BEGIN { printf "Insert Page GeoTopo  server %8.4f s   qpdf %8.4f s   ratio %.3f %s\n", o, p, o / p, o / p <= 1.0 ? "(within 1.0x)" : "(over 1.0x)" }'
awk -v t="$best" 'BEGIN { printf "Impose PDF 4-up      server %8.4f s for 30 sheets: %.2f ms a sheet (no peer)\n", t, t * 1000 / 30 }'
exit "$failed"
