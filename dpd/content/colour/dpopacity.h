// Opacity and blend modes of visual objects: what the ExtGState snapshot an
// object took when it was drawn says (ca, CA, BM, OPM, AIS, SMask), the
// document's default ExtGState, opacity set by editing on objects and
// groups, and the way back: an object's opacity written into a new snapshot
// entry through the page's opacity list, so that the rewritten content
// carries it.
//
// Snapshot arrays come from the page arena (the default one-entry snapshot
// from the document arena) and are shared between objects: nothing here
// changes an array in place, a changed snapshot is always a new array. The
// ExtGState dictionaries themselves are the document's and are never changed
// either: clearing opacity works on copies.
#pragma once

#include <cstdint>

#include "dpd/content/dpgstate.h"
#include "dpd/content/visual/dpvisrender.h"
#include "dpd/syntax/dptypes.h"

struct DPVisObj;
struct DPPage;

// Blend modes (the object's blend-mode byte).
enum DPBlendMode : uint8_t {
    DP_BLEND_NORMAL = 0,
    DP_BLEND_MULTIPLY = 1,
    DP_BLEND_DARKEN = 2,
    DP_BLEND_SCREEN = 3,
    DP_BLEND_LIGHTEN = 4,
    DP_BLEND_OVERLAY = 5,
    DP_BLEND_SOFT_LIGHT = 6,
    DP_BLEND_HARD_LIGHT = 7,
    DP_BLEND_COLOR_DODGE = 8,
    DP_BLEND_COLOR_BURN = 9,
    DP_BLEND_COLOR = 11,
    DP_BLEND_HUE = 12,
    DP_BLEND_SATURATION = 13,
    DP_BLEND_LUMINOSITY = 14,
};

// One ExtGState dictionary made for opacity on a page (the page's opacity
// list is an array of these, `opacityCount` long, on the heap).
struct DPOpacityState {
    DPDict* dict;  // indirect, in the document
};

// ---------------------------------------------------------------------------
// Blend modes and reading the snapshot

// The PDF name of a mode: "Normal" for 0 and for values outside the set.
const char* dpBlendModeName(int mode);
// The mode a BM name gives (Compatible reads as
// Normal); an unknown name gives Normal and a trace line.
uint8_t dpBlendModeFromName(const char* name);
uint8_t dpVisObjGetBlendMode(const DPVisObj* obj);  // Normal for none
float dpVisObjGetOpacity(const DPVisObj* obj);      // 1.0 for none
// 1 when the two opacities differ by 5e-4 or more.
int dpVisObjOpacityDiffers(const DPVisObj* a, const DPVisObj* b);

// dpVisObjComputeOpacity (dpvisrender.h): with opacity mode 1 the stored
// value; otherwise the topmost snapshot entry with ca (for filled objects,
// images and Form groups) or CA (for stroked ones) decides, the larger of
// the two when it has both; the topmost BM at or above it sets the blend
// mode. A ca or CA of exactly 0 removes a path's or text's fill or stroke
// and reads as 1.0; an image or Form group keeps 0 and stays invisible.

// dpVisObjComputeOpacity for every object of the sibling chain and, through
// groups, their children.
void dpVisListComputeOpacity(DPPage* page, DPVisObj* first);

// dpVisListScaleOpacity (dpvisrender.h): a lone Form group scales itself;
// otherwise every painting object that is not a pure clip is multiplied by
// the factor and takes the mode, descending into groups other than Shade and
// Form groups. Mode 1 keeps the value through recomputation.

// Removes CA and ca from what the object (or, by the rules of scaling, the
// objects of its list) is drawn under. The snapshot's dictionaries belong to
// the document and are shared by other objects and pages, so each object is
// given a new snapshot in which the dictionaries that carried CA or ca are
// replaced by indirect copies without them (one copy per dictionary per
// call). 0 or the error code.
int dpVisObjClearOpacity(DPPage* page, DPVisObj* obj);

// 1 when some object of the chain (groups searched through their children)
// is drawn under overprint mode 1: the topmost integer OPM of its snapshot.
int dpVisListHasOverprintMode1(DPVisObj* first);
// 1 when some object of the chain (groups searched) is under alpha-is-shape.
int dpVisListHasAlphaIsShape(DPVisObj* first);

// Gives an object drawn outside any content a one-entry snapshot (document
// arena) of the document's default ExtGState, made first when missing.
// Missing document or object: 0, nothing done. Else 0 or the error code.
int dpDocDefaultExtGStateSnapshot(DPDOC* doc, DPVisObj* obj);

// ---------------------------------------------------------------------------
// Setting opacity and writing it back

// Sets the opacity explicitly (opacity mode 1). A Shade or Form group takes
// it itself, and a Form group's form becomes a transparency group (its
// /Group dictionary, made indirect when missing); any other group passes it
// to its painting children, nested groups by the same rule. Other objects
// take it when they paint and are not pure clips. 0 or the error code.
int dpVisObjSetOpacity(DPPage* page, DPVisObj* obj, float opacity);
int dpVisObjSetOpacityValue(DPPage* page, DPVisObj* obj, float opacity);
// The group step of the setters; 0 or the error code.
int dpGroupSetOpacity(DPPage* page, DPVisObj* group, float opacity);

// A new indirect ExtGState: AIS true, SA true, OP and op false, OPM 1, SMask
// /None, CA and ca the opacity, BM the mode's name. None on failure.
DPDict* dpPageCreateOpacityExtGState(DPPage* page, int blendMode, float opacity);
// The document's default ExtGState (AIS false, BM /Normal, CA and ca 1, OP
// and op false, OPM 0, SA true, SMask /None), made once as an indirect
// dictionary and kept in the document. 0 or the error code.
int dpDocCreateDefaultExtGState(DPDOC* doc);

// Makes the object's snapshot say its opacity: when the topmost ca already
// matches (within 5e-4) nothing changes; otherwise a copy of that entry (or
// of the innermost dictionary) with CA and ca set is found in or added to
// the page's opacity list, and the object gets a new snapshot ending in it.
// Only painting objects that are not pure clips are handled. 0 or the error
// code; on failure the object keeps its snapshot.
int dpPageWriteOpacity(DPPage* page, DPVisObj* obj);
// The page's opacity list (dpPageResetOpacityList, dpPageFreeOpacityList in
// dpgstate.h) is emptied before a parse or a save and freed with the page.

// The soft mask that applies to the object: none in outline mode; an
// image's own SMask, else its own Mask; else the topmost SMask of the
// snapshot (/None gives none; a reference is resolved). Borrowed.
DPObj* dpVisObjGetSoftMask(DPVisObj* obj);
// The snapshot's part of that alone: an image's own SMask and Mask left out.
DPObj* dpVisObjGetStateSoftMask(DPVisObj* obj);
// From the innermost snapshot entry outward: the first boolean AIS gives its
// value; an entry whose SMask dictionary has S /Alpha gives 1; else 0.
int dpVisObjAlphaIsShape(DPVisObj* obj);
