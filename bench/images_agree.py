#!/usr/bin/env python3
"""Image resolutions of every sample file as "pdfbench images" gives them,
beside pdfimages -list: per page, the image (and stencil) rows in order,
width and height equal, x-ppi and y-ppi within 1. Prints per file the rows
compared and agreeing, then the totals; exits 1 on any disagreement.

usage: images_agree.py PDFBENCH CORPUS_DIR|FILE..."""
import os
import subprocess
import sys

ENCRYPTED = {"libreoffice-writer-password.pdf": "openpassword"}


def peer_rows(path, password):
    args = ["pdfimages", "-list"] + (["-upw", password] if password else []) + [path]
    r = subprocess.run(args, capture_output=True, text=True)
    rows = []
    for line in r.stdout.splitlines()[2:]:
        f = line.split()
        # The resolutions stand fourth and third from the end ("[inline]"
        # takes the place of the object number and generation).
        if len(f) >= 12 and f[2] in ("image", "stencil"):
            rows.append((int(f[0]), int(f[3]), int(f[4]), float(f[-4]), float(f[-3])))
    return rows


def our_rows(pdfbench, path, password):
    args = [pdfbench, "images", path] + (["--password", password] if password else [])
    r = subprocess.run(args, capture_output=True, text=True)
    rows = []
    for line in r.stdout.splitlines():
        f = line.split()
        if len(f) == 6:
            rows.append((int(f[0]), int(f[1]), int(f[2]), float(f[4]), float(f[5])))
    return rows


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    pdfbench = sys.argv[1]
    paths = []
    for a in sys.argv[2:]:
        if os.path.isdir(a):
            paths += [os.path.join(a, n) for n in sorted(os.listdir(a)) if n.endswith(".pdf")]
        else:
            paths.append(a)
    total = agree = 0
    for path in paths:
        password = ENCRYPTED.get(os.path.basename(path))
        theirs = peer_rows(path, password)
        mine = our_rows(pdfbench, path, password)
        good = 0
        for i, t in enumerate(theirs):
            m = mine[i] if i < len(mine) else None
            if m and m[:3] == t[:3] and abs(m[3] - t[3]) <= 1 and abs(m[4] - t[4]) <= 1:
                good += 1
            else:
                print("%s row %d: pdfimages %s, pdfbench %s" % (os.path.basename(path), i + 1, t, m))
        if len(mine) != len(theirs):
            print("%s: %d rows here, %d from pdfimages" % (os.path.basename(path), len(mine),
                                                          len(theirs)))
        if theirs:
            print("%s: %d of %d rows agree" % (os.path.basename(path), good, len(theirs)))
        total += len(theirs)
        agree += good if len(mine) == len(theirs) else 0
    print("images: %d of %d rows agree" % (agree, total))
    return 0 if agree == total else 1


if __name__ == "__main__":
    sys.exit(main())
