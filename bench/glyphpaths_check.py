#!/usr/bin/env python3
"""Compares the charstring interpreter's glyph outlines with FreeType's.

Every glyph of the URW base-35 Type 1 (.t1) and OpenType CFF (.otf) files and
of every embedded Type 1 (FontFile) and Type 1C (FontFile3) program of the
corpus goes through "pdfbench glyphpaths --font" and through ftglyphs
(FreeType, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING, FT_Outline_Get_CBox). A
glyph agrees when its advance is within 0.5 units and its box within 1 unit
of FreeType's (whose advances are whole units: a fractional width
agrees with its integer part too); an accented (composite) glyph's box is its base's box joined
with its accent's moved by the accent offset. Also checks that the "j" of
CMR10 in pdflatex-4-pages.pdf starts at x = -40.

TrueType outlines go the same way, by glyph id, with FreeType's advances and
boxes scaled to 1000 units per em (ftglyphs --gid): every glyph of
DejaVuSans.ttf, DejaVuSerif.ttf, LiberationSans-Regular.ttf and
LiberationSerif-Italic.ttf and of every embedded TrueType (FontFile2)
program of the corpus.

Usage: glyphpaths_check.py PDFBENCH FTGLYPHS CORPUS_DIR
Prints per set the glyph count, the agreeing glyphs and the known
disagreements (each with its cause) and the first other disagreements; exits
1 when any other glyph disagrees, 77 when the URW fonts are not installed.
"""
import json
import math
import os
import re
import subprocess
import sys
import tempfile

PASSWORD = "openpassword"
# Disagreements whose cause is known, by file name and glyph: a Type 2 flex
# drawn as the one line the interpreter makes of it (the angle brackets'
# tips lie 5 units beyond it), and OpenType fonts whose hmtx advance (which
# FreeType reports) differs from their charstring's width.
KNOWN = {
    ("GeoTopo-komprimiert.pdf-1914.font", "angbracketleft"): "flex drawn as a line",
    ("GeoTopo-komprimiert.pdf-1914.font", "angbracketright"): "flex drawn as a line",
    ("GeoTopo-komprimiert.pdf-1942.font", "angbracketleftBigg"): "flex drawn as a line",
    ("GeoTopo-komprimiert.pdf-1942.font", "angbracketrightBigg"): "flex drawn as a line",
    ("D050000L.otf", ".notdef"): "hmtx advance 278, charstring width 1000",
    ("StandardSymbolsPS.otf", ".notdef"): "hmtx advance 250, charstring width 1000",
}
LINE = re.compile(r"^(\S+) adv=(\S+)(?: (none)| bbox=(\S+) (\S+) (\S+) (\S+)(?: segs=\d+)?"
                  r"| composite=(\S+)\+(\S+) (\S+) (\S+))$")


def parse(text):
    """file -> {name: (adv, box or None, composite or None)}"""
    files, cur = {}, None
    for line in text.splitlines():
        if line.startswith("file "):
            cur = files.setdefault(line.split()[1], {})
            continue
        m = LINE.match(line)
        if not m or cur is None:
            continue
        name, adv = m.group(1), float(m.group(2))
        box = tuple(float(m.group(i)) for i in range(4, 8)) if m.group(4) else None
        comp = (m.group(8), m.group(9), float(m.group(10)), float(m.group(11))) \
            if m.group(8) else None
        cur[name] = (adv, box, comp)
    return files


def resolved_box(glyphs, name, depth=0):
    adv, box, comp = glyphs[name]
    if comp is None or depth > 2:
        return box
    base, accent, dx, dy = comp
    b = resolved_box(glyphs, base, depth + 1) if base in glyphs else None
    a = resolved_box(glyphs, accent, depth + 1) if accent in glyphs else None
    if a is not None:
        a = (a[0] + dx, a[1] + dy, a[2] + dx, a[3] + dy)
    boxes = [x for x in (b, a) if x is not None]
    if not boxes:
        return None
    return (min(x[0] for x in boxes), min(x[1] for x in boxes),
            max(x[2] for x in boxes), max(x[3] for x in boxes))


def compare(label, ours, theirs, report):
    total = agree = 0
    known = 0
    for path, ft in theirs.items():
        mine = ours.get(path)
        if mine is None:
            report.append(f"{label}: {path}: not read by pdfbench")
            total += len(ft)
            continue
        for name, (fadv, fbox, _) in ft.items():
            total += 1
            if name not in mine:
                report.append(f"{label}: {path} {name}: missing")
                continue
            adv = mine[name][0]
            box = resolved_box(mine, name)
            # FreeType answers whole units: a fractional width it truncates.
            ok = abs(adv - fadv) <= 0.5 or math.floor(adv) == fadv
            if fbox is None or box is None:
                ok = ok and fbox is None and box is None
            else:
                ok = ok and all(abs(a - b) <= 1.0 for a, b in zip(box, fbox))
            text = (f"{label}: {path} {name}: ours adv={adv:g} box={box} "
                    f"freetype adv={fadv:g} box={fbox}")
            reason = KNOWN.get((os.path.basename(path), name))
            if ok:
                agree += 1
            elif reason:
                known += 1
                print(f"known: {text} ({reason})")
            else:
                report.append(text)
    return total, agree, known


