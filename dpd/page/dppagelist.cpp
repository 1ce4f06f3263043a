// Display-list maintenance, page queries and object ids.
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dpentry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "dpd/annot/dpannot.h"
#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpselect.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpstring.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlundo.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/text/utils_path.h"

namespace {

// Undo kind of a text-line removal.
constexpr int32_t kUndoRemoveVisual = 32778;
// Colour-space kind of DeviceCMYK.
constexpr uint8_t kDeviceCMYK = 3;
// Glyph outlines are made in arenas of this block size.
constexpr uint64_t kGlyphArenaBlock = 5120;

// dpPageCountVisualItems and collect share this test, so the count equals the length of the array
// collect makes from the same start without a kind filter.
bool absorbed(const DPVisObj* o) { return (o->marks & DP_VIS_MARK_TLINE) != 0; }

// Parses an unparsed page; 0 or the parse error.
int ensureParsed(DPPage* page) { return page->parsed ? 0 : dpPageParse(page); }

// listRoot is a sentinel inside the page record, not an object. The first real object is the one
// behind it, and an empty list gives none.
DPVisObj* firstOf(DPPage* page) { return page->listRoot.next; }

// Calls visit for every object in paint order from start.
template <typename Visit>
void walk(DPVisObj* start, Visit visit) {
    // The step to the next object is taken after visit returns, so visit must not unlink or free
    // the object it is given.
    for (DPVisObj* o = start; o; o = dpVisObjWalkNext(o)) visit(o);
}

bool isPath(const DPVisObj* o) { return o->kind == DP_VIS_PATH; }

// The visible-object test of the page boxes.
bool visibleForBox(DPPage* page, DPVisObj* o, bool skipWhite) {
    // The page is only handed on to the white test; computeVisible has no page at hand and passes
    // none.
    if (!dpVisObjIsMarking(o) || dpVisObjIsClipPath(o)) return false;
    // A path whose paint operator is END puts nothing on the page, though it has a box. Guides
    // belong to the editor, so neither may widen a page box.
    if (isPath(o) && (dpPathGetPaintOp(o) == DP_PAINT_END || dpPathGetGuideFlags(o))) return false;
    return !(skipWhite && isPath(o) && dpPathIsWhite(page, o));
}

DPRect normalised(const DPRect& r) {
    // Works on a copy, so the box stored in the object keeps its edges as they are.
    DPRect n = r;
    rectNormalise(&n);
    return n;
}

void unite(DPRect* out, const DPRect& r) { rectUnion(out, out, &r); }

bool groupOfKind(DPVisObj* o, std::initializer_list<uint8_t> kinds) {
    // The kind of group is asked for only once the object is known to be a group.
    if (o->kind != DP_VIS_GROUP) return false;
    uint8_t k = dpGroupGetKind(o);
    for (uint8_t want : kinds)
        if (k == want) return true;
    return false;
}

// Content box: visible objects of a sibling list and inside its clip groups.
void contentBox(DPPage* page, DPVisObj* first, DPRect* out, bool skipWhite) {
    // Only clip groups are entered. A group of another kind is tested as one object and counts
    // with its own box. The clip's extent does not narrow what is inside; only the CropBox does,
    // later, in the caller.
    for (DPVisObj* o = first; o; o = o->next) {
        if (o->kind == DP_VIS_GROUP && dpGroupIsClip(o))
            contentBox(page, dpGroupGetFirstChild(o), out, skipWhite);
        else if (visibleForBox(page, o, skipWhite))
            unite(out, normalised(o->bbox));
    }
}

// Visible box: each object clipped by the clips in force. Groups that nest
// a clip get their own copy of the current clip.
void visibleBox(DPPage* page, DPVisObj* first, DPRect clip, DPRect* out) {
    // clip is passed by value and changed in place: a clip path narrows it for the siblings that
    // follow and the groups among them, and the change is gone when the call returns. For example,
    // with a clip from 0 to 100 across, a clip path from 20 to 60 makes it 20 to 60, and an object
    // from 40 to 150 behind it then adds only 40 to 60.
    for (DPVisObj* o = first; o; o = o->next) {
        if (dpVisObjIsClipPath(o)) {
            DPRect narrowed;
            DPRect box = normalised(o->bbox);
            rectIntersect(&narrowed, &clip, &box);
            clip = narrowed;
        } else if (groupOfKind(o, {DP_GROUP_SELECT, DP_GROUP_CLIP, DP_GROUP_FORM})) {
            // The group works on its own copy, so a clip set inside it does not reach the objects
            // behind the group.
            visibleBox(page, dpGroupGetFirstChild(o), clip, out);
        } else if (visibleForBox(page, o, true)) {
            DPRect box = normalised(o->bbox);
            // A path is tested by its shape, since its box may overlap the clip where the path
            // itself does not. Other objects are tested by their box.
            bool touches = isPath(o) ? dpPathIntersectsRect(o, &clip) != 0 : rectOverlap(&box, &clip) != 0;
            DPRect part;
            // What is added is the common part of box and clip, so even for a path the result is
            // built from rectangles.
            if (touches && rectIntersect(&part, &box, &clip)) unite(out, part);
        }
    }
}

// dpPageComputeVisibleBBox over a sibling list; true when the walk reached
// the end object or a clip path ended it.
bool computeVisible(DPVisObj* start, DPVisObj* end, DPRect* out, const DPRect* clip, bool store) {
    for (DPVisObj* o = start; o; o = o->next) {
        // Shade and Text groups are not entered; they fall through to the tests below and count as
        // single objects.
        if (o->kind == DP_VIS_GROUP && !groupOfKind(o, {DP_GROUP_SHADE, DP_GROUP_TEXT})) {
            // True passes straight up through every level, so an end object or a clip path found
            // inside a group also ends the walk of the lists around it.
            if (computeVisible(dpGroupGetFirstChild(o), end, out, clip, store)) return true;
        } else if (dpVisObjIsClipPath(o)) {
            // The rest of the list is gathered into a box of its own, because the clip applies
            // only to what follows it and not to what out already holds. The union is then cut
            // once by the clip path's box.
            DPRect inner{};
            computeVisible(o->next, end, &inner, clip, store);
            DPRect box = normalised(o->bbox), clipped;
            if (rectIntersect(&clipped, &inner, &box)) unite(out, clipped);
            // The recursive call has already covered the remaining siblings; going on with the
            // loop would add them again, this time without the clip.
            return true;
        } else if (visibleForBox(nullptr, o, true)) {
            DPRect box = normalised(o->bbox);
            // clip only decides whether the object counts. The whole box is added, not the part
            // inside clip, which is where this differs from visibleBox.
            if (!clip || rectOverlap(&box, clip)) {
                // With store the measuring changes the list: a stroked path keeps the normalised
                // box as its own.
                if (store && isPath(o) && dpPathIsStroked(o)) o->bbox = box;
                unite(out, box);
            }
        }
        // Tested after the object was added, so end itself is included, and a group given as end
        // is entered first. Without an end the walk runs until the list or a clip path stops it.
        if (o == end) return true;
    }
    return false;
}

void clipToCrop(DPPage* page, DPRect* out) {
    DPRect within;
    rectIntersect(&within, out, &page->cropBox);
    *out = within;
}

// The box of a path's points (a rectangle's corners); false without any.
bool cornerBox(DPVisObj* path, DPRect* out) {
    // An object that is no path leaves p empty, the loop does not run and the answer is false with
    // out unset.
    DPPathObj* p = dpVisObjAsPath(path);
    bool any = false;
    for (DPPathSeg* s = p ? p->segs : nullptr; s; s = s->next) {
        // Coordinates lie in x, y pairs. The test on i + 1 drops an unpaired last number: with 5
        // values only the pairs at 0 and 2 are read.
        for (uint32_t i = 0; i + 1 < dpPathSegCount(s); i += 2) {
            const float x = s->coords[i], y = s->coords[i + 1];
            // The first point sets all four edges, so the origin is not drawn into the box. The
            // points (10, 20) and (30, 50) give left 10, right 30, bottom 20 and top 50. The
            // initialiser alternates y and x to match the order of DPRect's fields.
            if (!any) *out = DPRect{y, x, y, x};
            out->left = std::min(out->left, x), out->right = std::max(out->right, x);
            out->bottom = std::min(out->bottom, y), out->top = std::max(out->top, y);
            any = true;
        }
    }
    return any;
}

// The largest box among the objects for which pick gives one.
template <typename Pick>
int largest(DPPage* page, DPRect* out, Pick pick) {
    // The first box picked is taken without a comparison, because best is still all zeros then.
    // Later ones must be larger than best.
    int found = 0;
    DPRect best{};
    walk(firstOf(page), [&](DPVisObj* o) {
        DPRect box;
        if (pick(o, &box) && (!found || rectIsLarger(&box, &best))) {
            best = box;
            found = 1;
        }
    });
    // out is written only on success, so callers keep their previous value when nothing was found.
    if (found && out) *out = best;
    return found;
}

// 1 when one of the text object's glyphs has an outline.
bool hasOutline(DPVisObj* text) {
    // Holds the outlines only while they are being looked for. When it cannot be made, the text
    // counts as having no outline.
    KVNChain* scratch = kvnChainCreate(kGlyphArenaBlock);
    if (!scratch) return false;
    bool found = false;
    int32_t n = dpTextGetNumChars(text);
    for (int32_t i = 0; i < n && !found; i++) {
        DPVisObj* path = nullptr;
        // Both conditions are needed: the call must succeed with 0 and must also have delivered a
        // path.
        found = dpTextHasPath(text, i, scratch, &path) == 0 && path;
        // Emptied after each glyph, so a long text needs no more memory than its largest outline.
        // path must not be used past this point.
        kvnChainReset(scratch);
    }
    kvnChainDestroy(scratch);
    return found;
}

bool containsText(DPVisObj* first) {
    for (DPVisObj* o = first; o; o = o->next) {
        // Text without any outline, such as a run of blanks, does not settle the question, and the
        // search goes on.
        if (o->kind == DP_VIS_TEXT && hasOutline(o)) return true;
        if (o->kind != DP_VIS_GROUP) continue;
        // A Text group answers yes by its kind alone; its children are not examined for outlines.
        if (dpGroupGetKind(o) == DP_GROUP_TEXT) return true;
        if (groupOfKind(o, {DP_GROUP_SELECT, DP_GROUP_CLIP, DP_GROUP_FORM}) && containsText(dpGroupGetFirstChild(o)))
            return true;
    }
    return false;
}

// Unlinks the object; the tail moves back to its predecessor when it was
// the tail.
void unlinkKeepingTail(DPPage* page, DPVisObj* obj) {
    bool wasTail = page->listTail == obj;
    // The predecessor has to be found before the removal, while the object's links still lead to
    // it. When there is none, the tail becomes the list root, so that it is not left pointing at
    // the removed object.
    DPVisObj* before = wasTail ? dpVisObjWalkPrev(obj) : nullptr;
    dpVisListRemove(page, obj);
    if (wasTail) page->listTail = before ? before : &page->listRoot;
}

// A negative kind takes objects of every kind. The tag labels the allocation, and the array passes
// to the caller; the objects in it stay the page's.
DPVisObj** collect(DPVisObj* start, int32_t* count, const char* tag, int kind) {
    std::vector<DPVisObj*> found;
    walk(start, [&](DPVisObj* o) {
        if (!absorbed(o) && (kind < 0 || o->kind == kind)) found.push_back(o);
    });
    // Set to zero before the early returns, so a failed allocation looks the same as an empty
    // result: no array and count 0.
    if (count) *count = 0;
    if (found.empty()) return nullptr;
    auto** out = static_cast<DPVisObj**>(kvnMalloc(found.size() * sizeof(DPVisObj*), tag));
    if (!out) return nullptr;
    memcpy(out, found.data(), found.size() * sizeof(DPVisObj*));
    if (count) *count = int32_t(found.size());
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Fields

DPDict* dpPageGetResources(DPPage* page) { return page ? page->resources : nullptr; }

void dpPageSetTLineFlag(DPPage* page, int flag) {
    if (page) page->textLinesRebuilt = uint8_t(flag != 0);
}

// Answers from the galleys themselves, not from the flag that dpPageSetTLineFlag sets.
int dpPageHasTLines(DPPage* page) { return page && page->galleys ? 1 : 0; }

int dpPageIsParsed(DPPage* page) { return page ? page->parsed : 0; }

int dpPageGetFormsBalanced(DPPage* page) { return page ? page->formsBalanced : 0; }

void dpPageSetFormsBalanced(DPPage* page, int flag) {
    if (page) page->formsBalanced = uint8_t(flag != 0);
}

int32_t dpPageGetEditCount(DPPage* page) { return page ? page->editCount : 0; }

void dpPageSetEditCount(DPPage* page, int32_t count) {
    if (page && page->editCount != count) page->editCount = count;
}

void dpPageClearEditCount(DPPage* page) {
    if (!page) return;
    page->editCount = 0;
    page->contentEdited = 0;
}

void dpPageSetDictModified(DPPage* page) {
    // While the document suspends marking, neither the count nor the document changes. A page
    // without a document still counts its edits.
    if (!page || (page->doc && page->doc->suspendModified)) return;
    page->editCount++;
    if (page->doc) dpDocSetModified(page->doc);
}

void dpPageSetModified(DPPage* page) {
    // The suspension is tested here as well, because contentEdited is set before
    // dpPageSetDictModified makes its own test.
    if (!page || (page->doc && page->doc->suspendModified)) return;
    page->contentEdited = 1;
    dpPageSetDictModified(page);
}

int dpPageIsContentEdited(DPPage* page) {
    // Both are needed: a change of the dictionary alone raises editCount but leaves contentEdited
    // at 0, and setting the count back to 0 cancels the answer even while contentEdited is still
    // 1.
    return page && page->editCount && page->contentEdited ? 1 : 0;
}

namespace {
constexpr const char* kEditsWritten = "KVNEditsWritten";
}  // namespace

int dpPageMarkEditsWritten(DPPage* page) {
    return page && page->pageDict ? dpDictPutBool(page->pageDict, kEditsWritten, true) : 0;
}

int dpPageDictHasEditsWritten(DPDict* pageDict) {
    // Only the presence of the key counts; its value is not looked at.
    return pageDict && dpDictRawValue(pageDict, kEditsWritten) ? 1 : 0;
}

void dpPageDictClearEditsWritten(DPDict* pageDict) {
    if (pageDict) dpDictRemoveKey(pageDict, kEditsWritten);
}

void dpPageIncObjStamp(DPPage* page) {
    if (page) page->objStamp++;
}

uint16_t dpPageGetObjStamp(DPPage* page) { return page ? page->objStamp : 0; }

int dpPageHasStructureMarks(DPPage* page) { return page ? page->hasStructureMarks : 0; }

// Once the last object has been unlinked the tail is the list root, so the answer can be that
// sentinel instead of none.
DPVisObj* dpPageGetLastVisual(DPPage* page) { return page ? page->listTail : nullptr; }

DPVisObj* dpPageGetLastLeafVisual(DPPage* page) {
    DPVisObj* o = page ? page->listTail : nullptr;
    // The tail may lie deep inside groups. The climb ends at the object without a parent, or at
    // once when the list is empty and the tail is the root.
    while (o && o != &page->listRoot) {
        DPVisObj* up = dpVisObjGetParent(o);
        if (!up) break;
        o = up;
    }
    return o;
}

void dpPageSetRenderTime(DPPage* page) {
    if (page) page->renderTime = uint32_t(time(nullptr));
}

int dpPageIsInActiveGroup(DPPage* page, DPVisObj* obj) {
    if (!page || !page->activeGroup) return 0;
    // The climb starts at the object itself, so the active group counts as being inside itself.
    for (DPVisObj* o = obj; o; o = dpVisObjGetParent(o))
        if (o == page->activeGroup) return 1;
    return 0;
}

int dpPageHasActiveGroup(DPPage* page) { return page && page->activeGroup ? 1 : 0; }

DPVisObj* dpPageGetFirstGridVisual(DPPage* page) {
    // gridOverlay is used like a list head: the first grid object is the one behind it.
    return page && page->gridOverlay ? page->gridOverlay->next : nullptr;
}

int dpPageSetOverset(DPPage* page, int flag) {
    if (!page || !page->pageDict) return 0;
    return dpDictPutBool(page->pageDict, "Overset", flag != 0);
}

int dpPageGetRebuildPending(DPPage* page) { return page ? page->rebuildPending : 0; }

void dpPageEditDone(DPPage*) {}

// ---------------------------------------------------------------------------
// Display-list maintenance

void dpPageAppendVisual(DPPage* page, DPVisObj* obj) {
    if (!page || !obj) return;
    // On a parsed page the tail may be a child of a group; inserting behind the top-level object
    // keeps the new one from landing inside that group.
    DPVisObj* after = page->parsed ? dpPageGetLastLeafVisual(page) : page->listTail;
    dpVisListInsertAfter(page, after ? after : &page->listRoot, obj);
}

void dpPageSetVisualList(DPPage* page, DPVisObj* first, DPVisObj* tail) {
    if (!page) return;
    dpVisListInsertAfter(page, &page->listRoot, nullptr);
    if (first) {
        // The run is inserted by its two ends, so the last sibling is looked up first. The chain
        // must end in a null next, or this loop would not finish.
        DPVisObj* last = first;
        while (last->next) last = last->next;
        dpVisListInsertRunAfter(page, &page->listRoot, first, last);
    }
    // Comes after the insertion so that the caller's tail prevails. It may be an object nested in
    // a group, which the search along next would not find.
    if (tail) page->listTail = tail;
}

void dpPageUpdateLastVisual(DPPage* page) {
    if (!page) return;
    // Starting at the root makes an empty list end with the root as its tail, not with none.
    DPVisObj* o = &page->listRoot;
    while (o->next) o = o->next;
    page->listTail = o;
}

void dpPageChainVisual(DPPage* page, DPVisObj* obj, DPVisObj* next) {
    if (!page || !obj) return;
    if (obj->kind == DP_VIS_IMAGE || obj->kind == DP_VIS_INLINE_IMAGE) dpImageFreeData(page->doc, obj);
    if (next)
        dpVisListInsertAfter(page, obj, next);
    else
        dpPageUpdateLastVisual(page);
}

void dpPageRemoveVisual(DPPage* page, DPVisObj* obj) {
    if (!page || !obj) return;
    // The object is only unlinked, neither freed nor recorded for undo.
    unlinkKeepingTail(page, obj);
    dpPageSetModified(page);
}

int dpPageRemoveVisualUndoable(DPPage* page, DPVisObj* obj) {
    if (!page || !obj) return 0;
    DPSelect* journal = page->doc ? page->doc->selection : nullptr;
    // Saved while the object is still linked, so its place in the list can still be read. A
    // failure returns before anything was unlinked. The page is not marked modified by this
    // function itself, unlike in dpPageDeleteVisual.
    if (int rc = dpTLUndoSave(journal, obj, nullptr, 0, kUndoRemoveVisual, page->pageNum)) return rc;
    unlinkKeepingTail(page, obj);
    return 0;
}

int dpPageDeleteVisual(DPPage* page, DPVisObj* obj) {
    if (!page) return 0;
    DPSelect* selection = page->doc ? page->doc->selection : nullptr;
    if (!obj) {
        dpSelectClear(selection);
        return dpSelectRecordChange(selection, "Delete");
    }
    // The undo record comes before the unlinking, so on failure the object stays in the list and
    // the page stays unmarked.
    if (int rc = dpSelectUndoRecordCreate(selection, obj, page->pageNum, "Delete", 0)) return rc;
    unlinkKeepingTail(page, obj);
    dpPageSetModified(page);
    return 0;
}

void dpPageReplaceVisual(DPPage* page, DPVisObj* obj, DPVisObj** run, int32_t count) {
    // A run of just the object itself would be linked behind itself and then unlinked, which would
    // lose it. Only that single case is caught: a longer run must not contain obj.
    if (!page || !obj || !run || count <= 0 || (count == 1 && run[0] == obj)) return;
    DPVisObj* first = dpVisListFromArray(run, count);
    if (!first) return;
    // run is still indexed after the chain was made from it, so its last element gives the end of
    // the chain.
    DPVisObj* last = run[count - 1];
    // The run goes in behind the object, which then leaves: a first child
    // hands its group over to the run.
    dpVisListInsertRunAfter(page, obj, first, last);
    dpVisObjUnlink(page, obj);
    if (page->listTail == obj) page->listTail = last;
}

int dpPageOwnsObject(DPPage* page, const void* p) {
    return page && page->objectArena && p && kvnChainContains(page->objectArena, p) ? 1 : 0;
}

int32_t dpPageCountVisualItems(DPVisObj* start) {
    int32_t n = 0;
    walk(start, [&](DPVisObj* o) { n += absorbed(o) ? 0 : 1; });
    return n;
}

DPVisObj** dpVisListCollectByType(DPVisObj* start, int32_t* count, uint8_t kind) {
    return collect(start, count, "dppagelist.cpp", kind);
}

DPVisObj** dpPageGetVisObjects(DPPage* page, int32_t* count) {
    if (count) *count = 0;
    if (!page || ensureParsed(page)) return nullptr;
    // Runs before the collecting, so the parent links are up to date for whoever goes on to use
    // the array.
    dpPageCacheVisObjParents(page);
    return collect(firstOf(page), count, "dpPageGetVisObjects", -1);
}

void dpPageReleaseImages(DPPage* page) {
    // An unparsed page is left alone; it is not parsed just to release images.
    if (page && page->parsed) dpVisListReleaseImages(page->doc, firstOf(page));
}

// ---------------------------------------------------------------------------
// Queries

int dpPageGetContentBBox(DPPage* page, DPRect* out, int skipWhite) {
    // Emptied before the parse, so a caller that ignores the error still gets a zero box and not
    // stale values.
    if (out) *out = DPRect{};
    if (!page || !out) return 0;
    if (int rc = ensureParsed(page)) return rc;
    contentBox(page, firstOf(page), out, skipWhite != 0);
    clipToCrop(page, out);
    return 0;
}

int dpPageGetVisibleBox(DPPage* page, DPRect* out) {
    if (out) *out = DPRect{};
    if (!page || !out) return 0;
    if (int rc = ensureParsed(page)) return rc;
    // The MediaBox is the clip in force at the start; clip paths narrow it on the way, and the
    // CropBox is applied once to the finished union.
    visibleBox(page, firstOf(page), page->mediaBox, out);
    clipToCrop(page, out);
    return 0;
}

int dpPageGetCropVisibleBox(DPPage* page, DPRect* out) {
    if (out) *out = DPRect{};
    if (!page || !out) return 0;
    if (int rc = ensureParsed(page)) return rc;
    // Here the CropBox selects objects and does not cut them. With a CropBox and MediaBox from 0
    // to 100 across, an unclipped image from 90 to 130 gives a right edge of 130 here but 100 in
    // dpPageGetVisibleBox.
    dpPageComputeVisibleBBox(firstOf(page), nullptr, out, &page->cropBox, 0, 1);
    return 0;
}

void dpPageComputeVisibleBBox(DPVisObj* start, DPVisObj* end, DPRect* out, const DPRect* clip, int storeStrokeBox,
                              int reset) {
    if (!out) return;
    // Without reset the box grows from call to call, so several runs of objects can be measured
    // into one result.
    if (reset) *out = DPRect{};
    computeVisible(start, end, out, clip, storeStrokeBox != 0);
}

int dpVisualIsVisibleForBBox(DPVisObj* obj) {
    if (!obj || !dpVisObjIsMarking(obj) || dpVisObjIsClipPath(obj)) return 0;
    // Close to visibleForBox, but guides are recognised by dpPathIsPageGuide and white paths count
    // as visible.
    if (isPath(obj) && (dpPathGetPaintOp(obj) == DP_PAINT_END || dpPathIsPageGuide(obj))) return 0;
    return 1;
}

int dpPageGetLargestBox(DPPage* page, DPRect* out) {
    // A failed parse answers 0, the same as a page without such a rectangle.
    if (!page || ensureParsed(page)) return 0;
    return largest(page, out, [](DPVisObj* o, DPRect* box) {
        // Guides and margin frames are the editor's, not the page's content.
        if (!isPath(o) || dpPathGetGuideFlags(o) || !dpPathIsRectangle(o) || !dpPathIsStroked(o) ||
            dpPathIsFilled(o))
            return false;
        // The box of the corners themselves: the object's box already
        // reaches over the stroke, which would count it twice.
        if (!cornerBox(o, box)) return false;
        // The stroke lies half on each side of the path, so a rectangle from 10 to 110 with line
        // width 4 reaches from 8 to 112.
        float half = dpPathGetLineWidth(o) / 2;
        rectInflate(box, half, half);
        return true;
    });
}

int dpPageGetLargestClipBox(DPPage* page, DPRect* out) {
    if (!page || ensureParsed(page)) return 0;
    const DPRect crop = normalised(page->cropBox);
    DPRect kept{};
    // The result goes into a local first, because the clip removed by the parse may still replace
    // it below; out is written once, at the end.
    int found = largest(page, &kept, [&crop](DPVisObj* o, DPRect* box) {
        if (!dpVisObjIsClipPath(o) || !dpPathIsRectangle(o)) return false;
        *box = normalised(o->bbox);
        // A clip as large as the CropBox or larger tells nothing about the content, since the page
        // is cut there anyway.
        return !rectIsLarger(box, &crop) && !rectEqual(box, &crop);
    });
    // A clip the parse found redundant still bounds what the page draws.
    if (page->hasTidiedClip && (!found || rectIsLarger(&page->tidiedClip, &kept))) {
        kept = page->tidiedClip;
        found = 1;
    }
    if (found && out) *out = kept;
    return found;
}

int dpPageHasLockedObjects(DPPage* page) {
    if (!page || ensureParsed(page)) return 0;
    int found = 0;
    walk(firstOf(page), [&](DPVisObj* o) {
        // Page guides are passed over even when locked, so a page whose only locked objects are
        // guides answers 0.
        if (dpVisObjIsLocked(o) && !(isPath(o) && dpPathIsPageGuide(o))) found = 1;
    });
    return found;
}

int dpPageContainsText(DPPage* page) {
    if (!page || ensureParsed(page)) return 0;
    return containsText(firstOf(page)) ? 1 : 0;
}

int dpPageExplodeTextObjects(DPPage* page) {
    if (!page) return 0;
    if (int rc = ensureParsed(page)) return rc;
    // The walk goes on from o after the split, so it relies on the split leaving o linked in the
    // list. At the first failure it stops, and the texts already split stay split.
    for (DPVisObj* o = firstOf(page); o; o = dpVisObjWalkNext(o))
        if (o->kind == DP_VIS_TEXT)
            if (int rc = dpTextSplitAtSpaces(page, o)) return rc;
    return 0;
}

int dpPageConvertToBlack(DPPage* page) {
    if (!page) return 0;
    // A page whose content did not parse would be saved unconverted.
    if (int rc = ensureParsed(page)) return rc;
    // All components start at zero and only the fourth, K, is set, which gives 0, 0, 0, 1: pure
    // black without the other three inks.
    DPColour black{};
    black.space = kDeviceCMYK;
    black.count = 4;
    black.comps[3] = 1;
    dpVisListSetColour(firstOf(page), &black);
    dpPageSetModified(page);
    return 0;
}

char* dpPageGetOidStr(DPPage* page, char* buffer, size_t size) {
    if (!page || !page->pageDict || !buffer || size == 0) return nullptr;
    DPName* key = dpNameCreate("KVOID");
    DPDictEntry* e = key ? dpDictGetEntry(page->pageDict, key) : nullptr;
    // Only a string counts as an existing id. A missing entry or a value of another type leads to
    // a new id being made below.
    if (e && e->value.type == DP_STRING && e->value.u.str) {
        const DPSTRING* s = e->value.u.str;
        // One byte is kept for the terminator: with a buffer of 8, an id of 12 characters is given
        // as its first 7. The stored id keeps its full length.
        size_t n = s->length < size - 1 ? size_t(s->length) : size - 1;
        memcpy(buffer, s->bytes, n);
        buffer[n] = 0;
        return buffer;
    }
    randomName(buffer, size);
    // The new string lives in the dictionary's own arena, so it lasts as long as the dictionary
    // that refers to it. Its text is the buffer's, so caller and document hold the same id.
    DPSTRING* s = key ? dpStringCreate(page->pageDict->arena, buffer, strlen(buffer)) : nullptr;
    DPObj v;
    if (s) dpDictPut(page->pageDict, key, dpObjSetString(s, &v));
    return buffer;
}

int dpAnnotIsNotTableBox(DPDict* annot) {
    if (!dpAnnotHasSupportedAction(annot)) return 0;
    DPObj* type = dpAnnotGetActionType(annot);
    if (!type) return 1;
    // An action type that is not a name cannot be the table box and gives 1 as well.
    return type->type == DP_NAME && type->u.name && strcmp(dpNameGetStr(type->u.name), "Vandu Table Box") == 0 ? 0
                                                                                                               : 1;
}

int dpPageUseRunaround(DPPage* page) { return page && !dpPageIsTooComplex(page) && dpGetDoRunaround() ? 1 : 0; }

int dpPageObjSetParent(DPDOC* doc, const DPObj* pageObj, DPObjId parentId) {
    if (!pageObj) return 0;
    const DPObj* v = pageObj;
    // A reference is followed to the object itself, so the entry is written into the page's
    // dictionary and pageObj stays unchanged.
    if (v->type == DP_REF) {
        v = dpDocGetObj(doc, v->u.id);
        if (!v) {
            // An error already raised by the lookup is passed on as it is; the more general one is
            // raised only when the lookup left none.
            if (int code = kvnErrorCode()) return code;
            return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "dpPageObjSetParent: object %u not found",
                            dpObjIdNumber(pageObj->u.id));
        }
    }
    // Tested after the reference was resolved, so it covers both a direct object and the target of
    // a reference.
    if (v->type != DP_DICT || !v->u.dict) {
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "dpPageObjSetParent obj is not a dict it is: %s", dpObjToStr(v));
    }
    return dpDictPutRef(v->u.dict, "Parent", parentId);
}

