#!/usr/bin/env bash
# Text lines ("pdfbench tlines") beside the exploded characters and beside
# pdftotext. Placement: on every corpus file (the encrypted one with its
# password) each character "pdfbench chars" prints (not U+0020 or U+E001)
# sits in exactly one line at its own start point within 0.1 pt
# (tlines_agree.py place; target: the multisets equal on every page).
# Spaces where words end: the share of "pdftotext -bbox" words that are
# whole words of our lines (tlines_agree.py words), on the prose files (all
# but GeoTopo, unreadablemetadata and habibi; target 95 %), GeoTopo's share
# said apart. Speed: "pdfbench tlines" against "pdftotext -bbox-layout" on
# GeoTopo-komprimiert.pdf, best of 5 rounds taking turns (target: ratio at
# most 1.0). Scale: one Tj of N characters and N/5 one-character objects,
# and twice as many, through "pdfbench tlines"; the time ratio of the doubled
# input (target at most 2.5). TLINES_FLAGS gives "pdfbench tlines" options
# for the speed run (e.g. "--bold"). Build first with ./scripts/build.sh
# release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
rounds="${ROUNDS:-5}"
agree="$(dirname "${BASH_SOURCE[0]}")/tlines_agree.py"

chars=0 placed=0 pages=0 equal=0 words=0 whole=0
for f in "$corpus"/*.pdf; do
  name=$(basename "$f")
  opts=() peer=()
  if [[ $name == libreoffice-writer-password.pdf ]]; then
    opts=(--password openpassword) peer=(-upw openpassword)
  fi
  "$pdfbench" chars "${opts[@]}" "$f" >"$work/chars.txt" 2>/dev/null || true
  "$pdfbench" tlines "${opts[@]}" "$f" >"$work/lines.txt" 2>/dev/null || true
  read -r c p e n < <(python3 "$agree" place "$work/chars.txt" "$work/lines.txt")
  pdftotext -bbox "${peer[@]}" "$f" "$work/peer.html" 2>/dev/null || : >"$work/peer.html"
  read -r w h < <(python3 "$agree" words "$work/lines.txt" "$work/peer.html")
  printf "%-40s chars %6d placed %6d  pages %3d equal %3d  words %6d whole %6d\n" "$name" "$c" "$p" "$n" "$e" "$w" "$h"
  chars=$((chars + c)) placed=$((placed + p)) pages=$((pages + n)) equal=$((equal + e))
  case $name in
    GeoTopo-komprimiert.pdf) geo_words=$w geo_whole=$h ;;
    unreadablemetadata.pdf | habibi.pdf) ;;
    *) words=$((words + w)) whole=$((whole + h)) ;;
  esac
done
awk -v c="$chars" -v p="$placed" -v n="$pages" -v e="$equal" \
  'BEGIN { printf "placement: %d characters, %.2f %% placed (target 99.5), %d of %d pages equal\n", c, 100 * p / c, e, n }'
awk -v w="$words" -v h="$whole" -v gw="$geo_words" -v gh="$geo_whole" \
  'BEGIN { printf "words: prose files %d words, %.1f %% whole words of our lines (target 95); GeoTopo %.1f %% of %d\n", w, 100 * h / w, 100 * gh / gw, gw }'

geo="$corpus/GeoTopo-komprimiert.pdf"
# TLINES_FLAGS (e.g. "--underline") are given to the timed tlines run.
ours() { "$pdfbench" tlines ${TLINES_FLAGS:-} "$1"; }
peer() { pdftotext -bbox-layout "$1" -; }
export -f ours peer
export pdfbench TLINES_FLAGS
read -r o p < <(compare ours peer "$geo")
awk -v o="$o" -v p="$p" \
  'BEGIN { f = ENVIRON["TLINES_FLAGS"]; printf "tlines     pdfbench %8.4f s   pdftotext %8.4f s   ratio %.3f (target 1.0)%s\n", o, p, o / p, f == "" ? "" : "  with " f }'
# With bidi processing and shaping, underline and fake-bold detection on
# (GeoTopo has no right-to-left text: this measures what the switches cost
# a document that does not need them).
ours_all() { "$pdfbench" tlines --bidi --underline --bold "$1"; }
export -f ours_all
read -r o p < <(compare ours_all peer "$geo")
awk -v o="$o" -v p="$p" \
  'BEGIN { printf "tlines --bidi --underline --bold pdfbench %8.4f s   pdftotext %8.4f s   ratio %.3f (target 1.5)\n", o, p, o / p }'

N="${N:-100000}"
PYTHONPATH="$root/bench" python3 - "$work" "$N" <<'PY'
import sys
from pdfmake import HELVETICA, one_page_pdf
work, n = sys.argv[1], int(sys.argv[2])
def pdf(path, content):
    open(path, "wb").write(one_page_pdf(content, b"0 0 600 800", b"/Resources << /Font << /F1 5 0 R >> >>",
                                        [HELVETICA], b"1.4"))
words = b"lorem ipsum dolor sit amet "
for k in (1, 2):
    long = (words * (n * k // len(words) + 1))[: n * k]
    pdf(f"{work}/long{k}.pdf", b"BT /F1 1 Tf 10 700 Td (" + long + b") Tj ET")
    pdf(f"{work}/many{k}.pdf", b"BT /F1 1 Tf 10 700 Td " + b"(a) Tj " * (n * k // 5) + b"ET")
PY
run() { "$pdfbench" tlines "$1" >/dev/null; }
export -f run
for kind in long many; do
  t1=$(timed run "$work/${kind}1.pdf") t2=$(timed run "$work/${kind}2.pdf")
  awk -v k="$kind" -v a="$t1" -v b="$t2" -v n="$N" \
    'BEGIN { printf "%-5s %7d chars %.3f s, doubled %.3f s, ratio %.2f (target at most 2.5)\n", k, (k == "long" ? n : n / 5), a, b, b / a }'
done
