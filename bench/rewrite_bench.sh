#!/usr/bin/env bash
# Rewriting every page's content from its display list beside mupdf:
# "pdfbench rewrite" (every page parsed, marked edited and saved, so each
# page, text and all, is rebuilt by the content-stream writer) against
# "mutool clean -s -z" (which also parses and rewrites every content stream
# and compresses the streams), on GeoTopo-komprimiert.pdf with its text.
# Each tool runs once per round, the two taking turns; the best of the
# rounds counts (ROUNDS, default 3). Prints both times, the ratio
# (ours / mutool) and how many pages were regenerated.
# Build first with ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
command -v mutool >/dev/null || { echo "missing mutool (mupdf-tools)" >&2; exit 2; }
rounds="${ROUNDS:-3}"

geo="$corpus/GeoTopo-komprimiert.pdf"

once() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }'
}
best() { awk -v t="$1" -v b="$2" 'BEGIN { print (b == "" || t < b) ? t : b }'; }

ours="" peer=""
for _ in $(seq "$rounds"); do
  ours=$(best "$(once "$pdfbench" rewrite "$geo" "$work/ours.pdf")" "$ours")
  peer=$(best "$(once mutool clean -s -z "$geo" "$work/peer.pdf")" "$peer")
done
regenerated=$("$pdfbench" rewrite "$geo" "$work/ours.pdf" | grep -c ' regenerated$' || true)
pages=$(qpdf --show-npages "$geo")
awk -v o="$ours" -v p="$peer" -v r="$regenerated" -v n="$pages" \
  'BEGIN { printf "GeoTopo (with text, %d of %d pages regenerated)  pdfbench rewrite %8.4f s   mutool clean -s -z %8.4f s   ratio %.3f\n", r, n, o, p, o / p }'
