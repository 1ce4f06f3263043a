"""Checks the stories of "pdfbench analyse" output: every page result 0
within the time bound, no galley in two stories, every story's box holding
its galleys (0.01 points of rounding allowed); with captions, every "cap PIC
GALLEY" record's galley within half the picture's width beside it or half
its height above or below it (or inside). Prints one line per file:
"NAME pages N stories S captions C slowest MS problems P" and the problems.

    python3 stories_check.py LIMIT_MS OUTPUT_FILE NAME
"""
import re
import sys


def main():
    limit, path, name = float(sys.argv[1]), sys.argv[2], sys.argv[3]
    pages = stories = captions = 0
    slowest = 0.0
    problems = []
    galleys, pics = {}, {}
    page = 0

    def box(parts):
        return tuple(float(v) for v in parts)

    for line in open(path, encoding="utf-8", errors="replace"):
        f = line.split()
        if not f:
            continue
        if f[0] == "page":
            pages += 1
            page = int(f[1])
            galleys, pics = {}, {}
            result = re.search(r"result=(-?\d+)", line)
            ms = re.search(r"ms=([\d.]+)", line)
            if result and result.group(1) != "0":
                problems.append("page %d result %s" % (page, result.group(1)))
            if ms:
                slowest = max(slowest, float(ms.group(1)))
                if float(ms.group(1)) > limit:
                    problems.append("page %d took %s ms" % (page, ms.group(1)))
            seen = {}
        elif f[0] == "g":
            galleys[f[1]] = box(f[2:6])
        elif f[0] == "pic":
            pics[f[1]] = box(f[2:6])
        elif f[0] == "story":
            stories += 1
            sb = box(f[2:6])
            fields = dict(kv.split("=", 1) for kv in f[6:])
            for g in fields["galleys"].split(","):
                if g == "-":
                    continue
                if g in seen:
                    problems.append("page %d galley %s in stories %s and %s" % (page, g, seen[g], f[1]))
                seen[g] = f[1]
                gb = galleys.get(g)
                if gb and not (sb[0] - 0.01 <= gb[0] and sb[1] - 0.01 <= gb[1]
                               and gb[2] <= sb[2] + 0.01 and gb[3] <= sb[3] + 0.01):
                    problems.append("page %d story %s box %s misses galley %s %s" % (page, f[1], sb, g, gb))
        elif f[0] == "cap":
            captions += 1
            p, g = pics.get(f[1]), galleys.get(f[2])
            if p and g:
                w, h = (p[2] - p[0]) / 2, (p[3] - p[1]) / 2
                near = (g[0] < p[2] + w and g[2] > p[0] - w and g[1] < p[3] + h and g[3] > p[1] - h)
                if not near:
                    problems.append("page %d caption %s far from picture %s" % (page, f[2], f[1]))
    print("%-40s pages %4d  stories %4d  captions %4d  slowest %8.1f ms  problems %d"
          % (name, pages, stories, captions, slowest, len(problems)))
    for p in problems[:10]:
        print("    " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
