#!/usr/bin/env python3
"""Page analysis beside its peers.

  analyse_agree.py words OURS PEER TEXT
      OURS: "pdfbench analyse --words" output; PEER: "pdftotext -bbox-layout"
      output; TEXT: "pdfbench text" output of the same file. Per page, the
      characters of the words (NFKC, no white space) as multisets: a page
      agrees when the two share at least 98 % of the larger one. Prints
      "pages AGREE TEXTAGREE RESULTS_NOT_0 MAX_MS".
  analyse_agree.py body OURS STEXT
      OURS: "pdfbench analyse --stats" output; STEXT: "mutool draw -F stext"
      output. Prints "CHARS PEERBODY OURBODY".
"""
import collections
import html
import re
import sys
import unicodedata


def chars(text):
    text = unicodedata.normalize("NFKC", text)
    return collections.Counter(c for c in text if not c.isspace())


def agree(a, b):
    larger = max(sum(a.values()), sum(b.values()))
    if larger == 0:
        return True
    common = sum((a & b).values())
    return common >= 0.98 * larger


def our_pages(path):
    pages, results, slowest = [], [], 0.0
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("page "):
                pages.append(collections.Counter())
                fields = dict(p.split("=", 1) for p in line.split() if "=" in p)
                results.append(int(fields.get("result", "1")))
                slowest = max(slowest, float(fields.get("ms", "0")))
            elif line.startswith("w ") and pages:
                parts = line.split("\t", 2)
                if len(parts) == 3:
                    pages[-1].update(chars(parts[2]))
    return pages, results, slowest


def peer_pages(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        data = f.read()
    pages = []
    for page in re.findall(r"<page\b.*?</page>", data, re.S):
        words = re.findall(r"<word\b[^>]*>(.*?)</word>", page, re.S)
        pages.append(chars("".join(html.unescape(w) for w in words)))
    return pages


def text_pages(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        data = f.read()
    parts = data.split("\f")
    if parts and parts[-1] == "":
        parts.pop()
    return [chars(p) for p in parts]


def words(ours_path, peer_path, text_path):
    ours, results, slowest = our_pages(ours_path)
    peer = peer_pages(peer_path)
    text = text_pages(text_path)
    n = max(len(ours), len(peer))
    empty = collections.Counter()
    get = lambda pages, i: pages[i] if i < len(pages) else empty
    a = sum(agree(get(ours, i), get(peer, i)) for i in range(n))
    t = sum(agree(get(text, i), get(peer, i)) for i in range(n))
    bad = sum(1 for r in results if r != 0)
    print(n, a, t, bad, "%.1f" % slowest)


def body(ours_path, stext_path):
    ours = None
    with open(ours_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("body "):
                ours = float(line.split()[1])
    sizes = collections.Counter()
    size = None
    with open(stext_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.search(r'<font\b[^>]*\bsize="([0-9.]+)"', line)
            if m:
                size = round(float(m.group(1)), 2)
            for c in re.findall(r'<char\b[^>]*\bc="([^"]*)"', line):
                if size is not None and not html.unescape(c).isspace():
                    sizes[size] += 1
    total = sum(sizes.values())
    peer = sizes.most_common(1)[0][0] if sizes else 0
    print(total, peer, ours if ours is not None else -1)


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "words":
        words(*sys.argv[2:])
    elif len(sys.argv) == 4 and sys.argv[1] == "body":
        body(*sys.argv[2:])
    else:
        sys.exit(__doc__)
