#!/usr/bin/env bash
# Checks which topic folders include which, in the engine (dpd/) and in the
# foundation (global/): every include of another folder's header must be a
# direction listed below. A new direction fails the check; add it only when it
# points down the order (or goes through a registration made at start-up, or
# the two folders are one topic: then say why).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# ---------------------------------------------------------------------------
# Engine, from the bottom up:
#   syntax filter file doc | page content font annot edit text | write | assemble
# Each line "from to" is a direction that exists and points down the order.
engine_down="
filter syntax
file syntax
file filter
doc syntax
doc filter
doc file
page syntax
page filter
page file
page doc
content syntax
content filter
content file
content doc
content page
font syntax
font filter
font file
font doc
font page
font content
annot syntax
annot file
annot doc
annot page
annot content
annot font
edit syntax
edit filter
edit file
edit doc
edit page
edit content
edit font
edit annot
text syntax
text filter
text file
text doc
text page
text content
text font
text annot
text edit
write syntax
write filter
write file
write doc
write page
write content
write font
write annot
write edit
write text
assemble syntax
assemble file
assemble doc
assemble page
assemble content
assemble annot
assemble edit
assemble write
"

# Pairs named as one topic: they include each other, both directions allowed.
engine_pairs="
syntax filter
syntax file
filter file
syntax doc
filter doc
file doc
page content
page text
page edit
page annot
page font
content font
content text
content edit
font text
edit text
"
# syntax, filter, file, doc: the record layer. Values, streams, the file and
# the document record read one another (a dictionary entry may be a stream of
# the file; the name table and the parse's tag list live in the document and
# engine records). Higher modules reach it only through registrations.
# page-content: a page holds its display list and graphics state
# (dppage.h), and content is parsed into and made on pages.
# page-text: a page holds its text lines; text is laid out on pages.
# page-edit: pages carry the selection and copy marks; editing works on pages.
# page-annot: a page lists its annotations; annotations sit on pages.
# annot-font: an annotation's appearance names the font FreeText editing
# restyles with; fonts know nothing of annotations.
# page-font: page resources load fonts; a font's outlines are tested against
# the page's paths.
# content-font: text shown goes through fonts; font outlines become paths of
# the display list.
# content-text: text objects are visual objects; visual lists hold text.
# content-edit: groups of the display list keep selection marks; the selection
# walks visual objects.
# font-text: text is split by font; glyph look-ups read text objects.
# edit-text: page edits (the flip) reflow galleys; text lines are edited
# through selections.

# Single files that may reach up, with their reason. "file folder/" allows
# the folder, "file header" that one header.
engine_files="
dpd/doc/dpglobal.cpp dpd/content/
dpd/doc/dpglobal.cpp dpd/font/
dpd/doc/dpglobal.cpp dpd/edit/
dpd/doc/dpglobal.cpp dpd/write/dpserialise.h
dpd/doc/dpglobal.cpp dpd/write/dppdfa.h
dpd/doc/dpglobal_dochooks.cpp dpd/page/
dpd/doc/dpglobal_dochooks.cpp dpd/content/
dpd/doc/dpglobal_dochooks.cpp dpd/font/
dpd/doc/dpglobal_dochooks.cpp dpd/edit/
dpd/doc/dpglobal_dochooks.cpp dpd/text/
dpd/doc/dpdocserv_grid.cpp dpd/page/
dpd/doc/dptags_page.cpp dpd/page/
dpd/doc/dptags_page.cpp dpd/content/
dpd/doc/dpdocserv_modified.cpp dpd/page/
dpd/doc/dpdocserv_modified.cpp dpd/edit/
dpd/doc/dpdocserv_counters.cpp dpd/text/
dpd/doc/dpdocserv_openaction.cpp dpd/annot/
dpd/doc/dpdocserv_hooks.cpp dpd/font/
dpd/doc/dpenginedict.cpp dpd/page/
dpd/doc/dpthread.cpp dpd/page/
dpd/font/program/dprawfont.cpp dpd/write/dpserialise.h
dpd/doc/dpcollection_save.cpp dpd/write/dpserialise.h
dpd/doc/dpcollection_save.cpp dpd/content/dppagestream.h
dpd/annot/dpacroformpath.cpp dpd/text/
dpd/text/dptext_object.cpp dpd/annot/dpannot.h
dpd/text/dptlreplacexml.cpp dpd/annot/dpannot.h
"
# dpglobal.cpp and dpglobal_dochooks.cpp are the engine's start-up: they make
# the registrations through which the lower folders reach the higher ones, so
# they name the modules they register (the writer's object-to-text among them).
# The document services walk the pages of a document for its grid, modified
# state and the page counters, read the open action's annotation and the
# fonts' hooks, and the private dictionary records page changes. An article
# bead answers the page its reference names.
# A portfolio's save writes its member documents and turns them into
# embedded streams through the writer and the stream compressor.
# The raw-font reader prints a dictionary value with the writer's
# object-to-text.
# The looks built for form fields lay their values out in the text engine's
# field galleys and release the galleys' lines; the text engine knows nothing
# of forms.
# A text object's link text is the link annotation that covers it, found
# through the page's annotation list; a run of chars carrying such a link
# text gets a copy of that annotation over its new place when the page is
# saved.

