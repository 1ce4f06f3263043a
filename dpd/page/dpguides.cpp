// Page guides, margins and the grid overlay.
#include "dpd/page/dpguides.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "dpd/content/dpgstate.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"

namespace {

// These values index both kArrayKeys and page->guides, so the orders must agree. The layer arrays
// run parallel to the position arrays: XLayers[i] is the layer of the guide at X[i], and an entry
// beyond the layer array's end counts as no layer.
enum { kX = 0, kY = 1, kXLayers = 2, kYLayers = 3 };
const char* const kArrayKeys[4] = {"X", "Y", "XLayers", "YLayers"};
const char* const kCategory = "VanduGuides";
constexpr uint64_t kGuideArenaBlock = 1024;

// Answers a reference to the slot, not a copy of the pointer, so that dpPageLoadGuides can store a
// new array through it.
DPArray*& guideArray(DPPage* page, int which) {
    return reinterpret_cast<DPArray*&>(page->guides[which]);
}

DPColour guideColour() {
    DPColour c{};
    c.space = DP_CS_DEVICE_RGB;
    c.count = 3;
    c.comps[0] = 149.0f / 255;
    c.comps[1] = 200.0f / 255;
    c.comps[2] = 188.0f / 255;
    return c;
}

DPColour greyColour(float grey) {
    DPColour c{};
    c.space = DP_CS_DEVICE_GRAY;
    c.count = 1;
    c.comps[0] = grey;
    return c;
}

// Works on a copy, so the page's own CropBox keeps its corner order while the callers can count on
// left <= right and bottom <= top.
DPRect cropOf(DPPage* page) {
    DPRect r = page->cropBox;
    rectNormalise(&r);
    return r;
}

// The line through the points as a stroke-only path in page space (an
// identity current matrix, a default state that the page's own state is kept
// from), then given the guide's colour, widths and flags.
DPVisObj* guidePath(DPPage* page, DPPoint* points, int32_t count, int close, const DPColour& colour,
                    float nominalWidth, uint8_t flags) {
    DPVGState saved = page->gstate;
    dpGStateInit(&page->gstate, nullptr);
    DPVisObj* obj = buildPolyPath(page, 0, points, count, DP_PAINT_STROKE, close, 0);
    // Restored before the result is tested, so a failed build leaves the page's graphics state
    // untouched as well.
    page->gstate = saved;
    DPPathObj* p = dpVisObjAsPath(obj);
    if (!p) return nullptr;
    p->stroke = colour;
    p->fill = colour;
    p->nominalLineWidth = nominalWidth;
    p->lineWidth = 0;
    p->guideFlags = flags;
    return obj;
}

DPDict* layerDict(DPPage* page, DPObj* layer) {
    return dpObjAsDict(dpDocResolve(page->doc, layer));
}

// Makes the path for one array entry, running from edge to edge of the CropBox at the entry's
// position. None for an entry that is no number or when the path cannot be built.
DPVisObj* guideLine(DPPage* page, DPObj* element, DPObj* layer, bool vertical) {
    if (!page || !element || (element->type != DP_INT && element->type != DP_REAL)) return nullptr;
    float at = dpObjGetReal(element);
    // An entry of 0 gets no path but stays in its array, so the indexes of the entries after it
    // still match their layers.
    if (at == 0) return nullptr;
    DPRect crop = cropOf(page);
    DPPoint points[2];
    if (vertical) {
        points[0] = {at, crop.bottom};
        points[1] = {at, crop.top};
    } else {
        points[0] = {crop.left, at};
        points[1] = {crop.right, at};
    }
    uint8_t flags =
        DP_GUIDE_FLAG_STORED | (vertical ? DP_GUIDE_FLAG_VERTICAL : DP_GUIDE_FLAG_HORIZONTAL);
    DPVisObj* obj = guidePath(page, points, 2, 0, guideColour(), 0.5f, flags);
    if (!obj) return nullptr;
    // The path points at the array element itself rather than at a copy of the number;
    // dpPageUpdateGuideLine writes the position back through this pointer.
    dpVisObjAsPath(obj)->guideEntry = element;
    obj->ocDict = layerDict(page, layer);
    return obj;
}

// A new empty array in the document's arena, or none.
DPArray* emptyArray(DPPage* page) { return dpArrayCreate(page->doc, 0); }

// The VanduGuides dictionary of the page's resources (its own, or the copy
// of what it inherits, made when the page was loaded); none when there is
// none.
DPDict* findGuideCategory(DPPage* page) {
    return dpObjAsDict(dpDocDictValue(page->doc, page->resources, kCategory));
}

// Removes every margin frame of the page's top level; with `stretch`, every
// other guide line is stretched to the CropBox.
void refreshTopLevel(DPPage* page, bool stretch) {
    for (DPVisObj* o = page->listRoot.next; o;) {
        // Read before the object can be unlinked, as the walk must not depend on the links of a
        // removed object.
        DPVisObj* next = o->next;
        // The frame test has to come first: a margin frame carries guide flags too, but has four
        // corners instead of the two ends that dpPageUpdateGuideLine stretches.
        if (dpPathIsPageGuide(o))
            dpVisObjUnlink(page, o);
        else if (stretch && dpPathGetGuideFlags(o))
            dpPageUpdateGuideLine(page, o);
        o = next;
    }
    // The removed frame may have been the last object, so the list's tail has to be found again
    // before anything is appended.
    dpPageUpdateLastVisual(page);
}

// False, with `out` untouched, for a missing array, a missing entry or an entry that is no number.
bool numberAt(DPArray* a, int32_t i, float* out) {
    DPObj* v = a ? dpArrayGetObj(a, i) : nullptr;
    if (!v || (v->type != DP_INT && v->type != DP_REAL)) return false;
    *out = dpObjGetReal(v);
    return true;
}

}  // namespace

