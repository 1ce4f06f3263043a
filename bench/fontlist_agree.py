#!/usr/bin/env python3
"""Compares "pdfbench fontlist FILE" with "pdffonts FILE": every font object
pdffonts lists must have an entry with that object, the same name without a
subset tag ("[none]" beside type3Font...), the matching type and the same emb
and uni. Prints "fonts N agree A" and one line per disagreement."""
import re
import sys

TYPES = {"Type 1": "Type 1", "Type 1C": "Type 1 compact", "TrueType": "Truetype",
         "CID TrueType": "Truetype (CID)", "CID Type 0C": "Type 1 (CID)", "Type 3": "Type 3"}


def untagged(name):
    return name[7:] if re.match(r"^[A-Z]{6}\+", name) else name


def ours(path):
    entries = {}
    for line in open(path, encoding="utf-8", errors="replace"):
        if not line.startswith("entry "):
            continue
        name, *fields = line.rstrip("\n")[6:].split("\t")
        f = dict(x.split("=", 1) for x in fields if "=" in x)
        entries.setdefault(int(f["obj"]), []).append((name, f))
    return entries


def peer(path):
    rows = []
    lines = open(path, encoding="utf-8", errors="replace").read().splitlines()
    if len(lines) < 2:
        return rows
    head, rule = lines[0], lines[1]
    cols = [(m.start(), m.end()) for m in re.finditer(r"-+", rule)]
    for line in lines[2:]:
        cells = [line[a:b + 1].strip() for a, b in cols]
        name, kind, _enc, emb, _sub, uni, obj = cells[:7]
        rows.append((name, kind, emb, uni, int(obj.split()[0])))
    return rows


def main():
    entries, rows = ours(sys.argv[1]), peer(sys.argv[2])
    agree = 0
    for name, kind, emb, uni, obj in rows:
        want = TYPES.get(kind, kind)
        found = entries.get(obj, [])
        ok = False
        for ename, f in found:
            same_name = (untagged(ename) == untagged(name)) or (
                name == "[none]" and ename.startswith("type3Font"))
            if same_name and f.get("type") == want and f.get("emb") == ("1" if emb == "yes" else "0") \
                    and f.get("uni") == ("1" if uni == "yes" else "0"):
                ok = True
        if ok:
            agree += 1
        else:
            print(f"  differs obj={obj} peer: {name} / {kind} emb={emb} uni={uni}; ours: {found}")
    print(f"fonts {len(rows)} agree {agree}")


main()
