#!/usr/bin/env python3
"""Bookmark trees written by "pdfbench export --bookmarks" against qpdf.

  bookmarks_check.py outline TREE.xml QPDF_OUTLINES.json QPDF_PAGES.json COUNT
      the tree (<ul> levels of <li> entries, each title in an <a> with a
      page attribute) equals qpdf's outline item by item: title, depth and
      destination page; COUNT (what "count=" printed) is the number of items.
  bookmarks_check.py synthetic TREE.xml TEXT.txt
      at least one entry, and every title occurs in the document's text
      (white space and compatibility forms ignored; a formula's title by its
      letters and digits, or else by its words, which pdftotext may place
      apart, as it does axis labels).
"""
import json
import re
import sys
import unicodedata
import xml.etree.ElementTree as ET


def ours(path):
    """(title, depth, page) of every entry in document order."""
    out = []

    def walk(node, depth):
        for child in node:
            if child.tag == "ul":
                walk(child, depth + 1)
            elif child.tag == "li":
                a = child.find("a")
                if a is not None:
                    out.append(("".join(a.itertext()), depth, int(a.get("page"))))
                walk(child, depth)

    walk(ET.parse(path).getroot(), -1)
    return out


def dest_page_ref(dest):
    """The page object of a destination as qpdf writes it ("N 0 R")."""
    if isinstance(dest, dict):
        dest = dest.get("/D")
    if isinstance(dest, list) and dest:
        return dest[0]
    return None


def theirs(outlines_path, pages_path):
    pages = json.load(open(pages_path))["pages"]
    number = {p["object"]: p["pageposfrom1"] for p in pages}
    out = []

    def walk(items, depth):
        for item in items:
            page = item.get("destpageposfrom1") or number.get(dest_page_ref(item.get("dest")))
            out.append((item["title"], depth, page))
            walk(item["kids"], depth + 1)

    walk(json.load(open(outlines_path))["outlines"], 0)
    return out


def plain(text):
    return "".join(unicodedata.normalize("NFKC", text).split())


def letters(text):
    """Letters and digits alone: formulas keep their symbols in another
    order in pdftotext's text than in the paragraph's."""
    return "".join(c for c in unicodedata.normalize("NFKC", text) if c.isalnum())


def main():
    kind = sys.argv[1]
    if kind == "outline":
        tree, outlines, pages, count = sys.argv[2:6]
        a, b = ours(tree), theirs(outlines, pages)
        bad = [(i, x, y) for i, (x, y) in enumerate(zip(a, b)) if x != y]
        ok = len(a) == len(b) and not bad and int(count) == len(b)
        print(f"{tree}: {len(a)} entries, qpdf {len(b)}, count={count}", "ok" if ok else "FAILED")
        for i, x, y in bad[:5]:
            print(f"  item {i}: ours {x} qpdf {y}")
        return 0 if ok else 1
    if kind == "synthetic":
        tree, text = sys.argv[2:4]
        entries = ours(tree)
        raw = open(text, encoding="utf-8", errors="replace").read()
        body, alnum = plain(raw), letters(raw)
        words = set(re.findall(r"\w+", unicodedata.normalize("NFKC", raw)))
        loose = [t for t, _, _ in entries if plain(t) not in body]
        looser = [t for t in loose if letters(t) not in alnum]
        missing = [t for t in looser
                   if not set(re.findall(r"\w+", unicodedata.normalize("NFKC", t))) <= words]
        ok = len(entries) > 0 and not missing
        print(f"{tree}: {len(entries)} synthetic entries, {len(entries) - len(loose)} found as"
              f" written, {len(loose) - len(looser)} by their letters and digits,"
              f" {len(looser) - len(missing)} by their words, {len(missing)} not in the text",
              "ok" if ok else "FAILED")
        for t in looser:
            print(f"  by its words only: {t!r}")
        for t in missing[:5]:
            print(f"  missing: {t!r}")
        return 0 if ok else 1
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
