#!/usr/bin/env bash
# Document comparison on pdflatex-4-pages.pdf, checked with qpdf and
# pdfimages: against itself every page and the average read 0 and no
# comparison document is written; against a copy with a black box laid on
# page 3 (qpdf --overlay of a one-page PDF made here) page 3 reads above 0,
# the others 0, and the comparison document passes qpdf --check and holds
# the difference images; in text mode against a copy where replace-all
# turned "nonsense" into "rubbish" on page 2 only, every record is on page
# 2 and holds "rubbish".
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
need_tools 77 qpdf pdfimages python3
latex="$corpus/pdflatex-4-pages.pdf"

out=$("$pdfbench" compare "$latex" "$latex" --out "$work/same-diff.pdf")
nonzero=$(grep -c 'diff=[^0]' <<<"$out" || true)
verdict "$nonzero == 0 && $(grep -c '^average=0$' <<<"$out") == 1" \
  "itself: $(grep -c 'diff=0$' <<<"$out") pages at 0, $(grep '^average' <<<"$out")"
[[ -e $work/same-diff.pdf ]] && made=1 || made=0
verdict "$made == 0" "itself: no comparison document"

# A black box in the middle of a Letter-sized page, laid over page 3.
make_black_box "$work/box.pdf"
qpdf "$latex" --overlay "$work/box.pdf" --to=3 -- "$work/boxed.pdf"
out=$("$pdfbench" compare "$latex" "$work/boxed.pdf" --out "$work/diff.pdf")
echo "$out" | grep -v total | sed 's/^/  /'
d3=$(sed -n 's/^page 3 diff=//p' <<<"$out")
others=$(grep -E '^page [124] diff=' <<<"$out" | grep -vc 'diff=0$' || true)
verdict "$d3 > 0 && $others == 0" "black box on page 3: page 3 diff=$d3, other pages at 0"
qpdf --check "$work/diff.pdf" >/dev/null 2>&1 && ok=1 || ok=0
verdict "$ok == 1" "comparison document: qpdf --check"
shown=$(pdfimages -list "$work/diff.pdf" | awk 'NR > 2 && $3 == "image"' | wc -l)
verdict "$shown == 4" "comparison document: $shown difference images"

"$pdfbench" replace-all "$latex" "$work/rubbish.pdf" nonsense rubbish --pages 2-2 >/dev/null
out=$("$pdfbench" compare "$latex" "$work/rubbish.pdf" --text)
records=$(grep -c '^record ' <<<"$out" || true)
elsewhere=$(grep '^record ' <<<"$out" | grep -vc '^record page=2 ' || true)
without=$(grep '^record ' <<<"$out" | grep -vc 'rubbish' || true)
verdict "$records > 0 && $elsewhere == 0 && $without == 0" \
  "text: $records records, $elsewhere off page 2, $without without \"rubbish\""
exit "$failed"
