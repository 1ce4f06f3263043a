#!/usr/bin/env bash
# Every character "pdfbench chars" prints for a corpus file (not U+0020 or
# U+E001) sits in exactly one line of "pdfbench tlines" at its own start
# point within 0.1 pt, on every page (tlines_agree.py place). Exits 1 when a
# page differs.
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
done
exit $status
