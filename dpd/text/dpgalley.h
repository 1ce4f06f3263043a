// Galleys: the text frames of a page. A galley is a Text group of the display
// list (its record DPTextGroupObj) holding the chars of a run of text lines;
// galleys whose lines flow on into one another form a chain, on one page or
// across pages. Each has a document-wide id and a Galley dictionary, written
// with it into the content as a private mark so that galleys, ids and links
// return when the document is opened again.
//
// Also here: the galley queries and walks the engine shares, the chain
// operations that need no reflow (turning a chain upright, counting,
// splitting a galley off, spare lines) and the galley marks the content
// writer calls. Every operation accepts none and answers none, 0 or nothing.
#pragma once

#include <cstdint>
#include <cstdio>

#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"
#include "global/geom/quad.h"

struct DPFont;
struct DPTextGroupObj;
struct DPTLine;
struct DPVisObj;

// The galley record of a visual object: the object when it is a Text group.
DPTextGroupObj* dpGalleyOf(DPVisObj* obj);

// ---------------------------------------------------------------------------
// Making galleys

// Loads the galley's box, quad, vertical alignment, links and text scale
// from its Galley style (the newest named Galley style with its id); nothing
// for a galley without id or style.
void dpGalleyLoadStyle(DPDOC* doc, DPVisObj* galley);
// Makes (or reuses the Text group around the line's first char as) the
// galley of the chain that starts at the line, with the box and id (0 gives
// a new id), puts it into the page's galley list and turns the break marks
// the content reader left on the chars into break chars. Answers the first
// display-list object after the chain's text, or none (also on failure).
DPVisObj* dpTLCreateGalleyObject(DPTLine* line, const DPRect* box, int32_t id);
// Moves the line's galley to just before the object (the end of the list
// for none); nothing when it already stands there.
void dpPageMoveGalley(DPPage* page, DPTLine* line, DPVisObj* object);
// The galley leaves the page's galley list (nothing when it is not listed);
// its lines and its place in the display list stay.
void dpPageUnlistGalley(DPPage* page, DPVisObj* galley);
// After the pages' lines are made: empty galleys from negative GIDArray
// entries (the page's lines built first through the document's builder),
// then chains linked by NextID across all loaded pages. 0.
int dpPageCreateGalleys(DPDOC* doc);
// A new empty galley in the box (page space) whose one line holds a
// paragraph break of the made-up paragraph style (named `para`, or the
// shared one of the font and size) aligned "Start"; lines follow every
// 1.2 times the size down the box, and the galley may not grow ("CanGrow"
// false, "MinHeight" 4). A size of 0 or less is 12. The first line, or
// none for a missing page, box or font or on failure.
DPTLine* dpPageNewGalley(DPPage* page, const DPRect* box, DPFont* font, const char* para,
                         float size);
// Sets the fit-width mark of the first line of every galley of the page.
void dpPageInitGalleys(DPPage* page);
// The galley's quad becomes the union of its lines' quads (stopping at the
// first hidden line, which marks the galley Overset).
void dpGalleyFitBoxToLines(DPVisObj* galley);
// Adds empty lines after the galley's last while the box's bottom lies below
// that line's baseline, each 1.2 times the previous size lower (10 for a
// line without size); 0 or the error code.
int dpGalleyFillWithLines(DPVisObj* galley);
// A spare (or new) empty line linked after the line; none on failure.
DPTLine* dpGalleyAddLine(DPVisObj* galley, DPTLine* after);
// After the box changed: fills the galley with lines when no line lies below
// the box's bottom (nothing for a galley without a next one); 0.
int dpGalleyRefitLines(DPVisObj* galley);
// Journals the deletion of a galley of its page's list and sets its deleted
// mark; 0.
int dpGalleyRecordDelete(DPVisObj* galley);
void dpGalleyMarkForReflow(DPVisObj* galley);
// A copy of the galley (lines copied and linked, Galley dictionary copied
// with the new id); with a page it joins the page's galley list with a new
// id and a galley without text fails with error 3 "Cannot copy empty
// galley". None on failure.
DPVisObj* dpGalleyCopy(DPPage* page, KVNChain* arena, DPVisObj* galley);

// Gives an empty line a paragraph-break char (size 12, when the document
// has "Times New Roman" or a fall-back for it) as its only char, first in
// its galley.
void dpTLAddEmptyParaBreak(DPTLine* line);
// The same for a line without chars only.
void dpTLEnsureParaBreak(DPTLine* line);

// ---------------------------------------------------------------------------
// Attributes

// The code of the chain's first galley; 'T' for none.
int dpGalleyGetVAlign(DPVisObj* galley);
// Sets the code on every galley of the chain, marking its lines for reflow;
// 1 when it changed.
int dpGalleySetVAlign(DPVisObj* galley, int code);
// Stores a unique value (unique set) or 0 under the key; 0 or the error code.
int dpGalleySetIntAttr(DPVisObj* galley, const char* key, int unique);
// The integer in the galley's own dictionary, else the default.
int32_t dpGalleyGetIntAttr(DPVisObj* galley, const char* key, int32_t def);
int32_t dpGalleyGetTextPlus(DPVisObj* galley);
int32_t dpDocGetGalleyTextPlus(DPDOC* doc, int32_t id);

