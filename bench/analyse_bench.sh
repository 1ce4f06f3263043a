#!/usr/bin/env bash
# Page analysis beside its peers. Build first with ./scripts/build.sh release.
#  - Corpus (the encrypted file with its password; not unreadablemetadata.pdf,
#    which the peer cannot read): "pdfbench analyse --words" of every page;
#    every result must be 0 and the slowest page is shown (target 2 s). Per
#    page the characters of our words are held against the words of
#    "pdftotext -bbox-layout" (analyse_agree.py: they agree when they share
#    98 % of the larger multiset), and so are those of "pdfbench text", the
#    same decoding without the analysis (target: the analysis at most 2
#    pages fewer).
#  - Statistics: each file of 100 characters or more has its body size within
#    0.2 of the size "mutool draw -F stext" gives most characters.
#  - multicolumn.pdf: the classes of its sizes; --xml of GeoTopo page 1
#    through xmllint.
#  - Speed: all GeoTopo pages through "pdfbench analyse" and
#    "pdftotext -bbox-layout", best of 5 rounds taking turns (target 1.0);
#    FEATURES=HEX runs ours with that feature word instead of the default
#    (e.g. 740431 adds "Captions" and "Article Sorting"; target 1.5).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
rounds="${ROUNDS:-5}"
agree="$(dirname "${BASH_SOURCE[0]}")/analyse_agree.py"

total=0 ours=0 text=0 bad=0 slowest=0 bodyfiles=0 bodyok=0
for f in "$corpus"/*.pdf; do
  name=$(basename "$f")
  [[ $name == unreadablemetadata.pdf ]] && continue
  opts=() peer=() mopts=()
  if [[ $name == libreoffice-writer-password.pdf ]]; then
    opts=(--password openpassword) peer=(-upw openpassword) mopts=(-p openpassword)
  fi
  "$pdfbench" analyse "${opts[@]}" --words --stats "$f" >"$work/ours.txt" 2>/dev/null || true
  "$pdfbench" text "${opts[@]}" "$f" >"$work/text.txt" 2>/dev/null || true
  pdftotext -bbox-layout "${peer[@]}" "$f" "$work/peer.html" 2>/dev/null || true
  read -r n a t b ms < <(python3 "$agree" words "$work/ours.txt" "$work/peer.html" "$work/text.txt")
  mutool draw "${mopts[@]}" -F stext -o "$work/peer.stext" "$f" >/dev/null 2>&1 || true
  read -r c pb ob < <(python3 "$agree" body "$work/ours.txt" "$work/peer.stext")
  body=""
  if ((c >= 100)); then
    bodyfiles=$((bodyfiles + 1))
    if awk -v a="$pb" -v b="$ob" 'BEGIN { exit !((a - b) <= 0.2 && (b - a) <= 0.2) }'; then
      bodyok=$((bodyok + 1)) body="body $ob ~ $pb"
    else
      body="body $ob vs $pb DIFFERS"
    fi
  fi
  printf "%-40s pages %4d  analyse agree %4d  text agree %4d  result!=0 %d  max %7.1f ms  %s\n" \
    "$name" "$n" "$a" "$t" "$b" "$ms" "$body"
  total=$((total + n)) ours=$((ours + a)) text=$((text + t)) bad=$((bad + b))
  slowest=$(awk -v a="$slowest" -v b="$ms" 'BEGIN { print (b > a ? b : a) }')
done
echo "corpus: $total pages, results not 0: $bad, slowest page $slowest ms (target 2000)"
echo "agreement with pdftotext -bbox-layout: analyse $ours pages, text $text pages" \
  "(target: analyse at least text - 2)"
echo "body size within 0.2 of mutool's: $bodyok of $bodyfiles files"

"$pdfbench" analyse --stats "$corpus/multicolumn.pdf" 1 0 | grep -E '^(fs|body)' || true
"$pdfbench" analyse --xml --words "$corpus/GeoTopo-komprimiert.pdf" 1 1 >"$work/page1.xml" || true
if xmllint --noout "$work/page1.xml"; then echo "GeoTopo page 1 --xml: xmllint passes"; fi

geo="$corpus/GeoTopo-komprimiert.pdf"
ours() { "$pdfbench" analyse ${FEATURES:+--features "$FEATURES"} "$1"; }
peer() { pdftotext -bbox-layout "$1" -; }
export -f ours peer
export pdfbench FEATURES
read -r o p < <(compare ours peer "$geo")
target="${FEATURES:+1.5, features $FEATURES}"
awk -v o="$o" -v p="$p" -v t="${target:-1.0}" \
  'BEGIN { printf "analyse    pdfbench %8.4f s   pdftotext -bbox-layout %8.4f s   ratio %.3f (target %s)\n", o, p, o / p, t }'
