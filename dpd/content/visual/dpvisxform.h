// Transforms of display-list objects and the content-stream writer of form
// and page display lists, as far as page import, flipping and extraction
// use them. Not built yet: each reports itself as not available.
#pragma once

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"

struct DPVisObj;

// Transforms the object (and what it holds) by the matrix; 0 or the error code.
int dpVisObjTransform(DPPage* page, DPVisObj* object, const float matrix[6]);
// Turns a text group back by its own rotation; 0 or the error code.
int dpPageUnrotateVisObj(DPPage* page, DPVisObj* object);
// Writes the display list from `first` as the content of the stream; 0 or the
// error code.
int dpFormCreateContentStream(DPPage* page, DPVisObj* first, DPStream* stream);
// Applies the matrix to each unlocked object of the sibling run from
// `first`; the page's edit count and the document's modified flag change.
// 0 or the error code.
int dpVisListTransform(DPPage* page, DPVisObj* first, const DPMatrix* matrix, int flag);
