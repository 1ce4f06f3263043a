#!/usr/bin/env bash
# A whole server job beside qpdf: the server program opening and saving the
# 2,340-page file (a command document with Input/File and Output/File)
# against "qpdf IN OUT", in the same run, the two taking turns; the best of
# the rounds counts. Prints both times and the ratio (ours / qpdf). Build
# first with ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
server="${SERVER:-$root/build/release/bin/zadevodediz}"
[[ -x $server ]] || { echo "missing $server: run ./scripts/build.sh release" >&2; exit 2; }
make_big

# The server finds its files beside it: a working folder linking them.
mkdir "$work/run"
for f in "$root"/resources/*; do ln -s "$f" "$work/run/"; done
cat >"$work/run/job.xml" <<XML
<ZadevOdediz><Input><File>$work/big.pdf</File></Input><Output><File>$work/ours.pdf</File></Output></ZadevOdediz>
XML
ours() { (cd "$work/run" && "$server" -c server.cfg -d job.xml -l result.xml); }
peer() { qpdf "$1" "$work/peer.pdf"; }
export -f ours peer
export server work

read -r o p < <(compare ours peer "$work/big.pdf")
grep -q "<Status>OK</Status>" "$work/run/result.xml" || { echo "the job failed" >&2; exit 1; }
qpdf --check "$work/ours.pdf" >/dev/null || { echo "qpdf --check fails on the saved file" >&2; exit 1; }
awk -v o="$o" -v p="$p" \
  'BEGIN { printf "job        server %8.4f s   qpdf %8.4f s   ratio %.3f\n", o, p, o / p }'
