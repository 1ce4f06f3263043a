#!/usr/bin/env bash
# One word replaced where it stands ("pdfbench inplace") beside qpdf copying
# the file. Speed: one word of page 50 of GeoTopo-komprimiert.pdf replaced
# in place (the page's lines and those of the pages its chains link to
# built, the word selected, the new one put in its place at its start and
# the line measured again, no reflow, the document saved) against "qpdf"
# writing a copy of the same file, best of 5 rounds taking turns (target:
# ratio at most 1.0; we open, edit one page and save, the peer only
# copies). The replacement must succeed and the file pass qpdf --check.
# Build first with ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
rounds="${ROUNDS:-5}"

geo="$corpus/GeoTopo-komprimiert.pdf"
word="${WORD:-assoziativ}"
new="${NEW:-kommutativ}"
ours() { "$pdfbench" inplace --align start "$1" 50 "$word" "$new" "$work/ours.pdf"; }
peer() { qpdf "$1" "$work/peer.pdf"; }
export -f ours peer
export pdfbench work word new
result=$("$pdfbench" inplace --align start "$geo" 50 "$word" "$new" "$work/ours.pdf" || true)
echo "$result"
read -r o p < <(compare ours peer "$geo")
awk -v o="$o" -v p="$p" \
  'BEGIN { printf "inplace    pdfbench %8.4f s   qpdf %8.4f s   ratio %.3f (target 1.0)\n", o, p, o / p }'
verdict "$([[ $result == replaced* ]] && echo 1 || echo 0) == 1" "replacement made"
verdict "$(qpdf --check "$work/ours.pdf" >/dev/null 2>&1; echo $?) == 0" "qpdf --check"
verdict "$o <= 1.0 * $p" "speed: at most qpdf's copy"
exit "$failed"
