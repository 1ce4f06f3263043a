#!/usr/bin/env python3
"""A form of many pages: each page holds ten text fields, every one with
its own value and an appearance stream that draws the value in Helvetica.
usage: make_form_pages.py PAGES OUT.pdf"""
import sys

sys.path.insert(0, __import__("os").path.dirname(__file__))
from pdfmake import classic_pdf, HELVETICA  # noqa: E402


def main():
    pages, out = int(sys.argv[1]), sys.argv[2]
    per_page = 10
    # 1 catalogue, 2 page tree, 3 font, then per page: the page, then per
    # field its widget and its appearance.
    first = 4
    stride = 1 + 2 * per_page
    objs = [None, None, HELVETICA]
    page_refs, field_refs = [], []
    for p in range(pages):
        page_no = first + p * stride
        page_refs.append(b"%d 0 R" % page_no)
        annots = []
        body = []
        for f in range(per_page):
            widget = page_no + 1 + 2 * f
            stream = widget + 1
            annots.append(b"%d 0 R" % widget)
            field_refs.append(b"%d 0 R" % widget)
            y = 700 - 60 * f
            value = b"Value %d.%d" % (p + 1, f + 1)
            body.append(b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (f%d_%d) /V (%s) /F 4 "
                        b"/Rect [50 %d 300 %d] /P %d 0 R /DA (/Helv 12 Tf 0 g) "
                        b"/MK << /BC [0 0 1] /BG [1 1 0.8] >> /AP << /N %d 0 R >> >>"
                        % (p, f, value, y, y + 20, page_no, stream))
            data = (b"/Tx BMC q 1 1 248 18 re W n BT /Helv 12 Tf 0 g 2 5 Td (%s) Tj ET Q EMC"
                    % value)
            body.append(b"<< /Type /XObject /Subtype /Form /BBox [0 0 250 20] /Resources << "
                        b"/Font << /Helv 3 0 R >> >> /Length %d >>\nstream\n%s\nendstream"
                        % (len(data), data))
        objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [%s] >>"
                    % b" ".join(annots))
        objs.extend(body)
    objs[0] = (b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [%s] "
               b"/DR << /Font << /Helv 3 0 R >> >> /DA (/Helv 0 Tf 0 g) >> >>"
               % b" ".join(field_refs))
    objs[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(page_refs), pages)
    with open(out, "wb") as f:
        f.write(classic_pdf(objs))


main()
