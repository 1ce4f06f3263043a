// "pdfbench glyphs [--password PW] FILE" makes the FreeType face of every
// font dictionary the pages' resources name (each once, in page order) and
// prints
//   font NAME obj=N face=0|1
// then, per code (simple fonts: 32-126 with a Unicode value; CID-keyed
// fonts: the first 200 codes their ToUnicode maps),
//   c CODE U+XXXX gid=G back=B backu=U+YYYY
// G from dpFontTextCodeToFtGlyph, B the code dpFontUnicodeToCode finds for
// the Unicode value and YYYY its Unicode ("-" when none). It ends with
//   total fonts=F embedded=E faces=A alnum=L same=S
// (embedded programs, faces made for them, letters and digits with a glyph
// index above 0, and those of them that map back to a code of the same
// Unicode). Exits 1 when the file cannot be opened.
//
// The raw-font loader is not built yet, so the command attaches each
// embedded program's raw font itself: FontFile2 and FontFile3 through the
// program readers, a Type 1 FontFile as a bare Type 1 record (FreeType reads
// the bytes).
#include <cstdio>
#include <cstdlib>
#include <set>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/cmap/dpcmap.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dpfontprogram.h"
#include "dpd/font/program/dpfreetype.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/font/cmap/dpunitocode.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"

namespace {

struct GlyphWalk {
    DPDOC* doc;
    std::set<DPDict*> seen;
    int fonts = 0, embedded = 0, faces = 0, alnum = 0, same = 0;
};

DPDict* descriptorOf(DPDOC* doc, DPDict* dict) {
    DPObj* kids = dpDocDictValue(doc, dict, "DescendantFonts");
    if (kids && kids->type == DP_ARRAY && kids->u.array && kids->u.array->count > 0)
        dict = dpObjAsDict(dpDocResolve(doc, &kids->u.array->vector[0]));
    return dict ? dpObjAsDict(dpDocDictValue(doc, dict, "FontDescriptor")) : nullptr;
}

bool hasStream(DPDOC* doc, DPDict* desc, const char* key) {
    DPObj* v = dpDocDictValue(doc, desc, key);
    return v && v->type == DP_STREAM;
}

// Attaches the embedded program's raw font; answers whether there is one.
bool attachProgram(DPDOC* doc, DPFont* font, DPDict* dict) {
    DPDict* desc = descriptorOf(doc, dict);
    if (!desc) return false;
    bool ff23 = hasStream(doc, desc, "FontFile2") || hasStream(doc, desc, "FontFile3");
    bool ff1 = hasStream(doc, desc, "FontFile");
    if (!ff23 && !ff1) return false;
    if (font->rawFont) return true;
    RawFontStruct* raw = nullptr;
    if (ff23) {
        KVNErrorKeeper kept;  // a program the readers refuse is reported by face=0
        raw = dpFontProgramFromDescriptor(doc, desc, nullptr);
        if (raw && (font->kind & DP_FONT_CID_MASK))
            raw->kind = raw->kind == DP_RAW_TRUETYPE ? DP_RAW_CID_TRUETYPE : DP_RAW_CID_CFF;
    } else {
        raw = static_cast<RawFontStruct*>(calloc(1, sizeof(RawFontStruct)));
        if (raw) raw->kind = DP_RAW_TYPE1;
    }
    if (raw) dpFontSetRawFont(font, raw);
    return true;
}

// The first Unicode unit of a code; 0 when none.
int unicodeOf(DPFont* font, int code) {
    KVNErrorKeeper kept;  // an unmapped code simply has none
    ichar* text = dpFontCodeToUnicodeStr(font, code, 0);
    int u = text ? int(text[0]) : 0;
    free(text);
    return u;
}

std::set<int> mappedCodes(DPCMap* cmap) {
    std::set<int> codes;
    for (DPCMap* m = cmap; m; m = m->parent)
        for (uint32_t r = 0; r < m->recordCount && codes.size() < 200; r++)
            for (uint32_t c = m->records[r].low; c <= m->records[r].high && c <= 0xFFFF; c++) {
                codes.insert(int(c));
                if (codes.size() >= 200) break;
            }
    return codes;
}

void printCode(GlyphWalk* walk, DPFont* font, FT_FaceRec_* face, int code) {
    int u = unicodeOf(font, code);
    if (u <= 0) return;
    int gid = face ? dpFontTextCodeToFtGlyph(font, face, code, 0) : -1;
    kvnErrorClear();  // each code starts clean
    int back = dpFontUnicodeToCode(font, u, 0);
    int backu = back >= 0 ? unicodeOf(font, back) : 0;
    printf("c %d U+%04X gid=", code, unsigned(u));
    if (gid >= 0)
        printf("%d", gid);
    else
        printf("-");
    if (back >= 0)
        printf(" back=%d", back);
    else
        printf(" back=-");
    if (back >= 0 && backu > 0)
        printf(" backu=U+%04X\n", unsigned(backu));
    else
        printf(" backu=-\n");
    if (gid > 0 && u <= 0xFFFF && icisalnum(ichar(u))) {
        walk->alnum++;
        if (back >= 0 && backu == u) walk->same++;
    }
}

void printFont(GlyphWalk* walk, const char* key, DPDict* dict) {
    DPDOC* doc = walk->doc;
    unsigned obj = dpObjIdNumber(dpDictGetId(dict));
    kvnErrorClear();  // each font starts clean
    DPFont* font = dpFontLoadFromDict(doc, dict);
    walk->fonts++;
    if (!font) {
        printf("font %s obj=%u face=0 error=%d\n", key, obj, kvnErrorCode());
        return;
    }
    bool embedded = attachProgram(doc, font, dict);
    FT_FaceRec_* face = embedded ? dpFtGlyphDataCreate(doc, font) : nullptr;
    walk->embedded += embedded;
    walk->faces += face != nullptr;
    printf("font %s obj=%u face=%d\n", key, obj, face ? 1 : 0);
    if (font->kind & DP_FONT_CID_MASK) {
        for (int c : mappedCodes(font->toUnicode)) printCode(walk, font, face, c);
    } else {
        for (int c = 32; c <= 126; c++) printCode(walk, font, face, c);
    }
}

int onFont(const char* key, DPObj* value, void* user) {
    auto* walk = static_cast<GlyphWalk*>(user);
    DPDict* dict = dpObjAsDict(dpDocResolve(walk->doc, value));
    if (dict && walk->seen.insert(dict).second) printFont(walk, key, dict);
    return 0;
}

int runGlyphs(PbArgs& a) {
    if (a.args.size() != 1) return 2;
    if (!dpGetCMapsPath()[0]) {
        dpSetCMapsPath(ZV_RESOURCES_DIR "/cmaps");
        kvnErrorClear();  // the names file beside the CMaps is not needed here
    }
    DPDOC* doc = pbOpenDoc(a.args[0], a.password);
    if (!doc) return 1;
    GlyphWalk walk{doc, {}};
    for (int32_t i = 0; i < doc->pageCount; i++) {
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) {
            fprintf(stderr, "page %d: error=%d %s\n", int(i + 1), kvnErrorCode(), kvnErrorText());
            continue;
        }
        dpResDictEnumFonts(page->resources, page->pageDict, onFont, &walk);
        dpPageFree(page);
    }
    printf("total fonts=%d embedded=%d faces=%d alnum=%d same=%d\n", walk.fonts, walk.embedded,
           walk.faces, walk.alnum, walk.same);
    dpDocFree(doc);
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("glyphs", "glyphs [--password PW] FILE", runGlyphs);
