#!/usr/bin/env python3
"""Words of a copied text beside a peer's text: both NFKC-normalised and
split at white space into multisets (bidi controls dropped). A copy joins a
word hyphenated at a line end (the hyphen kept, no gap added), so the peer's
"X-" at a line end is joined with the word after it in the same way.
Prints "SHARED PEER SOFT RAWSHARED RAWPEER": the words the two share
(multiset intersection), the peer's word count, the number of soft hyphens
in the first text, and the first two without joining the peer's hyphenated
words."""
import collections
import re
import sys
import unicodedata

DROP = set("\u200e\u200f\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069\u061c")


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def words(text):
    s = "".join(c for c in unicodedata.normalize("NFKC", text) if c not in DROP)
    return collections.Counter(w for w in re.split(r"\s+", s) if w)


def main():
    ours, peer = read(sys.argv[1]), read(sys.argv[2])
    joined = re.sub(r"(\S)-\n(?=\S)", r"\1-", peer)
    a, b, raw = words(ours), words(joined), words(peer)
    print(sum((a & b).values()), sum(b.values()), ours.count("\u00ad"), sum((a & raw).values()),
          sum(raw.values()))


main()
