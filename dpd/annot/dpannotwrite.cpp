/*
 * Creates PDF annotations and keeps their dictionaries, appearance streams and drawn lists in
 * step. dpAnnotNew fills a record, dpAnnotWriteDict gives it a dictionary, and
 * annotSetVisListAppearance stores a drawn list together with the geometry entries taken from it.
 * Edits to a list only raise normal.changed; dpPageWriteAnnotAppearances later turns such lists
 * into streams and adds queued annotations to the page. Between calls a record's list is laid out
 * from its rectangle's corner, not in page coordinates, and code that needs page coordinates moves
 * it and moves it back. Streams are written with the page's resources swapped for their own.
 */
#include "dpd/annot/dpannotwrite.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/annot/dpannot.h"
#include "dpd/annot/dpannotappear.h"
#include "dpd/annot/dpannoticon.h"
#include "dpd/annot/dpannotlist.h"
#include "dpd/annot/dpfieldappear.h"
#include "dpd/annot/dpinteractiveform.h"
#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/colour/dpcolourconv.h"
#include "dpd/content/colour/dpopacity.h"
#include "dpd/content/dpdraw.h"
#include "dpd/content/dppaint.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisgeom.h"
#include "dpd/content/visual/dpvisrender.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/content/visual/dpvisxform.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/page/dpresdict.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/text/utils_path.h"

namespace {

// Used for opacities and for scales. An opacity of 0.9996 differs from 1 by 0.0004 and counts as
// opaque, while 0.999 gets a graphics state. A scale smaller than this in size is taken as not
// set.
constexpr float kTolerance = 5e-4f;

// These are the kinds whose place on the page is written as QuadPoints and whose C colour follows
// the fill of their drawing.
bool isMarkup(int32_t kind) {
    return kind == DP_ANNOT_HIGHLIGHT || kind == DP_ANNOT_STRIKEOUT ||
           kind == DP_ANNOT_UNDERLINE || kind == DP_ANNOT_SQUIGGLY;
}

DPColour rgbColour(const float rgb[3]) { return dpColourRGB(rgb[0], rgb[1], rgb[2]); }

// The numbers as an array of reals under the key (a new array).
int putReals(DPDOC* doc, DPDict* dict, const char* key, const float* values, int32_t count) {
    DPArray* a = dpArrayCreate(doc, 0);
    if (!a) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPObj v;
    for (int32_t i = 0; i < count; i++)
        if (int rc = dpArrayAppend(a, dpObjSetReal(&v, values[i]))) return rc;
    return dpDictPutValue(dict, key, dpObjSetArray(a, &v));
}

// An existing array of at least `count` elements takes the reals in place;
// otherwise a new one is stored.
int setReals(DPDOC* doc, DPDict* dict, const char* key, const float* values, int32_t count) {
    DPObj* old = dpDictValue(dict, key);
    // Reuse needs exactly `count` elements: a six-element array is not reused for four numbers but
    // replaced. Writing in place keeps the same array object under the key.
    if (old && old->type == DP_ARRAY && old->u.array->count == count) {
        DPObj v;
        for (int32_t i = 0; i < count; i++)
            if (int rc = dpArraySetObj(old->u.array, i, dpObjSetReal(&v, values[i]))) return rc;
        return 0;
    }
    return putReals(doc, dict, key, values, count);
}

// The comparison is exact, without a tolerance, so it suits colours copied from one another and
// not colours computed along two ways.
bool sameRGB(const float a[3], const float b[3]) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// The DeviceRGB components of the colour, or false for another space.
bool rgbOf(const DPColour& c, float out[3]) {
    // On false `out` is left untouched, which lets firstFill try the next path without spoiling
    // the caller's default.
    if (c.space != DP_CS_DEVICE_RGB || c.count < 3) return false;
    std::copy(c.comps, c.comps + 3, out);
    return true;
}

// Walks the siblings from `list` and the groups they hold except Shade,
// Control and Arrows groups, calling `visit` on every object that is no
// group; a visit that changes something marks the Form groups around it.
template <typename Visit>
int editList(DPPage* page, DPVisObj* list, Visit visit) {
    int changed = 0;
    std::vector<DPVisObj*> rest;
    for (DPVisObj* o = list; o || !rest.empty();) {
        // A level has ended, so the walk goes on with the sibling saved when its group was
        // entered. That sibling may itself be null when the group was the last on its level; the
        // next round then pops once more.
        if (!o) {
            o = rest.back();
            rest.pop_back();
            continue;
        }
        if (dpVisObjIsGroup(o)) {
            const uint8_t kind = dpGroupGetKind(o);
            DPVisObj* child = dpGroupGetFirstChild(o);
            // Groups that are empty, of the three excluded kinds, or met with 256 levels already
            // saved are stepped over whole, and nothing inside them is visited.
            if (child && kind != DP_GROUP_SHADE && kind != DP_GROUP_CONTROL &&
                kind != DP_GROUP_ARROWS && rest.size() < 256) {
                rest.push_back(o->next);
                o = child;
                continue;
            }
        } else if (visit(o)) {
            changed = 1;
            if (page) dpGroupSetContentChanged(page, o);
        }
        o = o->next;
    }
    return changed;
}

// The fill colour of the first filling path that does not clip, depth first.
bool firstFill(DPVisObj* list, float rgb[3]) {
    for (DPVisObj* o = list; o; o = dpVisObjWalkNext(o)) {
        DPPathObj* p = dpVisObjAsPath(o);
        // A clipping path may carry a fill flag too, but it shows no colour of its own, so it must
        // not decide the annotation's colour.
        if (!p || !dpPathIsFilled(o) || dpPathIsClipPaint(o)) continue;
        DPColour c{};
        dpVisObjGetFillColour(o, &c);
        DPColour converted{};
        dpColourToRGB(&converted, &c);
        if (!rgbOf(converted, rgb)) continue;
        return true;
    }
    return false;
}

// A page without a dictionary or an object number is no error: the annotation simply gets no P
// entry.
int pageRef(DPPage* page, DPDict* annot) {
    DPObjId id = page && page->pageDict ? dpDictGetId(page->pageDict) : 0;
    return id ? dpDictPutRef(annot, "P", id) : 0;
}

// The record's dictionary of text: T, Subj, Contents.
int putTexts(DPDOC* doc, DPAnnot* r) {
    if (int rc = dpDictSetTextString(doc, r->dict, nullptr, r->title, "T")) return rc;
    if (int rc = dpDictSetTextString(doc, r->dict, nullptr, r->subject, "Subj")) return rc;
    return dpDictSetTextString(doc, r->dict, nullptr, r->contents, "Contents");
}

// AP (made indirect when missing) and its entry `key` as a stream: reused
// when it is one, else a new form of the size stored there.
DPStream* appearanceSlot(DPDOC* doc, DPDict* annot, const char* key, int32_t w, int32_t h) {
    DPDict* ap = dpDictValueDict(annot, "AP");
    if (!ap) {
        ap = dpDictCreateIndirect(doc);
        if (!ap || dpDictPutRef(annot, "AP", dpDictGetId(ap))) return nullptr;
    }
    DPObj* n = dpDictValue(ap, key);
    // An entry that is not a stream, such as a dictionary of named states, falls through and is
    // replaced by the new form's reference.
    if (n && n->type == DP_STREAM) return n->u.stream;
    DPStream* stream = annotAppearanceFormInit(doc, w, h);
    if (!stream || dpDictPutRef(ap, key, dpDictGetId(dpStreamGetDict(stream)))) return nullptr;
    return stream;
}

// The list as one shape of the kind: Square and Circle over the rectangle,
// Line through the first two points, Ink open and Polygon closed through the
// points. None when there is nothing to draw.
DPVisObj* shapeList(DPPage* page, int32_t kind, const DPRect& rect, const DPPoint* points,
                    int32_t count, DPColour* stroke, DPColour* fill, float width) {
    switch (kind) {
    case DP_ANNOT_SQUARE:
        return dpPageDrawAddRect(page, &rect, nullptr, nullptr, 0, stroke, width, fill);
    case DP_ANNOT_CIRCLE: return dpPageDrawAddEllipse(page, &rect, nullptr, 0, stroke, fill, width);
    case DP_ANNOT_LINE: {
        if (count < 2) return nullptr;
        // Points after the second are ignored for a line.
        const float xy[4] = {points[0].x, points[0].y, points[1].x, points[1].y};
        return dpPageDrawAddLine(page, xy, nullptr, 0, stroke, nullptr, width);
    }
    case DP_ANNOT_INK:
    case DP_ANNOT_POLYGON: {
        if (count < 2) return nullptr;
        // The request takes a pointer to changeable points, while the caller's are const, so the
        // polygon is drawn from a copy.
        std::vector<DPPoint> copy(points, points + count);
        DPDrawPolygon rq{};
        rq.points = copy.data();
        rq.count = count;
        rq.mode = 0;
        rq.stroke = stroke;
        // An ink stroke is an open path and gets no fill even when an interior colour was passed.
        rq.fill = kind == DP_ANNOT_POLYGON ? fill : nullptr;
        rq.lineWidth = width;
        rq.close = kind == DP_ANNOT_POLYGON ? 1 : 0;
        return dpPageDrawAddPolygon(page, &rq);
    }
    default: return nullptr;
    }
}

bool finiteRect(const DPRect* r) {
    return r && std::isfinite(r->left) && std::isfinite(r->right) && std::isfinite(r->top) &&
           std::isfinite(r->bottom);
}

// The first appearance of a new shape record, drawn in its own arena.
int shapeAppearance(DPPage* page, DPAnnot* r, const float* interior, float width,
                    const DPPoint* points, int32_t count) {
    // A page that fails to parse can still be drawn on as long as it has a parse context; only a
    // page without one is turned down.
    if (dpPageParse(page) != 0 && !page->parseContext) return kvnErrorOr(KVN_ERR_NOT_AVAILABLE);
    DPColour stroke = rgbColour(r->colour);
    DPColour fill{};
    if (interior) fill = rgbColour(interior);
    DPVisObj* list = nullptr;
    {
        PageStateKeeper keep(page, r->normal.chain);
        list = shapeList(page, r->kind, r->rect, points, count, &stroke, interior ? &fill : nullptr,
                         width);
    }
    if (!list) return kvnErrorCode();
    // annotSetVisListAppearance overwrites the rectangle it is given with the box of the list, so
    // it gets a copy and sets r->rect itself.
    DPRect rect = r->rect;
    PageStateKeeper keep(page, r->normal.chain);
    return annotSetVisListAppearance(page, r, list, &rect, width);
}

}  // namespace

