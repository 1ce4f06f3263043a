// Transforms of display-list objects: an affine matrix (page space) applied
// to what each kind stores in page space (path segments, text matrices and
// char boxes, image matrices, group and form matrices, quads and boxes),
// with the hooks through which the text engine and image placement take
// over Text groups and images; and the content-stream writer of form and
// page display lists as far as page import, flipping and extraction use it.
//
// The scale argument of the transforms is the factor by which line widths
// and font sizes change; callers pass the matrix's scale.
#pragma once

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"

struct DPVisObj;

// The hook that replaces the built-in transform of a Text group / of an
// Image or InlineImage (called with scale 1); its answer is the transform's.
typedef int (*DPTextGroupTransformHook)(DPPage* page, DPVisObj* group, const DPMatrix* matrix,
                                        float scale);
typedef int (*DPImageTransformHook)(DPPage* page, DPVisObj* image, const DPMatrix* matrix,
                                    float scale);

// One transform of several objects, such as a selection: the styles they
// share (galley and paragraph boxes) take the matrix once. Every transform
// call below is a round of its own unless it runs inside one; rounds nest
// and only the outermost counts. Each Begin needs its End.
void dpVisTransformBegin(DPDOC* doc);
void dpVisTransformEnd();

// Applies the matrix unless the object is missing (0) or locked (0,
// unchanged). 0 or the error code.
int dpVisObjTransform(DPPage* page, DPVisObj* object, const DPMatrix* matrix, float scale);
// Applies the matrix by the object's kind, locked or not; kinds without
// geometry are unchanged. 0 or the error code.
int dpVisObjApplyMatrix(DPPage* page, DPVisObj* object, const DPMatrix* matrix, float scale);
// dpVisObjTransform on each sibling from first up to, not including, end
// (to the end of the chain when end is not met); the first failure stops.
int dpVisListTransform(DPPage* page, DPVisObj* first, DPVisObj* end, const DPMatrix* matrix,
                       float scale);
// A path's segments (every code is checked before a point moves: an unknown
// one fails with 3 "Invalid path op" and leaves the path whole), line width
// and dashes (while line widths scale), transform, quad and box, its Clip or
// Shade parent's box, a guide's stretch and the pattern it paints with.
int dpPathApplyMatrix(DPPage* page, DPVisObj* path, const DPMatrix* matrix, float scale);
// A group's matrix (and a Form group's form matrix, a Signature group's
// transform without translation), then its children (locked ones stay) and
// its quad; Text groups through the hook or the text engine, Arrows groups
// with their heads taken off and drawn again.
int dpGroupApplyMatrix(DPPage* page, DPVisObj* group, const DPMatrix* matrix, float scale);
// For a path of exactly two segments whose first is a move or whose second
// is a line: the two points become first and second; the box, quad, a clip
// parent's box and a guide's stretch follow. Anything else: nothing.
void dpPathSetLineEnds(DPPage* page, DPVisObj* path, const DPPoint* first, const DPPoint* second);
// Walking in paint order from first through end and all it holds (to the
// end of the list without it): clears the galley id and paragraph
// dictionary of every Text object.
void dpVisListClearTextStyles(DPVisObj* first, DPVisObj* end);
// Mirror placement: puts the object where the page's horizontal mirror
// image would have it (its distance from the MediaBox's left edge becomes
// its distance from the right edge) without mirroring it; a turned object is
// turned upright about its quad's first corner, moved, and turned back about
// its new bottom-right corner. As dpVisObjTransform.
int dpPageUnrotateVisObj(DPPage* page, DPVisObj* object);
// The same as an image transform hook (the matrix is not used), with the
// image hook removed while it works and put back after.
int dpPageUnrotateHook(DPPage* page, DPVisObj* object, const DPMatrix* matrix, float scale);
// Install a hook (or none); each answers the one installed before.
DPTextGroupTransformHook dpSetTextGroupTransformHook(DPTextGroupTransformHook hook);
DPImageTransformHook dpSetImageTransformHook(DPImageTransformHook hook);
DPImageTransformHook dpGetImageTransformHook();

// Writes the display list from `first` as the content of the stream; 0 or the
// error code.
int dpFormCreateContentStream(DPPage* page, DPVisObj* first, DPStream* stream);
