#!/usr/bin/env python3
"""Compares two renders (binary PPM or PGM) pixel by pixel after a shift or
a horizontal mirror of the first, over the area both cover.

usage: ppm_compare.py A B [--shift DX DY] [--mirror] [--crop W H]
  --shift DX DY  B's pixel (x, y) is compared with A's (x - DX, y - DY)
  --mirror       B's pixel (x, y) is compared with A's (width - 1 - x, y)
  --crop W H     A is a larger render whose bottom-left W x H pixels stand
                 for B (B's rows are counted from A's row height - H)
Prints "pixels N off32 K (P %) mean D" where off32 counts pixels whose
largest channel difference exceeds 32 and D is the mean channel difference.
"""
import sys

from pnm import read_pnm


def main():
    args = sys.argv[1:]
    a_path, b_path = args[0], args[1]
    dx = dy = 0
    mirror = False
    bottom_left = None
    i = 2
    while i < len(args):
        if args[i] == "--shift":
            dx, dy = int(args[i + 1]), int(args[i + 2])
            i += 3
        elif args[i] == "--mirror":
            mirror = True
            i += 1
        elif args[i] == "--crop":
            bottom_left = (int(args[i + 1]), int(args[i + 2]))
            i += 3
        else:
            raise SystemExit("unknown option " + args[i])
    aw, ah, ac, a = read_pnm(a_path)
    bw, bh, bc, b = read_pnm(b_path)
    if ac != bc:
        raise SystemExit("different channel counts")
    c = ac
    # With --crop, A's bottom-left W x H block stands for B.
    a_row0 = ah - bottom_left[1] if bottom_left else 0
    pixels = off = 0
    total = 0
    for y in range(bh):
        ay = y - dy + a_row0
        if ay < 0 or ay >= ah:
            continue
        brow = y * bw * c
        arow = ay * aw * c
        for x in range(bw):
            ax = (bw - 1 - x) if mirror else x - dx
            if ax < 0 or ax >= aw:
                continue
            pb = brow + x * c
            pa = arow + ax * c
            worst = 0
            for k in range(c):
                d = abs(a[pa + k] - b[pb + k])
                total += d
                if d > worst:
                    worst = d
            pixels += 1
            if worst > 32:
                off += 1
    share = 100.0 * off / pixels if pixels else 100.0
    mean = total / (pixels * c) if pixels else 255.0
    print("pixels %d off32 %d (%.4f %%) mean %.3f" % (pixels, off, share, mean))


main()