// ---------------------------------------------------------------------------
// New records

DPStream* annotAppearanceFormInit(DPDOC* doc, int32_t width, int32_t height) {
    if (!doc) return nullptr;
    DPStream* stream = dpStreamCreate(doc, doc->arena);
    DPDict* dict = stream ? dpDictCreate(doc) : nullptr;
    DPDict* resources = dict ? dpDictCreateIndirect(doc) : nullptr;
    if (!resources) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "annotAppearanceFormInit");
        return nullptr;
    }
    stream->dict = dict;
    const float box[4] = {0, 0, float(width), float(height)};
    DPArray* matrix = dpArrayCreate(doc, 0);
    DPArray* procSet = dpArrayCreate(doc, 0);
    if (!matrix || !procSet) return nullptr;
    DPObj v;
    for (int i : {1, 0, 0, 1, 0, 0})
        if (dpArrayAppend(matrix, dpObjSetInt(i, &v))) return nullptr;
    if (dpArrayAppend(procSet, dpObjSetName("PDF", &v)) ||
        dpDictPutValue(resources, "ProcSet", dpObjSetArray(procSet, &v)) ||
        putReals(doc, dict, "BBox", box, 4) || dpDictPutNameStr(dict, "Type", "XObject") ||
        dpDictPutNameStr(dict, "Subtype", "Form") || dpDictPutInt(dict, "FormType", 1) ||
        dpDictPutValue(dict, "Matrix", dpObjSetArray(matrix, &v)) ||
        dpDictPutRef(dict, "Resources", dpDictGetId(resources)))
        return nullptr;
    DPObj s{};
    s.type = DP_STREAM;
    s.u.stream = stream;
    DPObjId id = 0;
    if (!dpDocAddObj(doc, &s, &id)) return nullptr;
    // Callers refer to the stream by the number of its dictionary, as appearanceSlot does, so the
    // dictionary must carry the id the stream was registered under.
    if (!dpDictGetId(dict)) dpDictSetId(dict, id);
    return stream;
}

// The list is written as it stands, without being moved, so the caller must already have it in the
// coordinates that the stream's BBox and Matrix expect.
int annotWriteFormContent(DPPage* page, DPStream* stream, DPVisObj* list) {
    if (!page || !stream) return KVN_FAIL(KVN_ERR_INVALID_ARG, "annotWriteFormContent");
    DPDict* dict = dpStreamGetDict(stream);
    if (int rc = dpPagePushFormResources(page, dict)) return rc;
    DPDict* pageResources = page->resources;
    DPDict* resources = dpDictValueDict(dict, "Resources");
    // Fonts, graphics states and forms named while writing must land in the stream's own
    // Resources, since the content looks its names up there.
    if (resources) page->resources = resources;
    int rc = dpFormCreateContentStream(page, list, stream);
    // Both the page's resources and the pushed form resources are put back before the result is
    // looked at; a return ahead of these lines would leave the page working on the annotation's
    // dictionary.
    page->resources = pageResources;
    dpPagePopFormResources(page);
    if (rc) return rc;
    return resources ? dpResDictTmpResFlush(resources) : 0;
}

