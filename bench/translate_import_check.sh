#!/usr/bin/env bash
# Translation round trips: each file is exported with the shipped template
# (resources/transXML.cfg) into a translation file and a tagged document,
# and the unchanged file is imported into the tagged document. The result
# passes qpdf --check and the words of its pdftotext -raw (line-end hyphens
# joined) agree with the tagged document's in at least 99.5 % of the
# sequence; 002-trivial's text is byte-identical, and a second export of the
# result equals the first once ids are masked. Then on 002-trivial a
# paragraph given U+E123, which no face shows, fails with error 46 and
# writes nothing, and imports with --ignore-flight-check. Exits 1 when any
# of these misses.
source "$(dirname "${BASH_SOURCE[0]}")/translate_lib.sh"
fail() {
  echo "$1 FAILED $2"
  status=1
}

# The share of the first file's words, in order, that the second holds:
# NFKC, line-end hyphens joined, words as runs of letters and digits (a
# line may break after a word's leading "?" or "(").
agree() {
  python3 - "$1" "$2" <<'PY'
import difflib, re, sys, unicodedata
def words(p):
    t = unicodedata.normalize("NFKC", open(p, encoding="utf-8", errors="replace").read())
    t = re.sub(r"(\S)-\n(?=\S)", r"\1", t)
    return re.findall(r"\w+", t)
a, b = words(sys.argv[1]), words(sys.argv[2])
m = difflib.SequenceMatcher(None, a, b, autojunk=False)
same = sum(x.size for x in m.get_matching_blocks())
print("%.3f" % (100.0 * same / max(len(a), 1)))
PY
}

