// Content put onto pages: pages of other PDF files, image files, drawn
// shapes and text. The readers of their settings and the workers that place
// them serve both the Manifest section of a command document (run per page
// block) and the placing commands ("Paste PDF", "Place PDF", "Place Rapid",
// "Place Image", "Draw", "Draw Objects", "Place Text", "Watermark").
#pragma once

#include <cstdint>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/edit/dpplace.h"
#include "global/geom/quad.h"
#include "global/text/ichar.h"
#include "zadevodediz/tscontext.h"
#include "zadevodediz/tsreaders.h"

struct EzxmlNode;

// A placement: the engine's request and what the server keeps beside it.
// The request's target rectangle points at `rect` when one was given.
struct TSPlace {
    DPPlaceInfo info;
    DPRect rect;
    int rectGiven;
    int ungrouped;               // the placed group gives way to its children
    int addClip;                 // the placed objects are clipped to the rectangle
    int xTolerance, yTolerance;  // percent; -1 none
};

// Shape types of a draw request.
enum { TS_SHAPE_RECT = 0, TS_SHAPE_ELLIPSE = 1, TS_SHAPE_LINE = 2, TS_SHAPE_POLY = 3 };

// A shape to draw. The point list is malloc'ed; tsDrawFree frees it.
struct TSDraw {
    int type;
    DPRect rect;
    DPColour* fill;    // none: not filled (points at the caller's record otherwise)
    DPColour* stroke;  // none: not stroked
    float width;
    TSPoint* points;
    int32_t count;
    int close;
    int32_t page;  // 0-based
};
void tsDrawFree(TSDraw* draw);

// Text to place: at a point (bottom and right 0) or in a box.
struct TSText {
    int32_t page;  // 0-based
    DPRect rect;
    ichar* text;  // malloc'ed; tsTextFree frees it
    char fontName[512];
    char fontPath[512];
    int32_t size;
    DPColour fill;
    DPColour stroke;  // space 0: not stroked
    int align;        // 'L', 'R', 'C' or 'F'
    float x, y;       // the point: the rectangle's left and top
};
void tsTextFree(TSText* text);

// Readers. Each fills its record from the element's children; 0 or the code
// (11 for a missing required child, with the message naming it).
int tsReadPlaceSettings(ServerContext* ctx, EzxmlNode* element, TSPlace* request);
int tsReadImageSettings(ServerContext* ctx, EzxmlNode* element, TSPlace* request);
int tsReadWatermarkSettings(ServerContext* ctx, EzxmlNode* element, TSPlace* request);
int drawShapeLoadInfoFromXML(ServerContext* ctx, EzxmlNode* element, TSDraw* draw, DPColour* fill,
                             DPColour* stroke);
int tsReadTextSettings(ServerContext* ctx, EzxmlNode* element, TSText* text);
// "Left" 'L', "Full" 'F', "Center" or "Centre" 'C', "Right" 'R' (any case);
// 'L' for anything else or none.
int readAlign(const char* text);

// Workers, on the request's destination page.
//
// Places the PDF page as objects; with a fit mode checks the placed size
// against the tolerances (28 when beyond one) and, with `report`, adds
// Warning 5 for a size that differs from the rectangle, else Status OK.
int tsPlacePdf(ServerContext* ctx, TSPlace* request, int xTolerance, int yTolerance, int beginEdit,
               int report);
// Places the PDF page as a form drawn over the page's content (the page is
// not parsed); the same checks and warnings, no Status OK.
int tsPlaceRapid(ServerContext* ctx, TSPlace* request, int xTolerance, int yTolerance, int report);
int drawRect(ServerContext* ctx, TSDraw* draw);
// Reads the shape of the element and draws it on the page (0-based).
int tsDrawElement(ServerContext* ctx, EzxmlNode* element, int32_t page);
// The text's first baseline starts at (x, y), in a galley four page widths
// wide aligned by the alignment.
int tsPlaceTextAtPoint(ServerContext* ctx, TSText* text);

// The Manifest runs over the page block first..last (0-based).
int tsManifestPlacePdf(ServerContext* ctx, EzxmlNode* manifest, int32_t first, int32_t last,
                       int data);
int tsManifestDrawRect(ServerContext* ctx, EzxmlNode* manifest, int32_t first, int32_t last);
int tsManifestText(ServerContext* ctx, EzxmlNode* manifest, int32_t first, int32_t last);

// Handlers of the command table (see tsdispatch.h).
int tsCmdPastePdf(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsCmdPlacePdf(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsCmdPlaceImage(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsCmdDraw(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsCmdDrawObjects(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsCmdPlaceText(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsCmdWatermark(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
