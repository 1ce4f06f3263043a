"""Small PDF files for the bench scripts' made pages."""


def classic_pdf(objs, version=b"1.7", trailer_extra=b""):
    """A PDF file with a classic cross-reference table of the object bodies
    (numbered from 1; object 1 is the catalogue) and `trailer_extra` in its
    trailer."""
    out = bytearray(b"%PDF-" + version + b"\n")
    offsets = []
    for i, o in enumerate(objs, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + o + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R%s >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objs) + 1, b" " + trailer_extra if trailer_extra else b"", xref)
    return bytes(out)


HELVETICA = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"


def one_page_pdf(content, media=b"0 0 612 792", page_extra=b"", extra_objs=(),
                 version=b"1.7", catalog_extra=b""):
    """A one-page file: the catalogue (1), the page tree (2), the page (3)
    with its MediaBox and `page_extra`, its content stream (4) unless
    `content` is None, then `extra_objs` numbered on from there."""
    page = b"<< /Type /Page /Parent 2 0 R /MediaBox [%s]" % media
    if content is not None:
        page += b" /Contents 4 0 R"
    if page_extra:
        page += b" " + page_extra
    objs = [b"<< /Type /Catalog /Pages 2 0 R" + (b" " + catalog_extra if catalog_extra else b"") + b" >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            page + b" >>"]
    if content is not None:
        objs.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
    return classic_pdf(objs + list(extra_objs), version)
