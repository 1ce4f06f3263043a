// Destination resolution: a bookmark's or link's destination (an explicit
// array, a named destination or a GoTo action) read into one ViewDest
// record, the target page with its index, the kind of view and its
// coordinates. Every refusal records its error and returns it; the record
// keeps what was filled before.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"

// A resolved destination.
struct ViewDest {
    uint8_t kind;        // 2 after resolution through a bookmark or link dictionary
    uint8_t fit;         // 1 Fit and any other view, 2 XYZ, 3 FitR, 4 FitBH, 5 FitH
    uint32_t pageIndex;  // 0 when no page is named; VIEWDEST_OUTSIDE for a page not in the document
    DPObj page;          // the destination's page value (null when none)
    DPRect view;         // the page box, with XYZ and FitR values over it
    float zoom;          // the XYZ zoom (0 when absent)
};

// pageIndex of a page value that is not a page of the document.
enum : uint32_t { VIEWDEST_OUTSIDE = 65535 };

// From a link annotation: needs its Subtype (14), then as viewDestFromDict.
int viewDestFromLinkAnnot(DPDOC* doc, DPDict* annot, ViewDest* out);
// From a bookmark or link dictionary: Dest, else D, else the action A.
int viewDestFromDict(DPDOC* doc, DPDict* dict, ViewDest* out);
// From a GoTo action dictionary.
int viewDestFromAction(DPDOC* doc, DPDict* action, ViewDest* out);
// From a named destination: a string in the Dests name tree, a name in the
// catalogue's Dests dictionary.
int viewDestFromName(DPDOC* doc, const DPObj* name, ViewDest* out);
// From a destination array.
int viewDestFromArray(DPDOC* doc, const DPObj* dest, ViewDest* out);
// The open action's array: viewDestFromArray, 3 "Destination invalid" for a
// missing argument.
int viewDestResolve(DPDOC* doc, const DPObj* dest, ViewDest* out);

// The key a string destination is looked up by in the Dests name tree: its
// first 127 bytes at most, zero-terminated.
void viewDestNameKey(const DPObj* string, char out[128]);

// An integer or real value as a float; false (out untouched) for any other.
inline bool dpObjNumber(const DPObj* v, float* out) {
    if (v && v->type == DP_INT) return *out = float(v->u.i), true;
    if (v && v->type == DP_REAL) return *out = v->u.r, true;
    return false;
}