// After success all four slots hold an array. One found in the resources is used directly, so
// later edits change the dictionary's own array; one made here is unknown to the dictionary until
// dpPageSaveGuides adds it.
int dpPageLoadGuides(DPPage* page) {
    if (!page || !page->doc) return 0;
    DPDict* guides = findGuideCategory(page);
    for (int i = 0; i < 4; i++) {
        DPObj* v = guides ? dpDocDictValue(page->doc, guides, kArrayKeys[i]) : nullptr;
        DPArray* a = v && v->type == DP_ARRAY ? v->u.array : nullptr;
        if (!a) a = emptyArray(page);
        if (!a) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        guideArray(page, i) = a;
    }
    kvnErrorTolerate("guide entries that are missing or no arrays read as empty");
    return 0;
}

int dpPageSaveGuides(DPPage* page) {
    if (!page || dpGetFinalSave()) return 0;
    DPDict* existing = findGuideCategory(page);
    for (int i = 0; i < 4; i++) {
        DPArray* a = guideArray(page, i);
        if (!a) continue;
        bool present = existing && dpDictRawValue(existing, kArrayKeys[i]);
        // An empty array is written only when its key already exists, so a page that never had
        // guides gains no empty entries.
        if (!present && a->count == 0) continue;
        DPObj v;
        if (int rc = dpPageAddResourceObj(page, kArrayKeys[i], dpObjSetArray(a, &v), kCategory))
            return rc;
    }
    return 0;
}

// Empties the arrays reached through the resource dictionary and keeps the arrays themselves, so
// slots of page->guides that share them see the change. Paths already drawn are not removed here.
void dpPageClearGuides(DPPage* page) {
    if (!page) return;
    DPDict* guides = findGuideCategory(page);
    for (int i = 0; guides && i < 4; i++) {
        DPObj* v = dpDocDictValue(page->doc, guides, kArrayKeys[i]);
        if (v && v->type == DP_ARRAY && v->u.array) dpArrayClear(v->u.array);
    }
}

