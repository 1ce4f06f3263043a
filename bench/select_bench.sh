#!/usr/bin/env bash
# Text selections ("pdfbench select") beside pdftotext. Agreement: on the
# prose files (all but GeoTopo, unreadablemetadata and the habibi files;
# the encrypted one with its password), the share of the "pdftotext -bbox" words beginning
# with a letter or digit for which a word selection starts within 0.5 pt of
# the word's left edge on its line with the text of the word's leading run of
# letters, digits and apostrophes (select_agree.py; target 95 %), GeoTopo's
# share said apart. Speed: "pdfbench select GeoTopo-komprimiert.pdf words"
# against "pdftotext -bbox", best of 5 rounds taking turns (target: ratio at
# most 1.5). Scale: a chain of N lines and of 2N lines selected whole
# ("pdfbench select FILE chain"); the time ratio of the doubled chain
# (target at most 2.5). Build first with ./scripts/build.sh release.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export ROUNDS="${ROUNDS:-5}"
source "$here/pdf_bench_lib.sh"
rounds=$ROUNDS

words=0 matched=0 geo_words=0 geo_matched=0
for f in "$corpus"/*.pdf; do
  name=$(basename "$f")
  opts=() peer=()
  if [[ $name == libreoffice-writer-password.pdf ]]; then
    opts=(--password openpassword) peer=(-upw openpassword)
  fi
  "$pdfbench" select "${opts[@]}" "$f" words >"$work/ours.txt" 2>/dev/null || true
  pdftotext -bbox "${peer[@]}" "$f" "$work/peer.html" 2>/dev/null || : >"$work/peer.html"
  read -r w m < <(python3 "$here/select_agree.py" "$work/ours.txt" "$work/peer.html")
  printf "%-40s words %6d matched %6d\n" "$name" "$w" "$m"
  case $name in
    GeoTopo-komprimiert.pdf) geo_words=$w geo_matched=$m ;;
    unreadablemetadata.pdf | habibi*.pdf) ;;
    *) words=$((words + w)) matched=$((matched + m)) ;;
  esac
done
awk -v w="$words" -v m="$matched" -v gw="$geo_words" -v gm="$geo_matched" 'BEGIN {
  printf "agreement: prose files %d words, %.1f %% matched (target 95); GeoTopo %.1f %% of %d\n",
    w, 100 * m / w, (gw ? 100 * gm / gw : 0), gw }'

geo="$corpus/GeoTopo-komprimiert.pdf"
ours() { "$pdfbench" select "$1" words; }
peer() { pdftotext -bbox "$1" -; }
export -f ours peer
export pdfbench
read -r o p < <(compare ours peer "$geo")
awk -v o="$o" -v p="$p" \
  'BEGIN { printf "select words  pdfbench %8.4f s   pdftotext %8.4f s   ratio %.3f (target 1.5)\n", o, p, o / p }'

N="${N:-10000}"
PYTHONPATH="$here" python3 - "$work" "$N" <<'PY'
import sys
from pdfmake import classic_pdf
work, n = sys.argv[1], int(sys.argv[2])
for k in (1, 2):
    # One line per Tj, each starting where the one before started.
    content = b"BT /F1 1 Tf 10 790 Td " + b"(ab cd) Tj 0 -0.03 Td " * (n * k) + b"ET"
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
            b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
            b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    open(f"{work}/chain{k}.pdf", "wb").write(classic_pdf(objs))
PY
run() { "$pdfbench" select "$1" chain >/dev/null; }
export -f run
best() {
  local b="" t
  for _ in $(seq "$rounds"); do
    t=$(timed run "$1")
    if [[ -z $b ]] || awk -v t="$t" -v b="$b" 'BEGIN { exit !(t < b) }'; then b=$t; fi
  done
  echo "$b"
}
t1=$(best "$work/chain1.pdf") t2=$(best "$work/chain2.pdf")
lines=$("$pdfbench" select "$work/chain2.pdf" chain | awk -F'\t' '/^s /{ split($1, a, " "); print a[2] }')
awk -v a="$t1" -v b="$t2" -v n="$N" -v c="$lines" \
  'BEGIN { printf "chain %d lines %.3f s, %d lines %.3f s (count %s), ratio %.2f (target at most 2.5)\n", n, a, 2 * n, b, c, b / a }'
