/*
 * Builds the lists of visual objects that show an annotation on a page and answers questions about
 * its appearance. dpAnnotCreateVisList chooses the source: the parsed AP stream, an icon or stamp
 * from the drawing files, or shapes drawn from the rectangle or QuadPoints in the C colour.
 * dpAnnotRebuildVisList keeps the result in the annotation's record. Parsing and drawing borrow
 * the page's graphics state, object arena and edit marks, so a PageStateKeeper has to live around
 * them to put these back. A stream is checked for forms that contain themselves before it is
 * parsed.
 */
#include "dpd/annot/dpannotappear.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "dpd/annot/dpannot.h"
#include "dpd/annot/dpannoticon.h"
#include "dpd/annot/dpinteractiveform.h"
#include "dpd/annot/dpannotlist.h"
#include "dpd/annot/dpannotrender.h"
#include "dpd/annot/dpviewdest.h"
#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/colour/dppattern.h"
#include "dpd/content/colour/dpopacity.h"
#include "dpd/content/dpdraw.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisgeom.h"
#include "dpd/content/visual/dpvisrender.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/content/visual/dpvisxform.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

namespace {

// Serves two purposes: the distance below which two numbers count as equal, and the smallest
// opacity that dpAnnotCreateVisList will divide by.
constexpr float kTolerance = 5e-4f;

// The comparison is strict and is false when either value is NaN, so an undefined coordinate never
// counts as a match.
bool near(float a, float b) { return std::fabs(a - b) < kTolerance; }

// The braces follow DPRect's field order: top, left, bottom, right. Top ends up as the larger y
// and right as the larger x, which the width and height subtractions below depend on.
DPRect normalised(const DPRect& r) {
    return DPRect{std::max(r.top, r.bottom), std::min(r.left, r.right), std::min(r.top, r.bottom),
                  std::max(r.left, r.right)};
}

// The box of the four corners of the rectangle under the matrix.
DPRect transformedBox(const DPRect& r, const DPMatrix& m) {
    // All four corners are needed because a rotation or skew can make any of them the extreme one.
    // A quarter turn of a box 10 wide and 4 high gives a box 4 wide and 10 high.
    const float xs[4] = {r.left, r.right, r.right, r.left};
    const float ys[4] = {r.bottom, r.bottom, r.top, r.top};
    float l = 0, b = 0, rt = 0, t = 0;
    for (int i = 0; i < 4; i++) {
        float x = m.a * xs[i] + m.c * ys[i] + m.e, y = m.b * xs[i] + m.d * ys[i] + m.f;
        // The first corner seeds all four limits. Without the i == 0 test the zero starting values
        // would pull the origin into every box.
        if (i == 0 || x < l) l = x;
        if (i == 0 || x > rt) rt = x;
        if (i == 0 || y < b) b = y;
        if (i == 0 || y > t) t = y;
    }
    return DPRect{t, l, b, rt};
}

// False for an object that is not a path, and also for a path that is both filled and stroked.
bool isStrokeOnly(DPVisObj* o) {
    DPPathObj* p = dpVisObjAsPath(o);
    return p && p->paintOp == DP_PAINT_STROKE;
}

// Every subpath that draws is closed (by h or as a rectangle or circle).
bool pathIsClosed(const DPPathObj* p) {
    // `open` tells whether the current subpath has segments not yet closed, `drawn` whether
    // anything was drawn at all. Move, line, line, close gives true; move, line, move fails at the
    // second move; a path made only of moves gives false because nothing was drawn.
    bool drawn = false, open = false;
    for (const DPPathSeg* s = p->segs; s; s = s->next) {
        switch (dpPathSegOp(s)) {
        case DP_SEG_MOVE:
            if (open) return false;
            break;
        case DP_SEG_LINE:
        case DP_SEG_CURVE:
        case DP_SEG_CURVE_V:
        case DP_SEG_CURVE_Y: open = drawn = true; break;
        case DP_SEG_CLOSE: open = false; break;
        case DP_SEG_RECT:
        case DP_SEG_CIRCLE:
        case DP_SEG_QUAD: drawn = true; break;
        default: break;
        }
    }
    return drawn && !open;
}

// Changes the objects in place. A closed outline that was only stroked becomes an even-odd fill in
// its former stroke colour, while open paths keep their stroke because they enclose no definite
// area. Groups are searched recursively.
void strokesToFills(DPVisObj* list, int depth) {
    for (DPVisObj* o = list; o; o = o->next) {
        if (isStrokeOnly(o) && pathIsClosed(dpVisObjAsPath(o))) {
            DPPathObj* p = dpVisObjAsPath(o);
            p->fill = p->stroke;
            dpPathSetPaintOp(o, DP_PAINT_EOFILL);
        }
        // Lists come from content whose forms nest at most 50 deep; the
        // bound only guards against a list linked into itself.
        if (dpVisObjIsGroup(o) && depth < 256) strokesToFills(dpGroupGetFirstChild(o), depth + 1);
    }
}

// The annotation's C as RGB (one component grey, three RGB, four CMYK);
// false without a usable colour.
bool annotColour(DPDict* annot, float rgb[3]) {
    // The count test also keeps the loop inside v[4]. An empty C array, which PDF uses for a
    // transparent annotation, fails it and so yields no colour.
    DPObj* c = dpDictValue(annot, "C");
    DPArray* a = c && c->type == DP_ARRAY ? c->u.array : nullptr;
    if (!a || (a->count != 1 && a->count != 3 && a->count != 4)) return false;
    float v[4] = {0, 0, 0, 0};
    for (int32_t i = 0; i < a->count; i++)
        if (!dpObjNumber(&a->vector[i], &v[i])) return false;
    // Clamping comes before the CMYK conversion, so the products below stay within 0 to 1 whatever
    // the file holds.
    for (float& x : v) x = std::clamp(x, 0.0f, 1.0f);
    if (a->count == 1) {
        rgb[0] = rgb[1] = rgb[2] = v[0];
    } else if (a->count == 3) {
        std::copy(v, v + 3, rgb);
    } else {
        // Each ink is subtracted from white and then darkened by black: 0 1 1 0 gives 1 0 0, and 0
        // 1 1 0.5 gives 0.5 0 0.
        for (int i = 0; i < 3; i++) rgb[i] = (1 - v[i]) * (1 - v[3]);
    }
    return true;
}

DPColour rgbColour(const float rgb[3]) {
    DPColour c{};
    c.space = DP_CS_DEVICE_RGB;
    c.count = 3;
    for (int i = 0; i < 3; i++) c.comps[i] = rgb[i];
    return c;
}

// The quadrilaterals of QuadPoints (x1 y1 .. x4 y4 each, as most writers
// order them: top-left, top-right, bottom-left, bottom-right), with the
// corners as DPQuad keeps them.
std::vector<DPQuad> readQuads(DPDict* annot) {
    // Returns an empty vector when the entry is missing, is not an array or has fewer than eight
    // numbers. The shape builders then draw nothing.
    std::vector<DPQuad> quads;
    DPObj* q = dpDictValue(annot, "QuadPoints");
    DPArray* a = q && q->type == DP_ARRAY ? q->u.array : nullptr;
    if (!a || a->count < 8) return quads;
    // Integer division drops an incomplete last group: 20 numbers give two quadrilaterals and the
    // last four are ignored.
    const int32_t count = a->count / 8;
    quads.reserve(size_t(count));
    for (int32_t i = 0; i < count; i++) {
        float v[8];
        bool ok = true;
        for (int j = 0; j < 8 && ok; j++) ok = dpObjNumber(&a->vector[i * 8 + j], &v[j]);
        // One group with a non-number is skipped alone; the groups after it are still read, since
        // each starts at i * 8.
        if (!ok) continue;
        // p0 and p3 become the bottom corners, p1 and p2 the top ones. The underline is drawn from
        // p0 to p3 and relies on this order.
        DPQuad d{};
        d.p1 = {v[0], v[1]};
        d.p2 = {v[2], v[3]};
        d.p0 = {v[4], v[5]};
        d.p3 = {v[6], v[7]};
        quads.push_back(d);
    }
    return quads;
}

// The upright box around the four corners. For a slanted quadrilateral it is larger than the shape
// itself.
DPRect quadBox(const DPQuad& q) {
    DPRect r{};
    quadBounds(&r, &q);
    return normalised(r);
}

// Pass a stroke colour, a fill colour or both; a null colour leaves that part out. The result is
// null on failure, and callers then stop and keep what they have drawn so far.
DPVisObj* polyline(DPPage* page, DPPoint* points, int32_t count, DPColour* stroke, DPColour* fill,
                   float width, bool close) {
    DPDrawPolygon rq{};
    rq.points = points;
    rq.count = count;
    rq.mode = 0;
    rq.stroke = stroke;
    rq.fill = fill;
    rq.lineWidth = width;
    rq.close = close ? 1 : 0;
    return dpPageDrawAddPolygon(page, &rq);
}

DPVisObj* annotSquareVisList(DPPage* page, DPDict* annot, const DPRect& rect, DPColour* colour) {
    if (rectIsEmpty(&rect)) return nullptr;
    // Without a BS dictionary the width stays 0. A negative, infinite or NaN W is also turned into
    // 0 before it reaches the drawing code.
    float width = 0;
    if (DPDict* bs = dpDictValueDict(annot, "BS")) dpObjNumber(dpDictValue(bs, "W"), &width);
    if (!std::isfinite(width) || width < 0) width = 0;
    return dpPageDrawAddRect(page, &rect, nullptr, nullptr, 0, colour, width, nullptr);
}

DPVisObj* annotHighlightVisList(DPPage* page, const std::vector<DPQuad>& quads, DPColour* colour) {
    LookList list;
    for (const DPQuad& q : quads) {
        // The fill covers the upright box of the quadrilateral, so a highlight over slanted text
        // is not slanted. The first point is repeated as the fifth to close the outline.
        DPRect b = quadBox(q);
        DPPoint pts[5] = {{b.left, b.bottom},
                          {b.right, b.bottom},
                          {b.right, b.top},
                          {b.left, b.top},
                          {b.left, b.bottom}};
        DPVisObj* o = polyline(page, pts, 5, nullptr, colour, 0, true);
        if (!o) break;
        list.add(o);
    }
    return list.first;
}

DPVisObj* line(DPPage* page, float x1, float y1, float x2, float y2, DPColour* colour) {
    const float pts[4] = {x1, y1, x2, y2};
    return dpPageDrawAddLine(page, pts, nullptr, 0, colour, nullptr, 1);
}

DPVisObj* annotStrikeOutVisList(DPPage* page, const std::vector<DPQuad>& quads, DPColour* colour) {
    LookList list;
    for (const DPQuad& q : quads) {
        // The quadrilateral is turned level, its middle height is found there, and the line's ends
        // are turned back by the same angle. Both turns use 0, 0 as centre, so they cancel out. A
        // level box from y 100 to 112 gets its line at 106.
        const double angle = quadGetAngle(&q);
        DPQuad level = q;
        dpQuadRotate(&level, -angle, 0, 0);
        DPRect b = quadBox(level);
        const float mid = b.bottom + (b.top - b.bottom) * 0.5f;
        DPPoint from{b.left, mid}, to{b.right, mid};
        dpPointRotate(&from, angle, 0, 0);
        dpPointRotate(&to, angle, 0, 0);
        DPVisObj* o = line(page, from.x, from.y, to.x, to.y, colour);
        // Null without a recorded error only skips this quadrilateral, because LookList::add
        // ignores null. With an error the loop ends and the lines made so far are returned.
        if (!o && kvnErrorCode()) break;
        list.add(o);
    }
    return list.first;
}

DPVisObj* annotUnderlineVisList(DPPage* page, const std::vector<DPQuad>& quads, DPColour* colour) {
    LookList list;
    for (const DPQuad& q : quads) {
        // Joins the two bottom corners directly, so the line follows the slope of the text without
        // the rotation that the strike-out needs.
        DPVisObj* o = line(page, q.p0.x, q.p0.y, q.p3.x, q.p3.y, colour);
        if (!o && kvnErrorCode()) break;
        list.add(o);
    }
    return list.first;
}

DPVisObj* annotCaretVisList(DPPage* page, const DPRect& rect, DPColour* colour) {
    if (rectIsEmpty(&rect)) return nullptr;
    // Two strokes that rise from the bottom left to the middle of the top edge and fall to the
    // bottom right. The path is left open so that no base line appears.
    DPPoint pts[3] = {{rect.left, rect.bottom},
                      {rect.left + (rect.right - rect.left) * 0.5f, rect.top},
                      {rect.right, rect.bottom}};
    return polyline(page, pts, 3, colour, nullptr, 1, false);
}

DPVisObj* dpSquigglyAnnotCreateVisList(DPPage* page, const std::vector<DPQuad>& quads,
                                       DPColour* colour) {
    LookList list;
    for (const DPQuad& q : quads) {
        DPRect b = quadBox(q);
        const float w = b.right - b.left, h = b.top - b.bottom;
        // Wider quads get a point every two units; the widest a page holds
        // stays a few thousand points.
        const double wanted = w <= 20 ? 10.0 : std::floor(0.5 * double(w));
        // Written as a negated test so that NaN is skipped too. The upper limit also keeps the
        // conversion to int32_t in range.
        if (!(wanted >= 1) || wanted > 1e6) continue;
        const int32_t n = int32_t(wanted);
        // A box 50 wide gets 25 points 2 apart; one 10 wide gets 10 points 1 apart. Even points
        // lie on the bottom edge and odd ones a quarter of the height above it.
        const float space = w / float(n);
        std::vector<DPPoint> pts;
        try {
            // The exception is turned into a recorded error here, so callers see only a shorter
            // list.
            pts.resize(size_t(n));
        } catch (...) {
            KVN_ERROR(KVN_ERR_NO_MEMORY, "dpSquigglyAnnotCreateVisList");
            break;
        }
        for (int32_t i = 0; i < n; i++)
            pts[size_t(i)] = {b.left + space * float(i), i % 2 ? b.bottom + 0.25f * h : b.bottom};
        DPVisObj* o = polyline(page, pts.data(), n, colour, nullptr, 1, false);
        if (!o) break;
        list.add(o);
    }
    return list.first;
}

// True when a form the stream's XObject resources reach draws a form on its
// own way down again: such an appearance would draw itself without end
// (twice a level is already beyond any time limit).
bool drawsItself(DPStream* stream, std::vector<DPDict*>* path, std::set<DPDict*>* done) {
    // A depth-first walk that knows forms by their dictionary pointer. `path` holds the forms
    // between the start and this one, `done` those already found harmless. A using B using A gives
    // true; A using B and C, both using D, gives false. Without `done`, shared forms would be
    // walked again for each way that leads to them.
    DPDict* dict = dpStreamGetDict(stream);
    if (!dict || done->count(dict)) return false;
    if (std::find(path->begin(), path->end(), dict) != path->end()) return true;
    if (path->size() > 64) return true;  // deeper than content may nest forms
    DPDict* resources = dpDictValueDict(dict, "Resources");
    DPDict* forms = resources ? dpDictValueDict(resources, "XObject") : nullptr;
    path->push_back(dict);
    for (int32_t i = 0; forms && i < dpDictCount(forms); i++) {
        DPObj* v = dpDocResolve(dict->doc, dpDictEntryValue(dpDictEntryAt(forms, i)));
        // On true the path is left as it is, not popped. Start each check with an empty path and
        // set, as the callers do.
        if (v && v->type == DP_STREAM && drawsItself(v->u.stream, path, done)) return true;
    }
    path->pop_back();
    done->insert(dict);
    return false;
}

// The appearance stream of the request: N or D of AP, a state dictionary
// resolved through AS.
DPStream* appearanceStream(DPDict* annot, int down) {
    // There is no fallback: a missing D gives null even if N exists, and a state dictionary gives
    // null when AS is missing, is not a name or names no stream.
    DPDict* ap = dpDictValueDict(annot, "AP");
    DPObj* v = ap ? dpDictValue(ap, down ? "D" : "N") : nullptr;
    if (v && v->type == DP_DICT) {
        DPObj* state = dpDictValue(annot, "AS");
        v = state && state->type == DP_NAME && state->u.name
                ? dpDictValue(v->u.dict, dpNameGetStr(state->u.name))
                : nullptr;
    }
    return v && v->type == DP_STREAM ? v->u.stream : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Lists

DPVisObj* dpPageAppearanceToVisList(DPPage* page, DPStream* stream, KVNChain* arena,
                                    const DPRect* rect) {
    // Does not look for forms that draw themselves; the callers run drawsItself first. With a null
    // `rect` only the stream's Matrix places the content.
    if (!page || !stream || !arena) return nullptr;
    DPDict* dict = dpStreamGetDict(stream);
    DPMatrix m;
    dpMatrixIdentity(&m);
    if (DPObj* v = dpDictValue(dict, "Matrix"); v && v->type == DP_ARRAY) {
        // Read into a separate matrix so that a malformed array leaves the identity in `m` and not
        // a half-filled result.
        DPMatrix read;
        if (dpMatrixFromArray(&read, v->u.array) == 0) m = read;
    }
    DPRect bbox{};
    DPObj* boxValue = dpDictValue(dict, "BBox");
    if (rect && boxValue && dpRectFromArrayObj(&bbox, boxValue) == 0) {
        // Where the box lands under the matrix is moved to the origin, then
        // mapped onto the rectangle (PDF's placement of appearances).
        const DPRect box = transformedBox(normalised(bbox), m);
        const DPRect r = normalised(*rect);
        const float w = r.right - r.left, h = r.top - r.bottom;
        const float bw = box.right - box.left, bh = box.top - box.bottom;
        // The steps apply in this order: Matrix, move to the origin, scale. The rectangle gives
        // only its size here, so its lower-left corner is 0, 0 in the resulting list. An
        // untransformed BBox 100 by 50 in a rectangle 200 by 50 gets scale 2 across and 1 up.
        DPMatrix toOrigin;
        dpMatrixInitTranslate(&toOrigin, -box.left, -box.bottom);
        dpMatrixConcat(&m, &m, &toOrigin);
        // A side of almost zero length turns scaling off, which avoids dividing by zero. Sides
        // that differ by less than the tolerance keep a factor of exactly 1.
        if (!near(w, 0) && !near(bw, 0) && !near(h, 0) && !near(bh, 0)) {
            DPMatrix scale;
            dpMatrixIdentity(&scale);
            if (!near(w, bw)) scale.a = w / bw;
            if (!near(h, bh)) scale.d = h / bh;
            if (!dpMatrixIsIdentity(&scale)) dpMatrixConcat(&m, &m, &scale);
        }
    } else if (boxValue) {
        kvnErrorClear();  // a broken BBox places the appearance as its Matrix says
    }
    DPVisObj* first = dpPageParseStreamToVisList(page, stream, arena, nullptr, &m, nullptr);
    if (first) dpVisObjSetPrev(first, nullptr);
    return first;
}

PageStateKeeper::PageStateKeeper(DPPage* page, KVNChain* arena)
    : page_(page),
      gstate_(page->gstate),
      arena_(page->objectArena),
      edits_(page->editCount),
      contentEdited_(page->contentEdited),
      listEdited_(page->listEdited),
      modified_(dpDocIsModified(page->doc)),
      suspended_(dpDocSuspendModified(page->doc, 1)) {
    // The content starts from a fresh graphics state, so colours or line settings left on the page
    // do not leak into it. A null arena leaves the page's current one in use.
    dpGStateInit(&page->gstate, nullptr);
    if (arena) dpPageSetChainBuff(page, arena);
}

PageStateKeeper::~PageStateKeeper() {
    // The path is reset while the borrowed arena is still set; only then does the page get its own
    // arena and graphics state back.
    dpPageResetPath(page_);
    dpPageSetChainBuff(page_, arena_);
    page_->gstate = gstate_;
    page_->editCount = edits_;
    page_->contentEdited = contentEdited_;
    page_->listEdited = listEdited_;
    dpDocSuspendModified(page_->doc, suspended_);
    // Clears the mark only if the document was unmodified at the start, so changes made earlier by
    // the user are still known.
    if (!modified_ && page_->doc) page_->doc->modified = 0;
}

FieldArenaScope::FieldArenaScope(DPPage* page, KVNChain* arena, bool swatchesOff)
    : keep_(page, arena),
      page_(page),
      lines_(dpPageGetTLineChainBuff(page)),
      swatches_(dpGetSwatchesDisabled()),
      drawMode_(dpDocGetFieldDrawMode(page->doc)) {
    // The earlier values were saved by the initialisers, before these calls overwrite them. The
    // text line objects go to the same arena as the other objects.
    dpPageSetTLineChainBuff(page, arena);
    if (swatchesOff) dpSetSwatchesDisabled(1);
    dpDocSetFieldDrawMode(page->doc, 1);
}

FieldArenaScope::~FieldArenaScope() {
    // This body runs before the members are destroyed, so the state held by keep_ is restored
    // last.
    dpDocSetFieldDrawMode(page_->doc, drawMode_);
    dpSetSwatchesDisabled(swatches_);
    dpPageSetTLineChainBuff(page_, lines_);
}

// Takes one object, not a chain: its next link is cut, and anything that followed it is no longer
// reached. The object must not already be in the list, or the links would form a loop.
void LookList::add(DPVisObj* o) {
    if (!o) return;
    dpVisObjSetNext(o, nullptr);
    dpVisObjSetPrev(o, last);
    if (last)
        dpVisObjSetNext(last, o);
    else
        first = o;
    last = o;
}

DPVisObj* dpPageLoadAppearanceStream(DPPage* page, DPStream* stream, KVNChain* arena) {
    // The page must already have its parse context; unlike dpAnnotCreateVisList, this does not
    // parse the page itself.
    if (!page || !stream || !arena || !page->parseContext) return nullptr;
    PageStateKeeper keep(page, arena);
    std::vector<DPDict*> path;
    std::set<DPDict*> done;
    // Checked before parsing, since a form that contains itself would be expanded without end.
    // `keep` restores the page on this return as well.
    if (drawsItself(stream, &path, &done)) return nullptr;
    DPVisObj* list = dpPageAppearanceToVisList(page, stream, arena, nullptr);
    if (list) dpVisListComputeOpacity(page, list);
    return list;
}

DPVisObj* dpAnnotCreateIconVisList(DPPage* page, DPAnnot* record, DPDict* annot, const DPRect* rect,
                                   DPRect* bbox, int colourPresent) {
    if (bbox) *bbox = DPRect{};
    if (!page || !record || !annot || !rect || !colourPresent) return nullptr;
    float rgb[3];
    if (!annotColour(annot, rgb)) return nullptr;
    DPColour colour = rgbColour(rgb);
    // A page that failed to parse is still usable if it has a parse context, so only both
    // conditions together end the call.
    if (dpPageParse(page) != 0 && !page->parseContext) return nullptr;
    const DPRect r = normalised(*rect);
    DPVisObj* list = nullptr;
    switch (record->kind) {
    case DP_ANNOT_SQUARE: list = annotSquareVisList(page, annot, r, &colour); break;
    case DP_ANNOT_HIGHLIGHT: list = annotHighlightVisList(page, readQuads(annot), &colour); break;
    case DP_ANNOT_STRIKEOUT: list = annotStrikeOutVisList(page, readQuads(annot), &colour); break;
    case DP_ANNOT_UNDERLINE: list = annotUnderlineVisList(page, readQuads(annot), &colour); break;
    case DP_ANNOT_CARET: list = annotCaretVisList(page, r, &colour); break;
    case DP_ANNOT_SQUIGGLY:
        list = dpSquigglyAnnotCreateVisList(page, readQuads(annot), &colour);
        break;
    default: return nullptr;
    }
    if (!list) return nullptr;
    DPRect box{};
    dpVisListGetBBox(&box, list, nullptr);
    // Measured before the shift below, so the caller gets the box in page coordinates.
    if (bbox) *bbox = box;
    DPMatrix back;
    // Makes the list relative to the rectangle's lower-left corner, as for parsed appearances.
    // With that corner at 100, 200 a point at 110, 205 becomes 10, 5.
    dpMatrixInitTranslate(&back, -r.left, -r.bottom);
    if (dpVisListTransform(page, list, nullptr, &back, 1.0f) != 0) return nullptr;
    return list;
}

DPVisObj* dpAnnotCreateVisList(DPPage* page, DPAnnot* record, DPDict* annot, int down,
                               KVNChain* arena, const DPRect* rect, DPRect* bbox, int colourPresent,
                               float opacity) {
    if (bbox) *bbox = DPRect{};
    if (!page || !record || !annot || !arena || !rect) return nullptr;
    // The appearance is read in a parsed page's machinery.
    if (dpPageParse(page) != 0 && !page->parseContext) return nullptr;
    if (!page->parseContext) return nullptr;
    // From here to each return, objects go to the given arena. The shape builders take no arena
    // argument and depend on this.
    PageStateKeeper keep(page, arena);
    const int32_t kind = record->kind;
    const bool hasAP = dpDictValue(annot, "AP") != nullptr;
    // A highlight ignores its AP and is drawn from QuadPoints. For other kinds an AP that cannot
    // be used gives null; there is no fallback to a drawn shape.
    if (kind != DP_ANNOT_HIGHLIGHT && hasAP) {
        DPStream* stream = appearanceStream(annot, down);
        std::vector<DPDict*> path;
        std::set<DPDict*> done;
        if (!stream || drawsItself(stream, &path, &done)) return nullptr;
        DPVisObj* list = dpPageAppearanceToVisList(page, stream, arena, rect);
        if (!list) return nullptr;
        // These three are thin marks whose appearance may outline a narrow closed shape. This must
        // come before the opacities are computed, because it changes which paint operation the
        // path uses.
        if (kind == DP_ANNOT_STRIKEOUT || kind == DP_ANNOT_UNDERLINE || kind == DP_ANNOT_SQUIGGLY)
            dpVisListStrokesToFills(list);
        // Opacities are computed first and then divided by the record's. At opacity 0.5 the list
        // is scaled by 2, so drawing it at 0.5 restores the intended value. An opacity near zero
        // is left alone to avoid a huge factor.
        dpVisListComputeOpacity(page, list);
        // The record's own opacity is applied when the list is drawn.
        if (!near(opacity, 1) && opacity >= kTolerance)
            dpVisListScaleOpacity(list, 1, 1.0f / opacity);
        if (bbox) dpVisListGetBBox(bbox, list, nullptr);
        return list;
    }
    if (kind == DP_ANNOT_TEXT || kind == DP_ANNOT_STAMP) {
        // Icons and stamps come from the drawing files beside the program.
        DPVisObj* list = nullptr;
        const int rc = kind == DP_ANNOT_TEXT
                           ? dpAnnotIconVisList(page, record, annot, down, arena, bbox, &list)
                           : dpAnnotStampVisList(page, record, annot, bbox, &list);
        return rc == 0 ? list : nullptr;
    }
    return dpAnnotCreateIconVisList(page, record, annot, rect, bbox, colourPresent);
}

DPVisObj* dpAnnotRebuildVisList(DPPage* page, DPAnnot* record) {
    if (!page || !record || !record->dict) return nullptr;
    // The record's arena is made on first use and kept for later rebuilds.
    if (!record->normal.chain && !(record->normal.chain = kvnChainCreate(DP_ANNOT_ARENA_BLOCK))) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "dpAnnotRebuildVisList");
        return nullptr;
    }
    DPRect rect = record->rect;
    DPVisObj* list = dpAnnotCreateVisList(page, record, record->dict, 0, record->normal.chain,
                                          &rect, &record->normal.bbox, 1, record->opacity);
    // Stored even when null, so after a failed rebuild the record no longer points to its former
    // list.
    record->normal.list = list;
    return list;
}