DPVisObj* dpPageAddVerticalGuideLine(DPPage* page, DPObj* element, DPObj* layer) {
    return guideLine(page, element, layer, true);
}

DPVisObj* dpPageAddHorizontalGuideLine(DPPage* page, DPObj* element, DPObj* layer) {
    return guideLine(page, element, layer, false);
}

void dpPageAddGuidePaths(DPPage* page) {
    if (!page || !dpGetShowGuides()) return;
    const int pairs[2][2] = {{kX, kXLayers}, {kY, kYLayers}};
    for (int axis = 0; axis < 2; axis++) {
        DPArray* a = guideArray(page, pairs[axis][0]);
        DPArray* layers = guideArray(page, pairs[axis][1]);
        for (int32_t i = 0; a && i < a->count; i++) {
            // The layer array may be shorter than the position array; the guides beyond its end
            // are drawn without a layer.
            DPObj* layer = layers && i < layers->count ? &layers->vector[i] : nullptr;
            guideLine(page, &a->vector[i], layer, axis == 0);
        }
    }
    if (!page->guidesChanged) dpPageAddMarginLines(page);
    kvnErrorTolerate("a guide that cannot be made is left undrawn");
}

namespace {

// Takes the position as seen on the rotated page and stores it in unrotated page space. The unused
// coordinate comes in as 0 because the rotation needs a whole point.
int addGuide(DPPage* page, float x, float y, bool vertical) {
    if (!page) return 0;
    DPPoint p{x, y};
    if (page->rotation) pageRotPointInPlace(page->rotation, &p);
    bool turned = page->rotationCode == 1 || page->rotationCode == 3;
    // A quarter turn swaps the axes. With rotationCode 1, a vertical guide (true) on a turned page
    // (true) gives false, so the rotated point's y goes to the Y array; with code 2 it stays
    // vertical and p.x goes to X.
    bool storeVertical = vertical != turned;
    DPArray* a = guideArray(page, storeVertical ? kX : kY);
    DPArray* layers = guideArray(page, storeVertical ? kXLayers : kYLayers);
    if (!a || !layers)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "Page %d has no guide arrays", int(page->pageNum + 1));
    DPObj v, null{};
    if (int rc = dpArrayAppend(a, dpObjSetReal(&v, storeVertical ? p.x : p.y))) return rc;
    // Each new position brings a null layer along, so that the two arrays grow together.
    if (int rc = dpArrayAppend(layers, &null)) return rc;
    // The path is given the stored element, not the local `v`, since it keeps the pointer. An
    // unparsed page gets no path now.
    if (page->parsed && dpGetShowGuides())
        guideLine(page, &a->vector[a->count - 1], nullptr, storeVertical);
    dpPageSetDictModified(page);
    return 0;
}

}  // namespace

int dpPageAddGuideX(DPPage* page, float x) { return addGuide(page, x, 0, true); }

int dpPageAddGuideY(DPPage* page, float y) { return addGuide(page, 0, y, false); }

// Puts the first stored guide at `position` on `layer`, or on none when `layer` is null. The
// result is no error code: 1 means the layer was set, 0 that no guide matched or the change
// failed.
int dpPageSetGuideLayer(DPPage* page, uint8_t flags, float position, DPDict* layer) {
    if (!page || !(flags & DP_GUIDE_FLAG_STORED)) return 0;
    bool vertical = (flags & DP_GUIDE_FLAG_VERTICAL) != 0;
    DPArray* a = guideArray(page, vertical ? kX : kY);
    DPArray* layers = guideArray(page, vertical ? kXLayers : kYLayers);
    for (int32_t i = 0; a && layers && i < a->count; i++) {
        float at;
        // Positions match when less than 0.0005 apart: 100.0003 finds a guide at 100, 100.001 does
        // not.
        if (!numberAt(a, i, &at) || std::fabs(at - position) >= 5e-4f) continue;
        DPObj v{};
        if (layer) dpObjSetRef(dpDictGetId(layer), &v);
        // Fills the gap up to index i with nulls. With one layer entry and i = 3, three nulls are
        // appended and the last of them is then replaced.
        while (layers->count <= i) {
            DPObj null{};
            if (dpArrayAppend(layers, &null)) return 0;
        }
        return dpArraySetObj(layers, i, &v) == 0 ? 1 : 0;
    }
    return 0;
}

