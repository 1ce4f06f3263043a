#!/usr/bin/env python3
"""How closely two renders (binary PGM or PPM, maxval 255) agree.

usage: ink_agree.py A B [--at X Y]
  --at X Y  B is compared with the part of A whose top-left pixel is (X, Y)
            (a cell of a sheet against the page it holds)
Prints "ink_ab P ink_ba Q mean M": P the share of A's ink pixels (a channel
below 128) within one pixel of ink in B, Q the same the other way, M the
mean absolute channel difference over the area compared (B's size).
"""
import re
import sys


def read(path):
    data = open(path, "rb").read()
    m = re.match(rb"P([56])\s+(\d+)\s+(\d+)\s+255\s", data)
    if not m:
        sys.exit(path + ": not a binary PGM or PPM")
    channels = 3 if m.group(1) == b"6" else 1
    w, h = int(m.group(2)), int(m.group(3))
    return w, h, channels, data[m.end():m.end() + w * h * channels]


DARK = bytes(ord("1") if v < 128 else ord("0") for v in range(256))


def rows_of(img, x0, y0, w, h):
    width, _, channels, pix = img
    out = []
    for y in range(h):
        start = ((y0 + y) * width + x0) * channels
        out.append(pix[start:start + w * channels])
    return out


def ink(rows, w, channels):
    bits = []
    for line in rows:
        v = 0
        for c in range(channels):
            v |= int(line[c::channels].translate(DARK)[::-1] or b"0", 2)
        bits.append(v)
    return bits


def near(src, other, w):
    mask = (1 << w) - 1
    total = hit = 0
    for y, row in enumerate(src):
        if not row:
            continue
        grown = 0
        for yy in (y - 1, y, y + 1):
            if 0 <= yy < len(other):
                o = other[yy]
                grown |= o | (o << 1) | (o >> 1)
        total += bin(row).count("1")
        hit += bin(row & grown & mask).count("1")
    return hit / total if total else 1.0


def main():
    args = sys.argv[1:]
    if len(args) not in (2, 5):
        sys.exit(__doc__)
    a, b = read(args[0]), read(args[1])
    x0, y0 = (int(args[3]), int(args[4])) if len(args) == 5 else (0, 0)
    if a[2] != b[2]:
        sys.exit("the renders have different channel counts")
    w, h = min(b[0], a[0] - x0), min(b[1], a[1] - y0)
    ra, rb = rows_of(a, x0, y0, w, h), rows_of(b, 0, 0, w, h)
    diff = sum(sum(abs(p - q) for p, q in zip(la, lb)) for la, lb in zip(ra, rb) if la != lb)
    ia, ib = ink(ra, w, a[2]), ink(rb, w, b[2])
    print("ink_ab %.4f ink_ba %.4f mean %.3f" % (near(ia, ib, w), near(ib, ia, w),
                                                  diff / (w * h * a[2])))


main()
