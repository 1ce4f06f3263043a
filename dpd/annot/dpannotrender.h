// The annotation records and form-field records of a page, as the
// rasteriser draws their appearances.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"

struct DPAnnot;
struct DPPage;
struct DPVisObj;
struct KVNChain;

// Annotation kinds, tied to the Subtype names (9 is not used).
enum : int32_t {
    DP_ANNOT_NONE = 0,
    DP_ANNOT_TEXT = 1,
    DP_ANNOT_LINK = 2,
    DP_ANNOT_FREETEXT = 3,
    DP_ANNOT_SQUARE = 4,
    DP_ANNOT_INK = 5,
    DP_ANNOT_CIRCLE = 6,
    DP_ANNOT_LINE = 7,
    DP_ANNOT_POLYGON = 8,
    DP_ANNOT_POPUP = 10,
    DP_ANNOT_WIDGET = 11,
    DP_ANNOT_HIGHLIGHT = 12,
    DP_ANNOT_STAMP = 13,
    DP_ANNOT_STRIKEOUT = 14,
    DP_ANNOT_UNDERLINE = 15,
    DP_ANNOT_CARET = 16,
    DP_ANNOT_SQUIGGLY = 17,
};

// An annotation's appearance list with its own arena (owned by the record)
// and its box on the page; `changed` asks for the appearance stream to be
// written again before the next save.
struct DPAnnotVisInfo {
    DPVisObj* list;
    KVNChain* chain;
    DPRect bbox;
    int32_t changed;
};

// The visual list of an annotation's normal (down 0) or down (1)
// appearance, built in the arena; its box on the page into bbox. None when
// it cannot be built.
DPVisObj* dpAnnotCreateVisList(DPPage* page, DPAnnot* record, DPDict* annot, int down,
                               KVNChain* arena, const DPRect* rect, DPRect* bbox, int colourPresent,
                               float opacity);
// For a Highlight whether its appearance differs from its rectangle (1 for
// the other kinds).
int dpAnnotUsesOwnAppearance(DPPage* page, DPAnnot* annot);
// For a FreeText 0 when its list's box is one of the page's boxes.
int dpAnnotBBoxIsNotPage(DPPage* page, DPAnnot* annot);
