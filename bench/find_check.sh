#!/usr/bin/env bash
# The find service on corpus files: "text" as a whole word in
# pdflatex-4-pages.pdf as often as pdftotext shows it (161); the file with
# unreadable metadata and the encrypted sample (with its password) searched
# or refused with an error code, never a crash; a page range finds no match
# outside it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
command -v pdftotext >/dev/null || { echo "pdftotext is not installed" >&2; exit 2; }

latex="$corpus/pdflatex-4-pages.pdf"
out=$("$pdfbench" find "$latex" text --words)
ours=$(tail -n 1 <<<"$out")
peer=$(pdftotext "$latex" - | grep -o -i -w text | wc -l)
verdict "\"$ours\" == \"count=$peer\"" "pdflatex-4-pages \"text\": $ours, pdftotext $peer"
bad=$(grep -c '^match ' <<<"$out" | tr -d ' ')
verdict "\"count=$bad\" == \"$ours\"" "one match line per match"
off=$(grep '^match ' <<<"$out" | grep -v -i -c '"text"$' || true)
verdict "$off == 0" "every match reads text"

out=$("$pdfbench" find "$latex" text --words --pages 2-2)
outside=$(grep '^match ' <<<"$out" | grep -v -c '^match 2 ' || true)
peer=$(pdftotext -f 2 -l 2 "$latex" - | grep -o -i -w text | wc -l)
verdict "$outside == 0 && \"$(tail -n 1 <<<"$out")\" == \"count=$peer\"" "pages 2-2: $(tail -n 1 <<<"$out"), pdftotext $peer"

# Damaged or encrypted input: an answer, or a clear error; exit status 0 or 1.
run_bad() {
  local status=0
  out=$("$pdfbench" find "$@" 2>&1) || status=$?
  verdict "$status <= 1" "$(basename -- "${@: -2:1}"): status $status, $(tail -n 1 <<<"$out")"
}
run_bad "$corpus/unreadablemetadata.pdf" the
run_bad --password openpassword "$corpus/libreoffice-writer-password.pdf" the
run_bad "$corpus/libreoffice-writer-password.pdf" the
exit "$failed"
