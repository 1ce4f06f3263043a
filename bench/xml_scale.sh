#!/usr/bin/env bash
# The XML tree at scale, through whole server jobs:
#  - parse: command documents of 10^4, 10^5 and 10^6 elements under one
#    parent (a section the job does not act on), read by the server;
#  - bbox: a "Page BBox" result for 2,000 and 50,000 pages (one Page element
#    with its box per page, about six elements a page) written by the server.
# Each job is timed beside xmllint --noout reading the same document (the
# command document, or the result the job wrote), best of the rounds, in CPU
# seconds (user and system: on a shared machine wall time says more about
# the neighbours than about the job). "net"
# is the job's time less that of the same job without the elements (parse:
# an empty section; bbox: "Num Pages" over the same file), so that start-up
# and opening the PDF do not hide how the work grows (on a busy machine the
# start-up varies, so a small net time is rough). "x size", "x total" and
# "x net" are the ratios to the previous size's: linear growth has the time
# grow no faster than the size (10x the elements, at most 12x the time).
# "ratio" is the server's whole job over xmllint reading the same document.
# Build first with ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
rounds="${ROUNDS:-3}"
server_folder
run="$work/run"

job() { (cd "$run" && "$server" -c server.cfg -d "$1" -l "$1.result.xml"); }
lint() { xmllint --noout "$1"; }
export -f job lint
export run

# job.xml NAME: a command document of N elements under one parent.
make_doc() {
  python3 - "$1" "$2" <<'PY'
import sys
n, path = int(sys.argv[1]), sys.argv[2]
with open(path, "w") as f:
    f.write("<ZadevOdediz><Notes>\n")
    f.writelines("<Note>%d</Note>\n" % i for i in range(n))
    f.write("</Notes></ZadevOdediz>\n")
PY
}

# bbox job on a PDF of N pages, and the same job counting pages only.
make_bbox() {
  python3 "$root/bench/make_simple_pages.py" "$1" "$run/pages$1.pdf" >/dev/null
  local input="<Input><File>pages$1.pdf</File></Input>"
  echo "<ZadevOdediz>$input<Commands><Command Name=\"Page BBox\"/></Commands></ZadevOdediz>" \
    >"$run/bbox$1.xml"
  echo "<ZadevOdediz>$input<Commands><Command Name=\"Num Pages\"/></Commands></ZadevOdediz>" \
    >"$run/count$1.xml"
}

# CPU seconds (user and system) of one run of the command.
cpu() {
  local TIMEFORMAT='%3U %3S' times
  times=$({ time "$@" >/dev/null 2>&1; } 2>&1) || true
  awk -v t="$times" 'BEGIN { split(t, a, " "); printf "%.3f", a[1] + a[2] }'
}

# best COMMAND ARG: the least CPU time of the command over the rounds.
best() {
  local least="" t
  for _ in $(seq "$rounds"); do
    t=$(cpu "$@")
    if [[ -z $least ]] || awk -v t="$t" -v b="$least" 'BEGIN { exit !(t < b) }'; then least=$t; fi
  done
  echo "$least"
}

# check NAME: the job's result holds no error.
check() {
  local result="$run/$1.result.xml"
  xmllint --noout "$result" || { echo "$1: the result is not well-formed" >&2; exit 1; }
  if grep -q "<Status>Error</Status>" "$result"; then
    echo "$1: the job failed:" >&2
    grep -A1 "<Status>Error" "$result" >&2
    exit 1
  fi
}

printf "%-11s %8s %9s %9s %9s %7s %8s %8s %8s\n" case elements "server" "net" \
  "xmllint" ratio "x size" "x total" "x net"
prev_n="" prev_net="" prev_total=""
row() {
  local name=$1 n=$2 total=$3 base=$4 peer=$5
  local net size="-" xtotal="-" xnet="-"
  net=$(awk -v t="$total" -v b="$base" 'BEGIN { d = t - b; printf "%.4f", (d > 0.001 ? d : 0.001) }')
  if [[ -n $prev_n ]]; then
    size=$(awk -v m="$prev_n" -v n="$n" 'BEGIN { printf "%.1f", n / m }')
    xtotal=$(awk -v a="$prev_total" -v b="$total" 'BEGIN { printf "%.2f", b / a }')
    # Below a twentieth of a second the net time is mostly noise.
    xnet=$(awk -v a="$prev_net" -v b="$net" 'BEGIN { if (a < 0.05) print "-"; else printf "%.2f", b / a }')
  fi
  awk -v c="$name" -v n="$n" -v t="$total" -v net="$net" -v p="$peer" -v s="$size" \
    -v xt="$xtotal" -v xn="$xnet" \
    'BEGIN { printf "%-11s %8d %9.4f %9.4f %9.4f %7.2f %8s %8s %8s\n", c, n, t, net, p, t / p, s, xt, xn }'
  prev_n=$n prev_net=$net prev_total=$total
}

make_doc 0 "$run/parse0.xml"
job parse0.xml >/dev/null 2>&1 || true
check parse0.xml
base=$(best job parse0.xml)
for n in 10000 100000 1000000; do
  make_doc "$n" "$run/parse$n.xml"
  job "parse$n.xml" >/dev/null 2>&1 || true
  check "parse$n.xml"
  t=$(best job "parse$n.xml")
  p=$(best lint "$run/parse$n.xml")
  row "parse" "$n" "$t" "$base" "$p"
done

prev_n="" prev_net="" prev_total=""
for pages in 2000 50000; do
  make_bbox "$pages"
  job "bbox$pages.xml" >/dev/null 2>&1 || true
  check "bbox$pages.xml"
  elements=$(grep -o "<[A-Za-z]" "$run/bbox$pages.xml.result.xml" | wc -l)
  base=$(best job "count$pages.xml")
  check "count$pages.xml"
  t=$(best job "bbox$pages.xml")
  p=$(best lint "$run/bbox$pages.xml.result.xml")
  row "bbox $pages" "$elements" "$t" "$base" "$p"
done
