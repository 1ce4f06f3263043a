#!/usr/bin/python3
"""Writes dpd/font/dpfonttables_gen.cpp: the glyph-name list, the four
standard encodings, the built-in metrics of the 49 named fonts and the
composite (accented) characters of the 12 standard text fonts; and
dpd/font/dpglyphlist_gen.cpp: the Unicode value of each listed name that the
Adobe Glyph List gives one value.

Run by hand when a source changes; the output is committed, so building
never needs the packages read here:
  python-matplotlib-data      the 14 standard AFM files
  texlive-fonts-recommended   the URW AFM files and the composite records
  aglfn                       glyphlist.txt, aglfn.txt, zapfdingbats.txt
  python3-fonttools           the StandardEncoding list

Usage: scripts/gen_font_tables.py [OUTPUT]
       scripts/gen_font_tables.py --glyph-unicode
  (the second form rewrites only dpglyphlist_gen.cpp from the committed
  name list and glyphlist.txt, so it needs aglfn alone)
"""
import os
import re
import sys

CORE = "/usr/share/matplotlib/mpl-data/fonts/pdfcorefonts"
TEX = "/usr/share/texlive/texmf-dist/fonts/afm"
AGL = "/usr/share/aglfn"

# The 49 entries in lookup order: the 14 standard fonts by their own AFM
# files, then the URW fonts under their old names.
CORE_FONTS = [
    "Courier", "Courier-Bold", "Courier-BoldOblique", "Courier-Oblique",
    "Helvetica", "Helvetica-Bold", "Helvetica-BoldOblique", "Helvetica-Oblique",
    "Symbol", "Times-Bold", "Times-BoldItalic", "Times-Italic", "Times-Roman",
    "ZapfDingbats",
]
URW_FONTS = [
    ("URWGothicL-Book", "urw/avantgar/uagk8a.afm"),
    ("URWGothicL-Demi", "urw/avantgar/uagd8a.afm"),
    ("URWGothicL-BookObli", "urw/avantgar/uagko8a.afm"),
    ("URWGothicL-DemiObli", "urw/avantgar/uagdo8a.afm"),
    ("URWBookmanL-Ligh", "urw/bookman/ubkl8a.afm"),
    ("URWBookmanL-DemiBold", "urw/bookman/ubkd8a.afm"),
    ("URWBookmanL-LighItal", "urw/bookman/ubkli8a.afm"),
    ("URWBookmanL-DemiBoldItal", "urw/bookman/ubkdi8a.afm"),
    ("CenturySchL-Roma", "urw/ncntrsbk/uncr8a.afm"),
    ("CenturySchL-Bold", "urw/ncntrsbk/uncb8a.afm"),
    ("CenturySchL-Ital", "urw/ncntrsbk/uncri8a.afm"),
    ("CenturySchL-BoldItal", "urw/ncntrsbk/uncbi8a.afm"),
    ("Dingbats", "urw/zapfding/uzdr.afm"),
    ("NimbusSanL-Regu", "urw/helvetic/uhvr8a.afm"),
    ("NimbusSanL-Bold", "urw/helvetic/uhvb8a.afm"),
    ("NimbusSanL-ReguItal", "urw/helvetic/uhvro8a.afm"),
    ("NimbusSanL-BoldItal", "urw/helvetic/uhvbo8a.afm"),
    ("NimbusSanL-ReguCond", "urw/helvetic/uhvr8ac.afm"),
    ("NimbusSanL-BoldCond", "urw/helvetic/uhvb8ac.afm"),
    ("NimbusSanL-ReguCondItal", "urw/helvetic/uhvro8ac.afm"),
    ("NimbusSanL-BoldCondItal", "urw/helvetic/uhvbo8ac.afm"),
    ("NimbusRomNo9L-Regu", "urw/times/utmr8a.afm"),
    ("NimbusRomNo9L-Medi", "urw/times/utmb8a.afm"),
    ("NimbusRomNo9L-ReguItal", "urw/times/utmri8a.afm"),
    ("NimbusRomNo9L-MediItal", "urw/times/utmbi8a.afm"),
    ("NimbusMonL-Regu", "urw/courier/ucrr8a.afm"),
    ("NimbusMonL-Bold", "urw/courier/ucrb8a.afm"),
    ("NimbusMonL-ReguObli", "urw/courier/ucrro8a.afm"),
    ("NimbusMonL-BoldObli", "urw/courier/ucrbo8a.afm"),
    ("URWPalladioL-Roma", "urw/palatino/uplr8a.afm"),
    ("URWPalladioL-Bold", "urw/palatino/uplb8a.afm"),
    ("URWPalladioL-Ital", "urw/palatino/uplri8a.afm"),
    ("URWPalladioL-BoldItal", "urw/palatino/uplbi8a.afm"),
    ("StandardSymL", "urw/symbol/usyr.afm"),
    ("URWChanceryL-MediItal", "urw/zapfchan/uzcmi8a.afm"),
]
# The composite records come from the Adobe AFM files of the 12 text fonts.
COMPOSITE_FONTS = [
    ("Courier", "adobe/courier/pcrr8a.afm"),
    ("Courier-Bold", "adobe/courier/pcrb8a.afm"),
    ("Courier-BoldOblique", "adobe/courier/pcrbo8a.afm"),
    ("Courier-Oblique", "adobe/courier/pcrro8a.afm"),
    ("Helvetica", "adobe/helvetic/phvr8a.afm"),
    ("Helvetica-Bold", "adobe/helvetic/phvb8a.afm"),
    ("Helvetica-BoldOblique", "adobe/helvetic/phvbo8a.afm"),
    ("Helvetica-Oblique", "adobe/helvetic/phvro8a.afm"),
    ("Times-Bold", "adobe/times/ptmb8a.afm"),
    ("Times-BoldItalic", "adobe/times/ptmbi8a.afm"),
    ("Times-Italic", "adobe/times/ptmri8a.afm"),
    ("Times-Roman", "adobe/times/ptmr8a.afm"),
]


