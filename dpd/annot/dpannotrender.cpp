/*
 * Answers the rasteriser's questions about annotation and form-field records with fixed neutral
 * values, without building any record. Just the two list functions look at the page, and only to
 * decide whether KVN_PENDING is raised: a page that lists nothing of the kind asked for gets its
 * empty answer silently. The other functions raise it at each call, apart from the plain range
 * test for shapes.
 */
#include "dpd/annot/dpannotrender.h"

#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"

namespace {

// The page's annotation array when it lists any.
DPArray* annotsOf(DPPage* page) {
    // A null page, a page without dictionary and an empty array all end as none, so a list
    // returned here has at least one entry.
    DPObj* annots = page && page->pageDict ? dpDictValue(page->pageDict, "Annots") : nullptr;
    DPArray* list = annots ? dpObjGetArray(annots) : nullptr;
    return list && dpArrayLen(list) > 0 ? list : nullptr;
}

bool hasAnnots(DPPage* page) { return annotsOf(page) != nullptr; }

// Form fields show through their widget annotations.
bool hasWidgets(DPPage* page) {
    DPArray* list = annotsOf(page);
    // The list is tested before page->doc is used; a null page gives no list and so never reaches
    // the body.
    for (int32_t i = 0; list && i < dpArrayLen(list); i++) {
        // Entries may be references, so each is resolved before its Subtype is read; one that is
        // no dictionary is skipped.
        DPDict* annot = dpObjAsDict(dpDocResolve(page->doc, dpArrayGetObj(list, i)));
        if (annot && dpObjIsName(dpDictValue(annot, "Subtype"), "Widget")) return true;
    }
    return false;
}

}  // namespace

DPAnnot* dpPageGetAnnotList(DPPage* page) {
    if (hasAnnots(page)) KVN_PENDING("dpPageGetAnnotList");
    return nullptr;
}

// A page with only links or notes raises nothing, since just a Widget counts.
DPFormField* dpPageGetFormFields(DPPage* page) {
    if (hasWidgets(page)) KVN_PENDING("dpPageGetFormFields");
    return nullptr;
}

// Without annotation records (the list above answers none) none of these is
// reached; each answers "none" and says so.
DPAnnot** dpAnnotListGetArray(DPAnnot*, int32_t* count) {
    if (count) *count = 0;
    KVN_PENDING("dpAnnotListGetArray");
    return nullptr;
}

int32_t dpAnnotGetType(DPAnnot*) {
    KVN_PENDING("dpAnnotGetType");
    return DP_ANNOT_NONE;
}

int dpAnnotTypeIsShape(int32_t kind) { return kind >= DP_ANNOT_SQUARE && kind <= DP_ANNOT_POLYGON; }

DPVisObj* dpAnnotGetVisList(DPAnnot*) {
    KVN_PENDING("dpAnnotGetVisList");
    return nullptr;
}

void dpAnnotSetVisList(DPAnnot*, DPVisObj*) { KVN_PENDING("dpAnnotSetVisList"); }

DPAnnotVisInfo* dpAnnotGetVisListInfo(DPAnnot*) {
    KVN_PENDING("dpAnnotGetVisListInfo");
    return nullptr;
}

// The rectangle is zeroed before the code is returned, so a caller that ignores the code reads no
// stale values.
int dpAnnotGetRecordRect(DPAnnot*, DPRect* out) {
    if (out) *out = DPRect{};
    return KVN_PENDING("dpAnnotGetRecordRect");
}

void dpAnnotGetOffset(DPAnnot*, float* sx, float* sy) {
    if (sx) *sx = 0;
    if (sy) *sy = 0;
    KVN_PENDING("dpAnnotGetOffset");
}

float dpAnnotGetOpacity(DPAnnot*) {
    KVN_PENDING("dpAnnotGetOpacity");
    return 1.0f;
}

int dpAnnotIsRotated(DPAnnot*) {
    KVN_PENDING("dpAnnotIsRotated");
    return 0;
}

int dpAnnotUsesOwnAppearance(DPPage*, DPAnnot*) {
    KVN_PENDING("dpAnnotUsesOwnAppearance");
    return 1;
}

int dpAnnotBBoxIsNotPage(DPPage*, DPAnnot*) {
    KVN_PENDING("dpAnnotBBoxIsNotPage");
    return 1;
}

DPFormField* dpFormFieldGetNext(DPFormField*) {
    KVN_PENDING("dpFormFieldGetNext");
    return nullptr;
}

DPRect dpFormFieldGetRect(DPFormField*) {
    KVN_PENDING("dpFormFieldGetRect");
    return DPRect{};
}

// Both outputs are cleared, which leaves the caller no arena to draw from or destroy.
DPVisObj* dpFormFieldGetVisList(DPFormField*, KVNChain** chain, DPRect* rect) {
    if (chain) *chain = nullptr;
    if (rect) *rect = DPRect{};
    KVN_PENDING("dpFormFieldGetVisList");
    return nullptr;
}

int dpFormFieldNeedsDrawing(DPFormField*, int) {
    KVN_PENDING("dpFormFieldNeedsDrawing");
    return 0;
}

// Hidden agrees with the 0 of dpFormFieldNeedsDrawing: both tell the caller to pass the field
// over.
int dpFormFieldIsHidden(DPFormField*) {
    KVN_PENDING("dpFormFieldIsHidden");
    return 1;
}

int dpFormFieldIsEditableText(DPFormField*) {
    KVN_PENDING("dpFormFieldIsEditableText");
    return 0;
}

DPVisObj* dpFormFieldCreateVisList(DPPage*, DPFormField*) {
    KVN_PENDING("dpFormFieldCreateVisList");
    return nullptr;
}

void dpVisListFreeGalleyLines(DPPage*, DPVisObj*) { KVN_PENDING("dpVisListFreeGalleyLines"); }
