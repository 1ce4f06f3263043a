#!/usr/bin/env bash
# Form-field records beside qpdf: "pdfbench annots --fields" over a form of
# 2,000 pages made here (ten text fields a page, each with its value and an
# appearance stream; make_form_pages.py) against "qpdf --json
# --json-key=acroform" on the same file, in the same run. Time: the best of
# ROUNDS (default 3), the two taking turns. Prints both and the ratio (ours /
# qpdf), then checks that both list every widget. Build first with
# ./scripts/build.sh release.
set -euo pipefail
ROUNDS="${ROUNDS:-3}"
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
PAGES="${PAGES:-2000}"
python3 "$root/bench/make_form_pages.py" "$PAGES" "$work/form.pdf"
echo "form.pdf: $(qpdf --show-npages "$work/form.pdf") pages"

ours() { "$pdfbench" annots --fields "$1" >"$work/ours.txt"; }
peer() { qpdf --json --json-key=acroform "$1" >"$work/peer.json"; }

read -r o p < <(compare ours peer "$work/form.pdf")
report fields "$o" "$p"
ours "$work/form.pdf"
peer "$work/form.pdf"
n_ours=$(grep -c '^field' "$work/ours.txt")
n_peer=$(python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["acroform"]["fields"]))' "$work/peer.json")
verdict "$n_ours == $n_peer && $n_ours == $PAGES * 10" "widgets: ours $n_ours, qpdf $n_peer"
exit $failed
