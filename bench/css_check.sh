#!/usr/bin/env bash
# A style sheet beside converted text ("pdfbench export" through
# bench/css_sheet.cfg, whose "CSS STYLE" writes one rule per font and colour
# into "[CLEAN_FILENAME].css" and whose PAGE Start writes the page's
# paragraph styles) on multicolumn.pdf:
#  - multicolumn.css lies beside the output;
#  - its font names are exactly those pdffonts lists, subset prefixes
#    removed; CMR10 has a rule at 9.96 pt (within 0.05);
#  - it has one colour rule, #000000;
#  - page 2's style block has a paragraph rule with line-height 12.0
#    (pdftotext -bbox puts its body lines 11.955 pt apart), and every
#    paragraph's class names a rule of its page;
#  - every other corpus file exports with its sheet.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
style="$root/bench/css_sheet.cfg"
multi="$corpus/multicolumn.pdf"
mkdir -p "$work/out" "$work/all"
if ! "$pdfbench" export "$multi" --style "$style" --out "$work/out/multi.html" >"$work/msg.txt"; then
  echo "export: $(head -c 300 "$work/msg.txt") FAILED"
  exit 1
fi
sheet="$work/out/multicolumn.css"
[[ -f $sheet ]] && verdict 1 "multicolumn.css beside the output" ||
  { verdict 0 "multicolumn.css beside the output"; exit 1; }
pdffonts "$multi" | tail -n +3 | awk '{ print $1 }' | sed -E 's/^[A-Z]{6}\+//' | sort -u >"$work/peer_fonts.txt"
python3 - "$sheet" "$work/peer_fonts.txt" "$work/out/multi.html" <<'PY' || failed=1
import re, sys
sheet = open(sys.argv[1], encoding="utf-8").read()
peer = set(open(sys.argv[2]).read().split())
html = open(sys.argv[3], encoding="utf-8").read()
ok = True
def verdict(cond, text):
    global ok
    print(text, "ok" if cond else "FAILED")
    ok = ok and cond
fonts = re.findall(r"^\.f(\d+) \{ font-size: ([0-9.]+)pt; \} /\* (.*) \*/$", sheet, re.M)
names = {name for _, _, name in fonts}
verdict(names == peer, "font names as pdffonts lists them (%s)" % " ".join(sorted(names)))
cmr10 = [float(size) for _, size, name in fonts if name == "CMR10"]
verdict(any(abs(s - 9.96) <= 0.05 for s in cmr10), "CMR10 rule at 9.96 pt (%s)" % cmr10)
colours = re.findall(r"^\.c(\d+) \{ color: #([0-9a-f]+); \}$", sheet, re.M)
verdict(colours == [("0", "000000")], "one colour rule #000000 (%s)" % colours)
pages = html.split('<div class="page"')[1:]
verdict(len(pages) >= 2, "pages written (%d)" % len(pages))
if len(pages) >= 2:
    block = re.search(r"<style>\n(.*?)</style>", pages[1], re.S)
    rules = re.findall(r"^p\.s(\d+) \{ line-height: ([0-9.]+)pt; margin-left: (\d+)pt; \}$",
                       block.group(1) if block else "", re.M)
    verdict(any(h == "12.0" for _, h, _ in rules),
            "page 2 paragraph rule with line-height 12.0 (%s)" % [h for _, h, _ in rules])
for n, page in enumerate(pages, 1):
    block = re.search(r"<style>\n(.*?)</style>", page, re.S)
    known = set(re.findall(r"^p\.s(\d+) ", block.group(1) if block else "", re.M))
    used = set(re.findall(r'<p class="s(\d+)">', page))
    if not used <= known:
        verdict(False, "page %d paragraph classes %s have rules %s" % (n, sorted(used), sorted(known)))
        break
else:
    verdict(True, "every paragraph class names a rule of its page")
sys.exit(0 if ok else 1)
PY
# The line spacing the rule stands for, from the peer's word boxes on page 2.
pdftotext -bbox -f 2 -l 2 "$multi" "$work/bbox.html"
python3 - "$work/bbox.html" <<'PY' || failed=1
import re, sys, collections
ys = sorted({round(float(y), 3) for y in re.findall(r'yMax="([0-9.]+)"', open(sys.argv[1]).read())})
steps = collections.Counter(round(b - a, 3) for a, b in zip(ys, ys[1:]))
step = steps.most_common(1)[0][0]
print("pdftotext -bbox: page 2 baselines most often %.3f pt apart" % step,
      "ok" if abs(step - 11.955) < 0.01 else "FAILED")
sys.exit(0 if abs(step - 11.955) < 0.01 else 1)
PY

for f in "$corpus"/*.pdf; do
  name=$(basename "$f")
  opts=()
  [[ $name == libreoffice-writer-password.pdf ]] && opts=(--password openpassword)
  if ! "$pdfbench" export "${opts[@]}" "$f" --style "$style" --out "$work/all/all.html" >"$work/msg.txt" ||
     [[ ! -f "$work/all/${name%.pdf}.css" ]]; then
    echo "$name: $(head -c 300 "$work/msg.txt") FAILED"
    failed=1
  fi
done
echo "every corpus file exported with its sheet $([[ $failed == 0 ]] && echo ok || echo FAILED)"
exit "$failed"
