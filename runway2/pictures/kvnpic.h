// Picture items of a page: the runway's record of one image of an analysed
// page (an image object of the display list, an image stream taken on its
// own, or an area of the page rendered as a picture), the page's picture
// list (made, cleaned and sorted by the page analysis), access calls,
// template expansion with a current picture; the
// page-area render and its smoothing.
#pragma once

#include <cstdint>

#include "dpd/content/image/dppicinfo.h"
#include "global/geom/quad.h"
#include "global/text/ichar.h"
#include "runway2/analysis/kvnditem.h"

struct CaptionCandidate;
struct DPDict;
struct DPName;
struct DPObj;
struct DPPage;
struct DPStream;
struct DPVisObj;
struct KVNDoc;
struct KVNPage;
struct KVNProgress;
struct StyleObject;

// Picture flags.
enum : int32_t {
    KVN_PIC_RENDERED = 2,  // made by rendering a page area
    KVN_PIC_ALWAYS = 4,    // rendered even with the Illustrations feature off
};

// A picture item: a display item of kind 3 (entity "Photo"), owned by its
// page (a stream item by its caller). The header's box is the box copy of
// the page box, its page the owning page (none for a stream item), its next
// the next picture of the page. Boxes are DPRects after the page rotation.
struct PicItem {
    DItem item;
    void* tableCell;       // the tagged table cell holding the image, or none
    int32_t flags;         // KVN_PIC_*
    int32_t sequence;      // the document's picture counter at creation
    int32_t number;        // the page's next item number; after sorting the position
    int32_t entityNumber;  // the page's next item number at creation
    DPObj* imageValue;     // the image's stream value, or none (inline, render area)
    DPRect pageBox;        // where the image lies on the page
    DPRect visibleBox;     // page box, cut to the clip box and the page's area
    DPRect clipBox;        // the clip group's box, else the crop box
    int32_t components;    // of the image's colour space
    uint8_t* palette;      // the loaded colour lookup table (owned), or none
    DPName* paletteSpace;  // the space of the palette entries
    int32_t paletteComponents;
    int32_t paletteSize;  // entries
    int32_t height;       // displayed size in points, at least 1
    int32_t width;
    int32_t upsideDown;   // the image's vertical axis turns downwards
    int32_t mirrored;     // its horizontal axis turns leftwards
    DPPicInfo info;       // copy of the engine's record (borrowed pointers)
    uint8_t colourSpace;  // colour-space kind of the image (DP_CS_*)
    int32_t pixelWidth;   // the image's size in pixels; width 0 marks an item to drop
    int32_t pixelHeight;
    int32_t outputWidth;  // the size written, when set by its maker
    int32_t outputHeight;
    float renderScale;  // handed to renders and writers
    DPPage* enginePage;
    DPVisObj* image;  // the image or inline-image object; none for streams and areas
    int32_t source;   // who asked for a render area (0: the drawing analysis)
    DPDict* annot;    // the annotation that asked for the area (borrowed), or none
    // Caption candidates (owned, newest first) and how many caption it.
    CaptionCandidate* captions;
    int32_t captionCount;
};

inline PicItem* asPicture(DItem* item) {
    return item && item->kind == KVN_DITEM_PICTURE ? reinterpret_cast<PicItem*>(item) : nullptr;
}

// ---------------------------------------------------------------------------
// Making and freeing items

// The document's picture counter, which then advances modulo
// KVN_PIC_SEQUENCE_MODULUS; 0 for none.
enum { KVN_PIC_SEQUENCE_MODULUS = 1000000 };
int32_t picNextSequence(KVNDoc* doc);
// One item for an image or inline-image object of the page (not linked into
// the page's list); `noMirrorTest` leaves the upside-down and mirrored flags
// 0. Null on failure (4 with the item's tag).
PicItem* picCreateFromImage(KVNPage* page, DPVisObj* image, int noMirrorTest);
// An item for an image stream taken on its own (entity number 2, sequence
// 1, displayed size 1 x 1, page box the pixel size), belonging to the
// caller; null on failure.
PicItem* picCreateFromStream(DPPage* page, DPStream* stream);
// Frees one item with its palette, taking it out of its table cell; null
// allowed. The item must no longer be in its page's list.
void picFree(PicItem* item);
void picItemFree(PicItem* item);
// Frees every picture item of the page and empties its list.
void pageFreePictures(KVNPage* page);

