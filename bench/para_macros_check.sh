#!/usr/bin/env bash
# Paragraph macros and job values in converted text ("pdfbench export"):
#  - pdflatex-4-pages.pdf with PARA Start <p i="[PARAINDEX]" n="[PARACOUNT]"
#    a="[ALIGN l c r j]" s="[ISSNGLLINEPARA one many]">: on each page n
#    numbers the paragraphs 0 .. k-1, each once; the page-number paragraph
#    reads "one", every body paragraph (20 words or more) "many" and "j" or
#    "l", and at least one is "j";
#  - --value job=42 with DOCUMENT Start "[VALUE job]|[INCLUDE 'FILE' true
#    '[INCLUDEFROM]-[INCLUDETO]']" over a file of the lines "a:b" and "c"
#    starts the output with "42|a-b\r\nc-\r\n";
#  - an INCLUDE path made from a document's Title "../../etc/passwd" fails
#    with 6 and leaves no output; a VALUE never given fails with 34.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
latex="$corpus/pdflatex-4-pages.pdf"
[[ -f $latex ]] || { echo "pdflatex-4-pages.pdf is not in the corpus" >&2; exit 77; }

cfg() {  # cfg FILE DOCUMENT-START PARA-START
  printf 'VANDU PREFS\nOWNER:ZADEVODEDIZ\nVERSION:100\n\n[DOCUMENT]\nStart=%s;\nEnd=;\n[-- END --]\n\n[PAGE]\nStart=<page>\\n;\nEnd=</page>\\n;\n[-- END --]\n\n[PARA]\nStart=%s;\nEnd=</p>\\n;\n[-- END --]\n' \
    "$2" "$3" >"$1"
}

cfg "$work/para.cfg" "" '<p i="[PARAINDEX]" n="[PARACOUNT]" a="[ALIGN l c r j]" s="[ISSNGLLINEPARA one many]">'
if ! "$pdfbench" export "$latex" --style "$work/para.cfg" --out "$work/para.txt" >"$work/msg.txt"; then
  echo "export: $(head -c 300 "$work/msg.txt") FAILED"
  exit 1
fi
python3 - "$work/para.txt" <<'PY' || failed=1
import re, sys
text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
pages = text.split("<page>")[1:]
ok = True
def verdict(cond, what):
    global ok
    print(what, "ok" if cond else "FAILED")
    ok = ok and cond
verdict(len(pages) == 4, "four pages written (%d)" % len(pages))
numbered = True
numbers = []
body = justified = 0
bad_body = []
page_numbers = []
for n, page in enumerate(pages, 1):
    paras = re.findall(r'<p i="(\d*)" n="(\d*)" a="([lcrj]?)" s="(one|many|)">(.*?)</p>', page, re.S)
    ids = [int(p[1]) for p in paras if p[1] != ""]
    numbers.append(len(paras))
    if sorted(ids) != list(range(len(paras))):
        numbered = False
        print("page %d paragraph numbers %s" % (n, ids))
    for _, _, align, single, words in paras:
        words = re.sub(r"<[^>]*>", "", words).split()
        if len(words) == 1 and words[0].isdigit():
            page_numbers.append(single)
        elif len(words) >= 20:
            body += 1
            justified += align == "j"
            if single != "many" or align not in "jl" or not align:
                bad_body.append((n, align, single, " ".join(words[:4])))
verdict(numbered, "every page numbers its paragraphs 0 .. k-1 once each (%s)" % numbers)
verdict(len(page_numbers) == 4 and all(s == "one" for s in page_numbers),
        "page-number paragraphs read one (%s)" % page_numbers)
verdict(body > 0 and not bad_body, "%d body paragraphs many and j or l %s" % (body, bad_body[:3]))
verdict(justified > 0, "%d body paragraphs justified" % justified)
sys.exit(0 if ok else 1)
PY

# Job values and included lines.
printf 'a:b\nc\n' >"$work/lines.txt"
cfg "$work/value.cfg" "[VALUE job]|[INCLUDE '$work/lines.txt' true '[INCLUDEFROM]-[INCLUDETO]']" '<p>'
if "$pdfbench" export "$latex" --value job=42 --style "$work/value.cfg" --out "$work/value.txt" >"$work/msg.txt"; then
  start=$(head -c 12 "$work/value.txt" | od -An -c | tr -s ' ')
  printf '42|a-b\r\nc-\r\n' >"$work/value_start.txt"
  cmp -s -n 12 "$work/value.txt" "$work/value_start.txt" &&
    echo "--value job=42 and the included lines start the output ok" ||
    { echo "--value job=42 and the included lines start the output ($start) FAILED"; failed=1; }
else
  echo "export --value: $(head -c 300 "$work/msg.txt") FAILED"
  failed=1
fi
# A value never given.
if "$pdfbench" export "$latex" --style "$work/value.cfg" --out "$work/novalue.txt" >"$work/msg.txt"; then
  echo "VALUE without --value FAILED"
  failed=1
else
  grep -q "error=34" "$work/msg.txt" && echo "VALUE without --value fails with 34 ok" ||
    { echo "VALUE without --value: $(head -c 300 "$work/msg.txt") FAILED"; failed=1; }
fi

# An INCLUDE path made from the document's Title: refused before any read.
titled="$work/titled.pdf"
PYTHONPATH="$root/bench" python3 - "$titled" <<'PY'
import sys
from pdfmake import classic_pdf
objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
        b"<< /Title (../../etc/passwd) >>"]
open(sys.argv[1], "wb").write(classic_pdf(objs, trailer_extra=b"/Info 4 0 R"))
PY
cfg "$work/title.cfg" "[INCLUDE '[TITLE]']" '<p>'
if "$pdfbench" export "$titled" --style "$work/title.cfg" --out "$work/title.txt" >"$work/msg.txt"; then
  echo "INCLUDE of the Title's path FAILED"
  failed=1
else
  grep -q "error=6" "$work/msg.txt" && [[ ! -e $work/title.txt ]] &&
    echo "INCLUDE of the Title's path fails with 6, no output ok" ||
    { echo "INCLUDE of the Title's path: $(head -c 300 "$work/msg.txt") FAILED"; failed=1; }
fi
exit "$failed"
