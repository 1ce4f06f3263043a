// "pdfbench fonts [--password PW] FILE" builds the font record of every font
// dictionary the pages' resources name (each once, in page order) and prints
//   font NAME obj=N kind=0xKK enc=E sub=S first=F last=L
// (or "font NAME obj=N error=CODE" when the record cannot be built), then
// "w CODE WIDTH" for each width entry and "g CODE GLYPH" for each code that
// has a glyph name; for a CID-keyed font "dw DW" and "cw CID WIDTH" for each
// CID its W array names. With --unicode, "u CODE HEX…" gives the Unicode
// units of each code 0-255 of a simple font that has a glyph name or a
// ToUnicode mapping, and of each code a CID-keyed font's ToUnicode maps.
// Named CMaps come from the resources tree. After each font line,
// "raw=KIND" names the program the raw-font loader found: Type1, CFF,
// TrueType, Type3, CIDType0, CIDType2, UniFont, substituted:NAME (a program
// from outside the document) or none:CODE (the error it recorded, whose text
// goes to the standard error as "raw none: TEXT"). It exits
// 1 when the file cannot be opened.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpcidfont.h"
#include "dpd/font/cmap/dpcmap.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"

namespace {

struct FontWalk {
    DPDOC* doc;
    bool unicode;
    std::set<DPDict*> seen;
};

void printUnicode(DPFont* font, int code) {
    ichar* text = dpFontCodeToUnicodeStr(font, code, 0);
    if (!text) return;
    printf("u %d", code);
    for (ichar* u = text; *u; u++) printf(" %04X", unsigned(*u));
    printf("\n");
    free(text);
}

// The codes the font's ToUnicode maps (16 bits; each once, in code order).
std::set<int> mappedCodes(DPCMap* cmap) {
    std::set<int> codes;
    for (DPCMap* m = cmap; m; m = m->parent)
        for (uint32_t r = 0; r < m->recordCount; r++)
            for (uint32_t c = m->records[r].low; c <= m->records[r].high && c <= 0xFFFF; c++)
                codes.insert(int(c));
    return codes;
}

void printUnicodes(DPFont* font) {
    std::set<int> codes = mappedCodes(font->toUnicode);
    if (!(font->kind & DP_FONT_CID_MASK))
        for (int c = 0; c < 256; c++)
            if (font->glyphNames[c]) codes.insert(c);
    for (int c : codes)
        if ((font->kind & DP_FONT_CID_MASK) || c < 256) printUnicode(font, c);
}

void printRaw(DPFont* font) {
    kvnErrorClear();  // the load's own reason is reported
    RawFontStruct* raw = dpFontLoadRawFont(font, ZV_RESOURCES_DIR "/fonts");
    if (!raw) raw = font->rawFont;  // loaded, but without FreeType data
    if (!raw) {
        printf("raw=none:%d\n", kvnErrorCode());
        fprintf(stderr, "raw none: %s\n", kvnErrorText());
        return;
    }
    if (raw->systemSubstitute) {
        DPObj* name = raw->dict ? dpDictValue(raw->dict, "FontName") : nullptr;
        const char* text = name && name->type == DP_NAME ? name->u.name->text : nullptr;
        if (!text && font->programFilePath) {
            const char* slash = strrchr(font->programFilePath, '/');
            text = slash ? slash + 1 : font->programFilePath;
        }
        printf("raw=substituted:%s\n", text ? text : "?");
        return;
    }
    switch (raw->kind) {
    case DP_RAW_TYPE1: printf("raw=Type1\n"); break;
    case DP_RAW_CFF: printf("raw=CFF\n"); break;
    case DP_RAW_TYPE3: printf("raw=Type3\n"); break;
    case DP_RAW_TRUETYPE: printf("raw=TrueType\n"); break;
    case DP_RAW_CID_CFF: printf("raw=CIDType0\n"); break;
    case DP_RAW_CID_TRUETYPE: printf("raw=CIDType2\n"); break;
    case DP_RAW_UNIFONT: printf("raw=UniFont\n"); break;
    default: printf("raw=kind%d\n", raw->kind); break;
    }
}

void printFont(DPDOC* doc, const char* key, DPDict* dict, bool unicode) {
    unsigned obj = dpObjIdNumber(dpDictGetId(dict));
    kvnErrorClear();  // each font starts clean
    DPFont* font = dpFontLoadFromDict(doc, dict);
    if (!font) {
        printf("font %s obj=%u error=%d\n", key, obj, kvnErrorCode());
        return;
    }
    printf("font %s obj=%u kind=0x%02X enc=%d sub=%d first=%d last=%d\n", key, obj, font->kind,
           font->encodingKind, font->substituted, font->firstChar, font->lastChar);
    printRaw(font);
    for (uint32_t i = 0; font->widths && i < font->widthCount; i++)
        printf("w %d %g\n", int(font->widths[i].code), double(font->widths[i].width));
    for (int c = 0; c < 256; c++)
        if (font->glyphNames[c]) printf("g %d %s\n", c, font->glyphNames[c]);
    if (unicode) printUnicodes(font);
    if (!(font->kind & DP_FONT_CID_MASK)) return;
    printf("dw %g\n", double(font->defaultWidth));
    auto** ranges = static_cast<DPWidthRange**>(font->wRanges);
    for (int32_t i = 0; ranges && i < font->wRangeCount; i++)
        for (int cid = ranges[i]->first; cid <= ranges[i]->last; cid++)
            printf("cw %d %d\n", cid, dpFontGetCIDWidth(font, cid, nullptr));
}

int onFont(const char* key, DPObj* value, void* user) {
    auto* walk = static_cast<FontWalk*>(user);
    DPDict* dict = dpObjAsDict(dpDocResolve(walk->doc, value));
    if (dict && walk->seen.insert(dict).second) printFont(walk->doc, key, dict, walk->unicode);
    return 0;
}

int runFonts(PbArgs& a) {
    bool unicode = a.takeFlag("--unicode");
    if (a.args.size() != 1) return 2;
    if (!dpGetCMapsPath()[0]) {
        dpSetCMapsPath(ZV_RESOURCES_DIR "/cmaps");
        kvnErrorClear();  // the names file beside the CMaps is not needed here
    }
    DPDOC* doc = pbOpenDoc(a.args[0], a.password);
    if (!doc) return 1;
    FontWalk walk{doc, unicode, {}};
    for (int32_t i = 0; i < doc->pageCount; i++) {
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) {
            fprintf(stderr, "page %d: error=%d %s\n", int(i + 1), kvnErrorCode(), kvnErrorText());
            continue;
        }
        dpResDictEnumFonts(page->resources, page->pageDict, onFont, &walk);
        dpPageFree(page);
    }
    dpDocFree(doc);
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("fonts", "fonts [--password PW] [--unicode] FILE", runFonts);
