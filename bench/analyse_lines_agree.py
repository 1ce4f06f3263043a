#!/usr/bin/env python3
"""Text lines of the page analysis beside pdftotext's.

  analyse_lines_agree.py OURS PEER [--show]
      OURS: "pdfbench analyse" output (its "l" records); PEER:
      "pdftotext -bbox-layout" output of the same file. Prints
      "PEERWORDS SHAREDWORDS PEERLINES AGREEDLINES"; with --show the peer
      lines that disagree go to standard error with ours.

Words: per page, the multiset of our line words (split at white space,
NFKC) shared with the peer's words. Lines: a peer line agrees when our lines
overlapping it (vertically by more than half the smaller height,
horizontally at all), taken left to right, spell its text with white space
removed.
"""
import collections
import html
import re
import sys
import unicodedata


SHOW = len(sys.argv) > 3 and sys.argv[3] == "--show"


def norm(text):
    return unicodedata.normalize("NFKC", text)


def squeeze(text):
    return "".join(c for c in norm(text) if not c.isspace())


def our_pages(path):
    pages = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("page "):
                pages.append([])
            elif line.startswith("l ") and pages:
                head, _, text = line.partition("\t")
                parts = head.split()
                x0, y0, x1, y1 = (float(v) for v in parts[1:5])
                pages[-1].append((x0, y0, x1, y1, text))
    return pages


LINE = re.compile(r'<line xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">(.*?)</line>',
                  re.S)
WORD = re.compile(r"<word[^>]*>(.*?)</word>", re.S)


def peer_pages(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        data = f.read()
    pages = []
    for page in data.split("<page ")[1:]:
        lines = []
        for m in LINE.finditer(page):
            words = [html.unescape(w) for w in WORD.findall(m.group(5))]
            lines.append((float(m.group(1)), float(m.group(2)), float(m.group(3)),
                          float(m.group(4)), words))
        pages.append(lines)
    return pages


def overlap(a0, a1, b0, b1):
    return min(a1, b1) - max(a0, b0)


def compare(ours, peer):
    peer_words = shared = peer_lines = agreed = 0
    for n, plines in enumerate(peer):
        olines = ours[n] if n < len(ours) else []
        mine = collections.Counter(norm(w) for l in olines for w in norm(l[4]).split())
        theirs = collections.Counter(norm(w) for l in plines for w in l[4])
        peer_words += sum(theirs.values())
        shared += sum((mine & theirs).values())
        for px0, py0, px1, py1, words in plines:
            peer_lines += 1
            want = squeeze("".join(words))
            over = []
            for ox0, oy0, ox1, oy1, text in olines:
                v = overlap(py0, py1, oy0, oy1)
                if v <= 0.5 * min(py1 - py0, oy1 - oy0):
                    continue
                if overlap(px0, px1, ox0, ox1) < 0:
                    continue
                over.append((ox0, text))
            over.sort(key=lambda t: t[0])
            got = squeeze("".join(t for _, t in over))
            if got == want:
                agreed += 1
            elif SHOW:
                print("page %d: peer %r\n        ours %r" % (n + 1, want, got), file=sys.stderr)
    return peer_words, shared, peer_lines, agreed


def main():
    ours = our_pages(sys.argv[1])
    peer = peer_pages(sys.argv[2])
    print(*compare(ours, peer))


if __name__ == "__main__":
    main()
