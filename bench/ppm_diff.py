#!/usr/bin/env python3
"""Counts differing pixels between two pdftoppm renderings (P6 PPM files,
one per page, same names in both folders). Prints one line per page:
"NAME identical" or "NAME differ PIXELS of TOTAL (PERCENT %)", then
"worst PERCENT %" and the number of identical pages. Exit status 1 when a
page differs by more than the limit (percent, default 0.02) or a page is
missing or has another size."""
import os
import sys

from pnm import read_pnm


def read_ppm(path):
    width, height, channels, pixels = read_pnm(path)
    if channels != 3:
        raise ValueError(path + ": not a P6 image")
    return width, height, pixels


def differing(a, b, width):
    row = width * 3
    count = 0
    for y in range(0, len(a), row):
        ra, rb = a[y:y + row], b[y:y + row]
        if ra == rb:
            continue
        for x in range(0, row, 3):
            if ra[x:x + 3] != rb[x:x + 3]:
                count += 1
    return count


def main():
    source, target = sys.argv[1], sys.argv[2]
    limit = float(sys.argv[3]) if len(sys.argv) > 3 else 0.02
    names = sorted(n for n in os.listdir(source) if n.endswith(".ppm"))
    failed = False
    identical = 0
    worst = 0.0
    for name in names:
        other = os.path.join(target, name)
        if not os.path.exists(other):
            print(name, "missing")
            failed = True
            continue
        wa, ha, a = read_ppm(os.path.join(source, name))
        wb, hb, b = read_ppm(other)
        if (wa, ha) != (wb, hb):
            print(name, "size %dx%d against %dx%d" % (wa, ha, wb, hb))
            failed = True
            continue
        n = differing(a, b, wa)
        if n == 0:
            identical += 1
            print(name, "identical")
            continue
        percent = 100.0 * n / (wa * ha)
        worst = max(worst, percent)
        print(name, "differ %d of %d (%.4f %%)" % (n, wa * ha, percent))
        if percent > limit:
            failed = True
    print("pages %d identical %d worst %.4f %%" % (len(names), identical, worst))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
