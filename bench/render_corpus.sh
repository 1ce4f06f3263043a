#!/usr/bin/env bash
# render_corpus.sh: every page of every sample file rendered by
# "pdfbench render" on the RGB device (5) and held against the peers
# (pdftoppm, mutool draw) with their default anti-aliasing, through
# render_compare.sh: 150 dpi, the 3.84 pt ImageMagick pages at 300 dpi.
# Each file is first copied without its annotations (a mutool run script
# deletes /Annots; the password file is decrypted by qpdf first), since
# annotation appearances are not what is measured.
#
# Prints each page's figures (MAD, P32, INK of each pair, as
# render_compare.sh defines them) and its verdict against the limits made
# from the peers' own difference on that page, for each peer:
#   MAD <= max(6, 1.25 x peers' MAD), P32 <= max(6 %, 1.25 x peers' P32),
#   INK >= min(0.90, peers' INK - 0.05),
# and every page must render with result 0. The pages of a file that
# neither peer renders (unreadablemetadata.pdf) need the result only.
# Then the count of pages meeting the limits against each peer, and the
# worst pages.
#
# Speed: every file whole, one process per file (all pages, PNG, the same
# dpi), best of ROUNDS (3) for each tool, over the files both peers render;
# the totals, ours over the faster peer, and each tool's peak RSS.
# JOBS (3) pages are compared at once. Exit 1 when a page misses.
# Build first with ./scripts/build.sh release.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
corpus="${ZV_CORPUS:-$root/../shared/corpus}"
[[ -d $corpus ]] || corpus=/work/shared/corpus
pdfbench="${PDFBENCH:-$root/build/release/bin/pdfbench}"
export PDFBENCH="$pdfbench"
rounds="${ROUNDS:-3}"
jobs="${JOBS:-3}"
[[ -x $pdfbench ]] || { echo "missing $pdfbench: run ./scripts/build.sh release" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The copies, their dpi and page counts; pages split into chunks of at
# most 8 for the comparing jobs.
: >"$work/files"
: >"$work/chunks"
unrendered=()
for src in "$corpus"/*.pdf; do
  name=$(basename "$src" .pdf)
  in="$src"
  if [[ $name == libreoffice-writer-password ]]; then
    qpdf --password=openpassword --decrypt "$src" "$work/decrypted.pdf"
    in="$work/decrypted.pdf"
  fi
  copy="$work/$name.pdf"
  dpi=150
  [[ $name == imagemagick-* ]] && dpi=300
  # A file the peers cannot read is drawn as it is, and by us alone.
  if ! mutool run "$root/bench/noannots.js" "$in" "$copy" >/dev/null 2>&1 ||
     ! n=$(qpdf --show-npages "$copy" 2>/dev/null) || ((n == 0)); then
    cp "$in" "$copy"
    unrendered+=("$name")
    echo "$name $dpi 0" >>"$work/files"
    continue
  fi
  echo "$name $dpi $n" >>"$work/files"
  for ((p = 1; p <= n; p += 8)); do
    last=$((p + 7 < n ? p + 7 : n))
    echo "$name $dpi $p-$last" >>"$work/chunks"
  done
done

# One chunk's figures into its own log, every line named by the file.
compare_chunk() {
  local name=$1 dpi=$2 pages=$3 work=$4 root=$5
  ROUNDS=0 "$root/bench/render_compare.sh" "$work/$name.pdf" "$pages" "$dpi" 5 aa 2>&1 |
    sed "s/^/$name /" >"$work/log-$name-$pages"
}
export -f compare_chunk
xargs -P "$jobs" -L 1 bash -c 'compare_chunk "$0" "$1" "$2" "$3" "$4"' \
  < <(sed "s|\$| $work $root|" "$work/chunks")

# The logs in file and page order.
log="$work/figures.txt"
: >"$log"
while read -r name dpi pages; do
  cat "$work/log-$name-$pages" >>"$log"
done <"$work/chunks"
# Files only we read: every page rendered, the result only.
for name in "${unrendered[@]}"; do
  dpi=$(awk -v n="$name" '$1 == n { print $2 }' "$work/files")
  "$pdfbench" render "$work/$name.pdf" all --dpi "$dpi" --device 5 --format raw \
    --out "$work/u-%d.raw" 2>&1 |
    sed -n "s/.* page=\([0-9]*\) .*\(result=.*\) ms=[0-9]*\$/$name unread page \1: \2/p" >>"$log" ||
    true
done

# The speed of whole files: best of ROUNDS, peak RSS in kB.
timed() {  # prints "seconds maxrss" of the command
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>&1 || true
  cat "$work/time.txt" | tail -1
}
: >"$work/speed"
if ((rounds > 0)); then
  while read -r name dpi n; do
    ((n > 0)) || continue
    f="$work/$name.pdf"
    rm -rf "$work/png" && mkdir -p "$work/png"
    best_o="" best_p="" best_m="" rss_o=0 rss_p=0 rss_m=0
    for ((r = 0; r < rounds; r++)); do
      read -r t m < <(timed "$pdfbench" render "$f" all --dpi "$dpi" --device 5 \
        --out "$work/png/o-%d.png")
      best_o=$(awk -v t="$t" -v b="$best_o" 'BEGIN { print (b == "" || t < b) ? t : b }')
      ((m > rss_o)) && rss_o=$m
      read -r t m < <(timed pdftoppm -r "$dpi" -cropbox -png "$f" "$work/png/p")
      best_p=$(awk -v t="$t" -v b="$best_p" 'BEGIN { print (b == "" || t < b) ? t : b }')
      ((m > rss_p)) && rss_p=$m
      read -r t m < <(timed mutool draw -q -c rgb -r "$dpi" -o "$work/png/m-%d.png" "$f")
      best_m=$(awk -v t="$t" -v b="$best_m" 'BEGIN { print (b == "" || t < b) ? t : b }')
      ((m > rss_m)) && rss_m=$m
    done
    echo "$name $n $best_o $best_p $best_m $rss_o $rss_p $rss_m" | tee -a "$work/speed"
  done <"$work/files"
fi

python3 - "$log" "$work/speed" "$root/bench" <<'PY'
import sys
sys.path.insert(0, sys.argv[3])
from render_figures import misses, print_statistics, read_pages
pages, _ = read_pages(sys.argv[1])
compared = [p for p in pages if not p.get("unread")]
print("\n%d pages, %d of them compared with both peers" % (len(pages), len(compared)))
for p in pages:
    ok_result = p["result"].startswith("result=0")
    if p.get("unread"):
        print("%-34s %s (no peer renders it)%s" % (p["page"], p["result"],
                                                  "" if ok_result else "  FAIL"))
        continue
    verdict = []
    for pair in ("ours-pdftoppm", "ours-mutool"):
        bad = misses(p, pair)
        p[pair + " ok"] = ok_result and not bad
        if bad:
            verdict.append("%s: %s" % (pair.split("-")[1], ", ".join(bad)))
    if not ok_result:
        verdict.insert(0, p["result"])
    figs = "  ".join("%s %.2f/%.2f%%/%.3f" % ((pair,) + p[pair])
                     for pair in ("ours-pdftoppm", "ours-mutool", "pdftoppm-mutool") if pair in p)
    print("%-34s %s  %s" % (p["page"], figs, "ok" if not verdict else "FAIL " + "; ".join(verdict)))

print_statistics(compared)

# The worst pages: by MAD over the peers' own, against either peer.
def excess(p):
    peer = p["pdftoppm-mutool"]
    return max(p[pair][0] - max(6.0, 1.25 * peer[0]) for pair in ("ours-pdftoppm", "ours-mutool"))
ranked = sorted((p for p in compared if "pdftoppm-mutool" in p), key=excess, reverse=True)
print("worst pages (MAD over its limit):")
for p in ranked[:8]:
    print("  %-34s %s" % (p["page"], "  ".join(
        "%s MAD %.2f P32 %.2f %% INK %.3f" % ((pair,) + p[pair])
        for pair in ("ours-pdftoppm", "ours-mutool", "pdftoppm-mutool"))))

failed = 0
for pair in ("ours-pdftoppm", "ours-mutool"):
    ok = sum(1 for p in compared if p.get(pair + " ok"))
    print("against %s: %d of %d compared pages within the limits" %
          (pair.split("-")[1], ok, len(compared)))
    failed += len(compared) - ok
unread = [p for p in pages if p.get("unread")]
unread_ok = sum(1 for p in unread if p["result"].startswith("result=0"))
print("pages no peer renders: %d of %d drawn with result 0" % (unread_ok, len(unread)))
failed += len(unread) - unread_ok
total_ok = sum(1 for p in compared if p.get("ours-pdftoppm ok") and p.get("ours-mutool ok"))
print("%d of %d pages meet the target (%d compared + %d with the result only)" %
      (total_ok + unread_ok, len(pages), len(compared), len(unread)))

speed = [l.split() for l in open(sys.argv[2]) if l.strip()]
if speed:
    o = sum(float(s[2]) for s in speed)
    pp = sum(float(s[3]) for s in speed)
    mm = sum(float(s[4]) for s in speed)
    n = sum(int(s[1]) for s in speed)
    print("speed, %d files, %d pages, whole files as PNG, best of each: ours %.2fs, pdftoppm "
          "%.2fs, mutool %.2fs; ours / faster peer %.2f" %
          (len(speed), n, o, pp, mm, o / min(pp, mm) if min(pp, mm) else 0))
    print("peak RSS: ours %.1f MB, pdftoppm %.1f MB, mutool %.1f MB" %
          tuple(max(int(s[k]) for s in speed) / 1024.0 for k in (5, 6, 7)))
sys.exit(1 if failed else 0)
PY
