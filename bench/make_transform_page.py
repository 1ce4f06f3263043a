#!/usr/bin/env python3
"""Writes the test page of the transform checks to the path given: rectangles
filled with a tiling pattern without Matrix (30-point cells), an axial
shading pattern with a Matrix, a shading painted with sh inside a clip, an
image, a dashed curve and a polygon, on a 612 x 792 page. With --segments N
it writes instead a page holding one stroked path of N line segments."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pdfmake import classic_pdf as pdf  # noqa: E402


def stream(dictionary, data):
    return b"<< " + dictionary + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def main():
    path = sys.argv[1]
    if len(sys.argv) > 3 and sys.argv[2] == "--segments":
        n = int(sys.argv[3])
        parts = [b"0.5 w 10 10 m"]
        for i in range(n):
            parts.append(b"%d %d l" % (10 + (i * 7) % 590, 10 + (i * 13) % 770))
        parts.append(b"S")
        content = b"\n".join(parts)
        objects = [
            b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
            stream(b"", content),
        ]
        open(path, "wb").write(pdf(objects))
        return
    content = b"""
/Pattern cs /P1 scn
50 520 200 200 re f
300 560 120 120 re f
/P2 scn
50 330 250 150 re f
q 340 330 200 150 re W n /Sh1 sh Q
q 120 0 0 80 380 120 cm /Im1 Do Q
q 0 0 1 RG 4 w [12 6] 0 d 40 120 m 100 270 230 60 290 220 c S Q
1 0 0 rg 0.2 0.2 0.2 RG 2 w 120 30 m 200 90 l 280 40 l 240 10 l 160 5 l h B
"""
    image = bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0] * 4)
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
        b" /Resources << /Pattern << /P1 5 0 R /P2 6 0 R >> /Shading << /Sh1 7 0 R >>"
        b" /XObject << /Im1 8 0 R >> >> >>",
        stream(b"", content),
        stream(b"/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 30 30]"
               b" /XStep 30 /YStep 30 /Resources << >>",
               b"0 0.6 0 rg 0 0 15 15 re f 0.9 0.8 0 rg 15 15 15 15 re f"),
        b"<< /Type /Pattern /PatternType 2 /Matrix [1 0 0 1 50 330] /Shading << /ShadingType 2"
        b" /ColorSpace /DeviceRGB /Coords [0 0 250 0] /Extend [true true] /Function"
        b" << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >>",
        b"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [340 0 540 0] /Extend [true true]"
        b" /Function << /FunctionType 2 /Domain [0 1] /C0 [0 1 0] /C1 [1 0 1] /N 1 >> >>",
        stream(b"/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceRGB"
               b" /BitsPerComponent 8", image),
    ]
    open(path, "wb").write(pdf(objects))


main()
