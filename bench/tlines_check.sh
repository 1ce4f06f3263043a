#!/usr/bin/env bash
# Every character "pdfbench chars" prints for a corpus file (not U+0020 or
# U+E001) sits in exactly one line of "pdfbench tlines" at its own start
# point within 0.1 pt, on every page (tlines_agree.py place); every line
# stands in a galley whose box holds its characters' start points within
# 1 pt (tlines_agree.py galleys). Four files saved by "pdfbench tlines --save"
# (their pages written again) pass qpdf --check and read back with the same
# lines and characters (tlines_agree.py same).
# Exits 1 when a page differs.
set -euo pipefail
pdfbench="${PDFBENCH:?}"
corpus="${CORPUS:?}"
agree="$(dirname "${BASH_SOURCE[0]}")/tlines_agree.py"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
for f in "$corpus"/*.pdf; do
  name=$(basename "$f")
  opts=()
  [[ $name == libreoffice-writer-password.pdf ]] && opts=(--password openpassword)
  "$pdfbench" chars "${opts[@]}" "$f" >"$work/chars.txt" 2>/dev/null || true
  "$pdfbench" tlines "${opts[@]}" "$f" >"$work/lines.txt" 2>/dev/null || true
  read -r c p e n < <(python3 "$agree" place "$work/chars.txt" "$work/lines.txt")
  echo "$name: $p of $c characters placed, $e of $n pages equal"
  [[ $p == "$c" && $e == "$n" ]] || status=1
  read -r l g c i < <(python3 "$agree" galleys "$work/lines.txt")
  echo "$name: $g of $l lines in galleys, $i of $c characters inside their galley"
  [[ $g == "$l" && $i == "$c" ]] || status=1
done
for name in 002-trivial-libre-office-writer.pdf multicolumn.pdf pdflatex-4-pages.pdf \
  google-doc-document.pdf; do
  "$pdfbench" tlines --save "$work/saved.pdf" "$corpus/$name" 2>/dev/null |
    grep -v '^g ' >"$work/before.txt" || true
  "$pdfbench" tlines "$work/saved.pdf" 2>/dev/null | grep -v '^g ' >"$work/after.txt" || true
  read -r n d < <(python3 "$agree" same "$work/before.txt" "$work/after.txt" 2>/dev/null)
  if qpdf --check "$work/saved.pdf" >/dev/null 2>&1 && [[ -s $work/before.txt ]] &&
    [[ $d == 0 ]]; then
    echo "$name: saved, checked and read back with the same lines"
  else
    echo "$name: differs after the save"
    status=1
  fi
done
exit $status
