#!/usr/bin/env bash
# The PDF/A-1b validator (PDFBox preflight, Debian's libpdfbox2-java) as a
# shell function, for the checks that hold our PDF/A files against it.
#
# Sourced:   . bench/pdfa_validate.sh; pdfa_validate FILE
#   prints "valid", or "invalid" and then the validator's findings, one a
#   line ("7.2 : Error on MetaData, ..."); status 0 valid, 1 invalid, 2 when
#   the validator cannot run or cannot read the file (its message on
#   standard error).
# Run:       bench/pdfa_validate.sh FILE...   each file's verdict as
#   "FILE: valid" or "FILE: invalid" with the findings indented below; the
#   status is the worst of them.
#            bench/pdfa_validate.sh --self-check   the validator must accept
#   a PDF/A-1b file that Ghostscript makes and reject a plain sample file
#   (77 when Java, the validator or Ghostscript is missing).

pdfa_validator_jars=(preflight pdfbox2 fontbox2 xmpbox commons-logging javax.activation jaxb-api)

# The class path of the validator and what it needs; empty when a part is
# missing.
pdfa_classpath() {
  local dir=${PDFA_JAVA_DIR:-/usr/share/java} jar path=
  for jar in "${pdfa_validator_jars[@]}"; do
    [[ -f $dir/$jar.jar ]] || return 1
    path+=${path:+:}$dir/$jar.jar
  done
  printf '%s\n' "$path"
}

pdfa_validate() {
  local file=$1 classpath out status
  classpath=$(pdfa_classpath) || { echo "pdfa_validate: the validator's jars are missing (scripts/setup.sh installs them)" >&2; return 2; }
  command -v java >/dev/null || { echo "pdfa_validate: java is not installed" >&2; return 2; }
  [[ -r $file ]] || { echo "pdfa_validate: cannot read $file" >&2; return 2; }
  # The validator logs font fall-backs on standard error; its verdict is on
  # standard output.
  out=$(java -Djava.awt.headless=true -cp "$classpath" org.apache.pdfbox.preflight.Validator_A1b "$file" 2>/dev/null)
  status=$?
  if [[ $status -eq 0 && $out == *"is a valid PDF/A-1b file"* ]]; then
    echo valid
    return 0
  fi
  if [[ $out == *"is not a valid PDF/A-1b file"* ]]; then
    echo invalid
    printf '%s\n' "$out" | sed -n '2,$p' | sed '/^$/d'
    return 1
  fi
  echo "pdfa_validate: the validator failed on $file (status $status)" >&2
  return 2
}

# A PDF/A-1b file made by Ghostscript from FILE into OUT: an sRGB output
# intent from Ghostscript's own profile, and Info dates in the form the
# validator reads back as the packet's.
pdfa_make_reference() {
  local in=$1 out=$2 tmp status profile=${PDFA_ICC:-/usr/share/color/icc/ghostscript/default_rgb.icc}
  tmp=$(mktemp -d) || return 2
  cp "$profile" "$tmp/rgb.icc" || { rm -rf "$tmp"; return 2; }
  cat >"$tmp/prefix.ps" <<'EOF'
[ /Title (PDF/A reference) /CreationDate (D:20210304050607Z) /ModDate (D:20210304050607Z) /DOCINFO pdfmark
[ /_objdef {rgbProfile} /type /stream /OBJ pdfmark
[ {rgbProfile} << /N 3 >> /PUT pdfmark
[ {rgbProfile} (rgb.icc) (r) file /PUT pdfmark
[ /_objdef {intent} /type /dict /OBJ pdfmark
[ {intent} << /Type /OutputIntent /S /GTS_PDFA1 /DestOutputProfile {rgbProfile}
  /OutputConditionIdentifier (sRGB) >> /PUT pdfmark
[ {Catalog} << /OutputIntents [ {intent} ] >> /PUT pdfmark
EOF
  (cd "$tmp" && gs -q -dNOPAUSE -dBATCH -dSAFER -dPDFA=1 -dPDFACompatibilityPolicy=1 \
    -sColorConversionStrategy=RGB -sDEVICE=pdfwrite --permit-file-read=rgb.icc \
    -sOutputFile="$out" prefix.ps "$in" >/dev/null 2>&1)
  status=$?
  rm -rf "$tmp"
  return $status
}

pdfa_self_check() {
  local root corpus plain work verdict failed=0
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  corpus="${CORPUS:-$root/../shared/corpus}"
  [[ -d $corpus ]] || corpus="$root/../../shared/corpus"
  plain="$corpus/minimal-document.pdf"
  pdfa_classpath >/dev/null && command -v java >/dev/null && command -v gs >/dev/null || {
    echo "the validator, java or gs is missing" >&2
    return 77
  }
  [[ -f $plain ]] || { echo "missing $plain" >&2; return 77; }
  work=$(mktemp -d)
  pdfa_make_reference "$plain" "$work/reference.pdf" || { echo "gs could not make the reference file FAILED"; rm -rf "$work"; return 1; }
  verdict=$(pdfa_validate "$work/reference.pdf")
  if [[ $? -eq 0 && $verdict == valid ]]; then echo "a Ghostscript PDF/A-1b file: valid ok"; else
    echo "a Ghostscript PDF/A-1b file: $verdict FAILED"; failed=1; fi
  verdict=$(pdfa_validate "$plain")
  # A plain file written with a cross-reference stream and without an
  # output intent must be refused, and for those reasons.
  if [[ $? -eq 1 && $verdict == invalid*"1.4 : "*"7.1 : "* ]]; then echo "a plain sample file: invalid ok"; else
    echo "a plain sample file: ${verdict%%$'\n'*} FAILED"; failed=1; fi
  pdfa_validate "$work/missing.pdf" 2>/dev/null
  if [[ $? -eq 2 ]]; then echo "a missing file: status 2 ok"; else echo "a missing file FAILED"; failed=1; fi
  rm -rf "$work"
  return $failed
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  if [[ ${1:-} == --self-check ]]; then
    pdfa_self_check
    exit $?
  fi
  [[ $# -gt 0 ]] || { echo "usage: $0 FILE... | --self-check" >&2; exit 2; }
  worst=0
  for f; do
    verdict=$(pdfa_validate "$f")
    status=$?
    ((status > worst)) && worst=$status
    if [[ $status -eq 2 ]]; then echo "$f: not validated"; continue; fi
    echo "$f: ${verdict%%$'\n'*}"
    [[ $status -eq 1 ]] && printf '%s\n' "$verdict" | sed -n '2,$s/^/  /p'
  done
  exit $worst
fi