# ---------------------------------------------------------------------------
# Foundation, from the bottom up: core | text | geom crypto | io | xml image zip.
# Files directly in global/ (the start and end of the foundation) sit above
# every topic folder.
global_down="
text core
geom core
crypto core
crypto text
io core
io text
xml core
xml text
xml io
image core
image text
image io
zip core
zip text
zip io
"
global_pairs=""
global_files=""

bad=0
# check TOP DOWN PAIRS FILES: every include of "TOP/<folder>/..." from a file
# in another folder of TOP must be allowed.
check() {
  local top=$1 down=$2 pairs=$3 files=$4
  (cd "$root" && grep -rn --include='*.h' --include='*.cpp' --include='*.inc' \
     "^[[:space:]]*#[[:space:]]*include \"$top/[a-z0-9_]*/" "$top") |
  awk -v top="$top" -v down="$down" -v pairs="$pairs" -v files="$files" '
    BEGIN {
      n = split(down, l, "\n"); for (i = 1; i <= n; i++) if (l[i] != "") ok[l[i]] = 1
      n = split(pairs, l, "\n")
      for (i = 1; i <= n; i++) if (split(l[i], p, " ") == 2) { ok[p[1] " " p[2]] = 1; ok[p[2] " " p[1]] = 1 }
      n = split(files, l, "\n"); for (i = 1; i <= n; i++) if (l[i] != "") fileok[l[i]] = 1
      bad = 0
    }
    {
      file = $0; sub(/:.*/, "", file)
      rest = substr(file, length(top) + 2)
      if (index(rest, "/") == 0) next  # files directly in the top folder sit above its topics
      from = rest; sub(/\/.*/, "", from)
      header = $0; sub(/^[^"]*"/, "", header); sub(/".*/, "", header)
      to = substr(header, length(top) + 2); sub(/\/.*/, "", to)
      if (from == to || ((from " " to) in ok)) next
      if ((file " " header) in fileok) next
      # A folder allowance covers its subfolders.
      dir = header; sub(/[^\/]*$/, "", dir)
      allowed = 0
      while (dir != "") {
        if ((file " " dir) in fileok) { allowed = 1; break }
        sub(/[^\/]*\/$/, "", dir)
      }
      if (allowed) next
      line = $0; sub(/^[^:]*:[0-9]+:/, "", line)
      printf "not allowed: %s/%s -> %s/%s  (%s: %s)\n", top, from, top, to, file, line > "/dev/stderr"
      bad = 1
    }
    END { exit bad }' || bad=1
}

check dpd "$engine_down" "$engine_pairs" "$engine_files"
check global "$global_down" "$global_pairs" "$global_files"

if ((bad)); then
  echo "include directions: upward includes found" >&2
  exit 1
fi
echo "include directions: ok"
