#!/usr/bin/env bash
# Opening speed beside qpdf: "pdfbench open" (open, load every page record)
# against "qpdf --show-npages" on a 2,340-page file made of twenty copies of
# GeoTopo-komprimiert.pdf, and on every sample file of the corpus (the
# encrypted one left out). Each tool runs once per file and per round, as a
# process of its own; the best of the rounds counts. Prints both times and
# the ratio (ours / qpdf). Build first with ./scripts/build.sh release.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
corpus="${CORPUS:-$root/../shared/corpus}"
[[ -d $corpus ]] || corpus="$root/../../shared/corpus"
pdfbench="${PDFBENCH:-$root/build/release/bin/pdfbench}"
rounds="${ROUNDS:-10}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

[[ -x $pdfbench ]] || { echo "missing $pdfbench: run ./scripts/build.sh release" >&2; exit 2; }
geo="$corpus/GeoTopo-komprimiert.pdf"
copies=()
for _ in $(seq 20); do copies+=("$geo"); done
qpdf --empty --pages "${copies[@]}" -- "$work/big.pdf"
echo "big.pdf: $(qpdf --show-npages "$work/big.pdf") pages"

samples=()
for f in "$corpus"/*.pdf; do
  [[ $f == *password* ]] || samples+=("$f")
done

# Best wall time in seconds of `rounds` runs of the command over the files.
best() {
  local best="" start end t
  for _ in $(seq "$rounds"); do
    start=$(date +%s.%N)
    for f in "${@:2}"; do $1 "$f" >/dev/null 2>&1 || true; done
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    if [[ -z $best ]] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}

report() {
  local name=$1 ours=$2 peer=$3
  awk -v n="$name" -v o="$ours" -v p="$peer" \
    'BEGIN { printf "%-10s pdfbench %8.4f s   qpdf %8.4f s   ratio %.3f\n", n, o, p, o / p }'
}

report big.pdf "$(best "$pdfbench open" "$work/big.pdf")" "$(best "qpdf --show-npages" "$work/big.pdf")"
report corpus "$(best "$pdfbench open" "${samples[@]}")" "$(best "qpdf --show-npages" "${samples[@]}")"
