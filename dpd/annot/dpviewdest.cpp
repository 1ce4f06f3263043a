/*
 * Turns a link destination in any of its forms into a page, its index, a fit mode, a view
 * rectangle and a zoom. Annotations, actions and names are all reduced to a destination array, and
 * the array step alone fills in those fields. A page element holding an action leads back to the
 * action step, so the helpers call each other in a circle and pass a depth along to end it. The
 * public functions start that depth at 0. A failure gives an error code, and the array step writes
 * nothing to the result before its checks on the page have passed.
 */
#include "dpd/annot/dpviewdest.h"

#include <cstring>

#include "dpd/doc/dpdocserv.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"

namespace {

// A page element that is an action leads to another destination; an action
// naming its own page would lead back for ever.
constexpr int kMaxActionDepth = 32;

int invalid() { return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Destination invalid"); }

// Declared ahead because the name, action and array steps call one another.
int fromArray(DPDOC* doc, const DPObj* dest, ViewDest* out, int depth);

int fromAction(DPDOC* doc, DPDict* action, ViewDest* out, int depth);

// The string or name's destination (an array, or a dictionary's D).
int fromName(DPDOC* doc, const DPObj* name, ViewDest* out, int depth) {
    if (!doc || !out || !name) return invalid();
    DPObj* found = nullptr;
    if (name->type == DP_STRING && name->u.str) {
        char key[128];
        viewDestNameKey(name, key);
        found = dpDocResolve(doc, dpDocLookupNameTree(doc, "Dests", key));
        if (!found)
            return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Name not found in dests tree - '%s'", key);
        // A dictionary without D leaves nothing found, which is reported as an invalid destination
        // further down.
        if (DPDict* d = dpObjAsDict(found)) found = dpDictValue(d, "D");
    } else if (name->type == DP_NAME && name->u.name) {
        DPDict* dests = dpDictValueDict(doc->catalogue, "Dests");
        if (!dests)
            return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Dests dictionary not found in document");
        const char* text = dpNameGetStr(name->u.name);
        found = dpDictValue(dests, text);
        if (!found)
            return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Name not found in dests dictionary - '%s'",
                            text);
        if (DPDict* d = dpObjAsDict(found)) {
            found = dpDictValue(d, "D");
            if (!found)
                return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "'D' missing from dests dict entry");
        }
    } else {
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Require string for dest not name");
    }
    if (!found) return invalid();
    // The depth is passed on unchanged: only following a page element's action adds to it, and
    // every circle goes through that step.
    return fromArray(doc, found, out, depth);
}

int fromAction(DPDOC* doc, DPDict* action, ViewDest* out, int depth) {
    DPObj* s = dpDictValue(action, "S");
    if (!s || s->type != DP_NAME)
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "'S' missing from action dict");
    // Other action types do not lead to a place in this document's pages and are refused.
    if (!dpObjIsName(s, "GoTo"))
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Cannot deal with '%s' action",
                        dpNameGetStr(s->u.name));
    DPObj* d = dpDictValue(action, "D");
    if (!d) return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "'D' missing from action dict");
    // D may hold the array itself; anything else is tried as a string or name.
    if (d->type == DP_ARRAY) return fromArray(doc, d, out, depth);
    return fromName(doc, d, out, depth);
}

