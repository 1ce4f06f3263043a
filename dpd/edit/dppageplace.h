// Placing a page of one document onto a page of another as a form: the
// source page is imported, its content becomes a form XObject named
// "VanduForm"N in the target page's resources, and the target's Contents
// becomes [opening, old content, closing], the closing stream drawing the
// form with its placement matrix, clip, opacity and border. Also joins the
// streams of a Contents array into one.
//
// Placing as objects (dppageplace_objects.cpp): the source page's display
// list is moved (for watermarks copied) into the target page's list, scaled
// and moved into place, and may be clipped, grouped or made a form that
// pages of one crop box and rotation share.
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

struct DPSelect;
struct DPVisObj;

// Places the objects of `source` (a page record of the target's document,
// as dpDocImportPageFromFile gives) on `target` with the engine's guides
// option off for the call and set back to what it was after. As
// placePageObjects.
int dpPagePlaceObjects(DPPage* target, DPPage* source, DPPlaceInfo* request, int keepPosition);
// The placing itself. The source is parsed; the box of the request's choice
// (4: the visible content within the CropBox) is brought into the target's
// space, fitted into request->targetRect (normalised in place) by the fit
// mode, or, without a rectangle, centred on the target's CropBox at its own
// size when it lies horizontally within it (else scaled to fit it whole).
// Fit mode 4 with an empty rectangle places the tile of the grid anchored at
// (tileX, tileY) that holds the CropBox's lower-left corner. The run goes
// after the target's last object, or right after its list root (behind),
// or in place of refObject (removed, enclosing forms marked changed); it is
// wrapped in a clip of the destination when it reaches out of it sideways,
// then made a Select group of its own, or (asForm, watermark) a form group
// by dpPageAddWatermarkForm. With watermark mode the run is a copy and the
// source keeps its objects; without, the source's list is left empty.
// keepPosition leaves the run where the default matrices put it. The first
// and last placed objects are written to the request. A source without
// objects removes refObject and succeeds. 0; 31 when request->cancel
// answers nonzero; 36 for a source or target page whose content could not
// be read whole or ran through a stand-in (the target untouched); or the
// error code.
int placePageObjects(DPPage* target, DPPage* source, DPPlaceInfo* request, int keepPosition);
// Makes the run first..last of the target page a form group, drawn through
// the request's cached watermark form when the page's CropBox (within
// 0.0005) and rotation code equal those the cache was made for; a new form
// of a watermark is marked VanduWatermark and cached. The group gets the
// request's opacity (1 or 0: none) and is locked in watermark mode; a
// given target rectangle (fit mode other than 4) receives its box; it is
// the request's first and last placed object. 0 or the error code.
int dpPageAddWatermarkForm(DPPage* target, DPPlaceInfo* request, DPVisObj* first, DPVisObj* last);
// Turns every object of the page that is neither hidden nor locked
// clockwise by the angle (degrees) about the centre of its CropBox; the
// page record's CropBox turns with them, so that a placing that follows
// fits the turned content. The selection is emptied. A page without
// objects is left alone. 0 or the error code.
int dpPageRotateObjects(DPSelect* selection, DPPlaceInfo* request, DPPage* page, int32_t angle);
