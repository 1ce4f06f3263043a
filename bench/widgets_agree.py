#!/usr/bin/env python3
"""Compares "pdfbench widgets" lines (PAGE OBJ STREAM) with qpdf --json:
for each widget, N when it is a stream, else N's entry for AS, else none.
usage: widgets_agree.py QPDF.json OURS.txt
Prints "widgets N agree K" and the lines that differ."""
import json
import sys


def main():
    doc = json.load(open(sys.argv[1]))
    objects = doc["qpdf"][1]
    def obj(ref):
        entry = objects.get("obj:" + ref)
        if entry is None:
            return None
        return entry.get("value", entry.get("stream", {}).get("dict"))
    def is_stream(ref):
        entry = objects.get("obj:" + ref)
        return entry is not None and "stream" in entry
    expected = {}
    for page_no, page in enumerate(doc["pages"], 1):
        annots = obj(page["object"]).get("/Annots", [])
        if isinstance(annots, str):
            annots = obj(annots)
        for ref in annots or []:
            if not isinstance(ref, str):
                continue  # a direct annotation: no object number to compare
            widget = obj(ref)
            if not isinstance(widget, dict) or widget.get("/Subtype") != "/Widget":
                continue
            ap = widget.get("/AP")
            if isinstance(ap, str):
                ap = obj(ap)
            chosen = "none"
            if isinstance(ap, dict):
                n = ap.get("/N")
                if isinstance(n, str) and is_stream(n):
                    chosen = n.split()[0]
                else:
                    states = obj(n) if isinstance(n, str) else n
                    state = widget.get("/AS")
                    if isinstance(states, dict) and isinstance(state, str) and state in states:
                        s = states[state]
                        if isinstance(s, str) and is_stream(s):
                            chosen = s.split()[0]
            expected[(page_no, ref.split()[0])] = chosen
    ours = {}
    for line in open(sys.argv[2]):
        parts = line.split()
        if len(parts) >= 3:
            ours[(int(parts[0]), parts[1])] = " ".join(parts[2:])
    agree = sum(1 for k, v in expected.items() if ours.get(k) == v)
    print("widgets %d agree %d ours %d" % (len(expected), agree, len(ours)))
    for k, v in expected.items():
        if ours.get(k) != v:
            print("  page %d widget %s: qpdf %s, ours %s" % (k[0], k[1], v, ours.get(k)))


main()