// The page must already be loaded. `rect` is an in and out value for Text annotations, whose size
// comes from the icon. On success the record keeps the title, contents and subject pointers
// themselves; on failure they remain the caller's. The result is null on each failure.
DPAnnot* dpAnnotNew(DPDOC* doc, int32_t pageIndex, DPRect* rect, const char* iconName,
                    ichar* title, ichar* contents, float lineWidth, float opacity, ichar* subject,
                    const DPRect* popupRect, int open, const float colour[3],
                    const float* interior, const DPPoint* points, int32_t pointCount,
                    int32_t kind) {
    if (!doc || !rect || !colour) return nullptr;
    DPPage* page = dpDocGetLoadedPage(doc, pageIndex);
    if (!page) {
        KVN_ERROR(KVN_ERR_RANGE, "Page %d is not loaded", int(pageIndex + 1));
        return nullptr;
    }
    // One infinite or NaN value would end up in the file as a number no reader can use, so all
    // input is tested before the record exists and nothing has to be undone.
    bool finite = finiteRect(rect) && std::isfinite(lineWidth) && std::isfinite(opacity) &&
                  (!popupRect || finiteRect(popupRect));
    for (int i = 0; i < 3; i++)
        finite = finite && std::isfinite(colour[i]) && (!interior || std::isfinite(interior[i]));
    for (int32_t i = 0; points && i < pointCount; i++)
        finite = finite && std::isfinite(points[i].x) && std::isfinite(points[i].y);
    if (!finite || pointCount < 0) {
        KVN_ERROR(KVN_ERR_RANGE, "dpAnnotNew: a coordinate, width or opacity is not a number");
        return nullptr;
    }
    auto* r = static_cast<DPAnnot*>(kvnMalloc(sizeof(DPAnnot), "Annot Item"));
    if (!r) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "No room for annots");
        return nullptr;
    }
    memset(r, 0, sizeof *r);
    r->normal.chain = kvnChainCreate(DP_ANNOT_ARENA_BLOCK);
    if (!r->normal.chain) {
        free(r);
        KVN_ERROR(KVN_ERR_NO_MEMORY, "No room for annots");
        return nullptr;
    }
    // Each failure after this point goes through here, so that the record and its arena are
    // released together.
    auto fail = [&]() -> DPAnnot* {
        // The strings stay the caller's.
        r->title = r->contents = r->subject = nullptr;
        dpAnnotFree(r);
        return nullptr;
    };
    std::copy(colour, colour + 3, r->colour);
    std::copy(colour, colour + 3, r->colourRead);
    r->kind = uint8_t(kind);
    r->page = pageIndex;
    // The icon keeps the top left corner of the rectangle, whichever way round its sides were
    // given, and takes its size from the icon. With left 100, top 700 and an icon of 20 by 18, the
    // caller gets back left 100, top 700, right 120, bottom 682.
    if (kind == DP_ANNOT_TEXT) {
        snprintf(r->iconName, sizeof r->iconName, "%s", iconName ? iconName : "Note");
        float w = 0, h = 0;
        annotIconBoxSize(annotIconCode(r->iconName), &w, &h);
        const float left = std::min(rect->left, rect->right);
        const float top = std::max(rect->top, rect->bottom);
        *rect = DPRect{top, left, top - h, left + w};
    } else if (kind == DP_ANNOT_STAMP) {
        snprintf(r->iconName, sizeof r->iconName, "%s", iconName ? iconName : "");
    }
    r->rect = *rect;
    if (kind == DP_ANNOT_TEXT) r->normal.bbox = r->down.bbox = *rect;
    r->title = title;
    r->contents = contents;
    r->subject = subject;
    if (popupRect) r->popupRect = *popupRect;
    r->open = open ? 1 : 0;
    // Zero means that no opacity was given and becomes 1. Other values are clamped: 0.4 stays 0.4,
    // 1.5 becomes 1 and -0.5 becomes 0.
    r->opacity = opacity == 0 ? 1 : std::clamp(opacity, 0.0f, 1.0f);
    // A file without CA means fully opaque, so 1 is the value already in force; CA is written
    // further down only when the opacity differs from it.
    r->opacityRead = 1;
    // The colour and colourRead of a new record are equal, and annotWriteTextAppearance would
    // return at once without this flag and write no stream.
    r->appearanceForced = 1;
    float fillColour[3];
    const float* inside = interior;
    // Kinds that are not shapes are filled with the annotation's own colour when no interior is
    // given. A shape without interior stays unfilled.
    if (!inside && !dpAnnotTypeIsShape(kind)) inside = colour;
    if (inside) std::copy(inside, inside + 3, fillColour);
    if (dpAnnotWriteDict(doc, r, kind, inside ? fillColour : nullptr, lineWidth)) return fail();
    if (dpAnnotTypeIsShape(kind) &&
        shapeAppearance(page, r, inside ? fillColour : nullptr, lineWidth, points, pointCount))
        return fail();
    if (r->opacity != r->opacityRead && dpDictPutReal(r->dict, "CA", r->opacity)) return fail();
    // Where no separate pressed drawing was made, both states share one list, so an edit through
    // either pointer is seen by both.
    if (!r->down.list) {
        r->down.list = r->normal.list;
        r->down.bbox = r->normal.bbox;
    }
    return r;
}

