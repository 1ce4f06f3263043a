#!/usr/bin/env bash
# Link listing beside mutool: "pdfbench annots --dests" over twenty copies of
# GeoTopo-komprimiert.pdf (2,340 pages, 10,180 links; the first copy's
# catalogue kept, so named destinations resolve) against a mutool run script
# listing every page's links with their resolved pages (annots_links.js), in
# the same run. Time: the best of ROUNDS (default 3), the two taking turns.
# Prints both and the ratio (ours / mutool), then checks that both name the
# same target page for every internal link. Build first with
# ./scripts/build.sh release.
set -euo pipefail
ROUNDS="${ROUNDS:-3}"
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
make_geo20 "$work/geo20.pdf"
script="$root/bench/annots_links.js"

ours() { "$pdfbench" annots --dests "$1" >"$work/ours.txt"; }
peer() { mutool run "$script" "$1" >"$work/peer.txt" 2>/dev/null; }
export -f ours peer
export pdfbench work script

read -r o p < <(compare ours peer "$work/geo20.pdf")
awk -v o="$o" -v p="$p" \
  'BEGIN { printf "annots     pdfbench %8.4f s   mutool %8.4f s   ratio %.3f\n", o, p, o / p }'
ours "$work/geo20.pdf"
peer "$work/geo20.pdf"
# Link lines only, as "page target" (0 for a link leading outside).
awk -F'\t' '$4 == "/Link" { t = 0; if (match($0, /dest=[-0-9]+/)) t = substr($0, RSTART + 5, RLENGTH - 5); print $1, t }' \
  "$work/ours.txt" >"$work/ours.links"
awk -F'\t' '{ print $1, $3 }' "$work/peer.txt" >"$work/peer.links"
echo "links: ours $(wc -l <"$work/ours.links"), mutool $(wc -l <"$work/peer.links")"
if cmp -s "$work/ours.links" "$work/peer.links"; then
  echo "target pages agree"
else
  echo "target pages differ:" >&2
  diff "$work/ours.links" "$work/peer.links" | head >&2
  exit 1
fi
