#!/usr/bin/env bash
# Opening a portfolio of 200 member PDFs of 100 KB each (Flate-compressed
# embedded streams, the name tree in two Kids): "pdfbench portfolio" opens
# it, writes every member to its temporary file and lists them with their
# MD5. No installed peer writes out every member in one run, so the time
# stands alone; the best of the rounds is reported against the 2 s goal, and
# the members' temporary files must be gone afterwards. Build first with
# ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
rounds="${ROUNDS:-5}"

PYTHONPATH="$root/bench" python3 - "$work/portfolio.pdf" <<'PY'
import os, sys, zlib
from pdfmake import classic_pdf, one_page_pdf
def member(i):
    pad = os.urandom(50 * 1024).hex().encode()[: 100 * 1024 - 300]
    return one_page_pdf(b"%%member %d\n" % i + pad, media=b"0 0 300 200")
n = 200
keys = [b"m%03d.pdf" % i for i in range(n)]
objs = [b"<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles 4 0 R >> /Collection << /Type /Collection >> >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R >>",
        b"<< /Kids [5 0 R 6 0 R] >>"]
half = n // 2
def leaf(lo, hi):
    pairs = b" ".join(b"(%s) %d 0 R" % (keys[i], 7 + 2 * i) for i in range(lo, hi))
    return b"<< /Limits [(%s) (%s)] /Names [%s] >>" % (keys[lo], keys[hi - 1], pairs)
objs += [leaf(0, half), leaf(half, n)]
for i in range(n):
    data = zlib.compress(member(i))
    objs.append(b"<< /Type /Filespec /F (%s) /EF << /F %d 0 R >> >>" % (keys[i], 8 + 2 * i))
    objs.append(b"<< /Type /EmbeddedFile /Filter /FlateDecode /Length %d >>\nstream\n" % len(data) + data + b"\nendstream")
open(sys.argv[1], "wb").write(classic_pdf(objs))
PY

best=""
for _ in $(seq "$rounds"); do
  t=$(timed "$pdfbench portfolio" "$work/portfolio.pdf")
  if [[ -z $best ]] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
done
"$pdfbench" portfolio "$work/portfolio.pdf" > "$work/list.txt"
entries=$(grep -c '^entry ' "$work/list.txt")
left=0
while read -r path; do [[ -e $path ]] && left=$((left + 1)); done < <(sed -n 's/.* path=\([^ ]*\) .*/\1/p' "$work/list.txt")
echo "portfolio.pdf: $entries members of $(awk -F'bytes=' 'NR==1 { split($2, a, " "); print a[1] }' "$work/list.txt") bytes, opened in ${best}s (best of $rounds)"
verdict "$entries == 200" "members listed"
verdict "$best < 2" "open under 2 s"
verdict "$left == 0" "no member file left after the run"
exit "$failed"