namespace {

// The deepest Form-group nesting of a sibling run, counted until it passes
// `limit` (so the descent is bounded too).
int formDepth(DPVisObj* first, int depth, int limit) {
    int deepest = depth;
    for (DPVisObj* o = first; o && deepest <= limit; o = dpVisObjGetNext(o)) {
        if (o->kind != DP_VIS_GROUP) continue;
        // Only Form groups add a level; groups of other kinds hand their own depth on to their
        // children. With limit 510 the call for depth 511 skips its loop and returns 511, and
        // every loop above then ends without looking at further siblings.
        int inner = depth + (dpGroupGetKind(o) == DP_GROUP_FORM ? 1 : 0);
        deepest = std::max(deepest, formDepth(dpGroupGetFirstChild(o), inner, limit));
    }
    return deepest;
}

}  // namespace

int dpPageCheckFormNesting(DPPage* page) {
    enum { kMaxFormNesting = 510 };
    if (!page) return 0;
    // 510 nested forms still pass; the 511th is the first to raise the error.
    if (formDepth(dpPageGetFirstVisual(page, nullptr), 0, kMaxFormNesting) > kMaxFormNesting)
        return KVN_FAIL(KVN_ERR_STACK_OVERFLOW, "Too many nested forms");
    return 0;
}
