// "pdfbench glyphpaths --font PATH..." runs every glyph of font files
// through the glyph builders: Type 1 PFA or PFB files through the built-in
// Type 1 loader, OpenType CFF files through their "CFF " table, bare CFF
// programs by their header (all three through the charstring interpreter),
// TrueType files through their glyf outlines. Per file
//   file PATH glyphs=N
// then per CharStrings entry (in key order), for TrueType per glyph id
// (named gid=G),
//   NAME adv=A bbox=X0 Y0 X1 Y1 segs=S
// (the box over every point the outline reaches, control points included;
// S the segments of the glyph), or "NAME adv=A none" for a glyph without an
// outline, or "NAME adv=A composite=BASE+ACCENT DX DY" for an accented glyph
// (the accent's offset). A file that does not load prints
// "file PATH error=CODE message".
//
// "pdfbench glyphpaths --unifont U+XXXX..." prints the UniFont fall-back
// glyph of each character the same way ("U+XXXX adv=0 bbox=..." in the
// file's units of 1/1024 em), drawn on the page of the blank template.
//
// "pdfbench glyphpaths [--password PW] FILE" does the same for the Type 1,
// CFF, TrueType and Type 3 fonts the pages' resources name (each once): per
// font
//   font NAME obj=N kind=K
// then per code with a glyph name (CID-keyed CFF fonts: per CID of the
// charset; CID TrueType fonts: per CID below the glyph count)
//   c CODE name=NAME adv=A ...
// with the same fields, through the glyph driver with the font's own
// encoding (TrueType: "c CODE gid=G adv=A ..."; Type 3: "c CODE name=NAME
// type3 objects=N", the objects the glyph procedure paints). Exits 1 when a
// file cannot be opened or read.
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
#include "dpd/font/dptype3.h"
#include "dpd/font/dpunifont.h"
#include "dpd/font/program/dpcff.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/font/program/dpttoutline.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

// The glyph's fields after its name: advance, then box and segments, none,
// or the composite record. With `everyPoint` a move that draws nothing
// counts too: a TrueType contour of one point (an anchor) is one of the
// glyph's points, as FreeType's control box counts it.
void printGlyph(const DPFontPath* fp, const DPVisObj* path, bool everyPoint = false) {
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
            if (everyPoint) add(px, py);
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

bool isTrueType(const uint8_t* p) {
    return (p[0] == 0 && p[1] == 1 && p[2] == 0 && p[3] == 0) || memcmp(p, "true", 4) == 0;
}

// Every glyph of a TrueType program by glyph id.
void printTrueTypeGlyphs(DPDOC* doc, RawFontStruct* raw, DPFontPath* fp) {
    for (int32_t g = 0; g < raw->trueType->glyphCount; g++) {
        dpFontPathReset(fp);
        fp->advance = {0, 0};
        DPVisObj* path = dpTrueTypeGlyphOutline(doc, nullptr, raw, fp, g);
        printf("gid=%d", int(g));
        printGlyph(fp, path, true);
    }
}

RawFontStruct* loadFontFile(DPDOC* doc, const char* path, std::vector<uint8_t>* bytes) {
    KVNOwned<KVNBuff, kvnBufferFree> buf(kvnBufferCreateX());
    if (!buf || kvnBufferLoadFile(buf.get(), path)) return nullptr;
    if (buf->length < 4) {
        KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "%s: too short", path);
        return nullptr;
    }
    bytes->assign(buf->data, buf->data + buf->length);
    if (isTrueType(buf->data)) return dpTrueTypeRawFontFromData(buf->data, buf->length, nullptr);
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
        if (!raw || (!raw->charStrings && !raw->trueType)) {
            printf("file %s error=%d %s\n", path, kvnErrorCode(), kvnErrorText());
            status = 1;
            continue;
        }
        KVN_ON_EXIT {
            // A Type 1 record stays in the interpreter's directory; the
            // document's end does not free it.
            dpRawFontFree(raw);
        };
        DPFontPath* fp = dpFontPathCreate(nullptr, nullptr);
        if (!fp) return 1;
        if (raw->trueType) {
            printf("file %s glyphs=%d\n", path, int(raw->trueType->glyphCount));
            printTrueTypeGlyphs(doc, raw, fp);
            dpFontPathFree(fp);
            continue;
        }
        KeyList list;
        dpDictEnumContents(raw->charStrings, collectKey, &list);
        printf("file %s glyphs=%zu\n", path, list.keys.size());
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
    DPPage* page;
};

// The objects of a list, groups' children included.
int countObjects(DPVisObj* first) {
    int n = 0;
    std::vector<DPVisObj*> pending{first};
    while (!pending.empty()) {
        DPVisObj* o = pending.back();
        pending.pop_back();
        for (; o; o = o->next) {
            n++;
            if (o->kind == DP_VIS_GROUP) pending.push_back(dpGroupGetFirstChild(o));
        }
    }
    return n;
}

