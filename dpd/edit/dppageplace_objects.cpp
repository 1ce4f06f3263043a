// Placing a page as objects: the source page's display list moved (or, for
// watermarks, copied) into the target page's list; watermark forms shared
// between pages; turning a page's objects.
#include <cmath>
#include <cstdint>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/colour/dpopacity.h"
#include "dpd/content/dppaint.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpform.h"
#include "dpd/content/visual/dpvisgeom.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/content/visual/dpvisxform.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dppageplacepriv.h"
#include "dpd/edit/dpimport.h"
#include "dpd/edit/dpselect.h"
#include "dpd/file/dpdoc.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/page/dpguides.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

using namespace pageplace;

constexpr float kTolerance = 0.0005f;
constexpr float kWithin = 0.1f;
constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180;

bool isEmpty(const DPRect& r) { return r.top == r.bottom && r.left == r.right; }

float width(const DPRect& r) { return r.right - r.left; }
float height(const DPRect& r) { return r.top - r.bottom; }

bool sameBox(const DPRect& a, const DPRect& b) {
    return std::fabs(a.top - b.top) < kTolerance && std::fabs(a.left - b.left) < kTolerance &&
           std::fabs(a.bottom - b.bottom) < kTolerance && std::fabs(a.right - b.right) < kTolerance;
}

// The factor by which line widths and font sizes change under the matrix.
float scaleOf(const DPMatrix& m) {
    return float(std::sqrt(std::fabs(double(m.a) * m.d - double(m.b) * m.c)));
}

DPMatrix translation(float x, float y) { return DPMatrix{1, 0, 0, 1, x, y}; }

// Why a parsed page's list cannot stand for its content, or none.
const char* partialReason(DPPage* page) {
    if (dpPageIsIncomplete(page)) {
        const char* why = dpPageGetParseWarning(page, nullptr);
        return why && *why ? why : "its content could not be read whole";
    }
    if (dpPageHasMissingContent(page)) return "a word of its content has no handler";
    return nullptr;
}

// Parses the page (once) and refuses a list that misses part of the page.
int parseForPlacing(DPPage* page, const char* which) {
    if (int rc = dpPageIsParsed(page) ? 0 : dpPageParse(page)) return rc;
    if (const char* why = partialReason(page))
        return KVN_FAIL(KVN_ERR_PARSE, "The %s page %d cannot be placed: %s", which,
                        int(page->pageNum + 1), why);
    return 0;
}

int cancelled(DPPlaceInfo* r) {
    if (r->cancel && r->cancel(r->cancelArg)) return KVN_FAIL(KVN_ERR_CANCEL, "Placing cancelled");
    return 0;
}

// The page's own Resources, made and stored when it has none.
DPDict* ownResources(DPPage* page) {
    if (page->resources) return page->resources;
    DPDict* resources = dpDictCreate(page->doc);
    if (!resources || dpDictPutDict(page->pageDict, "Resources", resources)) return nullptr;
    page->resources = resources;
    return resources;
}

// The siblings first..last transformed; the run is one sibling chain.
int transformRun(DPPage* page, DPVisObj* first, DPVisObj* last, const DPMatrix& m, float scale) {
    return dpVisListTransform(page, first, last->next, &m, scale);
}

// The tile of the grid anchored at (x, y) with the box's size that holds
// the crop box's lower-left corner.
DPRect tileAt(const DPRect& crop, const DPRect& box, float x, float y) {
    const float w = width(box), h = height(box);
    const float left = x + float(std::floor((double(crop.left) - x) / w)) * w;
    const float bottom = y + float(std::floor((double(crop.bottom) - y) / h)) * h;
    return DPRect{bottom + h, left, bottom, left + w};
}

// Without a target rectangle: the box at its own size centred on the crop
// box when it lies horizontally within it, else scaled to fit the whole crop
// box, centred.
DPRect defaultDestination(const DPRect& crop, const DPRect& box) {
    float k = 1;
    if (box.left < crop.left - kWithin || box.right > crop.right + kWithin)
        k = std::min(width(crop) / width(box), height(crop) / height(box));
    const float w = width(box) * k, h = height(box) * k;
    const float cx = (crop.left + crop.right) / 2, cy = (crop.top + crop.bottom) / 2;
    return DPRect{cy + h / 2, cx - w / 2, cy - h / 2, cx + w / 2};
}

bool paintsPattern(const DPColour& c) { return c.space == DP_CS_PATTERN || c.space == DP_CS_SHADE; }

