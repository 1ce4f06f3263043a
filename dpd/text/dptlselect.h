// Text selections: a stretch of consecutive characters in a chain of text
// lines. A selection is named by its character objects; positions are found
// again on every use (from the selection's line, then every loaded page), so
// a selection survives edits elsewhere in the chain for as long as its start
// character exists. Where each end was last found is kept beside it as a
// hint, trusted only while the character still stands there in a line
// reached from the selection's line, so that finding an end costs the
// lines walked and not a scan of the text before it. It owns neither the
// characters nor the lines. Every edit of page text names its characters
// through one.
//
// Count model: every character counts one, a soft hyphen that ends a line
// counts nothing, and every line end crossed counts one (the slots a copied
// character array may need, a wrapped line end becoming a word gap).
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"
#include "global/text/ichar.h"

struct DPTLine;
struct DPVisObj;

// A plain record: made by the creators below (malloc), released by its
// owner with free().
struct DPTLSelection {
    DPTLine* tline;   // the line searches start from
    DPVisObj* start;  // first selected character
    DPVisObj* end;    // last selected character (inclusive)
    int32_t count;    // the count model, as computed when made or set
    // Where start and end were last found (hints: none in a record filled
    // by hand; a hint the text no longer bears out is searched past, never
    // dereferenced unless it is reached from tline).
    int32_t startIndex = 0;
    DPTLine* startLine = nullptr;
    DPTLine* endLine = nullptr;
    int32_t endIndex = 0;
};

// Two galley positions: galley id, line number in the galley, index.
struct DPGalleyPositions {
    int32_t startGalley;
    int32_t startLine;
    int32_t startIndex;
    int32_t endGalley;
    int32_t endLine;
    int32_t endIndex;
};

// Asked before a page whose text lines are not built yet is used; 0 to go
// on.
struct DPTLPageHook {
    int (*proc)(void* user, int32_t pageIndex);
    void* user;
};

// Creation. Each returns a new selection the caller frees with free(), or
// none (a null or empty line, a character that cannot be found).
//
// The characters from the earlier of a and b (in chain order) to the later.
// None with error 19 "Cannot reach start/end of selection" when the two
// characters lie in lines the chain's first line does not reach.
DPTLSelection* dpTLCreateSelection(DPTLine* line, DPVisObj* a, DPVisObj* b);
// The characters between two positions. An index below 0 steps back into
// earlier lines, one at or past the count moves on to the next line with
// characters (at the chain's end an index equal to the count names the last
// character).
DPTLSelection* dpTLCreateSelectionAt(DPTLine* line1, int32_t index1, DPTLine* line2,
                                     int32_t index2);
// The whole paragraph that holds the line.
DPTLSelection* dpTLSelectPara(DPTLine* line);
// The word at the index (letters, digits, apostrophes and soft hyphens,
// across a soft-hyphenated line end), or the word before a blank; the one
// character there when it is none of these.
DPTLSelection* dpTLSelectWord(DPTLine* line, int32_t index);
// All text of the line's galley / of the line's chain.
DPTLSelection* dpTLSelectGalley(DPTLine* line);
DPTLSelection* dpTLSelectChain(DPTLine* line);
// The run around the index whose characters' attribute dictionaries hold
// equal values under the key.
DPTLSelection* dpTLSelectRunByKey(DPTLine* line, int32_t index, const char* key);
// A new selection widened to whole paragraphs.
DPTLSelection* dpTLSelectExpandToParas(DPTLSelection* sel);
// The selection between two galley positions of the document. Error 10
// "Missing arguments for DPVTextSelection" without a document or
// positions; error 24 "Galley ID %d does not exist" when no page holds the
// start galley; none when the hook refuses the page.
DPTLSelection* DPVTextSelection(DPDOC* doc, const DPGalleyPositions* positions,
                                const DPTLPageHook* hook);
// A copy (none for none).
DPTLSelection* dpTLSelectDup(const DPTLSelection* sel);
// Sets the record in place: n > 0 spans n positions forward from (line,
// index), n < 0 -n positions backward ending there, n = 0 collapses to the
// line's first character. Always 0; nothing for a null or empty line.
int dpTLSelectSetRange(DPTLSelection* sel, DPTLine* line, int32_t index, int32_t n);

// Queries.
//
// 1 when the start character is found.
int dpTLSelectIsValid(DPTLSelection* sel);
// The start position; the outputs stay untouched without a selection, line
// or start character.
void dpTLSelectGetStart(DPTLSelection* sel, DPTLine** line, int32_t* index);
// The position after the end character (on the next line with characters
// when it ends its line): 1. At the chain's end the outputs name the end
// character itself: 0. A lost end character is found again from the start
// and the stored count, and the record names it. (none, 0) and 0 when the
// start is lost too.
int dpTLSelectGetEnd(DPTLSelection* sel, DPTLine** line, int32_t* index);
// The positions of the start and end characters themselves: 1, or 0 with
// the outputs untouched when either is not found. The edits that walk a
// selection find both ends once through this.
int dpTLSelectFindEnds(DPTLSelection* sel, DPTLine** startLine, int32_t* startIndex,
                       DPTLine** endLine, int32_t* endIndex);