def run(cmd):
    return subprocess.run(cmd, capture_output=True, text=True, check=False).stdout


TRUETYPE = ["/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
            "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
            "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
            "/usr/share/fonts/truetype/liberation2/LiberationSerif-Italic.ttf"]


def check_set(label, pdfbench, ftglyphs, paths, report, peer_options=()):
    ours = parse(run([pdfbench, "glyphpaths", "--font"] + paths))
    theirs = parse(run([ftglyphs] + list(peer_options) + paths))
    total, agree, known = compare(label, ours, theirs, report)
    print(f"{label}: files={len(paths)} glyphs={total} agree={agree} known={known}")
    return total == agree + known


def urw_files():
    try:
        out = run(["dpkg", "-L", "fonts-urw-base35"])
    except OSError:
        return []
    return sorted(p for p in out.splitlines()
                  if p.endswith((".t1", ".otf")) and os.path.isfile(p))


def embedded_programs(pdf, work, keys=("/FontFile", "/FontFile3")):
    """Extracts the FontFile and Type 1C / CFF FontFile3 programs (or the
    programs under the keys given); answers paths."""
    data = run(["qpdf", f"--password={PASSWORD}", "--json", "--json-key=qpdf", pdf])
    try:
        objects = json.loads(data)["qpdf"][1]
    except (ValueError, KeyError, IndexError):
        return []

    def dict_of(ref):
        obj = objects.get("obj:" + ref, {})
        if "stream" in obj:
            return obj["stream"].get("dict", {})
        value = obj.get("value", {})
        return value if isinstance(value, dict) else {}

    streams = set()
    for obj in objects.values():
        value = obj.get("value") if isinstance(obj, dict) else None
        if not isinstance(value, dict) or value.get("/Type") != "/FontDescriptor":
            continue
        for key in keys:
            ref = value.get(key)
            if not isinstance(ref, str) or not ref.endswith(" R"):
                continue
            if key == "/FontFile3" and dict_of(ref).get("/Subtype") not in (
                    "/Type1C", "/CIDFontType0C", "/OpenType"):
                continue
            streams.add(ref.split()[0])
    paths = []
    for n in sorted(streams, key=int):
        out = os.path.join(work, f"{os.path.basename(pdf)}-{n}.font")
        with open(out, "wb") as f:
            subprocess.run(["qpdf", f"--password={PASSWORD}", f"--show-object={n}",
                            "--filtered-stream-data", pdf], stdout=f, check=False)
        if os.path.getsize(out) > 0:
            paths.append(out)
    return paths


def cmr10_j(pdfbench, corpus, report):
    text = run([pdfbench, "glyphpaths", os.path.join(corpus, "pdflatex-4-pages.pdf")])
    font = None
    for line in text.splitlines():
        if line.startswith("font "):
            font = line.split()[1]
        elif font and font.endswith("+CMR10") and " name=j " in line:
            m = re.search(r"bbox=(\S+)", line)
            x0 = float(m.group(1)) if m else None
            print(f"CMR10 j: {line}")
            if x0 != -40:
                report.append(f"CMR10 j starts at x={x0}, not -40")
                return False
            return True
    report.append("CMR10 j not found in pdflatex-4-pages.pdf")
    return False


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    pdfbench, ftglyphs, corpus = sys.argv[1:]
    urw = urw_files()
    if len(urw) < 70:
        print(f"URW base-35 fonts not installed ({len(urw)} files)")
        return 77
    report = []
    ok = check_set("urw", pdfbench, ftglyphs, urw, report)
    with tempfile.TemporaryDirectory() as work:
        progs = []
        for name in sorted(os.listdir(corpus)):
            if name.endswith(".pdf"):
                progs += embedded_programs(os.path.join(corpus, name), work)
        ok = check_set("corpus", pdfbench, ftglyphs, progs, report) and ok
        truetype = [p for p in TRUETYPE if os.path.isfile(p)]
        ok = check_set("truetype", pdfbench, ftglyphs, truetype, report, ["--gid"]) and ok
        embedded = []
        for name in sorted(os.listdir(corpus)):
            if name.endswith(".pdf"):
                embedded += embedded_programs(os.path.join(corpus, name), work, ("/FontFile2",))
        ok = check_set("corpus-truetype", pdfbench, ftglyphs, embedded, report, ["--gid"]) and ok
    ok = cmr10_j(pdfbench, corpus, report) and ok
    for line in report[:40]:
        print(line)
    if len(report) > 40:
        print(f"... {len(report) - 40} more")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
