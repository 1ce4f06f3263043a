"""A tagged file of N paragraphs (default 1,000), 40 to a page: a Document
element of P elements, every third one a custom type that the RoleMap maps
to P, each with one marked-content sequence, the ParentTree over all pages.
Usage: make_tagged.py OUT [N]"""
import sys

from pdfmake import classic_pdf

PER_PAGE = 40


def tagged(n):
    pages = (n + PER_PAGE - 1) // PER_PAGE
    # Objects: 1 catalogue, 2 page tree, 3 font, 4 root, 5 Document,
    # 6 ParentTree, then a page and its content per page, then the elements.
    first_page = 7
    first_elem = first_page + 2 * pages
    page_objs, elems, nums = [], [], []
    for p in range(pages):
        lines = []
        kids = []
        for i in range(p * PER_PAGE, min(n, (p + 1) * PER_PAGE)):
            mcid = i - p * PER_PAGE
            lines.append(b"/P <</MCID %d>> BDC 0 -18 Td (Paragraph %d of the tagged test file.) Tj EMC" % (mcid, i + 1))
            tag = b"Para" if i % 3 == 2 else b"P"
            elems.append(b"<< /Type /StructElem /S /%s /P 5 0 R /Pg %d 0 R /K %d >>" % (tag, first_page + 2 * p, mcid))
            kids.append(b"%d 0 R" % (first_elem + i))
        content = b"BT /F1 10 Tf 40 780 Td\n" + b"\n".join(lines) + b"\nET"
        page_objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R"
                         b" /StructParents %d /Resources << /Font << /F1 3 0 R >> >> >>" % (first_page + 2 * p + 1, p))
        page_objs.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
        nums.append(b"%d [%s]" % (p, b" ".join(kids)))
    objs = [
        b"<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 4 0 R /MarkInfo << /Marked true >> >>",
        b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % (first_page + 2 * p) for p in range(pages)), pages),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< /Type /StructTreeRoot /K 5 0 R /ParentTree 6 0 R /RoleMap << /Para /P >> >>",
        b"<< /Type /StructElem /S /Document /P 4 0 R /K [%s] >>" % b" ".join(b"%d 0 R" % (first_elem + i) for i in range(n)),
        b"<< /Nums [%s] >>" % b" ".join(nums),
    ] + page_objs + elems
    return classic_pdf(objs)


if __name__ == "__main__":
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    with open(sys.argv[1], "wb") as f:
        f.write(tagged(count))
