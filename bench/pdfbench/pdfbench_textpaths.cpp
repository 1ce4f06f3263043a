// "pdfbench textpaths [--password PW] FILE [PAGE]" turns the text of each
// page (or of page PAGE, from 1) into glyph outlines in page space, the way
// text is stroked, clipped or converted: every character of every visible
// text object gets its glyph's relative outline (Type 1, CFF and TrueType
// fonts, a font without its program through the built-in fonts; Type 3
// glyphs are content of their own and are left out), and the
// text object's outlines are rewritten into page coordinates together. Per
// page
//   page N glyphs=G bbox=X0 Y0 X1 Y1
// (G the characters with an outline; the box over every point the
// outlines reach, control points included), or "bbox=none" without one.
// Outlines are cached for the page by raw font and code, as a rasteriser
// drawing the page would. Exits 1 when the file cannot be opened.
#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontpath.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/dptype1.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/text/ichar.h"

namespace {

// A glyph's outline as absolute glyph-unit points per segment.
struct Seg {
    uint32_t op;
    uint32_t count;
    float c[6];
};
using Glyph = std::vector<Seg>;

struct Box {
    double x0 = DBL_MAX, y0 = DBL_MAX, x1 = -DBL_MAX, y1 = -DBL_MAX;
    void add(double x, double y) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
};

// The record's relative chain as absolute points, moved by (dx, dy).
void absolute(const DPFontPath* fp, float dx, float dy, Glyph* out) {
    float x = 0, y = 0;
    for (const DPPathSeg* s = fp->pathObject ? fp->segHead : nullptr; s; s = s->next) {
        Seg seg{dpPathSegOp(s), std::min<uint32_t>(dpPathSegCount(s), 6), {}};
        for (uint32_t i = 0; i + 1 < seg.count; i += 2) {
            x += s->coords[i];
            y += s->coords[i + 1];
            seg.c[i] = x + dx;
            seg.c[i + 1] = y + dy;
        }
        out->push_back(seg);
    }
}

class Page {
public:
    Page(DPDOC* doc, DPPage* page) : doc_(doc), scratch_(dpFontPathCreate(page, nullptr)) {}
    ~Page() {
        dpFontPathFree(scratch_);
        for (DPFontPath* fp : pool_) dpFontPathFree(fp);
    }
    void text(DPTextObj* t);
    int glyphs = 0;
    Box box;

private:
    DPDOC* doc_;
    DPFontPath* scratch_;
    std::vector<DPFontPath*> pool_;
    std::map<std::pair<RawFontStruct*, int>, Glyph> cache_;

