#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the running server need.
# Quiet and quick when everything is already there.
set -euo pipefail

# The one list of packages; later modules add theirs here.
PACKAGES=(
  # build
  g++ cmake ninja-build ccache pkg-config git
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev python3
  # foundation text: code pages and character properties, regular expressions
  libicu-dev libpcre2-dev
  # source of the shipped English hyphenation patterns (scripts/make_hyphenation.py)
  hyphen-en-us
  # source of the word list that decides whether a line-end hyphen stays
  # (resources/wordlist.txt, assembled below)
  wamerican
  # HTTP form posts
  libcurl4-openssl-dev
  # PDF engine: fonts, Flate streams
  libfreetype-dev zlib1g-dev
  # independent checkers used by tests (xmllint: the server's result documents)
  qpdf poppler-utils openssl libxml2-utils
  # CCITT fax encoder used by the decode-feed tests (tiffcp, ppm2tiff)
  libtiff-tools
  # JPEG and JPEG 2000 decoding; the external JBIG2 decoder
  libjpeg62-turbo-dev libopenjp2-7-dev jbig2dec
  # JPEG and JPEG 2000 encoders and decoders used by the image-feed tests
  libjpeg-turbo-progs libopenjp2-tools
  # a Type 1 font program for the eexec feed test (the built-in fonts come from here too)
  fonts-urw-base35
  # zip archives: minizip reads them; zip and unzip check them in tests and benchmarks
  libminizip-dev zip unzip
  # image files and colour conversion: ICC transforms, PNG; the CMYK profile
  # beside the program; the PNG checker of the tests
  liblcms2-dev libpng-dev libgs-common pngcheck
  # files beside the server: CMaps, the source of the Unicode fall-back font
  poppler-data unifont
  # JPEG and TIFF files: libjpeg (API 62) and libtiff; cjpeg and djpeg check
  # the JPEG writer in tests and benchmarks, mupdf-tools draws converted pages
  libjpeg62-turbo-dev libtiff-dev libjpeg-turbo-progs mupdf-tools
  # a real TrueType program that the FreeType glue tests embed
  fonts-dejavu-core
  # renders are compared with other renderers; ghostscript makes vector-only test files
  ghostscript
  # anti-aliased strokes and clip paths of the rasteriser (Anti-Grain Geometry)
  libagg-dev
  # installed TrueType faces metric-compatible with Arial/Helvetica, Times and
  # Courier, found under the default font path through resources/fontAliases.txt
  fonts-liberation2
  # replies of the machine-translation service (JSON)
  libcjson-dev
  # shaping of complex scripts (Arabic joining, Indic reordering) in edited
  # text, with its FreeType glue
  libharfbuzz-dev
  # image downsampling, document comparison and render smoothing (ImageMagick 6)
  libmagickwand-6.q16-dev
  # the PDF/A-1b validator the tests hold PDF/A files against (PDFBox
  # preflight, run by bench/pdfa_validate.sh) and the Java it needs
  libpdfbox2-java default-jre-headless libactivation-java libjaxb-api-java
  # the EPUB validator the e-book package tests hold their packages against
  epubcheck
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The default CMYK profile beside the program (not kept in the repository).
cmyk_profile="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/resources/profiles/USWebCoatedSWOP.icc"
if [[ ! -f $cmyk_profile && -f /usr/share/color/icc/ghostscript/default_cmyk.icc ]]; then
  mkdir -p "$(dirname "$cmyk_profile")"
  cp /usr/share/color/icc/ghostscript/default_cmyk.icc "$cmyk_profile"
fi

# Files beside the server, assembled from the packages above (not kept in the
# repository): the built-in fonts, the CMaps beside our own ecnames.txt, and
# the Unicode fall-back font converted from GNU Unifont.
resources="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/resources"
mkdir -p "$resources/fonts" "$resources/cmaps"
# Our list of the built-in fonts: which standard family each URW file replaces.
[[ -e $resources/fonts/fonts.dir ]] || ln -s ../fonts.dir "$resources/fonts/fonts.dir"
for f in /usr/share/fonts/type1/urw-base35/*; do
  [[ -e $resources/fonts/${f##*/} ]] || ln -s "$f" "$resources/fonts/${f##*/}"
done
# Their OpenType twins (same base names): a built-in Type 1 font that a
# PDF/A conversion must embed is replaced by its twin.
for f in /usr/share/fonts/opentype/urw-base35/*.otf; do
  if [[ -e $f && ! -e $resources/fonts/${f##*/} ]]; then ln -s "$f" "$resources/fonts/${f##*/}"; fi
done
[[ -e $resources/fonts/fontFamilyNames.txt ]] || ln -s ../fontFamilyNames.txt "$resources/fonts/fontFamilyNames.txt"
# The metric-compatible installed faces and the names documents use for them.
for f in /usr/share/fonts/truetype/liberation2/*.ttf; do
  if [[ -e $f && ! -e $resources/fonts/${f##*/} ]]; then ln -s "$f" "$resources/fonts/${f##*/}"; fi
done
[[ -e $resources/fonts/fontAliases.txt ]] || ln -s ../fontAliases.txt "$resources/fonts/fontAliases.txt"
# CMaps lie flat: a CMap's file name is its name, as usecmap and a font's
# /Encoding give it.
for f in /usr/share/poppler/cMap/* /usr/share/poppler/cMap/*/*; do
  if [[ -f $f && ! -e $resources/cmaps/${f##*/} ]]; then ln -s "$f" "$resources/cmaps/${f##*/}"; fi
done
# The ToUnicode CMap of fonts embedded from installed TrueType faces.
python3 "$(dirname "${BASH_SOURCE[0]}")/make_vandu_winansii.py" "$resources/cmaps/vandu-winansii"
if [[ ! -f $resources/unimaps/unifont && -f /usr/share/unifont/unifont.hex ]]; then
  python3 "$(dirname "${BASH_SOURCE[0]}")/make_unifont.py" /usr/share/unifont/unifont.hex "$resources/unimaps/unifont"
fi
# The word list of hyphen joining: American English, one word a line, LF line
# ends, byte-sorted without duplicates (the look-ups search by halves).
if [[ ! -s $resources/wordlist.txt && -f /usr/share/dict/american-english ]]; then
  tr -d '\r' </usr/share/dict/american-english | LC_ALL=C sort -u >"$resources/wordlist.txt.tmp"
  mv "$resources/wordlist.txt.tmp" "$resources/wordlist.txt"
fi