// Serves new and existing records: without a dictionary it creates one and adds it to the page,
// otherwise it updates the entries. `interior` may be null. Returning early on an error leaves the
// entries written so far in the dictionary.
int dpAnnotWriteDict(DPDOC* doc, DPAnnot* r, int32_t kind, const float* interior,
                     float lineWidth) {
    if (!doc || !r) return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpAnnotWriteDict");
    if (r->page >= doc->pageCount) return 0;
    DPPage* page = dpDocGetPage(doc, r->page);
    if (!page) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    // Gives back the page taken just above on each way out, including the many early returns.
    KVN_ON_EXIT { dpPageFree(page); };
    // Both rectangles are rewritten inside the record, so what is drawn or stored afterwards uses
    // the adapted values and not the ones first passed in.
    pageRotRectCopy(page->rotation, &r->rect);
    pageRotRectCopy(page->rotation, &r->popupRect);
    // dpAnnotNew set these boxes from the rectangle before it was adapted to the rotation, so they
    // are taken again.
    if (kind == DP_ANNOT_TEXT) r->normal.bbox = r->down.bbox = r->rect;
    if (!r->dict) {
        // An empty popup rectangle means no popup: popupDict then stays whatever the new
        // dictionary holds, and the later branch skips popup updates when it is null.
        const bool popup = !rectIsEmpty(&r->popupRect);
        r->dict = dpPageCreateAnnotDict(doc, page, &r->rect, popup ? &r->popupRect : nullptr,
                                        r->open, kind);
        if (!r->dict) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        r->popupDict = dpDictValueDict(r->dict, "Popup");
        if (int rc = dpPageAddAnnot(page, r->dict)) return rc;
    } else {
        if (int rc = dpAnnotSetRect(r->dict, &r->rect)) return rc;
        if (r->popupDict) {
            if (int rc = dpAnnotSetRect(r->popupDict, &r->popupRect)) return rc;
            if (int rc = dpDictPutBool(r->popupDict, "Open", r->open != 0)) return rc;
        }
    }
    if (kind == DP_ANNOT_TEXT) {
        if (int rc = dpAnnotSetIconName(doc, r->dict, r->iconName)) return rc;
        // The icon drawings come from the files beside the program, painted
        // in C; a name without a drawing of its own shows Note's, on whose
        // box it was placed.
        if (!r->normal.list) {
            // The colour goes into the dictionary before the drawing is made, because the drawing
            // call is handed that dictionary.
            if (int rc = dpAnnotSetColour(r->dict, 1, r->colour[0], r->colour[1], r->colour[2]))
                return rc;
            const bool own = dpAnnotIsComment(r->dict);
            // The name is changed to Note only while the two lists are made and is put back below,
            // so the file keeps the name the record asked for.
            if (!own && dpAnnotSetIconName(doc, r->dict, "Note")) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            {
                // Drawing changes the state of the page; the keeper limits that to this block and
                // has the lists made in the record's own arena, where they live as long as the
                // record.
                PageStateKeeper keep(page, r->normal.chain);
                for (int down = 0; down < 2; down++) {
                    DPVisObj* list = nullptr;
                    dpAnnotIconVisList(page, r, r->dict, down, r->normal.chain, nullptr, &list);
                    (down ? r->down.list : r->normal.list) = list;
                }
            }
            kvnErrorTolerate("an icon without its drawing is written without appearance");
            if (!own && dpAnnotSetIconName(doc, r->dict, r->iconName))
                return kvnErrorOr(KVN_ERR_NO_MEMORY);
        }
        // Writes the normal state first and the pressed state second. The sizes are cut to whole
        // units, so a box 19.8 wide gives a form 19 wide. A missing list is allowed and leaves
        // that state without a stream.
        for (int down = 0; down < 2; down++) {
            const DPRect& box = down ? r->down.bbox : r->normal.bbox;
            if (int rc = annotWriteTextAppearance(
                    page, r->dict, r->colour, r->colourRead, down ? r->down.list : r->normal.list,
                    down, r->appearanceForced, int32_t(box.right - box.left),
                    int32_t(box.top - box.bottom)))
                return rc;
        }
    } else if (kind == DP_ANNOT_STAMP) {
        if (int rc = dpAnnotSetIconName(doc, r->dict, r->iconName)) return rc;
    } else if (kind == DP_ANNOT_HIGHLIGHT) {
        // The list must outlive this call because the record keeps it, hence the record's arena.
        PageStateKeeper keep(page, r->normal.chain);
        if (int rc = dpAnnotCreateHighlightVisList(page, r, interior, lineWidth)) return rc;
    }
    if (int rc = putTexts(doc, r)) return rc;
    if (int rc = dpDictPutBool(r->dict, "Open", r->open != 0)) return rc;
    if (int rc = dpDictPutString(r->dict, "M", pdfDateNow())) return rc;
    // Flag 1 selects the annotation's colour and flag 0 its interior. The interior is left alone
    // when none was passed.
    if (dpAnnotTypeIsShape(kind)) {
        if (int rc = dpAnnotSetColour(r->dict, 1, r->colour[0], r->colour[1], r->colour[2]))
            return rc;
        if (interior)
            if (int rc = dpAnnotSetColour(r->dict, 0, interior[0], interior[1], interior[2]))
                return rc;
    }
    return 0;
}

// Makes one closed, borderless polygon in a group of its own for each quad and links the groups as
// siblings. `stroke` and `fill` may be null. The result is null when a step fails, and also when
// `count` is zero.
DPVisObj* annotQuadsToVisList(DPPage* page, const DPQuad* quads, int32_t count,
                              const DPColour* stroke, const DPColour* fill, float opacity) {
    LookList look;
    for (int32_t i = 0; i < count; i++) {
        const DPQuad& q = quads[i];
        // The corners run around the outline, p0, p3, p2, p1 and back to p0. Taking them in any
        // order that crosses the middle would draw a bow tie instead of a box.
        DPPoint pts[5] = {q.p0, q.p3, q.p2, q.p1, q.p0};
        // The drawing request wants changeable colours, so each polygon gets copies and the
        // caller's const colours can't be altered by it.
        DPColour f = fill ? *fill : DPColour{};
        DPColour s = stroke ? *stroke : DPColour{};
        DPDrawPolygon rq{};
        rq.points = pts;
        rq.count = 5;
        rq.mode = 0;
        rq.stroke = stroke ? &s : nullptr;
        rq.fill = fill ? &f : nullptr;
        rq.lineWidth = 0;
        rq.close = 1;
        DPVisObj* path = dpPageDrawAddPolygon(page, &rq);
        if (!path) return nullptr;
        // Multiply keeps the text under a highlight readable in every reader.
        DPVisObj* group = dpOpacityGroupCreate(page, path, path, 1, 0);
        if (!group) return nullptr;
        if (i == 0 && std::fabs(opacity - 1) >= kTolerance) {
            DPDict* state = dpPageCreateOpacityExtGState(page, 1, opacity);
            if (!state) return nullptr;
            group->extGStates[0] = state;
            group->opacity = dpVisObjComputeOpacity(page, group);
        }
        look.add(group);
    }
    return look.first;
}

