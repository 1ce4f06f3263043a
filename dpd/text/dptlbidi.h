// Right-to-left text on text lines. Pages draw Hebrew and Arabic in display
// order; lines are edited in reading order. Begin-edit turns each paragraph
// into reading order (dpPageApplyBidi), marking every char with the
// direction of its run; editing lays the runs out again; before the page is
// written the chars go back into display order in the display list
// (dpDocFixBidiClusters). All of it runs through ICU's bidi algorithm and
// its mirror table, and all of it is switched by the engine's bidi option:
// with it off every call returns at once (queries answer left to right, or
// 0). ICU and memory failures leave a line as it was.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPTLine;
struct DPVisObj;

// Direction queries. Directions as ICU gives them: 0 left to right only, 1
// right to left only, 2 mixed, 3 neutral; 254 undetermined.
//
// The direction of the whole paragraph holding the line; 254 when the
// paragraph holds at most one char or its text is empty.
int dpTLComputeBidiLevel(DPTLine* line);
// dpTLComputeBidiLevel with the option on and chars in the line; else 0.
int dpTLGetBidiLevel(DPTLine* line);
// 1 when a char of the lines from this one on runs right to left.
int dpTLChainHasRTL(DPTLine* line);
// 1 for an object that is not shaped; else 1 unless its first cluster's
// flags read 1.
int dpTextCharIsLTR(DPVisObj* text);

// Display order to reading order.
//
// Reorders the lines of the paragraph from `line` run by run (inverse 1:
// from display to reading order), marking each char with its run's
// direction and moving break chars to their line's end; the paragraph's
// base direction (0, 1, 3) goes to `baseDirection` when given. With
// `restoreStart` and inverse 0 the new first char takes the old first
// char's x. 1 when a line was reordered, else 0.
int renderLine(DPTLine* line, int inverse, int* baseDirection, int restoreStart);
// Each paragraph of the chain from `line` that is not left to right only
// and still in display order goes into reading order: mirrored chars take
// their mirror image's code, the paragraph is shaped afresh
// (dpTLChainShape), break chars are placed, and the lines wait for display order
// again (bidi state 1).
void dpTLChainApplyBidi(DPTLine* line);
// dpTLChainApplyBidi on the first line of every galley of the page. 0.
int dpPageApplyBidi(DPPage* page);
// 1 while a line of the page's galleys holds chars in reading order that
// wait for display order (the page's lines were put into reading order and
// not written back yet).
int dpPageBidiApplied(DPPage* page);

// Editing in reading order.
//
// Marks each char of the paragraph's lines from `line` with the direction
// of its run (lines reading left to right only: 0 throughout).
void dpTLChainMarkRTLRuns(DPTLine* line);
// Lays the paragraph out under its own direction (0 for an empty line).
void dpTLSetBidiLevelFromText(DPTLine* line);
// Marks every paragraph of the chain from the one holding `line` as
// dpTLChainMarkRTLRuns does: the reflow's first step.
void dpTLChainApplyBidiLevels(DPTLine* line);
// After a char of the line was inserted or deleted outside a reflow: the
// runs of its paragraph marked again and, when the paragraph does not read
// left to right only, its lines wait for display order (bidi state 1). The
// reflow that follows lays the runs out. Nothing while marks are held.
void dpTLMarkEditedPara(DPTLine* line);
// Holds (1) or releases (0) dpTLMarkEditedPara, so that a string put in a
// char at a time is marked once, by its inserter, when it is in; the old
// setting.
int dpTLHoldEditMarks(int hold);
// After the reflow laid the paragraph holding `line` out in reading order:
// its runs laid out under its direction (dpTLSetBidiLevelFromText) and,
// when it does not read left to right only, its lines waiting for display
// order. Not to be run twice on one layout: the runs would turn back.
void dpTLRestoreBidiState(DPTLine* line);
// How the paragraph holding `line` has its runs laid out after a layout in
// reading order: the value for dpTLLayoutBidiRuns (0: right-to-left
// stretches turned round in place; else each line mirrored whole, its
// left-to-right stretches kept in order); -1 when the paragraph reads left
// to right only, the line is empty or the option is off.
int dpTLBidiLayoutOf(DPTLine* line);
// After a layout in reading order of the lines from `from` to the end of
// its paragraph (the lines before it left as they stand): their runs laid
// out under `layout` (dpTLBidiLayoutOf, taken before the layout) and the
// lines waiting for display order. Nothing for a negative `layout`.
void dpTLRestoreBidiStateFrom(DPTLine* from, int layout);
// One line of a paragraph laid out under `layout` (dpTLBidiLayoutOf) moved
// to where a layout in reading order from left to right puts its chars
// (`reading` 1), so that it can be edited as a left-to-right line, or from
// there into display order again, its runs marked afresh (`reading` 0).
// Nothing for a negative `layout`.
void dpTLBidiLineLayout(DPTLine* line, int layout, int reading);
// Runs `measure` on the line with its chars where a layout in reading
// order from left to right puts them, and puts them back after: the gaps
// between chars read in order are then the ones a layout keeps (inside a
// right-to-left run laid out in display order, the next char read stands
// to the left). A line without right-to-left runs is measured as it stands.
void dpTLMeasureInReadingLayout(DPTLine* line, void (*measure)(DPTLine*, void*), void* user);
// dpTLTrimBlankEnds on every line of the chain's paragraphs from the one
// holding `line` that do not read left to right only.
void dpTLChainTrimBlankEnds(DPTLine* line);

