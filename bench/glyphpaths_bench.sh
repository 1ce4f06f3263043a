#!/usr/bin/env bash
# Glyph outlines beside FreeType: every glyph of the 70 URW base-35 Type 1
# (.t1) and OpenType CFF (.otf) files through "pdfbench glyphpaths --font"
# (our Type 1 programs load through the engine's PostScript interpreter, CFF
# through the CFF reader; each glyph runs the charstring interpreter and its
# box is measured) against ftglyphs --quiet (FreeType: FT_Load_Glyph with
# FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING and FT_Outline_Get_CBox of the same
# glyphs). Best of ROUNDS (3) in the same run; prints the ratio ours / FreeType
# (target at most 1.5). Build first with ./scripts/build.sh release.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
pdfbench="${PDFBENCH:-$root/build/release/bin/pdfbench}"
ftglyphs="${FTGLYPHS:-$root/build/release/bin/ftglyphs}"
rounds="${ROUNDS:-3}"
for tool in "$pdfbench" "$ftglyphs"; do
  [[ -x $tool ]] || { echo "missing $tool: run ./scripts/build.sh release" >&2; exit 2; }
done
mapfile -t fonts < <(dpkg -L fonts-urw-base35 2>/dev/null | grep -E '\.(t1|otf)$' | sort)
[[ ${#fonts[@]} -eq 70 ]] || { echo "expected the 70 URW base-35 files, found ${#fonts[@]}" >&2; exit 2; }

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }'
}

glyphs=$("$ftglyphs" --quiet "${fonts[@]}")
ours_lines=$("$pdfbench" glyphpaths --font "${fonts[@]}" | grep -vc '^file ')
echo "FreeType: $glyphs; pdfbench: $ours_lines glyphs"
best_ours="" best_peer=""
for _ in $(seq "$rounds"); do
  o=$(seconds "$pdfbench" glyphpaths --font "${fonts[@]}")
  p=$(seconds "$ftglyphs" --quiet "${fonts[@]}")
  best_ours=$(awk -v a="$o" -v b="${best_ours:-$o}" 'BEGIN { print (a < b ? a : b) }')
  best_peer=$(awk -v a="$p" -v b="${best_peer:-$p}" 'BEGIN { print (a < b ? a : b) }')
done
awk -v o="$best_ours" -v p="$best_peer" \
  'BEGIN { printf "glyphpaths %.3f s, FreeType %.3f s (best of rounds): ratio %.2f (target 1.5)\n", o, p, o / p }'
