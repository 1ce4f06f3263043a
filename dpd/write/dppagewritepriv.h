// The state of one content stream being written, shared by the files of the
// content-stream writer.
#pragma once

#include <cstdio>
#include <vector>

#include "dpd/content/dpgstate.h"
#include "dpd/write/dppagewrite.h"

enum { DP_WRITER_OC_MAX = 100 };

struct DPStreamWriter {
    DPPage* page = nullptr;
    FILE* out = nullptr;
    DPDict* formDict = nullptr;     // the form whose content is written, or none
    DPDict* resources = nullptr;    // where names of the stream's resources live
    DPVGState state{};              // the written state
    std::vector<DPVGState> saved;   // one per q written
    DPDict** extInForce = nullptr;  // ExtGState snapshot last written by a prologue
    int32_t extInForceTop = -1;
    int32_t markDepth = -1;  // open BDC/BMC levels less one
    std::vector<DPDict*> ocStack;
    int32_t ocUnremembered = 0;  // levels opened beyond the stack's entries
    bool closeOCAtEnd = true;
    // The text writer's marks last written into this stream: the size
    // before autofit and the decoration record.
    float lastFontSize = 0;
    void* lastDecoration = nullptr;
    DPStreamWriter* outer = nullptr;  // the stream this one is written inside
};

// The writer of the stream in progress on the page, or none.
DPStreamWriter* dpPageStreamWriter(DPPage* page);
// q and Q, with the written state saved and restored.
void dpStreamWriterPush(DPStreamWriter* w, const char* text);
void dpStreamWriterPop(DPStreamWriter* w, const char* text);
// The matrix as six numbers in the engine's real-number text (with the
// format, "%f" when none).
void dpStreamWriteMatrix(FILE* out, const DPMatrix* m, const char* format);
// "\n[a b …] phase d\n"; elements that are no number are written as 0.
void dpStreamWriteDash(FILE* out, DPArray* dash, float phase);
// A pattern's space is the default space of the stream that paints with
// it: a changed Form group whose own objects (nested forms aside) paint with
// patterns keeps the form's space when it is written (its stream regenerated
// with the way back to page space in front, drawn with its matrix again).
// True then, with the form's space (its Matrix under the matrix it was drawn
// with) in `space` when given.
bool dpFormKeepsOwnSpace(DPVisObj* group, DPMatrix* space);
// True when the Form group draws a stream this writer regenerated in page
// space (its objects' coordinates, Matrix the identity): it is drawn without
// the matrix it was first drawn with, on every later save too.
bool dpFormDrawsInPageSpace(DPVisObj* group);
