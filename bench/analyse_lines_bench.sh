#!/usr/bin/env bash
# Text lines of the page analysis beside pdftotext -bbox-layout
# (analyse_lines_agree.py): the share of pdftotext's words that our lines
# hold and of its lines that our lines spell, for the prose files (all but
# GeoTopo, the habibi files and unreadablemetadata.pdf; targets 97 % and
# 90 %) and for GeoTopo (targets 60 % and 55 %). Then the two named checks:
# the three footnotes of google-doc-document.pdf and the indented paragraph
# of pdflatex-4-pages.pdf page 1. FEATURES=HEX analyses with that document
# feature word (200: "Split Lines", which cuts lines at wide gaps as the
# peer cuts table rows into cells). Build first with ./scripts/build.sh
# release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
agree="$(dirname "${BASH_SOURCE[0]}")/analyse_lines_agree.py"

pw=0 sw=0 pl=0 al=0
for f in "$corpus"/*.pdf; do
  name=$(basename "$f")
  case $name in unreadablemetadata.pdf | habibi*.pdf) continue ;; esac
  opts=(${FEATURES:+--features "$FEATURES"}) peer=()
  if [[ $name == libreoffice-writer-password.pdf ]]; then
    opts+=(--password openpassword) peer=(-upw openpassword)
  fi
  "$pdfbench" analyse "${opts[@]}" "$f" >"$work/ours.txt" 2>/dev/null || true
  pdftotext -bbox-layout "${peer[@]}" "$f" "$work/peer.html" 2>/dev/null || true
  read -r a b c d < <(python3 "$agree" "$work/ours.txt" "$work/peer.html")
  printf "%-40s words %5d of %5d  lines %4d of %4d\n" "$name" "$b" "$a" "$d" "$c"
  if [[ $name == GeoTopo-komprimiert.pdf ]]; then
    geo=$(awk -v a="$a" -v b="$b" -v c="$c" -v d="$d" \
      'BEGIN { printf "%.1f %% words, %.1f %% lines", 100 * b / a, 100 * d / c }')
  else
    pw=$((pw + a)) sw=$((sw + b)) pl=$((pl + c)) al=$((al + d))
  fi
done
awk -v a="$pw" -v b="$sw" -v c="$pl" -v d="$al" \
  'BEGIN { printf "prose: %.1f %% words (target 97), %.1f %% lines (target 90)\n", 100 * b / a, 100 * d / c }'
echo "GeoTopo: $geo (targets 60 and 55)"

"$pdfbench" analyse "$corpus/google-doc-document.pdf" >"$work/g.txt" || true
echo "google-doc-document.pdf footnote lines (flag 0x40000000):"
python3 -c '
import sys
for line in open(sys.argv[1], encoding="utf-8"):
    head, _, text = line.rstrip("\n").partition("\t")
    f = head.split()
    if f[0] == "l" and int(f[6], 16) & 0x40000000:
        print("  " + text)' "$work/g.txt"
"$pdfbench" analyse "$corpus/pdflatex-4-pages.pdf" 1 1 >"$work/l.txt" || true
echo "pdflatex-4-pages.pdf page 1, the line starting \"Hello, here is some text\":"
grep -P '^l .*\tHello, here is some text' "$work/l.txt" | awk -F'\t' '{ split($1, f, " "); print "  flags " f[7] }'