// Stretches a guide line to the present CropBox without moving it across, then stores its position
// in the array entry. The path's coordinate is the one that counts, so a line that has been moved
// saves its new place here.
void dpPageUpdateGuideLine(DPPage* page, DPVisObj* guide) {
    DPPathObj* p = dpVisObjAsPath(guide);
    if (!page || !p || !p->guideFlags || !p->segs || !p->segs->next) return;
    DPRect crop = cropOf(page);
    bool vertical = (p->guideFlags & DP_GUIDE_FLAG_VERTICAL) != 0;
    float* a = p->segs->coords;
    float* b = p->segs->next->coords;
    if (vertical) {
        a[1] = crop.bottom, b[1] = crop.top;
    } else {
        a[0] = crop.left, b[0] = crop.right;
    }
    if (p->guideEntry) dpObjSetReal(p->guideEntry, vertical ? a[0] : a[1]);
    dpPathComputeQuad(nullptr, guide);
    // The extent along the line is set to the exact crop edges after the quad is computed; across
    // the line the box stays as computed.
    if (vertical) {
        guide->bbox.top = crop.top, guide->bbox.bottom = crop.bottom;
    } else {
        guide->bbox.left = crop.left, guide->bbox.right = crop.right;
    }
}

// While the flag is set, dpPageAddGuidePaths, dpPageSetMargins and the redraw functions add no
// margin frame. Setting it does not remove a frame already drawn.
void dpPageSetGuidesChanged(DPPage* page, int value) {
    if (page) page->guidesChanged = uint8_t(value != 0);
}

// Four zero insets make the margin box equal to the CropBox. An existing Margins entry is not
// looked for first.
int dpPageAddDefaultMargins(DPPage* page) {
    if (!page || !page->pageDict) return 0;
    DPArray* a = dpArrayCreate(page->doc, 4);
    if (!a) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    for (int i = 0; i < 4; i++) dpObjSetInt(0, &a->vector[i]);
    DPObj v;
    return dpDictPutValue(page->pageDict, "Margins", dpObjSetArray(a, &v));
}

// The values are distances inward from the CropBox edges, not a rectangle on the page. A page
// without the entry gives zeros and 0.
int dpPageGetMargins(DPPage* page, DPRect* insets) {
    if (!insets) return 0;
    rectZero(insets);
    if (!page || !page->pageDict) return 0;
    DPObj* v = dpDocDictValue(page->doc, page->pageDict, "Margins");
    if (!v) return 0;
    // Read into a local first, so malformed margins return their error with `insets` still all
    // zeros.
    DPRect r;
    if (int rc = dpRectFromArrayObj(&r, v)) return rc;
    *insets = r;
    return 0;
}

int dpPageSetMargins(DPPage* page, const DPRect* insets) {
    if (!page || !insets || !page->pageDict) return 0;
    // Checked before anything is created or stored, so a refused call leaves the old margins in
    // place.
    for (float f : {insets->top, insets->left, insets->bottom, insets->right})
        if (!std::isfinite(f)) return KVN_FAIL(KVN_ERR_RANGE, "Margins must be finite numbers");
    DPArray* a = dpArrayCreate(page->doc, 4);
    if (!a) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (int rc = dpRectToArray(insets, a)) return rc;
    DPObj v;
    if (int rc = dpDictPutValue(page->pageDict, "Margins", dpObjSetArray(a, &v))) return rc;
    dpPageSetDictModified(page);
    if (page->parsed) {
        // The old frame goes even when no new one may be drawn; the other guide lines do not
        // depend on the margins and are left alone.
        refreshTopLevel(page, false);
        if (dpGetShowGuides() && !page->guidesChanged) dpPageAddMarginLines(page);
    }
    return 0;
}

