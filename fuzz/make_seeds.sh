#!/bin/bash
# Seed corpora of the fuzz targets that take a choice byte or a document
# of their own, made from small generated images, the sample files of
# ../shared/corpus and the CMaps of resources/:
#   fuzz/make_seeds.sh OUT    (OUT/imagefeed, OUT/imagefile, OUT/cmap,
#                              OUT/render, OUT/command, OUT/analyse)
# fuzz_text takes the sample files as they are. Needs
# python3, cjpeg, opj_compress, ppm2tiff, tiffcp and qpdf.
set -euo pipefail
out=${1:?usage: make_seeds.sh OUT}
here=$(cd "$(dirname "$0")/.." && pwd)
corpus=${ZV_CORPUS:-$here/../shared/corpus}
[ -d "$corpus" ] || corpus=/work/shared/corpus
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"/{imagefeed,imagefile,cmap,render,command,analyse}

# prefix BYTE FILE OUT: the file behind one byte (given in octal).
prefix() { { printf "\\$1"; cat "$2"; } > "$3"; }

# Small pictures in the formats the readers and decoders take: PNM, PNG and
# BMP written here, JPEG by cjpeg, JPEG 2000 by opj_compress, TIFF by
# ppm2tiff and tiffcp.
python3 - "$tmp" <<'PY'
import struct, sys, zlib
d = sys.argv[1]
w, h = 12, 9
rgb = bytes((3 * x + 5 * y + 85 * c) % 256 for y in range(h) for x in range(w) for c in range(3))
grey = bytes((7 * x + 11 * y) % 256 for y in range(h) for x in range(w))
open(d + "/rgb.ppm", "wb").write(b"P6\n%d %d\n255\n" % (w, h) + rgb)
open(d + "/grey.pgm", "wb").write(b"P5\n%d %d\n255\n" % (w, h) + grey)
open(d + "/bw.pbm", "wb").write(b"P4\n16 8\n" + bytes([0xAA, 0x55] * 8))
def png(name, colour, depth, rows, extra=b""):
    def chunk(t, b):
        return struct.pack(">I", len(b)) + t + b + struct.pack(">I", zlib.crc32(t + b))
    raw = b"".join(b"\0" + r for r in rows)
    ihdr = struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, 0)
    open(d + "/" + name, "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra +
                                     chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
png("rgb.png", 2, 8, [rgb[y * w * 3:(y + 1) * w * 3] for y in range(h)])
png("grey.png", 0, 8, [grey[y * w:(y + 1) * w] for y in range(h)])
png("rgba.png", 6, 8, [b"".join(rgb[(y * w + x) * 3:(y * w + x) * 3 + 3] + bytes([x * 20]) for x in range(w)) for y in range(h)])
plte = b"\0\0\0\xff\0\0\0\xff\0\0\0\xff"
def chunk(t, b):
    return struct.pack(">I", len(b)) + t + b + struct.pack(">I", zlib.crc32(t + b))
png("pal.png", 3, 2, [bytes([0x1B, 0x1B, 0x1B]) for y in range(h)], chunk(b"PLTE", plte) + chunk(b"tRNS", b"\x80"))
def bmp(name, bits, rows, palette=b""):
    stride = (w * bits + 31) // 32 * 4
    data = b"".join(r.ljust(stride, b"\0") for r in reversed(rows))
    off = 54 + len(palette)
    head = b"BM" + struct.pack("<IHHI", off + len(data), 0, 0, off)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 0, len(data), 2835, 2835, len(palette) // 4, 0)
    open(d + "/" + name, "wb").write(head + info + palette + data)
bmp("rgb.bmp", 24, [bytes(rgb[(y * w + x) * 3 + 2 - c] for x in range(w) for c in range(3)) for y in range(h)])
bmp("rgbx.bmp", 32, [bytes(v for x in range(w) for v in (rgb[(y * w + x) * 3 + 2], rgb[(y * w + x) * 3 + 1], rgb[(y * w + x) * 3], 255)) for y in range(h)])
bmp("bw.bmp", 1, [bytes([0xAA, 0x50]) for y in range(h)], b"\0\0\0\0\xff\xff\xff\0")
PY
cjpeg -quality 80 "$tmp/rgb.ppm" > "$tmp/rgb.jpg"
cjpeg -quality 80 "$tmp/grey.pgm" > "$tmp/grey.jpg"
cjpeg -progressive "$tmp/rgb.ppm" > "$tmp/prog.jpg"
opj_compress -n 2 -i "$tmp/rgb.ppm" -o "$tmp/rgb.jp2" > /dev/null
opj_compress -n 2 -i "$tmp/grey.pgm" -o "$tmp/grey.j2k" > /dev/null
ppm2tiff "$tmp/rgb.ppm" "$tmp/rgb.tif"
ppm2tiff "$tmp/grey.pgm" "$tmp/grey.tif"
ppm2tiff "$tmp/bw.pbm" "$tmp/bw.tif"
tiffcp -c lzw "$tmp/rgb.tif" "$tmp/lzw.tif"
tiffcp -c zip "$tmp/grey.tif" "$tmp/zip.tif"
tiffcp -c g4 "$tmp/bw.tif" "$tmp/g4.tif"
tiffcp -c jpeg "$tmp/rgb.tif" "$tmp/jpeg.tif"

# fuzz_imagefeed: filter byte (0 DCT, 1 JPX, 2 JBIG2's stand-in PBM), shape byte.
n=0
for f in rgb.jpg grey.jpg prog.jpg; do
    { printf '\0\204'; cat "$tmp/$f"; } > "$out/imagefeed/dct-$f"
done
for f in rgb.jp2 grey.j2k; do { printf '\1\204'; cat "$tmp/$f"; } > "$out/imagefeed/jpx-$f"; done
{ printf '\2\17'; cat "$tmp/bw.pbm"; } > "$out/imagefeed/jbig2-bw.pbm"

# fuzz_imagefile: reader byte (0 PNG, 1 BMP, 2 JPEG, 3 TIFF, 4 TIFF into PDF,
# 5 and above modulo 6 placed on a page: 5 free, octal 43 fitted into a
# rectangle).
for f in rgb.png rgba.png grey.png pal.png; do prefix 0 "$tmp/$f" "$out/imagefile/png-$f"; done
for f in rgb.bmp rgbx.bmp bw.bmp; do prefix 1 "$tmp/$f" "$out/imagefile/bmp-$f"; done
for f in rgb.jpg grey.jpg prog.jpg; do prefix 2 "$tmp/$f" "$out/imagefile/jpeg-$f"; done
for f in rgb.tif lzw.tif zip.tif g4.tif jpeg.tif; do
    prefix 3 "$tmp/$f" "$out/imagefile/tiff-$f"
    prefix 4 "$tmp/$f" "$out/imagefile/tiffpdf-$f"
done
for f in rgba.png rgb.bmp rgb.jpg g4.tif; do
    prefix 5 "$tmp/$f" "$out/imagefile/place-$f"
    prefix 43 "$tmp/$f" "$out/imagefile/placefit-$f"
done

# fuzz_cmap: use byte 7 (encoding and both ToUnicode maps) or 6 (ToUnicode
# only) before the ToUnicode maps of the sample files and the predefined CMaps.
for pdf in "$corpus"/*.pdf; do
    base=$(basename "$pdf" .pdf)
    qpdf --show-xref "$pdf" 2>/dev/null > /dev/null || continue
    for id in $(qpdf --json --json-key=qpdf "$pdf" 2>/dev/null |
                grep -o '"/ToUnicode": "[0-9]* 0 R"' | grep -o '[0-9]* 0 R' | cut -d' ' -f1 |
                sort -un | head -3); do
        qpdf --show-object="$id" --filtered-stream-data "$pdf" > "$tmp/tu" 2>/dev/null || continue
        prefix 6 "$tmp/tu" "$out/cmap/tounicode-$base-$id"
    done
done
for name in Identity-H 90ms-RKSJ-H KSC-EUC-H; do
    f=$(readlink -f "$here/resources/cmaps/$name" 2>/dev/null || true)
    [ -f "$f" ] && prefix 7 "$f" "$out/cmap/predefined-$name"
done

# fuzz_render: device byte (0 RGB, 1 grey, 2 one-bit, 3 CMYK, 4 BGR plus
# 255, 5 RGB plus 255) before the sample files of up to 300 KB.
i=0
for pdf in "$corpus"/*.pdf; do
    [ "$(stat -c %s "$pdf")" -le 307200 ] || continue
    prefix "$((i % 6))" "$pdf" "$out/render/$(basename "$pdf")"
    i=$((i + 1))
done

# Wide lines with each cap and join, and dash patterns (corners, curves,
# dots, a scaled pattern), on each device; qpdf writes the cross-reference
# table.
strokes="0 G 4 w [3 2] 0 d 10 10 m 30 10 l S [3 2] 4 d 10 30 m 30 30 l S [] 0 d
6 w 0 J 50 10 m 80 10 l S 1 J 50 30 m 80 30 l S 2 J 50 50 m 80 50 l S
0 j 100 10 m 112 10 l 112 22 l S 1 j 130 10 m 142 10 l 142 22 l S
2 j 160 10 m 172 10 l 172 22 l S 0 j 100 50 m 112 50 l 100.7 54.1 l S
1 J 1 j [8 3 1 3] 2 d 12 w 20 80 m 60 120 80 60 120 100 c 150 140 l h S
2 J 0 j 10 w [0 6] 0 d 20 150 m 180 150 l S
q 3 w 2 0 0 0.5 0 0 cm [5 1] 0 d 20 400 m 90 300 l 100 380 l h S Q"
printf '%%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >> endobj
4 0 obj << /Length %d >> stream\n%s\nendstream endobj
trailer << /Size 5 /Root 1 0 R >>\n%%%%EOF\n' "${#strokes}" "$strokes" > "$tmp/strokes-raw.pdf"
qpdf "$tmp/strokes-raw.pdf" "$tmp/strokes.pdf" 2>/dev/null || [ -s "$tmp/strokes.pdf" ]
for d in 0 1 2 3 4 5; do prefix "$d" "$tmp/strokes.pdf" "$out/render/strokes-$d.pdf"; done

# Anti-aliased clips (a triangle, an even-odd ring of one sub-path) around
# solid strokes with curves, joins and crossing sub-paths, on each device.
clips="q 20 20 m 180 20 l 100 180 l h W n 0 0 1 RG 3 w 1 j 10 10 m 190 190 l 190 10 l S Q
q 10 10 m 190 10 l 190 190 l 10 190 l 10 10 l 50 50 l 150 50 l 150 150 l 50 150 l 50 50 l h W* n
1 0 0 RG 8 w 0 j 20 100 m 100 30 180 170 100 190 c S Q
0.5 w 0 1 0 RG 15 15 m 185 185 l 15 185 m 185 15 l S"
printf '%%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >> endobj
4 0 obj << /Length %d >> stream\n%s\nendstream endobj
trailer << /Size 5 /Root 1 0 R >>\n%%%%EOF\n' "${#clips}" "$clips" > "$tmp/clips-raw.pdf"
qpdf "$tmp/clips-raw.pdf" "$tmp/clips.pdf" 2>/dev/null || [ -s "$tmp/clips.pdf" ]
for d in 0 1 2 3 4 5; do prefix "$d" "$tmp/clips.pdf" "$out/render/clips-$d.pdf"; done

# Type 3 text: coloured and uncoloured glyphs, an even-odd ring, an
# image-mask glyph, a glyph showing text in its own font and one painting a
# form, filled, stroked and clipping, on each device.
python3 - "$tmp/type3-raw.pdf" <<'PY'
import sys
procs = [b"500 0 d0 1 0 0 rg 50 50 400 400 re f",
         b"500 0 0 0 500 500 d1 50 50 m 450 50 l 250 450 l f",
         b"500 0 0 0 500 500 d1 50 50 400 400 re 150 150 200 200 re f*",
         b"500 0 0 0 500 500 d1 q 400 0 0 400 50 50 cm BI /IM true /W 8 /H 8 /BPC 1 /F /AHx "
         b"ID 0F0F0F0FF0F0F0F0> EI Q",
         b"500 0 0 0 500 500 d1 BT /T3 500 Tf (a) Tj ET 0 0 200 200 re f",
         b"500 0 0 0 500 500 d1 /Fm Do"]
content = (b"BT /T3 24 Tf 0 0 1 rg 20 150 Td (abcdef) Tj ET BT /T3 9.5 Tf 1 Tr 20 100 Td (abcd) Tj ET "
           b"BT /T3 30 Tf 7 Tr 20 40 Td (bc) Tj ET 0 1 0 rg 0 0 200 200 re f")
objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /T3 5 0 R >> >> /Contents 4 0 R >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 500 500] /FontMatrix [0.001 0 0 0.001 0 0] "
        b"/CharProcs << /a 6 0 R /b 7 0 R /c 8 0 R /d 9 0 R /e 10 0 R /f 11 0 R >> "
        b"/Encoding << /Differences [97 /a /b /c /d /e /f] >> /FirstChar 97 /LastChar 102 "
        b"/Widths [550 550 550 550 550 550] /Resources << /Font << /T3 5 0 R >> /XObject << /Fm 12 0 R >> >> >>"]
objs += [b"<< /Length %d >>\nstream\n" % len(p) + p + b"\nendstream" for p in procs]
objs.append(b"<< /Type /XObject /Subtype /Form /BBox [0 0 500 500] /Resources << /XObject << /Fm 12 0 R >> >> "
            b"/Length 6 >>\nstream\n/Fm Do\nendstream")
out = b"%PDF-1.4\n"
for i, o in enumerate(objs):
    out += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
out += b"trailer << /Size %d /Root 1 0 R >>\n%%%%EOF\n" % (len(objs) + 1)
open(sys.argv[1], "wb").write(out)
PY
qpdf "$tmp/type3-raw.pdf" "$tmp/type3.pdf" 2>/dev/null || [ -s "$tmp/type3.pdf" ]
for d in 0 1 2 3 4 5; do prefix "$d" "$tmp/type3.pdf" "$out/render/type3-$d.pdf"; done

# fuzz_command: command documents using the built commands.
c=0
seed() { c=$((c + 1)); printf '%s' "$1" > "$out/command/seed-$c.xml"; }
# The text box commands, the text export and the root text steps.
seed '<ZadevOdediz><Output><File>out.pdf</File><SizeToGalley Gap="5" Multiple="100"/><LineCount/></Output><Commands><Command Name="Export Text" LineByLine="true" ParaAttributes="true" ParaByPara="true" TextAlignment="true"/><Command Name="Export Text Align"/><Command Name="Link Galleys"><Links gids="2 1"/></Command><Command Name="Set Para Attribs" OID="A-d"><LineIndex>0</LineIndex><Leading>10</Leading><LeadingMode>Auto</LeadingMode></Command><Command Name="Set Object BBox" OID="A-d"><BBox><Left>10</Left><Top>300</Top><Right>200</Right><Bottom>10</Bottom></BBox></Command></Commands></ZadevOdediz>'
seed '<ZadevOdediz><Commands><Command Name="Export Text"/><Command Name="Add Fields" RemoveExisting=""><Field id="7"><Col>#FF0000</Col><EditType>Text</EditType><CalloutName>n</CalloutName><Control>None</Control><Align>Left</Align><ReflowMode>Reflow</ReflowMode><Span><Start><OID>A-d</OID><Line>0</Line><Char>0</Char></Start><End><OID>A-d</OID><Line>0</Line><Char>3</Char></End></Span><Description>d</Description></Field></Command><Command Name="Export Text" LineByLine="true"/></Commands></ZadevOdediz>'
seed '<ZadevOdediz><Output><File>out.pdf</File></Output><AddParagraphStructure><PageNum>1</PageNum></AddParagraphStructure><SaveText><Para><PageNum>1</PageNum><ParaID>P1</ParaID><String>a</String><String>b</String></Para></SaveText><DocumentInfo><NumPages/><PageSize><PageNum>2</PageNum></PageSize><TextAtLocation><PageNum>1</PageNum><X>100</X><Y>700</Y></TextAtLocation><ImageBBoxes/></DocumentInfo></ZadevOdediz>'
seed '<ZadevOdediz><Commands><Command Name="Num Pages"/><Command Name="Page BBox"/></Commands></ZadevOdediz>'
seed '<ZadevOdediz><Commands><Command Name="Crop"><StartPage>1</StartPage><EndPage>2</EndPage><Left>10</Left><Top>20</Top></Command><Command Name="Extract Page"><StartPage>1</StartPage><EndPage>1</EndPage><File>one.pdf</File></Command></Commands></ZadevOdediz>'
seed '<ZadevOdediz><Output><File>out.pdf</File><DoOptimise>true</DoOptimise></Output><Commands><Command Name="Delete Page"><StartPage>2</StartPage><EndPage>2</EndPage></Command><Command Name="Rotate Pages"><Angle>90</Angle></Command></Commands></ZadevOdediz>'
seed '<ZadevOdediz><Commands><Command Name="Dump Meta" Key="Title"/><Command Name="Set Meta" Key="Title">New &amp; title</Command><Command Name="Dump All Meta" Format="%Y-%m-%d"/></Commands></ZadevOdediz>'
seed '<ZadevOdediz><Commands><Command Name="Export Bookmarks"><File>marks.xml</File></Command><Command Name="Import Bookmarks"><File>marks.xml</File></Command></Commands></ZadevOdediz>'
seed '<ZadevOdediz><Output><File>locked.pdf</File></Output><Commands><Command Name="Security"><UserPassword>u</UserPassword><OwnerPassword>o</OwnerPassword><Encryption>AES128</Encryption></Command><Command Name="Dump Security"/><Command Name="Check Password"><Password>u</Password></Command></Commands></ZadevOdediz>'
seed '<ZadevOdediz><Commands><Command Name="Set BBox"><Box>CropBox</Box><Left>0</Left><Bottom>0</Bottom><Right>300</Right><Top>400</Top></Command><Command Name="Horizontal Flip"/><Command Name="Doc Fields"/><Command Name="Exit"/></Commands></ZadevOdediz>'
seed '<ZadevOdediz><Input><NewDocument><Pages>2</Pages></NewDocument></Input><Commands><Command Name="Num Pages"/></Commands><Post><Delete><File>nothing.txt</File></Delete></Post></ZadevOdediz>'
seed '<ZadevOdediz><Commands><Command Name="Join" Sort="false"><Output>joined.pdf</Output><File>in.pdf</File><File>in.pdf</File></Command><Command Name="Join" Password="pw"><Output>all.pdf</Output><FilePattern>*.pdf</FilePattern><Recurse/></Command></Commands></ZadevOdediz>'
seed '<ZadevOdediz><Output><File>out.pdf</File></Output><Commands><Command Name="Insert Page"><File>in.pdf</File><PageNum>2</PageNum><InsertPageNum>1</InsertPageNum></Command><Command Name="Insert Page"><PageNum>1</PageNum><Before/><PageCount>2</PageCount></Command><Command Name="Optimise"><Input>out.pdf</Input><Output>opt.pdf</Output></Command><Command Name="ImageToPDF"><ImagePath>in.pdf</ImagePath></Command></Commands></ZadevOdediz>'
seed '<ZadevOdediz><Output><File>out.pdf</File></Output><Document><DeletePage><PageNum>2</PageNum></DeletePage><PDFInsert><File>in.pdf</File><InsertPageNum>All</InsertPageNum></PDFInsert><AddNewPage><PageNum>LastPage</PageNum><PageCount>1</PageCount></AddNewPage><SetBBox Name="TrimBox"><PageNum>1</PageNum><Left>10</Left><Top>500</Top><Right>300</Right><Bottom>20</Bottom></SetBBox></Document><Commands><Command Name="Num Pages"/></Commands></ZadevOdediz>'
seed '<ZadevOdediz><Output><File>out.pdf</File></Output><Commands><Command Name="Impose Booklet"><Pages>4 1 2 3 </Pages><Pages>-1 3 </Pages><Margin><Top>10</Top><Left>10</Left><Bottom>10</Bottom><Right>10</Right><Border>1</Border></Margin></Command></Commands></ZadevOdediz>'
seed '<ZadevOdediz><Output><File>out.pdf</File></Output><Commands><Command Name="Impose Booklet"><PagesPerBooklet>1</PagesPerBooklet><Duplex/><SinglePage>2</SinglePage></Command></Commands></ZadevOdediz>'
seed '<ZadevOdediz><Input><NewDocument Width="842" Height="595"/></Input><Output><File>out.pdf</File></Output><Commands><Command Name="Impose Files"><File>in.pdf</File><File>in.pdf</File><NumPages>1</NumPages></Command><Command Name="Impose PDF"><PagesPerSheet>4</PagesPerSheet><Layout>TopToLeft</Layout><NumOutputPages>2</NumOutputPages><Margin><Top>5</Top><Left>5</Left><Bottom>5</Bottom><Right>5</Right></Margin></Command></Commands></ZadevOdediz>'
seed '<ZadevOdediz><Info/><Version/><Commands><Command Name="Info"/><Command Name="Version"/><Command Name="Document Contains Text"><StartPage>2</StartPage><EndPage>3</EndPage></Command><Command Name="Has Locked Objects"><RestrictTo>O</RestrictTo></Command></Commands></ZadevOdediz>'
seed '<ZadevOdediz><Commands><Command Name="Set State"><DoTabs>true</DoTabs><DeleteTextClips>1</DeleteTextClips><IncludeCroppedText>false</IncludeCroppedText><DoColumns>t</DoColumns></Command><Command Name="Set Doc Features"><IgnoreText>true</IgnoreText><ParaGaps>false</ParaGaps><ListBreaks>false</ListBreaks></Command><Command Name="Document Contains Text"/></Commands></ZadevOdediz>'
seed '<ZadevOdediz><DeleteFiles><Dir>.</Dir><FilePattern>.XML</FilePattern></DeleteFiles><Commands><Command Name="Join"><Output>j.pdf</Output><File>in.pdf</File></Command><Command Name="Unzip"><From>in.pdf</From><To>unpacked</To></Command></Commands></ZadevOdediz>'
# Find and replace, and the Data section (tokens between braces: "[" keeps
# a document from running).
seed '<ZadevOdediz><Output><File>out.pdf</File></Output><Commands><Command Name="Replace Text"><MatchCase>true</MatchCase><WholeWords>true</WholeWords><Replace><From><Text>page</Text></From><To><Text>leaf</Text></To></Replace><Replace><From><Text>Third</Text><FontSize>14</FontSize></From><To><Text>Last one</Text><FontWeight>bold</FontWeight></To><Reflow>Line</Reflow><Alignment>Center</Alignment></Replace></Command></Commands></ZadevOdediz>'
seed '<ZadevOdediz><Output><File>out.pdf</File></Output><Commands><Command Name="Replace Text"><UseRegExp>true</UseRegExp><Fitting><Shrink><FontSize Min="0.5" Max="2">true</FontSize></Shrink><VAlignment>Full</VAlignment><Mode>Gentle</Mode></Fitting><Replace><From><Text>(S|s)econd (p)age</Text></From><To><Text>Some place</Text></To></Replace><ReplaceProperties/></Command><Command Name="Replace Hyperlinks"><Replace><From><Text>.com</Text></From><To><Text>.org</Text></To></Replace></Command><Command Name="Replace Properties"><Replace><From><Text>e</Text></From><To><Text>E</Text></To></Replace></Command></Commands></ZadevOdediz>'
seed '<ZadevOdediz><Output><File>out.pdf</File></Output><Data><Replace Reflow="Para" Align="Full"><From>words</From><To>{name} and {row}</To></Replace><Replace StartToken="{" EndToken="}" MatchCase="false"><Text Token="name" Align="Center">Ann</Text><Text Token="row" Repeat="Next">a</Text><Text Token="row" Repeat="End">b</Text><Text Token="row" Repeatable="true"><b>c</b></Text></Replace></Data></ZadevOdediz>'
seed '<ZadevOdediz><Data><File>template.xml</File><Replace StartToken="{" EndToken="}"/><ImageReplace><ImagePath>pic.png</ImagePath></ImageReplace><ObjectReplace/></Data></ZadevOdediz>'
seed '<ZadevOdediz><Output><File>out.pdf</File></Output><Data><ImageReplace><Image Name="logo">in.pdf</Image><image0-0></image0-0></ImageReplace><ObjectReplace><Object Name="box">in.pdf</Object></ObjectReplace></Data></ZadevOdediz>'
# The font commands: listings, subsetting and consolidation of the
# document's standard fonts, and the font check against the input itself.
seed '<ZadevOdediz><Commands><Command Name="Doc Fonts" subsets="true" ListChars="true" uids="true"/><Command Name="Doc Fonts"/><Command Name="Disc Fonts" ListChars="true"/><Command Name="UniGidMaps"/></Commands></ZadevOdediz>'
seed '<ZadevOdediz><Output><File>out.pdf</File></Output><Commands><Command Name="SubsetDocFonts"><Font><Name>Helvetica</Name><UID>None</UID><CharMap>65-90</CharMap></Font><Font><Name>Times-Bold</Name><UID>None</UID><CharMap>None</CharMap></Font></Command><Command Name="ConsolidateFonts"><Font>Helvetica</Font><Font>Times-Bold</Font></Command></Commands></ZadevOdediz>'
seed '<ZadevOdediz><Output><File>out.pdf</File><FontCheck><Fonts CharsetPDF="in.pdf" BoldItalic="1"/><ColourSpace/></FontCheck></Output><Commands><Command Name="Font Check"><Fonts CharsetPDF="in.pdf" Fields="t" StartToken="{" EndToken="}"/></Command></Commands></ZadevOdediz>'
# Placed content: pages of the input, shapes, text, watermarks and tiles,
# headers and footers, and the Manifest section.
seed '<ZadevOdediz><Output><File>out.pdf</File></Output><Commands><Command Name="Paste PDF"><File>in.pdf</File><SrcPageNum>2</SrcPageNum><Left>50</Left><Top>500</Top><Width>200</Width><Height>100</Height><Scale>Fit</Scale><XTolerance>5</XTolerance><Ungrouped/><StartPage>1</StartPage><EndPage>2</EndPage></Command><Command Name="Place PDF"><File>in.pdf</File><Left>10</Left><Top>300</Top><Width>100</Width><Height>50</Height><Scale>Stretch</Scale><Rotate>90</Rotate></Command><Command Name="Place Rapid"><File>in.pdf</File><PlaceBBox>Media</PlaceBBox><Opacity>50</Opacity></Command></Commands></ZadevOdediz>'
seed '<ZadevOdediz><Output><File>out.pdf</File></Output><Commands><Command Name="Draw"><Type>Ellipse</Type><Left>10</Left><Top>100</Top><Width>50</Width><Height>20</Height><FillColour col1="255" col2="0" col3="0"/><StrokeWidth>2</StrokeWidth></Command><Command Name="Draw Objects"><Draw><Type>Poly</Type><Point X="10" Y="10"/><Point X="90" Y="10"/><Point X="50" Y="60"/><Close>False</Close><StrokeColour col1="0"/></Draw><Draw><Type>Line</Type><Point X="1" Y="1"/><Point X="500" Y="700"/><StrokeColour col1="0" col2="0" col3="0" col4="255"/></Draw></Command><Command Name="Place Text"><Left>50</Left><Top>400</Top><Right>300</Right><Bottom>300</Bottom><String>Boxed words</String><FontName>Helvetica</FontName><Size>12</Size><Align>Full</Align></Command><Command Name="Place Text"><Left>500</Left><Top>700</Top><Contents>At a point</Contents><FontName>Helvetica</FontName><Size>9</Size><Align>Right</Align></Command></Commands></ZadevOdediz>'
seed '<ZadevOdediz><Output><File>out.pdf</File></Output><Commands><Command Name="Watermark"><File>in.pdf</File><PageNumIn>3</PageNumIn><Opacity>30</Opacity><PlaceAtBack/></Command><Command Name="Watermark"><File>in.pdf</File><Tile top="5" left="7"/></Command><Command Name="Place Image"><File>in.pdf</File><Left>10</Left><Top>200</Top><Width>50</Width><Height>50</Height><CurrentPage>2</CurrentPage></Command></Commands></ZadevOdediz>'
seed '<ZadevOdediz><Output><File>out.pdf</File></Output><Commands><Command Name="Add HeaderFooter"><FillColour col1="0"/><Size>9</Size><Margin><Top>10</Top><Left>10</Left><Bottom>10</Bottom><Right>10</Right></Margin><PageNumFormat><StartNumber>5</StartNumber><FormatStr>Page %03d</FormatStr></PageNumFormat><BatesFormat><NumDidgets>6</NumDidgets><StartNumber>100</StartNumber><Prefix>AB</Prefix></BatesFormat><RestrictTo>O</RestrictTo><Header><Position>TopLeft</Position><Text>PAGENUM</Text></Header><Header><Position>Bottom</Position><Text>BATES of PAGECOUNT</Text></Header></Command></Commands></ZadevOdediz>'
seed '<ZadevOdediz><Output><File>out.pdf</File></Output><Manifest><PDFPlace Name="a"><File>in.pdf</File><PageNumOut>2</PageNumOut><Left>50</Left><Top>500</Top><Width>200</Width><Height>100</Height><Scale>Fit</Scale><YTolerance>20</YTolerance><Crop><Left>0</Left><Top>50</Top><Right>50</Right><Bottom>0</Bottom></Crop></PDFPlace><DrawRect Name="b"><PageNum>3</PageNum><Left>10</Left><Top>100</Top><Width>50</Width><Height>20</Height><StrokeColour col1="255" col2="0" col3="0"/></DrawRect><Text Name="c"><PageNum>1</PageNum><Left>300</Left><Top>600</Top><String>Manifest text</String><FontName>Helvetica</FontName><Size>11</Size><Align>Centre</Align></Text></Manifest></ZadevOdediz>'
# Rendering and conversion: renders of pages and root Render elements,
# downsampling, black pages, PDF/A, comparison, page scaling and outlines.
seed '<ZadevOdediz><Output><File>out.pdf</File><Scale>50</Scale><OutlineFonts/></Output><Commands><Command Name="Render" FileFormat="png"><StartPage>1</StartPage><EndPage>2</EndPage><Width>60</Width><Height>-1</Height><File>p.png</File></Command><Command Name="Render"><IgnoreRotation/><Patch><Left>0</Left><Top>90</Top><Right>90</Right><Bottom>0</Bottom></Patch><Scale ScaleMode="max">40</Scale><File>p.jpg</File></Command></Commands><Render FileFormat="bmp" Name="r"><PageNum>2</PageNum><BBox>MediaBox</BBox><Scale>10</Scale><File>r.bmp</File></Render><Render FileFormat="tif"><ShowEdits/><Transparent>true</Transparent><DPI>30</DPI><SmoothRez>20</SmoothRez><Scale>5</Scale><File>r.tif</File></Render></ZadevOdediz>'
seed '<ZadevOdediz><Output><File>out.pdf</File></Output><Commands><Command Name="Downsample Images"><Image type="colour"><DPI above="100"/><NewDPI>50</NewDPI><Format>jpeg</Format><JPEGQuality>50</JPEGQuality><ConvertToGreyScale/></Image><Image type="mono"><Format>CCITT4</Format></Image><RemoveAllHiddenImageData/></Command><Command Name="Convert To Black"><StartPage>2</StartPage></Command><Command Name="Convert PDF/A"><Type>pdf/a-1b</Type></Command></Commands></ZadevOdediz>'
seed '<ZadevOdediz><Commands><Command Name="Compare"><File>in.pdf</File><Output>cmp.pdf</Output></Command><Command Name="Convert PDF/A"><Type>PDF/A-1B</Type></Command></Commands></ZadevOdediz>'
seed '<ZadevOdediz><Output><File>out.pdf</File></Output><Document><FieldGeom/></Document><Commands><Command Name="Field BBox"><StartPage>1</StartPage></Command><Command Name="Doc Fields"/><Command Name="Replace Fielded Text" MatchCase="false"><Token Start="{" End="}"/><Control Reflow="Line" Align="Center"/><Text Token="row" Repeatable="true">a</Text><Text Token="row" Repeatable="true">b</Text><Text Token="name">Ann</Text></Command></Commands></ZadevOdediz>'
seed '<ZadevOdediz><Output><File>out.pdf</File></Output><Commands><Command Name="Generate Fielded XML"><File>fielded.xml</File><Token Start="{" End="}"/></Command><Command Name="Replace Named Images"><Template>in.pdf</Template><Image Name="logo">in.pdf</Image></Command><Command Name="Replace Named Images"><Image Name="logo"></Image></Command></Commands></ZadevOdediz>'
# Translation: export, import of a file made to match, machine translation
# against the refusing loopback port, the service's languages.
seed '<ZadevOdediz><Output><File>out.pdf</File></Output><Commands><Command Name="Translate Export"><File>t.xml</File><StartPage>1</StartPage><EndPage>2</EndPage><FIDOffset>5</FIDOffset><Ligatures>T</Ligatures><MarkedContent/></Command><Command Name="Translate Import"><File>t.xml</File><TargetLang>de</TargetLang><DocUid>u</DocUid><TarvoStr name="a">b</TarvoStr><Quillmate/><AutoSubstitute/><AutoFit/><Substitute font="Helvetica" uid="u1">Times-Bold</Substitute><UniGidMap font="Helvetica" uid="u1">1:2:65</UniGidMap></Command></Commands></ZadevOdediz>'
seed '<ZadevOdediz><Commands><Command Name="Translate Import"><File>in.xml</File><IgnoreFlightCheck/><LaxMode/><ResetLetterSpacing/><ResetHozScale/><SubstituteAllChars/><MissingFont>Helvetica</MissingFont><HelveticaArial>false</HelveticaArial><Fitting><Mode>Gentle</Mode></Fitting></Command></Commands></ZadevOdediz>'
seed '<ZadevOdediz><Commands><Command Name="Get MT Languages"><MTInfo><key>k</key><host>127.0.0.1:9</host></MTInfo></Command><Command Name="Translate Auto"><MTInfo><key>k</key><host>127.0.0.1:9</host></MTInfo><TargetLang>de</TargetLang><SourceLang>en</SourceLang></Command></Commands></ZadevOdediz>'
# fuzz_analyse: a feature word (four bytes, low first) and the table-box
# byte before page content.
a=0
aseed() { a=$((a + 1)); { printf "$1"; printf '%s' "$2"; } > "$out/analyse/seed-$a"; }
aseed '\001\004\164\000\000' 'BT /F1 12 Tf 50 700 Td (Title) Tj /F4 10 Tf 0 -20 Td (Body text here) Tj 0 -12 Td [(Spaced) -300 (word)] TJ ET'
aseed '\100\004\000\000\000' 'BT /F1 10 Tf 50 500 Td (same) Tj ET BT /F1 10 Tf 50 500 Td (same) Tj ET BT /F2 9 Tf 300 400 Td <00410042> Tj ET'
aseed '\000\040\000\010\000' 'q 0 1 -1 0 300 100 cm BT /F3 20 Tf (aaa) Tj ET Q BT 1 0 0 rg /F4 3 Tf 5 5 Td ( ) Tj ET'
aseed '\000\000\100\001\000' 'BT /F1 10 Tf 3 Tr 20 780 Td (hidden) Tj 0 Tr 2 0 0 2 0 0 Tm (scaled) Tj ET'
# Galleys: two columns of paragraphs, a drop cap, a line split over two
# galleys, footnote numbers.
aseed '\001\004\164\000\000' 'BT /F4 10 Tf 50 700 Td (Left column first.) Tj 0 -12 Td (It goes on.) Tj 0 -25 Td (Next paragraph.) Tj ET BT /F4 10 Tf 320 700 Td (Right column.) Tj 0 -12 Td (More text.) Tj ET'
aseed '\001\004\164\000\000' 'BT /F4 10 Tf 72 700 Td (he story begins) Tj 0 -12 Td (and goes on) Tj -22 -12 Td (and reaches the margin.) Tj /F4 30 Tf 0 0 Td (T) Tj ET'
aseed '\001\004\164\000\000' 'BT /F4 10 Tf 50 700 Td (A long first line that reaches far right) Tj 0 -12 Td (Hello) Tj 100 0 Td (world) Tj ET BT /F4 6 Tf 50 600 Td (12) Tj /F4 8 Tf 8 -4 Td (The footnote text) Tj ET'
# Tables: a ruled grid with a cell across two columns under the crop box,
# columns parted by white space under the upper half, a band box.
aseed '\001\004\164\000\001' '50 700 m 400 700 l 50 680 m 400 680 l 50 660 m 400 660 l 50 640 m 400 640 l S 50 700 m 50 640 l 170 700 m 170 660 l 290 700 m 290 640 l 400 700 m 400 640 l S BT /F4 10 Tf 60 685 Td (Name) Tj 120 0 Td (Size) Tj 120 0 Td (Kind) Tj -240 -20 Td (alpha) Tj 120 0 Td (12) Tj 120 0 Td (x) Tj -240 -20 Td (across both) Tj 240 0 Td (y) Tj ET'
aseed '\000\000\000\000\002' 'BT /F1 10 Tf 50 700 Td (one) Tj 200 0 Td (two) Tj -200 -14 Td (three) Tj 200 0 Td (four) Tj -200 -14 Td (a longer entry crossing) Tj ET'
aseed '\000\000\000\010\247' 'BT /F4 8 Tf 40 740 Td (a) Tj 30 0 Td (b) Tj 30 0 Td (c) Tj ET 35 735 m 35 600 l 65 735 m 65 700 l S 30 720 100 0.5 re f'
# Illustrations: curves and slanted strokes near each other, a box of four
# strokes, collinear rules, a thin filled bar, a clipped curve, text between.
aseed '\201\004\164\000\000' '50 50 m 50 80 80 80 80 50 c f 90 50 m 90 80 120 80 120 50 c f 200 300 m 250 360 l 300 300 l S 50 400 m 250 400 l S 250 400 m 250 600 l S 250 600 m 50 600 l S 50 600 m 50 400 l S BT /F4 10 Tf 60 500 Td (Inside the box) Tj ET'
aseed '\201\004\164\000\000' '20 700 m 300 700 l S 300 700 m 580 700 l S 300 100 2 300 re f q 100 100 200 200 re W n 50 50 m 150 400 250 -100 350 250 c S Q BT /F4 10 Tf 50 720 Td (Above the rule) Tj 0 -40 Td (Below the rule) Tj ET'
aseed '\201\004\164\004\000' 'q 0.5 0 0 0.5 10 10 cm 0 0 m 100 100 l 200 0 l h f Q 400 400 m 400 410 410 420 420 420 v 430 430 l S BT /F1 10 Tf 100 300 Td (Label) Tj ET'
# Stories and captions ("Article Sorting" and "Captions"): a headline over a
# byline and two columns, a picture with a caption line under it beside a
# headed column.
aseed '\061\004\164\000\000' 'BT /F4 24 Tf 50 740 Td (Big News Today) Tj ET BT /F1 10 Tf 50 702 Td (By Jane Doe) Tj ET BT /F4 10 Tf 50 690 Td 12 TL (the story goes on here with words) Tj T* (and on for a while in this column) Tj T* (until the column ends and the next) Tj ET BT /F4 10 Tf 320 690 Td 12 TL (begins at the top of the right) Tj T* (column and runs down the page) Tj ET'
aseed '\061\004\164\000\000' 'q 200 0 0 150 50 400 cm BI /W 2 /H 2 /CS /G /BPC 8 /F /AHx ID 01808001> EI Q BT /F4 9 Tf 50 388 Td (Photo: the harbour at dawn) Tj ET BT /F4 20 Tf 300 560 Td (Harbour News) Tj ET BT /F4 10 Tf 300 530 Td 12 TL (Boats came in early and the fish) Tj T* (market opened before the sun rose) Tj T* (over the water and the town) Tj ET'
# Plan inputs: 'P', then ANNOT PLAN entries over the fixed two-column page.
aseed 'P' '1Vandu Zone Box = -1, 720, 300, 600, 560;
2Vandu Order Box = 1 [720, 40, 600, 300] 2 "left";
3Vandu Table Box = 1-# [500, 40, 400, 560];'
aseed 'P' '1Vandu Zone Box = 1, 750, 0, 0, 600;
2URI = 1 [700, 50, 100, 550] "link";
3Snapshot = 1,1-,# [10, 10, 5, 20] 7'
echo "seeds in $out: $(find "$out" -type f | wc -l) files"
