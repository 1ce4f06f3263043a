// Galleys and their text made to agree after layout: overset lines, galleys
// that grow to their text (moving the objects below or enlarging the page),
// vertical alignment, moving, resizing and clipping a galley, lines moved on
// to the next galley of a chain, and the page-level detection that turns
// single-column galleys of centred lines into table cells. Geometry is
// measured in the frame turned upright by the galley's angle.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"

struct DPTLine;
struct DPVisObj;

// ---------------------------------------------------------------------------
// Alignment detection

// 'L' for a galley whose lines do not share one centre, else 'F' when their
// lefts also agree (on average within 1) and 'C' when they do not. A galley
// of one line is 'L'; lines holding only a paragraph break are passed over,
// and a galley of nothing else is 'C'.
int dpGalleyDetectAlign(DPVisObj* galley);
// The galley becomes a table cell: a new unique "GalleyColumn", every
// paragraph centred without indents, the page marked modified. 0 or the
// error code.
int dpGalleySetTableCell(DPVisObj* galley);
// After a page's galleys were made from analysis: in every galley of more
// than one line that did not come from a mark, the lone lines that stand
// centred in the galley (a quarter of the chain's common size of slack, no
// tab) become centred paragraphs, except a line followed in the galley by
// one that starts at the same x without standing centred; a galley whose
// lines then share one centre becomes a table cell; last the page's stacks
// of centred galleys become table columns (dpPageComputeTableCells). 0 or
// the error code.
int dpPageDetectGalleyAlign(DPPage* page);

// ---------------------------------------------------------------------------
// Fit state and overset

// Chain fit codes.
enum : int { DP_TL_FIT_OVERSET = 1, DP_TL_FIT_ROOM = 2, DP_TL_FIT_FITS = 3 };

// The line's place against its galley's bottom, for a galley that was laid
// out and ends its chain (else 0 and nothing written): `diff` the galley's
// bottom minus the line's, measured upright; code 1 (overset) when that
// exceeds a fifth of the line's height above its baseline, 2 (room left)
// when it lies below minus that, else 3. 1 when overset.
int dpTLGetFitState(DPTLine* line, int* code, float* diff);
// 1 when a line of the galley that has chars is overset.
int dpGalleyIsOverset(DPVisObj* galley);
// Sets "Overset" in the Galley dictionary (made on first use); 0 or the
// error code.
int dpGalleySetOverset(DPVisObj* galley, int on);
// Clears "Overset" on every galley of the chain, then sets it on each
// galley with an overset line (one with chars, or one with a char above
// U+0020 by its own fit state); every line with chars takes its overset
// mark from its fit state. 1.
int dpTLChainUpdateOverset(DPTLine* first);
// More than 10 % of the galley's area (its quad turned upright by its
// angle) lies inside its page's crop box.
int dpGalleyIsOnPage(DPVisObj* galley);

// ---------------------------------------------------------------------------
// Growing

// Whether the galley may grow to its text: not under autofit, not when its
// first line keeps its width, not when the chain walked from its first line
// changes galley twice counting from this one (the last galley of a chain
// of two, any galley of a chain of three or more); then "CanGrow", or the
// engine's default without it. The minimum height goes to `minHeight`:
// "MinHeight" (the largest integer without it) when "CanGrow" is set, else
// 4.
int dpGalleyCanGrow(DPVisObj* galley, int32_t* minHeight);
// The last galley of the line's chain takes the bottom of its last line
// with chars (kept at least its minimum height; a first growth records the
// height as "MinHeight"), rounded so that the page's upright crop height
// plus the growth is a multiple of "GrowthStep"; then the objects below
// move and the page grows when "MoveObjects" says so. 0 or the error code.
int dpGalleyGrowToFit(DPTLine* line);
// With "MoveObjects" true (a galley whose dictionary cannot be made goes
// ahead): the page's objects wholly below the galley's old bottom move by
// `change` (negative: down), those level with it stretch by it. 0 or the
// error code.
int dpGalleyMoveObjectsBelow(DPPage* page, DPVisObj* galley, float change);
// With "MoveObjects" true: the page grows from its bottom by -change (its
// upright crop height H becomes H - change). 0 or the error code.
int dpPageScaleForGalley(DPPage* page, DPVisObj* galley, float change);

// ---------------------------------------------------------------------------
// Vertical alignment

// Aligns the text's top with the box's top, then for 'M' or 'B' moves the
// lines down by half or all of the room left (none when the text is taller
// than the box). 'T', 'F' and 0 do nothing.
void dpGalleyApplyVAlign(DPVisObj* galley, int code);
// The galley's own code, for a galley that is its chain's only one.
void dpGalleyApplyVAlignSingle(DPVisObj* galley);
// Moves every line of the galley from the line on by dy upright; the lines
// are marked changed and due for reflow.
void dpGalleyShiftLines(DPTLine* line, float dy);

// ---------------------------------------------------------------------------
// Moving and resizing

// Moves or resizes the galley to the rectangle (page space): the lines
// follow a changed top (else a changed bottom), a changed left or right
// moves their limits and marks them for reflow; the border and background
// are drawn again and lines added to fill a taller box. 0 or the error
// code.
int dpGalleyMoveToQuad(DPVisObj* galley, const DPRect* rect);
// The same for a rectangle turned by the galley's angle, the chain held
// upright meanwhile; a change of the bottom alone only marks the lines for
// reflow; the lines lose their fit-width mark and "GalleyColumn" becomes 0.
// 1 while galley boxes may not be edited; else 0 or the error code.
int dpGalleySetBBox(DPVisObj* galley, const DPRect* rect);
// Cuts the galley to the page's crop box (turned by minus the galley's
// angle, inset 5 at the sides) when more than 10 % of it lies on its own
// page; 1 when it was cut (or galley boxes may not be edited), else 0.
int dpGalleyClipToPage(DPVisObj* galley, DPPage* page);

// ---------------------------------------------------------------------------
// Lines between galleys and galleys per paragraph

// Moves the text from the line (its first line with chars on) to the end of
// its galley to the start of the chain's next galley; nothing when the
// chain does not go on. 0 or the error code.
int dpTLMoveLinesToNextGalley(DPTLine* line);
// The lines after the line to its galley's end (from the one after the
// galley's first line when it is the line) go to the galley's spare lines;
// the number of them that had chars.
int32_t dpTLSpareFollowingLines(DPTLine* line);
// Splits every galley of the line's chain after each paragraph followed by
// another in the same galley, so that each paragraph has a galley of its
// own. 0 or the error code.
int dpTLChainSplitParas(DPTLine* line);
int dpGalleySplitParas(DPVisObj* galley);