DPRect dpPageGetMarginBox(DPPage* page) {
    if (!page) return DPRect{};
    DPRect crop = cropOf(page);
    DPRect m;
    if (dpPageGetMargins(page, &m)) {
        kvnErrorTolerate("malformed margins read as none");
        rectZero(&m);
    }
    DPRect box{crop.top - m.top, crop.left + m.left, crop.bottom + m.bottom, crop.right - m.right};
    // Insets that cross are dropped for that axis alone. On a crop from 0 to 600, a left inset of
    // 400 and a right one of 300 give 400 > 300, so the box spans 0 to 600 again while the
    // vertical insets still apply.
    if (box.left > box.right) box.left = crop.left, box.right = crop.right;
    if (box.bottom > box.top) box.bottom = crop.bottom, box.top = crop.top;
    return box;
}

// Neither removes an earlier frame nor asks whether guides are shown. Callers test the setting,
// and on a parsed page run refreshTopLevel first, or a second frame would be stacked on the old
// one.
DPVisObj* dpPageAddMarginLines(DPPage* page) {
    if (!page) return nullptr;
    DPRect box = dpPageGetMarginBox(page);
    DPPoint corners[4] = {
        {box.left, box.bottom}, {box.right, box.bottom}, {box.right, box.top}, {box.left, box.top}};
    DPVisObj* frame = guidePath(page, corners, 4, 1, guideColour(), 0, DP_GUIDE_MARGIN_FRAME);
    if (!frame) return nullptr;
    // The frame's box is the margin box itself, which is what hit tests and
    // listings compare against.
    frame->bbox = box;
    quadFromRect(&frame->quad, &box);
    dpVisObjSetLocked(frame, 1);
    return frame;
}

