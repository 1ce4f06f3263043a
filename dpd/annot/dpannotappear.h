// Annotation appearances as visual lists: an appearance stream parsed and
// mapped onto the annotation's rectangle, the shapes generated for markup
// and squares that carry no appearance, and the small appearance queries of
// the rasteriser and the document layer. The list building itself is
// dpAnnotCreateVisList (dpannotrender.h).
#pragma once

#include <cstdint>

#include "dpd/content/dpgstate.h"
#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"

struct DPAnnot;
struct DPFont;
struct DPPage;
struct DPVisObj;
struct KVNChain;

// The stream parsed into a detached list in the arena. Its BBox, after its
// Matrix, is moved to the origin and scaled onto the rectangle (an axis
// within 5e-4 of the rectangle's size, or a box or rectangle without extent,
// is not scaled); placing the list on the page is the caller's. None when
// nothing is drawn or the stream cannot be run (its error stays).
DPVisObj* dpPageAppearanceToVisList(DPPage* page, DPStream* stream, KVNChain* arena,
                                    const DPRect* rect);
// The stream as a detached list in the arena in its own coordinates (its
// Matrix applied, placed nowhere), read with the page's drawing state kept
// and each object's opacity computed; none for a stream that draws itself,
// nothing drawn, or a failure (its error stays). Form fields keep their
// appearances this way.
DPVisObj* dpPageLoadAppearanceStream(DPPage* page, DPStream* stream, KVNChain* arena);
// The generated appearance of a Square, Highlight, StrikeOut, Underline,
// Caret or Squiggly annotation in the annotation's colour, relative to the
// rectangle's lower-left corner, its box on the page into bbox; none
// without a colour, for other kinds, or for nothing to draw.
DPVisObj* dpAnnotCreateIconVisList(DPPage* page, DPAnnot* record, DPDict* annot, const DPRect* rect,
                                   DPRect* bbox, int colourPresent);
// The record's normal list built again (in a new arena when the record has
// none), with its rectangle, opacity and the colour taken as present; also
// stored in the record.
DPVisObj* dpAnnotRebuildVisList(DPPage* page, DPAnnot* record);
// AP N as a stream, or none.
DPStream* dpAnnotGetNormalAppearance(DPPage* page, DPAnnot* record);
// The font of the first entry of the normal appearance's Font resources, or
// none.
DPFont* dpAnnotLoadAppearanceFonts(DPPage* page, DPAnnot* record);
// 1 unless the normal appearance is a stream whose BBox equals the record's
// rectangle under an identity (or absent) Matrix, or that lacks Matrix or
// BBox.
int annotAppearanceDiffersFromRect(DPPage* page, DPAnnot* record);
// qsort order of two 16-bit values: -1 when a is below b, else 1.
int ushortCompare(const void* a, const void* b);
// Every closed path of the list (groups included) that only strokes is
// filled by the even-odd rule in its stroke colour instead; open strokes
// stay strokes.
void dpVisListStrokesToFills(DPVisObj* list);
// Dictionary-enumeration callback: the first value into *(DPObj**)out, and
// the enumeration stops.
int firstEntryCB(const char* key, DPObj* value, void* out);

// Building a list runs the page's content machinery: the drawing state, the
// arena new objects come from (the given one for the while, unless none),
// the edit marks and the document's modified flag are the page's own again
// afterwards, so that reading or drawing annotations and form fields never
// makes the page look edited (a save after it writes what a save before it
// would).
class PageStateKeeper {
public:
    PageStateKeeper(DPPage* page, KVNChain* arena);
    ~PageStateKeeper();
    PageStateKeeper(const PageStateKeeper&) = delete;
    PageStateKeeper& operator=(const PageStateKeeper&) = delete;

private:
    DPPage* page_;
    DPVGState gstate_;
    KVNChain* arena_;
    int32_t edits_;
    uint8_t contentEdited_;
    uint8_t listEdited_;
    int modified_;
    int suspended_;
};

// Everything a form field's look makes goes into the given arena (visual
// objects and text lines alike) while the document's field draw flag is up
// (and, for a look only drawn, the swatch catalogue off), with the page's
// state and each of these put back afterwards.
class FieldArenaScope {
public:
    FieldArenaScope(DPPage* page, KVNChain* arena, bool swatchesOff);
    // The keeper, destroyed after this body, gives the parse context back
    // its object arena.
    ~FieldArenaScope();
    FieldArenaScope(const FieldArenaScope&) = delete;
    FieldArenaScope& operator=(const FieldArenaScope&) = delete;

private:
    PageStateKeeper keep_;
    DPPage* page_;
    KVNChain* lines_;
    int swatches_;
    int drawMode_;
};

// The visual objects of a look being built, each linked after the last.
struct LookList {
    DPVisObj* first = nullptr;
    DPVisObj* last = nullptr;
    void add(DPVisObj* o);
};
