#!/usr/bin/env python3
"""Agreement of two page texts, page by page: each file holds pages ended by
form feeds. After NFKC and removing white space, bidi controls and soft
hyphens, a page agrees when the multisets of its characters share at least
98 % of the larger; its distinct words agree when they share at least 90 % of
the larger set. Prints "pages AGREE WORDS" (counts) for the pair."""
import collections
import re
import sys
import unicodedata

DROP = set("\u00ad\u200e\u200f\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069\u061c")


def pages(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    parts = text.split("\f")
    if parts and parts[-1].strip() == "":
        parts.pop()
    return parts


def chars(page):
    s = unicodedata.normalize("NFKC", page)
    return collections.Counter(c for c in s if not c.isspace() and c not in DROP)


def words(page):
    s = "".join(c for c in unicodedata.normalize("NFKC", page) if c not in DROP)
    return set(w for w in re.split(r"\s+", s) if w)


def main():
    ours, peer = pages(sys.argv[1]), pages(sys.argv[2])
    n = max(len(ours), len(peer))
    agree = wagree = 0
    for i in range(n):
        a = chars(ours[i]) if i < len(ours) else collections.Counter()
        b = chars(peer[i]) if i < len(peer) else collections.Counter()
        big = max(sum(a.values()), sum(b.values()))
        shared = sum((a & b).values())
        if big == 0 or shared >= 0.98 * big:
            agree += 1
        wa = words(ours[i]) if i < len(ours) else set()
        wb = words(peer[i]) if i < len(peer) else set()
        wbig = max(len(wa), len(wb))
        if wbig == 0 or len(wa & wb) >= 0.9 * wbig:
            wagree += 1
    print(n, agree, wagree)


main()
