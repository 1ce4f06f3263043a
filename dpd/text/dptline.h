// Text lines: one editable line of single-character text objects, linked
// with its neighbours into a chain (through galleys and pages). A chain is
// named by any of its lines. Lines live in the page's text-line arena and
// are never freed one by one; their character buffers are heap blocks that
// dpTLChainFree releases. Positions are (line, index) pairs: a caret
// position runs from 0 to the count, a character index from 0 to count - 1.
//
// Also here: the spacing, baseline and space-colour passes run when a line
// is made, the walks and text operations the engine shares, clipped text,
// line ends, moving characters between lines and laying them out again.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"
#include "global/geom/quad.h"
#include "global/text/ichar.h"

struct DPFont;
struct DPVisObj;

struct DPTLine {
    DPPage* page;
    void* source;      // the caller's page object the line was built for
    KVNBuff* charBuf;  // text-object pointers (heap)
    DPVisObj** chars;  // into charBuf, refreshed after every append
    int32_t count;
    DPQuad quad;
    DPRect box;
    DPRect sweptBox;
    DPRect fullBox;
    float leftLimit;
    float rightLimit;
    float startX;
    float startY;
    float baseline;
    float fontSize;
    float charSpacingFactor;
    float wordSpacingFactor;
    uint8_t changed;
    uint8_t needsReflow;
    uint8_t runaround;
    uint8_t overset;
    uint8_t tabTrailers;    // a leader runs from its last char to the galley's edge
    uint8_t dotLeaderTabs;  // tab creation turned a dot leader of it into a tab
    int32_t bidiState;  // 1 while the characters still wait for visual order
    DPVisObj* galley;
    int32_t fitWidth;
    void* layoutData;
    uint8_t maskedFormAnswered;
    DPTLine* saved;  // a saved copy of the line while layout runs, or none
    DPVisObj* trailer;  // its tab trailer while decorations are drawn, or none
    DPTLine* prev;
    DPTLine* next;
};

// Creation.
//
// An empty line in the page's text-line arena (bidi state 1); none when
// memory runs out.
DPTLine* dpTLAlloc(DPPage* page);
// A line from word text objects of the page's display list; a null entry
// between two words is a place where a space may stand. The words are
// exploded into the line; a synthetic space (U+E001, edit-control font) goes
// where the word after a boundary carries the Space mark or stands further
// off than the modal gap. Spacing, baselines and space colours are measured.
// None on failure (the partly built line stays in the arena).
DPTLine* dpTLCreate(DPPage* page, DPVisObj** words, int32_t count, void* source);

// Bounds and metrics.
void dpTLComputeBounds(DPTLine* line);
// The bounds after n chars were put in at `index`: on a level line whose
// run follows every visible char (typing at its end) only the run is
// added, in constant time; otherwise as dpTLComputeBounds.
void dpTLExtendBounds(DPTLine* line, int32_t index, int32_t n);
void dpTLGetParaBBox(DPTLine* line, DPRect* box);
// The largest size among the line's chars that show something (neither
// blank nor in the edit-control font); for a line without such a char, the
// size of the nearest line before it with one, else 0 when an empty line
// comes first, else the first char's size of the chain's first line.
float dpTLGetFontSize(DPTLine* line);
// 1 when dpTLGetFontSize reads the line alone (it is empty or holds a char
// that shows something), 0 when it reads on into the lines before.
int dpTLSizesItself(DPTLine* line);
DPQuad* dpTLGetQuad(DPTLine* line);
DPRect* dpTLGetBox(DPTLine* line);
// The box with the left and right limits as its left and right.
void dpTLGetBBox(DPTLine* line, DPRect* out);

