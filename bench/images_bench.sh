#!/usr/bin/env bash
# Image listing speed beside pdfimages: "pdfbench images" (every page parsed,
# each image's size, depth and resolution) and "pdfimages -list" on
# GeoTopo, in the same run, the tools taking turns; the best of the rounds,
# as elapsed time, with the ratio (ours / peer). Build first with
# ./scripts/build.sh release.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
pdfbench="${PDFBENCH:-$root/build/release/bin/pdfbench}"
corpus="${CORPUS:-$root/../../shared/corpus}"
[[ -d $corpus ]] || corpus=/work/shared/corpus
file="${1:-$corpus/GeoTopo-komprimiert.pdf}"
rounds="${ROUNDS:-3}"
[[ -x $pdfbench ]] || { echo "missing $pdfbench: run ./scripts/build.sh release" >&2; exit 2; }

elapsed() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

best_ours="" best_peer=""
for ((i = 0; i < rounds; i++)); do
    t=$(elapsed "$pdfbench" images "$file")
    [[ -z $best_ours ]] || (( $(echo "$t < $best_ours" | bc -l) )) && best_ours=$t
    t=$(elapsed pdfimages -list "$file")
    [[ -z $best_peer ]] || (( $(echo "$t < $best_peer" | bc -l) )) && best_peer=$t
done
printf '%s: pdfbench images %.3f s, pdfimages -list %.3f s, ratio %.2f\n' "$(basename "$file")" \
    "$best_ours" "$best_peer" "$(echo "$best_ours / $best_peer" | bc -l)"
