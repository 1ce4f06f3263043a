#!/usr/bin/env python3
"""Character positions beside pdftotext -bbox. Arguments: our "pdfbench
chars" output, the peer's -bbox XHTML and "pdfinfo -box -f 1 -l N" output.
On upright pages (rotation 0), a peer word agrees when one of our characters
whose first Unicode unit is the word's first character starts within 0.5 pt
of the word's left edge with its baseline inside the word's box. Prints
"WORDS AGREE" for the file; with the environment variable POSITIONS_ONLY
set, any character counts (to tell placement from decoding)."""
import collections
import html
import os
import re
import sys

from pdfbench_pages import read_pages

WORD = re.compile(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">(.*?)</word>')
PAGE = re.compile(r"<page ")


def read_char(line):
    parts = line.split()
    return (int(parts[1].split("+")[0], 16), float(parts[2]), float(parts[3]))


def ours(path):
    return read_pages(path, "c ", read_char)


def boxes(path):
    rot, crop = {}, {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r"Page\s+(\d+)\s+rot:\s+(-?\d+)", line)
            if m:
                rot[int(m.group(1))] = int(m.group(2)) % 360
            m = re.match(r"Page\s+(\d+)\s+CropBox:\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)", line)
            if m:
                crop[int(m.group(1))] = tuple(float(m.group(i)) for i in range(2, 6))
    return rot, crop


ANY = bool(os.environ.get("POSITIONS_ONLY"))


def main():
    chars = ours(sys.argv[1])
    rot, crop = boxes(sys.argv[3])
    with open(sys.argv[2], encoding="utf-8", errors="replace") as f:
        text = f.read()
    total = agree = 0
    for n, body in enumerate(PAGE.split(text)[1:], start=1):
        if rot.get(n, 0) != 0 or n not in crop:
            continue
        x0, y0, x1, y1 = crop[n]
        left, top = min(x0, x1), max(y0, y1)
        bins = collections.defaultdict(list)
        for c in chars.get(n, []):
            bins[round(c[1])].append(c)
        for m in WORD.finditer(body):
            word = html.unescape(m.group(5))
            if not word:
                continue
            total += 1
            wx = float(m.group(1)) + left
            ylo, yhi = top - float(m.group(4)), top - float(m.group(2))
            first = ord(word[0])
            units = [first] if first < 0x10000 else [0xD800 + ((first - 0x10000) >> 10)]
            found = False
            for b in (round(wx) - 1, round(wx), round(wx) + 1):
                for u, x, y in bins.get(b, []):
                    if (ANY or u in units) and abs(x - wx) <= 0.5 and ylo - 0.01 <= y <= yhi + 0.01:
                        found = True
                        break
                if found:
                    break
            agree += found
    print(total, agree)


main()
