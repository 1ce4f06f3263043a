#!/usr/bin/env bash
# Hostile inputs of the page analysis, each analysed by "pdfbench analyse"
# at two sizes (best of 3): twice the input must take at most 2.5 times as
# long. (1) 100,000 one-character text objects on a grid 6 points apart
# (and 200,000); (2) 20,000 copies of one word at one place (and 40,000),
# of which one word must be left; (3) 600 one-letter words on one baseline
# (1,200), (4) a 100,000-character string (200,000), (5) 10,000 short lines
# (20,000), (6) 10,000 one-line paragraphs in one column (20,000), no galley
# holding more than 149 of them, (7) 2,000 words far apart, each a galley of
# its own (4,000), (8) 500 lines each split over two galleys that the
# paragraph passes join again (1,000). Build first with
# ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
fail=0

PYTHONPATH="$root/bench" python3 - "$work" <<'PY'
import sys
from pdfmake import HELVETICA, one_page_pdf
work = sys.argv[1]

def write(path, media, content):
    open(path, "wb").write(one_page_pdf(content, media, b"/Resources << /Font << /F1 5 0 R >> >>",
                                        [HELVETICA]))

for n in (100000, 200000):
    cols = 400
    rows = (n + cols - 1) // cols
    parts = [b"BT /F1 4 Tf %d %d Td (%c) Tj ET\n" % (10 + (i % cols) * 6, 10 + (i // cols) * 5,
                                                     97 + i % 26) for i in range(n)]
    write("%s/singles-%d.pdf" % (work, n), b"0 0 %d %d" % (cols * 6 + 20, rows * 5 + 20),
          b"".join(parts))
for n in (20000, 40000):
    write("%s/copies-%d.pdf" % (work, n), b"0 0 300 300",
          b"BT /F1 10 Tf 50 100 Td (same) Tj ET\n" * n)
# Lines: one-letter words on one baseline (lines stop at 500 words and 699
# characters), one long string, many short lines.
for n in (600, 1200):
    write("%s/baseline-%d.pdf" % (work, n), b"0 0 %d 300" % (n * 6 + 20),
          b"".join(b"BT /F1 10 Tf %d 100 Td (a) Tj ET\n" % (10 + 6 * i) for i in range(n)))
for n in (100000, 200000):
    write("%s/string-%d.pdf" % (work, n), b"0 0 300 300",
          b"BT /F1 10 Tf 0 Tz 10 100 Td (" + b"x" * n + b") Tj ET\n")
for n in (10000, 20000):
    rows = 200
    write("%s/short-%d.pdf" % (work, n), b"0 0 %d %d" % ((n // rows) * 40 + 20, rows * 12 + 20),
          b"".join(b"BT /F1 10 Tf %d %d Td (ab) Tj ET\n" % (10 + (i // rows) * 40, 10 + (i % rows) * 12)
                   for i in range(n)))
# Galleys: two-line paragraphs 25 points apart down one column; words 100 points apart;
# blocks of a long line, a short one and its continuation far to the right.
for n in (10000, 20000):
    write("%s/paras-%d.pdf" % (work, n), b"0 0 200 %d" % (n * 37 + 20),
          b"".join(b"BT /F1 10 Tf 10 %d Td (A paragraph) Tj ET\nBT /F1 10 Tf 10 %d Td (ends.) Tj ET\n"
                   % (n * 37 - 37 * i, n * 37 - 37 * i - 12) for i in range(n)))
for n in (2000, 4000):
    cols = 40
    write("%s/galleys-%d.pdf" % (work, n), b"0 0 %d %d" % (cols * 100 + 20, (n // cols) * 100 + 20),
          b"".join(b"BT /F1 10 Tf %d %d Td (word) Tj ET\n" % (10 + (i % cols) * 100,
                                                            10 + (i // cols) * 100) for i in range(n)))
for n in (500, 1000):
    cols = 10
    rows = n // cols
    block = (b"BT /F1 10 Tf %d %d Td (A long first line that reaches far right) Tj ET\n"
             b"BT /F1 10 Tf %d %d Td (Hello) Tj ET\nBT /F1 10 Tf %d %d Td (world) Tj ET\n")
    write("%s/splits-%d.pdf" % (work, n), b"0 0 %d %d" % (cols * 300 + 20, rows * 100 + 20),
          b"".join(block % (10 + (i % cols) * 300, 50 + (i // cols) * 100,
                            10 + (i % cols) * 300, 38 + (i // cols) * 100,
                            110 + (i % cols) * 300, 38 + (i // cols) * 100) for i in range(n)))
PY

best() {
  local b="" t s e
  for _ in 1 2 3; do
    s=$(date +%s.%N)
    "$pdfbench" analyse "$1" >/dev/null 2>&1 || true
    e=$(date +%s.%N)
    t=$(awk -v a="$s" -v b="$e" 'BEGIN { printf "%.4f", b - a }')
    if [[ -z $b ]] || awk -v t="$t" -v b="$b" 'BEGIN { exit !(t < b) }'; then b=$t; fi
  done
  echo "$b"
}

scale() {
  local name=$1 small=$2 large=$3 a b
  a=$(best "$small") b=$(best "$large")
  awk -v n="$name" -v a="$a" -v b="$b" 'BEGIN { r = b / a;
    printf "%-8s %8.4f s  twice the input %8.4f s  ratio %.2f (target 2.5) %s\n", n, a, b, r,
      r <= 2.5 ? "ok" : "TOO SLOW"; exit !(r <= 2.5) }' || fail=1
}

scale singles "$work/singles-100000.pdf" "$work/singles-200000.pdf"
scale copies "$work/copies-20000.pdf" "$work/copies-40000.pdf"
scale baseline "$work/baseline-600.pdf" "$work/baseline-1200.pdf"
scale string "$work/string-100000.pdf" "$work/string-200000.pdf"
scale short "$work/short-10000.pdf" "$work/short-20000.pdf"
scale paras "$work/paras-10000.pdf" "$work/paras-20000.pdf"
scale galleys "$work/galleys-2000.pdf" "$work/galleys-4000.pdf"
scale splits "$work/splits-500.pdf" "$work/splits-1000.pdf"
for n in 10000 20000; do
  most=$("$pdfbench" analyse "$work/paras-$n.pdf" |
    awk '/^g /{ if (c > m) m = c; c = 0 } /^p /{ c++ } END { if (c > m) m = c; print m + 0 }')
  echo "paras-$n: at most $most paragraph(s) in a galley (target at most 149)"
  ((most <= 149)) || fail=1
done
for n in 500 1000; do
  joined=$("$pdfbench" analyse "$work/splits-$n.pdf" | grep -c $'\tHelloworld$' || true)
  echo "splits-$n: $joined line(s) joined (target $n)"
  [[ $joined == "$n" ]] || fail=1
done
for n in 20000 40000; do
  words=$("$pdfbench" analyse --words "$work/copies-$n.pdf" | grep -c '^w ' || true)
  echo "copies-$n: $words word(s) left (target 1)"
  [[ $words == 1 ]] || fail=1
done
exit $fail
