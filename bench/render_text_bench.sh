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
  mutool run "$root/bench/noannots.js" "$in" "$copy" >/dev/null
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

python3 - "$log" "$root/bench" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
from render_figures import misses, print_statistics, read_pages
pages, times = read_pages(sys.argv[1])
print("\n%d pages" % len(pages))
print_statistics(pages)
failed = 0
for p in pages:
    if "ours-pdftoppm" not in p:
        print("FAIL %s: no figures (%s)" % (p["page"], p["result"]))
        failed += 1
        continue
    bad = []
    if not p["result"].startswith("result=0"):
        bad.append(p["result"])
    for pair in ("ours-pdftoppm", "ours-mutool"):
        bad += ["%s %s" % (pair, b) for b in misses(p, pair)]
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
