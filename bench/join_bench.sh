#!/usr/bin/env bash
# Joining files beside pdfunite and mutool merge. GeoTopo-komprimiert.pdf
# (117 pages), the 2,340-page file (twenty copies of it) and 10,000 simple
# pages (make_simple_pages.py) joined into 12,457 pages by "pdfbench join",
# "pdfunite" and "mutool merge", the three taking turns; best of the rounds
# (default 5) for time and for peak RSS. Prints both, the ratios against
# each peer, and whether the join is within 1.0x pdfunite's time and 1.5x
# the smaller peer's peak RSS.
#
# The joined file is checked: "qpdf --check" passes, it has 12,457 pages, and
# sampled pages carry the text of the input page they came from (pdftotext).
#
# Then memory per imported page: GeoTopo joined with 1, 1,000, 10,000 and
# 20,000 simple pages (best of SCALE_ROUNDS, default 3), beside pdfunite: the
# peak RSS, and (peak - peak with one page) / (pages - 1) in KB.
# Build first with ./scripts/build.sh release.
set -euo pipefail
ROUNDS="${ROUNDS:-5}"
SCALE_ROUNDS="${SCALE_ROUNDS:-3}"
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
for tool in pdfunite mutool qpdf pdftotext; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done

geo="$corpus/GeoTopo-komprimiert.pdf"
copies=()
for _ in $(seq 20); do copies+=("$geo"); done
qpdf --empty --pages "${copies[@]}" -- "$work/geo2340.pdf"
for n in 1 1000 10000 20000; do python3 "$root/bench/make_simple_pages.py" "$n" "$work/simple$n.pdf"; done
inputs=("$geo" "$work/geo2340.pdf" "$work/simple10000.pdf")

# One run: "seconds peak-KB"; a failing run stops the benchmark.
measure() {
  local start end
  start=$(date +%s.%N)
  if ! /usr/bin/time -f "%M" -o "$work/rss" "$@" >"$work/log" 2>&1; then
    echo "failed: $*" >&2
    tail -5 "$work/log" >&2
    exit 1
  fi
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" -v k="$(tail -1 "$work/rss")" 'BEGIN { printf "%.6f %d\n", b - a, k }'
}

# best-of: "min-seconds min-KB" over lines of "seconds KB".
best() { awk 'NR == 1 || $1 < t { t = $1 } NR == 1 || $2 < m { m = $2 } END { printf "%.6f %d\n", t, m }'; }

: >"$work/o"; : >"$work/u"; : >"$work/m"
for _ in $(seq "$ROUNDS"); do
  measure "$pdfbench" join "$work/ours.pdf" "${inputs[@]}" >>"$work/o"
  measure pdfunite "${inputs[@]}" "$work/unite.pdf" >>"$work/u"
  measure mutool merge -o "$work/merge.pdf" "${inputs[@]}" >>"$work/m"
done
read -r ot om < <(best <"$work/o")
read -r ut um < <(best <"$work/u")
read -r mt mm < <(best <"$work/m")

echo "join of $(basename "$geo") + geo2340.pdf + simple10000.pdf, best of $ROUNDS"
printf "%-14s %9s %9s %11s %11s\n" tool seconds "peak MB" "time ratio" "RSS ratio"
row() {
  awk -v n="$1" -v t="$2" -v k="$3" -v ot="$ot" -v om="$om" 'BEGIN {
    printf "%-14s %9.3f %9.1f %11.3f %11.3f\n", n, t, k / 1024, ot / t, om / k }'
}
row "pdfbench join" "$ot" "$om"
row pdfunite "$ut" "$um"
row "mutool merge" "$mt" "$mm"
awk -v ot="$ot" -v om="$om" -v ut="$ut" -v um="$um" -v mm="$mm" 'BEGIN {
  smaller = um < mm ? um : mm
  printf "time %.3fx pdfunite (target 1.0x): %s\n", ot / ut, ot / ut <= 1.0 ? "met" : "NOT MET"
  printf "peak RSS %.3fx the smaller peer (target 1.5x): %s\n", om / smaller,
    om / smaller <= 1.5 ? "met" : "NOT MET" }'

# The joined file.
out="$work/ours.pdf"
qpdf --check "$out" >"$work/check" 2>&1 || { echo "qpdf --check fails:" >&2; tail -5 "$work/check" >&2; exit 1; }
pages=$(qpdf --show-npages "$out")
[[ $pages == 12457 ]] || { echo "the join has $pages pages, not 12457" >&2; exit 1; }
page_text() { pdftotext -q -f "$2" -l "$2" "$1" - | sed -e 's/[[:space:]]*$//' -e '/^$/d'; }
# Joined page -> input file and page: the first and last page of each input
# and a few between.
samples=(1 2 60 117 118 119 1000 2457 2458 2459 7000 12456 12457)
for p in "${samples[@]}"; do
  if ((p <= 117)); then
    file=$geo q=$p
  elif ((p <= 2457)); then
    file=$work/geo2340.pdf q=$((p - 117))
  else
    file=$work/simple10000.pdf q=$((p - 2457))
  fi
  if ! cmp -s <(page_text "$out" "$p") <(page_text "$file" "$q"); then
    echo "page $p: its text differs from page $q of $(basename "$file")" >&2
    exit 1
  fi
done
echo "joined file: qpdf --check passes, $pages pages, the text of ${#samples[@]} sampled pages as in the inputs"

# Memory per imported page.
echo
echo "GeoTopo + N simple pages, best of $SCALE_ROUNDS: peak MB, KB per imported page"
printf "%-7s | %9s %8s | %9s %8s\n" N "ours MB" "KB/page" "unite MB" "KB/page"
declare -A base
for n in 1 1000 10000 20000; do
  : >"$work/o"; : >"$work/u"
  for _ in $(seq "$SCALE_ROUNDS"); do
    measure "$pdfbench" join "$work/scale.pdf" "$geo" "$work/simple$n.pdf" >>"$work/o"
    measure pdfunite "$geo" "$work/simple$n.pdf" "$work/scale.pdf" >>"$work/u"
  done
  read -r _ so < <(best <"$work/o")
  read -r _ su < <(best <"$work/u")
  if ((n == 1)); then
    base[o]=$so base[u]=$su
    awk -v n="$n" -v o="$so" -v u="$su" 'BEGIN { printf "%-7d | %9.1f %8s | %9.1f %8s\n", n, o / 1024, "-", u / 1024, "-" }'
  else
    awk -v n="$n" -v o="$so" -v u="$su" -v bo="${base[o]}" -v bu="${base[u]}" 'BEGIN {
      printf "%-7d | %9.1f %8.2f | %9.1f %8.2f\n", n, o / 1024, (o - bo) / (n - 1), u / 1024, (u - bu) / (n - 1) }'
  fi
done
