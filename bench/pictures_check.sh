#!/usr/bin/env bash
# The picture list of the page analysis beside "pdfimages -list": for each
# image file of the corpus, every page's items ("pdfbench pictures") match
# the drawn images pdfimages lists (types image and stencil; soft masks and
# masks are part of their image) one for one by pixel size, with the
# resolution within 1 of pdfimages' (the mean of its x-ppi and y-ppi).
# Exits 1 when a file differs.
set -euo pipefail
pdfbench="${PDFBENCH:?}"
corpus="${CORPUS:?}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
for name in base64image google-doc-document grayscale-image imagemagick-images \
  imagemagick-CCITTFaxDecode inline-image pdflatex-image GeoTopo-komprimiert cmyk-image; do
  f="$corpus/$name.pdf"
  [[ -f $f ]] || { echo "$name: missing"; status=1; continue; }
  "$pdfbench" pictures "$f" >"$work/ours.txt" 2>/dev/null || true
  pdfimages -list "$f" >"$work/peer.txt" 2>/dev/null || true
  if python3 - "$work/ours.txt" "$work/peer.txt" "$name" <<'PY'; then :; else status=1; fi
import collections, re, sys
ours, peer, name = sys.argv[1:]
mine = collections.defaultdict(list)
for line in open(ours):
    m = re.match(r"page (\d+) pic \d+ (\d+)x(\d+) bpc=\d+ cs=\S+ shown=\d+x\d+ dpi=(\d+)", line)
    if m:
        p, w, h, d = map(int, m.groups())
        mine[p].append((w, h, d))
theirs = collections.defaultdict(list)
for line in open(peer).readlines()[2:]:
    cols = line.split()
    if len(cols) < 14 or cols[2] not in ("image", "stencil"):
        continue
    xppi, yppi = (float(c) for c in cols[-4:-2])
    theirs[int(cols[0])].append((int(cols[3]), int(cols[4]), (xppi + yppi) / 2))
bad = []
for p in sorted(set(mine) | set(theirs)):
    left = list(theirs[p])
    for w, h, d in mine[p]:
        hit = next((t for t in left if t[0] == w and t[1] == h and abs(t[2] - d) <= 1), None)
        if hit is None:
            bad.append(f"page {p}: ours {w}x{h} dpi={d} not in pdfimages")
        else:
            left.remove(hit)
    bad += [f"page {p}: pdfimages {w}x{h} ppi={d:g} missing" for w, h, d in left]
count = sum(len(v) for v in mine.values())
print(f"{name:32s} items {count:4d}  {'ok' if not bad else 'FAILED'}")
for b in bad[:10]:
    print("   ", b)
sys.exit(1 if bad else 0)
PY
done
exit $status
