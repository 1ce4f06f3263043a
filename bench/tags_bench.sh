#!/usr/bin/env bash
# Structure trees beside pdfinfo -struct-text: a made file of 1,000 tagged
# paragraphs (make_tagged.py) listed by "pdfbench tags" and by the peer; the
# listings must agree; then both timed, best of 3 rounds taking turns, and
# the ratio (ours / pdfinfo; target at most 1.0). Build first with
# ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
rounds="${ROUNDS:-3}"
command -v pdfinfo >/dev/null || { echo "missing pdfinfo" >&2; exit 2; }

file="$work/tagged.pdf"
python3 "$root/bench/make_tagged.py" "$file" 1000
"$pdfbench" tags "$file" >"$work/ours.txt"
pdfinfo -struct-text "$file" >"$work/peer.txt" 2>/dev/null
if cmp -s "$work/ours.txt" "$work/peer.txt"; then
  echo "listings agree ($(wc -l <"$work/ours.txt") lines) ok"
else
  echo "listings differ FAILED"; diff "$work/ours.txt" "$work/peer.txt" | head -5; failed=1
fi

ours() { "$pdfbench" tags "$1"; }
peer() { pdfinfo -struct-text "$1"; }
export -f ours peer
export pdfbench
read -r o p < <(compare ours peer "$file")
awk -v o="$o" -v p="$p" \
  'BEGIN { printf "tags       pdfbench %8.4f s   pdfinfo %8.4f s   ratio %.3f (target 1.0)\n", o, p, o / p }'
verdict "$o <= $p" "speed at most 1.0x"
exit "$failed"
