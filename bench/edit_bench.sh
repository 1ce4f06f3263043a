#!/usr/bin/env bash
# Selecting every object of every page beside mutool: "pdfbench edit
# GeoTopo-komprimiert.pdf - all select -10000 -10000 10000 10000" (parses
# each page and walks its display list, saving nothing) against
# "mutool draw -F trace -o /dev/null" (which interprets every page), in the
# same run, taking turns; the best of 3 counts. Then a page of 200,000
# rectangles, every one selected and deleted (saving nothing), timed alone.
# Prints both times and the ratio (ours / mutool). Build first with
# ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
rounds="${ROUNDS:-3}"
command -v mutool >/dev/null || { echo "mutool is not installed" >&2; exit 2; }
geo="$corpus/GeoTopo-komprimiert.pdf"

log=$("$pdfbench" edit "$geo" - all select -10000 -10000 10000 10000)
[[ $(tail -n 1 <<<"$log") == result=0 ]] || { echo "pdfbench edit failed: $(tail -n 1 <<<"$log")" >&2; exit 1; }
echo "GeoTopo: $(grep -c '^selected ' <<<"$log") pages, $(grep '^selected ' <<<"$log" | awk '{ n += $2 } END { print n }') objects selected"

ours() { "$pdfbench" edit "$1" - all select -10000 -10000 10000 10000; }
peer() { mutool draw -F trace -o /dev/null "$1"; }
export -f ours peer
export pdfbench
read -r o p < <(compare ours peer "$geo")
awk -v o="$o" -v p="$p" 'BEGIN { printf "select all  pdfbench %8.4f s   mutool %8.4f s   ratio %.3f\n", o, p, o / p }'

# The page written without a cross-reference table, which qpdf makes (and
# warns about, exit status 3).
awk 'BEGIN { for (i = 0; i < 200000; i++) printf "%d %d 1 1 re f\n", i % 500, int(i / 500) }' >"$work/rects.txt"
{
  printf '%%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n'
  printf '2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n'
  printf '3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R >> endobj\n'
  printf '4 0 obj << /Length %d >> stream\n' "$(stat -c %s "$work/rects.txt")"
  cat "$work/rects.txt"
  printf 'endstream endobj\ntrailer << /Root 1 0 R >>\n%%%%EOF\n'
} >"$work/raw.pdf"
qpdf "$work/raw.pdf" "$work/rects.pdf" 2>/dev/null || [[ $? == 3 ]]
start=$(date +%s.%N)
log=$("$pdfbench" edit "$work/rects.pdf" - 1 select -10000 -10000 10000 10000 delete)
end=$(date +%s.%N)
[[ $(grep '^selected ' <<<"$log" | awk '{ print $2 }') == 200000 ]] || { echo "not every rectangle was selected" >&2; exit 1; }
awk -v a="$start" -v b="$end" 'BEGIN { printf "200,000 rectangles: open, parse, select all, delete %.3f s\n", b - a }'
