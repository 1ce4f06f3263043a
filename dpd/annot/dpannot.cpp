/*
 * Keeps a page's Annots array and reads and writes the entries of the annotation dictionaries in
 * it. Page calls find the array first, then resolve an entry to its dictionary; the other calls
 * work on a dictionary handed to them. The URL, file, destination, Flags and End setters write
 * into the action under A, so an annotation needs an action, as dpAnnotAddAction makes one, before
 * they have anything to fill. The link search at the end puts the same pieces together: it passes
 * over entries without a supported action or a rectangle and picks the one that overlaps an area
 * most.
 */
#include "dpd/annot/dpannot.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/annot/dpannotlist.h"
#include "dpd/annot/dpviewdest.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/text/utils_num.h"
#include "global/text/ichar.h"
#include "global/text/range.h"

namespace {

// The page's Annots array when the page dictionary is its document's.
DPArray* visibleAnnots(DPPage* page) {
    // A page whose dictionary belongs to another document counts as having no annotations here.
    // The counting, listing and link calls come this way, while finding, adding and deleting go
    // through anyAnnots, which leaves this test out.
    if (!page || !page->pageDict || dpDictGetDoc(page->pageDict) != page->doc) return nullptr;
    DPObj* annots = dpDocResolve(page->doc, dpDictRawValue(page->pageDict, "Annots"));
    return annots && annots->type == DP_ARRAY ? annots->u.array : nullptr;
}

// The same look-up without the test of the dictionary's owner. It never creates the array, so a
// page without one gives null and annotsMade decides whether to make it.
DPArray* anyAnnots(DPPage* page) {
    if (!page || !page->pageDict) return nullptr;
    DPObj* annots = dpDocResolve(page->doc, dpDictRawValue(page->pageDict, "Annots"));
    return annots && annots->type == DP_ARRAY ? annots->u.array : nullptr;
}

// A missing list gives null without raising an error, while an index outside the list raises a
// range error. An entry may be a reference or a direct dictionary, hence the resolve before the
// type is looked at.
DPDict* entryAt(DPPage* page, DPArray* list, int32_t index) {
    if (!list) return nullptr;
    if (index < 0 || index >= list->count) {
        KVN_ERROR(KVN_ERR_RANGE, "Array index out of bounds");
        return nullptr;
    }
    return dpObjAsDict(dpDocResolve(page->doc, &list->vector[index]));
}

// The page's Annots, made (with room for five) when missing.
DPArray* annotsMade(DPPage* page) {
    if (DPArray* list = anyAnnots(page)) return list;
    DPArray* list = dpArrayCreate(page->doc, 5);
    if (!list) return nullptr;
    // The appends that follow must begin at slot 0, so the count is cleared whatever the size
    // asked for.
    list->count = 0;
    DPObj v;
    // The array is returned only once the page dictionary holds it; otherwise entries would be
    // appended to a list the page does not show.
    if (dpDictPutValue(page->pageDict, "Annots", dpObjSetArray(list, &v))) return nullptr;
    return list;
}

// Raises the type-check error and hands back its code, so that a caller can return the result
// directly. The message is passed as an argument, never as the format.
int notAnnot(const char* message) { return KVN_FAIL(KVN_ERR_TYPE_CHECK, "%s", message); }

DPDict* actionOf(DPDict* annot) { return dpDictValueDict(annot, "A"); }

// The current code, or 34 when a getter found nothing without saying so.
int missing() { return kvnErrorOr(KVN_ERR_MISSING_KEY); }

// The text as a zero-terminated copy from malloc, which the caller frees. Null stands for a
// missing value, a value that is not a string and a failed allocation alike. The bytes are copied
// as they stand, so a zero byte inside the string ends the text early for C string functions.
char* textOf(DPObj* v) {
    if (!v || v->type != DP_STRING || !v->u.str) return nullptr;
    auto* s = static_cast<char*>(malloc(size_t(v->u.str->length) + 1));
    if (!s) return nullptr;
    memcpy(s, v->u.str->bytes, size_t(v->u.str->length));
    s[v->u.str->length] = 0;
    return s;
}

// The gate of the link calls: 0 for a Link, otherwise the error code the caller passes on. It goes
// by Subtype alone and does not ask whether the link has an action.
int linkOnly(DPDict* annot) {
    if (!annot) return notAnnot("dpAnnotAddAction: Not an annot");
    if (!dpObjIsName(dpDictValue(annot, "Subtype"), "Link"))
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Invalid annotation type, not a link");
    return 0;
}

// D of the action: [page-ref /fit numbers...].
int setDest(DPDOC* doc, DPDict* annot, int32_t pageIndex, const char* fit, const float* numbers,
            int count) {
    if (!annot) return notAnnot("dpAnnotAddAction: Not an annot");
    if (!doc) return 0;
    DPDict* action = actionOf(annot);
    // Without an action there is nowhere to put D, and the current error code is returned, which
    // is 0 when no error is pending.
    if (!action) return kvnErrorCode();
    if (pageIndex < 0 || pageIndex >= doc->pageCount)
        return KVN_FAIL(KVN_ERR_RANGE, "Page %d out of range", int(pageIndex));
    // The page must be loaded although what gets written is its object id.
    if (!doc->pages || !doc->pages[pageIndex])
        return KVN_FAIL(KVN_ERR_NOT_EXIST, "Page %d not loaded", int(pageIndex));
    // The page reference and the fit name take two places before the numbers: XYZ with its three
    // numbers makes five entries, Fit with none makes two.
    DPArray* dest = dpArrayCreate(doc, 2 + count);
    if (!dest) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    dest->count = 0;
    DPObj v;
    int rc = dpArrayAppend(dest, dpObjSetRef(doc->pageObjIds[pageIndex], &v));
    if (!rc) rc = dpArrayAppend(dest, dpObjSetName(fit, &v));
    // The first failed append stops the loop, and D is then left as it was: the new array is put
    // into the action only when it is complete.
    for (int i = 0; !rc && i < count; i++) rc = dpArrayAppend(dest, dpObjSetReal(&v, numbers[i]));
    return rc ? rc : dpDictPutValue(action, "D", dpObjSetArray(dest, &v));
}

// The action names that let an annotation take part in the link search. They are compared whole
// and with case, so a name missing here hides its annotations from dpPageGetBestLinkAnnot and
// dpPageGetLinkRects.
const char* const kSupportedActions[] = {"GoTo",           "GoToR",           "URI",
                                         "Launch",         "Vandu Image Box", "Vandu Table Box",
                                         "Vandu Crop Box", "Vandu Area Box",  "Vandu Zone Box",
                                         "Vandu Order Box"};

}  // namespace