int dpAnnotCreateHighlightVisList(DPPage* page, DPAnnot* r, const float* interior,
                                  float lineWidth) {
    if (!page || !r) return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpAnnotCreateHighlightVisList");
    if (dpPageParse(page) != 0 && !page->parseContext) return kvnErrorOr(KVN_ERR_NOT_AVAILABLE);
    DPRect rect = r->rect;
    rectNormalise(&rect);
    // p0 is bottom left, and the corners go on clockwise: top left, top right, bottom right.
    // annotWriteQuadPoints depends on this naming when it puts them in file order.
    DPQuad q{};
    q.p0 = {rect.left, rect.bottom};
    q.p1 = {rect.left, rect.top};
    q.p2 = {rect.right, rect.top};
    q.p3 = {rect.right, rect.bottom};
    const float black[3] = {0, 0, 0};
    DPColour fill = rgbColour(interior ? interior : black);
    // The page's resources receive nothing from a record's first look: the
    // forms are written into the appearance stream's own.
    DPDict* pageResources = page->resources;
    DPDict* scratch = dpDictCreate(page->doc);
    if (scratch) page->resources = scratch;
    DPVisObj* list = annotQuadsToVisList(page, &q, 1, nullptr, &fill, r->opacity);
    // Restored before the null test, so a failed drawing doesn't leave the page on the scratch
    // dictionary.
    page->resources = pageResources;
    if (!list) return KVN_FAIL(15, "Unable to create vis list for highlight annot");
    return annotSetVisListAppearance(page, r, list, &rect, lineWidth);
}

// Takes a list in page coordinates and leaves it laid out from the origin as both states of the
// record. `rect` is only written to, with the box of the list. The stream itself is not written
// here; that waits for dpPageWriteAnnotAppearances.
int annotSetVisListAppearance(DPPage* page, DPAnnot* r, DPVisObj* list, DPRect* rect,
                              float lineWidth) {
    if (!page || !r || !r->dict || !list || !rect)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "annotSetVisListAppearance");
    DPDOC* doc = page->doc;
    // The list's box already covers half the line width on every side: it
    // is the rectangle, and the list is laid out from its corner (growing
    // it by the width again would move the look off its points).
    dpVisListGetBBox(rect, list, nullptr);
    r->rect = *rect;
    if (int rc = dpAnnotSetRect(r->dict, rect)) return rc;
    // QuadPoints, L, Vertices and InkList hold page coordinates, so they must be read off the list
    // before it is moved below.
    int rc = 0;
    if (r->kind == DP_ANNOT_INK || r->kind == DP_ANNOT_POLYGON)
        rc = annotWriteVertices(page, r, list, r->kind == DP_ANNOT_POLYGON);
    else if (isMarkup(r->kind))
        rc = annotWriteQuadPoints(page, r, list);
    else if (r->kind == DP_ANNOT_LINE)
        rc = annotWriteLine(page, r, list);
    if (rc) return rc;
    DPMatrix move;
    // With a rectangle starting at (100, 200), a point at (110, 205) goes to (10, 5).
    // dpAnnotWriteAppearance adds the corner again when it writes.
    dpMatrixInitTranslate(&move, -rect->left, -rect->bottom);
    if (int rc2 = dpVisListTransform(page, list, nullptr, &move, 1.0f)) return rc2;
    r->normal.list = r->down.list = list;
    dpVisListGetBBox(&r->normal.bbox, list, nullptr);
    r->down.bbox = r->normal.bbox;
    // This is what makes dpPageWriteAnnotAppearances pick the record up and write its stream.
    r->normal.changed = 1;
    float rgb[3] = {0, 0, 0};
    // Text markup has one colour, that of its fill, and it becomes both the record's colour and
    // the annotation's. A list without a usable fill gives black.
    if (isMarkup(r->kind)) {
        firstFill(list, rgb);
        std::copy(rgb, rgb + 3, r->colour);
        if (int rc2 = dpAnnotSetColour(r->dict, 1, rgb[0], rgb[1], rgb[2])) return rc2;
    } else {
        if (r->kind != DP_ANNOT_TEXT) {
            // The list's own colour wins over the one in the record, but only if one was found;
            // otherwise the record's colour is written unchanged.
            int32_t found = 0;
            float width = lineWidth;
            dpAnnotGetColourInfo(r, rgb, &found, &width);
            if (found) std::copy(rgb, rgb + 3, r->colour);
        }
        if (int rc2 = dpAnnotSetColour(r->dict, 1, r->colour[0], r->colour[1], r->colour[2]))
            return rc2;
        if (r->kind != DP_ANNOT_TEXT && firstFill(list, rgb))
            if (int rc2 = dpAnnotSetColour(r->dict, 0, rgb[0], rgb[1], rgb[2])) return rc2;
    }
    if (int rc2 = annotSetBorderStyleWidth(doc, r->dict, 0, lineWidth)) return rc2;
    return pageRef(page, r->dict);
}

int annotWriteTextAppearance(DPPage* page, DPDict* annot, const float colour[3],
                             const float colourRead[3], DPVisObj* list, int down, int forced,
                             int32_t width, int32_t height) {
    if (!page || !annot) return KVN_FAIL(KVN_ERR_INVALID_ARG, "annotWriteTextAppearance");
    DPDOC* doc = page->doc;
    const bool same = sameRGB(colour, colourRead);
    // With an unchanged colour there is nothing to redo, unless the caller forces the stream to be
    // written as dpAnnotNew does through appearanceForced.
    if (same && !forced) return 0;
    if (!same) visListReplaceRGBColour(page, list, colour, colourRead);
    // Annotations that dpAnnotIsComment accepts are left without a stored appearance, so a stale
    // AP is removed instead of updated.
    if (dpAnnotIsComment(annot)) {
        dpDictRemoveKey(annot, "AP");
    } else if (list) {
        DPStream* stream = appearanceSlot(doc, annot, down ? "D" : "N", width, height);
        if (!stream) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        const float box[4] = {0, 0, float(width), float(height)};
        if (int rc = setReals(doc, dpStreamGetDict(stream), "BBox", box, 4)) return rc;
        if (int rc = annotWriteFormContent(page, stream, list)) return rc;
    }
    DPObj* c = dpDictValue(annot, "C");
    // The first three numbers are replaced in place. An array that is shorter, or an entry of
    // another type, is replaced below by a new one.
    if (c && c->type == DP_ARRAY && c->u.array->count >= 3) {
        DPObj v;
        for (int i = 0; i < 3; i++)
            if (int rc = dpArraySetObj(c->u.array, i, dpObjSetReal(&v, colour[i]))) return rc;
        return 0;
    }
    // The fallback is yellow for the normal state and black for the pressed one. When
    // dpAnnotWriteDict writes both states in turn, the second pass finds the array stored by the
    // first and puts the record's colour in it.
    const float fallback[3] = {down ? 0.0f : 1.0f, down ? 0.0f : 1.0f, 0};
    return putReals(doc, annot, "C", fallback, 3);
}

