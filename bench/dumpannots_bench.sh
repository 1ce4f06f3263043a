#!/usr/bin/env bash
# "Dump Annots" beside mutool: the server job dumping every annotation of
# twenty copies of GeoTopo-komprimiert.pdf (2,340 pages, 10,180 links; the
# first copy's catalogue kept, so named destinations resolve) to a File,
# against a mutool run script printing every annotation dictionary
# (annots_dump.js), in the same run. Time: the best of ROUNDS (default 3),
# the two taking turns. Prints both and the ratio (ours / mutool), then
# checks that both list the same number of annotations and that the dump is
# well-formed XML. Build first with ./scripts/build.sh release.
set -euo pipefail
ROUNDS="${ROUNDS:-3}"
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
server_folder
make_geo20 "$work/run/geo20.pdf"
cat >"$work/run/job.xml" <<'XML'
<ZadevOdediz><Input><File>geo20.pdf</File></Input><Commands>
<Command Name="Dump Annots"><File>dump/annots.xml</File></Command>
</Commands></ZadevOdediz>
XML
script="$root/bench/annots_dump.js"

ours() { server_job >/dev/null 2>&1; }
peer() { mutool run "$script" "$1" >"$work/peer.txt" 2>/dev/null; }
export -f ours peer
export script

read -r o p < <(compare ours peer "$work/run/geo20.pdf")
awk -v o="$o" -v p="$p" \
  'BEGIN { printf "dump annots  server %8.4f s   mutool %8.4f s   ratio %.3f\n", o, p, o / p }'
ours
peer "$work/run/geo20.pdf"
grep -q "<Status>OK</Status>" "$work/run/result.xml" && echo "job status ok" || { echo "job FAILED"; failed=1; }
xmllint --noout "$work/run/dump/annots.xml" && echo "xmllint ok" || failed=1
ours_n=$(grep -c "<Annot " "$work/run/dump/annots.xml" || true)
peer_n=$(wc -l <"$work/peer.txt")
verdict "$ours_n == $peer_n && $ours_n == 10180" "annotations: server $ours_n, mutool $peer_n"
exit "$failed"
