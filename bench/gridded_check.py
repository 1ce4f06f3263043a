#!/usr/bin/env python3
"""Columns of gridded text against pdftotext -layout.

gridded_check.py OURS PEER: both files hold pages ended by form feeds. On
each page the text columns are found in PEER (start positions of at least
five of its line pieces, with the indents up to five places right of them);
each piece of PEER in a text column (a run of words split by single spaces)
is looked up among the pieces of OURS with the same text. Checks: at least
90 % of the pieces are found, and in OURS the found pieces of each text
column start at no more than two places, each place spanning at most two
neighbouring columns (its edge and its paragraph indent). Prints one line per
page and per text column; exit 1 when a check fails.
"""
import re
import unicodedata
import sys
from collections import Counter, defaultdict

PIECE = re.compile(r"\S+(?: \S+)*")


def pieces(page):
    # Ligatures spelled out, as pdftotext writes them.
    page = unicodedata.normalize("NFKC", page)
    for row, line in enumerate(page.split("\n")):
        for m in PIECE.finditer(line):
            yield row, m.start(), m.group()


def edges(peer_pieces):
    """Left edges of the text columns: starts of at least five pieces, a
    start within five places right of a more used one being its indent."""
    counts = Counter(start for _, start, _ in peer_pieces)
    found = []
    for start, n in sorted(counts.items(), key=lambda kv: -kv[1]):
        if n < 5:
            break
        if all(not (0 <= start - e <= 5 or 0 <= e - start <= 5) for e in found):
            found.append(start)
    return sorted(found)


def places(starts):
    """Groups of starts each spanning at most two neighbouring columns."""
    groups = []
    for s in sorted(set(starts)):
        if groups and s - groups[-1][0] <= 1:
            groups[-1].append(s)
        else:
            groups.append([s])
    return groups


def main():
    ours_pages = open(sys.argv[1], encoding="utf-8").read().split("\f")
    peer_pages = open(sys.argv[2], encoding="utf-8").read().split("\f")
    failed = False
    total = found = 0
    for n, peer in enumerate(peer_pages):
        if not peer.strip():
            continue
        ours = ours_pages[n] if n < len(ours_pages) else ""
        peer_pieces = list(pieces(peer))
        left = edges(peer_pieces)
        available = defaultdict(list)
        for row, start, text in pieces(ours):
            available[text].append((row, start))
        starts = defaultdict(list)
        page_total = page_found = 0
        for _, start, text in peer_pieces:
            column = next((k for k, e in enumerate(left) if -1 <= start - e <= 5), None)
            if column is None:
                continue
            page_total += 1
            if available[text]:
                page_found += 1
                starts[column].append(available[text].pop(0)[1])
        total += page_total
        found += page_found
        print(f"page {n + 1}: {page_found} of {page_total} lines found")
        for k, e in enumerate(left):
            groups = places(starts[k])
            ok = len(groups) <= 2
            failed |= not ok
            shown = ", ".join("-".join(str(s) for s in g) for g in groups)
            print(f"  column {k + 1} (peer edge {e}): {len(starts[k])} lines start at {shown}"
                  f" {'ok' if ok else 'FAILED'}")
    share = 100.0 * found / total if total else 0.0
    ok = total > 0 and share >= 90
    failed |= not ok
    print(f"lines found: {found} of {total}, {share:.1f} % (target 90) {'ok' if ok else 'FAILED'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
