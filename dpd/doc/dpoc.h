// Optional content (layers) of a document. The default configuration of the
// catalogue's OCProperties is applied once, into the layer dictionaries
// themselves (a hidden on/off "State"); every visual object remembers the
// OCG or OCMD dictionary that governs it, and nested layers are chained
// through hidden "Parent" entries that BDC /OC adds. Hidden entries are never
// written by a save.
#pragma once

#include "dpd/syntax/dptypes.h"
#include "global/text/ichar.h"

enum { DP_OC_ORDER_DEPTH_MAX = 100 };

// Applies the default configuration D of OCProperties: BaseState to every
// OCG of the OCGs array (unless Unchanged), then ON, then OFF. Nothing when
// the catalogue has no OCProperties or no D. 0 (missing parts are no error).
int dpDocLoadOCProperties(DPDOC* doc);
// The default configuration's Order array (remembering OCProperties in the
// document), else none.
DPArray* dpDocGetOCOrder(DPDOC* doc);
// Gives every OCG dictionary in the array, at any depth, State = state; a
// nested array opened under a dictionary pushes it on the nesting stack
// (`stack` holds DP_OC_ORDER_DEPTH_MAX entries, `*depth` of them in use).
// 1, or 0 when a nested reading was stopped by the depth limit.
int dpLayerReadOrder(DPDOC* doc, DPArray* array, DPDict** stack, int* depth, int state);
// 1 on, 0 off for one membership (no Parent chain): an OCG by its State
// (on without one), an OCMD by its OCGs and policy P; anything else on.
int dpOCGIsOn(DPDict* dict);
// 1 when the membership and those of all enclosing layers are on. A
// dictionary met twice ends the walk (visible so far).
int dpOCIsVisible(DPDict* dict);
// 1 when the membership evaluates hidden (the hidden test of objects).
int dpOCDictIsOff(DPDOC* doc, DPDict* ocDict);
// Its Name as UTF-16 (malloc'ed, the caller frees it); "OCMD" when it has
// none; none without a dictionary or memory.
ichar* dpOCGetName(DPDict* dict);
// Its Parent layer; none when absent or when it names the dictionary itself
// (that entry is then set to null).
DPDict* dpLayerGetParent(DPDict* dict);
// Removes OCProperties from the catalogue (the layer dictionaries stay);
// 0, or the current error when the document has no catalogue.
int dpDocRemoveOCProperties(DPDOC* doc);
