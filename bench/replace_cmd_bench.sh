#!/usr/bin/env bash
# "Replace Text" as a whole server job: "und" replaced by "oder" (whole
# words, case matched) over all 117 pages of GeoTopo-komprimiert.pdf and
# over five joined copies (585 pages), the job's wall time per page and its
# peak resident memory. No installed program edits PDF text in place, so
# the peer is the job itself on the smaller file: the larger one may take
# at most 5.5 times the time and 1.5 times the memory (the job saves and
# reopens every "Max Pages Per Block" pages). qpdf copying each file is
# timed beside it for scale. Build first with ./scripts/build.sh release
# (SERVER=... runs another build of the server).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
need_tools 77 qpdf pdftotext /usr/bin/time
rounds="${ROUNDS:-3}"
server_folder

geo="$corpus/GeoTopo-komprimiert.pdf"
cp "$geo" "$work/one.pdf"
qpdf --empty --pages "$geo" "$geo" "$geo" "$geo" "$geo" -- "$work/five.pdf"

# job NAME: the command document replacing over $work/NAME.pdf.
job() {
  cat >"$work/run/job.xml" <<XML
<ZadevOdediz><Input><File>$work/$1.pdf</File></Input><Output><File>$work/out-$1.pdf</File></Output>
<Commands><Command Name="Replace Text"><MatchCase>true</MatchCase><WholeWords>true</WholeWords>
<Replace><From><Text>und</Text></From><To><Text>oder</Text></To></Replace></Command></Commands>
</ZadevOdediz>
XML
}

# measure NAME: "seconds peak-kB" of the best of the rounds.
measure() {
  local best="" mem="" t m
  job "$1"
  for _ in $(seq "$rounds"); do
    local start end
    start=$(date +%s.%N)
    m=$( (cd "$work/run" && /usr/bin/time -f "%M" "$server" -c server.cfg -d job.xml \
      -l result.xml >/dev/null 2>"$work/time.txt") || true; tail -1 "$work/time.txt")
    end=$(date +%s.%N)
    grep -q "<Status>OK</Status>" "$work/run/result.xml" || { echo "the job on $1 failed" >&2; exit 1; }
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    if [[ -z $best ]] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
    if [[ -z $mem ]] || ((m > mem)); then mem=$m; fi
  done
  echo "$best $mem"
}

read -r t1 m1 < <(measure one)
read -r t5 m5 < <(measure five)
peer() { qpdf "$1" "$work/peer.pdf"; }
export -f peer
q1=$(timed peer "$work/one.pdf")
q5=$(timed peer "$work/five.pdf")
awk -v t="$t1" -v m="$m1" -v q="$q1" \
  'BEGIN { printf "117 pages  job %8.3f s  %6.1f ms/page  peak %7.1f MB   qpdf copy %6.3f s\n", t, 1000 * t / 117, m / 1024, q }'
awk -v t="$t5" -v m="$m5" -v q="$q5" \
  'BEGIN { printf "585 pages  job %8.3f s  %6.1f ms/page  peak %7.1f MB   qpdf copy %6.3f s\n", t, 1000 * t / 585, m / 1024, q }'
awk -v a="$t1" -v b="$t5" -v x="$m1" -v y="$m5" \
  'BEGIN { printf "growth     time %.2fx (target at most 5.5)   memory %.2fx (target at most 1.5)\n", b / a, y / x }'
n1=$(pdftotext "$work/out-one.pdf" - | grep -ow "oder" | wc -l)
n5=$(pdftotext "$work/out-five.pdf" - | grep -ow "oder" | wc -l)
verdict "$n5 == 5 * $n1" "every copy replaced alike ($n1 per copy)"
verdict "$(qpdf --check "$work/out-five.pdf" >/dev/null 2>&1; echo $?) == 0" "qpdf --check"
verdict "$t5 <= 5.5 * $t1" "time grows linearly"
verdict "$m5 <= 1.5 * $m1" "memory stays bounded"
exit "$failed"