// ---------------------------------------------------------------------------
// Queries

DPStream* dpAnnotGetNormalAppearance(DPPage*, DPAnnot* record) {
    // Unlike appearanceStream, this does not follow AS: an N that is a dictionary of states gives
    // null.
    if (!record || !record->dict) return nullptr;
    DPDict* ap = dpDictValueDict(record->dict, "AP");
    DPObj* n = ap ? dpDictValue(ap, "N") : nullptr;
    return n && n->type == DP_STREAM ? n->u.stream : nullptr;
}

DPFont* dpAnnotLoadAppearanceFonts(DPPage* page, DPAnnot* record) {
    if (!page || !record || !record->dict) return nullptr;
    DPObj* ap = dpDictValue(record->dict, "AP");
    DPDict* apDict = dpObjDictOrStreamDict(ap);
    DPObj* n = apDict ? dpDictValue(apDict, "N") : nullptr;
    DPDict* form = dpObjDictOrStreamDict(n);
    DPDict* resources = form ? dpDictValueDict(form, "Resources") : nullptr;
    DPDict* fonts = resources ? dpDictValueDict(resources, "Font") : nullptr;
    DPObj* first = nullptr;
    // Only the first entry that the enumeration hands over is used. It may still be a reference,
    // which is why it is resolved before being taken as a dictionary.
    if (!fonts || dpDictEnumContents(fonts, firstEntryCB, &first) < 0 || !first) return nullptr;
    DPDict* font = dpObjAsDict(dpDocResolve(page->doc, first));
    return font ? dpFontLoadFromDict(page->doc, font) : nullptr;
}

