#!/usr/bin/env bash
# Lines broken again ("pdfbench relayout") on every corpus file beside the
# lines as built ("pdfbench tlines"), through relayout_agree.py figures:
# per alignment the share of lines that keep their first char (target: at
# least 90 % under Start 'L'), the share of the non-last lines of Justify
# ('F') paragraphs of pdflatex-4-pages.pdf that end within 0.5 pt of their
# galley's edge (target: 98 %), and the pages whose chars stay the same
# (target: all). PDFBENCH names the program (default: the test build).
# Exits 1 when a target is missed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
pdfbench="${PDFBENCH:-$root/build/test/bin/pdfbench}"
corpus="${CORPUS:-$root/../shared/corpus}"
[[ -d $corpus ]] || corpus="$root/../../shared/corpus"
agree="$root/bench/relayout_agree.py"
[[ -x $pdfbench ]] || { echo "missing $pdfbench: run ./scripts/build.sh test" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
: >"$work/all.txt"
for f in "$corpus"/*.pdf; do
  name=$(basename "$f")
  opts=()
  [[ $name == libreoffice-writer-password.pdf ]] && opts=(--password openpassword)
  "$pdfbench" tlines "${opts[@]}" "$f" >"$work/before.txt" 2>/dev/null || true
  "$pdfbench" relayout "${opts[@]}" "$f" >"$work/after.txt" 2>"$work/err.txt" || true
  grep -ho "page [0-9]*: relayout error.*" "$work/err.txt" | sed "s|^|$name |" || true
  python3 "$agree" figures "$work/before.txt" "$work/after.txt" >"$work/one.txt"
  sed "s|^|$name |" "$work/one.txt" >>"$work/all.txt"
done
status=0
awk -v status_file="$work/status" '
  $2 == "first" { kept[$3] += $4; lines[$3] += $5 }
  $2 == "pages" { same += $3; pages += $4; if ($3 != $4) print $1 ": " $4 - $3 " of " $4 " pages change their chars" }
  $1 == "pdflatex-4-pages.pdf" && $2 == "edge" { near = $3; edge = $4 }
  END {
    bad = 0
    for (a in lines) printf "first char kept %s: %d of %d lines (%.1f %%)\n", a, kept[a], lines[a], 100 * kept[a] / lines[a]
    printf "pdflatex-4-pages.pdf F lines at the edge: %d of %d (%.1f %%)\n", near, edge, edge ? 100 * near / edge : 0
    printf "pages with the same chars: %d of %d\n", same, pages
    if (lines["L"] && kept["L"] < 0.9 * lines["L"]) { print "Start lines keeping their first char: below 90 % FAILED"; bad = 1 }
    if (!edge || near < 0.98 * edge) { print "F lines at the edge: below 98 % FAILED"; bad = 1 }
    if (same != pages) { print "pages changing their chars FAILED"; bad = 1 }
    print bad > status_file
  }' "$work/all.txt"
[[ $(cat "$work/status") == 0 ]] || status=1
exit $status