def read_afm(path):
    """(code -> (width, name), name -> width, composites [(name, parts)])."""
    by_code, by_name, composites = {}, {}, []
    with open(path, encoding="latin-1") as f:
        for line in f:
            line = line.strip()
            if line.startswith("C "):
                fields = {}
                for part in line.split(";"):
                    words = part.split()
                    if len(words) >= 2:
                        fields[words[0]] = words[1:]
                code = int(fields["C"][0])
                width = float(fields.get("WX", ["0"])[0])
                name = fields.get("N", [".notdef"])[0]
                by_name[name] = width
                if 0 <= code <= 255:
                    by_code[code] = (width, name)
            elif line.startswith("CC "):
                parts = [p.split() for p in line.split(";") if p.strip()]
                name = parts[0][1]
                pieces = [(p[1], int(p[2]), int(p[3])) for p in parts[1:] if p[0] == "PCC"]
                composites.append((name, pieces))
    return by_code, by_name, composites


def read_list(path):
    out = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            out.append(line.strip().split(";"))
    return out


FONT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dpd", "font")


def write_glyph_unicode(glyphs, out_path):
    """Pairs {list index, Unicode value} in index order, one per name of the
    list that glyphlist.txt gives exactly one value."""
    agl = read_list(os.path.join(AGL, "glyphlist.txt"))
    index = {n: i for i, n in enumerate(glyphs)}
    pairs = sorted((index[n], int(c, 16)) for n, c in agl if " " not in c and n in index)
    lines = ["// Generated by scripts/gen_font_tables.py: do not edit by hand.",
             "// Source: the Adobe Glyph List (aglfn glyphlist.txt).",
             '#include "dpd/font/dpglyphlist.h"', "", "// clang-format off",
             "const DPGlyphUnicode kDpGlyphUnicode[] = {"]
    for i in range(0, len(pairs), 6):
        lines.append("    " + " ".join("{%d, 0x%04X}," % p for p in pairs[i:i + 6]))
    lines += ["};", "const int32_t kDpGlyphUnicodeCount = %d;" % len(pairs), "// clang-format on"]
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    print("%d glyph-list Unicode pairs -> %s" % (len(pairs), out_path))


def committed_glyph_names():
    with open(os.path.join(FONT_DIR, "dpfonttables_gen.cpp"), encoding="utf-8") as f:
        text = f.read()
    body = re.search(r"kDpGlyphNames\[\] = \{(.*?)\n\};", text, re.S).group(1)
    names = re.findall(r'"((?:[^"\\]|\\.)*)"', body)
    return [bytes(re.sub(r"\\([0-7]{3})", lambda m: "\\x%02x" % int(m.group(1), 8), n)
                  .replace('\\"', '"'), "latin-1").decode("unicode_escape").encode("latin-1")
            .decode("utf-8") for n in names]


