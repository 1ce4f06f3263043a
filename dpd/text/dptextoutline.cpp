// Text to outlines.
#include "dpd/text/dptextoutline.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontpath.h"
#include "dpd/font/dpfonttables.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/dptype1.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/page/dpresdict.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dpname.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnlog.h"

namespace {

enum : uint8_t { kModeFill = 0, kModeStroke = 1, kModeFillStroke = 2, kModeInvisible = 3 };

// Glyphs are defined under the non-zero winding rule: overlapping contours
// of one glyph must not open holes.
uint16_t paintOpFor(uint8_t mode) {
    switch (mode) {
    case kModeStroke: return DP_PAINT_STROKE;
    case kModeFillStroke: return DP_PAINT_FILL_STROKE;
    default: return DP_PAINT_FILL;
    }
}

// Outline points are kept on a grid of 1/32 point (a binary fraction, so
// written with at most five decimals; off by at most 1/64 point, far below
// any output device's dot): the written content stays short, which is most
// of what saving a page of outlines costs.
float onGrid(float v) { return std::nearbyint(v * 32.0f) / 32.0f; }

const char* fontName(const DPFont* font) {
    DPObj* v = font && font->dict ? dpDictValue(font->dict, "BaseFont") : nullptr;
    return v && v->type == DP_NAME ? dpNameGetStr(v->u.name) : "(unnamed)";
}

// A glyph's relative outline: one segment chain in the converter's arena.
struct Outline {
    DPPathSeg* head = nullptr;
    DPPathSeg* tail = nullptr;
    // Where the chain stands: the sum of its displacements.
    float x = 0, y = 0;
};

// The segments of `from` (relative points) appended to the outline, the
// first point moved to (dx, dy) from the glyph's origin.
int appendRelative(KVNChain* arena, Outline* o, const DPPathSeg* from, float dx, float dy) {
    bool first = true;
    for (const DPPathSeg* s = from; s; s = s->next) {
        float c[6] = {};
        const uint32_t n = dpPathSegCount(s) > 6 ? 6 : dpPathSegCount(s);
        for (uint32_t i = 0; i < n; i++) c[i] = s->coords[i];
        if (first && n >= 2) {
            c[0] += dx - o->x, c[1] += dy - o->y;
            first = false;
        }
        for (uint32_t i = 0; i + 1 < n; i += 2) o->x += c[i], o->y += c[i + 1];
        DPPathSeg* seg = dpPathSegCreate(arena, dpPathSegOp(s), c, n);
        if (!seg) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        (o->tail ? o->tail->next : o->head) = seg;
        o->tail = seg;
    }
    return 0;
}

// The text objects' conversion: the outlines of the glyphs met so far, by
// font and code, so that a glyph's program runs once.
class Converter {
public:
    Converter() : arena_(kvnChainCreate(65536)), scratch_(dpFontPathCreate(nullptr, nullptr)) {}
    ~Converter() {
        dpFontPathFree(scratch_);
        kvnChainDestroy(arena_);
    }
    // *replaced tells whether the text gave way to its outlines.
    int convert(DPPage* page, DPTextObj* t, bool* replaced);

private:
    // The relative outline of the code (an accented glyph built from its
    // base and accent); none when the glyph draws nothing.
    const DPPathSeg* outline(DPDOC* doc, DPTextObj* t, RawFontStruct* raw, int code);
    KVNChain* arena_;
    DPFontPath* scratch_;
    std::map<std::pair<DPFont*, int>, Outline> cache_;
};

const DPPathSeg* Converter::outline(DPDOC* doc, DPTextObj* t, RawFontStruct* raw, int code) {
    auto [it, fresh] = cache_.try_emplace({t->font, code});
    Outline& o = it->second;
    if (!fresh) return o.head;
    dpFontPathReset(scratch_);
    dpFontGetCharPath(doc, t, raw, scratch_, code, t->font->encodingKind);
    if (!scratch_->composite) {
        if (scratch_->pathObject) appendRelative(arena_, &o, scratch_->segHead, 0, 0);
        return o.head;
    }
    // An accented glyph: its base at the origin, its accent at the offset.
    const DPCompositeRecord rec = *scratch_->composite;
    const int32_t parts[2] = {rec.base, rec.accent};
    for (int k = 0; k < 2; k++) {
        dpFontPathReset(scratch_);
        dpType1GlyphOutline(doc, t, t->font, raw, scratch_, dpGlyphListName(parts[k]), nullptr);
        if (!scratch_->pathObject) continue;
        const float dx = k ? float(rec.accentX - rec.baseX) : 0,
                    dy = k ? float(rec.accentY - rec.baseY) : 0;
        if (appendRelative(arena_, &o, scratch_->segHead, dx, dy)) break;
    }
    return o.head;
}

int Converter::convert(DPPage* page, DPTextObj* t, bool* replaced) {
    *replaced = false;
    const uint8_t mode = t->renderMode & 15;
    if (!t->font || !t->chars || !t->chars->count) return 0;
    if (!arena_ || !scratch_) return KVN_FAIL(KVN_ERR_NO_MEMORY, "dpTextToOutlines");
    // Invisible text draws nothing; clipping text would need one path of
    // all its glyphs to keep its union: both stay text.
    if (mode == kModeInvisible || (mode >= 4 && mode <= 7)) return 0;
    RawFontStruct* raw = nullptr;
    {
        KVNErrorKeeper kept;  // a font that cannot be loaded is reported below, not failed
        raw = dpFontLoadRawFont(t->font, dpGetBuiltInFontsDir());
    }
    if (!raw) {
        kvnProgressMessage(
            dpGetProgress(), 0,
            "Warning: text in font %s on page %d stays text: its program cannot be loaded",
            fontName(t->font), int(page->pageNum + 1));
        return 0;
    }
    if (raw->kind == DP_RAW_TYPE3) return 0;  // its glyphs are content of their own
    DPMatrix glyph;
    if (int rc = dpFontPathGlyphMatrix(t, t->font, &glyph)) return rc;

    // The template: the text's paint, colours, line settings and state.
    DPPathObj templ{};
    templ.kind = DP_VIS_PATH;
    templ.paintOp = paintOpFor(mode & 7);
    templ.fill = *t->fill;
    templ.stroke = *t->stroke;
    if (templ.fill.space == DP_CS_NONE)
        templ.fill.space = templ.stroke.space, templ.fill.count = templ.stroke.count;
    if (templ.stroke.space == DP_CS_NONE)
        templ.stroke.space = templ.fill.space, templ.stroke.count = templ.fill.count;
    templ.lineWidth = templ.nominalLineWidth = t->lineWidth;
    templ.lineJoin = t->lineJoin;
    templ.lineCap = t->lineCap;
    templ.miterLimit = 6;
    templ.flatness = 1;
    dpMatrixIdentity(&templ.transform);
    dpMatrixIdentity(&templ.paintMatrix);
    templ.ocDict = t->ocDict;
    templ.intent = t->intent;
    templ.props = t->props;
    templ.locked = t->locked;
    templ.blendMode = t->blendMode;
    templ.extGStates = t->extGStates;
    templ.extGStateTop = t->extGStateTop;
    templ.opacityMode = t->opacityMode;
    templ.opacity = t->opacity;

    DPVisObj* after = t;
    const CharString* chars = t->chars;
    for (uint64_t i = 0; i < chars->count; i++) {
        const CharStringEntry& e = chars->chars[i];
        if (dpTextCharIsSkipped(&e)) continue;
        const DPPathSeg* o = nullptr;
        {
            KVNErrorKeeper kept;  // a glyph without an outline is left out
            o = outline(page->doc, t, raw, e.code);
        }
        if (!o) continue;
        const DPPoint at{e.x0, e.y0};
        after = dpOutlineAppendPath(page, o, &at, &glyph, &templ, after);
        if (!after) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    dpVisListRemove(page, t);
    *replaced = true;
    return 0;
}

// Converts the list with one converter; *changed is set when an object
// of it (or below it) was replaced.
int convertList(Converter& c, DPPage* page, DPVisObj* first, bool* changed) {
    for (DPVisObj* o = first; o;) {
        DPVisObj* next = o->next;
        if (o->kind == DP_VIS_GROUP) {
            bool inner = false;
            if (int rc = convertList(c, page, dpGroupGetFirstChild(o), &inner)) return rc;
            auto* g = static_cast<DPGroupObj*>(o);
            // A form drawn unchanged would bring its text back.
            if (inner && g->groupKind == DP_GROUP_FORM)
                static_cast<DPFormGroupObj*>(o)->changed = 1;
            if (dpVisObjIsTextGroup(o)) {
                dpGroupUnwrap(page, o);
                inner = true;
            }
            *changed = *changed || inner;
        } else if (DPTextObj* t = dpVisObjAsText(o)) {
            bool replaced = false;
            if (int rc = c.convert(page, t, &replaced)) return rc;
            *changed = *changed || replaced;
        }
        o = next;
    }
    return 0;
}

// Whether text is left that draws with the page's own resources (forms
// drawn unchanged use theirs).
bool holdsText(DPVisObj* first) {
    for (DPVisObj* o = first; o; o = o->next) {
        if (o->kind == DP_VIS_TEXT) return true;
        if (o->kind != DP_VIS_GROUP) continue;
        auto* g = static_cast<DPGroupObj*>(o);
        if (g->groupKind == DP_GROUP_FORM && !static_cast<DPFormGroupObj*>(o)->changed) continue;
        if (holdsText(dpGroupGetFirstChild(o))) return true;
    }
    return false;
}

// A page left without text no longer lists fonts: its Resources (its own
// copy, when they were shared) lose their Font dictionary.
int dropUnusedFonts(DPPage* page) {
    if (holdsText(page->listRoot.next)) return 0;
    DPObj* inherited = dpPageGetInheritedAttr(page, "Resources");
    DPDict* resources = dpObjAsDict(inherited);
    if (!resources || !dpDictRawValue(resources, "Font")) return 0;
    if (int rc = dpPageMakeResourcesOwn(page)) return rc;
    if (page->resources) dpDictRemoveKey(page->resources, "Font");
    return 0;
}

}  // namespace

DPVisObj* dpOutlineAppendPath(DPPage* page, const DPPathSeg* outline, const DPPoint* position,
                              const DPMatrix* glyph, DPVisObj* templ, DPVisObj* after) {
    DPPathObj* model = dpVisObjAsPath(templ);
    if (!page || !outline || !position || !glyph || !model) {
        KVN_ERROR(KVN_ERR_INVALID_ARG, "dpOutlineAppendPath: no glyph outline");
        return nullptr;
    }
    KVNChain* arena = page->objectArena;
    DPPathSeg* head = nullptr;
    DPPathSeg* tail = nullptr;
    auto add = [&](uint32_t op, const float* c, uint32_t n) {
        DPPathSeg* seg = dpPathSegCreate(arena, op, c, n);
        if (!seg) return false;
        (tail ? tail->next : head) = seg;
        tail = seg;
        return true;
    };
    // Relative points accumulated into page space; a close leaves the
    // current point, and every open subpath is closed.
    DPPoint cur = *position;
    bool open = false, ok = true;
    for (const DPPathSeg* s = outline; s && ok; s = s->next) {
        const uint32_t op = dpPathSegOp(s), n = dpPathSegCount(s) > 6 ? 6 : dpPathSegCount(s);
        if (op == DP_SEG_CLOSE) {
            if (open) ok = add(DP_SEG_CLOSE, nullptr, 0);
            open = false;
            continue;
        }
        if (op == DP_SEG_MOVE && !s->next) break;  // a trailing move draws nothing
        if (op == DP_SEG_MOVE && open) ok = add(DP_SEG_CLOSE, nullptr, 0);
        float c[6];
        for (uint32_t i = 0; i + 1 < n; i += 2) {
            const float dx = s->coords[i], dy = s->coords[i + 1];
            cur = DPPoint{glyph->a * dx + glyph->c * dy + cur.x,
                          glyph->b * dx + glyph->d * dy + cur.y};
            c[i] = onGrid(cur.x);
            c[i + 1] = onGrid(cur.y);
        }
        ok = ok && add(op, c, n);
        open = true;
    }
    if (ok && open) ok = add(DP_SEG_CLOSE, nullptr, 0);
    DPVisObj* obj = ok && head ? dpVisObjCreate(arena, DP_VIS_PATH, model->ocDict) : nullptr;
    DPPathObj* p = dpVisObjAsPath(obj);
    if (!p) {
        if (!ok || head) KVN_ERROR(KVN_ERR_NO_MEMORY, "dpOutlineAppendPath");
        return ok && !head ? after : nullptr;
    }
    // The template's settings, with the object's own identity and links.
    DPPathObj copy = *model;
    copy.id = p->id;
    copy.next = nullptr;
    copy.segs = head;
    copy.kind = DP_VIS_PATH;
    *p = copy;
    dpPathComputeQuad(&p->quad, p);
    dpVisListInsertAfter(page, after, p);
    return p;
}

int dpTextToOutlines(DPPage* page, DPVisObj* text) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!page || !t) return 0;
    Converter c;
    bool replaced = false;
    return c.convert(page, t, &replaced);
}