// ---------------------------------------------------------------------------
// Annots

int32_t dpPageGetAnnotCount(DPPage* page) {
    // This counts entries as they stand in the array, including those that do not resolve to a
    // dictionary, so dpPageGetAnnot may return null for an index below the count.
    DPArray* list = visibleAnnots(page);
    return list ? list->count : 0;
}

DPDict* dpPageGetAnnot(DPPage* page, int32_t index) {
    return entryAt(page, visibleAnnots(page), index);
}

// Unlike dpPageGetAnnot, this also reaches the list of a page whose dictionary belongs to another
// document.
DPDict* pageGetAnnotDict(DPPage* page, int32_t index) {
    return entryAt(page, anyAnnots(page), index);
}

int dpPageAddAnnot(DPPage* page, DPDict* annot) {
    if (!page || !page->pageDict || !annot) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "dpPageAddAnnot");
    // The list takes a reference, so the annotation needs an object id; a direct dictionary is
    // refused before the page's Annots is made. The list is not searched first, so adding an
    // annotation twice lists it twice.
    DPObjId id = dpDictGetId(annot);
    if (!id) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "dpPageAddAnnot: annotation not indirect");
    DPArray* list = annotsMade(page);
    if (!list) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPObj v;
    return dpArrayAppend(list, dpObjSetRef(id, &v));
}

// The index of the annotation, or -1. Reference entries are matched by object id and direct
// entries by dictionary address, so nothing has to be resolved. An annotation without an id can
// therefore match only a direct entry.
int32_t dpPageFindAnnot(DPPage* page, DPDict* annot) {
    DPArray* list = anyAnnots(page);
    if (!list || !annot) return -1;
    DPObjId id = dpDictGetId(annot);
    for (int32_t i = 0; i < list->count; i++) {
        const DPObj& e = list->vector[i];
        if (e.type == DP_REF && id && e.u.id == id) return i;
        if (e.type == DP_DICT && e.u.dict == annot) return i;
    }
    return -1;
}