// Moves the list into page coordinates, writes the stream and the geometry entries from it, then
// moves it back. For a rectangle from (100, 200) to (150, 230) the BBox is [100 200 150 230] and
// the Matrix [1 0 0 1 -100 -200], which brings the content to the origin. Free text is written
// from the origin with no Matrix. A null record or dictionary counts as nothing to do.
int dpAnnotWriteAppearance(DPPage* page, DPAnnot* r, DPVisObj* list) {
    if (!page || !r || !r->dict) return 0;
    DPDOC* doc = page->doc;
    DPDict* annot = r->dict;
    const bool freeText = r->kind == DP_ANNOT_FREETEXT;
    if (dpAnnotIsComment(annot)) {
        dpDictRemoveKey(annot, "AP");
    } else if (list) {
        DPRect rect = r->rect;
        rectNormalise(&rect);
        const int32_t w = std::abs(int32_t(rect.right - rect.left));
        const int32_t h = std::abs(int32_t(rect.top - rect.bottom));
        DPStream* stream = appearanceSlot(doc, annot, "N", w, h);
        if (!stream) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        DPDict* dict = dpStreamGetDict(stream);
        if (freeText) {
            const float box[4] = {0, 0, rect.right - rect.left, rect.top - rect.bottom};
            if (int rc = setReals(doc, dict, "BBox", box, 4)) return rc;
        } else {
            const float box[4] = {rect.left, rect.bottom, rect.right, rect.top};
            if (int rc = setReals(doc, dict, "BBox", box, 4)) return rc;
            // A stamp's Rect is given the same numbers as its BBox, so the drawing is shown at its
            // own size and not stretched.
            if (r->kind == DP_ANNOT_STAMP)
                if (int rc = dpDictPutValue(annot, "Rect", dpDictValue(dict, "BBox"))) return rc;
        }
        DPMatrix there;
        dpMatrixIdentity(&there);
        float scale = 1;
        // The scale works from the list's origin and the corner is added after it: with scaleX 2
        // and left 100, x = 10 becomes 120. Line widths have a single factor, the one for y.
        if (std::fabs(r->scaleX) >= kTolerance) there.a = r->scaleX;
        if (std::fabs(r->scaleY) >= kTolerance) there.d = scale = r->scaleY;
        // Free text is shifted by the corner of its own box, which brings it to the origin even
        // when the list doesn't start there.
        there.e = freeText ? -r->normal.bbox.left : rect.left;
        there.f = freeText ? -r->normal.bbox.bottom : rect.bottom;
        const bool moved = !dpMatrixIsIdentity(&there);
        if (moved)
            if (int rc = dpVisListTransform(page, list, nullptr, &there, scale)) return rc;
        // The list is laid out from the rectangle's corner again whatever
        // happens, as the renderer places it.
        KVN_ON_EXIT {
            if (!moved) return;
            KVNErrorKeeper kept;
            DPMatrix back;
            if (calcInverseMatrix(&back, &there) == 0)
                dpVisListTransform(page, list, nullptr, &back, 1 / scale);
        };
        DPVisObj* written = list;
        DPVisObj* group = nullptr;
        // An opacity equal to the one read is already part of the file, and wrapping the list
        // again would apply it a second time.
        if (std::fabs(r->opacity - r->opacityRead) >= kTolerance) {
            // Inside a transparency group of the record's opacity, in the
            // stream's own resources.
            DPDict* pageResources = page->resources;
            DPDict* resources = dpDictValueDict(dict, "Resources");
            if (resources) page->resources = resources;
            // The group takes a run of siblings by its first and last object, so the end of the
            // list has to be found first.
            DPVisObj* last = list;
            while (last->next) last = last->next;
            group = dpOpacityGroupCreate(page, list, last, 0, 0);
            DPDict* state = group ? dpPageCreateOpacityExtGState(page, 0, r->opacity) : nullptr;
            page->resources = pageResources;
            if (!state) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            group->extGStates[0] = state;
            written = group;
        }
        // The list is in page coordinates at this point, which the geometry entries need; after
        // the function's exit step it no longer is.
        int rc = 0;
        if (isMarkup(r->kind))
            rc = annotWriteQuadPoints(page, r, list);
        else if (r->kind == DP_ANNOT_LINE)
            rc = annotWriteLine(page, r, list);
        else if (r->kind == DP_ANNOT_INK || r->kind == DP_ANNOT_POLYGON)
            rc = annotWriteVertices(page, r, list, r->kind == DP_ANNOT_POLYGON);
        if (!rc) rc = annotWriteFormContent(page, stream, written);
        // The group exists only for the stream. It is dissolved before the result is tested, so
        // the list is a plain run of siblings again, also after a failure, when the exit step
        // moves it back.
        if (group) dpGroupDissolve(group);
        if (rc) return rc;
        if (freeText) {
            dpDictRemoveKey(dict, "Matrix");
        } else {
            const float m[6] = {1, 0, 0, 1, -rect.left, -rect.bottom};
            if (int rc2 = setReals(doc, dict, "Matrix", m, 6)) return rc2;
        }
    }
    // Reached also when there was no list or the appearance was removed, so that the record isn't
    // taken up again on the next write.
    r->normal.changed = 0;
    DPObj* c = dpDictValue(annot, "C");
    if (c && c->type == DP_ARRAY) {
        DPObj v;
        for (int i = 0; i < 3 && i < c->u.array->count; i++)
            if (int rc = dpArraySetObj(c->u.array, i, dpObjSetReal(&v, r->colour[i]))) return rc;
        return 0;
    }
    // Free text without a C array is left without one; other kinds get yellow.
    if (freeText) return 0;
    const float yellow[3] = {1, 1, 0};
    return putReals(doc, annot, "C", yellow, 3);
}

// The queue holds bare pointers, so each dictionary must stay alive until
// dpPageWriteAnnotAppearances runs, and must have an object number by then, since it is added to
// the page by reference.
int dpPageQueueAnnotDict(DPPage* page, DPDict* annot) {
    if (!page || !annot) return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpPageQueueAnnotDict");
    if (!page->annotQueue && !(page->annotQueue = kvnBufferCreateX(__FILE__, __LINE__)))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return kvnBufferAddPtr(page->annotQueue, annot);
}

