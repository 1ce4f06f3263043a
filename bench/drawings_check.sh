#!/usr/bin/env bash
# The drawing analysis of "pdfbench analyse" beside its peers.
#  - Every page of every corpus file the peers read: as many image pictures ("pic" lines,
#    flags 0) as "pdfimages -list" lists images (types image and stencil),
#    each picture's box within 1 point of the unit square as the image's
#    transform in "mutool trace" places it.
#  - GeoTopo page 31 with "Illustrations": at least one render area (flags
#    2), every one between the line "2) F : R2 -> R" and the caption
#    "Abbildung 2.2" under the plots, and the page's time.
# Exits 1 when something differs.
set -euo pipefail
pdfbench="${PDFBENCH:?}"
corpus="${CORPUS:?}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
for f in "$corpus"/*.pdf; do
  name=$(basename "$f" .pdf)
  # The peers cannot read this one.
  [[ $name == unreadablemetadata ]] && continue
  opts=() peer=() mopts=()
  if [[ $name == libreoffice-writer-password ]]; then
    opts=(--password openpassword) peer=(-upw openpassword) mopts=(-p openpassword)
  fi
  "$pdfbench" analyse "${opts[@]}" "$f" >"$work/ours.txt" 2>/dev/null || true
  pdfimages "${peer[@]}" -list "$f" >"$work/list.txt" 2>/dev/null || true
  mutool trace "${mopts[@]}" "$f" >"$work/trace.txt" 2>/dev/null || true
  if python3 - "$work/ours.txt" "$work/list.txt" "$work/trace.txt" "$name" <<'PY'; then :; else status=1; fi
import collections, re, sys
ours, listed, trace, name = sys.argv[1:]
mine = collections.defaultdict(list)
page = 0
for line in open(ours, errors="replace"):
    if line.startswith("page "):
        page = int(line.split()[1])
    elif line.startswith("pic "):
        cols = line.split()
        if int(cols[8]) == 0:
            mine[page].append(tuple(float(c) for c in cols[2:6]))
counts = collections.Counter()
for line in open(listed, errors="replace").readlines()[2:]:
    cols = line.split()
    if len(cols) > 3 and cols[2] in ("image", "stencil"):
        counts[int(cols[0])] += 1
placed = collections.defaultdict(list)
page = 0
for line in open(trace, errors="replace"):
    m = re.match(r'\s*<page number="(\d+)"', line)
    if m:
        page = int(m.group(1))
        continue
    if "<fill_image" not in line:
        continue
    m = re.search(r'transform="([^"]+)"', line)
    if not m:
        continue
    a, b, c, d, e, f = (float(v) for v in m.group(1).split())
    xs = [e, a + e, c + e, a + c + e]
    ys = [f, b + f, d + f, b + d + f]
    placed[page].append((min(xs), min(ys), max(xs), max(ys)))
bad = []
for p in sorted(set(mine) | set(counts) | set(placed)):
    if len(mine[p]) != counts[p]:
        bad.append(f"page {p}: {len(mine[p])} pictures, pdfimages lists {counts[p]}")
    left = list(placed[p])
    for box in mine[p]:
        hit = next((t for t in left if all(abs(u - v) <= 1 for u, v in zip(box, t))), None)
        if hit is None:
            bad.append(f"page {p}: picture at {box} not where mutool places an image")
        else:
            left.remove(hit)
total = sum(len(v) for v in mine.values())
print(f"{name:40s} pictures {total:4d}  {'ok' if not bad else 'FAILED'}")
for line in bad[:10]:
    print("   ", line)
sys.exit(1 if bad else 0)
PY
done

geo="$corpus/GeoTopo-komprimiert.pdf"
start=$(date +%s.%N)
"$pdfbench" analyse --features 740481 "$geo" 31 31 >"$work/geo.txt" 2>/dev/null || true
end=$(date +%s.%N)
if python3 - "$work/geo.txt" "$start" "$end" <<'PY'; then :; else status=1; fi
import sys
path, start, end = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
areas, above, below = [], None, None
for line in open(path, errors="replace"):
    cols = line.split()
    if line.startswith("pic ") and int(cols[8]) == 2:
        areas.append(tuple(float(c) for c in cols[2:6]))
    elif line.startswith("l "):
        text = line.split("\t", 1)[1] if "\t" in line else ""
        if text.startswith("2) F : R"):
            above = float(cols[4])
        elif text.startswith("Abbildung 2.2"):
            below = float(cols[2])
ok = bool(areas) and above is not None and below is not None
ok = ok and all(a[1] >= above - 1 and a[3] <= below + 1 for a in areas)
print(f"GeoTopo page 31 Illustrations: {len(areas)} render areas between y {above} and {below}, "
      f"{end - start:.2f} s  {'ok' if ok else 'FAILED'}")
for a in areas:
    print("    area", a)
sys.exit(0 if ok else 1)
PY
exit $status
