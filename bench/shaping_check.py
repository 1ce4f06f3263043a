#!/usr/bin/env python3
"""Shaped characters of "pdfbench tlines --bidi" output against the glyphs
the file draws them with.

Usage: pdfbench tlines --bidi FILE | shaping_check.py [NAME]

Reads the "c HEX ... gid=G own=O" lines: a character with glyph clusters
shows G, the glyph of its first cluster, and O, the glyph of its own code
(the one the file draws). A character counts as Arabic when its first
Unicode unit is (a code a file maps to a whole word counts once). Prints
one line
  NAME arabic=A clustered=C same=S share=P latin=L latin_clustered=K
with A the Arabic characters (U+0600-06FF, U+0750-077F, U+08A0-08FF and
the presentation forms), C of them with clusters, S of them whose first
cluster is their own glyph, P = S / A in percent, L the Latin letters and
K of them with clusters. Exits 1 when P is under 80 or K is not 0.
"""
import re
import sys

ARABIC = [(0x0600, 0x06FF), (0x0750, 0x077F), (0x08A0, 0x08FF), (0xFB50, 0xFDFF), (0xFE70, 0xFEFF)]


def is_arabic(u):
    return any(a <= u <= b for a, b in ARABIC)


def is_latin(u):
    return 0x41 <= u <= 0x5A or 0x61 <= u <= 0x7A or 0xC0 <= u <= 0x24F


def main():
    name = sys.argv[1] if len(sys.argv) > 1 else "-"
    arabic = clustered = same = latin = latin_clustered = 0
    shaped = re.compile(r" gid=(\d+) own=(-?\d+)")
    for line in sys.stdin:
        if not line.startswith("c "):
            continue
        fields = line.split()
        units = [int(h, 16) for h in fields[1].split("+") if h]
        if not units:
            continue
        u = units[0]
        m = shaped.search(line)
        if is_arabic(u):
            arabic += 1
            if m:
                clustered += 1
                same += m.group(1) == m.group(2)
        elif is_latin(u):
            latin += 1
            latin_clustered += m is not None
    share = 100.0 * same / arabic if arabic else 0.0
    print(f"{name} arabic={arabic} clustered={clustered} same={same} share={share:.1f} "
          f"latin={latin} latin_clustered={latin_clustered}")
    return 0 if share >= 80 and latin_clustered == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
