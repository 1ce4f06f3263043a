// Page boxes, rotation and page scaling.
#include "dpd/page/dppagebox.h"
#include "dpd/syntax/dpentry.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "dpd/doc/dpdocserv.h"
#include "dpd/edit/dpselect.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/page/dpguides.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

namespace {

// /Parent links followed at most (a page and the deepest tree a walk
// follows); a longer chain is a loop.
constexpr int kMaxAncestors = DP_PAGE_TREE_MAX_DEPTH + 1;
// A page without any box is US Letter.
constexpr DPRect kDefaultMediaBox = {792, 0, 0, 612};

uint8_t codeOfDegrees(int32_t degrees) {
    if (degrees % 90 != 0) return 0;
    return uint8_t((degrees % 360 + 360) % 360 / 90);
}

// The rotation record of a quarter-turn code for a page of that MediaBox.
void fillRotation(DPPageRotation* rotation, uint8_t code, const DPRect& media) {
    float w = media.right - media.left, h = media.top - media.bottom;
    static const DPQuadMapFn kMaps[4] = {nullptr, rotQuad90, rotQuad180, rotQuad270};
    rotation->map = kMaps[code & 3];
    rotation->innerMap = nullptr;
    rotation->width = code & 1 ? h : w;
    rotation->height = code & 1 ? w : h;
    rotation->code = code;
}

// Reads an optional box: absent means the fallback and has = 0; present
// means has = 1 and the box clipped to `within`.
int readOptionalBox(DPPage* page, const char* key, const DPRect& within, DPRect* box, int32_t* has) {
    DPRect r;
    int rc = dpPageReadBox(page, key, &r);
    if (rc == KVN_ERR_MISSING_KEY) {
        kvnErrorTolerate("an optional box may be absent");
        *box = within;
        *has = 0;
        return 0;
    }
    if (rc) return rc;
    rectIntersect(box, &r, &within);  // no overlap leaves the box empty
    *has = 1;
    return 0;
}

// A new array [left bottom right top] in the page dictionary's arena.
DPArray* boxArray(DPPage* page, const DPRect& r) {
    DPArray* a = dpArrayCreateInArena(page->doc, 4, page->pageDict->arena);
    if (!a) return nullptr;
    if (dpRectToArray(&r, a)) return nullptr;
    return a;
}

int putBox(DPPage* page, const char* key, const DPRect& r) {
    if (!page->pageDict) return 0;
    DPArray* a = boxArray(page, r);
    if (!a) return kvnErrorCode();
    DPObj v;
    return dpDictPutValue(page->pageDict, key, dpObjSetArray(a, &v));
}

void markModified(DPPage* page) {
    if (page->doc) dpDocSetModified(page->doc);
}

// Writes the box as a new array and marks the document modified on success.
int setBox(DPPage* page, const char* key, const DPRect& r) {
    int rc = putBox(page, key, r);
    if (rc == 0) markModified(page);
    return rc;
}

void moveBox(DPRect* r, float dx, float dy) {
    r->left += dx;
    r->right += dx;
    r->top += dy;
    r->bottom += dy;
}

// Scales a box by the factors about the point (x, y).
void scaleAbout(DPRect* r, float x, float y, float sx, float sy) {
    float w = r->right - r->left, h = r->top - r->bottom;
    r->left = x + (r->left - x) * sx;
    r->bottom = y + (r->bottom - y) * sy;
    r->right = r->left + sx * w;
    r->top = r->bottom + sy * h;
}

// Resizes a box to (sx, sy) of its size about its centre.
void resizeAboutCentre(DPRect* r, float sx, float sy) {
    float dx = (r->right - r->left) * (1 - sx) / 2, dy = (r->top - r->bottom) * (1 - sy) / 2;
    r->left += dx;
    r->right -= dx;
    r->bottom += dy;
    r->top -= dy;
}

// Raises the bottom of a box as displayed so that its height becomes sy of
// what it was. The box is taken relative to the MediaBox origin, which is
// where the rotation record's displayed page starts.
void cutFromBottom(DPRect* r, const DPPageRotation* rotation, float x0, float y0, float sy) {
    moveBox(r, -x0, -y0);
    pageRotRect(rotation, r);
    r->bottom = r->top - sy * (r->top - r->bottom);
    pageRotRectBack(rotation, r);
    moveBox(r, x0, y0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading boxes

DPObj* dpPageGetInheritedAttr(DPPage* page, const char* key) {
    if (!page || !page->pageDict || page->pageDict->doc != page->doc || !key) return nullptr;
    DPDict* d = page->pageDict;
    // The names are found once for the climb. One that no dictionary holds
    // yet is looked for again after each step: loading a parent may make it.
    DPName* name = nullptr;
    DPName* parent = nullptr;
    for (int i = 0; d && i < kMaxAncestors; i++) {
        if (!name) name = dpNameFind(key);
        DPDictEntry* e = name ? dpDictGetEntry(d, name) : nullptr;
        DPObj* v = e ? dpDocResolve(d->doc, &e->value) : nullptr;
        if (v && v->type != DP_NULL) return v;
        if (!parent) parent = dpNameFind("Parent");
        DPDictEntry* up = parent ? dpDictGetEntry(d, parent) : nullptr;
        d = up ? dpObjAsDict(dpDocResolve(d->doc, &up->value)) : nullptr;
    }
    return nullptr;
}

int dpPageReadBox(DPPage* page, const char* key, DPRect* out) {
    DPObj* v = dpPageGetInheritedAttr(page, key);
    if (!v) return KVN_ERR_MISSING_KEY;
    if (v->type != DP_ARRAY || !v->u.array) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Wrong type for MediaBox/CropBox");
    if (v->u.array->count != 4) return KVN_FAIL(KVN_ERR_SYNTAX, "CropBox/MediaBox has too many elements");
    DPRect r;
    if (int rc = dpRectFromArray(&r, v->u.array)) return rc;
    rectNormalise(&r);
    if (out) *out = r;
    return 0;
}

int dpPageLoadBoxes(DPPage* page) {
    if (!page) return 0;
    DPRect media = kDefaultMediaBox;
    if (dpPageReadBox(page, "MediaBox", &media) != 0) {
        media = kDefaultMediaBox;
        // A page without a usable MediaBox takes its CropBox; with neither it
        // is US Letter. A CropBox that cannot be read fails the page below.
        if (dpPageReadBox(page, "CropBox", &media) == KVN_ERR_MISSING_KEY)
            kvnErrorTolerate("a page with neither box is US Letter");
    }
    DPRect crop;
    int rc = dpPageReadBox(page, "CropBox", &crop);
    if (rc == KVN_ERR_MISSING_KEY) {
        kvnErrorTolerate("without a CropBox the page is cropped to its MediaBox");
        crop = media;
    } else if (rc) {
        return rc;
    }
    if (rectIsEmpty(&media)) media = crop;
    if (!rectWithin(&crop, &media)) {
        DPRect common;
        crop = rectIntersect(&common, &crop, &media) ? common : media;
    }
    page->mediaBox = media;
    page->cropBox = crop;
    if ((rc = readOptionalBox(page, "BleedBox", crop, &page->bleedBox, &page->hasBleedBox))) return rc;
    if ((rc = readOptionalBox(page, "TrimBox", crop, &page->trimBox, &page->hasTrimBox))) return rc;
    uint8_t code = dpPageGetRotateCode(page, nullptr);
    page->rotationCode = code;
    if (page->rotation) fillRotation(page->rotation, code, media);
    return 0;
}

DPRect* dpPageGetMediaBox(DPPage* page, DPRect* out) {
    if (out) *out = page ? page->mediaBox : DPRect{};
    return out;
}

DPRect* dpPageGetCropBox(DPPage* page, DPRect* out) {
    if (out) *out = page ? page->cropBox : DPRect{};
    return out;
}

void dpPageGetBleedBox(DPPage* page, DPRect* out, int32_t* has) {
    if (out) *out = page ? page->bleedBox : DPRect{};
    if (has) *has = page ? page->hasBleedBox : 0;
}

void dpPageGetTrimBox(DPPage* page, DPRect* out, int32_t* has) {
    if (out) *out = page ? page->trimBox : DPRect{};
    if (has) *has = page ? page->hasTrimBox : 0;
}

// ---------------------------------------------------------------------------
// Setting boxes

int dpPageSetMediaBox(DPPage* page, const DPRect* rect) {
    if (!page) return 0;
    int rc = setBox(page, "MediaBox", rect ? *rect : page->mediaBox);
    if (rect) page->mediaBox = *rect;
    dpPageRebuildGuideLines(page);
    return rc;
}

int dpPageSetCropBox(DPPage* page, const DPRect* rect) {
    if (!page) return 0;
    DPRect r = rect ? *rect : page->mediaBox;
    int rc = setBox(page, "CropBox", r);
    page->cropBox = r;
    dpPageRebuildGuideLines(page);
    return rc;
}

int dpPageSetTrimBox(DPPage* page, const DPRect* rect) {
    if (!page) return 0;
    DPRect r = rect ? *rect : page->cropBox;
    int rc = setBox(page, "TrimBox", r);
    page->trimBox = r;
    return rc;
}

int dpPageSetBleedBox(DPPage* page, const DPRect* rect) {
    if (!page) return 0;
    DPRect r = rect ? *rect : page->cropBox;
    int rc = setBox(page, "BleedBox", r);
    page->bleedBox = r;
    return rc;
}

int dpPageStoreBox(DPPage* page, const char* key, const DPRect* rect) {
    if (!page || !page->pageDict || !key || !rect) return 0;
    // Only the page's own direct array is written in place: an array reached
    // by reference may be shared with other pages.
    DPDictEntry* e = dpDictRawEntry(page->pageDict, key);
    if (e && e->value.type == DP_ARRAY && e->value.u.array && e->value.u.array->count == 4)
        return dpRectToArray(rect, e->value.u.array);
    return putBox(page, key, *rect);
}

int dpPageSetBoxArray(DPPage* page, const DPRect* rect, const char* key) {
    if (!page || !key) return 0;
    return setBox(page, key, rect ? *rect : page->mediaBox);
}

int dpPageSetBoxes(DPPage* page, const DPRect* rect, int alsoMediaBox) {
    if (!page) return 0;
    DPRect r = rect ? *rect : page->mediaBox;
    int rc = dpPageSetCropBox(page, &r);
    if (alsoMediaBox) {
        int rc2 = dpPageSetMediaBox(page, &r);
        if (!rc) rc = rc2;
    }
    return rc;
}

int dpPageSetAllBoxes(DPPage* page, const DPRect* rect) {
    if (!page || !rect) return 0;
    struct {
        const char* key;
        DPRect* box;
    } boxes[] = {{"MediaBox", &page->mediaBox},
                 {"CropBox", &page->cropBox},
                 {"BleedBox", &page->bleedBox},
                 {"TrimBox", &page->trimBox}};
    for (auto& b : boxes) {
        if (int rc = dpPageStoreBox(page, b.key, rect)) return rc;
        *b.box = *rect;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Rotation

int32_t dpPageGetRotate(DPPage* page) {
    DPObj* v = dpPageGetInheritedAttr(page, "Rotate");
    if (!v) return 0;
    if (v->type == DP_INT) return v->u.i;
    // Some writers store the angle as a real (90.0): read its nearest whole
    // degree rather than refusing it.
    if (v->type == DP_REAL && std::isfinite(v->u.r) && std::fabs(v->u.r) < 1e6f)
        return int32_t(std::lround(v->u.r));
    KVN_ERROR(KVN_ERR_TYPE_CHECK, "/Rotate should be integer");
    return 0;
}

uint8_t dpPageGetRotateCode(DPPage* page, int32_t* degrees) {
    int32_t r = dpPageGetRotate(page);
    if (degrees) *degrees = r;
    return codeOfDegrees(r);
}

int dpPageSetRotate(DPPage* page, int32_t degrees) {
    if (!page || !page->pageDict) return 0;
    if (degrees % 90 != 0) return KVN_FAIL(KVN_ERR_RANGE, "Angle must be multiple of 90 degrees");
    int32_t stored = (degrees % 360 + 360) % 360;
    if (int rc = dpDictPutInt(page->pageDict, "Rotate", stored)) return rc;
    auto* rotation = static_cast<DPPageRotation*>(kvnMalloc(sizeof(DPPageRotation), "dpPageFromDict qs3"));
    if (!rotation) return kvnErrorCode();
    uint8_t code = codeOfDegrees(stored);
    bool changed = code != page->rotationCode;
    page->rotationCode = code;
    page->formResTop = -1;
    memset(rotation, 0, sizeof *rotation);
    fillRotation(rotation, code, page->mediaBox);
    free(page->rotation);
    page->rotation = rotation;
    markModified(page);
    if (changed) dpPageRotateGuideLines(page);
    return 0;
}

void dpPageGetRotation(DPPage* page, DPPageRotation* out) {
    if (!out) return;
    if (page && page->rotation)
        *out = *page->rotation;
    else
        memset(out, 0, sizeof *out);
}

uint8_t dpPageGetStoredRotation(DPPage* page) { return page ? page->rotationCode : 0; }

void dpPageSetRotation(DPPage* page, const DPPageRotation* rotation, uint8_t code) {
    if (!page || !page->rotation || !rotation) return;
    *page->rotation = *rotation;
    page->rotationCode = code;
}

void dpPageClearRotation(DPPage* page) {
    if (!page) return;
    if (page->rotation) memset(page->rotation, 0, sizeof *page->rotation);
    page->rotationCode = 0;
}

void dpPageGetDefaultMatrix(DPPage* page, DPMatrix* out) {
    if (!out) return;
    dpMatrixIdentity(out);
    if (!page) return;
    const DPRect& m = page->mediaBox;
    float w = m.right - m.left, h = m.top - m.bottom;
    uint8_t code = page->rotationCode & 3;
    static const DPMatrix kTurns[4] = {{1, 0, 0, 1, 0, 0}, {0, -1, 1, 0, 0, 0}, {-1, 0, 0, -1, 0, 0}, {0, 1, -1, 0, 0, 0}};
    // Centre the page on the origin, turn it, and put its displayed
    // lower-left corner back on the origin.
    DPMatrix centre = {1, 0, 0, 1, -m.left - w / 2, -m.bottom - h / 2};
    DPMatrix back = {1, 0, 0, 1, code & 1 ? h / 2 : w / 2, code & 1 ? w / 2 : h / 2};
    dpMatrixConcat(out, &centre, &kTurns[code]);
    dpMatrixConcat(out, out, &back);
}

// ---------------------------------------------------------------------------
// Scaling

int dpPageScale(DPPage* page, DPSelect* selection, int mode, const DPPageRotation* rotation, int scaleContent,
                int mark, float sx, float sy) {
    if (!page) return 0;
    DPRect& media = page->mediaBox;
    DPRect& crop = page->cropBox;
    float x0 = media.left, y0 = media.bottom;
    switch (mode) {
    case 0: {
        if (selection) {
            int rc = dpSelectInRect(selection, page->pageNum, &media);
            if (rc == 0) {
                DPPoint origin{x0, y0};
                rc = dpSelectScalePage(selection, &origin, &origin, page->pageNum, scaleContent, sx, sy);
            }
            dpSelectClear(selection);
            if (rc) return rc;
        }
        if (mark) dpPageSetModified(page);
        for (DPRect* r : {&media, &crop, &page->bleedBox, &page->trimBox}) scaleAbout(r, x0, y0, sx, sy);
        break;
    }
    case 1:
        resizeAboutCentre(&media, sx, sy);
        resizeAboutCentre(&crop, sx, sy);
        break;
    case 2: {
        // The cut is vertical as displayed, so a mirror does not matter; the
        // back mapping could not undo it.
        DPPageRotation turn{};
        if (rotation) {
            turn = *rotation;
            if (turn.map == pageFlipQuadX) turn.map = turn.innerMap;
            turn.innerMap = nullptr;
        }
        cutFromBottom(&media, &turn, x0, y0, sy);
        cutFromBottom(&crop, &turn, x0, y0, sy);
        break;
    }
    default:
        break;
    }
    if (mode == 1 || mode == 2) {
        DPRect clipped;
        rectIntersect(&clipped, &page->bleedBox, &media);
        page->bleedBox = clipped;
        rectIntersect(&clipped, &page->trimBox, &media);
        page->trimBox = clipped;
    }
    const std::pair<const char*, DPRect*> boxes[] = {
        {"MediaBox", &media}, {"CropBox", &crop}, {"BleedBox", &page->bleedBox}, {"TrimBox", &page->trimBox}};
    for (const auto& [key, box] : boxes)
        if (int rc = dpPageStoreBox(page, key, box)) return rc;
    if (mark) markModified(page);
    dpPageRebuildGuideLines(page);
    return 0;
}