// A picture record set up for rendering an area of the page (runway-order
// box turned to a DPRect by the caller): pixel size from the box rounded
// half up, 8 bits, RGB; null on failure. Freed with picItemFree.
PicItem* picSetupRenderArea(KVNPage* page, const DPRect* area);
// Fills an existing record for rendering the area (sizes, RGB format, the
// three boxes, flags 2, no image).
void picFillRenderArea(PicItem* item, const DPRect* area);

// ---------------------------------------------------------------------------
// The page's list, in the order the page analysis runs them

// An item for every image object of the page that is not hidden, at the
// head of the list (so the list ends in reverse paint order); none when
// their number passes the "PageComplexity" limit. 0 or the error code (the
// items made so far stay); a cancel stops quietly.
int pageEnumPictures(KVNPage* page);
// Marks (pixel width 0) every item more than 90 percent inside a render
// area, and every item when a render area is the page's whole area.
int pageDropCoveredPictures(KVNPage* page);
// Frees the marked items and those not strictly overlapping the page area.
int pageDropOffPagePictures(KVNPage* page);
// Left to right for items side by side, else top first; numbers the items
// 0, 1 … in that order. 0, or 4 "No memory for sorting images".
int pageSortPictures(KVNPage* page);
void picScanHook(KVNPage* page);
// Frees any earlier list and builds it anew with the four steps above.
int pageBuildPictureList(KVNPage* page);
int32_t pageCountPictures(const KVNPage* page);

// ---------------------------------------------------------------------------
// Access

// The first item whose visible box lies inside the rectangle (each edge
// within 0.1 point), or none.
PicItem* kvnPageFindPictureAt(KVNPage* page, const DPRect* rect);
DPVisObj* kvnPicGetVisObj(const PicItem* item);
// The visible box in the runway's rectangle order.
void kvnPicGetBox(const PicItem* item, DPRect* out);
int32_t kvnPicGetFlags(const PicItem* item);  // 0 for none
// The colour-space kind of the image as a PDF name ("DeviceRGB" …).
const char* picGetColourSpace(const PicItem* item);
// The annotation dictionary of the picture (an image box's link annotation
// in the document, borrowed), or none.
DPDict* picGetAnnot(const PicItem* item);

// A template expanded with the item as the current picture (its page the
// document's current page, analysed when needed): a new ichar text (caller
// frees) and its length, or null (length -1 with 15 "No valid text to
// parse" for a null template).
ichar* kvnPicExpandTemplate(PicItem* item, StyleObject* style, const ichar* text, int* length);
ichar* kvnPicExpandTemplateC(PicItem* item, StyleObject* style, const char* text, int* length);

// The innermost Clip group enclosing the object, or none.
DPVisObj* picEnclosingClipGroup(DPVisObj* obj);

// ---------------------------------------------------------------------------
// Rendering page areas

// A render-area item for the box cut to the page box (none, and 0, when they
// do not meet) at the head of the page's list: flags 6 for an image box
// (`imageBox` 1), else 2; a whole-page box of a document with "Full Page
// Render Zone" and "Auto Crop Render" shrinks to the visible content; with
// "Remove Rendered Text" the given box becomes a dead zone. 0 or the error
// code (an error of the content query leaves the item in the list).
int pageAddRenderArea(KVNPage* page, const DPRect* box, int imageBox, int32_t source);
// Sets (1) or clears (0) the suppressed flag of the text object of every
// word of the page, analysing it first when needed (its error is returned);
// with the Layout feature only of level words. 0 or the error code.
int kvnPageSuppressWords(KVNPage* page, int on);

// Renders an area of the page into an image file, or, when the picture
// style holds an open stream (multi-page output), into that stream, which
// stays open; the path may then be null. 0 or the error code.
int kvnPageRenderArea(KVNPage* page, const DPRect* area, int32_t width, int32_t height, float dpi,
                      StyleObject* style, double scale, const char* path, KVNProgress* progress,
                      int quiet, int option2, int option3, int option4);
// Halves a rendered image file in width and height with a Lanczos filter,
// keeping colour when asked; 0 or 32 "Could not smooth Page Render with
// ImageMagick. %s".
int picSmoothRender(const char* path, int noAutoGrayscale);
