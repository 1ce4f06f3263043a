// Placing a page of one document onto a page of another as a form: the
// source page is imported, its content becomes a form XObject named
// "VanduForm"N in the target page's resources, and the target's Contents
// becomes [opening, old content, closing], the closing stream drawing the
// form with its placement matrix, clip, opacity and border. Also joins the
// streams of a Contents array into one.
#pragma once

#include <cstdint>

#include "dpd/edit/dpplace.h"
#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"

// Places source page request->sourcePage (from sourcePath, else from
// sourceDoc) on target page request->targetPage, fitted into
// request->targetRect (normalised in place; none: the box stays where it is)
// by request->fitType, turned clockwise by request->rotation (90, 180 or
// 270). request->placedArea receives the placed box. A source without
// Contents places nothing and succeeds. 0, 5 "Cannot open %s" when the
// source page cannot be imported (the target unchanged), or the error code.
int placePageImport(DPPlaceInfo* request);
// Makes `content` (a stream of the target document) the form of the source
// page (BBox its CropBox as loaded, Resources its Resources, inherited ones
// included), lists it in the target page's XObject resources and wraps the
// target's content to draw it with `matrix`. 0 or the error code.
int placePageAsForm(DPPlaceInfo* request, DPPage* target, DPPage* source, DPStream* content,
                    const DPMatrix* matrix);
// The opening ("q") and closing streams around the target page's content;
// the closing one draws the form `name` with the matrix. Contents becomes
// [opening, old streams..., closing]; on failure it is unchanged. 0 or the
// error code.
int plagePageCreateContentsStream(DPPlaceInfo* request, DPPage* target, const char* name,
                                  const DPMatrix* matrix);
// A new indirect stream of `target` holding the decoded data of each of the
// `count` values (streams or references resolved in `source`), each
// followed by a newline. None when an element is no stream (12 "Contents
// array must contain streams") or cannot be read, or a temporary file
// cannot be made (5).
DPStream* placePageCombineContentsArray(int32_t count, DPObj* values, DPDOC* target, DPDOC* source);
