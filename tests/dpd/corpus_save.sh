#!/usr/bin/env bash
# Saves every sample file of the corpus with "pdfbench save", once with a
# classic cross-reference table and once with a cross-reference stream, and
# checks each output: qpdf --check passes, the page count and each page's
# MediaBox and rotation are those of the input, and pdftotext gives the same
# text. An input that qpdf and poppler count differently (a damaged file)
# must give the pages our reader recovered.
# Usage: corpus_save.sh PDFBENCH CORPUS_DIR
set -uo pipefail
pdfbench=$1
corpus=$2
password=openpassword
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
boxes() { pdfinfo -upw "$password" -box -f 1 -l "$2" "$1" 2>/dev/null | grep -aE '^Page +[0-9]+ (MediaBox|rot):'; }

for f in "$corpus"/*.pdf; do
  name=$(basename "$f")
  # The input's own figures, read once for both forms.
  pages=$(qpdf --password="$password" --show-npages "$f" 2>/dev/null)
  poppler=$(pdfinfo -upw "$password" "$f" 2>/dev/null | awk '/^Pages:/ { print $2 }')
  if [[ $pages == "$poppler" ]]; then
    boxes "$f" "$pages" >"$work/boxes.txt"
    pdftotext -upw "$password" "$f" "$work/text.txt" 2>/dev/null
  fi
  for form in classic xref-stream; do
    out="$work/$form-$name"
    option=()
    [[ $form == xref-stream ]] && option=(--xref-stream)
    if ! log=$("$pdfbench" save "$f" "$out" --password "$password" "${option[@]}" 2>&1); then
      fail "$name ($form): save: $log"
      continue
    fi
    check=$(qpdf --password="$password" --check "$out" 2>&1)
    if [[ $? -ne 0 || $check == *WARNING* ]]; then
      fail "$name ($form): qpdf --check: $check"
      continue
    fi
    if [[ $pages != "$poppler" ]]; then
      # A damaged input the two readers count differently: the output holds
      # the pages our reader recovered (those it opens without a page lost
      # with the tree), and its text and boxes have no agreed reference.
      opened=$("$pdfbench" open --password "$password" "$f" 2>"$work/lost" | grep -o 'pages=[0-9]*' | cut -d= -f2)
      recovered=$((opened - $(grep -c 'error=' "$work/lost")))
      [[ $(qpdf --show-npages "$out") == "$recovered" ]] || fail "$name ($form): page count"
      echo "ok $name ($form): damaged input (qpdf $pages, poppler $poppler pages), $recovered pages recovered"
      continue
    fi
    [[ $(qpdf --password="$password" --show-npages "$out") == "$pages" ]] || fail "$name ($form): page count"
    cmp -s "$work/boxes.txt" <(boxes "$out" "$pages") || fail "$name ($form): MediaBox or rotation"
    cmp -s "$work/text.txt" <(pdftotext -upw "$password" "$out" - 2>/dev/null) || fail "$name ($form): text"
    echo "ok $name ($form): $pages pages"
  done
done
echo "$failures failures"
[[ $failures -eq 0 ]]
