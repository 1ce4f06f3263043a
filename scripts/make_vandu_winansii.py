#!/usr/bin/python3
"""Writes the ToUnicode CMap "vandu-winansii" of fonts embedded from
installed TrueType faces as Type 0 fonts: codes 00-FF are WinAnsi codes and
map to the Unicode values of their WinAnsi characters (codes without one are
left out); every code from 0100 on maps to the Unicode value equal to it.
Its CIDs are the ones the CIDToGIDMap of such fonts uses: codes below 256
through WinAnsi, the rest as Unicode values.

A range never lets its destination's last byte pass FF, so the codes from
0100 on are written as one range per high byte.

Usage: scripts/make_vandu_winansii.py [OUTPUT]
  (default resources/cmaps/vandu-winansii; run by scripts/setup.sh)
"""
import os
import sys

# WinAnsi differs from Windows code page 1252 where PDF's table does, as the
# engine's WinAnsi table follows it: undefined codes show the bullet, A0 the
# space and AD the hyphen. The controls are left without a character.
BULLET = {0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D}
OWN = {0xA0: 0x20, 0xAD: 0x2D}


def winansi(code):
    if code < 0x20:
        return None
    if code in BULLET:
        return 0x2022
    if code in OWN:
        return OWN[code]
    return ord(bytes([code]).decode("cp1252"))


def blocks(entries, begin, end):
    out = []
    for i in range(0, len(entries), 100):
        part = entries[i:i + 100]
        out.append("%d %s\n" % (len(part), begin))
        out.extend(part)
        out.append("%s\n\n" % end)
    return out


def text():
    chars = ["<%02X> <%04X>\n" % (c, winansi(c)) for c in range(256) if winansi(c) is not None]
    # Two-byte source codes keep one code space for the whole map.
    chars = ["<00%s" % line[1:] for line in chars]
    ranges = ["<%02X00> <%02XFF> <%02X00>\n" % (h, h, h) for h in range(1, 256)]
    out = [
        "/CIDInit /ProcSet findresource begin\n\n12 dict begin\n\nbegincmap\n\n",
        "/CIDSystemInfo 3 dict dup begin\n  /Registry (Adobe) def\n",
        "  /Ordering (UCS) def\n  /Supplement 0 def\nend def\n\n",
        "/CMapName /vandu-winansii def\n/CMapVersion 10.001 def\n/CMapType 2 def\n\n",
        "1 begincodespacerange\n  <0000> <FFFF>\nendcodespacerange\n\n",
    ]
    out += blocks(chars, "beginbfchar", "endbfchar")
    out += blocks(ranges, "beginbfrange", "endbfrange")
    out.append("endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n\n")
    out.append("%%EndResource\n%%EOF\n")
    return "".join(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        here, "..", "resources", "cmaps", "vandu-winansii")
    tmp = target + ".tmp"
    with open(tmp, "w", encoding="ascii") as f:
        f.write(text())
    os.replace(tmp, target)


if __name__ == "__main__":
    main()
