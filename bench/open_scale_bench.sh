#!/usr/bin/env bash
# Opening and parsing at scale beside qpdf. Builds five files: the 2,340-page
# file (GeoTopo-komprimiert.pdf x20), an 11,700-page one (x100), object-stream
# twins of both (qpdf --object-streams=generate), and 50,000 simple pages each
# with a content stream of its own (make_simple_pages.py). For each file, best
# of the rounds (default 5), the tools taking turns:
#   open:  "pdfbench open" against "qpdf --show-npages", time and peak RSS
#   parse: "pdfbench parse" peak RSS against "pdfbench open" peak RSS
# Build first with ./scripts/build.sh release.
set -euo pipefail
ROUNDS="${ROUNDS:-5}"
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"

geo="$corpus/GeoTopo-komprimiert.pdf"
copies() {
  local n=$1 out=$2 list=()
  for _ in $(seq "$n"); do list+=("$geo"); done
  qpdf --empty --pages "${list[@]}" -- "$out"
}
copies 20 "$work/geo2340.pdf"
copies 100 "$work/geo11700.pdf"
qpdf --object-streams=generate "$work/geo2340.pdf" "$work/geo2340-os.pdf"
qpdf --object-streams=generate "$work/geo11700.pdf" "$work/geo11700-os.pdf"
python3 "$root/bench/make_simple_pages.py" 50000 "$work/simple50000.pdf"
files=(geo2340 geo2340-os geo11700 geo11700-os simple50000)

# One run: "seconds peak-KB" (the output of the command is dropped).
measure() {
  local start end kb
  start=$(date +%s.%N)
  /usr/bin/time -f "%M" -o "$work/rss" "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  kb=$(tail -1 "$work/rss")
  awk -v a="$start" -v b="$end" -v k="$kb" 'BEGIN { printf "%.6f %d\n", b - a, k }'
}

# best-of: "min-seconds min-KB" over lines of "seconds KB".
best() { awk 'NR == 1 || $1 < t { t = $1 } NR == 1 || $2 < m { m = $2 } END { printf "%.6f %d\n", t, m }'; }

printf "%-13s %6s | %9s %9s %6s | %9s %9s %6s | %9s %6s\n" file pages \
  "open s" "qpdf s" ratio "open MB" "qpdf MB" ratio "parse MB" "/open"
for name in "${files[@]}"; do
  f="$work/$name.pdf"
  : >"$work/o"; : >"$work/q"; : >"$work/p"
  for _ in $(seq "$ROUNDS"); do
    measure "$pdfbench" open "$f" >>"$work/o"
    measure qpdf --show-npages "$f" >>"$work/q"
    measure "$pdfbench" parse "$f" >>"$work/p"
  done
  read -r ot om < <(best <"$work/o")
  read -r qt qm < <(best <"$work/q")
  read -r _ pm < <(best <"$work/p")
  awk -v n="$name" -v pg="$(qpdf --show-npages "$f")" -v ot="$ot" -v om="$om" -v qt="$qt" \
    -v qm="$qm" -v pm="$pm" 'BEGIN {
      printf "%-13s %6d | %9.4f %9.4f %6.3f | %9.1f %9.1f %6.3f | %9.1f %6.3f\n",
        n, pg, ot, qt, ot / qt, om / 1024, qm / 1024, om / qm, pm / 1024, pm / om }'
done