int dpPageBuildGuideLines(DPPage* page) {
    if (!page || !page->doc || !dpGetRebuildGuides()) return 0;
    const float s = page->doc->gridSpacing;
    const int32_t n = page->doc->gridDivisions;
    if (!page->guidesArena) {
        page->guidesArena = kvnChainCreate(kGuideArenaBlock);
        if (!page->guidesArena) return 0;  // no arena: no grid
    }
    // The overlay lives in the arena, so the pointer is cleared before the reset; it stays clear
    // when the spacing or divisions below allow no grid.
    page->gridOverlay = nullptr;
    kvnChainReset(page->guidesArena);
    // The negated comparison also turns away a NaN spacing, which s <= 0 would let through.
    if (!(s > 0) || n <= 0 || !std::isfinite(s)) return 0;
    auto* root = static_cast<DPVisObj*>(kvnChainAllocr(page->guidesArena, sizeof(DPVisObj)));
    if (!root) return 0;
    memset(static_cast<void*>(root), 0, sizeof *root);

    // The lines collect in an empty list of the guide arena; the page's own
    // list and arena are put back unchanged.
    DPVisObj* keptFirst = page->listRoot.next;
    DPVisObj* keptTail = page->listTail;
    KVNChain* keptArena = page->objectArena;
    // From here until the fields are put back there must be no early return, or the page would be
    // left with an empty list and would go on allocating from the guide arena.
    page->listRoot.next = nullptr;
    page->listTail = &page->listRoot;
    page->objectArena = page->guidesArena;

    const DPRect crop = cropOf(page);
    const DPColour main = greyColour(0.9f), sub = greyColour(0.95f);
    int32_t made = 0;
    auto line = [&](bool vertical, double at, const DPColour& colour) {
        // No line is made at 0, and the cap counts only lines that were really built.
        if (at == 0 || made >= DP_GRID_MAX_LINES) return;
        DPPoint pts[2];
        if (vertical)
            pts[0] = {float(at), crop.bottom}, pts[1] = {float(at), crop.top};
        else
            pts[0] = {crop.left, float(at)}, pts[1] = {crop.right, float(at)};
        if (guidePath(page, pts, 2, 0, colour, 0.5f, 0)) made++;
    };
    // With s = 72 and n = 4 the step is 18: the cell from 0 gets sub-grid lines at 18, 36 and 54,
    // and 72 is left to the main lines. With n = 1 the step equals s and no sub-grid line is made.
    const double step = double(s) / n;
    // Every loop ends at the cap, also where a step too small to move a
    // coordinate would make no progress.
    int64_t visits = 0;
    // The visit count is shared by all loops of both axes and also bounds rounds that build
    // nothing, which the line count alone would not stop.
    auto more = [&] {
        return made < DP_GRID_MAX_LINES && ++visits < 8 * int64_t(DP_GRID_MAX_LINES);
    };
    for (int axis = 0; axis < 2; axis++) {
        bool vertical = axis == 1;
        double high = vertical ? crop.right : crop.top;
        double low = vertical ? crop.left : crop.bottom;
        // Sub-grid lines: the cells from 0 upward while below the high edge,
        // and from -s downward while above the low edge.
        for (double c = 0; high > c && more(); c += s)
            for (int32_t k = 1; c + k * step < c + s && more(); k++)
                line(vertical, c + k * step, sub);
        for (double c = -s; low < c && more(); c -= s)
            for (int32_t k = 1; c + k * step < c + s && more(); k++)
                line(vertical, c + k * step, sub);
        // Main lines come after the sub-grid lines of their axis in the list, and lie strictly
        // inside the crop edges.
        for (double c = s; c < high && more(); c += s) line(vertical, c, main);
        for (double c = -s; c > low && more(); c -= s) line(vertical, c, main);
    }

    // Taken before the page's own list is put back, as the list head is the only hold on the new
    // lines.
    DPVisObj* first = page->listRoot.next;
    page->listRoot.next = keptFirst;
    if (keptFirst) dpVisObjSetPrev(keptFirst, &page->listRoot);
    page->listTail = keptTail;
    page->objectArena = keptArena;
    if (first) {
        // Linking both ways moves the chain under the overlay's root, so its first line no longer
        // refers back to the page's list.
        dpVisObjSetNext(root, first);
        dpVisObjSetPrev(first, root);
    }
    // Set even when no line was made; the overlay is then a root without successors, not null.
    page->gridOverlay = root;
    kvnErrorTolerate("a grid line that cannot be made is left undrawn");
    return 0;
}

namespace {

// The grid rebuilt, the margin frame redrawn and, with stretch, the other
// guide lines stretched to the present CropBox. Guide paths exist only on a
// parsed page; an unparsed one makes them from the present boxes when it is
// parsed.
void redrawGuides(DPPage* page, bool stretch) {
    if (!page) return;
    // The grid hangs outside the page's object list, so it is rebuilt for an unparsed page too.
    if (page->doc && page->doc->showGrid) dpPageBuildGuideLines(page);
    if (!page->parsed) return;
    refreshTopLevel(page, stretch);
    if (dpGetShowGuides() && !page->guidesChanged) dpPageAddMarginLines(page);
}

}  // namespace

void dpPageRebuildGuideLines(DPPage* page) { redrawGuides(page, true); }

// Stored guides keep their place in unrotated page space, so only the grid and the margin frame
// are made anew.
void dpPageRotateGuideLines(DPPage* page) { redrawGuides(page, false); }

void dpPageFreeGuides(DPPage* page) {
    if (!page) return;
    page->gridOverlay = nullptr;
    // The arena is emptied but kept, and the next dpPageBuildGuideLines uses it again. The guide
    // arrays are not touched.
    if (page->guidesArena) kvnChainReset(page->guidesArena);
}
