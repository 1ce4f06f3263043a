#!/usr/bin/env bash
# Rewrites every sample file of the corpus with "pdfbench rewrite", without
# and with --forms, and checks each output: qpdf --check passes, pdftotext
# gives the same text, and every page the writer regenerated renders at 72
# dpi (pdftoppm) pixel for pixel as its source page. Pages kept as stored
# are listed with their reason.
# Usage: corpus_rewrite.sh PDFBENCH CORPUS_DIR
set -uo pipefail
pdfbench=$1
corpus=$2
password=openpassword
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failures=0
regenerated=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

for f in "$corpus"/*.pdf; do
  name=$(basename "$f")
  for mode in plain forms; do
    out="$work/$mode-$name"
    option=()
    [[ $mode == forms ]] && option=(--forms)
    if ! log=$("$pdfbench" rewrite "$f" "$out" --password "$password" "${option[@]}" 2>&1); then
      fail "$name ($mode): rewrite: $log"
      continue
    fi
    check=$(qpdf --password="$password" --check "$out" 2>&1)
    if [[ $? -ne 0 || $check == *WARNING* ]]; then
      fail "$name ($mode): qpdf --check: $check"
      continue
    fi
    reference=$f
    pages=$(qpdf --password="$password" --show-npages "$f" 2>/dev/null)
    poppler=$(pdfinfo -upw "$password" "$f" 2>/dev/null | awk '/^Pages:/ { print $2 }')
    if [[ $pages != "$poppler" ]]; then
      # A damaged input the two readers count differently has no agreed
      # text or picture: the rewrite must give what a plain save gives.
      reference="$work/saved-$name"
      "$pdfbench" save "$f" "$reference" --password "$password" >/dev/null 2>&1 || fail "$name: save"
    fi
    cmp -s <(pdftotext -upw "$password" "$reference" - 2>/dev/null) <(pdftotext -upw "$password" "$out" - 2>/dev/null) ||
      fail "$name ($mode): text"
    while read -r _ n what; do
      [[ $what == regenerated ]] || continue
      regenerated=$((regenerated + 1))
      if [[ $reference != "$f" ]]; then
        echo "   $name ($mode): page $n of a damaged input has no agreed rendering to compare with"
        continue
      fi
      pdftoppm -upw "$password" -r 72 -f "$n" -l "$n" "$f" >"$work/a.ppm" 2>/dev/null
      pdftoppm -upw "$password" -r 72 -f "$n" -l "$n" "$out" >"$work/b.ppm" 2>/dev/null
      cmp -s "$work/a.ppm" "$work/b.ppm" || fail "$name ($mode): page $n renders differently"
    done < <(grep -E '^page [0-9]+ regenerated$' <<<"$log")
    kept=$(grep -c ' kept: ' <<<"$log")
    echo "ok $name ($mode): $(grep -c ' regenerated$' <<<"$log") pages regenerated, $kept kept"
    grep ' kept: ' <<<"$log" | sort -u -k4 | head -3 | sed 's/^/   /'
  done
done
# The benchmark's file without its text: every page regenerated, each
# rendering as its source but for float rounding at a few edge pixels.
geo="$work/geo-notext.pdf"
if gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dFILTERTEXT -o "$geo" "$corpus/GeoTopo-komprimiert.pdf" 2>/dev/null; then
  log=$("$pdfbench" rewrite "$geo" "$work/geo-out.pdf" 2>&1)
  pages=$(qpdf --show-npages "$geo")
  [[ $(grep -c ' regenerated$' <<<"$log") == "$pages" ]] || fail "GeoTopo without text: not every page regenerated"
  mkdir -p "$work/ga" "$work/gb"
  pdftoppm -r 72 "$geo" "$work/ga/p" 2>/dev/null
  pdftoppm -r 72 "$work/geo-out.pdf" "$work/gb/p" 2>/dev/null
  report=$(python3 - "$work/ga" "$work/gb" <<'PY'
import os, sys
a_dir, b_dir = sys.argv[1], sys.argv[2]
total = worst = 0
for name in sorted(os.listdir(a_dir)):
    a = open(os.path.join(a_dir, name), 'rb').read()
    b = open(os.path.join(b_dir, name), 'rb').read()
    if a == b:
        continue
    if len(a) != len(b):
        print("size", name)
        continue
    start = a.index(b'255\n') + 4
    n = sum(1 for i in range(start, len(a), 3) if a[i:i + 3] != b[i:i + 3])
    total += n
    worst = max(worst, n)
print(total, worst)
PY
)
  read -r total worst <<<"$report"
  echo "GeoTopo without text: $pages pages regenerated, $total pixels differ in all, at most $worst on a page"
  [[ $report != size* ]] && ((worst <= 50)) || fail "GeoTopo without text: renderings differ ($report)"
fi
echo "$regenerated regenerated pages compared"
((failures == 0)) || { echo "$failures failures"; exit 1; }