// The count model, freshly computed; 0 when an end is not found.
int32_t dpTLSelectGetCharCount(DPTLSelection* sel);
// 1 when the character lies between the start and end characters.
int dpTLSelectContainsChar(DPTLSelection* sel, DPVisObj* chr);
// 1 when the position after the end character lies in the start line; also
// 1 without a selection or line.
int dpTLSelectEndsInStartLine(DPTLSelection* sel);
// The selected text without soft hyphens and without line separators; a
// new string (free), none when an end is not found.
ichar* dpTLSelectGetText(DPTLSelection* sel);
// One quad / rectangle (page space turned by the page's rotation) per
// touched line on page pageNum (0-based), in a new array (free) with its
// count; none and 0 when there is none. Rectangles of successive lines of
// one galley never overlap: a rectangle's top is lowered to the previous
// one's bottom.
DPQuad* dpTLSelectionGetQuads(DPTLSelection* sel, int32_t pageNum, int32_t* count);
DPRect* dpTLSelectionGetBBoxes(DPTLSelection* sel, int32_t pageNum, int32_t* count);
// The union of those quads / rectangles: 0, or the current error code with
// the output untouched when there is none.
int dpTLSelectGetQuadsRect(DPTLSelection* sel, DPQuad* out, int32_t pageNum);
int dpTLSelectGetBBox(DPTLSelection* sel, DPRect* out, int32_t pageNum);
// The galleys (text groups) of the selected characters, one entry per run
// of one galley, in a new array (free) with its count; none and 0 for an
// empty range.
DPVisObj** dpTLSelectGetGalleyIds(DPTLSelection* sel, int32_t* count);
// Those galleys' ids as "4,7" (one id: "12"); a new C string (free), none
// when there are none.
char* outputGalleyIds(DPTLSelection* sel);
// Averages of char spacing and of word spacing in thousandths of each
// character's size; with both deviation outputs also the mean absolute
// deviations. No characters: all 0. 0 or the error code.
int dpTLSelectGetMetrics(DPTLSelection* sel, float* charSpacing, float* wordSpacing,
                         float* charSpacingDev, float* wordSpacingDev);
// The first selected character whose font's normalised name is `name`, or
// none.
DPVisObj* dpTLSelectFindCharWithFont(DPTLSelection* sel, const char* name);
// The last character of the run of chr's font that starts at chr (ending
// at another font, at chr's line end or at the selection's end); none when
// chr is not selected.
DPVisObj* dpTLSelectGetFontRunEnd(DPTLSelection* sel, DPVisObj* chr);

// Enumerations: a callback's non-zero answer stops the walk and the
// enumeration answers the current error code; else 0. Nothing is called
// back when an end cannot be found.
//
// Every selected character, soft hyphens included.
typedef int (*DPTLSelectCharProc)(DPVisObj* chr, DPTLine* line, int32_t index, void* user);
int dpTLSelectEnumChars(DPTLSelection* sel, DPTLSelectCharProc proc, void* user);
// Each paragraph piece of the selection (through the character after the
// end character) as an array of its characters without soft hyphens, with
// the index of the array's last element. The array is the walk's (valid
// during the call).
typedef int (*DPTLSelectParaProc)(DPVisObj** chars, int32_t last, void* user);
int dpTLSelectEnumPara(DPTLSelection* sel, DPTLSelectParaProc proc, void* user);
// Each paragraph ending between the selection's line and the end of the
// paragraph holding the end character, once, with its Para dictionary.
typedef int (*DPTLSelectParaDictProc)(DPTLine* line, DPDict* para, void* user);
int dpTLSelectEnumParaDicts(DPTLSelection* sel, DPTLSelectParaDictProc proc, void* user);
// Every line from the selection's line to the end character's line.
typedef int (*DPTLSelectLineProc)(DPTLine* line, void* user);
int dpTLSelectEnumLines(DPTLSelection* sel, DPTLSelectLineProc proc, void* user);

// Layout after a change.
//
// Lays the selected characters out again one after another along their
// lines; the last text matrix reached goes to `matrix` (may be none). 0.
int dpTLSelectUpdatePositions(DPTLSelection* sel, DPMatrix* matrix);
// That, then each touched line takes its font size from its characters,
// is measured again and is marked changed and due for reflow. 0.
int dpTLSelectRelayout(DPTLSelection* sel);
