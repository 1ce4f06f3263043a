#!/usr/bin/env bash
# Turning every page beside qpdf: a server job rotating each page of the
# 2,340-page file by 90 and saving it, against "qpdf --rotate=+90 IN OUT",
# in the same run, the two taking turns; the best of the rounds counts.
# Checks that every output page carries /Rotate 90, then prints both times
# and the ratio (ours / qpdf). Build first with ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
server_folder
make_big

cat >"$work/run/job.xml" <<XML
<ZadevOdediz><Input><File>$work/big.pdf</File></Input><Output><File>$work/ours.pdf</File></Output>
<Commands><Command Name="Rotate Pages" Angle="90"/></Commands></ZadevOdediz>
XML
ours() { server_job; }
peer() { qpdf --rotate=+90 "$1" "$work/peer.pdf"; }
export -f ours peer

read -r o p < <(compare ours peer "$work/big.pdf")
grep -q "<Status>OK</Status>" "$work/run/result.xml" || { echo "the job failed" >&2; exit 1; }
qpdf --check "$work/ours.pdf" >/dev/null || { echo "qpdf --check fails on the saved file" >&2; exit 1; }
# Every page must be turned: qpdf's page list against the /Rotate 90 entries.
pages=$(qpdf --show-npages "$work/ours.pdf")
turned=$(qpdf --json --json-key=pages --json-key=qpdf "$work/ours.pdf" | python3 -c '
import json, sys
d = json.load(sys.stdin)
objs = d["qpdf"][1]
print(sum(1 for p in d["pages"] if objs["obj:" + p["object"]]["value"].get("/Rotate") == 90))')
[[ $pages == "$turned" ]] || { echo "only $turned of $pages pages have /Rotate 90" >&2; exit 1; }
echo "rotated:   $turned of $pages pages have /Rotate 90"
awk -v o="$o" -v p="$p" \
  'BEGIN { printf "rotate     server %8.4f s   qpdf %8.4f s   ratio %.3f\n", o, p, o / p }'