    const Glyph& outline(DPTextObj* t, RawFontStruct* raw, int code);
    bool materialise(const Glyph& g, DPFontPath* fp);
};

const Glyph& Page::outline(DPTextObj* t, RawFontStruct* raw, int code) {
    auto [it, fresh] = cache_.try_emplace({raw, code});
    if (!fresh) return it->second;
    DPFont* font = t->font;
    dpFontPathReset(scratch_);
    KVNErrorKeeper kept;  // a glyph that cannot be drawn is left out
    dpFontGetCharPath(doc_, t, raw, scratch_, code, font->encodingKind);
    if (const DPCompositeRecord* r = scratch_->composite) {
        // An accented glyph: its base, and its accent at the offset.
        DPCompositeRecord rec = *r;
        float dx = float(rec.accentX - rec.baseX), dy = float(rec.accentY - rec.baseY);
        dpFontPathReset(scratch_);
        dpType1GlyphOutline(doc_, t, font, raw, scratch_, dpGlyphListName(rec.base), nullptr);
        absolute(scratch_, 0, 0, &it->second);
        dpFontPathReset(scratch_);
        dpType1GlyphOutline(doc_, t, font, raw, scratch_, dpGlyphListName(rec.accent), nullptr);
        absolute(scratch_, dx, dy, &it->second);
    } else {
        absolute(scratch_, 0, 0, &it->second);
    }
    return it->second;
}

// The outline as a relative chain and path object in the record's arena.
bool Page::materialise(const Glyph& g, DPFontPath* fp) {
    if (g.empty()) return false;
    float x = 0, y = 0;
    for (const Seg& s : g) {
        float c[6];
        for (uint32_t i = 0; i + 1 < s.count; i += 2) {
            c[i] = s.c[i] - x;
            c[i + 1] = s.c[i + 1] - y;
            x = s.c[i];
            y = s.c[i + 1];
        }
        DPPathSeg* seg = dpPathSegCreate(fp->arena, s.op, c, s.count);
        if (!seg) return false;
        (fp->segTail ? fp->segTail->next : fp->segHead) = seg;
        fp->segTail = seg;
    }
    DPPathObj* path = dpVisObjAsPath(dpVisObjCreate(fp->arena, DP_VIS_PATH, nullptr));
    if (!path) return false;
    path->segs = fp->segHead;
    fp->pathObject = path;
    return true;
}

void Page::text(DPTextObj* t) {
    uint8_t mode = t->renderMode & 15;
    if (!t->font || !t->chars || !t->chars->count || mode == 3 || mode == 7) return;
    RawFontStruct* raw = nullptr;
    {
        KVNErrorKeeper kept;  // a font without its program draws nothing here
        raw = dpFontLoadRawFont(t->font, ZV_RESOURCES_DIR "/fonts");
    }
    if (!raw || raw->kind == DP_RAW_TYPE3) return;
    const CharString* chars = t->chars;
    while (pool_.size() < chars->count) {
        DPFontPath* fp = dpFontPathCreate(nullptr, nullptr);
        if (!fp) return;
        pool_.push_back(fp);
    }
    std::vector<DPFontPath*> paths(chars->count, nullptr);
    for (uint64_t i = 0; i < chars->count; i++) {
        const CharStringEntry& e = chars->chars[i];
        if (dpTextCharIsSkipped(&e)) continue;
        const Glyph& g = outline(t, raw, e.code);
        DPFontPath* fp = pool_[i];
        dpFontPathReset(fp);
        if (materialise(g, fp)) paths[i] = fp;
    }
    DPVisObj** abs = dpFontPathArrayConvertToAbsolute(t, t->font, chars, paths.data());
    if (!abs) return;
    KVN_ON_EXIT { free(abs); };
    for (uint64_t i = 0; i < chars->count; i++) {
        DPPathObj* path = dpVisObjAsPath(abs[i]);
        if (!path) continue;
        glyphs++;
        bool pending = false;  // a move's point counts once something is drawn from it
        float px = 0, py = 0;
        for (const DPPathSeg* s = path->segs; s; s = s->next) {
            uint32_t op = dpPathSegOp(s), n = dpPathSegCount(s);
            if (op == DP_SEG_MOVE && n >= 2) {
                px = s->coords[0];
                py = s->coords[1];
                pending = s->next != nullptr;
                continue;
            }
            if (op != DP_SEG_LINE && op != DP_SEG_CURVE && op != DP_SEG_QUAD) continue;
            if (pending) box.add(px, py);
            pending = false;
            for (uint32_t k = 0; k + 1 < n; k += 2) box.add(s->coords[k], s->coords[k + 1]);
        }
    }
}

void walkList(Page* p, DPVisObj* first) {
    std::vector<DPVisObj*> pending{first};
    while (!pending.empty()) {
        DPVisObj* o = pending.back();
        pending.pop_back();
        for (; o; o = o->next) {
            if (o->kind == DP_VIS_GROUP) pending.push_back(dpGroupGetFirstChild(o));
            if (DPTextObj* t = dpVisObjAsText(o)) p->text(t);
        }
    }
}

int runTextPaths(PbArgs& a) {
    if (a.args.empty() || a.args.size() > 2) return 2;
    int only = a.args.size() == 2 ? atoi(a.args[1]) : 0;
    dpSetCMapsPath(ZV_RESOURCES_DIR "/cmaps");
    DPDOC* doc = pbOpenDoc(a.args[0], a.password);
    if (!doc) return 1;
    KVN_ON_EXIT { dpDocFree(doc); };
    for (int32_t i = 0; i < doc->pageCount; i++) {
        if (only && i + 1 != only) continue;
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) continue;
        KVN_ON_EXIT { dpPageFree(page); };
        kvnErrorClear();  // each page starts clean
        int status = 0;
        DPVisObj* first = dpPageGetFirstVisual(page, &status);
        Page p(doc, page);
        walkList(&p, first);
        if (p.glyphs == 0 || p.box.x0 > p.box.x1) {
            printf("page %d glyphs=%d bbox=none\n", int(i + 1), p.glyphs);
            continue;
        }
        printf("page %d glyphs=%d bbox=%.2f %.2f %.2f %.2f\n", int(i + 1), p.glyphs, p.box.x0,
               p.box.y0, p.box.x1, p.box.y1);
    }
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("textpaths", "textpaths [--password PW] FILE [PAGE]", runTextPaths);
