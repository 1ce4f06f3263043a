#!/usr/bin/env python3
"""Word selections ("pdfbench select FILE words") beside pdftotext -bbox.

select_agree.py OURS PEER_HTML: for each of the peer's words that begins
with a letter or digit, whether one of our word selections on its page
starts within 0.5 pt of the word's left edge, overlaps it vertically (the
peer's y measured down from the page's top, ours up from the bottom) and
has the text of the word's leading run of letters, digits and apostrophes,
both sides NFKC. Prints "WORDS MATCHED"."""
import bisect
import html
import re
import sys
import unicodedata

from pdfbench_pages import read_pages

APOSTROPHES = "'\u2019\u2032\u00b4"


def nfkc(s):
    return unicodedata.normalize("NFKC", s)


def leading_run(s):
    out = []
    for ch in s:
        if ch.isalnum() or ch in APOSTROPHES:
            out.append(ch)
        else:
            break
    return "".join(out)


def read_word(line):
    head, _, text = line.rstrip("\n").partition("\t")
    x0, y0, x1, y1 = (float(v) for v in head.split()[1:5])
    return (x0, y0, y1, nfkc(text))


def read_ours(path):
    pages = read_pages(path, "w ", read_word)
    for words in pages.values():
        words.sort()
    return pages


PAGE = re.compile(r'<page width="([\d.]+)" height="([\d.]+)">(.*?)</page>', re.S)
WORD = re.compile(
    r'<word xMin="([\d.-]+)" yMin="([\d.-]+)" xMax="([\d.-]+)" yMax="([\d.-]+)">(.*?)</word>')


def main(ours_path, peer_path):
    ours = read_ours(ours_path)
    with open(peer_path, encoding="utf-8", errors="replace") as f:
        peer = f.read()
    total = matched = 0
    for n, (_, height, body) in enumerate(PAGE.findall(peer), start=1):
        height = float(height)
        words = ours.get(n, [])
        starts = [w[0] for w in words]
        for x_min, y_min, _, y_max, text in WORD.findall(body):
            text = nfkc(html.unescape(text))
            if not text or not text[0].isalnum():
                continue
            total += 1
            want = leading_run(text)
            x = float(x_min)
            top, bottom = height - float(y_min), height - float(y_max)
            i = bisect.bisect_left(starts, x - 0.5)
            while i < len(words) and words[i][0] <= x + 0.5:
                _, y0, y1, have = words[i]
                if y0 < top and y1 > bottom and have == want:
                    matched += 1
                    break
                i += 1
    print(total, matched)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
