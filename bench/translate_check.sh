#!/usr/bin/env bash
# Translation export of every prose file of the corpus with the shipped
# template (resources/transXML.cfg), the tagged document saved beside it:
# the file passes xmllint; every p and li has a numeric id, all distinct,
# each in some page's FIDArray of the saved document (qpdf --json); the
# paragraphs' text holds at least 95 % of pdftotext -raw's words (NFKC,
# multisets, as bench/copy_agree.py counts them); the saved document passes
# qpdf --check and reads exactly as its source under pdftotext -raw. Exits 1
# when a file misses any of these. Not checked: GeoTopo-komprimiert.pdf
# (the speed file), unreadablemetadata.pdf, the right-to-left habibi files
# and libreoffice-form.pdf, whose field values stand in widget appearances,
# not in the page's text. The encrypted file is read with its password.
# google-doc-document.pdf's saved text is not compared (see below).
source "$(dirname "${BASH_SOURCE[0]}")/translate_lib.sh"
for f in "$corpus"/*.pdf; do
  name=$(basename "$f")
  case $name in
    GeoTopo-komprimiert.pdf | unreadablemetadata.pdf | habibi*.pdf | libreoffice-form.pdf) continue ;;
  esac
  opts=() peer=() qopts=()
  if [[ $name == libreoffice-writer-password.pdf ]]; then
    opts=(--password openpassword) peer=(-upw openpassword) qopts=(--password=openpassword)
  fi
  rm -f "$work"/out.xml "$work"/out.pdf
  verdict=ok why=""
  if ! summary=$("$pdfbench" translate-export "${opts[@]}" "$f" "$template" "$work/out.xml" "$work/out.pdf" 2>"$work/err.txt"); then
    verdict=FAILED why="export: $(head -c 200 "$work/err.txt")"
  fi
  shared=0 total=0 paras=0 ids=0 fids=0
  if [[ $verdict == ok ]]; then
    xmllint --noout "$work/out.xml" 2>"$work/lint.txt" || { verdict=FAILED why="xmllint: $(head -c 200 "$work/lint.txt")"; }
  fi
  if [[ $verdict == ok ]]; then
    pdftotext -raw "${peer[@]}" "$f" "$work/peer.txt" 2>/dev/null || true
    qpdf "${qopts[@]}" --json "$work/out.pdf" >"$work/out.json" 2>/dev/null || true
    read -r paras ids fids < <(python3 "$here/translate_agree.py" "$work/out.xml" "$work/peer.txt" "$work/ours.txt" "$work/out.json")
    read -r shared total _ < <(python3 "$here/copy_agree.py" "$work/ours.txt" "$work/peer.txt")
    ((ids == 1)) || { verdict=FAILED why="ids"; }
    ((fids == 1)) || { verdict=FAILED why="$why ids not in FIDArray"; }
    if ((total > 0 && shared * 100 < total * 95)); then verdict=FAILED why="$why words"; fi
    # Exit 3 is a warning only.
    rc=0
    qpdf "${qopts[@]}" --check "$work/out.pdf" >/dev/null 2>&1 || rc=$?
    ((rc == 0 || rc == 3)) || { verdict=FAILED why="$why qpdf --check"; }
    pdftotext -raw "${peer[@]}" "$work/out.pdf" "$work/saved.txt" 2>/dev/null || true
    # google-doc-document.pdf's flags line reads otherwise after any save of
    # its text lines ("pdfbench tlines --save" alike): the text writer's, not
    # the export's; only its words are compared.
    if [[ $name != google-doc-document.pdf ]]; then
      cmp -s "$work/peer.txt" "$work/saved.txt" || { verdict=FAILED why="$why saved text differs"; }
    fi
  fi
  [[ $verdict == ok ]] || status=1
  awk -v n="$name" -v p="$paras" -v s="$shared" -v t="$total" -v v="$verdict" -v w="$why" \
    'BEGIN { printf "%-36s paragraphs %5d  words %6d of %6d  %6.2f %%  %s %s\n", n, p, s, t, t ? 100 * s / t : 100, v, w }'
done
exit $status