for name in 002-trivial-libre-office-writer.pdf pdflatex-4-pages.pdf multicolumn.pdf; do
  f="$corpus/$name"
  rm -f "$work"/*
  if ! "$pdfbench" translate-export --ligatures "$f" "$template" "$work/t.xml" "$work/tagged.pdf" >/dev/null 2>"$work/err"; then
    fail "$name" "export: $(head -c 200 "$work/err")"
    continue
  fi
  start=$(date +%s.%N)
  if ! summary=$("$pdfbench" translate-import "$work/tagged.pdf" "$template" "$work/t.xml" "$work/out.pdf" 2>"$work/err"); then
    fail "$name" "import: $(head -c 300 "$work/err")"
    continue
  fi
  seconds=$(echo "$(date +%s.%N) - $start" | bc)
  rc=0
  qpdf --check "$work/out.pdf" >/dev/null 2>&1 || rc=$?
  ((rc == 0 || rc == 3)) || fail "$name" "qpdf --check"
  pdftotext -raw "$work/tagged.pdf" "$work/tagged.txt"
  pdftotext -raw "$work/out.pdf" "$work/out.txt"
  share=$(agree "$work/tagged.txt" "$work/out.txt")
  awk -v s="$share" 'BEGIN { exit !(s >= 99.5) }' || fail "$name" "words $share %"
  if [[ $name == 002-* ]] && ! cmp -s "$work/tagged.txt" "$work/out.txt"; then
    fail "$name" "text differs"
  fi
  # Exported again, the result gives the same file once ids are masked.
  "$pdfbench" translate-export --ligatures "$work/out.pdf" "$template" "$work/t2.xml" "$work/tagged2.pdf" >/dev/null
  mask() { sed -E 's/id="[0-9]+"/id=""/g; s/xref:[0-9a-fA-F]+/xref:/g' "$1"; }
  [[ "$(mask "$work/t.xml")" == "$(mask "$work/t2.xml")" ]] || fail "$name" "second export differs"
  echo "$name $summary words $share % in ${seconds}s"
done

# A translation: every word's letters reversed inside the markup (the
# subsets still hold every glyph); the result reads those words in order.
for name in 002-trivial-libre-office-writer.pdf pdflatex-4-pages.pdf; do
  f="$corpus/$name"
  rm -f "$work"/*
  "$pdfbench" translate-export --ligatures "$f" "$template" "$work/t.xml" "$work/tagged.pdf" >/dev/null
  python3 - "$work/t.xml" "$work/r.xml" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
def turn(m):
    return ">" + re.sub(r"[^\s&;]+", lambda w: w.group(0)[::-1], m.group(1)) + "<"
open(sys.argv[2], "w", encoding="utf-8").write(re.sub(r">([^<]+)<", turn, text))
PY
  if ! "$pdfbench" translate-import "$work/tagged.pdf" "$template" "$work/r.xml" "$work/r.pdf" >/dev/null 2>"$work/err"; then
    fail "$name reversed" "import: $(head -c 300 "$work/err")"
    continue
  fi
  pdftotext -raw "$work/r.pdf" "$work/r.txt"
  # The words the file holds, in order (a word the markup splits is turned
  # piece by piece, as the file has it).
  python3 - "$work/r.xml" "$work/want.txt" <<'PY'
import html, re, sys
t = open(sys.argv[1], encoding="utf-8").read()
t = re.sub(r"<BR/>|<TAB/>|</p>|</li>", " ", t)
open(sys.argv[2], "w").write(html.unescape(re.sub(r"<[^>]*>", "", t)))
PY
  share=$(agree "$work/want.txt" "$work/r.txt")
  awk -v s="$share" 'BEGIN { exit !(s >= 98) }' || fail "$name reversed" "words $share %"
  echo "$name reversed words $share %"
done

# A blank replaced by a forced break: the first line holds the first word
# alone.
f="$corpus/002-trivial-libre-office-writer.pdf"
rm -f "$work"/*
"$pdfbench" translate-export --ligatures "$f" "$template" "$work/t.xml" "$work/tagged.pdf" >/dev/null
sed -E '0,/(<p id="[0-9]+">(<[^>]*>)*[^ <]+) /s//\1<BR\/>/' "$work/t.xml" >"$work/br.xml"
if "$pdfbench" translate-import "$work/tagged.pdf" "$template" "$work/br.xml" "$work/br.pdf" >/dev/null 2>"$work/err"; then
  first=$(pdftotext -raw "$work/br.pdf" - | head -1)
  [[ $first == Lorem ]] || fail "BR" "first line: $first"
  echo "BR first line: $first"
else
  fail "BR" "import: $(head -c 200 "$work/err")"
fi

# The first word made bold: with the installed DejaVu faces to look in, the
# result embeds a bold face of the paragraph's family.
f="$corpus/002-trivial-libre-office-writer.pdf"
rm -f "$work"/*
"$pdfbench" translate-export --ligatures "$f" "$template" "$work/t.xml" "$work/tagged.pdf" >/dev/null
sed -E '0,/(<p id="[0-9]+">(<[^>]*>)*)([^ <]+)/s//\1<strong>\3<\/strong>/' "$work/t.xml" >"$work/b.xml"
grep -q "<strong>Lorem</strong>" "$work/b.xml" || fail "strong" "no word wrapped"
if "$pdfbench" translate-import --font-path /usr/share/fonts/truetype/dejavu "$work/tagged.pdf" \
  "$template" "$work/b.xml" "$work/b.pdf" >/dev/null 2>"$work/err"; then
  pdffonts "$work/b.pdf" | grep -Eq "DejaVu ?Sans[ -]?Bold" || fail "strong" "fonts: $(pdffonts "$work/b.pdf" | tail -n +3)"
  [[ $(pdftotext -raw "$work/b.pdf" - | head -c 5) == Lorem ]] || fail "strong" "text changed"
  echo "strong: $(pdffonts "$work/b.pdf" | awk 'NR > 2' | cut -c1-36 | tr '\n' ' ')"
else
  fail "strong" "import: $(head -c 200 "$work/err")"
fi

# A character no face shows.
f="$corpus/002-trivial-libre-office-writer.pdf"
rm -f "$work"/*
"$pdfbench" translate-export "$f" "$template" "$work/t.xml" "$work/tagged.pdf" >/dev/null
sed -E '0,/(<p id="[0-9]+">(<[^>]*>)*)/s//\1\&#xE123;/' "$work/t.xml" >"$work/e.xml"
cmp -s "$work/t.xml" "$work/e.xml" && fail "U+E123" "no paragraph to change"
if "$pdfbench" translate-import "$work/tagged.pdf" "$template" "$work/e.xml" "$work/e.pdf" >"$work/out" 2>"$work/err"; then
  fail "U+E123" "imported"
fi
grep -q "error=46 Flightcheck font issues detected" "$work/err" || fail "U+E123" "message: $(head -c 200 "$work/err")"
grep -q "^font .* missing E123" "$work/out" || fail "U+E123" "report: $(head -c 200 "$work/out")"
[[ ! -e $work/e.pdf ]] || fail "U+E123" "a file was written"
"$pdfbench" translate-import --ignore-flight-check "$work/tagged.pdf" "$template" "$work/e.xml" "$work/e.pdf" >/dev/null 2>"$work/err" ||
  fail "U+E123" "ignored: $(head -c 200 "$work/err")"
[[ $status == 0 ]] && echo "U+E123 ok"
exit $status