// Works in three steps: annotations, form fields, then queued dictionaries. The first error ends
// it, and since the queue comes last, it is then still there for another call.
int dpPageWriteAnnotAppearances(DPPage* page) {
    if (!page || !page->doc) return 0;
    DPDOC* doc = page->doc;
    const bool pdfa = dpGetPDFAMode() != 0;
    // Outside PDF/A only what was read or made can have changed.
    DPAnnot* annots = pdfa ? dpPageGetAnnotList(page) : page->annotations;
    for (DPAnnot* r = annots; r; r = r->next)
        if (r->normal.changed || dpPDFAAnnotNeedsAppearance(page, r))
            if (int rc = dpAnnotWriteAppearance(page, r, r->normal.list)) return rc;
    DPFormField* fields = pdfa ? dpPageGetFormFields(page) : page->formFields;
    bool rebuilt = false;
    for (DPFormField* f = fields; f; f = f->next) {
        if (!f->widget) continue;
        DPDict* mk = dpDictValueDict(f->widget, "MK");
        if (!mk) {
            if (!(mk = dpDictCreate(doc)) || dpDictPutDict(f->widget, "MK", mk))
                return kvnErrorOr(KVN_ERR_NO_MEMORY);
        }
        // The rotation is stored for each field with a widget, before any appearance is made.
        // Outside PDF/A both tests below give 0, so this is the only thing written for a field.
        if (int rc = dpDictPutInt(mk, "R", dpPageGetRotate(page))) return rc;
        const bool regenerate = dpPDFAFieldNeedsAppearance(page, f);
        const bool rewrite = !regenerate && dpAnnotHasRewriteAppearance(page, f);
        if (!regenerate && !rewrite) continue;
        const int32_t styles = dpGetDocStylesActive();
        // The document styles are off only while the appearance is produced, and the former
        // setting returns before the result is tested, so an error can't leave them off.
        dpSetDocStylesActive(0);
        int rc = regenerate ? dpFormFieldCreateAppearance(page, f)
                            : dpAcroFormRewriteAppearanceStream(page, f);
        dpSetDocStylesActive(styles);
        if (rc) return rc;
        rebuilt = true;
    }
    // A rebuilt field may no longer match the XFA description of the same form, so the XFA data
    // goes once at least one field was rebuilt.
    if (rebuilt && dpDocHasXFA(doc)) dpDocRemoveXFA(doc);
    // The buffer length is in bytes: with pointers of eight bytes, 24 bytes are three
    // dictionaries.
    const int32_t queued =
        page->annotQueue ? int32_t(kvnBufferGetLength(page->annotQueue) / sizeof(DPDict*)) : 0;
    if (queued == 0) return 0;
    DPArray* fresh = dpArrayCreate(doc, 0);
    if (!fresh) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The raw elements are carried over, so references stay references. A missing Annots, or one
    // that isn't an array, counts as empty.
    DPObj* old = dpDocResolve(doc, dpDictRawValue(page->pageDict, "Annots"));
    for (int32_t i = 0; old && old->type == DP_ARRAY && i < old->u.array->count; i++)
        if (int rc = dpArrayAppend(fresh, &old->u.array->vector[i])) return rc;
    auto** queue = static_cast<DPDict**>(kvnBufferGetData(page->annotQueue));
    DPObj v;
    for (int32_t i = 0; i < queued; i++)
        if (int rc = dpArrayAppend(fresh, dpObjSetRef(dpDictGetId(queue[i]), &v))) return rc;
    // Emptied only after each reference is in the new array; otherwise a later call would add the
    // same annotations twice.
    kvnBufferReset(page->annotQueue);
    return dpDictPutValue(page->pageDict, "Annots", dpObjSetArray(fresh, &v));
}

// ---------------------------------------------------------------------------
// The server's edits

int dpAnnotSetAppearanceColour(DPAnnot* r, const float rgb[3]) {
    if (!r || r->kind == DP_ANNOT_TEXT || !rgb) return 0;
    // No page is passed, so the paths are recoloured without marking Form groups. The record is
    // flagged only if a filled path was found.
    if (visListSetFillColour(nullptr, r->normal.list, rgb)) r->normal.changed = 1;
    if (!r->dict) return 0;
    if (r->kind == DP_ANNOT_FREETEXT || isMarkup(r->kind)) {
        // dpAnnotWriteAppearance later copies r->colour into C, so the record must be updated too
        // or the old colour would return. For the other kinds the fill is the interior, and the
        // record's colour stays as it is.
        std::copy(rgb, rgb + 3, r->colour);
        return dpAnnotSetColour(r->dict, 1, rgb[0], rgb[1], rgb[2]);
    }
    return dpAnnotSetColour(r->dict, 0, rgb[0], rgb[1], rgb[2]);
}

int dpAnnotSetAppearanceWidth(DPPage* page, DPAnnot* r, float width) {
    if (!r || r->kind == DP_ANNOT_TEXT || r->kind == DP_ANNOT_HIGHLIGHT) return 0;
    // Zero is a valid width. The test comes before the list is touched, so a refused value changes
    // nothing.
    if (!std::isfinite(width) || width < 0)
        return KVN_FAIL(KVN_ERR_RANGE, "dpAnnotSetAppearanceWidth: width not a number");
    if (visListSetLineWidth(page, r->normal.list, width)) r->normal.changed = 1;
    return r->dict ? annotSetBorderStyleWidth(page ? page->doc : nullptr, r->dict, 0, width) : 0;
}

int visListSetFillColour(DPPage* page, DPVisObj* list, const float rgb[3]) {
    const DPColour colour = rgbColour(rgb);
    // A filled path counts as changed even if it already had this colour.
    return editList(page, list, [&](DPVisObj* o) {
        DPPathObj* p = dpVisObjAsPath(o);
        if (!p || !dpPathIsFilled(o)) return false;
        p->fill = colour;
        return true;
    });
}

int visListSetLineWidth(DPPage* page, DPVisObj* list, float width) {
    return editList(page, list, [&](DPVisObj* o) {
        DPPathObj* p = dpVisObjAsPath(o);
        if (!p || !dpPathIsStrokedEx(o, 1)) return false;
        // Both widths are set together, so that the nominal one doesn't keep the value from before
        // the edit.
        p->lineWidth = p->nominalLineWidth = width;
        return true;
    });
}

// `font` and `size` report the first text met, and both may be null. To get them, the caller
// starts with a null font and a size of -1; other starting values are kept, as they are when the
// list has no text.
int visListSetStrokeAndTextColour(DPPage* page, DPVisObj* list, const float rgb[3],
                                  DPFont** font, float* size) {
    const DPColour colour = rgbColour(rgb);
    return editList(page, list, [&](DPVisObj* o) {
        if (DPPathObj* p = dpVisObjAsPath(o)) {
            if (!dpPathIsStrokedEx(o, 1)) return false;
            p->stroke = colour;
            return true;
        }
        DPTextObj* t = dpVisObjAsText(o);
        if (!t) return false;
        if (font && !*font) *font = t->font;
        if (size && *size == -1) *size = t->fontSize;
        if (dpTextSetFill(t, &colour)) kvnErrorTolerate("a text without memory keeps its fill");
        return true;
    });
}