// Paths of the run (at any depth) that paint a shading or with a pattern
// get the pending pattern mark.
void markPatternPaths(DPVisObj* first, DPVisObj* last) {
    DPVisObj* end = last->next ? last->next : dpVisObjNextUp(last);
    for (DPVisObj* o = first; o && o != end; o = dpVisObjWalkNext(o)) {
        DPPathObj* p = dpVisObjAsPath(o);
        if (!p) continue;
        if (p->paintOp == DP_PAINT_SHADE_FILL || paintsPattern(p->fill) || paintsPattern(p->stroke))
            dpVisObjSetPatternMark(o, 0x80);
    }
}

// The last sibling of the chain from first.
DPVisObj* lastOf(DPVisObj* first) {
    DPVisObj* last = first;
    while (last->next) last = last->next;
    return last;
}

// The list is one clip group of the rectangle already: a watermark's source,
// which keeps its objects, is clipped once for all the pages it serves.
bool clippedTo(DPVisObj* first, const DPRect& rect) {
    if (first->next || !dpGroupIsClip(first)) return false;
    DPVisObj* path = dpGroupGetFirstChild(first);
    return path && path->kind == DP_VIS_PATH && sameBox(normalised(path->bbox), rect);
}

// Wraps the siblings first..last in a clip group of the rectangle; the group.
DPVisObj* clipRun(DPPage* page, DPVisObj* first, DPVisObj* last, const DPRect& rect) {
    DPVisObj* prev = dpVisObjGetPrev(first);
    if (!prev) return nullptr;
    const int children = dpVisObjIsGroup(prev) && dpGroupGetFirstChild(prev) == first;
    return dpVisListClipToRect(page, prev, last->next, &rect, children);
}

}  // namespace

int dpPageAddWatermarkForm(DPPage* target, DPPlaceInfo* r, DPVisObj* first, DPVisObj* last) {
    if (!target || !r || !first || !last)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "No run to make a form of");
    DPDOC* doc = target->doc;
    DPStream* reuse = nullptr;
    if (r->watermark) {
        const uint8_t code = dpPageGetRotateCode(target, nullptr);
        const DPRect crop = normalised(target->cropBox);
        if (r->watermarkForm && !isEmpty(r->watermarkCropBox) &&
            sameBox(r->watermarkCropBox, crop) && r->watermarkRotation == code)
            reuse = r->watermarkForm;
        r->watermarkCropBox = crop;
        r->watermarkRotation = code;
    }
    DPDict* resources = ownResources(target);
    if (!resources) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPVisObj* group = dpFormCreateFromVisObjects(doc, target, resources, first, last, reuse, 1);
    if (!group) return kvnErrorOr(KVN_ERR_INTERNAL);
    // The zeroed request reads opacity 0: opaque, as for forms.
    if (std::fabs(r->opacity - 1) >= kTolerance && std::fabs(r->opacity) >= kTolerance)
        if (int rc = dpVisObjSetOpacity(target, group, r->opacity)) return rc;
    if (r->watermark) {
        if (!reuse) {
            DPStream* form = static_cast<DPFormGroupObj*>(group)->form;
            if (dpDictPutNameStr(dpStreamGetDict(form), "VanduWatermark", "VanduWatermark"))
                return kvnErrorOr(KVN_ERR_NO_MEMORY);
            r->watermarkForm = form;
        }
        dpVisObjSetLocked(group, 1);
    }
    r->firstPlaced = r->lastPlaced = group;
    if (r->targetRect && r->fitType != DP_FIT_TILE) *r->targetRect = group->bbox;
    return 0;
}

