#!/usr/bin/env bash
# Every corpus file through "pdfbench rewrite" (every page parsed, marked
# edited and its content rebuilt from the display list), without and with
# --forms, and the result checked by independent tools: every page
# regenerated, "qpdf --check" passes, pdftotext output byte-identical,
# pdffonts lists no font the source did not, and under "pdftoppm -r 72" no
# page has more than 0.02 % of its pixels different. unreadablemetadata.pdf
# (damaged; other readers disagree about its pages) is left out of the text
# and render comparison only. Prints one line per file and mode, then the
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

files=${FILES:-$(cd "$corpus" && ls *.pdf)}
failures=0 checked=0 pages_total=0 regen_total=0 pixel_pages=0 pixel_identical=0
for name in $files; do
  src="$corpus/$name"
  pw=$(password_of "$name")
  for mode in plain forms; do
    checked=$((checked + 1))
    out="$work/out.pdf"
    rm -f "$out"
    args=(rewrite "$src" "$out")
    [[ -n $pw ]] && args+=(--password "$pw")
    [[ $mode == forms ]] && args+=(--forms)
    log=$("$pdfbench" "${args[@]}" 2>&1)
    status=$?
    problems=()
    [[ $status -ne 0 ]] && problems+=("rewrite failed: $(grep -m1 'error=' <<<"$log")")
    pages=$(grep -c '^page [0-9]* \(regenerated\|kept\)' <<<"$log")
    regen=$(grep -c '^page [0-9]* regenerated$' <<<"$log")
    pages_total=$((pages_total + pages))
    regen_total=$((regen_total + regen))
    if [[ $regen -ne $pages ]]; then
      problems+=("kept: $(grep -m3 ' kept: ' <<<"$log" | tr '\n' ';')")
    fi
    pwopt=()
    [[ -n $pw ]] && pwopt=(--password="$pw")
    upw=()
    [[ -n $pw ]] && upw=(-upw "$pw")
    if [[ -f $out ]]; then
      qpdf --check "${pwopt[@]}" "$out" >"$work/qpdf.txt" 2>&1 ||
        problems+=("qpdf --check: $(grep -m1 -iv 'checking\|PDF Version\|File is\|User password\|extract\|No syntax' "$work/qpdf.txt")")
      extra=$(comm -13 <(fonts_of "${upw[@]}" "$src") <(fonts_of "${upw[@]}" "$out") | tr '\n' ' ')
      [[ -n $extra ]] && problems+=("new fonts: $extra")
      if [[ $name != unreadablemetadata.pdf ]]; then
        pdftotext "${upw[@]}" -enc UTF-8 "$src" "$work/a.txt" 2>/dev/null
        pdftotext "${upw[@]}" -enc UTF-8 "$out" "$work/b.txt" 2>/dev/null
        cmp -s "$work/a.txt" "$work/b.txt" || problems+=("pdftotext differs")
        rm -rf "$work/ra" "$work/rb"
        mkdir -p "$work/ra" "$work/rb"
        pdftoppm "${upw[@]}" -r 72 "$src" "$work/ra/p" 2>/dev/null
        pdftoppm "${upw[@]}" -r 72 "$out" "$work/rb/p" 2>/dev/null
        python3 "$here/ppm_diff.py" "$work/ra" "$work/rb" 0.02 >"$work/diff.txt" ||
          problems+=("pixels: $(grep -v identical "$work/diff.txt" | head -3 | tr '\n' ';')")
        read -r _ n _ same _ < <(tail -1 "$work/diff.txt")
        pixel_pages=$((pixel_pages + n))
        pixel_identical=$((pixel_identical + same))
        summary="$(tail -1 "$work/diff.txt")"
      else
        summary="text and render not compared"
      fi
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