def main():
    if sys.argv[1:] == ["--glyph-unicode"]:
        write_glyph_unicode(committed_glyph_names(), os.path.join(FONT_DIR, "dpglyphlist_gen.cpp"))
        return
    from fontTools.encodings.StandardEncoding import StandardEncoding

    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "dpd", "font", "dpfonttables_gen.cpp")

    agl = read_list(os.path.join(AGL, "glyphlist.txt"))
    zapf = read_list(os.path.join(AGL, "zapfdingbats.txt"))
    aglfn = read_list(os.path.join(AGL, "aglfn.txt"))
    uni_to_name = {}
    for name, codes in agl:
        if " " not in codes:
            uni_to_name.setdefault(int(codes, 16), name)
    for code, name, _ in aglfn:  # the preferred names win
        uni_to_name[int(code, 16)] = name

    # Encodings (Annex D of the PDF standard): four columns of names.
    std = list(StandardEncoding)
    win = [".notdef"] * 256
    mac = [".notdef"] * 256
    pdf = [".notdef"] * 256
    for c in range(32, 256):
        try:
            u = bytes([c]).decode("cp1252")
            win[c] = uni_to_name.get(ord(u), ".notdef")
        except UnicodeDecodeError:
            pass
        m = ord(bytes([c]).decode("mac_roman"))
        mac[c] = uni_to_name.get(m, ".notdef")
        if c >= 0xA1 or 32 <= c <= 126:
            pdf[c] = uni_to_name.get(c, ".notdef")
    for c in (127, 129, 141, 143, 144, 157):
        win[c] = "bullet"
    win[160] = "space"
    win[173] = "hyphen"
    # PDF's MacRomanEncoding lacks these Mac OS Roman characters and keeps
    # currency where Mac OS later put the Euro.
    for c in range(128, 256):
        if ord(bytes([c]).decode("mac_roman")) in (0x2206, 0x2126, 0x220F, 0x2211, 0x222B, 0x2248,
                                                      0x2260, 0x2264, 0x2265, 0x2202, 0x221E, 0x03C0,
                                                      0x221A, 0x25CA, 0xF8FF):
            mac[c] = ".notdef"
    mac[0xDB] = "currency"
    mac[0xCA] = "space"
    pdf_high = ["bullet", "dagger", "daggerdbl", "ellipsis", "emdash", "endash", "florin", "fraction",
                "guilsinglleft", "guilsinglright", "minus", "perthousand", "quotedblbase",
                "quotedblleft", "quotedblright", "quoteleft", "quoteright", "quotesinglbase",
                "trademark", "fi", "fl", "Lslash", "OE", "Scaron", "Ydieresis", "Zcaron", "dotlessi",
                "lslash", "oe", "scaron", "zcaron"]
    for i, name in enumerate(pdf_high):
        pdf[0x80 + i] = name
    pdf[0xA0] = "Euro"
    pdf[0xAD] = ".notdef"
    for i, name in enumerate(["breve", "caron", "circumflex", "dotaccent", "hungarumlaut", "ogonek",
                              "ring", "tilde"]):
        pdf[24 + i] = name
    for c in range(24):
        std[c] = win[c] = mac[c] = pdf[c] = ".notdef"
    std = std[:256]

    # Metrics.
    fonts = []
    for name in CORE_FONTS:
        by_code, _, _ = read_afm(os.path.join(CORE, name + ".afm"))
        fonts.append((name, by_code))
    for name, rel in URW_FONTS:
        by_code, _, _ = read_afm(os.path.join(TEX, rel))
        fonts.append((name, by_code))
    composites = []
    for name, rel in COMPOSITE_FONTS:
        _, _, cc = read_afm(os.path.join(TEX, rel))
        composites.append((name, cc))

    # The glyph-name list: the Adobe Glyph List, the ZapfDingbats names, the
    # one-character names of ASCII punctuation and digits, .notdef, the
    # two-byte pound sign, and any name the tables use beyond those.
    names = set(n for n, _ in agl) | set(n for n, _ in zapf)
    names |= {chr(c) for c in range(33, 127) if not chr(c).isalpha()}
    names.add(".notdef")
    names.add("\u00a3")
    used = set(std) | set(win) | set(mac) | set(pdf)
    for _, by_code in fonts:
        used |= {n for _, n in by_code.values()}
    for _, cc in composites:
        for n, pieces in cc:
            used.add(n)
            used |= {p[0] for p in pieces}
    extra = sorted(used - names)
    names |= used
    glyphs = sorted(names, key=lambda s: s.encode("utf-8"))
    index = {n: i for i, n in enumerate(glyphs)}

    def cstr(s):
        return '"' + "".join(c if c.isascii() and c not in '"\\' else
                             "".join("\\%03o" % b for b in c.encode("utf-8")) for c in s) + '"'

    lines = []
    w = lines.append
    w("// Generated by scripts/gen_font_tables.py: do not edit by hand.")
    w("// Sources: the Adobe Glyph List and ZapfDingbats list (aglfn), the AFM")
    w("// files of the 14 standard fonts (matplotlib's pdfcorefonts) and of the")
    w("// URW and Adobe text fonts (texlive-fonts-recommended), the encodings of")
    w("// Annex D of the PDF standard.")
    if extra:
        w("// Names the tables use beyond the lists: " + " ".join(extra))
    w('#include "dpd/font/dpfonttables.h"')
    w("")
    w("// clang-format off")
    w("const char* const kDpGlyphNames[] = {")
    for i in range(0, len(glyphs), 8):
        w("    " + " ".join(cstr(n) + "," for n in glyphs[i:i + 8]))
    w("};")
    w("const int32_t kDpGlyphNameCount = %d;" % len(glyphs))
    w("")
    w("const uint16_t kDpStdEncoding[256][4] = {")
    for c in range(256):
        row = [0, 0, 0, 0] if c < 24 else [index[std[c]], index[mac[c]], index[win[c]], index[pdf[c]]]
        w("    {%d, %d, %d, %d},  // %d" % (row[0], row[1], row[2], row[3], c))
    w("};")
    w("")
    notdef = index[".notdef"]
    for k, (name, by_code) in enumerate(fonts):
        symbolic = name in ("Symbol", "ZapfDingbats", "Dingbats", "StandardSymL")
        first, last = 32, 254 if symbolic else 251
        w("static const DPFontWidth kMetrics%d[] = {  // %s" % (k, name))
        for i in range(first, last + 1, 4):
            cells = []
            for c in range(i, min(i + 4, last + 1)):
                width, glyph = by_code.get(c, (0, ".notdef"))
                g = index[glyph] if glyph in index else notdef
                cells.append("{%d, %sf, %d}," % (c, repr(float(width)), g))
            w("    " + " ".join(cells))
        w("};")
    w("")
    w("const DPBuiltInFont kDpBuiltInFonts[DP_BUILTIN_FONT_COUNT] = {")
    for k, (name, by_code) in enumerate(fonts):
        symbolic = name in ("Symbol", "ZapfDingbats", "Dingbats", "StandardSymL")
        first, last = 32, 254 if symbolic else 251
        w('    {"%s", %d, %d, %d, kMetrics%d},' % (name, first, last, last - first + 1, k))
    w("};")
    w("")
    for k, (name, cc) in enumerate(composites):
        w("static const DPCompositeRecord kComposites%d[] = {  // %s" % (k, name))
        for n, pieces in cc:
            (b, bx, by), (a, ax, ay) = pieces[0], pieces[1]
            w("    {%d, %d, %d, %d, %d, %d, %d},  // %s" % (index[n], index[b], bx, by, index[a], ax, ay, n))
        w("};")
    w("")
    w("const DPCompositeFont kDpCompositeFonts[DP_COMPOSITE_FONT_COUNT] = {")
    for k, (name, cc) in enumerate(composites):
        w('    {"%s", %d, kComposites%d},' % (name, len(cc), k))
    w("};")
    w("// clang-format on")

    assert len(fonts) == 49 and len(composites) == 12
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    print("%d glyph names (%d beyond the lists), %d fonts, %d composite fonts -> %s"
          % (len(glyphs), len(extra), len(fonts), len(composites), out_path))
    write_glyph_unicode(glyphs, os.path.join(os.path.dirname(out_path), "dpglyphlist_gen.cpp"))


if __name__ == "__main__":
    main()