// Takes an entry off the list; unless keep is set, the object it refers to is deleted from the
// document as well. With keep the dictionary lives on and can be listed again.
int dpPageDeleteAnnot(DPPage* page, int32_t index, int keep) {
    DPArray* list = anyAnnots(page);
    if (!list || index < 0 || index >= list->count)
        return KVN_FAIL(KVN_ERR_RANGE, "Index for dpPageDeleteAnnot");
    // Copied before the deletion, because the slot no longer holds this entry afterwards and its
    // id is still needed.
    DPObj entry = list->vector[index];
    if (int rc = dpArrayDelete(list, index)) return rc;
    // A direct dictionary has no object of its own in the cross-reference table, so removing it
    // from the array is all there is to do.
    if (entry.type == DP_REF && !keep) {
        dpDocFreeObj(page->doc, entry.u.id);
        dpXRefDeleteObj(page->doc, entry.u.id);
        kvnErrorTolerate("an entry whose object is already gone leaves nothing to delete");
    }
    return 0;
}

void dpPageDeleteAllAnnots(DPPage* page) {
    // Deletes from the end, so no remaining entry has to move. The count is read again on each
    // round, and the break on a failed deletion keeps the loop from trying the same entry forever.
    DPArray* list = visibleAnnots(page);
    while (list && list->count > 0)
        if (dpPageDeleteAnnot(page, list->count - 1, 0)) break;
}

int dpAnnotGetOidStr(DPPage* page, DPDict* annot, char* out) {
    if (!page || !annot || !out)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "Argument/s missing for dpAnnotGetOidStr");
    // The text written is the annotation's position in the list in base 62, not its object number,
    // so it changes when an earlier entry is removed. The caller supplies a buffer with room for a
    // 32-bit number in that base.
    DPArray* list = visibleAnnots(page);
    for (int32_t i = 0; list && i < list->count; i++) {
        if (dpObjAsDict(dpDocResolve(page->doc, &list->vector[i])) == annot) {
            base62Encode(out, uint32_t(i));
            return 0;
        }
    }
    return KVN_FAIL(KVN_ERR_NOT_EXIST, "Unable to find annot in dpAnnotGetOidStr");
}

// ---------------------------------------------------------------------------
// New dictionaries

DPDict* dpAnnotCreate(DPDOC* doc, const DPRect* rect, const char* subtype) {
    if (!doc || !rect || !subtype) return nullptr;
    // The buffer holds even the largest floats: a sign, 39 digits, the point and six decimals make
    // 47 characters, four of them 188, and with 45 characters of fixed text and the terminator
    // that is 234.
    char text[256];
    // The numbers go out as left, bottom, right, top, the order of a PDF rectangle, which is not
    // the order of the fields in DPRect.
    snprintf(text, sizeof text, "<</Type /Annot /C [0 0 0] /H /I /Rect [%f %f %f %f]>>",
             double(rect->left), double(rect->bottom), double(rect->right), double(rect->top));
    DPObj made;
    if (dpDocExecString(doc->parseContext, &made, text, DP_DICT)) return nullptr;
    DPDict* annot = dpDocRegisterDict(doc, made.u.dict);
    if (!annot) return nullptr;
    DPObj v;
    // Sets Border to [0 0 1], a solid line of width 1.
    if (dpAnnotSetBorderWidth(annot, 1, 0) ||
        dpDictPutValue(annot, "Subtype", dpObjSetName(subtype, &v)))
        return nullptr;
    return annot;
}