int placePageObjects(DPPage* target, DPPage* source, DPPlaceInfo* r, int keepPosition) {
    if (!r) return 0;
    r->firstPlaced = r->lastPlaced = nullptr;  // what this call placed, and nothing else
    if (!target || !source || !target->doc || !source->doc)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "No page to place or to place on");
    if (r->targetRect) *r->targetRect = normalised(*r->targetRect);
    // Both lists must stand for their pages before anything changes.
    if (int rc = parseForPlacing(target, "target")) return rc;
    dpPageClearGuides(source);
    source->guidesChanged = 1;
    if (int rc = parseForPlacing(source, "source")) return rc;

    DPVisObj* first = source->listRoot.next;
    if (!first) {
        if (r->refObject) {
            dpVisListRemove(target, r->refObject);
            r->refObject = nullptr;
            dpPageSetModified(target);
        }
        return 0;
    }
    DPRect box;
    if (r->boxChoice == 4) {
        if (int rc = dpPageGetVisibleBox(source, &box)) return rc;
        box = normalised(box);
        if (isEmpty(box)) box = normalised(source->cropBox);
    } else {
        box = chosenBox(source, r->boxChoice);
    }
    if (r->clipToContent || (r->watermark == 1 && r->fitType == DP_FIT_FIT)) {
        DPRect visible;
        if (int rc = dpPageGetVisibleBox(source, &visible)) return rc;
        visible = normalised(visible);
        if (!isEmpty(visible)) {
            box = visible;
            if (r->clipToContent) {
                const DPRect crop = normalised(source->cropBox);
                rectIntersect(&box, &visible, &crop);
                if (!clippedTo(first, box) &&
                    !dpVisListClipToRect(source, &source->listRoot, nullptr, &box, 0))
                    return kvnErrorOr(KVN_ERR_NO_MEMORY);
                first = source->listRoot.next;
            }
        }
    }

    // Into the target's space: the source's default matrix, then the inverse
    // of the target's.
    DPMatrix toTarget, sourceMatrix, targetMatrix, inverse{1, 0, 0, 1, 0, 0};
    dpPageGetDefaultMatrix(source, &sourceMatrix);
    dpPageGetDefaultMatrix(target, &targetMatrix);
    if (!isIdentity(targetMatrix))
        if (int rc = calcInverseMatrix(&inverse, &targetMatrix)) return rc;
    dpMatrixConcat(&toTarget, &sourceMatrix, &inverse);
    const bool moved = !isIdentity(toTarget);
    DPMatrix back{1, 0, 0, 1, 0, 0};
    if (moved && calcInverseMatrix(&back, &toTarget)) return kvnErrorOr(KVN_ERR_RANGE);
    if (moved) {
        if (int rc = transformRun(source, first, lastOf(first), toTarget, scaleOf(toTarget)))
            return rc;
        box = transformed(toTarget, box);
    }
    // A watermark's source keeps its objects: they go back to where they were
    // however the placing ends.
    KVN_ON_EXIT {
        if (!r->watermark || !moved || !source->listRoot.next) return;
        KVNErrorKeeper kept;
        DPVisObj* f = source->listRoot.next;
        transformRun(source, f, lastOf(f), back, scaleOf(back));
    };
    if (int rc = cancelled(r)) return rc;

    if (r->fitType == DP_FIT_TILE && r->targetRect && isEmpty(*r->targetRect)) {
        if (!(width(box) > 0) || !(height(box) > 0))
            return KVN_FAIL(KVN_ERR_INVALID_ARG, "Empty source box to tile");
        *r->targetRect = tileAt(normalised(target->cropBox), box, r->tileX, r->tileY);
    }
    // Centring without a target rectangle scales by the box's size.
    if (!keepPosition && !r->targetRect && (!(width(box) > 0) || !(height(box) > 0)))
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "Empty source box to place");
    float fit[6];
    if (int rc = dpPageComputeFitMatrix(fit, source, r->targetRect, &box, r->fitType, r)) return rc;
    const DPMatrix placement{fit[0], fit[1], fit[2], fit[3], fit[4], fit[5]};

    // The run into the target's list.
    DPVisObj* runFirst = first;
    if (r->watermark) {
        runFirst = dpVisListCopy(target, target->objectArena, first);
        if (!runFirst) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    } else {
        dpPageSetVisualList(source, nullptr, nullptr);  // its objects are the target's now
    }
    DPVisObj* runLast = lastOf(runFirst);
    if (r->refObject) {
        DPVisObj* replaced = r->refObject;
        dpVisListInsertRunAfter(target, replaced, runFirst, runLast);
        dpGroupSetContentChanged(target, runFirst);
        dpVisListRemove(target, replaced);
        r->refObject = nullptr;
    } else {
        dpVisListInsertRunAfter(target, r->behind ? &target->listRoot : target->listTail, runFirst,
                                runLast);
    }
    dpPageUpdateLastVisual(target);
    // Only the run's text: the target's own keeps the fonts it has.
    if (r->rebindFonts && dpVisListRebindFonts(target, runFirst, runLast))
        kvnErrorTolerate("a document without a font list keeps the run's own fonts");
    if (int rc = dpFontListAddVisListFonts(target, runFirst, runLast)) return rc;
    dpPageSetModified(target);

    if (!keepPosition) {
        if (int rc = cancelled(r)) return rc;
        const DPRect destination = r->targetRect
                                       ? transformed(placement, box)
                                       : defaultDestination(normalised(target->cropBox), box);
        const bool scales = r->targetRect
                                ? r->fitType != DP_FIT_NATURAL && r->fitType != DP_FIT_TILE
                                : std::fabs(width(destination) - width(box)) > kTolerance;
        if (scales && width(box) > 0 && height(box) > 0) {
            const float sx = width(destination) / width(box),
                        sy = height(destination) / height(box);
            DPMatrix m = translation(-box.left, -box.bottom), step{sx, 0, 0, sy, 0, 0};
            dpMatrixConcat(&m, &m, &step);
            step = translation(box.left, box.bottom);
            dpMatrixConcat(&m, &m, &step);
            const float factor = std::fabs(1 - sx) < std::fabs(1 - sy) ? sx : sy;
            if (int rc = transformRun(target, runFirst, runLast, m, factor)) return rc;
        }
        const DPMatrix move =
            translation(destination.left - box.left, destination.bottom - box.bottom);
        if (int rc = transformRun(target, runFirst, runLast, move, 1)) return rc;
        if (!r->watermark && !r->clipToContent) {
            DPRect painted;
            dpVisListGetPaintBBox(&painted, runFirst, runLast->next);
            if (painted.left < destination.left - kWithin ||
                painted.right > destination.right + kWithin) {
                DPVisObj* clip = clipRun(target, runFirst, runLast, destination);
                if (!clip) return kvnErrorOr(KVN_ERR_NO_MEMORY);
                runFirst = runLast = clip;
                dpPageUpdateLastVisual(target);
            }
        }
        if (r->fitType != DP_FIT_TILE) {
            if (!r->asForm && !r->watermark) {
                const bool grouped = runFirst == runLast && dpVisObjIsGroup(runFirst) &&
                                     dpGroupGetKind(runFirst) == DP_GROUP_SELECT;
                if (!grouped) {
                    DPVisObj* prev = dpVisObjGetPrev(runFirst);
                    const bool firstChild =
                        prev && dpVisObjIsGroup(prev) && dpGroupGetFirstChild(prev) == runFirst;
                    if (int rc = dpVisListGroupRange(target, runFirst, runLast)) return rc;
                    runFirst = runLast = firstChild ? dpGroupGetFirstChild(prev) : prev->next;
                    dpPageUpdateLastVisual(target);
                }
                if (r->targetRect) dpVisListGetBBox(r->targetRect, runFirst, runLast);
            } else {
                dpVisListClearTextStyles(runFirst, runLast);
                if (int rc = dpPageAddWatermarkForm(target, r, runFirst, runLast)) return rc;
                runFirst = runLast = r->lastPlaced;
                dpPageUpdateLastVisual(target);
            }
        }
    }
    r->firstPlaced = runFirst;
    r->lastPlaced = runLast;
    if (r->patternMarking == 1) markPatternPaths(runFirst, runLast);
    if (!r->watermark && dpPageGetObjStamp(source) != 0) dpPageIncObjStamp(target);
    return 0;
}

