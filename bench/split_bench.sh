#!/usr/bin/env bash
# One file per page beside qpdf: "split_pages GeoTopo-komprimiert.pdf
# out/p[PAGENUM].pdf" (the runway document's per-page save) against "qpdf
# --split-pages GeoTopo-komprimiert.pdf out/p-%d.pdf", in the same run; then
# the same split as a server job (Output/File "p[PAGENUM].pdf"), against qpdf
# again. Time: the best of the rounds, the tools taking turns. Prints both
# and the ratio (ours / qpdf). Build first with ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
split="${SPLIT_PAGES:-$root/build/release/bin/split_pages}"
for tool in "$split" "$server"; do
  [[ -x $tool ]] || { echo "missing $tool: run ./scripts/build.sh release" >&2; exit 2; }
done

ours() { rm -rf "$work/ours"; "$split" "$1" "$work/ours/p[PAGENUM].pdf"; }
peer() { rm -rf "$work/peer"; mkdir -p "$work/peer"; qpdf --split-pages "$1" "$work/peer/p-%d.pdf"; }
export -f ours peer
export split work

geo="$corpus/GeoTopo-komprimiert.pdf"
read -r o p < <(compare ours peer "$geo")
report split "$o" "$p"
n_ours=$(find "$work/ours" -name '*.pdf' | wc -l)
n_peer=$(find "$work/peer" -name '*.pdf' | wc -l)
echo "files: ours $n_ours, qpdf $n_peer"
for f in "$work"/ours/*.pdf; do
  qpdf --check "$f" >/dev/null || { echo "qpdf --check fails on $f" >&2; exit 1; }
done

# The server job.
server_folder
cat >"$work/run/job.xml" <<XML
<ZadevOdediz><Input><File>$geo</File></Input><Output><File>$work/job/p[PAGENUM].pdf</File></Output></ZadevOdediz>
XML
job() { rm -rf "$work/job"; server_job; }
export -f job
read -r o p < <(compare job peer "$geo")
grep -q "<Status>OK</Status>" "$work/run/result.xml" || { echo "the split job failed" >&2; exit 1; }
n_job=$(find "$work/job" -name '*.pdf' | wc -l)
[[ $n_job == "$n_peer" ]] || { echo "the split job wrote $n_job files, qpdf $n_peer" >&2; exit 1; }
awk -v o="$o" -v p="$p" \
  'BEGIN { printf "split job  server %8.4f s   qpdf %8.4f s   ratio %.3f\n", o, p, o / p }'
