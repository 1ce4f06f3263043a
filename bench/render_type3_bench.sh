#!/usr/bin/env bash
# render_type3_bench.sh: Type 3 text against the peers, through
# render_compare.sh at 150 dpi on the RGB device with the peers' default
# anti-aliasing:
#  1. the glyph page: a Type 3 font of a coloured d0 square, an uncoloured
#     d1 triangle, an even-odd ring and an 8 x 8 image-mask glyph, shown at
#     24 and 9.5 pt in blue (figures);
#  2. 5,000 three-letter words of that font at 6 pt on one page (positions
#     drawn with random.seed(2)): figures and the time ratio ours / faster
#     peer (the target is at most 1.0);
#  3. GeoTopo-komprimiert.pdf page 40 (its Type 3 bullet): figures and time.
# ROUNDS (default 3) times each tool per page; build first with
# ./scripts/build.sh release.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
corpus="${ZV_CORPUS:-$root/../shared/corpus}"
[[ -d $corpus ]] || corpus=/work/shared/corpus
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

PYTHONPATH="$root/bench" python3 - "$work" <<'PY'
import random, sys
from pdfmake import one_page_pdf
work = sys.argv[1]
procs = [b"500 0 d0 1 0 0 rg 50 50 400 400 re f",
         b"500 0 0 0 500 500 d1 50 50 m 450 50 l 250 450 l f",
         b"500 0 0 0 500 500 d1 50 50 400 400 re 150 150 200 200 re f*",
         b"500 0 0 0 500 500 d1 q 400 0 0 400 50 50 cm BI /IM true /W 8 /H 8 /BPC 1 /F /AHx "
         b"ID 0F0F0F0FF0F0F0F0> EI Q"]
font = (b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 500 500] /FontMatrix [0.001 0 0 0.001 "
        b"0 0] /CharProcs << /sq 6 0 R /tri 7 0 R /ring 8 0 R /mask 9 0 R >> /Encoding << "
        b"/Type /Encoding /Differences [97 /sq /tri /ring /mask] >> /FirstChar 97 /LastChar 100 "
        b"/Widths [550 550 550 550] /Resources << >> >>")
objs = [font] + [b"<< /Length %d >>\nstream\n" % len(p) + p + b"\nendstream" for p in procs]
res = b"/Resources << /Font << /T3 5 0 R >> >>"
glyphs = (b"BT /T3 24 Tf 0 0 1 rg 20 90 Td (abcd) Tj ET\n"
          b"BT /T3 9.5 Tf 0 0 1 rg 20 40 Td (abcd) Tj ET")
open(work + "/glyphs.pdf", "wb").write(one_page_pdf(glyphs, b"0 0 200 150", res, objs))
random.seed(2)
words = [b"BT /T3 6 Tf 0 0 1 rg"]
for i in range(5000):
    x, y = random.uniform(10, 590), random.uniform(10, 780)
    word = bytes(random.choice(b"abcd") for _ in range(3))
    words.append(b"1 0 0 1 %.2f %.2f Tm (%s) Tj" % (x, y, word))
words.append(b"ET")
open(work + "/words.pdf", "wb").write(one_page_pdf(b"\n".join(words), b"0 0 612 792", res, objs))
PY

export ROUNDS="${ROUNDS:-3}"
echo "== the glyph page"
"$root/bench/render_compare.sh" "$work/glyphs.pdf" 1 150 5 aa
echo "== 5,000 words at 6 pt"
"$root/bench/render_compare.sh" "$work/words.pdf" 1 150 5 aa
echo "== GeoTopo page 40"
"$root/bench/render_compare.sh" "$corpus/GeoTopo-komprimiert.pdf" 40 150 5 aa
