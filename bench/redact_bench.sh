#!/usr/bin/env bash
# Redaction of found text ("pdfbench redact": find, redact every match,
# save) beside qpdf writing a copy of the same file, best of ROUNDS (default
# 3) taking turns; no peer redacts, so the copy is the yardstick. Files: one
# paragraph of 1,000 lines holding "word" 10,000 times and of 2,000 lines
# holding it 20,000 times (target: under 10 s; twice the matches at most 2.5
# times as long), and GeoTopo-komprimiert.pdf with "Punkt". Each result must
# count every match, pass qpdf --check and keep no "word" in its text. Build
# first with ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
rounds="${ROUNDS:-3}"
need_tools 2 qpdf pdftotext

PYTHONPATH="$root/bench" python3 - "$work" <<'PY'
import sys
from pdfmake import HELVETICA, one_page_pdf
work = sys.argv[1]
for n in (1000, 2000):
    # 5-point text 6 points apart: one paragraph of n equal lines.
    height = n * 6 + 40
    line = b" ".join([b"word"] * 10)
    content = b"".join(b"BT /F1 5 Tf 20 %d Td (%s) Tj ET\n" % (height - 20 - 6 * i, line)
                       for i in range(n))
    open("%s/para-%d.pdf" % (work, n), "wb").write(
        one_page_pdf(content, b"0 0 300 %d" % height, b"/Resources << /Font << /F1 5 0 R >> >>",
                     [HELVETICA]))
PY

ours() { "$pdfbench" redact "$1" "$work/ours.pdf" "$word" >/dev/null; }
peer() { qpdf "$1" "$work/peer.pdf"; }
export -f ours peer
export pdfbench work word

# run FILE WORD NAME [MATCHES]: checks one redaction, then times it; the time
# is left in $o.
run() {
  local file=$1 name=$3 want=${4:-} out count
  word=$2
  out=$("$pdfbench" redact "$file" "$work/ours.pdf" "$word" || true)
  count=$(sed -n 's/^redacted //p' <<<"$out")
  echo "$name: redacted ${count:-none}"
  if [[ -n $want ]]; then
    verdict "${count:-0} == $want" "$name: every match redacted"
    verdict "$(pdftotext -q "$work/ours.pdf" - | grep -c "$word" || true) == 0" "$name: no \"$word\" left"
  fi
  verdict "$(qpdf --check "$work/ours.pdf" >/dev/null 2>&1; echo $?) == 0" "$name: qpdf --check"
  read -r o p < <(compare ours peer "$file")
  awk -v n="$name" -v o="$o" -v p="$p" \
    'BEGIN { printf "%-14s pdfbench %8.4f s   qpdf copy %8.4f s   ratio %.1f\n", n, o, p, o / p }'
}

run "$work/para-1000.pdf" word "10,000 matches" 10000
small=$o
run "$work/para-2000.pdf" word "20,000 matches" 20000
verdict "$o < 10" "20,000 matches under 10 s"
verdict "$o <= 2.5 * $small" "twice the matches at most 2.5 times as long ($(awk -v a="$small" -v b="$o" 'BEGIN { printf "%.2f", b / a }'))"
run "$corpus/GeoTopo-komprimiert.pdf" Punkt "GeoTopo Punkt"
exit "$failed"
