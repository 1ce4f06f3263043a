// Text to outlines.
#include "dpd/text/dptextoutline.h"

#include <cstdlib>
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

const char* fontName(const DPFont* font) {
    DPObj* v = font && font->dict ? dpDictValue(font->dict, "BaseFont") : nullptr;
    return v && v->type == DP_NAME ? dpNameGetStr(v->u.name) : "(unnamed)";
}

// The segments of `from` (relative points) appended to fp's chain, the
// chain's first point moved by (dx, dy) from the origin of the glyph.
int appendRelative(DPFontPath* fp, const DPPathSeg* from, float dx, float dy) {
    // Where the chain stands now: the sum of its displacements.
    float x = 0, y = 0;
    for (const DPPathSeg* s = fp->segHead; s; s = s->next)
        for (uint32_t i = 0; i + 1 < dpPathSegCount(s); i += 2)
            x += s->coords[i], y += s->coords[i + 1];
    bool first = true;
    for (const DPPathSeg* s = from; s; s = s->next) {
        float c[6] = {};
        const uint32_t n = dpPathSegCount(s) > 6 ? 6 : dpPathSegCount(s);
        for (uint32_t i = 0; i < n; i++) c[i] = s->coords[i];
        if (first && n >= 2) {
            c[0] += dx - x, c[1] += dy - y;
            first = false;
        }
        DPPathSeg* seg = dpPathSegCreate(fp->arena, dpPathSegOp(s), c, n);
        if (!seg) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        (fp->segTail ? fp->segTail->next : fp->segHead) = seg;
        fp->segTail = seg;
    }
    return 0;
}

// One text object's conversion: the glyph records it reuses between objects.
class Converter {
public:
    ~Converter() {
        dpFontPathFree(scratch_);
        for (DPFontPath* fp : pool_) dpFontPathFree(fp);
    }
    // *replaced tells whether the text gave way to its outlines.
    int convert(DPPage* page, DPTextObj* t, bool* replaced);

private:
    // fp receives the relative outline of the code (an accented glyph built
    // from its base and accent); false when the glyph draws nothing.
    bool outline(DPDOC* doc, DPTextObj* t, RawFontStruct* raw, DPFontPath* fp, int code);
    DPFontPath* scratch_ = nullptr;
    std::vector<DPFontPath*> pool_;
};

bool Converter::outline(DPDOC* doc, DPTextObj* t, RawFontStruct* raw, DPFontPath* fp, int code) {
    dpFontPathReset(fp);
    dpFontGetCharPath(doc, t, raw, fp, code, t->font->encodingKind);
    if (!fp->composite) return fp->pathObject != nullptr;
    if (!scratch_ && !(scratch_ = dpFontPathCreate(nullptr, nullptr))) return false;
    // An accented glyph: its base at the origin, its accent at the offset.
    const DPCompositeRecord rec = *fp->composite;
    dpFontPathReset(fp);
    const int32_t parts[2] = {rec.base, rec.accent};
    for (int k = 0; k < 2; k++) {
        dpFontPathReset(scratch_);
        dpType1GlyphOutline(doc, t, t->font, raw, scratch_, dpGlyphListName(parts[k]), nullptr);
        if (!scratch_->pathObject) continue;
        const float dx = k ? float(rec.accentX - rec.baseX) : 0,
                    dy = k ? float(rec.accentY - rec.baseY) : 0;
        if (appendRelative(fp, scratch_->segHead, dx, dy)) return false;
    }
    if (!fp->segHead) return false;
    auto* path = dpVisObjAsPath(dpVisObjCreate(fp->arena, DP_VIS_PATH, nullptr));
    if (!path) return false;
    path->segs = fp->segHead;
    fp->pathObject = path;
    return true;
}

int Converter::convert(DPPage* page, DPTextObj* t, bool* replaced) {
    *replaced = false;
    const uint8_t mode = t->renderMode & 15;
    if (!t->font || !t->chars || !t->chars->count) return 0;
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
    const CharString* chars = t->chars;
    while (pool_.size() < chars->count) {
        DPFontPath* fp = dpFontPathCreate(nullptr, nullptr);
        if (!fp) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        pool_.push_back(fp);
    }
    std::vector<DPFontPath*> paths(chars->count, nullptr);
    for (uint64_t i = 0; i < chars->count; i++) {
        const CharStringEntry& e = chars->chars[i];
        if (dpTextCharIsSkipped(&e)) continue;
        KVNErrorKeeper kept;  // a glyph without an outline is left out
        if (outline(page->doc, t, raw, pool_[i], e.code)) paths[i] = pool_[i];
    }
    DPVisObj** abs = dpFontPathArrayConvertToAbsolute(t, t->font, chars, paths.data());
    if (!abs) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { free(abs); };

    // The template: the text's paint, colours, line settings and state.
    DPPathObj templ{};
    templ.kind = DP_VIS_PATH;
    templ.paintOp = paintOpFor(mode & 7);
    templ.fill = t->fill;
    templ.stroke = t->stroke;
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
    for (uint64_t i = 0; i < chars->count; i++) {
        if (!abs[i]) continue;
        after = dpOutlineAppendPath(page, abs[i], &templ, after);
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

DPVisObj* dpOutlineAppendPath(DPPage* page, DPVisObj* glyphPath, DPVisObj* templ, DPVisObj* after) {
    DPPathObj* glyph = dpVisObjAsPath(glyphPath);
    DPPathObj* model = dpVisObjAsPath(templ);
    if (!page || !glyph || !model) {
        KVN_ERROR(KVN_ERR_INVALID_ARG, "dpOutlineAppendPath: no glyph path");
        return nullptr;
    }
    DPVisObj* obj = dpVisObjCreate(page->objectArena, DP_VIS_PATH, model->ocDict);
    DPPathObj* p = dpVisObjAsPath(obj);
    if (!p) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "dpOutlineAppendPath");
        return nullptr;
    }
    const uint32_t id = p->id;
    DPPathSeg* head = nullptr;
    DPPathSeg* tail = nullptr;
    for (const DPPathSeg* s = glyph->segs; s; s = s->next) {
        DPPathSeg* seg =
            dpPathSegCreate(page->objectArena, dpPathSegOp(s), s->coords, dpPathSegCount(s));
        if (!seg) {
            KVN_ERROR(KVN_ERR_NO_MEMORY, "dpOutlineAppendPath");
            return nullptr;
        }
        (tail ? tail->next : head) = seg;
        tail = seg;
    }
    // The template's settings, with the object's own identity and links.
    DPPathObj copy = *model;
    copy.id = id;
    copy.next = nullptr;
    copy.segs = head;
    copy.kind = DP_VIS_PATH;
    static_cast<DPPathObj&>(*p) = copy;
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