// Characters and text. Indexes of the character tests are clamped to the
// last character.
//
// None, with error 19 "dpTLGetChar", for an empty line.
DPVisObj* dpTLGetChar(DPTLine* line, int32_t index);
// The Unicode value (U+E001 when the font gives 0); 0 out of range.
int dpTLGetUnichar(DPTLine* line, int32_t index);
// New strings (free): one character's text; the line's text; a printable
// snippet ("(NULL)" for no line).
ichar* dpTLGetUnicharStr(DPTLine* line, int32_t index);
ichar* dpTLGetText(DPTLine* line);
char* dpTLGetCStr(DPTLine* line);
// UTF-16 text of characters start to end - 1 (free): a character of more
// than one unit between "<" and ">", one without text adds nothing.
ichar* dpTLGetStr(DPTLine* line, int32_t start, int32_t end);
int32_t dpTLGetNumChars(DPTLine* line);
int32_t dpTLGetParaNumChars(DPTLine* line);
int32_t dpTLGetLastVisibleChar(DPTLine* line);
int dpTLCharIsSoftHyphen(DPTLine* line, int32_t index);
int dpTLCharIsBreak(DPTLine* line, int32_t index);
int dpTLCharIsParaBreak(DPTLine* line, int32_t index);
int dpTLEndsWithHyphen(DPTLine* line);
void dpTLMarkSoftHyphen(DPTLine* line);
int dpTLIsHidden(DPTLine* line);
// No character above U+0020 (also for no line).
int dpTLIsBlank(DPTLine* line);
void dpTLSetHidden(DPTLine* line, int on);
void dpTLSetRenderModeBits(DPTLine* line, int mask, int bits);
// Records the character for page-object undo (edit-control characters
// never); recording is off, so nothing is kept.
void dpTLRecordCharUndo(DPTLine* line, int32_t index);
// The font (and its size) of the most characters of the whole chain,
// counting at most 499 distinct (font, size) pairs; ties to the first met.
DPFont* dpTLGetMostCommonFont(DPTLine* line, float* size);
// 1 when the other line's end lies within a quarter of this chain's common
// size from this line's end, or when the two lines' own common sizes differ
// by more than 0.1; else 0.
int dpTLCompareEnds(DPTLine* line, DPTLine* other);

// Chain and paragraphs.
//
// A count (one per thread) moved on by every change that relinks lines or
// hands chars from line to line (links, lines opened, closed up, taken
// from, added, moved to the next galley): a pass that keeps the lines after
// some point up to date can tell whether anything moved them since it last
// looked.
uint32_t dpTLChainShiftCount();
// Moves the shift count on; for the modules that hand chars between lines.
void dpTLChainShifted();
void dpTLLink(DPTLine* a, DPTLine* b);
DPTLine* dpTLGetNext(DPTLine* line);
DPTLine* dpTLGetNextNonEmpty(DPTLine* line);
DPTLine* dpTLGetFirst(DPTLine* line);
DPTLine* dpTLGetLast(DPTLine* line);
DPTLine* dpTLGetParaStart(DPTLine* line);
DPTLine* dpTLGetNextPara(DPTLine* line);
int32_t dpTLGetParaNumLines(DPTLine* line);
DPTLine* dpTLGetBreakStart(DPTLine* line);
// The paragraph's alignment code (dpTLGetParaAlign).
int dpTLGetAlign(DPTLine* line);
// Cuts the chain at the galley boundaries before and after the line;
// answers the galley's last line.
DPTLine* dpTLChainUnlink(DPTLine* line);
void dpTLChainClearChanged(DPTLine* line);
void dpTLMarkForReflow(DPTLine* line);
void dpTLMarkParaChanged(DPTLine* line);
int dpTLTakeParaChanged(DPTLine* line);
// The Text group the line belongs to, or none.
DPVisObj* dpTLGetGalley(DPTLine* line);
// n = -1: the galley's last line; else its n-th line.
DPTLine* dpGalleyGetTLineN(DPVisObj* galley, int32_t n);
// Line n (as dpGalleyGetTLineN) of the page's galley with that id (ids are
// positive), or none.
DPTLine* dpPageGetGalleyTLine(DPPage* page, int32_t galleyId, int32_t n);
// Autofit of the chain the galley belongs to, read from the chain's first
// galley: 1 when its vertical alignment is Full; else 0 for a galley without
// id; 3 when its Galley dictionary switches "DoShrink" or "DoStretch" on;
// else 0.
int dpGalleyHasAutofit(DPVisObj* galley);
// The Galley dictionary of the first galley of the line's chain (where
// autofit keeps its settings), or none.
DPDict* dpTLGetChainGalleyDict(DPTLine* line);
// The "LeadingAdjust" / "ParaAdjust" of that dictionary (through its style
// chain); 0 without one.
float dpGalleyGetLeadingAdjust(DPTLine* line);
float dpGalleyGetParaAdjust(DPTLine* line);
DPTLine* dpVisGetTLine(DPVisObj* galley);
DPFont* dpGalleyGetMostCommonFont(DPVisObj* galley, float* size);
DPPage* dpTLGetPage(DPTLine* line);
int32_t dpTLGetPageNum(DPTLine* line);
DPVisObj* dpPageGetLastVisObject(DPPage* page);
// The document's no-reflow flag, held while a reflow runs; the setter
// answers the old value.
int dpDocSetNoReflow(DPDOC* doc, int value);
int dpDocCanReflow(DPDOC* doc);
int dpTLChangedHook(DPTLine* line);
// Calls proc for every character of the chain's lines on the page (every
// page for none).
typedef void (*DPTLCharProc)(DPVisObj* chr, void* user);
void dpTLChainForEachChar(DPTLine* line, DPPage* page, DPTLCharProc proc, void* user);
// The line of the page's galleys that holds the character points at its
// copy instead.
void dpTLReplaceChar(DPPage* page, DPVisObj* chr, DPVisObj* copy);

