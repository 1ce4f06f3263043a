#!/usr/bin/env python3
"""Checks one translation file: ids and text. Arguments: the translation
file (UTF-8 with a byte-order mark), the peer's text (pdftotext -raw), the
output for the paragraphs' text, and optionally qpdf --json of the saved
document. Every p and li element must carry a numeric id, all distinct, and
(with the JSON) every id must stand in some page's FIDArray. Writes the
paragraphs' text (one per line, a TAB element read as a tab) to the output
file. Prints "PARAS IDSOK FIDSOK": the paragraph count and 1 / 0 verdicts
(FIDSOK is 1 without the JSON)."""
import json
import re
import sys
import xml.etree.ElementTree as ET


def fid_arrays(path):
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    ids = set()
    objects = doc.get("qpdf", [{}, {}])[1] if "qpdf" in doc else doc.get("objects", {})
    for value in objects.values():
        v = value.get("value", value) if isinstance(value, dict) else value
        if isinstance(v, dict) and v.get("/Type") == "/Page":
            arr = v.get("/FIDArray", [])
            if isinstance(arr, str):  # an indirect array
                ref = objects.get("obj:" + arr, {})
                arr = ref.get("value", [])
            for n in arr:
                if isinstance(n, int):
                    ids.add(abs(n))
    return ids


def main():
    raw = open(sys.argv[1], "rb").read().decode("utf-8-sig")
    root = ET.fromstring(raw.replace("<TAB/>", "\t").replace("<BR/>", "\n").encode("utf-8"))
    ids, ok, lines = [], True, []
    for el in root.iter():
        if el.tag not in ("p", "li"):
            continue
        value = el.get("id", "")
        if not re.fullmatch(r"-?\d+", value):
            ok = False
        ids.append(value)
        lines.append("".join(el.itertext()))
    if len(set(ids)) != len(ids):
        ok = False
    with open(sys.argv[3], "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    fids_ok = True
    if len(sys.argv) > 4:
        known = fid_arrays(sys.argv[4])
        fids_ok = all(int(i) in known for i in ids if re.fullmatch(r"-?\d+", i))
    print(len(ids), int(ok), int(fids_ok))


main()