DPDict* dpPageCreateAnnotDict(DPDOC* doc, DPPage* page, const DPRect* rect, const DPRect* popup,
                              int open, int32_t kind) {
    // Makes an indirect annotation of the given kind and, when popup is given, a Popup annotation
    // tied to it. The popup is appended to the page's Annots here but the annotation itself is
    // not; it has an object id, as dpPageAddAnnot requires, so the caller can list it.
    if (!doc || !page || !rect) return nullptr;
    DPDict* annot = dpDictCreateIndirect(doc);
    DPObj v;
    if (!annot || dpDictPutValue(annot, "Subtype", dpObjSetName(dpAnnotTypeGetName(kind), &v)))
        return nullptr;
    // Every rectangle gets an array of its own, so a later change in place by dpAnnotSetRect to
    // the annotation does not move its popup.
    auto putRect = [&](DPDict* d, const DPRect* r) {
        DPArray* a = dpArrayCreate(doc, 4);
        if (!a) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        if (int rc = dpRectToArray(r, a)) return rc;
        return dpDictPutValue(d, "Rect", dpObjSetArray(a, &v));
    };
    if (popup) {
        DPDict* pop = dpDictCreateIndirect(doc);
        DPArray* list = pop ? annotsMade(page) : nullptr;
        // The chain stops at the first step that fails. Parent and Popup tie the two dictionaries
        // together by object id, which is why both are made indirect.
        if (!list || dpDictPutValue(pop, "Subtype", dpObjSetName("Popup", &v)) ||
            dpDictPutValue(pop, "Type", dpObjSetName("Annot", &v)) || putRect(pop, popup) ||
            dpDictPutRef(pop, "Parent", dpDictGetId(annot)) || dpDictPutInt(pop, "F", 28) ||
            dpDictPutBool(pop, "Open", open != 0) ||
            dpArrayAppend(list, dpObjSetRef(dpDictGetId(pop), &v)) ||
            dpDictPutRef(annot, "Popup", dpDictGetId(pop)))
            return nullptr;
    }
    if (putRect(annot, rect) || dpDictPutValue(annot, "Type", dpObjSetName("Annot", &v)))
        return nullptr;
    // In the PDF annotation flags 28 is 4 + 8 + 16: print, no zoom, no rotate, so notes and popups
    // keep their size and stay upright. Other kinds get 4, print alone, and a link gets no F
    // entry.
    int rc = 0;
    if (kind == DP_ANNOT_TEXT || kind == DP_ANNOT_POPUP)
        rc = dpDictPutInt(annot, "F", 28);
    else if (kind != DP_ANNOT_LINK)
        rc = dpDictPutInt(annot, "F", 4);
    if (rc) return nullptr;
    dpPageSetModified(page);
    return annot;
}

// ---------------------------------------------------------------------------
// Entries

int dpAnnotGetBorderWidth(DPDict* annot, int32_t* width, int32_t* dashed) {
    if (!annot) return notAnnot("dpAnnotSetBorderWidth: Not an annot");
    // Both results are set before Border is looked at, so an annotation without a Border array
    // reports width 0, not dashed. Either pointer may be null.
    if (width) *width = 0;
    if (dashed) *dashed = 0;
    DPObj* border = dpDictValue(annot, "Border");
    if (!border || border->type != DP_ARRAY) return 0;
    DPArray* a = border->u.array;
    // The width for an array too short to hold one, or whose third entry is not a number. A real
    // width loses its fraction: 1.5 is reported as 1.
    int32_t w = 1;
    if (a->count > 2) {
        const DPObj& e = a->vector[2];
        if (e.type == DP_INT)
            w = e.u.i;
        else if (e.type == DP_REAL)
            w = int32_t(e.u.r);
    }
    if (width) *width = w;
    // The dash pattern is the fourth entry of Border; its presence alone is tested, not what it
    // holds.
    if (dashed) *dashed = a->count == 4;
    return 0;
}

int dpAnnotSetBorderWidth(DPDict* annot, int32_t width, int dashed) {
    if (!annot) return notAnnot("dpAnnotSetBorderWidth: Not an annot");
    DPDOC* doc = annot->doc;
    DPObj* border = dpDictValue(annot, "Border");
    DPObj v;
    DPArray* a = border && border->type == DP_ARRAY ? border->u.array : nullptr;
    // A Border that is missing or too short for a width is replaced by [0 0 0]. A longer one is
    // changed in place, which keeps its corner radii.
    if (!a || a->count < 3) {
        a = dpArrayCreate(doc, 4);
        if (!a) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        a->count = 0;
        for (int i = 0; i < 3; i++)
            if (int rc = dpArrayAppend(a, dpObjSetInt(0, &v))) return rc;
        if (int rc = dpDictPutValue(annot, "Border", dpObjSetArray(a, &v))) return rc;
    }
    if (int rc = dpArraySetObj(a, 2, dpObjSetInt(width, &v))) return rc;
    // A dash pattern already there is kept; a new one is [3]. So [0 0 1] set to width 2 and dashed
    // becomes [0 0 2 [3]], and setting it to width 1 undashed takes the fourth entry off again,
    // leaving [0 0 1].
    if (dashed && a->count == 3) {
        DPArray* dash = dpArrayCreate(doc, 1);
        if (!dash) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        dash->count = 0;
        if (int rc = dpArrayAppend(dash, dpObjSetInt(3, &v))) return rc;
        return dpArrayAppend(a, dpObjSetArray(dash, &v));
    }
    if (!dashed && a->count == 4) return dpArrayDelete(a, 3);
    return 0;
}

