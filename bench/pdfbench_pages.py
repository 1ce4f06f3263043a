"""Reading the page-by-page listings pdfbench prints."""

import collections


def page_lines(path):
    """(page, line) for each line of a listing; a line "p N" starting page N
    comes as (N, None)."""
    page = 0
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("p "):
                page = int(line.split()[1])
                yield page, None
            else:
                yield page, line


def read_pages(path, tag, parse):
    """Entries by page number: parse(line) of each line starting with tag."""
    pages = collections.defaultdict(list)
    for page, line in page_lines(path):
        if line is not None and line.startswith(tag):
            pages[page].append(parse(line))
    return pages
