// Form groups of the display list: their changed flags, whether one can be
// written as its children alone, field text inside them, the resources the
// writer needs, shading pattern matrices under a form's matrix, and the box
// of a widened line segment.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"

struct DPVisObj;

// The changed flag of every Form group of the sibling chain / of the page's
// list, entering groups at any depth except Shade and Text groups.
void dpVisListSetFormsChanged(DPVisObj* first, int flag);
void dpPageSetFormsChanged(DPPage* page, int flag);
// 1 when the Form group can be written as its children without the form's
// wrapper: no widget, no transparency Group, a product of the ExtGState "ca"
// values of 1 (or suppressed), and no field text inside.
int dpFormGroupIsPlain(DPVisObj* group);
// 1 (and flag 1) when a child at any depth is text of a form field.
int dpGroupHasFieldText(DPVisObj* group, int* flag);
int dpVisListHasFieldText(DPVisObj* first);
// 1 when the dictionary is an entry of the page's form stack or the
// Resources of one.
int dpFormStackHasResources(DPDict* resources, DPPage* page);
// The name of the object in the category of the dictionary's Resources.
DPName* dpDictGetResource(DPDict* dict, const char* category, const DPObj* obj);
int dpPathHasSegments(DPVisObj* path);
// Pattern matrices follow a form's matrix: the pattern's Matrix becomes
// old x matrix. The pattern dictionary is copied for the path first, so
// that other users of a shared pattern stay where they are. 0 or the error.
int dpPathConcatPatternMatrix(DPVisObj* path, const DPMatrix* matrix);
int dpVisListConcatShadeMatrices(DPVisObj* first, const DPMatrix* matrix);
int dpFormApplyMatrixToShades(DPVisObj* group);
// The bounding box of the segment widened by the half width on both sides.
void dpLineSegmentBBox(const DPPoint* p1, const DPPoint* p2, DPRect* out, float halfWidth);

// Regenerates a changed Form group's stream from its children: a new
// indirect stream with the old dictionary's entries (but its filter), BBox
// the group's box and Matrix the identity, drawn by the group from now on.
// 0 or the error code; the group keeps its old stream on failure. Built by
// the content-stream writer (dpd/write).
int dpFormModifyStream(DPPage* page, DPVisObj* group);
// Makes the run from first to last a Form group drawing a new form XObject
// (or the given stream), named in the resources; none on failure. At box
// origin, the new form's content is written with the box's lower-left corner
// at its origin and the form matrix puts it back in place.
DPVisObj* dpFormCreateFromVisObjects(DPDOC* doc, DPPage* page, DPDict* resources, DPVisObj* first,
                                     DPVisObj* last, DPStream* existing, int atBoxOrigin);
