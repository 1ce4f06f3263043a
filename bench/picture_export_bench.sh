#!/usr/bin/env bash
# Picture export speed beside pdfimages: "pdfbench picture-export --format
# png" (every image object of every page written as a PNG file through the
# picture writers) and "pdfimages -png" on base64image, pdflatex-image and
# GeoTopo-komprimiert, in the same run, the tools taking turns; the best of
# the rounds, as elapsed time, with the ratio (ours / peer). Build first with
# ./scripts/build.sh release.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
pdfbench="${PDFBENCH:-$root/build/release/bin/pdfbench}"
corpus="${CORPUS:-$root/../../shared/corpus}"
[[ -d $corpus ]] || corpus=/work/shared/corpus
rounds="${ROUNDS:-5}"
[[ -x $pdfbench ]] || { echo "missing $pdfbench: run ./scripts/build.sh release" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

elapsed() {
    local start end
    rm -rf "$work/out" && mkdir "$work/out"
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

for name in base64image pdflatex-image GeoTopo-komprimiert; do
    file="$corpus/$name.pdf"
    best_ours="" best_peer=""
    for ((i = 0; i < rounds; i++)); do
        t=$(elapsed "$pdfbench" picture-export "$file" "$work/out" --format png)
        [[ -z $best_ours ]] || (($(echo "$t < $best_ours" | bc -l))) && best_ours=$t
        t=$(elapsed pdfimages -png "$file" "$work/out/i")
        [[ -z $best_peer ]] || (($(echo "$t < $best_peer" | bc -l))) && best_peer=$t
    done
    printf '%s: pdfbench picture-export %.3f s, pdfimages -png %.3f s, ratio %.2f\n' "$name" \
        "$best_ours" "$best_peer" "$(echo "$best_ours / $best_peer" | bc -l)"
done
