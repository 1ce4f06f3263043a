#!/usr/bin/env python3
"""Checks of "pdfbench export" output through resources/styles/xml.cfg.

words OURS.xml PEER.txt MIN: per page, the words of our page element (tags
removed, entities decoded) against the page of "pdftotext -raw" (pages split
at form feeds), both NFKC-normalised, a token of punctuation alone joined to
the word before it, and a peer word split at a line-end hyphen joined where
ours holds the joined word; each page's sequence ratio must reach MIN. Prints one line
per page and exits 1 when a page falls short.
inside OURS.xml TAG WORD...: each WORD appears inside a TAG element.
link OURS.xml URL TEXT: an <a href="URL"> element whose text holds TEXT.
targets OURS.xml MIN: of the href="#X" links, the share whose id="X"
anchor is in the file reaches MIN.
holds OURS.xml TEXT / lacks OURS.xml TEXT: the words (tags removed) hold the
text, or do not.
between OURS.xml BEFORE MARK AFTER: MARK (raw markup) stands once in the file,
with the text BEFORE ending right before it and AFTER starting after it.
"""
import difflib
import html
import re
import sys
import unicodedata
import xml.etree.ElementTree as ET


def page_texts(path):
    root = ET.parse(path).getroot()
    return [" ".join(p.itertext()) for p in root.iter("page")]


def words(text):
    # Both sides compatibility-normalised: pdftotext spells ligatures out. A
    # token of punctuation alone goes with the word before it: pdftotext
    # sets a closing bracket after a superscript apart ("(km2" ")").
    out = []
    for w in re.findall(r"\S+", unicodedata.normalize("NFKC", text)):
        if out and not any(c.isalnum() for c in w):
            out[-1] += w
        else:
            out.append(w)
    return out


def joined_like(peer, ours):
    # pdftotext keeps a line-end hyphen and splits the word; where ours has
    # the joined word and never the hyphenated half (the hyphen check
    # agreed), the peer's halves are joined too, so that the check compares
    # words and not line breaks.
    known = set(ours)
    out = []
    i = 0
    while i < len(peer):
        w = peer[i]
        joined = i + 1 < len(peer) and w[:-1] + peer[i + 1]
        if w.endswith("-") and w not in known and joined in known:
            out.append(joined)
            i += 2
            continue
        out.append(w)
        i += 1
    return out


def cmd_words(ours, peer, minimum):
    pages = page_texts(ours)
    with open(peer, encoding="utf-8", errors="replace") as f:
        peers = f.read().split("\f")
    bad = 0
    for i, text in enumerate(pages):
        a = words(text)
        b = joined_like(words(peers[i]), a) if i < len(peers) else []
        ratio = difflib.SequenceMatcher(None, a, b, autojunk=False).ratio() if a or b else 1.0
        ok = ratio >= minimum
        bad += not ok
        print(f"page {i + 1}: {len(a)} words, peer {len(b)}, ratio {ratio:.3f} {'ok' if ok else 'FAILED'}")
    return 1 if bad else 0


def cmd_inside(ours, tag, wanted):
    root = ET.parse(ours).getroot()
    found = " ".join(" ".join(e.itertext()) for e in root.iter(tag))
    missing = [w for w in wanted if w not in found]
    print(f"inside <{tag}>: {' '.join(wanted)} {'FAILED: ' + ' '.join(missing) if missing else 'ok'}")
    return 1 if missing else 0


def cmd_link(ours, url, text):
    root = ET.parse(ours).getroot()
    ok = any(a.get("href") == url and text in " ".join(a.itertext()) for a in root.iter("a"))
    print(f"link {url} holding {text!r} {'ok' if ok else 'FAILED'}")
    return 0 if ok else 1


def cmd_targets(ours, minimum):
    root = ET.parse(ours).getroot()
    ids = {a.get("id") for a in root.iter("a") if a.get("id")}
    refs = [a.get("href")[1:] for a in root.iter("a") if (a.get("href") or "").startswith("#")]
    found = sum(r in ids for r in refs)
    share = found / len(refs) if refs else 0.0
    ok = share >= minimum
    print(f"targets: {found} of {len(refs)} links find their anchor ({share:.3f}) {'ok' if ok else 'FAILED'}")
    return 0 if ok else 1


def plain(path):
    with open(path, encoding="utf-8") as f:
        return html.unescape(re.sub(r"<[^>]*>", "", f.read()))


def cmd_between(ours, before, mark, after):
    with open(ours, encoding="utf-8") as f:
        raw = f.read()
    at = raw.find(mark)
    ok = at >= 0 and raw.count(mark) == 1
    if ok:
        ahead = html.unescape(re.sub(r"<[^>]*>", " ", raw[:at])).split()
        behind = html.unescape(re.sub(r"<[^>]*>", " ", raw[at + len(mark):])).split()
        ok = bool(ahead) and ahead[-1] == before and bool(behind) and behind[0] == after
    print(f"{mark} between {before!r} and {after!r} {'ok' if ok else 'FAILED'}")
    return 0 if ok else 1


def main(argv):
    cmd = argv[1]
    if cmd == "words":
        return cmd_words(argv[2], argv[3], float(argv[4]))
    if cmd == "inside":
        return cmd_inside(argv[2], argv[3], argv[4:])
    if cmd == "link":
        return cmd_link(argv[2], argv[3], argv[4])
    if cmd == "targets":
        return cmd_targets(argv[2], float(argv[3]))
    if cmd == "between":
        return cmd_between(argv[2], argv[3], argv[4], argv[5])
    if cmd in ("holds", "lacks"):
        present = argv[3] in plain(argv[2])
        ok = present == (cmd == "holds")
        print(f"{cmd} {argv[3]!r} {'ok' if ok else 'FAILED'}")
        return 0 if ok else 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
