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
  analyse_agree.py order OURS PEER
      OURS: "pdfbench analyse --xml" output; PEER: "pdftotext -bbox-layout"
      output. Our lines in reading order (the galleys as each page's order
      names them, each with its lines); the peer's lines in its flow, block
      and line order. Each peer line is matched to the first unused line of
      ours with the same text (white space removed); over consecutive matched
      pairs, the share whose order ours keeps. Also checks that each page's
      order names every galley once (but those whose first line was absorbed
      into another line). Prints "PAIRS INORDER PAGES ORDERFAULTS".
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


def squeeze(text):
    return "".join(c for c in unicodedata.normalize("NFKC", text) if not c.isspace())


def our_order(path):
    """Per page: the line texts in reading order and whether the order
    names every galley once."""
    with open(path, encoding="utf-8", errors="replace") as f:
        data = f.read()
    pages = []
    for page in re.findall(r"<page\b.*?</page>", data, re.S):
        galleys, absorbed = [], set()
        for i, g in enumerate(re.findall(r"<g\b.*?</g>", page, re.S)):
            galleys.append([squeeze(html.unescape(t))
                            for t in re.findall(r"<l\b[^>]*>(.*?)</l>", g, re.S)])
            # A galley whose first line was absorbed into another line (a
            # footnote number, a drop cap) heads no chain.
            first = re.search(r'<l\b[^>]*\bflags="([0-9a-f]+)"', g)
            if first and int(first.group(1), 16) & 0x10000:
                absorbed.add(i)
        m = re.search(r"<order>(.*?)</order>", page, re.S)
        order = [int(i) for i in m.group(1).split()] if m else []
        ok = sorted(order) == [i for i in range(len(galleys)) if i not in absorbed]
        lines = [t for i in order if i < len(galleys) for t in galleys[i]]
        pages.append((lines, ok or not galleys))
    return pages


def peer_order(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        data = f.read()
    pages = []
    for page in re.findall(r"<page\b.*?</page>", data, re.S):
        lines = []
        for line in re.findall(r"<line\b.*?</line>", page, re.S):
            words = re.findall(r"<word\b[^>]*>(.*?)</word>", line, re.S)
            lines.append(squeeze("".join(html.unescape(w) for w in words)))
        pages.append(lines)
    return pages


def order(ours_path, peer_path):
    ours, peer = our_order(ours_path), peer_order(peer_path)
    pairs = kept = faults = 0
    for i in range(min(len(ours), len(peer))):
        lines, ok = ours[i]
        faults += not ok
        where = collections.defaultdict(list)
        for at, text in enumerate(lines):
            if text:
                where[text].append(at)
        positions = []
        for text in peer[i]:
            if where.get(text):
                positions.append(where[text].pop(0))
        for a, b in zip(positions, positions[1:]):
            pairs += 1
            kept += a < b
    print(pairs, kept, len(ours), faults)


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "words":
        words(*sys.argv[2:])
    elif len(sys.argv) == 4 and sys.argv[1] == "body":
        body(*sys.argv[2:])
    elif len(sys.argv) == 4 and sys.argv[1] == "order":
        order(*sys.argv[2:])
    else:
        sys.exit(__doc__)
