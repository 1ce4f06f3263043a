#!/usr/bin/env bash
# The document's font list beside pdffonts. Agreement: every corpus file
# (the encrypted one with its password) through "pdfbench fontlist" and
# "pdffonts", compared by fontlist_agree.py: each font object pdffonts lists
# needs an entry with that object, name (subset tag dropped), type, emb and
# uni. Installed faces: "pdfbench fontlist --installed --ranges" over the
# DejaVu and Liberation folders beside fc-query's fullname and charset below
# U+10000. Speed: "pdfbench fontlist" against "pdffonts" on
# GeoTopo-komprimiert.pdf, same run, best of 5 (target: ratio at most 1.0).
# Build first with ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
agree="$(dirname "${BASH_SOURCE[0]}")/fontlist_agree.py"

fonts=0 hits=0
for f in "$corpus"/*.pdf; do
  name=$(basename "$f")
  opts=() peer=()
  if [[ $name == libreoffice-writer-password.pdf ]]; then
    opts=(--password openpassword) peer=(-upw openpassword)
  fi
  "$pdfbench" fontlist "${opts[@]}" "$f" >"$work/ours.txt" 2>/dev/null || true
  pdffonts "${peer[@]}" "$f" >"$work/peer.txt" 2>/dev/null || true
  out=$(python3 "$agree" "$work/ours.txt" "$work/peer.txt")
  read -r _ n _ a < <(tail -1 <<<"$out")
  printf "%-40s fonts %4d  agree %4d\n" "$name" "$n" "$a"
  head -n -1 <<<"$out"
  fonts=$((fonts + n)) hits=$((hits + a))
done
echo "agreement: $hits of $fonts font objects agree with pdffonts"

faces=0 same=0
for dir in /usr/share/fonts/truetype/dejavu /usr/share/fonts/truetype/liberation2; do
  [[ -d $dir ]] || continue
  "$pdfbench" fontlist --installed --ranges --font-path "$dir" >"$work/faces.txt" 2>/dev/null || true
  while IFS=$'\t' read -r head path _ _ _ _ _ ranges; do
    name=${head#face }
    file=${path#path=}
    [[ $(basename "$file") == fontAliases.txt ]] && continue
    # Alias entries carry another name for a face listed once already.
    full=$(fc-query -f '%{fullname[0]}' "$file" 2>/dev/null)
    [[ $name == "$full" ]] || continue
    peer=$(fc-query -f '%{charset}' "$file" 2>/dev/null | python3 -c '
import sys
out = []
for part in sys.stdin.read().split():
    a, _, b = part.partition("-")
    lo, hi = int(a, 16), int(b or a, 16)
    if lo >= 0x10000: continue
    hi = min(hi, 0xFFFF)
    out.append("%X %X" % (lo, hi))
print(" ".join(out))')
    faces=$((faces + 1))
    if [[ ${ranges#ranges=} == "$peer" ]]; then same=$((same + 1)); else echo "  ranges differ: $name"; fi
  done <"$work/faces.txt"
done
echo "installed faces named as fc-query names them: $faces, ranges equal to fc-query's charset: $same"

geo="$corpus/GeoTopo-komprimiert.pdf"
rounds=5
ours_cmd() { "$pdfbench" fontlist "$1"; }
peer_cmd() { pdffonts "$1"; }
read -r o p < <(compare ours_cmd peer_cmd "$geo")
awk -v o="$o" -v p="$p" \
  'BEGIN { printf "fontlist  pdfbench %8.4f s   pdffonts %8.4f s   ratio %.3f (target at most 1.0)\n", o, p, o / p }'
