#!/usr/bin/env python3
"""Every Annots entry of every sample file as "pdfbench annots" lists it,
beside qpdf --json: Subtype, Rect (normalised, within 0.001), F and
Contents must agree entry by entry. Prints per file the entries compared
and, at the end, the totals with the link and widget counts and the direct
dictionaries met; exits 1 on any disagreement.

usage: annots_agree.py PDFBENCH CORPUS_DIR"""
import json
import os
import subprocess
import sys

ENCRYPTED = {"libreoffice-writer-password.pdf": "openpassword"}


def qpdf_entries(path, password):
    args = ["qpdf", "--json=2"]
    if password:
        args.append("--password=" + password)
    text = subprocess.run(args + [path], capture_output=True, text=True).stdout
    if not text:
        return None  # qpdf cannot read it
    data = json.loads(text)
    objects = {}
    for block in data["qpdf"]:
        for key, value in block.items():
            if key.startswith("obj:"):
                objects[key[4:]] = value.get("value", value.get("stream", {}).get("dict"))

    def resolve(v):
        seen = 0
        while isinstance(v, str) and v.endswith(" R") and seen < 32:
            v = objects.get(v)
            seen += 1
        return v

    out = []
    for number, page in enumerate(data["pages"], 1):
        annots = resolve(resolve(page["object"]).get("/Annots"))
        if not isinstance(annots, list):
            continue
        for index, entry in enumerate(annots):
            direct = isinstance(entry, dict)
            d = resolve(entry)
            if not isinstance(d, dict):
                out.append((number, index, None, direct))
                continue
            rect = resolve(d.get("/R", d.get("/Rect")))
            if isinstance(rect, list) and len(rect) == 4 and all(isinstance(resolve(x), (int, float)) for x in rect):
                r = [float(resolve(x)) for x in rect]
                rect = [min(r[0], r[2]), min(r[1], r[3]), max(r[0], r[2]), max(r[1], r[3])]
            else:
                rect = None
            f = resolve(d.get("/F", 0))
            contents = resolve(d.get("/Contents"))
            if isinstance(contents, str) and contents.startswith("u:"):
                contents = contents[2:]
            elif contents is not None:
                contents = "?"  # binary strings are not compared
            subtype = resolve(d.get("/Subtype"))
            out.append((number, index, (subtype if isinstance(subtype, str) else "-", rect,
                                        f if isinstance(f, int) else 0, contents), direct))
    return out


def ours_entries(pdfbench, path, password):
    args = [pdfbench, "annots"]
    if password:
        args += ["--password", password]
    lines = subprocess.run(args + [path], capture_output=True, text=True).stdout.splitlines()
    out = []
    for line in lines:
        parts = line.split("\t")
        if len(parts) == 4 and parts[2] == "-" and parts[3] == "null":
            out.append((int(parts[0]), int(parts[1]), None))
            continue
        if len(parts) < 7:
            continue
        rect = None if parts[4] == "-" else [float(x) for x in parts[4].split()]
        contents = None if parts[6] == "null" else json.loads(parts[6])
        out.append((int(parts[0]), int(parts[1]), (parts[3], rect, int(parts[5]), contents)))
    return out


def agree(a, b):
    if a is None or b is None:
        return a is None and b is None
    if a[0] != b[0] or a[2] != b[2]:
        return False
    if (a[1] is None) != (b[1] is None):
        return False
    if a[1] and any(abs(x - y) > 0.001 for x, y in zip(a[1], b[1])):
        return False
    return b[3] == "?" or a[3] == b[3]


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    pdfbench, corpus = sys.argv[1], sys.argv[2]
    total = bad = links = widgets = direct = 0
    for name in sorted(os.listdir(corpus)):
        if not name.endswith(".pdf"):
            continue
        path = os.path.join(corpus, name)
        password = ENCRYPTED.get(name)
        theirs = qpdf_entries(path, password)
        if theirs is None:
            print(f"{name}: qpdf --json gives nothing; not compared")
            continue
        ours = ours_entries(pdfbench, path, password)
        wrong = 0
        if len(theirs) != len(ours):
            wrong = max(len(theirs), len(ours))
        else:
            for (p, i, t, d), (q, j, o) in zip(theirs, ours):
                if (p, i) != (q, j) or not agree(o, t):
                    wrong += 1
                    if wrong <= 3:
                        print(f"  {name} page {p} entry {i}: ours {o} qpdf {t}")
        links += sum(1 for e in theirs if e[2] and e[2][0] == "/Link")
        widgets += sum(1 for e in theirs if e[2] and e[2][0] == "/Widget")
        direct += sum(1 for e in theirs if e[3])
        total += len(theirs)
        bad += wrong
        if theirs or ours:
            print(f"{name}: {len(theirs)} entries, {len(theirs) - wrong if wrong <= len(theirs) else 0} agree")
    print(f"total {total} entries ({links} links, {widgets} widgets, {direct} direct dictionaries), "
          f"{total - bad} agree, {bad} differ")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
