#!/usr/bin/env bash
# Exploded characters beside pdftotext -bbox. Agreement: every corpus file
# (the encrypted one with its password; not unreadablemetadata.pdf) through
# "pdfbench chars" and "pdftotext -bbox", compared by chars_agree.py on
# upright pages: the share of the peer's words that one of our characters
# starts (target: at least 95 %). Scale: one object of N and of 2N
# characters, and pages of N/5 and 2N/5 one-character objects, each
# exploded by "pdfbench chars"; the time ratio of the doubled input (about
# 2 when linear). Build first with ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
agree="$(dirname "${BASH_SOURCE[0]}")/chars_agree.py"

words=0 hits=0
for f in "$corpus"/*.pdf; do
  name=$(basename "$f")
  [[ $name == unreadablemetadata.pdf ]] && continue
  opts=() peer=()
  if [[ $name == libreoffice-writer-password.pdf ]]; then
    opts=(--password openpassword) peer=(-upw openpassword)
  fi
  "$pdfbench" chars "${opts[@]}" "$f" >"$work/ours.txt" 2>/dev/null || true
  pdftotext -bbox "${peer[@]}" "$f" "$work/peer.html" 2>/dev/null || true
  n=$(pdfinfo "${peer[@]}" "$f" 2>/dev/null | awk '/^Pages:/ { print $2 }')
  pdfinfo "${peer[@]}" -box -f 1 -l "${n:-1}" "$f" >"$work/boxes.txt" 2>/dev/null || true
  read -r w a < <(python3 "$agree" "$work/ours.txt" "$work/peer.html" "$work/boxes.txt")
  printf "%-40s words %6d  agree %6d\n" "$name" "$w" "$a"
  words=$((words + w)) hits=$((hits + a))
done
awk -v w="$words" -v a="$hits" \
  'BEGIN { printf "agreement: %d words, %.1f %% start at one of our characters (target 95)\n", w, 100 * a / w }'

N="${N:-100000}"
PYTHONPATH="$root/bench" python3 - "$work" "$N" <<'PY'
import sys
from pdfmake import HELVETICA, one_page_pdf
work, n = sys.argv[1], int(sys.argv[2])
def pdf(path, content):
    open(path, "wb").write(one_page_pdf(content, b"0 0 600 800", b"/Resources << /Font << /F1 5 0 R >> >>",
                                        [HELVETICA], b"1.4"))
for k in (1, 2):
    pdf(f"{work}/long{k}.pdf", b"BT /F1 1 Tf 10 700 Td (" + b"a" * (n * k) + b") Tj ET")
    pdf(f"{work}/many{k}.pdf", b"BT /F1 1 Tf 10 700 Td " + b"(a) Tj " * (n * k // 5) + b"ET")
PY
run() { "$pdfbench" chars "$1" >/dev/null; }
export -f run
export pdfbench
for kind in long many; do
  t1=$(timed run "$work/${kind}1.pdf") t2=$(timed run "$work/${kind}2.pdf")
  awk -v k="$kind" -v a="$t1" -v b="$t2" -v n="$N" \
    'BEGIN { printf "%-5s %7d chars %.3f s, doubled %.3f s, ratio %.2f (linear: about 2)\n", k, (k == "long" ? n : n / 5), a, b, b / a }'
done
