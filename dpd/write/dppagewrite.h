// The content-stream writer: turns a page's display list (or a run of it,
// or a form's children) back into content-stream operators. The walk writes
// the grouping operators, the graphics-state prologue, marked and optional
// content; the path and colour writers (dppagewrite_path.cpp) and the image
// and form writers (dppagewrite_image.cpp) write one object each. A written
// state (DPVGState) remembers what the stream already holds, so that an
// operator is written only when its value changes.
//
// A page's stream is written by one caller at a time: the writer's state of
// the stream in progress hangs from the page record while it is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dptypes.h"

struct DPColour;
struct DPVGState;
struct DPVisObj;

// Writes the objects from `first` up to, not including, `stop` (none: to the
// end of the list) into a new file at the path: "\n0 Tr", the matrix as cm
// when one is given, the walk, and the closing of levels left open. Names of
// new resources go to the Resources of `formDict` when given, else to the
// page's. 0 or the error code (the file is closed either way).
int writeContentStreamFile(DPPage* page, DPVisObj* first, DPVisObj* stop, const char* path,
                           DPDict* formDict, const DPMatrix* matrix);
// writeContentStreamFile when both the page and the path are given, else 0.
int dpPageStreamWriteToFile(DPPage* page, DPVisObj* first, DPVisObj* stop, const char* path,
                            DPDict* formDict, const DPMatrix* matrix);
// The same stream into a new block in memory that the caller frees (its size
// in *length). 0 or the error code, with *bytes null.
int dpPageStreamWriteToMemory(DPPage* page, DPVisObj* first, DPVisObj* stop, DPDict* formDict,
                              const DPMatrix* matrix, uint8_t** bytes, size_t* length);
// The walk of a sibling run into the stream being written (recursive for
// groups); 0 or the error code. Only inside a stream being written.
int dpPageStreamWriteObjects(DPPage* page, DPVisObj* first, DPVisObj* stop, FILE* out,
                             DPDict* formDict);

// The graphics-state prologue of one object: its ExtGState snapshot (with
// the object's matrix around it) under a floating q level.
struct DPGStatePrologue {
    FILE* out;
    DPPage* page;
    DPVisObj* obj;
    DPVGState* state;
    DPDict* formDict;
    int useQ;
    int levelFlag;
    int clip;  // a clipping path is being written: no q and no Q
    DPMatrix matrix;
};
int dpPageStreamWriteGState(DPGStatePrologue* prologue);
// 1 when the two snapshots differ (depth, presence, or an entry's
// dictionary); 0 when equal.
int dpPageStreamExtGStateDiffers(DPDict** a, int32_t aTop, DPDict** b, int32_t bTop);
// Brings the open optional-content levels in line with the object's
// optional-content dictionary / closes the innermost one.
void dpPageStreamSyncMarkedContent(DPPage* page, DPVisObj* obj, FILE* out);
void dpPageStreamCloseMarkedContent(DPPage* page, FILE* out);

// Why the page cannot be rebuilt from its display list ("content stopped
// early", ...), or none when it can.
const char* dpPageStreamKeepReason(DPPage* page);

// Paths and colours.
//
// Writes the path's state changes, segments and painting operator; the last
// object consumed, or none on failure (the error is recorded).
DPVisObj* dpPathWriteToStream(DPPage* page, DPVisObj* path, FILE* out, DPVGState* state,
                              DPDict* formDict);
// The colour operators of a fill (lower case) or a stroke (upper case). The
// shading flag is set for a colour the caller must paint itself with sh. 0
// or the error code; a colour whose space can get no resource name fails.
int dpPageStreamWriteFillColour(FILE* out, DPPage* page, const DPColour* colour, int* shading);
int dpPageStreamWriteStrokeColour(FILE* out, DPPage* page, const DPColour* colour);
// 0 when the two colours are the same for output, 1 otherwise.
int dpColourIsDifferent(const DPColour* a, const DPColour* b);
// The line style of the path (join, cap, miter limit, width, dash) where it
// differs from the written state, which takes it.
void dpPageStreamWriteLineStyle(FILE* out, DPVGState* state, DPVisObj* path);

// Images and forms.
//
// The image and every image chained from it, each as q ... Q; 0 or the
// error code.
int dpImageRunWriteToStream(DPPage* page, DPVisObj* image, FILE* out, DPVGState* state, void* user);
// A Form group as q, cm (its form matrix with `withMatrix`, else the
// identity), Do, Q; 0 or the error code.
int dpImageWriteToStream(DPPage* page, DPVisObj* group, FILE* out, DPVGState* state, int withMatrix,
                         void* user);

// Text objects: the object and the text objects that follow it in one
// BT ... ET block. `next` receives the last sibling consumed, after which the
// walk goes on (while exporting, the object itself). 0 or the error code;
// a font that gets no resource name fails.
int dpTextRunWriteToStream(DPPage* page, DPVisObj* text, FILE* out, DPVGState* state,
                           DPDict* formDict, DPVisObj** next);
// The gap from the end of an earlier glyph to the start of a later one
// (page space points) in glyph units of the text's font, horizontally or
// vertically, through the inverse text matrix; `spacing` receives the text's
// character spacing in glyph units. The code is not needed.
double computeTcHorizontal(DPVisObj* text, int code, double* spacing, const DPMatrix* inverse,
                           float laterX, float laterY, float earlierX, float earlierY);
double computeTcVertical(DPVisObj* text, int code, double* spacing, const DPMatrix* inverse,
                         float laterX, float laterY, float earlierX, float earlierY);

// Resource names for the stream being written: the name under which the
// writer's target Resources list the value of `name` in `resources` (or the
// value itself when `name` is none), a temporary name when they list it
// under none. None when there is no value to name.
DPName* dpPageStreamResourceName(DPPage* page, const char* category, DPDict* resources,
                                 const DPName* name, const DPObj* value);
