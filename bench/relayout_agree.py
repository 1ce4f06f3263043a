#!/usr/bin/env python3
"""Lines broken again ("pdfbench relayout") beside the lines as built
("pdfbench tlines") of the same file.

figures BEFORE AFTER: prints, one figure a line,
  "first ALIGN KEPT LINES" for each alignment code (L, C, R, F, A, f, -):
      the lines holding chars before the pass in paragraphs of that
      alignment, and those whose line at the same place after the pass
      starts with the same char (white space at a line's start skipped);
  "edge NEAR LINES": the lines after the pass of 'F' paragraphs that are
      not their paragraph's last line, and those whose last char that is
      not white space ends within 0.5 pt of the galley's right edge less
      the paragraph's end indent;
  "pages SAME PAGES": the pages, and those whose chars (white space left
      out) are the same multiset
      before and after the pass (hyphens left out: the pass takes out
      those it placed and places others, and a word hyphenated in the
      file keeps its hyphen where the word now stands whole).
A paragraph's lines are those after its "para" line in one galley; a
paragraph running on into the next galley ends there for these figures, so
its line at the galley's foot is not counted as a non-last line."""
import collections
import sys

SPACES = {"0020", "E001", "0009", "000A", "000D", "0001"}
HYPHENS = {"002D", "00AD"}


def parse(path):
    """Pages of galleys of paragraphs of lines; a line is its list of
    (code, x0, x1), the code as printed (hex Unicode units)."""
    pages = []
    for raw in open(path, encoding="utf-8", errors="replace"):
        f = raw.split()
        if not f:
            continue
        if f[0] == "p" and len(f) == 2:
            pages.append([])
        elif f[0] == "g" and pages:
            pages[-1].append({"right": float(f[4]), "paras": []})
        elif f[0] == "para" and pages and pages[-1]:
            pages[-1][-1]["paras"].append({"align": f[1], "end": float(f[4]), "lines": []})
        elif f[0] == "l" and pages and pages[-1]:
            paras = pages[-1][-1]["paras"]
            if not paras:
                paras.append({"align": "?", "end": 0.0, "lines": []})
            paras[-1]["lines"].append([])
        elif f[0] == "c" and pages and pages[-1] and pages[-1][-1]["paras"]:
            lines = pages[-1][-1]["paras"][-1]["lines"]
            if lines:
                lines[-1].append((f[1].upper(), float(f[2]), float(f[4])))
    return pages


def first_char(line):
    for code, _, _ in line:
        if code not in SPACES:
            return code
    return None


def last_end(line):
    for code, _, x1 in reversed(line):
        if code not in SPACES:
            return x1
    return None


def page_chars(page):
    chars = collections.Counter()
    for g in page:
        for p in g["paras"]:
            for line in p["lines"]:
                chars.update(c for c, _, _ in line if c not in SPACES and c not in HYPHENS)
    return chars


def figures(before_path, after_path):
    before, after = parse(before_path), parse(after_path)
    kept = collections.Counter()
    total = collections.Counter()
    for pb, pa in zip(before, after):
        for gb, ga in zip(pb, pa):
            # Lines by their place in the galley, with their paragraph's
            # alignment before the pass.
            lb = [(p["align"], l) for p in gb["paras"] for l in p["lines"]]
            la = [l for p in ga["paras"] for l in p["lines"]]
            for i, (align, line) in enumerate(lb):
                want = first_char(line)
                if want is None:
                    continue
                total[align] += 1
                if i < len(la) and first_char(la[i]) == want:
                    kept[align] += 1
    for align in "LCRFAf-?":
        if total[align]:
            print(f"first {align} {kept[align]} {total[align]}")
    near = lines = 0
    for page in after:
        for g in page:
            for p in g["paras"]:
                if p["align"] != "F":
                    continue
                filled = [l for l in p["lines"] if first_char(l) is not None]
                for line in filled[:-1]:
                    lines += 1
                    if abs(last_end(line) - (g["right"] - p["end"])) <= 0.5:
                        near += 1
    print(f"edge {near} {lines}")
    same = sum(
        1
        for pb, pa in zip(before, after)
        if page_chars(pb) == page_chars(pa)
    )
    print(f"pages {same} {len(before)}")
    if len(before) != len(after):
        print(f"page counts differ: {len(before)} {len(after)}", file=sys.stderr)


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] != "figures":
        sys.exit(__doc__)
    figures(sys.argv[2], sys.argv[3])
