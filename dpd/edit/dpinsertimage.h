// Putting image files on pages: an image file (or a PDF page) placed per a
// DPPlaceInfo request, fitted into a rectangle, centred in the page area, or
// put in the place of an existing object (fitted into its box, or stretched
// onto a quad); TIFF files the plain reader does not carry go through a PDF
// made from them. Also the page's named groups and a page made from an image.
#pragma once

#include <cstdint>

#include "dpd/edit/dpplace.h"
#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"
#include "global/image/kvnimage.h"

struct DPVisObj;

// Places the request's file on its page: a PDF file's page through
// dpPagePlacePDF, an image file as a new Image object. With the document's
// selection and without noUndo, an "insert image" undo record holds the new
// object (with the Crop mode its Clip group) and the object it replaced,
// and the new object takes the replaced one's selection slot. The Crop
// mode clips the new object to the target rectangle (at a reference object
// without one: to the reference's box).
// 0, or 15 for a missing file, 14 or 55 for a file no reader takes, 16 when
// a TIFF cannot be made a PDF, or the failing step's code; a failure links
// nothing into the page and deletes the files it made.
int dpPageInsertImage(DPPlaceInfo* info);
// Places 8-bit samples in memory (as dpImageCreateXObjectFromSamples takes
// them) on the request's page as a new Image object, positioned, recorded
// and cleaned up after as dpPageInsertImage does for an image file (the
// request's sourcePath is not used). 0 or the failing step's code.
int dpPageInsertSamples(DPPlaceInfo* info, const uint8_t* samples, int32_t width, int32_t height,
                        int32_t components);
// Makes the XObject and the Image object of the decoded image and positions
// it (any reader kind; TIFF files that are not simple take the PDF route).
// 0 or the error code.
int dpImageInsertTiff(DPPlaceInfo* info, KVNDecodedImage* image);
// Puts the new object in the reference object's place (after it with
// keepReference), fitted into the reference's box per the request's fit mode
// and alignment characters; enclosing Form groups are dissolved first. The
// changed area, when given, gets both boxes grown by 4 points. 0 or the error
// code.
int dpImagePlaceAtObject(DPPage* page, DPVisObj* ref, DPVisObj* obj, DPRect* changed,
                         DPPlaceInfo* info);
// Wraps the object alone, where it stands, in a new Clip group of the
// rectangle (page space, any corner order). 0 or 4.
int dpVisObjClipInPlace(DPPage* page, DPVisObj* obj, const DPRect& rect);
// A new buffer of pointers to the page's Select groups that carry private
// properties (top level and inside Clip groups) and their number; none and 0
// when there are none or collecting fails. The caller frees the buffer.
KVNBuff* dpPageGetNamedGroups(DPPage* page, int32_t* count);
// Places the image on the document's first page, fitted into its crop box
// (scaled down when larger, centred), and makes the placed box the page's
// crop box. 0 or the error code.
int dpDocSetPageFromImage(DPDOC* doc, const char* path);
