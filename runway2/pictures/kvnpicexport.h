// Picture export: a picture item of a page written as an image file in the
// format its picture style names (an embedded image through the writers of
// kvnpicwrite.h, a render-area picture rendered through the rasteriser),
// and the direct export of one image object or image stream that the image
// extraction, downsampling and PDF/A conversion use. The page-area render
// (kvnPageRenderArea) is declared with the picture items in kvnpic.h.
#pragma once

#include <cstdint>

#include "global/geom/quad.h"
#include "global/text/ichar.h"

struct DPPage;
struct DPStream;
struct DPVisObj;
struct KVNPage;
struct PicItem;
struct StyleObject;

// Writes the item under the style's picture style to the file the name
// template gives: expanded with the item as the current picture and
// registered with the runway for an item on a page (document text in it may
// not lead out of the template's folder: 6), used as it is otherwise. JPEG,
// TIFF, BMP, PNG: the first bit of the format that is set chooses; none is
// 19 "Unknown image output format specified". A render-area item is written
// only when the document's Illustrations feature is on or the item asks for
// it (else 0). A picture of no pixel width is 19. 0 or the error code; a
// failure leaves no file.
int kvnPicWrite(PicItem* item, StyleObject* style, const char* nameTemplate);

// Image types of the direct export.
enum : int32_t {
    KVN_EXTRACT_JPEG = 0,
    KVN_EXTRACT_TIFF = 1,
    KVN_EXTRACT_PNG = 2,  // also any value not listed
    KVN_EXTRACT_BMP = 3,
};

struct KVNImageExtractParams {
    KVNPage* page;
    DPVisObj* image;
    DPPage* enginePage;  // with `stream`: the picture is made from the stream
    DPStream* stream;
    const char* path;
    int32_t type;            // KVN_EXTRACT_*
    const ichar* copyright;  // at most 99 characters are kept
    const char* title;       // "Taken from page N of TITLE", literal text
    int32_t noMask;          // leave the soft mask out
    int32_t noMirrorTest;    // write the samples unmirrored
    int32_t storedPng;       // a PNG read back at once: its data left uncompressed
};

// One image object of the page written to `path` at its own pixel size
// (RGB, JPEG quality 85). 0 and nothing written without a page, object or
// path; otherwise the writer's result (0, or its error with no file).
int kvnImageExtract(KVNPage* page, DPVisObj* image, const char* path, int32_t type,
                    const ichar* copyright, const char* title, int32_t noMask,
                    int32_t noMirrorTest);
// The same with a parameter block; an image stream with its engine page and
// a path is written in place of the page's image object.
int kvnImageExtractEx(const KVNImageExtractParams* params);

// One box of the page (DPRect order) rendered quietly under the style to
// the path through kvnPageRender; 0 or the error code.
int kvnPageRenderBox(KVNPage* page, const DPRect& box, StyleObject* style, const char* path);

// The name with `suffix` appended (a new string, the old one freed), or the
// name itself when it ends with the suffix already (the name compared in
// lower case), is shorter than the suffix, or memory runs out.
char* addSuffixToImageName(char* name, const char* suffix);
