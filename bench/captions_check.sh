#!/usr/bin/env bash
# Captions of "pdfbench analyse" over the corpus with "Captions" and
# "Article Sorting" on: every page's result 0 within 2 s, and the centre of
# every caption galley ("cap PIC GALLEY") beside its picture (within half
# the picture's width left or right of it, over its height), above or below
# it (within half its height, over its width) or inside it. Prints the
# captions and the slowest page per file; exits 1 when something fails.
set -euo pipefail
pdfbench="${PDFBENCH:?}"
corpus="${CORPUS:?}"
features="${FEATURES:-740431}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
for f in "$corpus"/*.pdf; do
  name=$(basename "$f" .pdf)
  opts=()
  [[ $name == libreoffice-writer-password ]] && opts=(--password openpassword)
  "$pdfbench" analyse "${opts[@]}" --features "$features" "$f" >"$work/ours.txt" 2>/dev/null || true
  if python3 - "$work/ours.txt" "$name" <<'PY'; then :; else status=1; fi
import sys
ours, name = sys.argv[1:]
bad, caps, slowest, page = [], 0, 0, 0
pics, galleys = {}, {}
def check():
    global caps
    for p, g in pending:
        caps += 1
        x0, y0, x1, y1 = pics[p]
        gx0, gy0, gx1, gy1 = galleys[g]
        cx, cy = (gx0 + gx1) / 2, (gy0 + gy1) / 2
        hw, hh = (x1 - x0) / 2, (y1 - y0) / 2
        beside = x0 - hw <= cx <= x1 + hw and y0 <= cy <= y1
        over = x0 <= cx <= x1 and y0 - hh <= cy <= y1 + hh
        if not (beside or over):
            bad.append(f"page {page}: caption galley {g} at {galleys[g]} far from picture {p} at {pics[p]}")
pending = []
for line in open(ours, errors="replace"):
    cols = line.split()
    if not cols:
        continue
    if cols[0] == "page":
        check()
        pending, pics, galleys = [], {}, {}
        page = int(cols[1])
        result = int(cols[5].split("=")[1])
        ms = float(cols[6].split("=")[1])
        slowest = max(slowest, ms)
        if result != 0:
            bad.append(f"page {page}: result {result}")
        if ms > 2000:
            bad.append(f"page {page}: {ms} ms")
    elif cols[0] == "pic":
        pics[cols[1]] = tuple(float(c) for c in cols[2:6])
    elif cols[0] == "g":
        galleys[cols[1]] = tuple(float(c) for c in cols[2:6])
    elif cols[0] == "cap":
        pending.append((cols[1], cols[2]))
check()
print(f"{name:40s} captions {caps:4d}  slowest page {slowest:7.1f} ms  {'ok' if not bad else 'FAILED'}")
for line in bad[:10]:
    print("   ", line)
sys.exit(1 if bad else 0)
PY
done
exit $status
