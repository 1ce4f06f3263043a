#!/usr/bin/env bash
# Copied page text beside pdftotext -raw: every prose file of the corpus
# through "pdfbench copy", which copies every chain of text lines; per file
# the share of pdftotext's words (NFKC, multisets, its words hyphenated at a
# line end joined as a copy joins them; the share without that joining in
# "raw") that the copy holds (target: at least 95 %), and that the copy holds
# no soft hyphen. Exits 1 when a file misses either. Not checked:
# GeoTopo-komprimiert.pdf and unreadablemetadata.pdf; the right-to-left
# habibi files (pdftotext prints them in visual order); libreoffice-form.pdf,
# whose field values stand in widget appearances, not in the page's text.
# The encrypted file is read with its password.
set -euo pipefail
pdfbench="${PDFBENCH:?}"
corpus="${CORPUS:?}"
agree="$(dirname "${BASH_SOURCE[0]}")/copy_agree.py"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
for f in "$corpus"/*.pdf; do
  name=$(basename "$f")
  case $name in
    GeoTopo-komprimiert.pdf | unreadablemetadata.pdf | habibi*.pdf | libreoffice-form.pdf) continue ;;
  esac
  opts=() peer=()
  if [[ $name == libreoffice-writer-password.pdf ]]; then
    opts=(--password openpassword) peer=(-upw openpassword)
  fi
  "$pdfbench" copy "${opts[@]}" "$f" >"$work/ours.txt" 2>/dev/null || true
  pdftotext -raw "${peer[@]}" "$f" "$work/peer.txt" 2>/dev/null || true
  read -r shared total soft raw rawtotal < <(python3 "$agree" "$work/ours.txt" "$work/peer.txt")
  verdict=ok
  if ((total > 0 && shared * 100 < total * 95)) || ((soft > 0)); then verdict=FAILED status=1; fi
  awk -v n="$name" -v s="$shared" -v t="$total" -v h="$soft" -v r="$raw" -v rt="$rawtotal" -v v="$verdict" \
    'BEGIN { printf "%-36s words %6d of %6d  %6.2f %% (raw %6.2f %%)  soft hyphens %d  %s\n", n, s, t, t ? 100 * s / t : 100, rt ? 100 * r / rt : 100, h, v }'
done
exit $status