int dpVisListTextToOutlines(DPPage* page, DPVisObj* first) {
    if (!page) return 0;
    Converter c;
    bool changed = false;
    return convertList(c, page, first, &changed);
}

int dpDocConvertTextToOutlines(DPDOC* doc, int32_t first, int32_t last) {
    if (!doc) return 0;
    if (first == 0 && last == 0) last = doc->pageCount - 1;
    if (first < 0 || first >= doc->pageCount || last < 0 || last >= doc->pageCount)
        return KVN_FAIL(KVN_ERR_RANGE,
                        "StartPage or endPage invalid for dpDocConvertTextToOutlines");
    Converter c;
    for (int32_t i = first; i <= last; i++) {
        kvnProgressMessage(dpGetProgress(), 1, "converting text on page %d...", int(i + 1));
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) {
            kvnErrorTolerate("a page that cannot be loaded keeps its text");
            continue;
        }
        KVN_ON_EXIT { dpPageFree(page); };
        int status = 0;
        DPVisObj* list = dpPageGetFirstVisual(page, &status);
        if (status) return status;
        bool changed = false;
        if (int rc = convertList(c, page, list, &changed)) return rc;
        // The list holds the only copy of the outlines: a save that cannot
        // write it must fail rather than keep the text.
        page->listEdited = 1;
        dpPageSetModified(page);
        if (int rc = dropUnusedFonts(page)) return rc;
    }
    return 0;
}

int dpDocCreateTextOutlines(DPDOC* doc, int32_t first, int32_t last) {
    if (!doc)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK,
                        "Invalid arguments to function dpDocCreateTextOutlines");
    int rc = dpDocConvertTextToOutlines(doc, first, last);
    kvnProgressMessage(dpGetProgress(), 1, "%s", "");
    return rc;
}
