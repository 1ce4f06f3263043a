#!/usr/bin/env bash
# Speed of the translation export: "pdfbench translate-export" with the
# shipped template (text lines, paragraphs and galleys built for every page,
# a segment field made per paragraph, the template expanded per attribute
# change; no document saved) against "pdftotext -bbox-layout" (which also
# groups words into lines and blocks) on GeoTopo-komprimiert.pdf, best of 3
# rounds taking turns, and the ratio (ours / pdftotext; target at most 1.5).
# Build first with ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
rounds="${ROUNDS:-3}"
geo="$corpus/GeoTopo-komprimiert.pdf"
template="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/resources/transXML.cfg"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
ours() { "$pdfbench" translate-export "$1" "$template" "$out/geo.xml"; }
peer() { pdftotext -bbox-layout "$1" -; }
export -f ours peer
export pdfbench template out
read -r o p < <(compare ours peer "$geo")
awk -v o="$o" -v p="$p" \
  'BEGIN { printf "translate  pdfbench %8.4f s   pdftotext %8.4f s   ratio %.3f (target 1.5)\n", o, p, o / p }'
