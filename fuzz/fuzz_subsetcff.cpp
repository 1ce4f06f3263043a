// Fuzz target: the bytes after the first as the CFF program of an embedded
// Identity-H CID font (CIDFontType0) on a page showing a few of its CIDs,
// or of a simple Type 1 font (Type1C) showing one-byte codes, given to the
// font subsetter. A program that loads as a simple CFF program
// is first rewritten CID-keyed (every glyph under CID = its index), so most
// inputs reach the conversion; the first byte chooses the raw bytes instead,
// the codes asked for, and keep-old-font mode. The new font's program is
// read back by FreeType; the document is then saved, opened again and its
// page's text read, and the saved font must reread as a font.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontsubset.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/font/program/dptype1cid.h"
#include "dpd/font/program/dptype1cload.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/text/dptext.h"
#include "dpd/write/dpserialise.h"
#include "fuzz/fuzzdoc.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

std::string gIn, gOut;

// The program rewritten CID-keyed, or the bytes as they are.
std::string cidProgram(DPDOC* doc, const uint8_t* data, size_t size, bool raw) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (raw) return bytes;
    KVNOwned<DPType1cFont, dpType1cFontFree> font(
        dpType1cLoadFontData(doc, data, size, "Fuzz", nullptr));
    if (!font || font->cidKeyed || font->glyphCount <= 0) return bytes;
    std::vector<DPCFFGlyphEntry> glyphs;
    for (int32_t g = 0; g < font->glyphCount && g <= 400; g++)
        glyphs.push_back({uint16_t(g), &font->charStrings[size_t(g)], 500, g});
    std::string out;
    if (dpFontWriteCIDFontBuffer(font.get(), "Fuzz", glyphs, &out) != 0) return bytes;
    return out;
}

std::string pdfWith(const std::string& program, const std::string& shown) {
    return fuzzPdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R "
         "/Resources << /Font << /F1 5 0 R >> >> >>",
         fuzzStreamObject("", "BT /F1 20 Tf 10 40 Td <" + shown + "> Tj ET"),
         "<< /Type /Font /Subtype /Type0 /BaseFont /Fuzz /Encoding /Identity-H "
         "/DescendantFonts [6 0 R] /OffDisc 1 >>",
         "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Fuzz /CIDSystemInfo << /Registry "
         "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /W [1 [600 610 "
         "620]] >>",
         "<< /Type /FontDescriptor /FontName /Fuzz /Flags 4 /FontBBox [0 -200 1000 800] "
         "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile3 8 0 R >>",
         fuzzStreamObject("/Subtype /CIDFontType0C", program)});
}

// The program as the Type1C program of a simple Type 1 font (WinAnsi
// codes) shown by the page in one-byte codes.
std::string simplePdfWith(const std::string& program, const std::string& shown) {
    std::string widths;
    for (int c = 0; c < 256; c++) widths += std::to_string(300 + c) + " ";
    return fuzzPdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R "
         "/Resources << /Font << /F1 5 0 R >> >> >>",
         fuzzStreamObject("", "BT /F1 20 Tf 10 40 Td <" + shown + "> Tj 0 20 Td [<" + shown +
                                  "> -300 <41>] TJ ET"),
         "<< /Type /Font /Subtype /Type1 /BaseFont /Fuzz /Encoding /WinAnsiEncoding /FirstChar 0 "
         "/LastChar 255 /Widths [" +
             widths + "] /FontDescriptor 7 0 R >>",
         "<< >>",
         "<< /Type /FontDescriptor /FontName /Fuzz /Flags 32 /FontBBox [0 -200 1000 800] "
         "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile3 8 0 R >>",
         fuzzStreamObject("/Subtype /Type1C", program)});
}

// Every glyph of the font's program loads in FreeType (a program the
// subsetter wrote must open).
void readBack(DPDOC* doc, DPFont* font, bool written) {
    static FT_Library library = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l)) abort();
        return l;
    }();
    DPStream* s = font && font->dict ? dpFontGetFontFileStream(doc, font->dict) : nullptr;
    std::vector<uint8_t> bytes;
    if (!s || !dpFontStreamBytes(s, &bytes)) return;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, bytes.data(), FT_Long(bytes.size()), 0, &face)) {
        if (written) abort();
        return;
    }
    for (FT_Long g = 0; g < face->num_glyphs && g < 4096; g++)
        FT_Load_Glyph(face, FT_UInt(g), FT_LOAD_NO_SCALE);
    FT_Done_Face(face);
}

