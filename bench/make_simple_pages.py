#!/usr/bin/env python3
"""Writes a PDF of N simple pages, each with a content stream of its own
(a numbered line of text and a rectangle, Flate-compressed), under one flat
page tree.

usage: make_simple_pages.py N OUT.pdf
"""
import sys
import zlib


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    pages = int(sys.argv[1])
    out = []
    offsets = {}
    size = 0

    def put(data):
        nonlocal size
        out.append(data)
        size += len(data)

    def obj(num, body):
        offsets[num] = size
        put(b"%d 0 obj\n" % num + body + b"\nendobj\n")

    put(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    # 1 catalogue, 2 page tree, 3 font; then per page: page, contents.
    first = 4
    kids = b" ".join(b"%d 0 R" % (first + 2 * i) for i in range(pages))
    obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    obj(2, b"<< /Type /Pages /Count %d /Kids [%s] >>" % (pages, kids))
    obj(3, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    for i in range(pages):
        page, contents = first + 2 * i, first + 2 * i + 1
        obj(page, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                  b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % contents)
        text = (b"BT /F1 24 Tf 72 700 Td (Page %d) Tj ET\n"
                b"0.5 g 72 72 %d 100 re f\n" % (i + 1, 100 + i % 300))
        data = zlib.compress(text)
        obj(contents, b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream")
    count = first + 2 * pages
    xref = size
    put(b"xref\n0 %d\n0000000000 65535 f \n" % count)
    put(b"".join(b"%010d 00000 n \n" % offsets[n] for n in range(1, count)))
    put(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (count, xref))
    with open(sys.argv[2], "wb") as f:
        f.write(b"".join(out))


if __name__ == "__main__":
    main()