int dpAnnotGetRect(DPDict* annot, DPRect* out) {
    if (!annot || !out) return notAnnot("dpAnnotGetRect: Not an annot");
    // The short key R takes precedence over Rect, and dpAnnotSetRect chooses the same way, so a
    // rectangle that was set is the one read back.
    DPObj* r = dpDictValue(annot, "R");
    if (!r) r = dpDictValue(annot, "Rect");
    if (!r) return missing();
    return dpRectFromArrayObj(out, r);
}

int dpAnnotSetRect(DPDict* annot, const DPRect* rect) {
    if (!annot || !rect) return notAnnot("dpAnnotSetRect: Not an annot");
    const char* key = dpDictRawValue(annot, "R") ? "R" : "Rect";
    DPObj* r = dpDictValue(annot, key);
    // An array of four is overwritten where it is; anything else under the key is replaced by a
    // new array.
    if (r && r->type == DP_ARRAY && r->u.array->count == 4) return dpRectToArray(rect, r->u.array);
    DPArray* a = dpArrayCreate(annot->doc, 4);
    if (!a) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (int rc = dpRectToArray(rect, a)) return rc;
    DPObj v;
    return dpDictPutValue(annot, key, dpObjSetArray(a, &v));
}

int dpAnnotSetColour(DPDict* annot, int main, float r, float g, float b) {
    if (!annot) return notAnnot("dpAnnotSetColour: Not an annot");
    // C is the annotation's main colour, IC its interior colour. dpAnnotGetColour reads C alone.
    const char* key = main ? "C" : "IC";
    DPObj* c = dpDictValue(annot, key);
    DPArray* a = c && c->type == DP_ARRAY ? c->u.array : nullptr;
    DPObj v;
    // A longer array, such as one of four CMYK components, is cut to three and reused, since the
    // number of components tells a reader the colour space. A shorter one, such as a single grey,
    // is replaced.
    if (a && a->count > 3) a->count = 3;
    if (!a || a->count != 3) {
        a = dpArrayCreate(annot->doc, 3);
        if (!a) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        if (int rc = dpDictPutValue(annot, key, dpObjSetArray(a, &v))) return rc;
    }
    const float parts[3] = {r, g, b};
    for (int i = 0; i < 3; i++)
        if (int rc = dpArraySetObj(a, i, dpObjSetReal(&v, parts[i]))) return rc;
    return 0;
}

// Reads the first three components of C. An annotation without a C array gives 0, 0, 0 and no
// error, while an array of fewer than three is a syntax error that leaves the caller's values
// untouched.
int dpAnnotGetColour(DPDict* annot, float* r, float* g, float* b) {
    float parts[3] = {0, 0, 0};
    DPObj* c = dpDictValue(annot, "C");
    if (c && c->type == DP_ARRAY) {
        if (c->u.array->count < 3)
            return KVN_FAIL(KVN_ERR_SYNTAX, "Array too short for annot colour");
        for (int i = 0; i < 3; i++) dpObjNumber(&c->u.array->vector[i], &parts[i]);
    }
    if (r) *r = parts[0];
    if (g) *g = parts[1];
    if (b) *b = parts[2];
    return 0;
}

int dpAnnotSetIconName(DPDOC* doc, DPDict* annot, const char* name) {
    if (!doc || !annot) return 0;
    // A null name removes the icon and leaves NM alone; setting a name removes NM, and does so
    // only after the new name is in place.
    if (!name) {
        dpDictRemoveKey(annot, "Name");
        return 0;
    }
    DPObj v;
    if (int rc = dpDictPutValue(annot, "Name", dpObjSetName(name, &v))) return rc;
    dpDictRemoveKey(annot, "NM");
    return 0;
}

int dpDictSetTextString(DPDOC* doc, DPDict* dict, const char* text, const ichar* itext,
                        const char* key) {
    if (!dict || !key) return 0;
    // The plain text wins when both forms are given, and the wide text is used only without it.
    // With neither, the key is removed, so passing two nulls is the way to clear an entry.
    if (text) return dpDictPutString(dict, key, text);
    if (!itext) {
        dpDictRemoveKey(dict, key);
        return 0;
    }
    // The string is made in the document's arena, or without a document in the one the
    // dictionary's strings use.
    DPSTRING* s = dpStringCreateFromIStr(doc ? doc->arena : dpDictStringArena(dict), itext,
                                         uint64_t(istrlen(itext)));
    return dpDictPutStringObj(dict, key, s);
}

int dpDictSetBool(DPDict* dict, int value, const char* key) {
    return dpDictPutBool(dict, key, value != 0);
}

DPObj* dpAnnotGetSubtype(DPDict* annot) { return dpDictValue(annot, "Subtype"); }

