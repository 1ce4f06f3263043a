// Placing a page of one document onto a page of another as artwork: the
// request the command layer fills and the placing operations read and
// answer in.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"
#include "global/text/ichar.h"

struct DPVisObj;

enum { DP_PLACE_TEXT_SIZE = 256 };

// Fit modes of a placement.
enum : uint8_t {
    DP_FIT_NATURAL = 0,  // one point per pixel
    DP_FIT_CROP = 1,     // fill the rectangle keeping proportions, clipped to it
    DP_FIT_FIT = 2,      // inside the rectangle keeping proportions
    DP_FIT_STRETCH = 3,  // fill the rectangle exactly
    DP_FIT_TILE = 4,     // pages of PDF files only
};

// One placing request, of a PDF page or of an image file; the caller owns it
// and the placing writes only its outputs.
struct DPPlaceInfo {
    DPDOC* target;       // the document placed into
    int32_t targetPage;  // 0-based
    const char* sourcePath;  // the PDF or image file
    int32_t sourcePage;  // 0-based
    DPRect* targetRect;  // the rectangle fitted into; the clip of the Crop mode
    DPRect sourceCropBox;  // filled by the placing
    uint8_t kind;          // 4: the imported source page is cached in the request
    uint8_t fitType;       // DP_FIT_*; 44 set by the keep-size rule
    int32_t rotation;      // degrees
    int32_t mode;          // 0 keep the top-left corner, 1 centre, 2 record the page count
    int32_t sourcePageCount;
    ichar text[DP_PLACE_TEXT_SIZE];
    DPPage* cachedPage;
    int32_t keepSize;        // do not enlarge
    int32_t hAlign, vAlign;  // 'L' 'C' 'M' 'R' / 'B' 'C' 'M' 'T', 0 centre
    int32_t noKeepSize1, noKeepSize2;
    int32_t border;
    float borderWidth;

    // Image files.
    DPVisObj* refObject;  // replaced (or, with keepReference, followed); none: a free placement
    DPRect* area;         // limits a free placement without target (with the crop box)
    DPRect* changedArea;  // out: the placed box; with a replacement both boxes grown by 4
    DPQuad* targetQuad;   // replacing onto a quad without ownBox
    int32_t targetGiven;  // a free placement fits into targetRect
    DPVisObj* inserted;   // out: the new Image object
    char vAlignChar;      // at a reference object: 'B', 'T', else centred
    char hAlignChar;      // at a reference object: 'L', 'R', else centred
    int32_t noUndo;
    int32_t replaceOntoQuad;  // stretch onto the reference quad instead of fitting the box
    int32_t signature;        // a signature appearance: never clipped
    // Called before a PDF page is placed; nonzero stops the placing.
    int (*beginEdit)(void* arg, int32_t pageNum);
    void* beginEditArg;
    uint8_t keepOwnGState;  // the reference object's ExtGState snapshot is not copied
    uint8_t keepReference;  // insert after the reference object instead of replacing it
    int32_t ownBox;         // the reference object's own box or quad, not its clip or targetQuad

    // A page placed as a form (placePageImport).
    DPDOC* sourceDoc;      // the loaded source, used when there is no sourcePath; the caller's
    // 0 CropBox, 2 BleedBox, 3 TrimBox, 4 (objects only) the visible content
    // within the CropBox, any other value MediaBox.
    int32_t boxChoice;
    DPRect placedArea;     // out: the chosen box after the placement matrix; the border's rectangle
    DPRect clip;           // empty (top == bottom and left == right): no clip
    float opacity;         // 1 (or 0, the zeroed request) opaque
    int32_t header;        // the form is marked as a header (VanduHeader /HeaderMain)
    const char* formName;  // none: the next free "VanduForm" number

    // A page placed as objects (dpPagePlaceObjects); refObject, when set, is
    // the object the placed run replaces.
    float tileX, tileY;       // the tiling grid's left edge and top edge
    int32_t rebindFonts;      // text takes the target's font-list records of the same name
    int32_t asForm;           // the run becomes a form group
    int32_t watermark;        // 1, 2: copied, made a shared, locked form; 0 none
    int32_t clipToContent;    // the source is clipped to its visible content
    int32_t behind;           // the run goes below the existing content
    DPStream* watermarkForm;  // the form stream last made for a watermark
    DPRect watermarkCropBox;  // and the crop box and rotation code of its page
    uint8_t watermarkRotation;
    int (*cancel)(void* arg);  // nonzero stops the placing (31)
    void* cancelArg;
    // 1: placed paths that paint with a pattern or a shading get mark 0x80,
    // left for the rasteriser's pattern pass.
    uint8_t patternMarking;
    DPVisObj* firstPlaced;  // out; a form group made of the run is both
    DPVisObj* lastPlaced;   // out
};
