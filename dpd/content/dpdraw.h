// Drawing simple shapes into pages: lines, rectangles, ellipses, polygons and
// polylines, and a line linked in after an object of a group. Each shape is
// built by the page's own path machinery, as if a content stream had drawn
// it, so the result is an ordinary Path object of the display list.
//
// Colours and the line width come from explicit arguments or, where those
// are missing, from a drawing style (a DPVGState made with dpvGStateCreate
// and filled with the dpDrawStyleSet... setters). The fill source is the
// explicit fill, else the style's fill; the stroke source likewise; the
// width is the explicit one when an explicit stroke colour is given, else
// the style's, else 0. Closed shapes (rectangle, ellipse, polygon of three
// or more points) paint EoS with both colours, EoF with a fill colour only,
// S with a stroke colour only; a fill source without a colour and no stroke
// colour is set to black (the caller's record itself) and filled. Lines and
// two-point polygons always stroke, a stroke source without a colour set to
// black. With neither source the shape paints nothing (paint op 0).
//
// Modes: 0 makes a free-standing object (unlinked, no undo record, no
// default ExtGState); 1 leaves it at the end of the page's display list with
// an object-added undo record labelled with the shape's label and the
// document's default ExtGState; any other value as 1 without the undo record
// (the ellipse alone then unlinks it, as for 0).
//
// Every function answers the new Path object, or none: error 42 "NULL pointer
// to doc" / "NULL pointer to selection object" for a page without a document
// or a document without its selection; error 19 for a coordinate or width that
// is not a finite number (nothing drawn); no error for a degenerate line or an
// empty rectangle, which draw nothing.
#pragma once

#include <cstdint>

#include "dpd/content/dpgstate.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/syntax/dptypes.h"

// The common input of dpPageDrawAddPath. The colours are copied into the
// path; a missing fill leaves the path's fill record cleared.
struct DPDrawShape {
    DPPoint* points;  // page space
    int32_t count;
    float lineWidth;
    const DPColour* fill;
    const DPColour* stroke;
    uint16_t paintOp;
    int32_t outsideArena;  // always 0: the object is carved from the page's arena
    int32_t close;
};

// The single argument of dpPageDrawAddPolygon.
struct DPDrawPolygon {
    DPPoint* points;
    int32_t count;
    DPRect* boxOut;     // optional: receives the new object's box
    DPVisObj* replace;  // optional: unlinked from the page first
    DPVGState* style;   // optional
    int32_t mode;
    DPColour* stroke;  // optional
    DPColour* fill;    // optional
    float lineWidth;
    uint8_t close;
    uint8_t smooth;  // a smooth curve through the points (with dpGetGStateOption2 on)
};

// The common maker: resets the page's drawing state, sets the width, butt
// caps and (mode 0: bevel, else miter) joins, builds and paints the points,
// copies the colours, then records, unlinks or leaves the object by mode.
DPVisObj* dpPageDrawAddPath(DPPage* page, const DPDrawShape* shape, const char* label,
                            DPRect* boxOut, int32_t mode, int smooth);
// A stroked line (x1 y1 x2 y2); the object's matrix turns it along the line.
// Label "add line".
DPVisObj* dpPageDrawAddLine(DPPage* page, const float* points, DPVGState* style, int32_t mode,
                            DPColour* stroke, DPColour* fill, float lineWidth);
// A closed rectangle; the label is the caller's.
DPVisObj* dpPageDrawAddRect(DPPage* page, const DPRect* rect, DPVGState* style, const char* label,
                            int32_t mode, DPColour* stroke, float lineWidth, DPColour* fill);
// The ellipse inscribed in the rectangle: four cubic segments clockwise from
// the top centre, each control point half an axis / 1.8 from the centre line.
// Label "add ellipse".
DPVisObj* dpPageDrawAddEllipse(DPPage* page, const DPRect* rect, DPVGState* style, int32_t mode,
                               DPColour* stroke, DPColour* fill, float lineWidth);
// A polyline or polygon. Label "add polygon".
DPVisObj* dpPageDrawAddPolygon(DPPage* page, DPDrawPolygon* request);
// A free-standing stroked line (width 1 with a stroke colour, else 0) linked
// in as the object's next sibling.
DPVisObj* dpGroupDrawAddLine(DPPage* page, DPVisObj* obj, const float* points, DPColour* stroke,
                             DPColour* fill);
