// Placing text: a block of text put on a page as a new editable galley in
// a box, in a font given by name or by file, with its size, colours and
// alignment, optionally autofitted or hung from the box top by its first
// baseline; text the font cannot show may give way to a sample of the
// font's own characters. Font previews draw a specimen of an installed
// face with it on a scratch page and render that page to an image file.
#pragma once

#include <cstdint>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/font/system/dpfontlist.h"
#include "global/geom/quad.h"
#include "global/text/ichar.h"

struct DPDOC;
struct DPFont;
struct DPVisObj;
struct KVNDoc;

enum { KVN_PLACE_PATH_SIZE = 512, KVN_PLACE_SAMPLE_SIZE = 6 };

// What kvnDocPlaceText places, filled by the caller.
struct KVNPlaceText {
    int32_t page;  // 0-based
    const ichar* text;
    char fontPath[KVN_PLACE_PATH_SIZE];  // used when fontName is empty
    char fontName[KVN_PLACE_PATH_SIZE];
    int32_t size;  // points
    DPColour fill;
    DPColour stroke;  // space 0: not stroked
    // 'L' keeps the paragraph's default (Start); any other code is stored as
    // the paragraph's "TextAlign" (dpStyleAlignToName).
    int32_t align;
    DPRect box;  // in the page's upright frame
    // Two values a caller uses to choose another route when both are 0;
    // not read here.
    float routeX, routeY;
    int32_t autofit;   // applies unless noAdjust is set
    uint8_t baseline;  // the box top becomes the first baseline (no autofit, no noAdjust)
    uint8_t noAdjust;
    int32_t sample;       // text the font cannot show gives way to a sample of its characters
    int32_t codeMapping;  // the sample maps each code through the font first
    int32_t unhide;       // chars the engine hid are shown again
    int32_t warning;      // raised by the caller after the call
    DPVisObj* galley;     // on return: the galley made
    DPFont* font;         // on return: the font placed
};

// Places the text as a new galley on the page (see KVNPlaceText). 0, 26
// "Font %s not available" when the font is neither found by name nor
// loaded from its file, 19 for a page outside the document, 24 for a block
// without text, or the error of the page, the galley, the insert or the
// reflow. A galley already made stays on the page when a later step fails.
int kvnDocPlaceText(KVNDoc* doc, KVNPlaceText* block);

// Where the sample search of a font with `count` mappable characters
// starts: 64 from 128 characters on, else the largest of 32, 16, 8, 4, 2, 1
// not above half the count (0 for none).
int32_t placeSampleStart(int32_t count);
// Up to KVN_PLACE_SAMPLE_SIZE characters the font shows, from its mappable
// codes (each through the font with `codeMapping`): above U+0020, outside
// U+2000 to U+2010, drawable. Places left over repeat the first one found.
// The number found (0: nothing shown, `out` left empty); `out` takes
// KVN_PLACE_SAMPLE_SIZE + 1 units, zero-terminated.
int32_t placeFontSample(DPFont* font, int32_t codeMapping, ichar* out);

// What kvnDocRenderFontPreview draws and where to.
struct KVNFontPreview {
    KVNDoc* doc;  // the scratch document; its page 0 is drawn on and emptied again
    DPFontList* fonts;
    int32_t fontCount;
    int32_t index;                     // the entry previewed
    int32_t example;                   // batch file name "NAME-example.png"
    int32_t keepPath;                  // outside batch mode the entry keeps the image's path
    int32_t width, height;             // points, one pixel each
    char output[KVN_PLACE_PATH_SIZE];  // the folder (batch) or the image's path
    const ichar* text;                 // none: the pangram
    const char* suffix;                // batch file name "NAME-SUFFIX.png"
    int32_t batch;
    int32_t keepFont;  // the entry keeps its loaded font; also the sample's code mapping
    int32_t centre;    // text centred and autofitted in the whole image
    int32_t sample;
    int32_t textSize;  // 0: 20
    int32_t align;     // 0: 'C'
    int32_t collectMissing;
    char* missing;  // on return (batch, collectMissing): what the font lacks, UTF-8 (free)
};

// Draws the specimen in the entry's font on page 0 of the scratch document
// (scaled to width x height points) and renders it: in batch mode a PNG in
// the output folder named after the font (subset prefix removed; "/", "\"
// and control characters made "_", so the name is one path component),
// without a folder beside the font file; otherwise a BMP at the output
// path. Both show the page upright and are written through a temporary file
// renamed over the target. An image that already exists is left alone (0).
// 0, 24 for an entry outside the list, or the error of the page, the
// scaling, the placing or the render. The engine switches set here (edit
// marks, edit flag) and the document's font list are restored on every
// path, and the scratch page is emptied again.
int kvnDocRenderFontPreview(KVNFontPreview* preview);

// The image path of a batch preview (see kvnDocRenderFontPreview) in
// `path` (KVN_PLACE_PATH_SIZE bytes): 0, 6 for an empty name or suffix, 13
// when it does not fit.
int fontPreviewPath(const KVNFontPreview* preview, char* path);
