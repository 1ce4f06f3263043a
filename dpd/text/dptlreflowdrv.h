// The reflow driver's companions: the fit state of a chain, the reversal of
// chains read bottom to top, the line nearest a point, the document's
// galleys and the decorations gathered along a chain.
// The driver itself (dpTLReflow), the re-layout after galley changes
// (dpTLRelayout) and the page's reflow of galleys with embedded breaks
// (dpPageReflowGalleys) are declared in dptext.h.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "dpd/text/dptextdecor.h"
#include "global/geom/quad.h"

struct DPTLine;
struct DPVisObj;

// 'F', 'f' and 'A': the alignment codes that justify.
int dpStyleAlignIsJustified(int code);

// The chain's fit code (dptlgalley.h): 1 with the difference 1000000 when a
// line of the chain carries the overset mark (the first galley then records
// its overset); 1 for a line that keeps its width without ending its
// paragraph while translating; else the code of the chain's last line with
// chars (lines holding only a paragraph break passed back over), 3 when
// that line has no fit state. `diff` (may be none) gets the difference.
int dpTLChainGetFitState(DPTLine* line, float* diff);
// The chain's overset marks brought up to date; 0.
int dpTLChainHandleOverset(DPTLine* line);

// A chain whose every line stands more than 2 above the one before it
// (bottoms compared in the frame of the earlier line's angle) is linked in
// the opposite order: forced line breaks of the moved lines become
// synthetic spaces, the paragraph's holder too with the new last line
// taking the paragraph's dictionary, and the galley starts at the new first
// line. Any other chain is left as it is.
void dpTLNormalisePara(DPTLine* line);

// The best line found so far by dpTLFindNearestLine: code 2 the point lies
// in the line, 1 in its galley beside the line, 0 outside.
struct DPTLHit {
    DPTLine* line;
    double distance;
    int code;
};
void dpTLHitInit(DPTLHit* hit);
// Weighs every line with chars of the line's chain on the page (a clipped
// chain is passed over) against the point and keeps the best in `hit`.
void dpTLFindNearestLine(DPTLHit* hit, DPPage* page, DPTLine* line, const DPPoint* point,
                         float tolerance);

// Every galley of every parsed page, pages in order, each page's in the
// order of its galley list: a heap array the caller frees; none (count 0)
// when there is none or on failure.
DPVisObj** dpDocGetGalleyArray(DPDOC* doc, int32_t* count);
// Takes the object out of the page's list of objects showing form-field
// values (a reflow deleted it); nothing when it is not listed.
void dpPageRemoveFromTextFieldList(DPPage* page, DPVisObj* object);

// Gathers one decoration kind (0 underline, 1 strike) over a run of chars:
// the first entry met is copied with a clear change mask, later ones set
// the bits where they differ (0x80 for any later entry).
struct DPDecorationAccumulator {
    DPDecorationEntry entry[2];
    uint8_t initialised;
    uint8_t kind;
};
void dpDecorationAccumulate(DPVisObj* text, DPDecorationAccumulator* acc);
// The char callback: every char outside the edit-control font is gathered.
int dpDecorationRunCallback(DPVisObj* text, DPTLine* line, int32_t ignored, void* acc);
