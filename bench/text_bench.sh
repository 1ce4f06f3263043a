#!/usr/bin/env bash
# Page text beside pdftotext -raw. Agreement: every corpus file (the
# encrypted one with its password; not unreadablemetadata.pdf, which the
# peer cannot read) through "pdfbench text" and "pdftotext -raw", compared
# page by page by text_agree.py: the share of pages whose characters agree
# (target: at least 95 %) and of pages whose distinct words agree. Speed:
# both on GeoTopo-komprimiert.pdf, best of 5 rounds taking turns, and the
# ratio (ours / pdftotext; target at most 1.0). Build first with
# ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
rounds="${ROUNDS:-5}"
agree="$(dirname "${BASH_SOURCE[0]}")/text_agree.py"

total=0 chars=0 words=0
for f in "$corpus"/*.pdf; do
  name=$(basename "$f")
  [[ $name == unreadablemetadata.pdf ]] && continue
  opts=() peer=()
  if [[ $name == libreoffice-writer-password.pdf ]]; then
    opts=(--password openpassword) peer=(-upw openpassword)
  fi
  "$pdfbench" text "${opts[@]}" "$f" >"$work/ours.txt" 2>/dev/null || true
  pdftotext -raw "${peer[@]}" "$f" "$work/peer.txt" 2>/dev/null || true
  read -r n a w < <(python3 "$agree" "$work/ours.txt" "$work/peer.txt")
  printf "%-40s pages %4d  chars agree %4d  words agree %4d\n" "$name" "$n" "$a" "$w"
  total=$((total + n)) chars=$((chars + a)) words=$((words + w))
done
awk -v t="$total" -v c="$chars" -v w="$words" \
  'BEGIN { printf "agreement: %d pages, characters %.1f %% (target 95), words %.1f %%\n", t, 100 * c / t, 100 * w / t }'

geo="$corpus/GeoTopo-komprimiert.pdf"
ours() { "$pdfbench" text "$1"; }
peer() { pdftotext -raw "$1" -; }
export -f ours peer
export pdfbench
read -r o p < <(compare ours peer "$geo")
awk -v o="$o" -v p="$p" \
  'BEGIN { printf "text       pdfbench %8.4f s   pdftotext %8.4f s   ratio %.3f (target 1.0)\n", o, p, o / p }'
