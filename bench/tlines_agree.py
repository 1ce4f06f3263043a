#!/usr/bin/env python3
"""Text lines beside the exploded characters and beside pdftotext.

place CHARS TLINES: every character "pdfbench chars" prints (not U+0020 or
U+E001) must sit in exactly one line of "pdfbench tlines" at its own start
point within 0.1 pt. Prints "CHARS PLACED PAGES_EQUAL PAGES": the characters,
those matched one to one (same Unicode units, start within 0.1 pt), and the
pages whose two multisets are equal.

galleys TLINES: every line must stand under a galley whose box holds the
start points of its characters within 1 pt (not U+0020, U+E001 or
characters whose Unicode value is a control code, which the line's bounds
leave out when they are not drawn). Prints "LINES IN_GALLEYS CHARS INSIDE".

words TLINES PEER_HTML: the share of the peer's words ("pdftotext -bbox")
that are whole words of our lines, page by page: our lines in line order,
U+E001 and line ends read as spaces, both sides NFKC. Prints "WORDS WHOLE".

same BEFORE AFTER: two listings of the same lines, as a file regenerated
from them reads again: the same lines, texts and characters, numbers within
the listings' last digit. Not compared: a line's two spacing factors (how
its spacing is split between character and word spacing, which regenerated
text encodes anew) and blanks (U+0020, U+E001) ending a line, with the
line's right end and count that they move (whether an undrawn trailing
blank reads back depends on how the text is cut into runs). Prints "LINES
DIFFERING" and the first difference on stderr."""
import collections
import html
import re
import sys
import unicodedata

from pdfbench_pages import page_lines


def read_pages(path, want_lines=False):
    pages = collections.defaultdict(list)
    for page, line in page_lines(path):
        if line is None:
            pages[page]
        elif line.startswith("l ") and want_lines:
            pages[page].append([])
        elif line.startswith("c "):
            parts = line.split()
            units = tuple(int(u, 16) for u in parts[1].split("+"))
            entry = (units, float(parts[2]), float(parts[3]))
            if want_lines:
                if not pages[page]:
                    pages[page].append([])
                pages[page][-1].append(entry)
            else:
                pages[page].append(entry)
    return pages


def skipped(units):
    # Spaces, and the control chars (paragraph and line breaks, the end
    # char) that the paragraph pass puts into lines.
    return units[0] in (0x20, 0xE001) or units[0] < 0x20


def place(chars_path, tlines_path):
    ours = read_pages(chars_path)
    lines = read_pages(tlines_path)
    total = placed = equal = 0
    for page in sorted(set(ours) | set(lines)):
        want = [c for c in ours.get(page, []) if not skipped(c[0])]
        have = [c for c in lines.get(page, []) if not skipped(c[0])]
        total += len(want)
        bins = collections.defaultdict(list)
        for i, (u, x, y) in enumerate(have):
            bins[u].append((x, y, i))
        used = set()
        hits = 0
        for u, x, y in want:
            for cx, cy, i in bins.get(u, []):
                if i not in used and abs(cx - x) <= 0.1 and abs(cy - y) <= 0.1:
                    used.add(i)
                    hits += 1
                    break
        placed += hits
        if hits == len(want) == len(have):
            equal += 1
    print(total, placed, equal, len(set(ours) | set(lines)))


def nfkc(s):
    return unicodedata.normalize("NFKC", s)


WORD = re.compile(r"<word [^>]*>(.*?)</word>")


def words(tlines_path, peer_path):
    lines = read_pages(tlines_path, want_lines=True)
    with open(peer_path, encoding="utf-8", errors="replace") as f:
        peer = f.read()
    total = whole = 0
    for n, body in enumerate(re.split(r"<page ", peer)[1:], start=1):
        text = []
        for line in lines.get(n, []):
            for units, _, _ in line:
                s = "".join(chr(u) for u in units if u < 0xD800 or u > 0xDFFF)
                text.append(" " if units[0] in (0xE001,) or s.isspace() else s)
            text.append(" ")
        ours = collections.Counter(nfkc("".join(text)).split())
        for w in WORD.findall(body):
            for part in nfkc(html.unescape(w)).split():
                total += 1
                if ours[part] > 0:
                    ours[part] -= 1
                    whole += 1
    print(total, whole)


def galleys(tlines_path, slack=1.0):
    lines = in_galleys = chars = inside = 0
    box = None
    for _, line in page_lines(tlines_path):
        if line is None:
            box = None
        elif line.startswith("g "):
            x0, y0, x1, y1 = (float(v) for v in line.split()[2:6])
            box = (min(x0, x1) - slack, min(y0, y1) - slack, max(x0, x1) + slack,
                   max(y0, y1) + slack)
        elif line.startswith("l "):
            lines += 1
            in_galleys += box is not None
        elif line.startswith("c "):
            parts = line.split()
            units = tuple(int(u, 16) for u in parts[1].split("+"))
            if skipped(units) or units[0] < 0x20:
                continue
            chars += 1
            x, y = float(parts[2]), float(parts[3])
            if box and box[0] <= x <= box[2] and box[1] <= y <= box[3]:
                inside += 1
    print(lines, in_galleys, chars, inside)


BLANK_CHARS = ("c 0020 ", "c E001 ")


def without_end_blanks(listing):
    """The listing with each line's ending blank chars dropped; the line
    headers keep baseline and left end, and their text loses ending blanks."""
    out = []
    for line in listing:
        if line.startswith("l "):
            head, _, text = line.partition("\t")
            out.append(" ".join(head.split()[:3]) + "\t" + text.rstrip(" \ue001"))
            continue
        out.append(line)
    kept = []
    for i, line in enumerate(out):
        if line.startswith(BLANK_CHARS):
            rest = out[i + 1:]
            follows = next((r for r in rest if not r.startswith(BLANK_CHARS)), None)
            if follows is None or not follows.startswith("c "):
                continue
        kept.append(line)
    return kept


def same_numbers(a, b):
    if len(a) != len(b):
        return False
    for x, y in zip(a, b):
        if x == y:
            continue
        try:
            if abs(float(x) - float(y)) <= 0.0101:
                continue
        except ValueError:
            pass
        return False
    return True


def same_listing(line_a, line_b):
    if line_a == line_b:
        return True
    head_a, _, text_a = line_a.partition("\t")
    head_b, _, text_b = line_b.partition("\t")
    return text_a == text_b and same_numbers(head_a.split(), head_b.split())


def same(before_path, after_path):
    with open(before_path, encoding="utf-8", errors="replace") as f:
        before = without_end_blanks(f.read().split("\n"))
    with open(after_path, encoding="utf-8", errors="replace") as f:
        after = without_end_blanks(f.read().split("\n"))
    differing = 0
    for i, (x, y) in enumerate(zip(before, after)):
        if not same_listing(x, y):
            if not differing:
                print("line %d: %s | %s" % (i + 1, x[:120], y[:120]), file=sys.stderr)
            differing += 1
    differing += abs(len(before) - len(after))
    print(len(before), differing)


if __name__ == "__main__":
    if sys.argv[1] == "place":
        place(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "galleys":
        galleys(sys.argv[2])
    elif sys.argv[1] == "same":
        same(sys.argv[2], sys.argv[3])
    else:
        words(sys.argv[2], sys.argv[3])
