// "pdfbench glyphpaths --font PATH..." runs every glyph of font files
// through the charstring interpreter: Type 1 PFA or PFB files through the
// built-in Type 1 loader, OpenType CFF files through their "CFF " table,
// bare CFF programs by their header. Per file
//   file PATH glyphs=N
// then per CharStrings entry (in key order)
//   NAME adv=A bbox=X0 Y0 X1 Y1 segs=S
// (the box over every point the outline reaches, control points included;
// S the segments of the glyph), or "NAME adv=A none" for a glyph without an
// outline, or "NAME adv=A composite=BASE+ACCENT DX DY" for an accented glyph
// (the accent's offset). A file that does not load prints
// "file PATH error=CODE message".
//
// "pdfbench glyphpaths [--password PW] FILE" does the same for the Type 1 and
// CFF fonts the pages' resources name (each once): per font
//   font NAME obj=N kind=K
// then per code with a glyph name (CID-keyed fonts: per CID of the charset)
//   c CODE name=NAME adv=A ...
// with the same fields, through the glyph driver with the font's own
// encoding. Exits 1 when a file cannot be opened or read.
#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/dpbuiltinfont.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontpath.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/dptype1.h"
#include "dpd/font/program/dpcff.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

// The glyph's fields after its name: advance, then box and segments, none,
// or the composite record.
void printGlyph(const DPFontPath* fp, const DPVisObj* path) {
    printf(" adv=%g", double(fp->advance.x));
    if (!path && fp->composite) {
        const DPCompositeRecord* r = fp->composite;
        printf(" composite=%s+%s %d %d\n", dpGlyphListName(r->base), dpGlyphListName(r->accent),
               int(r->accentX - r->baseX), int(r->accentY - r->baseY));
        return;
    }
    double x = 0, y = 0, px = 0, py = 0;
    double x0 = DBL_MAX, y0 = DBL_MAX, x1 = -DBL_MAX, y1 = -DBL_MAX;
    bool pending = false;  // a move's point counts once something is drawn from it
    int segs = 0;
    auto add = [&](double ax, double ay) {
        x0 = std::min(x0, ax);
        y0 = std::min(y0, ay);
        x1 = std::max(x1, ax);
        y1 = std::max(y1, ay);
    };
    for (const DPPathSeg* s = path ? fp->segHead : nullptr; s; s = s->next) {
        segs++;
        uint32_t op = dpPathSegOp(s), n = dpPathSegCount(s);
        if (op == DP_SEG_CLOSE) continue;
        if (op == DP_SEG_MOVE) {
            x += s->coords[0];
            y += s->coords[1];
            px = x;
            py = y;
            pending = true;
            continue;
        }
        if (pending) add(px, py);
        pending = false;
        for (uint32_t i = 0; i + 1 < n; i += 2) {
            x += s->coords[i];
            y += s->coords[i + 1];
            add(x, y);
        }
    }
    if (x0 > x1) {
        printf(" none\n");
        return;
    }
    printf(" bbox=%g %g %g %g segs=%d\n", x0, y0, x1, y1, segs);
}

struct KeyList {
    std::vector<std::string> keys;
};

int collectKey(const char* key, DPObj*, void* user) {
    static_cast<KeyList*>(user)->keys.emplace_back(key);
    return 0;
}

RawFontStruct* loadFontFile(DPDOC* doc, const char* path, std::vector<uint8_t>* bytes) {
    KVNOwned<KVNBuff, kvnBufferFree> buf(kvnBufferCreateX());
    if (!buf || kvnBufferLoadFile(buf.get(), path)) return nullptr;
    if (buf->length < 4) {
        KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "%s: too short", path);
        return nullptr;
    }
    bytes->assign(buf->data, buf->data + buf->length);
    if (buf->data[0] == 0x80 || buf->data[0] == '%') {
        if (dpLoadType1FontFile(doc, path)) return nullptr;
        return dpRawFontCreateType1(doc, path);
    }
    RawFontStruct* raw = dpType1CRawFontFromData(doc, bytes->data(), bytes->size(), nullptr);
    if (raw && raw->cff && raw->cff->cidKeyed) raw->kind = DP_RAW_CID_CFF;
    return raw;
}

