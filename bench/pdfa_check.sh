#!/usr/bin/env bash
# "pdfbench pdfa" over the sample files: the PDF/A-1b validator of Apache
# PDFBox (preflight) says valid for every file written; each page keeps its
# characters (pdftotext, white space aside) and the page count stays;
# qpdf --check passes. The files with transparency or form widgets
# (GeoTopo-komprimiert, base64image, google-doc-document, pdflatex-forms,
# libreoffice-form) are either converted as above (their characters are
# only reported: transparent text becomes a picture) or refused with an
# error and no file. The encrypted sample is refused with 35 and no file. A
# source the checkers read only with errors (unreadablemetadata.pdf) is
# compared through its plain rewrite ("pdfbench save"). Validator findings
# are printed. Exits 77 (skipped) without the checkers, or while the
# build's writer has no XMP metadata (no PDF/A file can be written then).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
need_tools 77 java pdftotext qpdf

jars=(preflight pdfbox2 fontbox2 xmpbox commons-logging javax.activation jaxb-api)
classpath=""
for jar in "${jars[@]}"; do
  [[ -f /usr/share/java/$jar.jar ]] || { echo "/usr/share/java/$jar.jar is not installed" >&2; exit 77; }
  classpath+="${classpath:+:}/usr/share/java/$jar.jar"
done
# The validator's findings, one line each; "valid" alone when there are none.
validate() {
  local said
  said=$(java -cp "$classpath" org.apache.pdfbox.preflight.Validator_A1b "$1" 2>&1 || true)
  if grep -q "is a valid PDF/A-1b file" <<<"$said"; then echo valid; else grep -E '^ *[0-9]+(\.[0-9]+)* *:' <<<"$said" | sort -u; fi
}
# Each page's characters without white space, sorted, a line per page.
page_chars() {
  pdftotext -q "$1" - | python3 -c '
import sys
for page in sys.stdin.buffer.read().split(b"\f")[:-1]:
    sys.stdout.buffer.write(bytes(sorted(c for c in page if c not in b" \t\r\n")) + b"\n")'
}

probe=$("$pdfbench" pdfa "$corpus/minimal-document.pdf" "$work/probe.pdf" 2>&1 || true)
if grep -q "dpDocAddPDFAMetaData is not available" <<<"$probe"; then
  echo "the writer has no XMP metadata yet: no PDF/A file can be written"
  exit 77
fi

valid=(002-trivial-libre-office-writer annotated_pdf cmyk-image crazyones-pdfa grayscale-image
  habibi habibi-oneline-cmap habibi-rotated imagemagick-ASCII85Decode imagemagick-CCITTFaxDecode
  imagemagick-images imagemagick-lzw inline-image libre-office-link minimal-document
  mistitled_outlines_example multicolumn output_with_metadata_pymupdf pdfkit pdflatex-4-pages
  pdflatex-image pdflatex-outline reportlab-overlay unreadablemetadata with-attachment)
valid_or_refused=(GeoTopo-komprimiert base64image google-doc-document pdflatex-forms libreoffice-form)

# convert NAME REFUSAL_ALLOWED: one file converted and checked.
convert() {
  local name=$1 may_refuse=$2 in="$corpus/$1.pdf" out="$work/$1.pdf" status=0 ref
  "$pdfbench" pdfa "$in" "$out" >"$work/run.txt" 2>&1 || status=$?
  if [[ $status != 0 ]]; then
    local said
    said=$(grep '^error=' "$work/run.txt" || true)
    if [[ $may_refuse == 1 ]]; then
      verdict "$([[ -n $said && ! -e $out ]] && echo 1 || echo 0) == 1" "$name: refused, no file: ${said:-no error line}"
    else
      verdict "0 == 1" "$name: pdfa $(tail -n 2 "$work/run.txt" | tr '\n' ' ')"
    fi
    return
  fi
  local findings
  findings=$(validate "$out")
  verdict "$([[ $findings == valid ]] && echo 1 || echo 0) == 1" "$name: $(tail -n 1 "$work/run.txt"), PDF/A-1b"
  [[ $findings == valid ]] || sed 's/^/      /' <<<"$findings"
  ref="$in"
  if [[ -n $(pdftotext -q "$in" - 2>&1 >/dev/null) ]] || ! qpdf --check "$in" >/dev/null 2>&1; then
    ref="$work/plain-$name.pdf"
    "$pdfbench" save "$in" "$ref" >/dev/null
    echo "   compared with its plain rewrite"
  fi
  verdict "$(qpdf --show-npages "$out") == $(qpdf --show-npages "$ref")" "   page count $(qpdf --show-npages "$out")"
  same=$([[ "$(page_chars "$ref")" == "$(page_chars "$out")" ]] && echo 1 || echo 0)
  if [[ $may_refuse == 1 ]]; then
    # Transparent text drawn as a picture keeps its look, not its characters.
    echo "   each page's characters unchanged: $([[ $same == 1 ]] && echo yes || echo no)"
  else
    verdict "$same == 1" "   each page's characters unchanged"
  fi
  verdict "$(qpdf --check "$out" >/dev/null 2>&1 && echo 1 || echo 0) == 1" "   qpdf --check"
}

for name in "${valid[@]}"; do convert "$name" 0; done
for name in "${valid_or_refused[@]}"; do convert "$name" 1; done

out="$work/encrypted.pdf"
status=0
"$pdfbench" pdfa "$corpus/libreoffice-writer-password.pdf" "$out" --password openpassword >"$work/run.txt" 2>&1 || status=$?
said=$(grep '^error=' "$work/run.txt" || true)
verdict "$([[ $status != 0 && $said == error=35* && ! -e $out ]] && echo 1 || echo 0) == 1" \
  "libreoffice-writer-password: ${said:-no error line}, no file"
exit "$failed"
