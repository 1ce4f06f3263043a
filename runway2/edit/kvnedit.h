// Begin edit: a page's analysed paragraphs turned into the engine's editable
// text lines and galleys, once per page state, so that its text can be
// found, replaced, filled into fields, translated or flipped. Also the
// paragraph ends the inspection tools share with it, and a new empty galley
// in a rectangle of the page's frame.
#pragma once

#include <cstdint>

#include "global/geom/quad.h"

struct DPDict;
struct DPFont;
struct DPPage;
struct DPTLine;
struct DPVisObj;
struct KVNPage;
struct Line;

// Builds the page's text lines and galleys unless the engine page already
// carries current ones (then 0 at once). The document's feature word loses
// "Collapse Spaces" and "Drop Caps" and gains "Split Lines" for good, and
// its analysis keeps the content whole from then on (text taken out of it
// would be lost when the edited page is saved). A first attempt failing
// with 39 starts the page over once. Building lines is no edit: a page
// whose edit counter was 0 keeps it. `galleyCount` (may be null) gets the
// number of galleys considered. 0, 31 on a cancel from the runway's
// progress object (the page is then left unstamped and rebuilt next time),
// or the error code. Every process-wide switch it sets (include-cropped
// text, reflow suspension, galley CanGrow, tab detection) is restored on
// every way out.
int pageBeginEdit(KVNPage* page, int32_t* galleyCount);
// The build itself (see pageBeginEdit); nothing when the engine's
// make-text-lines option is off.
int pageMakeTLines(KVNPage* page, int32_t* galleyCount);

// The text lines of one analysed paragraph from its first line, linked in
// order: words split at their spaces, superscript and subscript words
// marked ("SuperScript" 1 / -1), a forced break of the next line kept as a
// line break, and a line running on into the next one given the space
// between their words (none after a hyphen or where the next line starts
// at a tab). Lines left out of text lines are passed over. With
// `applyPara`, the paragraph is ended as paraApplyDropCap does. The first
// line (or, with `applyPara`, the paragraph's first), null when no line
// could be made.
DPTLine* tlineFromPara(Line* first, int applyPara);
// Ends the paragraph whose lines end at `last` with a paragraph break
// holding its Para dictionary (the content's own, carried by its first
// word, else the made-up style of its commonest font and size); a
// paragraph of no recorded dictionary is then split where the leading
// changes and before blank lines. A drop-capital paragraph records
// "DropCapRatio". The paragraph's first line, or null on failure.
DPTLine* paraApplyDropCap(DPTLine* last, Line* first);

// The dictionary a paragraph of `galley` ending at `last` takes: its own
// from the content's records (carried by its first char), else the made-up
// style of the galley's commonest font and size; null when that font makes
// none. The font and size go to *font and *size.
DPDict* tlineParaDictOf(DPPage* page, DPVisObj* galley, DPTLine* last, DPFont** font, float* size);
// Ends the paragraph whose last line is `last` with a paragraph break
// holding `para` (shared, not copied), drawn in the font and size. 0 or
// the error code.
int tlineEndParagraph(DPPage* page, DPTLine* last, DPDict* para, DPFont* font, float size);

// Widens `box` (empty: none yet) by the line's box, normalised: a galley's
// box is the union of its lines'.
void tlineUnionBox(DPRect* box, const DPTLine* line);

// A new empty galley in the rectangle (in the page's upright frame) with
// the font and size; its first line, or null when an argument is missing
// or the galley cannot be made.
DPTLine* kvnPageNewGalleyInRect(KVNPage* page, const DPRect* rect, DPFont* font, float size);
