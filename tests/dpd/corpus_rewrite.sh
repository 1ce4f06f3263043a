#!/usr/bin/env bash
# Rewrites every sample file of the corpus with "pdfbench rewrite", without
# and with --forms, through bench/rewrite_corpus.sh: every page regenerated,
# qpdf --check clean, the same text and fonts, and no page rendering more
# than 0.02 % of its pixels differently at 72 dpi (pdftoppm). Then the
# benchmark's file without its text must render as its source but for a few
# edge pixels.
# Usage: corpus_rewrite.sh PDFBENCH CORPUS_DIR
set -uo pipefail
pdfbench=$1
corpus=$2
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
PDFBENCH=$pdfbench CORPUS=$corpus bash "$here/../../bench/rewrite_corpus.sh" || fail "corpus rewrite"

# The benchmark's file without its text: every page regenerated, each
# rendering as its source but for float rounding at a few edge pixels.
geo="$work/geo-notext.pdf"
if gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dFILTERTEXT -o "$geo" "$corpus/GeoTopo-komprimiert.pdf" 2>/dev/null; then
  log=$("$pdfbench" rewrite "$geo" "$work/geo-out.pdf" 2>&1)
  pages=$(qpdf --show-npages "$geo")
  [[ $(grep -c ' regenerated$' <<<"$log") == "$pages" ]] || fail "GeoTopo without text: not every page regenerated"
  mkdir -p "$work/ga" "$work/gb"
  pdftoppm -r 72 "$geo" "$work/ga/p" 2>/dev/null
  pdftoppm -r 72 "$work/geo-out.pdf" "$work/gb/p" 2>/dev/null
  # Sizes must agree (any other difference is counted below).
  report=$(python3 "$here/../../bench/ppm_diff.py" "$work/ga" "$work/gb" 100) ||
    fail "GeoTopo without text: pages missing or of another size"
  read -r total worst < <(awk '$2 == "differ" { t += $3; if ($3 > w) w = $3 } END { print t + 0, w + 0 }' <<<"$report")
  echo "GeoTopo without text: $pages pages regenerated, $total pixels differ in all, at most $worst on a page"
  ((worst <= 50)) || fail "GeoTopo without text: renderings differ ($total pixels, at most $worst on a page)"
fi
((failures == 0)) || { echo "$failures failures"; exit 1; }
