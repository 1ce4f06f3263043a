#!/usr/bin/env bash
# Headers and footers stamped on corpus files: "ABC[BATES]" at the bottom
# right of pdflatex-4-pages.pdf with 6 digits from 7 gives page N the text
# ABC00000(6+N) beside its old text, 4 pages that pass qpdf --check, and the
# form "VanduFormH-(N-1)" in page N's resources; "[PAGENUM]/[PAGECOUNT]" on
# the 117 pages of GeoTopo-komprimiert.pdf (two blocks) shows N/117 on page
# N; multicolumn.pdf and pdflatex-4-pages.pdf stamped into a folder with
# "[DOCNUM]/[DOCCOUNT] [BATES]" and no digits read 1/2 1 … 1/2 3 and 2/2 4 …
# 2/2 7. Bad input (Bates digits 1000, a 3,000-character text, an encrypted
# and a damaged file) gives a clear error or a stamped file and leaves the
# sources as they were. Exits 77 (skipped) without the checkers.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
need_tools 77 pdftotext pdfinfo qpdf
pages_of() { pdfinfo "$1" | awk '/^Pages:/ { print $2 }'; }
page_text() { pdftotext -f "$2" -l "$2" "$1" - | tr -s ' \n\f' ' '; }

latex="$corpus/pdflatex-4-pages.pdf"
out="$work/bates.pdf"
"$pdfbench" stamp "$latex" --out "$out" --pos BottomRight --text "ABC[BATES]" \
  --bates-digits 6 --bates-start 7
verdict "$(qpdf --check "$out" >/dev/null 2>&1 && echo 1 || echo 0) == 1" "qpdf --check"
verdict "$(pages_of "$out") == 4" "pages: $(pages_of "$out")"
qpdf --json "$out" >"$work/bates.json"
for n in 1 2 3 4; do
  text=$(page_text "$out" $n)
  want=$(printf "ABC%06d" $((6 + n)))
  verdict "$(grep -c "$want" <<<"$text") == 1" "page $n shows $want"
  old=$(page_text "$latex" $n | tr -d ' ' | wc -c)
  new=$(tr -d ' ' <<<"$text" | wc -c)
  verdict "$new >= $old + 9" "page $n keeps its text: $old characters, now $new"
  verdict "$(grep -c "\"/VanduFormH-$((n - 1))\"" "$work/bates.json") >= 1" \
    "page $n draws VanduFormH-$((n - 1))"
done

geo="$corpus/GeoTopo-komprimiert.pdf"
"$pdfbench" stamp "$geo" --out "$work/geo.pdf" --pos Top --text "[PAGENUM]/[PAGECOUNT]"
total=$(pages_of "$work/geo.pdf")
verdict "$total == 117" "GeoTopo pages: $total"
wrong=0
mapfile -t geo_pages < <(page_lines "$work/geo.pdf")
for ((n = 1; n <= total; n++)); do
  grep -q "$n/117" <<<"${geo_pages[n - 1]:-}" || { wrong=$((wrong + 1)); echo "page $n: no $n/117"; }
done
verdict "$wrong == 0" "pages without their number: $wrong"

mkdir -p "$work/folder"
"$pdfbench" stamp "$corpus/multicolumn.pdf" "$latex" --out "$work/folder" \
  --pos BottomLeft --text "[DOCNUM]/[DOCCOUNT] [BATES]" --bates-digits 0
multi="$work/folder/multicolumn.pdf"
second="$work/folder/pdflatex-4-pages.pdf"
bates=1
for file in "$multi" "$second"; do
  doc=$([[ $file == "$multi" ]] && echo 1 || echo 2)
  for ((n = 1; n <= $(pages_of "$file"); n++)); do
    verdict "$(grep -c "$doc/2 $bates" <<<"$(page_text "$file" $n)") >= 1" \
      "$(basename "$file") page $n shows $doc/2 $bates"
    bates=$((bates + 1))
  done
done

# Bad input: a clear error (status 1) or a stamped file; the sources
# unchanged.
head -c 20000 "$latex" >"$work/damaged.pdf"
cp "$corpus/libreoffice-writer-password.pdf" "$work/encrypted.pdf"
inputs=("$work/damaged.pdf" "$work/encrypted.pdf" "$latex")
before=$(md5sum "${inputs[@]}")
long=$(printf 'x%.0s' $(seq 3000))
run_bad() {
  local status=0 text
  text=$("$@" 2>&1) || status=$?
  verdict "$status <= 1" "$(basename -- "$3"): status $status, $(tail -n 1 <<<"$text")"
}
run_bad "$pdfbench" stamp "$latex" --out "$work/digits.pdf" --text "[BATES]" --bates-digits 1000
grep -q "00000000000000000001" <<<"$(page_text "$work/digits.pdf" 1)" &&
  verdict "1 == 1" "Bates digits clamped to 20" || verdict "0 == 1" "Bates digits clamped to 20"
run_bad "$pdfbench" stamp "$latex" --out "$work/long.pdf" --text "$long"
run_bad "$pdfbench" stamp "$work/encrypted.pdf" --out "$work/enc-out.pdf" --text "[PAGENUM]"
run_bad "$pdfbench" stamp "$work/damaged.pdf" --out "$work/dam-out.pdf" --text "[PAGENUM]"
verdict "\"$(md5sum <<<"$before")\" == \"$(md5sum <<<"$(md5sum "${inputs[@]}")")\"" "inputs unchanged"
exit "$failed"
