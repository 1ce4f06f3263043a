#!/usr/bin/env bash
# Annotations on real files, beside the independent readers:
#  1. every Annots entry of every sample file as "pdfbench annots" lists it
#     agrees with qpdf --json (annots_agree.py);
#  2. every GoTo link of GeoTopo-komprimiert.pdf resolves to the page,
#     left and top (within 1) that pdfinfo -dests gives for its named
#     destination;
#  3. the 16 vector pages of GeoTopo (text and images filtered out by
#     ghostscript) render with result 0, to the same bytes with --no-annots;
#  4. hostile Annots (null, numbers, a three-number Rect, 100,000 links, a
#     page element that is an action naming itself, a Dests tree that is its
#     own kid) list and resolve without a crash, each in under 5 s.
# Build first with ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
fail=0
geo="$corpus/GeoTopo-komprimiert.pdf"

echo "1. entries against qpdf --json"
python3 "$root/bench/annots_agree.py" "$pdfbench" "$corpus" | tail -1 || fail=1

echo "2. GeoTopo links against pdfinfo -dests"
"$pdfbench" annots --dests "$geo" >"$work/links.txt"
pdfinfo -dests "$geo" >"$work/dests.txt"
qpdf --json "$geo" >"$work/geo.json"
python3 - "$work" <<'PY' || fail=1
import json, re, sys
work = sys.argv[1]
data = json.load(open(f"{work}/geo.json"))
objects = {k[4:]: v.get("value") for b in data["qpdf"] for k, v in b.items() if k.startswith("obj:")}
def res(v):
    while isinstance(v, str) and v.endswith(" R"):
        v = objects.get(v)
    return v
# Named destination of each link, in the order pdfbench lists them.
names = []
for number, page in enumerate(data["pages"], 1):
    for i, e in enumerate(res(res(page["object"]).get("/Annots")) or []):
        d = res(e)
        if not isinstance(d, dict) or d.get("/Subtype") != "/Link":
            continue
        dest = d.get("/Dest")
        a = res(d.get("/A"))
        if dest is None and isinstance(a, dict) and a.get("/S") == "/GoTo":
            dest = a.get("/D")
        names.append((number, i, res(dest)))
dests = {}
for line in open(f"{work}/dests.txt"):
    m = re.match(r"\s*(\d+)\s+\[\s*XYZ\s+(\S+)\s+(\S+)\s+\S+\s*\]\s+\"(.*)\"", line)
    if m:
        dests[m.group(4)] = (int(m.group(1)), float(m.group(2)), float(m.group(3)))
ours = {}
for line in open(f"{work}/links.txt"):
    p = line.rstrip("\n").split("\t")
    m = re.search(r"dest=(-?\d+) (\d+) (\S+) (\S+)", line)
    if m:
        ours[(int(p[0]), int(p[1]))] = (int(m.group(1)), float(m.group(3)), float(m.group(4)))
checked = bad = 0
for number, i, dest in names:
    if not isinstance(dest, str) or not dest.startswith("u:"):
        continue
    want = dests.get(dest[2:])
    got = ours.get((number, i))
    if want is None:
        continue
    checked += 1
    if got is None or got[0] != want[0] or abs(got[1] - want[1]) > 1 or abs(got[2] - want[2]) > 1:
        bad += 1
        if bad <= 3:
            print(f"  page {number} link {i} {dest}: ours {got} pdfinfo {want}")
print(f"   {checked} named GoTo links, {checked - bad} agree")
sys.exit(1 if bad or not checked else 0)
PY

echo "3. GeoTopo vector pages with and without annotations"
gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dFILTERTEXT -dFILTERIMAGE -o "$work/vec.pdf" "$geo"
same=0
for p in 41 44 50 71 73 75 86 17 18 29 58 64 84 92 99 101; do
  a=$("$pdfbench" render "$work/vec.pdf" "$p" --dpi 72 --format raw --out "$work/a.raw" || true)
  b=$("$pdfbench" render "$work/vec.pdf" "$p" --dpi 72 --format raw --out "$work/b.raw" --no-annots || true)
  if [[ $a == *" result=0 "* && $a != *"note:"* ]] && cmp -s "$work/a.raw" "$work/b.raw"; then
    same=$((same + 1))
  else
    echo "   page $p: $a" ; fail=1
  fi
done
echo "   $same of 16 pages: result 0, same bytes with --no-annots"

echo "4. hostile input"
PYTHONPATH="$root/bench" python3 - "$work" <<'PY'
import sys
from pdfmake import one_page_pdf
work = sys.argv[1]
def write(name, page_extra, extra_objects=(), catalog_extra=b""):
    open(f"{work}/{name}.pdf", "wb").write(
        one_page_pdf(None, b"0 0 100 100", page_extra, extra_objects, catalog_extra=catalog_extra))
write("null", b"/Annots null")
write("numbers", b"/Annots [1 2 3.5 (x) /N]")
write("rect3", b"/Annots [<< /Subtype /Link /Rect [1 2 3] /Dest [3 0 R /Fit] >>]")
write("many", b"/Annots [" + b"<< /Subtype /Link /Rect [0 0 1 1] /Dest [3 0 R /Fit] >> " * 100000 + b"]")
write("selfaction", b"/Annots [<< /Subtype /Link /Rect [0 0 1 1] /Dest [4 0 R /Fit] >>]",
      [b"<< /A << /S /GoTo /D [4 0 R /Fit] >> >>"])
write("selfkid", b"/Annots [<< /Subtype /Link /Rect [0 0 1 1] /Dest (x) >>]",
      [b"<< /Kids [4 0 R] >>"], b"/Names << /Dests 4 0 R >>")
PY
for name in null numbers rect3 many selfaction selfkid; do
  start=$(date +%s.%N)
  rc=0
  "$pdfbench" annots --dests --records "$work/$name.pdf" >"$work/$name.txt" 2>&1 || rc=$?
  end=$(date +%s.%N)
  secs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
  last=$(tail -1 "$work/$name.txt" | cut -c1-70)
  echo "   $name: exit $rc, $(wc -l <"$work/$name.txt") lines, ${secs} s: $last"
  if ((rc > 1)) || awk -v s="$secs" 'BEGIN { exit !(s >= 5) }'; then fail=1; fi
done
exit $fail
