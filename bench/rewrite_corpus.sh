#!/usr/bin/env bash
# Every corpus file through "pdfbench rewrite" (every page parsed, marked
# edited and its content rebuilt from the display list), without and with
# --forms, and the result checked by independent tools: every page
# regenerated, "qpdf --check" passes without warnings, pdftotext output
# byte-identical, pdffonts lists no font the source did not, and under
# "pdftoppm -r 72" no page has more than 0.02 % of its pixels different.
# A damaged input that qpdf and poppler count differently has no agreed text
# or picture: it is compared with what a plain save of it gives.
# GeoTopo-komprimiert.pdf's formula pages (fraction bars, stacked bracket
# pieces) make pdftotext's layout step group words differently when glyph
# positions move by a millionth of a point (float rounding); its text is
# compared in content order (pdftotext -raw), and the pages whose default
# output differs are counted. Prints one line per file and mode, then the
# totals; exit status 1 when any check fails.
# Build first with ./scripts/build.sh release (or PDFBENCH=... for another).
# FILES="a.pdf b.pdf" limits the run to those corpus files.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

password_of() {
  case "$1" in
  libreoffice-writer-password.pdf) echo openpassword ;;
  *) echo "" ;;
  esac
}

fonts_of() { pdffonts "${@}" 2>/dev/null | tail -n +3 | awk '{ print $1 }' | sort -u; }
layout_sensitive() { [[ $1 == GeoTopo-komprimiert.pdf ]]; }

# Pages whose pdftotext output differs between the two texts (pdftotext
# ends every page with a form feed; one run per file, not one per page).
pages_with_other_text() {
  python3 - "$1" "$2" <<'PY'
import sys
a, b = (open(f, "rb").read().split(b"\f") for f in sys.argv[1:3])
print(sum(1 for i in range(max(len(a), len(b))) if a[i:i + 1] != b[i:i + 1]))
PY
}

files=${FILES:-$(cd "$corpus" && ls *.pdf)}
failures=0 checked=0 pages_total=0 regen_total=0 pixel_pages=0 pixel_identical=0
for name in $files; do
  src="$corpus/$name"
  pw=$(password_of "$name")
  pwopt=() upw=() pwarg=()
  [[ -n $pw ]] && pwopt=(--password="$pw") upw=(-upw "$pw") pwarg=(--password "$pw")
  # What both modes are compared with, made once per file.
  reference=$src
  ref_problem=""
  if [[ $(qpdf "${pwopt[@]}" --show-npages "$src" 2>/dev/null) != \
    "$(pdfinfo "${upw[@]}" "$src" 2>/dev/null | awk '/^Pages:/ { print $2 }')" ]]; then
    reference="$work/saved.pdf"
    rm -f "$reference"
    "$pdfbench" save "$src" "$reference" "${pwarg[@]}" >/dev/null 2>&1 || ref_problem="plain save failed"
  fi
  fonts_of "${upw[@]}" "$reference" >"$work/ref-fonts.txt"
  pdftotext "${upw[@]}" -enc UTF-8 "$reference" "$work/a.txt" 2>/dev/null
  layout_sensitive "$name" && pdftotext "${upw[@]}" -raw -enc UTF-8 "$reference" "$work/a-raw.txt" 2>/dev/null
  rm -rf "$work/ra"
  mkdir -p "$work/ra"
  pdftoppm "${upw[@]}" -r 72 "$reference" "$work/ra/p" 2>/dev/null
  for mode in plain forms; do
    checked=$((checked + 1))
    out="$work/out.pdf"
    rm -f "$out"
    args=(rewrite "$src" "$out" "${pwarg[@]}")
    [[ $mode == forms ]] && args+=(--forms)
    log=$("$pdfbench" "${args[@]}" 2>&1)
    status=$?
    problems=()
    [[ $status -ne 0 ]] && problems+=("rewrite failed: $(grep -m1 'error=' <<<"$log")")
    [[ -n $ref_problem ]] && problems+=("$ref_problem")
    pages=$(grep -c '^page [0-9]* \(regenerated\|kept\)' <<<"$log")
    regen=$(grep -c '^page [0-9]* regenerated$' <<<"$log")
    pages_total=$((pages_total + pages))
    regen_total=$((regen_total + regen))
    if [[ $regen -ne $pages ]]; then
      problems+=("kept: $(grep -m3 ' kept: ' <<<"$log" | tr '\n' ';')")
    fi
    if [[ -f $out ]]; then
      check=$(qpdf --check "${pwopt[@]}" "$out" 2>&1)
      [[ $? -ne 0 || $check == *WARNING* ]] &&
        problems+=("qpdf --check: $(grep -m1 -iv 'checking\|PDF Version\|File is\|User password\|extract\|No syntax' <<<"$check")")
      extra=$(comm -13 "$work/ref-fonts.txt" <(fonts_of "${upw[@]}" "$out") | tr '\n' ' ')
      [[ -n $extra ]] && problems+=("new fonts: $extra")
      note=""
      pdftotext "${upw[@]}" -enc UTF-8 "$out" "$work/b.txt" 2>/dev/null
      if ! cmp -s "$work/a.txt" "$work/b.txt"; then
        if layout_sensitive "$name"; then
          cmp -s "$work/a-raw.txt" <(pdftotext "${upw[@]}" -raw -enc UTF-8 "$out" - 2>/dev/null) ||
            problems+=("pdftotext -raw differs")
          note="  raw text identical; layout differs on $(pages_with_other_text "$work/a.txt" "$work/b.txt") pages"
        else
          problems+=("pdftotext differs")
        fi
      fi
      rm -rf "$work/rb"
      mkdir -p "$work/rb"
      pdftoppm "${upw[@]}" -r 72 "$out" "$work/rb/p" 2>/dev/null
      python3 "$here/ppm_diff.py" "$work/ra" "$work/rb" 0.02 >"$work/diff.txt" ||
        problems+=("pixels: $(grep -v identical "$work/diff.txt" | head -3 | tr '\n' ';')")
      read -r _ n _ same _ < <(tail -1 "$work/diff.txt")
      pixel_pages=$((pixel_pages + n))
      pixel_identical=$((pixel_identical + same))
      summary="$(tail -1 "$work/diff.txt")$note"
      [[ $reference != "$src" ]] && summary="$summary (against a plain save)"
    else
      problems+=("no output")
      summary=""
    fi
    if [[ ${#problems[@]} -eq 0 ]]; then
      printf 'ok    %-40s %-5s %d/%d regenerated  %s\n' "$name" "$mode" "$regen" "$pages" "$summary"
    else
      failures=$((failures + 1))
      printf 'FAIL  %-40s %-5s %d/%d regenerated  %s\n' "$name" "$mode" "$regen" "$pages" "$summary"
      for p in "${problems[@]}"; do printf '        %s\n' "$p"; done
    fi
  done
done
printf 'files x modes %d, failed %d; pages %d, regenerated %d; rendered pages %d, pixel-identical %d\n' \
  "$checked" "$failures" "$pages_total" "$regen_total" "$pixel_pages" "$pixel_identical"
[[ $failures -eq 0 ]]