int dpPagePlaceObjects(DPPage* target, DPPage* source, DPPlaceInfo* r, int keepPosition) {
    const int guides = dpGetShowGuides();
    dpSetShowGuides(0);
    KVN_ON_EXIT { dpSetShowGuides(guides); };
    return placePageObjects(target, source, r, keepPosition);
}

int dpPageRotateObjects(DPSelect* selection, DPPlaceInfo*, DPPage* page, int32_t angle) {
    if (!page || !page->doc) return KVN_FAIL(KVN_ERR_INVALID_ARG, "No page to turn");
    if (int rc = parseForPlacing(page, "source")) return rc;
    DPVisObj* first = page->listRoot.next;
    if (!first) return 0;
    const DPRect crop = normalised(page->cropBox);
    const DPPoint centre{(crop.left + crop.right) / 2, (crop.top + crop.bottom) / 2};
    DPMatrix m;
    dpMatrixRotateAbout(&m, &centre, -double(angle) * kRadiansPerDegree);
    for (DPVisObj* o = first; o; o = o->next) {
        if (dpVisObjIsHidden(page, o) || dpVisObjIsLocked(o)) continue;
        if (int rc = dpVisObjTransform(page, o, &m, 1)) return rc;
    }
    // The page's boxes turn with its objects, so that whichever box is
    // chosen for placing still frames them.
    page->cropBox = transformed(m, crop);
    page->mediaBox = transformed(m, page->mediaBox);
    page->bleedBox = transformed(m, page->bleedBox);
    page->trimBox = transformed(m, page->trimBox);
    dpSelectClear(selection);
    return 0;
}