// 1 means different or impossible to tell, including when there is no normal appearance stream. An
// identity Matrix with a BBox equal to the record's rectangle gives 0; the same Matrix with BBox 0
// 0 200 20 and a rectangle at 100, 200 gives 1.
int annotAppearanceDiffersFromRect(DPPage* page, DPAnnot* record) {
    if (!page || !record) return 1;
    DPStream* n = dpAnnotGetNormalAppearance(page, record);
    if (!n) return 1;
    DPDict* dict = dpStreamGetDict(n);
    DPObj* matrix = dpDictValue(dict, "Matrix");
    if (matrix) {
        DPMatrix m;
        if (matrix->type != DP_ARRAY || dpMatrixFromArray(&m, matrix->u.array) != 0) return 1;
        const float identity[6] = {1, 0, 0, 1, 0, 0};
        const float values[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
        for (int i = 0; i < 6; i++)
            if (!near(values[i], identity[i])) return 1;
    }
    DPObj* boxValue = dpDictValue(dict, "BBox");
    // A stream without Matrix or without BBox counts as matching, and no box is compared.
    if (!matrix || !boxValue) return 0;
    DPRect box{};
    int rc = dpRectFromArrayObj(&box, boxValue);
    kvnErrorClear();  // reading the box leaves nothing behind
    if (rc != 0) return 1;
    const DPRect& r = record->rect;
    return near(box.left, r.left) && near(box.bottom, r.bottom) && near(box.right, r.right) &&
                   near(box.top, r.top)
               ? 0
               : 1;
}

int dpAnnotUsesOwnAppearance(DPPage* page, DPAnnot* annot) {
    // Only highlights can answer 0, since the other kinds are drawn from their AP whenever they
    // have one.
    if (annot && annot->kind == DP_ANNOT_HIGHLIGHT)
        return annotAppearanceDiffersFromRect(page, annot);
    return 1;
}

int dpAnnotBBoxIsNotPage(DPPage* page, DPAnnot* annot) {
    // 0 is given only for a free text annotation whose stored box coincides with the page's media
    // or crop box. Other kinds, missing arguments and an empty box give 1.
    if (!page || !annot || annot->kind != DP_ANNOT_FREETEXT) return 1;
    const DPRect& box = annot->normal.bbox;
    if (rectIsEmpty(&box)) return 1;
    DPRect media{}, crop{};
    dpPageGetMediaBox(page, &media);
    dpPageGetCropBox(page, &crop);
    auto same = [&](const DPRect& p) {
        return near(box.left, p.left) && near(box.bottom, p.bottom) && near(box.right, p.right) &&
               near(box.top, p.top);
    };
    return same(media) || same(crop) ? 0 : 1;
}

int ushortCompare(const void* a, const void* b) {
    return *static_cast<const uint16_t*>(a) < *static_cast<const uint16_t*>(b) ? -1 : 1;
}

void dpVisListStrokesToFills(DPVisObj* list) { strokesToFills(list, 0); }

// Hands back the value as stored, without following a reference. A null `out` is allowed.
int firstEntryCB(const char*, DPObj* value, void* out) {
    if (out) *static_cast<DPObj**>(out) = value;
    return 1;
}
