// Rendering, image and conversion commands: "Render" (pages to image files),
// "Downsample Images", "Convert To Black", "Convert PDF/A" and "Compare";
// the render readers they share with the Render steps that run after the
// final save.
#pragma once

#include <cstdint>

#include "global/geom/quad.h"
#include "zadevodediz/tscontext.h"

struct EzxmlNode;
struct KVNDownsampleSettings;
struct KVNPage;
struct PicStyle;
struct StyleObject;

// Handlers of the command table (see tsdispatch.h).
int tsCmdRender(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsCmdDownsampleImages(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsCmdConvertToBlack(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsCmdConvertPDFA(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsCmdCompare(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);

// The picture settings of a Render element: a new style object (caller
// frees it and its picture style with tsRenderStyleFree) whose picture
// style has the FileFormat attribute's format ("png", "tif"/"tiff",
// "bitmap"/"bmp", else JPEG) and, for PNG and TIFF, a Transparent "true";
// ShowEdits highlights the document's text changes in red. The document's
// feature words are set for rendering; tsRenderStyleFree puts them back.
// 0, or 15 "No doc for renderDocumentPagesLoadInfoFromXML" without a
// document.
struct TSRenderStyle {
    StyleObject* style;
    PicStyle* picture;
    uint32_t features, xFeatures;  // the document's, put back at the end
};
int renderDocumentPagesLoadInfoFromXML(ServerContext* ctx, EzxmlNode* render, TSRenderStyle* out);
void tsRenderStyleFree(ServerContext* ctx, TSRenderStyle* style);

// What one render draws, read per page.
struct TSRenderArea {
    DPRect area;  // in the page's displayed space
    int32_t smoothRez;
    int32_t printing;
    int32_t subhinting;
    int32_t showFields;
};
// The area and size of the render of the page (0-based) from the Render
// element: a text field's box (ParaID) or a page box, a Patch or a
// rectangle, scaled by Scale (else the server's render scale) or fitted to
// Width and Height (pixels; -1 follows the other); DPI and ColourDepth set
// into the picture style. 0 or the code: 11 for a missing Width or Height
// of a field or edge of a Patch, 12 "Empty render rect", 24 for a number
// setting that is not one or a size below 1, 14 for an unknown ColourDepth.
int tsReadRenderArea(ServerContext* ctx, EzxmlNode* render, int32_t page, KVNPage* runwayPage,
                     PicStyle* picture, TSRenderArea* out);

// The Render elements of the command document after the final save (with
// -r one of them writes that file): each gets its own result element under
// the root with Status OK, or Error and its Detail when it fails, and the
// next one runs. Always 0: a failed render does not fail the job.
int tsRenderSteps(ServerContext* ctx);

// The Image and RemoveAllHiddenImageData children of "Downsample Images"
// into `out` (zeroed first). 0 or 24 for a number setting that is not one.
int tsReadDownsampleSettings(EzxmlNode* command, KVNDownsampleSettings* out);