void printType3(DocWalk* walk, DPFont* font, RawFontStruct* raw) {
    DPDict* procs = dpType3RawFontGetCharProcs(raw);
    const DPMatrix identity{1, 0, 0, 1, 0, 0};
    for (int code = 0; code < 256; code++) {
        const char* name = font->glyphNames[code];
        DPObj* proc = name ? dpDocResolve(walk->doc, dpDictValue(procs, name)) : nullptr;
        if (!proc || proc->type != DP_STREAM) continue;
        kvnChainReset(walk->arena);
        DPVisObj* first =
            dpType3CharRun(walk->page, font, proc->u.stream, walk->arena, &identity, nullptr);
        printf("c %d name=%s type3 objects=%d\n", code, name, countObjects(first));
    }
}

void printTrueTypeFont(DocWalk* walk, DPFont* font, RawFontStruct* raw) {
    DPTextObj* text = dpVisObjAsText(dpVisObjCreate(walk->arena, DP_VIS_TEXT, nullptr));
    if (!text) return;
    text->font = font;
    DPFontPath* fp = walk->fp;
    bool cid = raw->kind == DP_RAW_CID_TRUETYPE;
    int32_t last = cid ? std::min<int32_t>(raw->trueType->glyphCount, 65536) : 256;
    for (int32_t code = 0; code < last; code++) {
        if (!cid && !font->glyphNames[code]) continue;
        dpFontPathReset(fp);
        fp->advance = {0, 0};
        DPVisObj* path = dpFontGetCharPath(walk->doc, text, raw, fp, code, font->encodingKind);
        printf("c %d gid=%d", int(code), dpTrueTypeCodeToGlyph(raw, font, code));
        printGlyph(fp, path, true);
    }
}

void printFont(DocWalk* walk, DPDict* dict) {
    DPDOC* doc = walk->doc;
    kvnErrorClear();  // each font starts clean
    DPFont* font = dpFontLoadFromDict(doc, dict);
    RawFontStruct* raw = font ? dpFontLoadRawFont(font, nullptr) : nullptr;
    if (!raw || (raw->kind != DP_RAW_TYPE1 && raw->kind != DP_RAW_CFF &&
                 raw->kind != DP_RAW_CID_CFF && raw->kind != DP_RAW_TYPE3 && !raw->trueType))
        return;
    DPObj* base = dpDictValue(dict, "BaseFont");
    printf("font %s obj=%u kind=%d\n",
           base && base->type == DP_NAME && base->u.name ? base->u.name->text : "-",
           dpObjIdNumber(dpDictGetId(dict)), int(raw->kind));
    if (raw->kind == DP_RAW_TYPE3) return printType3(walk, font, raw);
    if (raw->trueType) return printTrueTypeFont(walk, font, raw);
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

// The UniFont glyph of each U+XXXX argument, drawn on the blank template's
// page.
int runUniFont(PbArgs& a) {
    if (!dpGetUnifontPath()[0]) dpSetUnifontPath(ZV_RESOURCES_DIR "/unimaps/unifont");
    DPDOC* doc = pbOpenDoc(ZV_RESOURCES_DIR "/New Document.pdf", a.password);
    if (!doc) return 1;
    KVN_ON_EXIT { dpDocFree(doc); };
    DPPage* page = dpDocGetPage(doc, 0);
    if (!page || dpPageParse(page)) return 1;
    KVN_ON_EXIT { dpPageFree(page); };
    RawFontStruct* raw = dpFontLoadUniFont(doc, nullptr);
    if (!raw) {
        printf("unifont error=%d %s\n", kvnErrorCode(), kvnErrorText());
        return 1;
    }
    DPFontPath* fp = dpFontPathCreate(page, nullptr);
    if (!fp) return 1;
    KVN_ON_EXIT { dpFontPathFree(fp); };
    for (const char* arg : a.args) {
        unsigned code = 0;
        if (sscanf(arg, "U+%x", &code) != 1) return 2;
        dpFontPathReset(fp);
        fp->advance = {0, 0};
        DPVisObj* path = dpUniFontGetGlyphPath(doc, nullptr, raw, fp, int(code));
        printf("U+%04X", code);
        printGlyph(fp, path);
    }
    return 0;
}

int runGlyphPaths(PbArgs& a) {
    if (a.takeFlag("--font")) return a.args.empty() ? 2 : runFontFiles(a);
    if (a.takeFlag("--unifont")) return a.args.empty() ? 2 : runUniFont(a);
    if (a.args.size() != 1) return 2;
    dpSetCMapsPath(ZV_RESOURCES_DIR "/cmaps");
    DPDOC* doc = pbOpenDoc(a.args[0], a.password);
    if (!doc) return 1;
    KVNChain* arena = kvnChainCreate(4096);
    DPFontPath* fp = dpFontPathCreate(nullptr, nullptr);
    DocWalk walk{doc, {}, arena, fp, nullptr};
    for (int32_t i = 0; arena && fp && i < doc->pageCount; i++) {
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) continue;
        walk.page = page;
        {
            KVNErrorKeeper kept;  // a page that does not parse runs no Type 3 glyph
            dpPageParse(page);
        }
        dpResDictEnumFonts(page->resources, page->pageDict, onFont, &walk);
        dpPageFree(page);
    }
    dpFontPathFree(fp);
    kvnChainDestroy(arena);
    dpDocFree(doc);
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("glyphpaths",
                 "glyphpaths --font PATH... | glyphpaths --unifont U+XXXX... | glyphpaths "
                 "[--password PW] FILE",
                 runGlyphPaths);