// Per line of the paragraph: a line of a paragraph whose direction is not
// 0 has each run mirrored into place inside the line's extent; else each
// right-to-left stretch is reversed inside its own extent.
void dpTLLayoutBidiRuns(DPTLine* line, int direction);
// Moves chars first..last of the array so that their extent is mirrored
// inside [left, right]: boxes, quads, text matrices and char positions move
// by (left + right) - (first's start x + last's end x).
void dpTLShiftRun(DPVisObj** chars, int32_t first, int32_t last, float left, float right);
// Every line of the chain from `line` with more than one char that ends in
// a break: the break goes 1.5 of its own width left of the line's visually
// first char.
void dpTLPlaceBreakChars(DPTLine* line);
// A char flagged for a left-to-right mark loses the flag and gets U+200E
// inserted before it. 0 or the error code of the insert.
int dpTLInsertLTRMarks(DPTLine* line);
// Drops leading chars that draw nothing, and the spaces that draw nothing
// after the line's last visible char (one kept after it).
void dpTLTrimBlankEnds(DPTLine* line);
// A paragraph that reads right to left (wholly, or mixed with its first
// strong char right to left): 'L' alignment becomes 'R' and 'F' becomes
// 'f'; a StartIndent without EndIndent moves to the EndIndent. 0 or the error code of the paragraph
// writes.
int dpTLFlipBidiIndents(DPTLine* line);
// dpTLFlipBidiIndents on each paragraph holding a line from `first` to
// `last` (none: the paragraph of `first` alone), once each: new text put
// in by a replace or a translation import. 0 or the first error code.
int dpTLFlipBidiIndentsOver(DPTLine* first, DPTLine* last);
// The paragraph dictionary's TextIndent; 0 for none.
float dpParaStyleGetTextIndent(DPDict* para);
// Sorts text objects by their first char's start x (smaller first); on
// equal x U+200E comes first, else the later painted object.
void dpTextSortByPosition(DPVisObj** array, int32_t n);
// Each text object of the page with more than one char and a negative char
// spacing is exploded into single-char objects (they are laid out right to
// left). 0 or the error code.
int dpPageBidiReorderText(DPPage* page);

// Writing back.
//
// Before the page is written: shaped chars get CIDs for their glyphs through
// the font's UniGid map, and every line waiting for display order is put
// back into it (dpBidiTLineToVisual): right-to-left chars with a mirror
// image show it (DP_TEXT_MIRROR_SHOWN), others their reading code, however
// often the line was written before. Skipped while the document is
// exported. 0 or the error code.
int dpPageFixBidiClusters(DPPage* page);
// After the document was written: every char of the lines of its loaded
// pages that shows its mirror image takes its reading code again, and its
// line waits for display order (bidi state 1), so that editing reads the
// text as typed and the next write shows the mirror image once more.
void dpDocRestoreBidiCodes(DPDOC* doc);
// dpPageFixBidiClusters on every loaded page of the document; 0 or the
// first error code.
int dpDocFixBidiClusters(DPDOC* doc);
// Relinks the line's chars (a final break left out) in the display list in
// order of their start x after the first of them that is linked, a
// combining mark that followed its base put before it. Nothing for a
// paragraph that reads left to right only.
void dpBidiTLineToVisual(DPTLine* line);
// Sets the line's bidi state (1: reading order, waiting for display order).
void dpTLSetBidiState(DPTLine* line, int state);

// For tests: the n-th bidi object opened from now on fails as ICU failing
// would (0: none).
void dpTLBidiInjectFailure(int n);
