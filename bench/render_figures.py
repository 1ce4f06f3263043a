"""The figures of render_compare.sh's lines, shared by the render benches:
each page's result and figures read from a log whose lines start with the
file's name, the statistics of each pair, and the limits a page must meet
against a peer, made from the peers' own difference on that page:
  MAD <= max(6, 1.25 x peers' MAD), P32 <= max(6 %, 1.25 x peers' P32),
  INK >= min(0.90, peers' INK - 0.05).
"""
import re
import statistics

PAIRS = ("ours-pdftoppm", "ours-mutool", "pdftoppm-mutool")


def read_pages(path):
    """Pages in log order: {"page", "result", pair: (MAD, P32, INK), ...};
    "times" holds the per-page PNG times (ours, pdftoppm, mutool) when
    given. Lines "NAME unread page N: RESULT" are pages no peer renders."""
    pages, times = [], []
    current = None
    for line in open(path):
        m = re.match(r"(\S+) page (\d+) at .*?: (.*)", line)
        if m:
            current = {"page": "%s p. %s" % (m.group(1), m.group(2)),
                       "result": m.group(3).strip()}
            pages.append(current)
            continue
        m = re.match(r"(\S+) unread page (\d+): (.*)", line)
        if m:
            pages.append({"page": "%s p. %s" % (m.group(1), m.group(2)),
                          "result": m.group(3).strip(), "unread": True})
            current = None
            continue
        if current is not None and "ours-pdftoppm MAD" in line:
            for name, mad, p32, ink in re.findall(
                    r"(\S+) MAD ([\d.]+) P32 ([\d.]+) % INK ([\d.]+)", line):
                current[name] = (float(mad), float(p32), float(ink))
        m = re.search(r"PNG: ours ([\d.]+)s, pdftoppm ([\d.]+)s, mutool ([\d.]+)s", line)
        if m:
            times.append(tuple(float(v) for v in m.groups()))
    return pages, times


def quantile(values, share):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(share * (len(values) - 1))))]


def print_statistics(pages):
    """Median, 95th percentile and worst of each figure of each pair."""
    for pair in PAIRS:
        rows = [p[pair] for p in pages if pair in p]
        if not rows:
            continue
        for i, figure in enumerate(("MAD", "P32", "INK")):
            vals = [r[i] for r in rows]
            worst = min(vals) if figure == "INK" else max(vals)
            p95 = quantile(vals, 0.05) if figure == "INK" else quantile(vals, 0.95)
            print("%-16s %s median %.3f, 95th %.3f, worst %.3f" %
                  (pair, figure, statistics.median(vals), p95, worst))


def misses(page, pair):
    """What misses the limits against one peer on a page (empty: none)."""
    if pair not in page or "pdftoppm-mutool" not in page:
        return ["no figures"]
    peer = page["pdftoppm-mutool"]
    mad, p32, ink = page[pair]
    bad = []
    if mad > max(6.0, 1.25 * peer[0]):
        bad.append("MAD %.2f" % mad)
    if p32 > max(6.0, 1.25 * peer[1]):
        bad.append("P32 %.2f" % p32)
    if ink < min(0.90, peer[2] - 0.05):
        bad.append("INK %.3f" % ink)
    return bad
