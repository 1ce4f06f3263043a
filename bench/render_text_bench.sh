#!/usr/bin/env bash
# render_text_bench.sh: the sample pages whose drawing is text and vector
# art only (no images, shadings, patterns, soft masks, partial opacity or
# Type 3 text), rendered at 150 dpi on the RGB device by "pdfbench render"
# and by the peers (pdftoppm, mutool draw) with their default
# anti-aliasing, through render_compare.sh. The pages are those of every
# sample file but base64image, cmyk-image, grayscale-image, inline-image,
# pdflatex-image, the ImageMagick files, google-doc-document and
# unreadablemetadata, and of GeoTopo all but the pages with such content;
# each file is first copied without its annotations (a mutool run script
# deletes /Annots; the password file is decrypted by qpdf first), since
# annotation appearances are not what is measured.
# Prints each page's figures and time (render_compare.sh's lines), then
# per pair the median, 95th percentile and worst of MAD, P32 and INK, and
# each page's verdict against the limits made from the peers' own
# difference on that page:
#   MAD <= max(6, 1.25 x peers' MAD), P32 <= max(6 %, 1.25 x peers' P32),
#   INK >= min(0.90, peers' INK - 0.05),
# and the total time ratio ours / faster peer. ROUNDS (default 1) times
# each tool per page; build first with ./scripts/build.sh release.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
corpus="${ZV_CORPUS:-$root/../shared/corpus}"
[[ -d $corpus ]] || corpus=/work/shared/corpus
export ROUNDS="${ROUNDS:-1}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat >"$work/noannots.js" <<'JS'
var doc = new PDFDocument(scriptArgs[0]);
var n = doc.countPages();
for (var i = 0; i < n; i++) {
  var page = doc.findPage(i);
  if (page.Annots) delete page.Annots;
}
doc.save(scriptArgs[1], "");
JS

# GeoTopo pages with images, shadings, soft masks or partial opacity.
geo_out=" 1 3 13 16 23 24 25 31 32 33 35 39 40 42 43 48 55 56 57 76 77 79 81 95 96 "
skip=" base64image cmyk-image grayscale-image inline-image pdflatex-image google-doc-document \
unreadablemetadata imagemagick-ASCII85Decode imagemagick-CCITTFaxDecode imagemagick-images \
imagemagick-lzw "

log="$work/figures.txt"
: >"$log"
for src in "$corpus"/*.pdf; do
  name=$(basename "$src" .pdf)
  [[ $skip == *" $name "* ]] && continue
  in="$src"
  if [[ $name == libreoffice-writer-password ]]; then
    qpdf --password=openpassword --decrypt "$src" "$work/decrypted.pdf"
    in="$work/decrypted.pdf"
  fi
  copy="$work/$name.pdf"
  mutool run "$work/noannots.js" "$in" "$copy" >/dev/null
  n=$(qpdf --show-npages "$copy")
  pages=()
  for ((p = 1; p <= n; p++)); do
    [[ $name == GeoTopo-komprimiert && $geo_out == *" $p "* ]] && continue
    pages+=("$p")
  done
  list=$(IFS=,; echo "${pages[*]}")
  echo "== $name"
  "$root/bench/render_compare.sh" "$copy" "$list" 150 5 aa | sed "s/^/$name /" | tee -a "$log"
done

python3 - "$log" <<'PY'
import re, statistics, sys
pages, times = [], []
current = None
for line in open(sys.argv[1]):
    m = re.match(r"(\S+) page (\d+) at .*?: (.*)", line)
    if m:
        current = {"page": "%s p. %s" % (m.group(1), m.group(2)), "result": m.group(3).strip()}
        pages.append(current)
        continue
    if current is not None and "ours-pdftoppm MAD" in line:
        for name, mad, p32, ink in re.findall(
                r"(\S+) MAD ([\d.]+) P32 ([\d.]+) % INK ([\d.]+)", line):
            current[name] = (float(mad), float(p32), float(ink))
    m = re.search(r"PNG: ours ([\d.]+)s, pdftoppm ([\d.]+)s, mutool ([\d.]+)s", line)
    if m:
        times.append(tuple(float(v) for v in m.groups()))

def q(values, share):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(share * (len(values) - 1))))]

print("\n%d pages" % len(pages))
for pair in ("ours-pdftoppm", "ours-mutool", "pdftoppm-mutool"):
    rows = [p[pair] for p in pages if pair in p]
    for i, figure in enumerate(("MAD", "P32", "INK")):
        vals = [r[i] for r in rows]
        worst = min(vals) if figure == "INK" else max(vals)
        p95 = q(vals, 0.05) if figure == "INK" else q(vals, 0.95)
        print("%-16s %s median %.3f, 95th %.3f, worst %.3f" %
              (pair, figure, statistics.median(vals), p95, worst))
failed = 0
for p in pages:
    if "ours-pdftoppm" not in p:
        print("FAIL %s: no figures (%s)" % (p["page"], p["result"]))
        failed += 1
        continue
    peer = p["pdftoppm-mutool"]
    bad = []
    if not p["result"].startswith("result=0"):
        bad.append(p["result"])
    for pair in ("ours-pdftoppm", "ours-mutool"):
        mad, p32, ink = p[pair]
        if mad > max(6.0, 1.25 * peer[0]):
            bad.append("%s MAD %.2f" % (pair, mad))
        if p32 > max(6.0, 1.25 * peer[1]):
            bad.append("%s P32 %.2f" % (pair, p32))
        if ink < min(0.90, peer[2] - 0.05):
            bad.append("%s INK %.3f" % (pair, ink))
    if bad:
        failed += 1
        print("FAIL %s: %s" % (p["page"], ", ".join(bad)))
o = sum(t[0] for t in times)
pp = sum(t[1] for t in times)
mm = sum(t[2] for t in times)
print("time: ours %.2fs, pdftoppm %.2fs, mutool %.2fs; ours / faster peer %.2f" %
      (o, pp, mm, o / min(pp, mm) if min(pp, mm) else 0))
print("%d of %d pages within the limits" % (len(pages) - failed, len(pages)))
sys.exit(1 if failed else 0)
PY
