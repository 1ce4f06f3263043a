#!/usr/bin/env bash
# "Export Text" beside pdftotext: the server job exporting every page of
# GeoTopo-komprimiert.pdf line by line (text boxes, lines and characters
# with their positions) against pdftotext -bbox-layout (blocks, lines and
# words with their positions), in the same run. Time: the best of ROUNDS
# (default 3), the two taking turns. Prints both and the ratio (ours /
# pdftotext), then checks that the job answered OK, that its result is
# well-formed XML and that both found much the same characters. Build first
# with ./scripts/build.sh release.
set -euo pipefail
ROUNDS="${ROUNDS:-3}"
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
need_tools 77 pdftotext xmllint
server_folder
ln -s "$corpus/GeoTopo-komprimiert.pdf" "$work/run/geo.pdf"
cat >"$work/run/job.xml" <<'XML'
<ZadevOdediz><Input><File>geo.pdf</File></Input><Commands>
<Command Name="Export Text" LineByLine="true"/>
</Commands></ZadevOdediz>
XML

ours() { server_job >/dev/null 2>&1; }
peer() { pdftotext -q -bbox-layout "$1" "$work/peer.html"; }
export -f ours peer

read -r o p < <(compare ours peer "$work/run/geo.pdf")
awk -v o="$o" -v p="$p" \
  'BEGIN { printf "export text  server %8.4f s   pdftotext %8.4f s   ratio %.3f\n", o, p, o / p }'
ours
peer "$work/run/geo.pdf"
grep -q "<Status>OK</Status>" "$work/run/result.xml" && echo "job status ok" || { echo "job FAILED"; failed=1; }
xmllint --noout "$work/run/result.xml" && echo "xmllint ok" || failed=1
# Characters without white space, as counts of each: the share both hold.
python3 - "$work/run/result.xml" "$work/peer.html" <<'PY' || failed=1
import collections, re, sys, html
ours = collections.Counter()
for m in re.finditer(r'<c w="[^"]*">([^<]*)</c>', open(sys.argv[1], encoding="utf-8").read()):
    for ch in html.unescape(m.group(1)):
        if not ch.isspace():
            ours[ch] += 1
peer = collections.Counter()
for m in re.finditer(r'<word [^>]*>([^<]*)</word>', open(sys.argv[2], encoding="utf-8").read()):
    for ch in html.unescape(m.group(1)):
        if not ch.isspace():
            peer[ch] += 1
shared = sum((ours & peer).values())
share = shared / max(sum(ours.values()), sum(peer.values()), 1)
print(f"characters: server {sum(ours.values())}, pdftotext {sum(peer.values())}, shared {share:.3f}")
sys.exit(0 if share >= 0.95 else 1)
PY
exit "$failed"