// Release.
//
// Frees the character buffers of the chain (clusters too with bidi
// processing on); the records stay in the arena with count 0.
void dpTLChainFree(DPTLine* line);
void dpTLChainNoop(DPTLine* line);
// Returns the chain's characters to the page as ordinary text; 0.
int dpTLChainReleaseChars(DPTLine* line);

// Positions. Each answers 1 with the position in (line out, index out), or
// 0 when there is none.
int dpTLResolveCharPos(DPTLine** lineOut, int32_t* indexOut, DPTLine* line, int32_t pos);
// Non-zero when the position ends on a line with characters. An empty line
// without a line with characters before or after it gets a paragraph break
// (in a galley; styled as the document's newest paragraph style) and the
// position its index 0: 0, or the error when no break could be made.
int dpTLNormaliseInsertPos(DPTLine** line, int32_t* index);
int dpTLNextCharPosSkipHyphen(DPTLine** lineOut, int32_t* indexOut, DPTLine* line, int32_t index);
int dpTLPrevCharPosSkipHyphen(DPTLine** lineOut, int32_t* indexOut, DPTLine* line, int32_t index);
int dpTLGetNextCharPos(DPTLine** lineOut, int32_t* indexOut, DPTLine* line, int32_t index);
int dpTLMoveCharPos(DPTLine** lineOut, int32_t* indexOut, DPTLine* line, int32_t index,
                    int logical);
// Visual order needs bidi processing; with it off these answer 0.
// One step right in display order (dpTLGotoAdjacentChar, step 1).
int dpTLGetNextVisualCharPos(DPTLine** lineOut, int32_t* indexOut, DPTLine* line, int32_t index);
int32_t dpTLGetVisualFirstChar(DPTLine* line);
// The char `step` places right (left when negative) of char `index`
// (clamped) in display order. Past the line's right end: the next char
// when the line reads left to right there, else the last char of the line
// before, at that line's leftmost char (with bidi on; index 0 otherwise).
// Before its left end: the last char of the line before when the line
// reads left to right there, else the rightmost char (with bidi on; index
// 0 otherwise) of the next line with chars, or of this line when `index`
// is not its last. 0 when there is no such char; an empty line records
// error 19 "dpTLGetChar".
int dpTLGotoAdjacentChar(DPTLine** lineOut, int32_t* indexOut, DPTLine* line, int32_t index,
                         int step);
// The index of the line's leftmost char (`first`) or rightmost one, in the
// order of dpTextSortByPosition; 0 for an empty line.
int32_t dpTLGetEndMostChar(DPTLine* line, int first);
// The line of the chain (then of the document's pages that already hold
// text lines) holding the character, its index normalised; none and 0.
DPTLine* dpTLFindChar(DPTLine* line, DPVisObj* chr, int32_t* index);
DPTLine* dpTLGetCaretPos(DPTLine* line, int32_t* index);
// The char whose style applies at a position of the line. Unless `space`
// is given and the position is at the line's end, the first char from
// there on through the chain that is no tab, list bullet, blank or control
// char (a blank passed over goes to `space`); a paragraph break met first
// gives none. Otherwise back from the position: the first char that is no
// blank (or is a tab), list bullets and control chars passed over, within
// the paragraph; else the first blank met (also in `space`), else none.
DPVisObj* dpTLGetStyleChar(DPTLine* line, int32_t pos, DPVisObj** space);
DPTLine* dpPageFindCharTLine(DPPage* page, DPVisObj* chr, int32_t* index);
DPTLine* dpPageFindCharInGalley(DPPage* page, DPVisObj* chr, int32_t* index);