int fromArray(DPDOC* doc, const DPObj* dest, ViewDest* out, int depth) {
    if (!doc || !out || !dest) return invalid();
    if (dest->type != DP_ARRAY || !dest->u.array)
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Unexpected destination format");
    DPArray* a = dest->u.array;
    // The unresolved element is kept beside the resolved one, since the reference gives the page's
    // object id and is what the result stores.
    DPObj* pageValue = dpArrayLen(a) > 0 ? &a->vector[0] : nullptr;
    DPObj* page = dpDocResolve(doc, pageValue);
    DPDict* pageDict = nullptr;
    // A missing or null page is allowed and gives a destination without a page. A value that is no
    // dictionary, such as a plain page number, is refused.
    if (page && page->type != DP_NULL) {
        pageDict = dpObjAsDict(page);
        if (!pageDict) return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Unexpected destination format");
        if (DPDict* action = dpDictValueDict(pageDict, "A")) {
            // Depths 0 to 31 may follow one more action. At 32 the chain is given up, which also
            // ends an action that names its own page.
            if (depth >= kMaxActionDepth)
                return KVN_FAIL(KVN_ERR_LIMIT, "Destination actions nested deeper than %d",
                                kMaxActionDepth);
            return fromAction(doc, action, out, depth + 1);
        }
    }
    out->view = DPRect{-1, -1, -1, -1};
    if (pageDict) {
        DPRect box{-1, -1, -1, -1};
        DPObj* crop = dpDictValue(pageDict, "CropBox");
        // CropBox is preferred and MediaBox is tried when it is missing or unreadable. If both
        // fail the box is set again to -1, so no half-read rectangle gets through.
        if (!crop || dpRectFromArrayObj(&box, crop)) {
            DPObj* media = dpDictValue(pageDict, "MediaBox");
            if (!media || dpRectFromArrayObj(&box, media)) box = DPRect{-1, -1, -1, -1};
            kvnErrorTolerate("a page without usable boxes gives its view as -1");
        }
        out->view = box;
    }
    out->zoom = 0;
    DPObj* fit = dpArrayLen(a) > 1 ? dpDocResolve(doc, &a->vector[1]) : nullptr;
    // Elements past the end of a short array come back as null, so the array is never read beyond
    // its length.
    auto element = [&](int32_t i) {
        return i < dpArrayLen(a) ? dpDocResolve(doc, &a->vector[i]) : nullptr;
    };
    // The fit codes are 1 for the default, 2 for XYZ, 3 for FitR, 4 for FitBH and 5 for FitH. XYZ
    // and FitR put their own numbers over the page box, while the others leave the box as the
    // view.
    if (dpObjIsName(fit, "XYZ")) {
        out->fit = 2;
        dpObjNumber(element(2), &out->view.left);
        dpObjNumber(element(3), &out->view.top);
        dpObjNumber(element(4), &out->zoom);
        // A coordinate of exactly -32768 becomes -1, the value also used for an unknown box.
        if (out->view.left == -32768) out->view.left = -1;
        if (out->view.top == -32768) out->view.top = -1;
    } else if (dpObjIsName(fit, "FitR")) {
        out->fit = 3;
        // The order in the array is left, bottom, right, top, for elements 2 to 5.
        dpObjNumber(element(2), &out->view.left);
        dpObjNumber(element(3), &out->view.bottom);
        dpObjNumber(element(4), &out->view.right);
        dpObjNumber(element(5), &out->view.top);
    } else if (dpObjIsName(fit, "FitBH")) {
        out->fit = 4;
    } else if (dpObjIsName(fit, "FitH")) {
        out->fit = 5;
    } else {
        // A missing fit element and every name not listed above end here.
        out->fit = 1;
    }
    if (pageDict) {
        out->page = *pageValue;
        // A page given directly has no reference, so its dictionary's own id is used. Without an
        // id, or when the tree does not list the page, the index is VIEWDEST_OUTSIDE.
        DPObjId id = pageValue->type == DP_REF ? pageValue->u.id : dpDictGetId(pageDict);
        int32_t index = id ? dpDocFindPageByObjNum(doc, dpObjIdNumber(id)) : -1;
        out->pageIndex = index >= 0 ? uint32_t(index) : VIEWDEST_OUTSIDE;
    } else {
        out->page = DPObj{};
        // Index 0 is also the first page's, so it says nothing here without a look at the page
        // value.
        out->pageIndex = 0;
    }
    return 0;
}

}  // namespace

void viewDestNameKey(const DPObj* string, char out[128]) {
    out[0] = 0;
    if (!string || string->type != DP_STRING || !string->u.str) return;
    // At most 127 bytes are copied, leaving room for the final zero: a name of 200 bytes is cut to
    // its first 127. Both the record and restore walks and the lookup here build their keys this
    // way, so they agree on long names.
    size_t n = string->u.str->length < 127 ? size_t(string->u.str->length) : 127;
    memcpy(out, string->u.str->bytes, n);
    out[n] = 0;
}

int viewDestFromLinkAnnot(DPDOC* doc, DPDict* annot, ViewDest* out) {
    if (!out) return invalid();
    *out = ViewDest{};
    // The result is reset before any check, so after a failure the caller does not see values from
    // an earlier link.
    out->view.top = out->view.left = -1;
    DPObj* subtype = dpDictValue(annot, "Subtype");
    // Subtype only has to be a name; which one is not checked.
    if (!subtype || subtype->type != DP_NAME)
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Subtype missing from annot dict");
    return viewDestFromDict(doc, annot, out);
}

int viewDestFromDict(DPDOC* doc, DPDict* dict, ViewDest* out) {
    DPObj* raw = dpDictRawValue(dict, "Dest");
    // The order is Dest, then D, then the action A.
    if (!raw) raw = dpDictRawValue(dict, "D");
    if (!raw) {
        if (DPDict* action = dpDictValueDict(dict, "A")) {
            int rc = viewDestFromAction(doc, action, out);
            if (out) out->kind = 2;
            return rc;
        }
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT,
                        "Destination missing from bookmark or hyperlink");
    }
    DPObj* dest = dpDocResolve(doc, raw);
    if (!dest) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    int rc = dest->type == DP_ARRAY ? fromArray(doc, dest, out, 0) : fromName(doc, dest, out, 0);
    // The kind is set whether or not the destination was read, so the return code has to be
    // checked first.
    if (out) out->kind = 2;
    return rc;
}

int viewDestFromAction(DPDOC* doc, DPDict* action, ViewDest* out) {
    // Unlike the dictionary route, this one and the name and array entries below leave kind
    // untouched.
    return fromAction(doc, action, out, 0);
}

int viewDestFromName(DPDOC* doc, const DPObj* name, ViewDest* out) {
    return fromName(doc, name, out, 0);
}

int viewDestFromArray(DPDOC* doc, const DPObj* dest, ViewDest* out) {
    return fromArray(doc, dest, out, 0);
}

int viewDestResolve(DPDOC* doc, const DPObj* dest, ViewDest* out) {
    if (!doc || !dest || !out) return invalid();
    // Only an array is accepted here; a string or name gives a format error and has to go through
    // viewDestFromName.
    return fromArray(doc, dest, out, 0);
}