int dpDictIsVanduStamp(DPDict* dict) {
    DPObj* v = dpDictValue(dict, "VanduStamp");
    // The type alone decides: an integer 0 marks a stamp just as 1 does.
    return v && v->type == DP_INT ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Actions

DPObj* dpAnnotAddAction(DPDict* annot, const char* type) {
    if (!annot) {
        notAnnot("dpAnnotAddAction: Not an annot");
        return nullptr;
    }
    // S is set before the annotation refers to the action, so a failure there leaves the
    // annotation's former A in place. On success the new action takes the place of an old one.
    DPDict* action = dpDictCreateIndirect(annot->doc);
    DPObj v;
    if (!action || dpDictPutValue(action, "S", dpObjSetName(type, &v)) ||
        dpDictPutRef(annot, "A", dpDictGetId(action)))
        return nullptr;
    // The raw value is the reference to the action, not its dictionary; it has to be resolved
    // before its entries can be read.
    return dpDictRawValue(annot, "A");
}

int dpAnnotSetURL(DPDict* annot, const char* text) {
    if (!annot) return notAnnot("dpAnnotAddAction: Not an annot");
    DPDict* action = actionOf(annot);
    // The action must exist already. Without one, or without text, nothing is written and the
    // current error code is returned, which may be 0.
    if (!action || !text) return kvnErrorCode();
    std::string uri;
    if (strstr(text, "://") || strstr(text, "mailto:")) {
        uri = text;
    } else {
        try {
            uri = std::string("http://") + text;
        } catch (const std::bad_alloc&) {
            return KVN_FAIL(KVN_ERR_NO_MEMORY, "dpAnnotSetURL");
        }
    }
    if (int rc = dpDictPutBytes(action, "URI", uri.data(), uri.size())) return rc;
    if (annot->doc) dpDocSetModified(annot->doc);
    return 0;
}

char* dpAnnotGetURL(DPDict* annot) {
    if (!annot) {
        notAnnot("dpAnnotAddAction: Not an annot");
        return nullptr;
    }
    // The caller frees the copy. Null means there is no URI string to read.
    return textOf(dpDictValue(actionOf(annot), "URI"));
}

int dpAnnotSetIID(DPDict* annot, const char* text) {
    if (!annot) return notAnnot("dpAnnotAddAction: Not an annot");
    // Empty text removes the key rather than storing an empty string, so dpAnnotGetIID then
    // returns null.
    if (!text || !*text) {
        dpDictRemoveKey(annot, "IID");
        return 0;
    }
    return dpDictPutString(annot, "IID", text);
}

char* dpAnnotGetIID(DPDict* annot) {
    if (!annot) {
        notAnnot("Not an annot");
        return nullptr;
    }
    return textOf(dpDictValue(annot, "IID"));
}

int dpAnnotSetActionFile(DPDict* annot, const char* path) {
    if (!annot) return notAnnot("dpAnnotAddAction: Not an annot");
    DPDict* action = actionOf(annot);
    if (!action || !path) return kvnErrorCode();
    std::string p = path;
    // PDF file names separate their parts with forward slashes, so dir\a.pdf is stored as
    // dir/a.pdf.
    for (char& c : p)
        if (c == '\\') c = '/';
    // F may be a file specification dictionary or a plain string. A dictionary keeps its other
    // entries and has both names changed, as dpAnnotGetActionFile reads UF first and would
    // otherwise return the old path.
    if (DPDict* spec = dpDictValueDict(action, "F")) {
        if (int rc = dpDictPutBytes(spec, "F", p.data(), p.size())) return rc;
        if (int rc = dpDictPutBytes(spec, "UF", p.data(), p.size())) return rc;
    } else if (int rc = dpDictPutBytes(action, "F", p.data(), p.size())) {
        return rc;
    }
    if (annot->doc) dpDocSetModified(annot->doc);
    return 0;
}

char* dpAnnotGetActionFile(DPDict* annot) {
    if (!annot) {
        notAnnot("dpAnnotAddAction: Not an annot");
        return nullptr;
    }
    DPDict* action = actionOf(annot);
    DPObj* f = dpDictValue(action, "F");
    // A plain string F is the path itself. Otherwise F is taken as a file specification, whose UF
    // is preferred to its F. The caller frees the result.
    if (char* text = textOf(f)) return text;
    DPDict* spec = dpObjAsDict(f);
    if (char* text = textOf(dpDictValue(spec, "UF"))) return text;
    return textOf(dpDictValue(spec, "F"));
}

int dpAnnotSetDestFit(DPDOC* doc, DPDict* annot, int32_t pageIndex) {
    return setDest(doc, annot, pageIndex, "Fit", nullptr, 0);
}

int dpAnnotSetDestXYZ(DPDOC* doc, DPDict* annot, int32_t pageIndex, DPPoint at, float zoom) {
    const float n[3] = {at.x, at.y, zoom};
    return setDest(doc, annot, pageIndex, "XYZ", n, 3);
}

int dpAnnotSetDestFitR(DPDOC* doc, DPDict* annot, int32_t pageIndex, DPPoint topLeft,
                       DPPoint bottomRight) {
    // FitR takes left, bottom, right, top, so the corners are taken apart: a top left of (10, 90)
    // and a bottom right of (60, 20) give 10 20 60 90.
    const float n[4] = {topLeft.x, bottomRight.y, bottomRight.x, topLeft.y};
    return setDest(doc, annot, pageIndex, "FitR", n, 4);
}

DPObj* dpAnnotGetActionType(DPDict* annot) {
    if (!annot) return nullptr;
    // A Type, when present, must be Annot, and then the Subtype is not looked at, so other kinds
    // with an action pass too. Without a Type, only a Link is accepted.
    if (DPObj* type = dpDictValue(annot, "Type")) {
        if (!dpObjIsName(type, "Annot")) {
            KVN_ERROR(KVN_ERR_TYPE_CHECK, "Not an annotation");
            return nullptr;
        }
    } else {
        DPObj* subtype = dpDictValue(annot, "Subtype");
        if (!subtype) return nullptr;
        if (!dpObjIsName(subtype, "Link")) {
            KVN_ERROR(KVN_ERR_TYPE_CHECK, "Not a link annotation");
            return nullptr;
        }
    }
    // An action wins over a Dest. Its S must be a name; if it is not, the result is null even when
    // the annotation also has a Dest.
    if (DPDict* action = actionOf(annot)) {
        DPObj* s = dpDictValue(action, "S");
        return s && s->type == DP_NAME ? s : nullptr;
    }
    if (dpDictRawValue(annot, "Dest")) {
        // Set on every call: the name table does not outlive the engine.
        static DPObj goTo;
        // A bare Dest acts as a GoTo. The object returned is one static shared by all such calls,
        // so the caller must neither free nor change it.
        return dpObjSetName("GoTo", &goTo)->type == DP_NAME ? &goTo : nullptr;
    }
    KVN_ERROR(KVN_ERR_SYNTAX, "Not a valid annot (no dest or action)");
    return nullptr;
}

int dpAnnotHasSupportedAction(DPDict* annot) {
    // An annotation without a usable action answers 0 but may leave an error set; the link loops
    // below clear that up with kvnErrorTolerate after their last entry.
    DPObj* type = dpAnnotGetActionType(annot);
    if (!type || type->type != DP_NAME || !type->u.name) return 0;
    const char* name = dpNameGetStr(type->u.name);
    for (const char* known : kSupportedActions)
        if (strcmp(name, known) == 0) return 1;
    return 0;
}

int dpLinkAnnotSetFlags(DPDict* annot, int32_t flags) {
    if (int rc = linkOnly(annot)) return rc;
    DPDict* action = actionOf(annot);
    // A link without an action is left as it is and still reports success.
    return action ? dpDictPutInt(action, "Flags", flags) : 0;
}

int dpLinkAnnotGetFlags(DPDict* annot, int32_t* flags) {
    if (int rc = linkOnly(annot)) return rc;
    DPObj* v = dpDictValue(actionOf(annot), "Flags");
    // Missing flags, or flags that are not an integer, read as 0.
    if (flags) *flags = v && v->type == DP_INT ? v->u.i : 0;
    return 0;
}

int dpLinkAnnotSetEnd(DPDict* annot, const KVNRange* pageRange) {
    if (int rc = linkOnly(annot)) return rc;
    DPDict* action = actionOf(annot);
    // Only part 0 of the range is measured; further parts do not add to End.
    return action ? dpDictPutInt(action, "End", rangePartSize(pageRange, 0)) : 0;
}

namespace {

// The annotation's rectangle, normalised, when it is a link with a
// supported action.
bool linkBox(DPDict* annot, DPRect* box) {
    if (!annot || !dpAnnotHasSupportedAction(annot)) return false;
    *box = DPRect{};
    if (dpAnnotGetRect(annot, box)) return false;
    // The corners may be stored in either order, and the overlap and area calculations need them
    // sorted.
    rectNormalise(box);
    return true;
}

// The link's overlap with the area when it covers more than half of it
// (whole: the area's size); 0 otherwise.
double linkOverlap(const DPRect& box, const DPRect& area, double whole) {
    DPRect common{};
    if (!rectIntersect(&common, &box, &area)) return 0;
    const double overlap = double(rectArea(&common));
    // The share is measured against the area asked for, not the link. For an area of 100, an
    // overlap of 60 counts and one of exactly 50 does not. A small link inside a large area
    // therefore never qualifies, while a large link around a small area does. Testing whole first
    // keeps an empty area out of the division.
    if (!(overlap > 0) || !(whole > 0) || !(100.0 / whole * overlap > 50.0)) return 0;
    return overlap;
}

// The link with the largest overlap with one area, the earlier on equal
// overlaps.
class BestLink {
public:
    // The size is taken after the corners are sorted and kept, since each link weighed is measured
    // against it.
    explicit BestLink(const DPRect& rect) : area_(rect) {
        rectNormalise(&area_);
        whole_ = double(rectArea(&area_));
    }
    void weigh(const DPRect& box, DPDict* annot) {
        const double overlap = linkOverlap(box, area_, whole_);
        // The strict comparison keeps the earlier link on a tie. As the best overlap starts at 0,
        // a link that linkOverlap turns down is never chosen, and best() stays null when none
        // qualifies.
        if (overlap > bestArea_) best_ = annot, bestArea_ = overlap;
    }
    DPDict* best() const { return best_; }

private:
    DPRect area_;
    double whole_ = 0;
    DPDict* best_ = nullptr;
    double bestArea_ = 0;
};

}  // namespace

DPDict* dpPageGetBestLinkAnnot(DPPage* page, const DPRect* rect) {
    DPArray* list = visibleAnnots(page);
    if (!list || !rect) return nullptr;
    BestLink best(*rect);
    for (int32_t i = 0; i < list->count; i++) {
        // An entry that is not a dictionary hides nothing after it.
        DPDict* annot = dpObjAsDict(dpDocResolve(page->doc, &list->vector[i]));
        DPRect box{};
        if (linkBox(annot, &box)) best.weigh(box, annot);
    }
    kvnErrorTolerate("entries without a link action or a rectangle are passed over");
    return best.best();
}

DPLinkRect* dpPageGetLinkRects(DPPage* page, int32_t* count, int* hasAnnots) {
    // The results are cleared first, so an early return reads as no links. Without a count pointer
    // nothing is collected, and hasAnnots stays 0 even if the page has a list.
    if (count) *count = 0;
    if (hasAnnots) *hasAnnots = 0;
    DPArray* list = visibleAnnots(page);
    if (!list || !count) return nullptr;
    // This reports that the page has an Annots array, even an empty one or one without links.
    if (hasAnnots) *hasAnnots = 1;
    DPLinkRect* links = nullptr;
    int32_t n = 0;
    for (int32_t i = 0; i < list->count; i++) {
        DPDict* annot = dpObjAsDict(dpDocResolve(page->doc, &list->vector[i]));
        DPRect box{};
        if (!linkBox(annot, &box)) continue;
        // The block is allocated at the first link found, so a page without links gives null with
        // a count of 0. It has room for the whole list, the most that can qualify, and so never
        // has to grow. The caller frees it.
        if (!links) {
            links = static_cast<DPLinkRect*>(
                kvnMalloc(size_t(list->count) * sizeof(DPLinkRect), "dpPageGetLinkRects"));
            // A count of -1 tells a failed allocation apart from a page without links.
            if (!links) {
                *count = -1;
                return nullptr;
            }
        }
        // The annotation is held by pointer, so a record is of use only while its dictionary
        // exists; deleting annotations calls for a new collection.
        links[n++] = DPLinkRect{box, annot};
    }
    kvnErrorTolerate("entries without a link action or a rectangle are passed over");
    *count = n;
    return links;
}

DPDict* dpLinkRectsBest(const DPLinkRect* links, int32_t count, const DPRect* rect) {
    if (!links || !rect) return nullptr;
    BestLink best(*rect);
    // Gives the same choice as dpPageGetBestLinkAnnot for an unchanged page, because the records
    // keep the list's order and ties go to the earlier. Collecting once and asking here for many
    // areas saves resolving the annotations each time.
    for (int32_t i = 0; i < count; i++) best.weigh(links[i].box, links[i].annot);
    return best.best();
}
