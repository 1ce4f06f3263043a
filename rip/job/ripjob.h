// The render job (the page, its display list and boxes for one render), one
// band pass, the preparation before drawing, the walk over a visual list
// and the guarded drawing of one object, then annotations and form fields.
#pragma once

#include <cstdint>

#include "rip/job/riprender.h"

struct RenderJob {
    DPDOC* document;
    DPPage* page;
    DPVisObj* listHead;
    DPRect mediaBox;
    DPRect cropBox;
    RipCallbacks callbacks;  // passes call through this copy
};

// A job over the page (tag "Render"); none without a document or a page, or
// without memory (error 4 "Render").
RenderJob* ripJobCreate(DPDOC* doc, DPPage* page, const RipCallbacks* callbacks);
// Parses the page on demand and takes its list and boxes; 0 or the error.
int ripJobLoadPage(RenderContext* ctx, RenderJob* job);
void ripJobFree(RenderJob* job);
// One band pass: begin, prepare, draw, end band; 0 or the error.
int ripRenderPass(RenderContext* ctx, RenderJob* job);
// Once per page (later passes only resolve pattern paths): the first default
// colour, pattern colours, the one-bit merge of joinable runs or, with a
// highlight font, the dimming of other fonts; then the form-nesting check
// when asked for. 0 or the error.
int ripPreparePage(RenderContext* ctx, DPVisObj* list, int checkForms);
// 1 for the paint ops that fill: FS, EoS, F, EoF, ShadeF and the filling clips.
int ripPaintOpFills(uint16_t op);
// Walks one sibling run; nested is set inside glyphs and clips (no polling).
int ripDrawVisList(RenderContext* ctx, DPVisObj* first, RipCallbacks* callbacks, intptr_t a,
                   intptr_t b, int nested);
// Draws one object under a fault guard; the last object it consumed, or none
// when only the object itself.
DPVisObj* ripDrawVisObject(RenderContext* ctx, DPVisObj* obj, RipCallbacks* callbacks, intptr_t a,
                           intptr_t b, int nested);
int ripDrawPage(RenderContext* ctx, RenderJob* job, RipCallbacks* callbacks, intptr_t a, intptr_t b,
                int nested);
// Union of the boxes of the visible marking objects and clip paths of a
// depth-first walk; zeros when there are none.
void ripVisListGetBBox(DPVisObj* first, DPRect* out);
int ripClipIsEmpty(const RenderContext* ctx);
