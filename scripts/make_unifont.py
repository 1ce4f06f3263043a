#!/usr/bin/env python3
"""Builds the engine's UniFont fall-back file from GNU Unifont's .hex glyphs.

Each glyph (8 or 16 pixels wide, 16 high) becomes a content-stream path
program: one rectangle per horizontal run of set pixels, filled at the end,
in units of 1/1024 em (a pixel is 64 units; the baseline is two pixels up
from the bottom). File layout: a first line "UniFont Format File", per glyph
a line " <hex length>" followed by the program, the cross-reference
(":<hex count>", then "<hex code> <hex offset>" lines), the font dictionary,
and the cross-reference offset as the last 8 hexadecimal digits.

Re-runnable: python3 scripts/make_unifont.py [unifont.hex] [output]
"""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = "/usr/share/unifont/unifont.hex"
OUTPUT = os.path.join(ROOT, "resources", "unimaps", "unifont")
PIXEL = 64
MAX_LINE = 98


def num(v):
    return "%d" % v


def program(bits_hex):
    width = len(bits_hex) // 4  # 32 hex digits: 8 wide; 64: 16 wide
    row_digits = width // 4
    ops = []
    for row in range(16):
        bits = int(bits_hex[row * row_digits:(row + 1) * row_digits], 16)
        y = (13 - row) * PIXEL
        x = 0
        while x < width:
            if bits & (1 << (width - 1 - x)):
                start = x
                while x < width and bits & (1 << (width - 1 - x)):
                    x += 1
                ops.append("%s %s %s %s re" % (num(start * PIXEL), num(y),
                                               num((x - start) * PIXEL), num(PIXEL)))
            x += 1
    if not ops:
        return ""
    ops.append("f")
    # Lines of the file stay within the limit.
    lines, line = [], ""
    for op in ops:
        if line and len(line) + 1 + len(op) > MAX_LINE:
            lines.append(line)
            line = op
        else:
            line = op if not line else line + " " + op
    lines.append(line)
    return "\n".join(lines) + "\n"


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else SOURCE
    output = sys.argv[2] if len(sys.argv) > 2 else OUTPUT
    out = bytearray(b"UniFont Format File 1.0\n")
    xref = []
    with open(source, encoding="ascii") as f:
        for line in f:
            line = line.strip()
            if ":" not in line:
                continue
            code, bits = line.split(":", 1)
            prog = program(bits)
            if not prog:
                continue
            xref.append((int(code, 16), len(out)))
            data = prog.encode("ascii")
            out += b" %x\n" % len(data)
            out += data
    start = len(out)
    out += b":%x\n" % len(xref)
    for code, offset in xref:
        out += b"%x %x\n" % (code, offset)
    # The offset after a comment mark, so that the interpreter reading the
    # dictionary skips it.
    out += b"<< /FontMatrix [0.0009765625 0 0 0.0009765625 0 0] >>\n%"
    out += b"%08x" % start
    os.makedirs(os.path.dirname(output), exist_ok=True)
    tmp = output + ".tmp"
    with open(tmp, "wb") as f:
        f.write(out)
    os.replace(tmp, output)


if __name__ == "__main__":
    main()