// ---------------------------------------------------------------------------
// Queries

void dpGalleyGetBBox(DPVisObj* galley, DPRect* out);
// Sets the quad and the box as its bounds.
void dpGalleySetQuad(DPVisObj* galley, const DPQuad* quad);
DPPage* dpGalleyGetPage(DPVisObj* galley);
float dpGalleyGetWidth(DPVisObj* galley);
// 0 for anything but a galley with a line; else 1 and the box turned by the
// page rotation into upright page space.
int dpGalleyGetUprightBox(DPVisObj* galley, DPRect* out);
// Every line of the line's galley without the runaround mark takes the
// upright box's left and right as its limits.
void dpGalleySetLineLimits(DPTLine* line);
// The galley's last line (empty or not) / last line with chars.
DPTLine* dpGalleyGetEndTLine(DPVisObj* galley);
DPTLine* dpGalleyGetLastTLine(DPVisObj* galley);
int32_t dpGalleyGetNumTLines(DPVisObj* galley);
// Lines from the first to the last with chars, at least 1.
int32_t dpGalleyCountUsedLines(DPVisObj* galley);
// Lines with chars from the galley's first line to the chain's end.
int32_t dpTLChainCountNonEmpty(DPVisObj* galley);
int dpGalleyIsInDisplayList(DPVisObj* galley);
int dpGalleyIsLocked(DPVisObj* galley);
// Whether the galley is at least twice as high as its first line's ascent
// (the line measured afresh); 0 in list layout mode.
int dpGalleyCheckHeight(DPVisObj* galley);
// The distinct galleys of the line's chain in chain order (only those on the
// page with that 0-based number unless it is -1; with textPlus only those
// whose "TextPlus" is non-zero) as a new array (free); none and count 0.
DPVisObj** dpTLGetGalleys(DPTLine* line, int32_t pageNum, int32_t* count, int textPlus);
// The nearest galley enclosing the object (on a page with lines).
DPVisObj* dpPageFindGalleyOf(DPPage* page, DPVisObj* obj);
// The first galley of a display-list subtree, depth first.
DPVisObj* dpVisFindFirstGalley(DPVisObj* first);
DPVisObj* dpPageFindGalleyById(DPPage* page, int32_t id);
// The galley listed before the object in the page's galley list: none for
// the head, the list's last when the object is not listed.
DPVisObj* dpPageGetPrevVisObject(DPVisObj* obj, DPPage* page);
// Calls fn for every char of the galley's lines; the first non-zero answer
// stops the walk and is returned.
int dpGalleyEnumChars(DPVisObj* galley, int (*fn)(DPVisObj* chr, void* user), void* user);

// ---------------------------------------------------------------------------
// Chains

// Takes the galley out of its chain; the first line of the rest of the
// chain (the chain's first when the galley was not first), or none.
DPTLine* dpGalleySplitFromChain(DPVisObj* galley);
// Moves the run of a galley's lines to its spare lines (a run starting at
// the galley's first line starts one later).
void dpGalleyMakeSpareLines(DPTLine* first, DPTLine* last);
int dpGalleyIsSingleLine(DPVisObj* galley);
int32_t dpTLChainCountGalleys(DPTLine* line);
// Links the galley after the last galley of the line's chain: the lines
// after that galley's last text become spares, the galley's lines follow
// that text, both galleys share the chain's autofit parameters (those of
// the chain's first galley when it has autofit, else the galley's), and the
// chain is reflowed. A galley already in the chain, or one without lines,
// is refused with 19. 0 or the error code.
int dpTLJoinGalleys(DPTLine* line, DPVisObj* galley);
// Makes galley b follow galley a's chain, taking b out of its own chain
// first (unless it is deleted); galleys on one page must share their
// optional-content membership. The chain's first line (at once when b is
// already in it), or none.
DPTLine* dpGalleyLinkChain(DPVisObj* a, DPVisObj* b);
// The lines take the galley's upright limits, their start points and
// baselines follow the chars, and their bounds are measured again.
void dpGalleyTransformLines(DPVisObj* galley, const DPMatrix* matrix);

// ---------------------------------------------------------------------------
// Marks in written content

// Brings the Galley dictionary up to date and writes the galley's mark;
// 1 when written, 0 for a galley without dictionary.
int dpGalleyWriteMark(FILE* out, DPPage* page, DPVisObj* galley);
// Whether the object's galley holds a char other than a control char, or a
// tab.
int dpTextGalleyHasText(DPPage* page, DPVisObj* text);
// At the end of the page's content: the marks of galleys with lines that
// wrote no text, their ids entered negative in the GIDArray; 0 or the error.
int dpPageWriteGalleyMarks(FILE* out, DPPage* page);
