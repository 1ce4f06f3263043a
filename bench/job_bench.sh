#!/usr/bin/env bash
# A whole server job beside qpdf: the server program opening and saving the
# 2,340-page file (a command document with Input/File and Output/File)
# against "qpdf IN OUT", in the same run, the two taking turns; the best of
# the rounds counts. Prints both times and the ratio (ours / qpdf). Build
# first with ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
server_folder
make_big

cat >"$work/run/job.xml" <<XML
<ZadevOdediz><Input><File>$work/big.pdf</File></Input><Output><File>$work/ours.pdf</File></Output></ZadevOdediz>
XML
ours() { server_job; }
peer() { qpdf "$1" "$work/peer.pdf"; }
export -f ours peer

read -r o p < <(compare ours peer "$work/big.pdf")
grep -q "<Status>OK</Status>" "$work/run/result.xml" || { echo "the job failed" >&2; exit 1; }
qpdf --check "$work/ours.pdf" >/dev/null || { echo "qpdf --check fails on the saved file" >&2; exit 1; }
awk -v o="$o" -v p="$p" \
  'BEGIN { printf "job        server %8.4f s   qpdf %8.4f s   ratio %.3f\n", o, p, o / p }'
