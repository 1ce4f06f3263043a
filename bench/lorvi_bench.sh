#!/usr/bin/env bash
# "Lorvi" text output of every page of GeoTopo-komprimiert.pdf (117 pages)
# through a server job against "pdftotext -layout" of the same file, in the
# same run, the two taking turns; the best of 3 counts. Ours does more work
# (paragraph, column and style analysis, template output per paragraph):
# the target is at most 2.0 times the peer. Prints both times and the ratio
# (ours / pdftotext). Build first with ./scripts/build.sh release; run with
# PATH=/usr/bin:$PATH.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
need_tools 77 pdftotext
rounds="${ROUNDS:-3}"
server_folder
geo="$corpus/GeoTopo-komprimiert.pdf"

cat >"$work/run/lorvi.cfg" <<CFG
VANDU PREFS
OWNER:Lorvi
VERSION:500

[Lorvi Controls]
Text Output =true;
Text Path =$work/out/page[PAGENUM].txt;
[-- END --]
[PAGE]
Start=;
End=\014;
[-- END --]
[PARA]
Start=;
End=\n;
Forced Break=\n;
[-- END --]
[CHAR MAP]
xe001= ;
UTF-8 Output=true;
[-- END --]
CFG
cat >"$work/run/job.xml" <<XML
<ZadevOdediz><Input><File>$geo</File></Input><Commands><Command Name="Lorvi"><Config>lorvi.cfg</Config></Command></Commands></ZadevOdediz>
XML
ours() { rm -rf "$work/out"; server_job; }
peer() { pdftotext -layout "$1" "$work/peer.txt"; }
export -f ours peer

read -r o p < <(compare ours peer "$geo")
[[ $(grep -c "<Status>OK</Status>" "$work/run/result.xml") -ge 1 ]] ||
  { echo "the job failed" >&2; cat "$work/run/result.xml" >&2; exit 1; }
pages=$(ls "$work/out" | wc -l)
[[ $pages == 117 ]] || { echo "$pages text files, not 117" >&2; exit 1; }
awk -v o="$o" -v p="$p" \
  'BEGIN { r = o / p; printf "lorvi      server %8.4f s   pdftotext -layout %8.4f s   ratio %.3f (target 2.0) %s\n",
           o, p, r, r <= 2.0 ? "ok" : "TOO SLOW" }'
