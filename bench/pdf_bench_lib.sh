# Shared parts of the PDF benchmarks beside qpdf: locating the tools and the
# sample files, the 2,340-page test file, timing and the report line.
# Sourced by the benchmark scripts beside it.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
corpus="${CORPUS:-$root/../shared/corpus}"
[[ -d $corpus ]] || corpus="$root/../../shared/corpus"
pdfbench="${PDFBENCH:-$root/build/release/bin/pdfbench}"
rounds="${ROUNDS:-10}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

[[ -x $pdfbench ]] || { echo "missing $pdfbench: run ./scripts/build.sh release" >&2; exit 2; }

# need_tools CODE TOOL...: exits with CODE (77: skipped) when a checker is missing.
need_tools() {
  local code=$1 tool
  shift
  for tool; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit "$code"; }
  done
}

# Check lines: verdict EXPR TEXT prints TEXT with "ok" when the awk
# expression holds, else with "FAILED", and then sets failed=1 for the exit
# status. chars: a text's characters without white space, sorted.
failed=0
verdict() { if awk "BEGIN { exit !($1) }"; then echo "$2 ok"; else echo "$2 FAILED"; failed=1; fi; }
chars() { tr -d ' \n\f\t' | fold -w1 | sort | tr -d '\n'; }
# page_lines [PDFTOTEXT OPTION...] FILE: each page's text on a line of its
# own, runs of spaces and line ends as one space; one pdftotext run for the
# whole file (a run per page reads the whole file again each time).
page_lines() {
  pdftotext -q "$@" - | python3 -c '
import re, sys
for page in sys.stdin.buffer.read().split(b"\f")[:-1]:
    sys.stdout.buffer.write(re.sub(rb"[ \n]+", b" ", page) + b"\n")'
}

# The server program, and $work/run: a working folder linking the files the
# server finds beside it. server_job runs $work/run/job.xml there.
server="${SERVER:-$root/build/release/bin/zadevodediz}"
server_folder() {
  [[ -x $server ]] || { echo "missing $server: run ./scripts/build.sh release" >&2; exit 2; }
  mkdir "$work/run"
  for f in "$root"/resources/*; do ln -s "$f" "$work/run/"; done
}
server_job() { (cd "$work/run" && "$server" -c server.cfg -d job.xml -l result.xml); }
export -f server_job
export server work

# $work/big.pdf: twenty copies of GeoTopo-komprimiert.pdf, 2,340 pages.
make_big() {
  local geo="$corpus/GeoTopo-komprimiert.pdf" copies=()
  for _ in $(seq 20); do copies+=("$geo"); done
  qpdf --empty --pages "${copies[@]}" -- "$work/big.pdf"
  echo "big.pdf: $(qpdf --show-npages "$work/big.pdf") pages"
}

# make_geo20 PATH: twenty copies of GeoTopo-komprimiert.pdf (2,340 pages,
# 10,180 links) with the first copy's catalogue kept, so that named
# destinations resolve.
make_geo20() {
  local geo="$corpus/GeoTopo-komprimiert.pdf" copies=()
  for _ in $(seq 20); do copies+=("$geo"); done
  qpdf "$geo" --pages "${copies[@]}" -- "$1"
  echo "geo20.pdf: $(qpdf --show-npages "$1") pages"
}

# make_black_box PATH: a Letter page holding a 200 x 200 point black box at
# (200, 300), to lay over a page with qpdf --overlay.
make_black_box() {
  python3 - "$1" "$root/bench" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
from pdfmake import classic_pdf
content = b"0 g 200 300 200 200 re f"
with open(sys.argv[1], "wb") as f:
    f.write(classic_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
    ]))
PY
}

# Wall time in seconds of one run of the command over the files.
timed() {
  local start end
  start=$(date +%s.%N)
  for f in "${@:2}"; do $1 "$f" >/dev/null 2>&1 || true; done
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }'
}

# compare OURS PEER FILE...: the best times of both commands over `rounds`
# rounds, the two taking turns so that a busy machine slows both alike:
# "ours peer".
compare() {
  local ours="" peer="" t
  for _ in $(seq "$rounds"); do
    t=$(timed "$1" "${@:3}")
    if [[ -z $ours ]] || awk -v t="$t" -v b="$ours" 'BEGIN { exit !(t < b) }'; then ours=$t; fi
    t=$(timed "$2" "${@:3}")
    if [[ -z $peer ]] || awk -v t="$t" -v b="$peer" 'BEGIN { exit !(t < b) }'; then peer=$t; fi
  done
  echo "$ours $peer"
}

report() {
  local name=$1 ours=$2 peer=$3
  awk -v n="$name" -v o="$ours" -v p="$peer" \
    'BEGIN { printf "%-10s pdfbench %8.4f s   qpdf %8.4f s   ratio %.3f\n", n, o, p, o / p }'
}
