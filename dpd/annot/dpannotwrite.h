// Annotations written back into the PDF: new annotation records with their
// dictionary, popup and first appearance; the server's colour, width and
// geometry edits of a record's visual list; and the pass before a page is
// saved that writes changed visual lists into their appearance streams,
// refreshes widget appearances and adds queued dictionaries to Annots.
// Failures return the recorded code and leave what was already written.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"
#include "global/text/ichar.h"

struct DPAnnot;
struct DPColour;
struct DPFont;
struct DPFormField;
struct DPPage;
struct DPStream;
struct DPVisObj;

// ---------------------------------------------------------------------------
// New records

// A new record of the kind on the loaded page `pageIndex`, its dictionary
// written and appended to Annots after its popup. Title, contents and
// subject become the record's on success (else they stay the caller's);
// colour and interior are RGB 0..1 (interior may be none: every kind but the
// shapes then takes the colour). A Text record's rectangle (the caller's
// too) becomes its icon box anchored at the top-left corner. Ink, Line and
// Polygon take their first appearance from the points (Line the first
// two), Square and Circle from the rectangle, in the colour, interior colour
// and width; their InkList, L or Vertices come from that appearance. None on
// failure (error 4 "No room for annots" for memory; 19 for a rectangle,
// width, opacity or point that is no finite number).
DPAnnot* dpAnnotNew(DPDOC* doc, int32_t pageIndex, DPRect* rect, const char* iconName,
                    ichar* title, ichar* contents, float lineWidth, float opacity, ichar* subject,
                    const DPRect* popupRect, int open, const float colour[3],
                    const float* interior, const DPPoint* points, int32_t pointCount,
                    int32_t kind);
// Writes a new record into the PDF (nothing for a page index beyond the
// document); 0 or the error code.
int dpAnnotWriteDict(DPDOC* doc, DPAnnot* record, int32_t kind, const float* interior,
                     float lineWidth);
// The first appearance of a new Highlight: its rectangle filled in the
// interior colour (black for none), multiplied onto the page.
int dpAnnotCreateHighlightVisList(DPPage* page, DPAnnot* record, const float* interior,
                                  float lineWidth);
// One closed, filled polygon per quadrilateral (points 1, 4, 3, 2, 1), each
// in an opacity group of blend mode Multiply (the first at the opacity, the
// others at 1), linked in order; none on failure.
DPVisObj* annotQuadsToVisList(DPPage* page, const DPQuad* quads, int32_t count,
                              const DPColour* stroke, const DPColour* fill, float opacity);
// Makes the list (page space) the record's appearance: the rectangle becomes
// its box (strokes included); geometry entries, C, IC,
// BS W and P are written; the list is laid out from the rectangle's corner
// and marked to be written. 0 or the error code.
int annotSetVisListAppearance(DPPage* page, DPAnnot* record, DPVisObj* list, DPRect* rect,
                              float lineWidth);
// A Text annotation's N (down 0) or D (down 1) stream from the list.
int annotWriteTextAppearance(DPPage* page, DPDict* annot, const float colour[3],
                             const float colourRead[3], DPVisObj* list, int down, int forced,
                             int32_t width, int32_t height);
// The record's list written as its normal appearance stream; 0 (also for
// nothing to write) or the error code.
int dpAnnotWriteAppearance(DPPage* page, DPAnnot* record, DPVisObj* list);
// The pass before a page is saved; 0 or the error code.
int dpPageWriteAnnotAppearances(DPPage* page);
// Queues a dictionary to be added to Annots by the pass.
int dpPageQueueAnnotDict(DPPage* page, DPDict* annot);

// A new appearance form XObject: BBox [0 0 width height], identity Matrix
// and Resources (an indirect dictionary with ProcSet [/PDF]); an indirect
// object. None on failure.
DPStream* annotAppearanceFormInit(DPDOC* doc, int32_t width, int32_t height);
// The list written as the stream's content (its data replaced, its object
// and dictionary kept), with the stream's dictionary on the page's form
// stack and its Resources as the page's for the while; what the content
// names goes into those Resources. 0 or the error code.
int annotWriteFormContent(DPPage* page, DPStream* stream, DPVisObj* list);

// ---------------------------------------------------------------------------
// The server's edits

// The fill of the normal list (IC, or C for FreeText and text markup);
// nothing for a Text record. 0 or the error code.
int dpAnnotSetAppearanceColour(DPAnnot* record, const float rgb[3]);
// The stroke width of the normal list and BS W; nothing for Text and
// Highlight records.
int dpAnnotSetAppearanceWidth(DPPage* page, DPAnnot* record, float width);

// List editors: each walks the siblings from `list` and the groups they
// hold (except Shade, Control and Arrows groups), marks the Form groups
// around a changed object changed, and answers 1 when it changed something.
int visListSetFillColour(DPPage* page, DPVisObj* list, const float rgb[3]);
int visListSetLineWidth(DPPage* page, DPVisObj* list, float width);
// Stroke colour of paths and fill colour of text; the first text's font and
// size into the outputs while they are none and -1.
int visListSetStrokeAndTextColour(DPPage* page, DPVisObj* list, const float rgb[3],
                                  DPFont** font, float* size);
// Every painting object whose DeviceRGB colour equals `from` exactly takes
// `to` (filled paths in their fill, stroked ones in their stroke, texts whose
// painting colour matches in their fill).
int visListReplaceRGBColour(DPPage* page, DPVisObj* list, const float to[3], const float from[3]);
// BS W as an integer (truncated) or a real; BS made direct when missing.
int annotSetBorderStyleWidth(DPDOC* doc, DPDict* annot, int asInteger, float width);

// Geometry entries from a list in page space.
int annotWriteQuadPoints(DPPage* page, DPAnnot* record, DPVisObj* list);
int annotWriteLine(DPPage* page, DPAnnot* record, DPVisObj* list);
int annotWriteVertices(DPPage* page, DPAnnot* record, DPVisObj* list, int polygon);

// ---------------------------------------------------------------------------
// What PDF/A output asks of the pass (each false outside PDF/A mode)

// A visible annotation (not a link or popup) with a non-empty rectangle and
// no normal appearance stream.
int dpPDFAAnnotNeedsAppearance(DPPage* page, DPAnnot* record);
// A widget whose normal appearance stream cannot be got.
int dpPDFAFieldNeedsAppearance(DPPage* page, DPFormField* field);
// A widget marked by the font conversion to have its stream rewritten.
int dpAnnotHasRewriteAppearance(DPPage* page, DPFormField* field);