// Changes only DeviceRGB colours that equal `from` exactly, so parts of an icon in other colours,
// such as its black outline, stay. For text only the fill is looked at.
int visListReplaceRGBColour(DPPage* page, DPVisObj* list, const float to[3], const float from[3]) {
    const DPColour colour = rgbColour(to);
    return editList(page, list, [&](DPVisObj* o) {
        float rgb[3];
        bool changed = false;
        if (DPPathObj* p = dpVisObjAsPath(o)) {
            if (dpPathIsFilled(o) && rgbOf(p->fill, rgb) && sameRGB(rgb, from)) {
                p->fill = colour;
                changed = true;
            }
            // Tested apart from the fill, so a path with both in the old colour has both replaced,
            // and one with only a matching stroke keeps its fill.
            if (dpPathIsStroked(o) && rgbOf(p->stroke, rgb) && sameRGB(rgb, from)) {
                p->stroke = colour;
                changed = true;
            }
        } else if (DPTextObj* t = dpVisObjAsText(o)) {
            if (dpVisObjHasFill(o) && rgbOf(*t->fill, rgb) && sameRGB(rgb, from)) {
                if (dpTextSetFill(t, &colour)) kvnErrorTolerate("a text without memory keeps its fill");
                changed = true;
            }
        }
        return changed;
    });
}

// Creates BS when missing, taking the document from the annotation if `doc` is null. With
// `asInteger` the fraction is cut off: 2.7 is stored as 2.
int annotSetBorderStyleWidth(DPDOC* doc, DPDict* annot, int asInteger, float width) {
    if (!annot) return KVN_FAIL(KVN_ERR_INVALID_ARG, "annotSetBorderStyleWidth");
    DPDict* bs = dpDictValueDict(annot, "BS");
    if (!bs) {
        if (!(bs = dpDictCreate(doc ? doc : annot->doc)) || dpDictPutDict(annot, "BS", bs))
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    return asInteger ? dpDictPutInt(bs, "W", int32_t(width)) : dpDictPutReal(bs, "W", width);
}

// ---------------------------------------------------------------------------
// Geometry entries

int annotWriteQuadPoints(DPPage* page, DPAnnot* r, DPVisObj* list) {
    if (!page || !r || !r->dict) return KVN_FAIL(KVN_ERR_INVALID_ARG, "annotWriteQuadPoints");
    int32_t count = 0;
    // The quads are handed over to this function, which frees them once their numbers are copied.
    DPQuad* quads = dpVisListGetQuads(list, &count, 0);
    std::vector<float> values;
    for (int32_t i = 0; i < count; i++) {
        // Top-left, top-right, bottom-left, bottom-right: the order readers
        // (ours too) take the corners of text markup in.
        const DPQuad& q = quads[i];
        // Eight numbers for each quad. A box from (10, 20) to (60, 32) gives 10 32 60 32 10 20 60
        // 20.
        for (const DPPoint& p : {q.p1, q.p2, q.p0, q.p3}) {
            values.push_back(p.x);
            values.push_back(p.y);
        }
    }
    free(quads);
    return putReals(page->doc, r->dict, "QuadPoints", values.data(), int32_t(values.size()));
}

int annotWriteLine(DPPage* page, DPAnnot* r, DPVisObj* list) {
    if (!page || !r || !r->dict) return KVN_FAIL(KVN_ERR_INVALID_ARG, "annotWriteLine");
    DPPoint a{}, b{};
    // A list without a stroked line is no error, and an L entry already there is kept.
    if (!dpVisListFindStrokedLine(list, &a, &b)) return 0;
    const float values[4] = {a.x, a.y, b.x, b.y};
    return putReals(page->doc, r->dict, "L", values, 4);
}

// Reads the points of the first path that is neither an end path nor a clip path; without one the
// dictionary stays unchanged. The list must be in page coordinates.
int annotWriteVertices(DPPage* page, DPAnnot* r, DPVisObj* list, int polygon) {
    if (!page || !r || !r->dict) return KVN_FAIL(KVN_ERR_INVALID_ARG, "annotWriteVertices");
    DPVisObj* path = nullptr;
    for (DPVisObj* o = list; o && !path; o = dpVisObjWalkNext(o))
        if (dpVisObjAsPath(o) && !dpVisObjIsEndPath(o) && !dpVisObjIsClipPath(o)) path = o;
    if (!path) return 0;
    std::vector<float> values;
    for (const DPPathSeg* s = dpVisObjAsPath(path)->segs; s; s = s->next) {
        const uint8_t op = dpPathSegOp(s);
        // Only the points that moves and lines lead to are taken; segments of other kinds add
        // nothing.
        if (op != DP_SEG_MOVE && op != DP_SEG_LINE) continue;
        values.push_back(s->coords[0]);
        values.push_back(s->coords[1]);
    }
    DPDOC* doc = page->doc;
    if (polygon) return putReals(doc, r->dict, "Vertices", values.data(), int32_t(values.size()));
    // InkList is an array of strokes, each an array of numbers, so the single stroke is wrapped
    // once more: points (10, 10) and (20, 15) give [[10 10 20 15]].
    DPArray* ink = dpArrayCreate(doc, 0);
    DPArray* stroke = dpArrayCreate(doc, 0);
    if (!ink || !stroke) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPObj v;
    for (float x : values)
        if (int rc = dpArrayAppend(stroke, dpObjSetReal(&v, x))) return rc;
    if (int rc = dpArrayAppend(ink, dpObjSetArray(stroke, &v))) return rc;
    return dpDictPutValue(r->dict, "InkList", dpObjSetArray(ink, &v));
}

// ---------------------------------------------------------------------------
// PDF/A

int dpPDFAAnnotNeedsAppearance(DPPage* page, DPAnnot* r) {
    if (!dpGetPDFAMode() || !r) return 0;
    // Links and popups are exempt from having an appearance of their own.
    if (r->kind == DP_ANNOT_LINK || r->kind == DP_ANNOT_POPUP) return 0;
    // Both sides must be zero for the exemption: a rectangle of width 0 and height 10 still needs
    // an appearance.
    if (r->rect.left == r->rect.right && r->rect.top == r->rect.bottom) return 0;
    return dpAnnotGetNormalAppearance(page, r) ? 0 : 1;
}

int dpPDFAFieldNeedsAppearance(DPPage* page, DPFormField* field) {
    if (!dpGetPDFAMode() || !field) return 0;
    // A button's states are its normal appearance too.
    return dpFormFieldHasNormalAppearance(page, field) ? 0 : 1;
}

int dpAnnotHasRewriteAppearance(DPPage*, DPFormField* field) {
    if (!dpGetPDFAMode() || !field || !field->widget) return 0;
    // The presence of the key is what counts, whatever value is stored under it.
    return dpDictRawValue(field->widget, "RewriteAppearance") ? 1 : 0;
}
