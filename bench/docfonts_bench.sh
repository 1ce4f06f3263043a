#!/usr/bin/env bash
# The "Doc Fonts" command of a whole server job beside pdffonts on
# GeoTopo-komprimiert.pdf, in the same run, the two taking turns; the best
# of the rounds counts. The job opens the file, lists its fonts and saves
# nothing (no Output element). Prints both times and the ratio (ours /
# pdffonts; target: at most 1.0). Build first with ./scripts/build.sh
# release.
set -euo pipefail
# Only the server program is timed here; pdfbench is not needed.
export PDFBENCH="${PDFBENCH:-/bin/true}"
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
server_folder
geo="$corpus/GeoTopo-komprimiert.pdf"

cat >"$work/run/job.xml" <<XML
<ZadevOdediz><Input><File>$geo</File></Input><Commands><Command Name="Doc Fonts"/></Commands></ZadevOdediz>
XML
ours() { server_job; }
peer() { pdffonts "$1" >"$work/peer.txt"; }
export -f ours peer

read -r o p < <(compare ours peer "$geo")
grep -q 'numFonts="47"' "$work/run/result.xml" || { echo "the listing is not the expected one" >&2; exit 1; }
awk -v o="$o" -v p="$p" \
  'BEGIN { printf "docfonts   server %8.4f s   pdffonts %8.4f s   ratio %.3f\n", o, p, o / p }'