// Spacing and baselines.
void dpTLComputeSpacing(DPTLine* line);
void dpTLFixBaselines(DPTLine* line);
void dpTLSpacesTakeColours(DPTLine* line);
void dpTLChainSpreadWordSpacing(DPTLine* line);
void dpTLRestoreCharSpacing(DPTLine* line);
void dpTLResetSpacing(DPTLine* line);

// Clipped text.
DPVisObj* dpTLFindClippingPath(DPTLine* line);
int dpTLChainHasClippedText(DPTLine* line);
int dpTLChainIsClipped(DPTLine* line);
int dpTLChainDeleteClips(DPTLine* line);

// Line ends: 0 for a line without characters.
int dpTLEndsWithSoftHyphen(DPTLine* line);
int dpTLEndsWithBreak(DPTLine* line);
int dpTLEndsWithLineBreak(DPTLine* line);
int dpTLEndsWithParaBreak(DPTLine* line);
int dpTLEndsPara(DPTLine* line);

// Line operations.
//
// Takes character `index` out of the line (the object stays in the page
// arena, out of the display list); 0.
int dpTLRemoveChar(DPTLine* line, int32_t index);
// This line takes the characters of `other`, placed at its start point and
// baseline; `other` is emptied. 0 or the error code.
int dpTLTakeChars(DPTLine* line, DPTLine* other);
// A new empty line after the chain's last / after the line, with its
// geometry; its size the paragraph's "FontSize" or 10. 0 or the error code.
int dpTLChainAppendSpare(DPTLine* line);
int dpTLInsertSpareAfter(DPTLine* line);
// Gives the text a new (positive) font size, scaling its spacings, text
// size and matrix.
void dpTextApplyFontSize(DPVisObj* text, float size);
// The font of character `index` when it shows `unicode` and its normalised
// name is `fontName` (the pair is added to the font's reverse map); none.
DPFont* dpTLReuseCharFont(DPTLine* line, int32_t index, int unicode, const char* fontName);

// Moving and laying out line contents.
void dpTLLayoutCharsFrom(DPTLine* line, int32_t index, const DPMatrix* matrix);
void dpTLSetCharMatrices(DPTLine* line, int32_t start, int32_t end, const DPMatrix* matrix);
void dpTLRelayoutChars(DPTLine* line);
void dpTLMove(DPTLine* line, float dx, float dy);
int dpTLOpenLines(DPTLine* line, int32_t n);
int dpTLCloseUpLines(DPTLine* line);
// Puts the chars of the lines from the galley of `line` to the chain's end
// into the display list in line order: each galley's first char first in
// it, every other char right after the one before it, else at its galley's
// end.
void dpGalleyReorderChars(DPTLine* line);
// While a batch is open (calls nest) a run of lines `line` to `last` laid
// out again is reordered as dpGalleyReorderChars would, walking only from
// where the batch's last run began while no shift of the chain came
// between: every char past the runs stood in order since. A batch opens
// and closes with on 1 and 0; forgetting ends what a run knows (after a
// callback that may have changed anything).
void dpGalleyReorderBatch(int on);
void dpGalleyReorderForget();
void dpGalleyReorderRun(DPTLine* line, DPTLine* last);
DPTLine* dpTLCopyLine(DPPage* page, KVNChain* arena, DPTLine* line);
void dpTLNormaliseBulletSuperscript(DPTLine* line);
int dpTLChainInMaskedForm(DPTLine* line, int once);
// Moves a point by (dx, dy) in the page's upright frame.
void dpPageOffsetPoint(DPPage* page, DPPoint* point, float dx, float dy);
