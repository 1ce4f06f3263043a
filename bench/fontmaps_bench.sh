#!/usr/bin/env bash
# Font mappings written back on save: "pdfbench unigid" gives habibi.pdf's
# Times New Roman (object 16) the map text E003:1F4:20AC (its CIDToGIDMap
# rebuilt, 63,744 CIDs, and its ToUnicode rewritten with every CID the map
# shows) and saves; "pdfbench setunicode" gives code 0D of
# libre-office-link.pdf's font 10 the value U+00E9 and saves. Each result is
# checked with qpdf --check and pdftotext (checks: yes when both agree).
# Speed: no peer writes these maps, so the time to apply the map and save
# is given (best of 5), beside the time qpdf takes to rewrite the same input
# as a yardstick of the machine.
# Build first with ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"

best_of() {  # command... : the best wall time of five runs
  local best="" t
  for _ in 1 2 3 4 5; do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    if [[ -z $best ]] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}
qpdf_rewrite() { qpdf "$1" "$work/copy.pdf"; }

habibi="$corpus/habibi.pdf"
"$pdfbench" unigid "$habibi" "$work/habibi.pdf" 16 E003:1F4:20AC
ok=yes
qpdf --check "$work/habibi.pdf" >/dev/null 2>&1 || ok="$ok qpdf-fails"
[[ "$(pdftotext -q "$work/habibi.pdf" -)" == "$(pdftotext -q "$habibi" -)" ]] || ok="$ok text-differs"
echo "  checks: $ok"
t=$(best_of "$pdfbench" unigid "$habibi" "$work/t.pdf" 16 E003:1F4:20AC)
q=$(best_of qpdf_rewrite "$habibi")
awk -v t="$t" -v q="$q" \
  'BEGIN { printf "  unigid habibi.pdf  %8.4f s   (qpdf rewrite of the input %8.4f s, ratio %.2f)\n", t, q, t / q }'

link="$corpus/libre-office-link.pdf"
"$pdfbench" setunicode "$link" "$work/link.pdf" 10 0D U+00E9
ok=yes
qpdf --check "$work/link.pdf" >/dev/null 2>&1 || ok="$ok qpdf-fails"
pdftotext -q "$work/link.pdf" - | grep -qF "This is a link to an awésomé blog." || ok="$ok text-differs"
echo "  checks: $ok"
t=$(best_of "$pdfbench" setunicode "$link" "$work/t.pdf" 10 0D U+00E9)
q=$(best_of qpdf_rewrite "$link")
awk -v t="$t" -v q="$q" \
  'BEGIN { printf "  setunicode link    %8.4f s   (qpdf rewrite of the input %8.4f s, ratio %.2f)\n", t, q, t / q }'
