#!/usr/bin/env bash
# The replace service on corpus files, checked with poppler-utils and qpdf:
# "text" -> "prose" as whole words in pdflatex-4-pages.pdf replaces all 161
# (pdftotext of the result: no word "text", 161 "prose", every other word
# as often as before once the reflow's hyphenated words are joined; qpdf
# --check passes; pdffonts lists the same fonts); "hello" -> "howdy"
# without --case gives 23 "Howdy"; a link's host and an Info title
# replaced; damaged and encrypted input replaced or refused with an error
# code, never a crash. Prints the time of the text -> prose replace.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
need_tools 2 pdftotext pdffonts pdfinfo qpdf python3
tmp="$work"

# Word counts of a file's text, words broken at a line-end hyphen joined.
words() {
  pdftotext "$1" - | python3 -c '
import collections, re, sys
text = re.sub(r"(\w)-\n(\w)", r"\1\2", sys.stdin.read())
for w, n in sorted(collections.Counter(re.findall(r"\w+", text)).items()):
    print(n, w)'
}

# How often the word stands in a file's text (case ignored unless a third
# argument says "case").
count_word() {
  local flags=-oiw
  [[ ${3:-} == case ]] && flags=-ow
  pdftotext "$1" - | { grep "$flags" -- "$2" || true; } | wc -l
}

latex="$corpus/pdflatex-4-pages.pdf"
start=$(date +%s.%N)
out=$("$pdfbench" replace-all "$latex" "$tmp/prose.pdf" text prose --words)
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" 'BEGIN { printf "replace-all text -> prose: %.3f s\n", e - s }'
verdict "\"$(tail -n 1 <<<"$out")\" == \"replaced=161 skipped=0\"" "text -> prose: $(tail -n 1 <<<"$out")"
left=$(count_word "$tmp/prose.pdf" text)
prose=$(count_word "$tmp/prose.pdf" prose)
verdict "$left == 0 && $prose == 161" "after: \"text\" $left times, \"prose\" $prose times"
words "$latex" | { grep -v -i -w -e text -e prose || true; } >"$tmp/before.txt"
words "$tmp/prose.pdf" | { grep -v -i -w -e text -e prose || true; } >"$tmp/after.txt"
changed=$(diff "$tmp/before.txt" "$tmp/after.txt" | grep -c '^[<>]' || true)
verdict "$changed == 0" "every other word as often as before ($changed counts differ)"
qpdf --check "$tmp/prose.pdf" >/dev/null 2>&1 && ok=1 || ok=0
verdict "$ok == 1" "qpdf --check of the result"
fonts() { pdffonts "$1" | tail -n +3 | awk '{ print $1, $2, $3 }' | sort; }
verdict "\"$(fonts "$latex" | tr '\n' ';')\" == \"$(fonts "$tmp/prose.pdf" | tr '\n' ';')\"" \
  "pdffonts lists the same fonts"

out=$("$pdfbench" replace-all "$latex" "$tmp/howdy.pdf" hello howdy)
howdy=$(count_word "$tmp/howdy.pdf" Howdy case)
verdict "$howdy == 23" "hello -> howdy: $(tail -n 1 <<<"$out"), $howdy \"Howdy\""

out=$("$pdfbench" replace-all --links "$corpus/libre-office-link.pdf" "$tmp/link.pdf" \
  martin-thoma.com example.org)
uri=$(qpdf --json "$tmp/link.pdf" | grep -c '"/URI": "u:https://example.org/"' || true)
verdict "$uri -ge 1" "link host: $(tail -n 1 <<<"$out"), URI https://example.org/ $uri times"

out=$("$pdfbench" replace-all --info "$corpus/google-doc-document.pdf" "$tmp/info.pdf" \
  Example Sample)
title=$(pdfinfo "$tmp/info.pdf" | sed -n 's/^Title: *//p')
verdict "\"$title\" == \"PDF Sample Document\"" "Info title: $(tail -n 1 <<<"$out"), \"$title\""

# Damaged or encrypted input: an answer, or a clear error; exit status 0 or 1.
run_bad() {
  local label=$1 status=0
  shift
  out=$("$pdfbench" replace-all "$@" 2>&1) || status=$?
  verdict "$status <= 1" "$label: status $status, $(tail -n 1 <<<"$out")"
}
run_bad unreadablemetadata "$corpus/unreadablemetadata.pdf" "$tmp/bad1.pdf" Lorem Larem
run_bad "encrypted, with its password" --password openpassword \
  "$corpus/libreoffice-writer-password.pdf" "$tmp/bad2.pdf" the thy
run_bad "encrypted, no password" "$corpus/libreoffice-writer-password.pdf" "$tmp/bad3.pdf" the thy
exit "$failed"