// The page's text and fonts of the saved file.
void reread() {
    DPDOC* doc = dpDocOpen(gOut.c_str(), nullptr, 0);
    if (!doc) {
        kvnErrorClear();
        return;
    }
    if (DPPage* page = dpDocGetPage(doc, 0)) {
        int status = 0;
        for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o; o = dpVisObjWalkNext(o))
            if (o->kind == DP_VIS_TEXT && dpTextGetFont(o))
                readBack(doc, dpTextGetFont(o), false);
        dpPageFree(page);
    }
    dpDocFree(doc);
    kvnErrorClear();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzStartEngine();
    gIn = fuzzScratch("subsetcff-in", "pdf");
    gOut = fuzzScratch("subsetcff-out", "pdf");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kvnErrorClear();  // each input starts clean
    if (size < 2) return 0;
    uint8_t choice = data[0];
    // The rewriting needs a document of its own for its dictionaries.
    std::string program;
    {
        std::string blank = pdfWith("", "0001");
        if (!fuzzWriteFile(gIn, blank)) return 0;
        DPDOC* scratch = dpDocOpen(gIn.c_str(), nullptr, 0);
        if (!scratch) abort();
        program = cidProgram(scratch, data + 1, size - 1, choice & 1);
        dpDocFree(scratch);
        kvnErrorClear();
    }
    // Bit 5: the raw bytes as a simple font's program, its one-byte codes
    // shown and the new font put in place through the page's text.
    bool simple = choice & 0x20;
    if (simple) program.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<uint16_t> codes = {1, 2, 3};
    if (simple) codes = {'H', 'e', 'l', 'o', 'A'};
    if (choice & 2) codes.push_back(0);
    if (choice & 4) codes.push_back(uint16_t(simple ? 0x80 + (choice & 0x7F) : 300 + choice));
    if (choice & 8) codes.push_back(simple ? 0xFF : 0xFFFF);
    std::string shown;
    for (uint16_t c : codes) {
        if (simple && c == 'A') continue;  // shown by the TJ array only
        char hex[8];
        snprintf(hex, sizeof hex, simple ? "%02X" : "%04X", c);
        shown += hex;
    }
    if (!fuzzWriteFile(gIn, simple ? simplePdfWith(program, shown) : pdfWith(program, shown)))
        return 0;
    DPDOC* doc = dpDocOpen(gIn.c_str(), nullptr, 0);
    if (!doc) {
        kvnErrorClear();
        return 0;
    }
    DPDict* dict = dpObjAsDict(dpDocGetObj(doc, dpObjIdMake(5, 0)));
    DPFont* font = dict ? dpFontLoadFromDict(doc, dict) : nullptr;
    DPSubSetFontData* req = font ? dpSubSetFontDataCreate(doc->pageCount, 1) : nullptr;
    if (req) {
        req->font = font;
        req->pageUsage[0] = 1;
        req->keepOldFont = (choice >> 4) & 1;
        for (uint16_t c : codes) dpSubSetFontDataAddCode(req, c);
        int loaderFlag = 0;
        // A failure to subset keeps the font: the call answers 0.
        if (dpTrueTypeFontLoadSubSetRf(doc, req, 0, &loaderFlag, simple ? 1 : 0, nullptr) != 0)
            abort();
        if (req->result) readBack(doc, req->result, true);
        // The font the page's resources now name.
        DPDict* page = dpObjAsDict(dpDocGetObj(doc, dpObjIdMake(3, 0)));
        DPDict* res = page ? dpObjAsDict(dpDocDictValue(doc, page, "Resources")) : nullptr;
        DPDict* fonts = res ? dpObjAsDict(dpDocDictValue(doc, res, "Font")) : nullptr;
        DPDict* now = fonts ? dpObjAsDict(dpDocDictValue(doc, fonts, "F1")) : nullptr;
        if (now && now != dict) readBack(doc, dpFontLoadFromDict(doc, now), true);
        dpSubSetFontDataFree(req, 1);
    }
    kvnErrorClear();
    if (dpDocSerialise(gOut.c_str(), doc, 0, 0, 0, 0, nullptr, 0) == 0) reread();
    dpDocFree(doc);
    kvnErrorClear();
    return 0;
}
