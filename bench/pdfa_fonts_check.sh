#!/usr/bin/env bash
# Fonts after "pdfbench pdfa-prep" (the font pass over every page's text,
# the image pass, an ordinary save) on every sample file but the encrypted
# one: every font pdffonts lists is embedded, each page keeps its characters
# (pdftotext page by page, white space aside), and qpdf --check passes. Not
# checked for embedding: pdflatex-forms.pdf and libreoffice-form.pdf, whose
# unembedded fonts sit in form fields. A source that pdftotext reads only
# with errors (unreadablemetadata.pdf) is compared through its plain rewrite
# ("pdfbench save"). Exits 1 when a file fails, 77 without the checkers.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
need_tools 77 qpdf pdffonts pdftotext

# One line per page: its characters without white space.
page_chars() {
  local line
  page_lines "$1" | while IFS= read -r line; do chars <<<"$line"; echo; done
}

# check IN: the file prepared, then its fonts, pages and structure.
check() {
  local name out ref bare same
  name=$(basename "$1")
  out="$work/prepared.pdf"
  if ! "$pdfbench" pdfa-prep "$1" "$out" >/dev/null 2>&1; then
    verdict 0 "$name: pdfa-prep"
    return
  fi
  echo "$name"
  case $name in
    pdflatex-forms.pdf | libreoffice-form.pdf) ;;
    *)
      # Columns: name, type (one or more words), encoding, emb, sub, uni,
      # object number, generation.
      bare=$(pdffonts "$out" 2>/dev/null | awk 'NR > 2 && $(NF - 4) != "yes" { print $1 }' | sort -u | tr '\n' ' ')
      verdict "\"$bare\" == \"\"" "   every font embedded${bare:+ (not: $bare)}" ;;
  esac
  ref="$1"
  if [[ -n $(pdftotext "$1" /dev/null 2>&1) ]]; then
    ref="$work/plain.pdf"
    "$pdfbench" save "$1" "$ref" >/dev/null
  fi
  same=$([[ "$(page_chars "$ref")" == "$(page_chars "$out")" ]] && echo 1 || echo 0)
  verdict "$same == 1" "   characters of each page unchanged"
  verdict "$(qpdf --check "$out" >/dev/null 2>&1 && echo 1 || echo 0) == 1" "   qpdf --check"
}

for f in "$corpus"/*.pdf; do
  [[ $(basename "$f") == libreoffice-writer-password.pdf ]] || check "$f"
done
exit "$failed"
