#!/usr/bin/env python3
"""Compares the page-space text outlines of "pdfbench textpaths" with MuPDF.

Each corpus file becomes a text-only copy (Ghostscript pdfwrite with
-dFILTERIMAGE -dFILTERVECTOR, so nothing but text is drawn); per page the box
over every glyph outline that "pdfbench textpaths" prints is set beside
"mutool draw -F bbox" of the same copy (device space: y down from the top,
the page turned by its /Rotate; turned back and flipped here into page
space with the media box and rotation "mutool pages" gives). A page agrees when each edge
lies within 2 pt; pages where neither draws anything are left out. Prints
per file the agreeing pages and the first disagreements, then the total;
exits 1 when fewer than 90% of the pages agree.

Usage: textpaths_agree.py PDFBENCH CORPUS_DIR
"""
import os
import re
import subprocess
import sys
import tempfile

PASSWORD = "openpassword"
TOLERANCE = 2.0
TARGET = 0.90
OURS = re.compile(r"^page (\d+) glyphs=(\d+) bbox=(none|(\S+) (\S+) (\S+) (\S+))$")
THEIRS = re.compile(r'<page bbox="(\S+) (\S+) (\S+) (\S+)"')


def run(cmd, timeout=600):
    try:
        return subprocess.run(cmd, capture_output=True, text=True, check=False,
                              timeout=timeout).stdout
    except subprocess.TimeoutExpired:
        return ""


def text_only(pdf, out):
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", f"-sPDFPassword={PASSWORD}",
                    "-sDEVICE=pdfwrite", "-dFILTERIMAGE", "-dFILTERVECTOR", f"-sOutputFile={out}",
                    pdf], capture_output=True, check=False, timeout=600)
    return os.path.isfile(out) and os.path.getsize(out) > 0


def ours(pdfbench, pdf):
    pages = {}
    for line in run([pdfbench, "textpaths", pdf]).splitlines():
        m = OURS.match(line)
        if m:
            box = None if m.group(3) == "none" else tuple(float(m.group(i)) for i in range(4, 8))
            pages[int(m.group(1))] = box
    return pages


def geometry(pdf):
    """page -> (l, b, r, t, rotate)"""
    pages = {}
    for block in run(["mutool", "pages", pdf]).split("</page>"):
        m = re.search(r'<page pagenum="(\d+)">', block)
        box = re.search(r'<MediaBox l="(\S+)" b="(\S+)" r="(\S+)" t="(\S+)"', block)
        if not m or not box:
            continue
        rot = re.search(r'<Rotate v="(-?\d+)"', block)
        pages[int(m.group(1))] = tuple(float(v) for v in box.groups()) + \
            ((int(rot.group(1)) % 360) if rot else 0,)
    return pages


def to_page(X, Y, geo):
    """A device point (y down, the page turned) in page space."""
    l, b, r, t, rot = geo
    if rot == 90:
        return l + Y, b + X
    if rot == 180:
        return r - X, b + Y
    if rot == 270:
        return r - Y, t - X
    return l + X, t - Y


def theirs(pdf):
    pages = {}
    geo = geometry(pdf)
    boxes = re.findall(r"<page [^>]*>", run(["mutool", "draw", "-F", "bbox", "-o", "-", pdf]))
    for n, line in enumerate(boxes, 1):
        m = THEIRS.search(line)
        if not m or n not in geo:
            continue
        x0, y0, x1, y1 = (float(v) for v in m.groups())
        if x0 >= x1 or y0 >= y1:
            pages[n] = None
            continue
        corners = [to_page(X, Y, geo[n]) for X in (x0, x1) for Y in (y0, y1)]
        xs, ys = [c[0] for c in corners], [c[1] for c in corners]
        pages[n] = (min(xs), min(ys), max(xs), max(ys))
    return pages


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    pdfbench, corpus = sys.argv[1:]
    total = agree = 0
    report = []
    with tempfile.TemporaryDirectory() as work:
        for name in sorted(os.listdir(corpus)):
            if not name.endswith(".pdf"):
                continue
            copy = os.path.join(work, name)
            if not text_only(os.path.join(corpus, name), copy):
                print(f"{name}: no text-only copy")
                continue
            mine, peer = ours(pdfbench, copy), theirs(copy)
            n = ok = 0
            for page in sorted(set(mine) | set(peer)):
                a, b = mine.get(page), peer.get(page)
                if a is None and b is None:
                    continue
                n += 1
                if a is not None and b is not None and \
                        all(abs(p - q) <= TOLERANCE for p, q in zip(a, b)):
                    ok += 1
                else:
                    report.append(f"{name} page {page}: ours {a} mutool {b}")
            print(f"{name}: pages={n} agree={ok}")
            total += n
            agree += ok
    for line in report[:30]:
        print(line)
    if len(report) > 30:
        print(f"... {len(report) - 30} more")
    share = agree / total if total else 0
    print(f"all: pages={total} agree={agree} ({100 * share:.1f}%, target {100 * TARGET:.0f}%)")
    return 0 if share >= TARGET else 1


if __name__ == "__main__":
    sys.exit(main())