int runFontFiles(PbArgs& a) {
    int status = 0;
    for (const char* path : a.args) {
        DPDOC* doc = dpDocNew();
        if (!doc) return 1;
        KVN_ON_EXIT { dpDocFree(doc); };
        kvnErrorClear();  // each file starts clean
        std::vector<uint8_t> bytes;
        RawFontStruct* raw = loadFontFile(doc, path, &bytes);
        if (!raw || !raw->charStrings) {
            printf("file %s error=%d %s\n", path, kvnErrorCode(), kvnErrorText());
            status = 1;
            continue;
        }
        KVN_ON_EXIT {
            // A Type 1 record stays in the interpreter's directory; the
            // document's end does not free it.
            dpRawFontFree(raw);
        };
        KeyList list;
        dpDictEnumContents(raw->charStrings, collectKey, &list);
        printf("file %s glyphs=%zu\n", path, list.keys.size());
        DPFontPath* fp = dpFontPathCreate(nullptr, nullptr);
        if (!fp) return 1;
        for (const std::string& key : list.keys) {
            dpFontPathReset(fp);
            fp->advance = {0, 0};
            DPVisObj* path2 =
                dpType1GlyphOutline(doc, nullptr, nullptr, raw, fp, key.c_str(), nullptr);
            printf("%s", key.c_str());
            printGlyph(fp, path2);
        }
        dpFontPathFree(fp);
    }
    return status;
}

struct DocWalk {
    DPDOC* doc;
    std::set<DPDict*> seen;
    KVNChain* arena;
    DPFontPath* fp;
};

void printFont(DocWalk* walk, DPDict* dict) {
    DPDOC* doc = walk->doc;
    kvnErrorClear();  // each font starts clean
    DPFont* font = dpFontLoadFromDict(doc, dict);
    RawFontStruct* raw = font ? dpFontLoadRawFont(font, nullptr) : nullptr;
    if (!raw ||
        (raw->kind != DP_RAW_TYPE1 && raw->kind != DP_RAW_CFF && raw->kind != DP_RAW_CID_CFF))
        return;
    DPObj* base = dpDictValue(dict, "BaseFont");
    printf("font %s obj=%u kind=%d\n",
           base && base->type == DP_NAME && base->u.name ? base->u.name->text : "-",
           dpObjIdNumber(dpDictGetId(dict)), int(raw->kind));
    DPTextObj* text = dpVisObjAsText(dpVisObjCreate(walk->arena, DP_VIS_TEXT, nullptr));
    if (!text) return;
    text->font = font;
    DPFontPath* fp = walk->fp;
    if (raw->kind == DP_RAW_CID_CFF) {
        std::set<int32_t> cids(raw->cff->charset.begin(), raw->cff->charset.end());
        for (int32_t cid : cids) {
            if (cid < 0) continue;
            char key[16];
            snprintf(key, sizeof key, "%d", int(cid));
            dpFontPathReset(fp);
            fp->advance = {0, 0};
            DPVisObj* path = dpType1GlyphOutline(doc, text, font, raw, fp, key, nullptr);
            printf("c %d name=%s", int(cid), key);
            printGlyph(fp, path);
        }
        return;
    }
    for (int code = 0; code < 256; code++) {
        const char* name = font->glyphNames[code];
        if (!name) continue;
        dpFontPathReset(fp);
        fp->advance = {0, 0};
        DPVisObj* path = dpFontGetCharPath(doc, text, raw, fp, code, font->encodingKind);
        printf("c %d name=%s", code, name);
        printGlyph(fp, path);
    }
}

int onFont(const char*, DPObj* value, void* user) {
    auto* walk = static_cast<DocWalk*>(user);
    DPDict* dict = dpObjAsDict(dpDocResolve(walk->doc, value));
    if (dict && walk->seen.insert(dict).second) printFont(walk, dict);
    return 0;
}

int runGlyphPaths(PbArgs& a) {
    if (a.takeFlag("--font")) return a.args.empty() ? 2 : runFontFiles(a);
    if (a.args.size() != 1) return 2;
    DPDOC* doc = pbOpenDoc(a.args[0], a.password);
    if (!doc) return 1;
    KVNChain* arena = kvnChainCreate(4096);
    DPFontPath* fp = dpFontPathCreate(nullptr, nullptr);
    DocWalk walk{doc, {}, arena, fp};
    for (int32_t i = 0; arena && fp && i < doc->pageCount; i++) {
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) continue;
        dpResDictEnumFonts(page->resources, page->pageDict, onFont, &walk);
        dpPageFree(page);
    }
    dpFontPathFree(fp);
    kvnChainDestroy(arena);
    dpDocFree(doc);
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("glyphpaths", "glyphpaths --font PATH... | glyphpaths [--password PW] FILE",
                 runGlyphPaths);
