#!/usr/bin/env bash
# "pdfbench pdfa-prep" over the sample files (the encrypted one aside):
# every run succeeds; every font pdffonts lists is embedded (but in
# pdflatex-forms.pdf and libreoffice-form.pdf, whose unembedded fonts sit in
# form fields); pdfimages -list of the file written shows no image in
# cmyk, icc, lab, sep or devn, and the same images (page, type, width,
# height) as the source; the text's characters (pdftotext, white space
# aside) are unchanged; qpdf --check passes. A source the checkers read
# only with errors (unreadablemetadata.pdf) is compared through its plain
# rewrite ("pdfbench save"). Exits 77 (skipped) without the checkers.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
need_tools 77 pdfimages pdffonts pdftotext qpdf

# Page, type, width and height of each image, sorted.
sizes() { pdfimages -list "$1" 2>/dev/null | awk 'NR > 2 { print $1, $3, $4, $5 }' | sort; }
colours() { pdfimages -list "$1" 2>/dev/null | awk 'NR > 2 { print $6 }' | sort -u | tr '\n' ' '; }

for in in "$corpus"/*.pdf; do
  name=$(basename "$in")
  [[ $name == libreoffice-writer-password.pdf ]] && continue
  out="$work/$name"
  status=0
  "$pdfbench" pdfa-prep "$in" "$out" >"$work/run.txt" 2>&1 || status=$?
  verdict "$status == 0" "$name: pdfa-prep $(tail -n 1 "$work/run.txt")"
  [[ $status == 0 ]] || continue
  ref="$in"
  if [[ -n $(pdfimages -list "$in" 2>&1 >/dev/null) ]]; then
    ref="$work/plain-$name"
    "$pdfbench" save "$in" "$ref" >/dev/null
    echo "   compared with its plain rewrite"
  fi
  if [[ $name != pdflatex-forms.pdf && $name != libreoffice-form.pdf ]]; then
    bare=$(pdffonts "$out" 2>/dev/null | awk 'NR > 2 && $(NF - 4) == "no"' | wc -l)
    verdict "$bare == 0" "   fonts not embedded: $bare"
  fi
  found=$(colours "$out")
  forbidden=$(grep -cwE 'cmyk|icc|lab|sep|devn' <<<"$found" || true)
  verdict "$forbidden == 0" "   colours now: ${found:-none}"
  same=$([[ "$(sizes "$ref")" == "$(sizes "$out")" ]] && echo 1 || echo 0)
  verdict "$same == 1" "   images keep their page, kind and size ($(sizes "$ref" | wc -l))"
  same=$([[ "$(pdftotext -q "$ref" - | chars)" == "$(pdftotext -q "$out" - | chars)" ]] && echo 1 || echo 0)
  verdict "$same == 1" "   characters unchanged"
  verdict "$(qpdf --check "$out" >/dev/null 2>&1 && echo 1 || echo 0) == 1" "   qpdf --check"
done
exit "$failed"
