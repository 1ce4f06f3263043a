#!/usr/bin/env bash
# Zip writing speed and archive size beside Info-ZIP's zip: the corpus files,
# read in place, zipped by "pdfbench zip" (deflated, level 8) and by
# "zip -q -j -8" in the same run. Time: the best of the rounds, the two tools
# taking turns, as elapsed time and as processor time (user + system, which a
# busy machine disturbs less); size: the archives' bytes. Prints all three
# and the ratios (ours / zip), and checks our archive with "unzip -t". The
# start-up of each tool (the same for an archive of one one-byte file) is
# printed too: pdfbench starts the whole engine before any command. Build
# first with ./scripts/build.sh release.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
corpus="${CORPUS:-$root/../shared/corpus}"
[[ -d $corpus ]] || corpus="$root/../../shared/corpus"
pdfbench="${PDFBENCH:-$root/build/release/bin/pdfbench}"
rounds="${ROUNDS:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
[[ -x $pdfbench ]] || { echo "missing $pdfbench: run ./scripts/build.sh release" >&2; exit 2; }

files=("$corpus"/*.pdf)
pairs=()
for f in "${files[@]}"; do pairs+=("$(basename "$f")=$f"); done
total=$(cat "${files[@]}" | wc -c)
echo "input: ${#files[@]} files, $total bytes"

ours() { rm -f "$work/ours.zip"; "$pdfbench" zip "$work/ours.zip" "${pairs[@]}" >/dev/null; }
peer() { rm -f "$work/peer.zip"; zip -q -j -8 "$work/peer.zip" "${files[@]}"; }
printf x >"$work/one"
oursOne() { rm -f "$work/one.zip"; "$pdfbench" zip "$work/one.zip" "one=$work/one" >/dev/null; }
peerOne() { rm -f "$work/one.zip"; zip -q -j -8 "$work/one.zip" "$work/one"; }

# "elapsed cpu" seconds of one run of the function (cpu: user + system).
seconds() {
  local TIMEFORMAT='%3R %3U %3S' t
  t=$( { time "$1" >/dev/null 2>&1; } 2>&1 )
  awk -v t="$t" 'BEGIN { split(t, f, " "); printf "%.3f %.3f\n", f[1], f[2] + f[3] }'
}
best() { awk -v t="$1" -v b="$2" 'BEGIN { print (b == "" || t < b) ? t : b }'; }

to="" tp="" co="" cp="" so="" sp=""
for _ in $(seq "$rounds"); do
  read -r e c < <(seconds oursOne)
  so=$(best "$e" "$so")
  read -r e c < <(seconds peerOne)
  sp=$(best "$e" "$sp")
  read -r e c < <(seconds ours)
  to=$(best "$e" "$to")
  co=$(best "$c" "$co")
  read -r e c < <(seconds peer)
  tp=$(best "$e" "$tp")
  cp=$(best "$c" "$cp")
done
unzip -tq "$work/ours.zip" >/dev/null || { echo "unzip -t fails on our archive" >&2; exit 1; }
awk -v o="$so" -v p="$sp" 'BEGIN { printf "start pdfbench %8.3f s      zip %8.3f s\n", o, p }'
bo=$(stat -c %s "$work/ours.zip")
bp=$(stat -c %s "$work/peer.zip")
awk -v o="$to" -v p="$tp" 'BEGIN { printf "time  pdfbench %8.3f s      zip %8.3f s      ratio %.3f\n", o, p, o / p }'
awk -v o="$co" -v p="$cp" 'BEGIN { printf "cpu   pdfbench %8.3f s      zip %8.3f s      ratio %.3f\n", o, p, o / p }'
awk -v o="$bo" -v p="$bp" 'BEGIN { printf "size  pdfbench %10d B  zip %10d B  ratio %.4f\n", o, p, o / p }'
