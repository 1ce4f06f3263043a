// Text objects and the galley services of the text-line engine (the lines
// themselves: dptline.h; the galley record and its operations: dpgalley.h).
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"
#include "global/geom/quad.h"
#include "global/text/ichar.h"

struct DPColour;
struct DPFont;
struct DPTextObj;
struct DPVisObj;
struct DPSelect;
struct DPTLine;

// Text objects.
//
// Marks of a text object's flag word (set by the content-mark reader and
// the engine).
enum : uint16_t {
    DP_TEXT_HIDDEN = 0x0001,
    DP_TEXT_LINE_BREAK = 0x0008,
    DP_TEXT_LINE_WRAP = 0x0010,
    DP_TEXT_TAB = 0x0020,
    DP_TEXT_TAB_TRAILERS = 0x0040,
    DP_TEXT_PARA_BREAK = 0x0080,
    // The char's code shows its mirror image, put there for display when a
    // right-to-left line was written back; it reads as the mirror of what
    // its code shows until the codes are restored (dptlbidi.h).
    DP_TEXT_MIRROR_SHOWN = 0x0100,
    DP_TEXT_IS_UNICODE = 0x0200,
    DP_TEXT_LINE_HYPHEN = 0x0400,
    DP_TEXT_LIST_BULLET = 0x0800,
    DP_TEXT_LAYOUT_MARK = 0x1000,
    DP_TEXT_SPACE = 0x2000,
    DP_TEXT_LTR = 0x4000,
    DP_TEXT_RTL = 0x8000,
};
// Codes of the engine's characters: the synthetic space (every font reads it
// as U+0020), a break mark inside a run, and what a break mark that needs no
// split becomes.
enum : uint16_t {
    DP_TEXT_SYNTHETIC_SPACE = 0xE001,
    DP_TEXT_BREAK_MARK = 0xFFFC,
    DP_TEXT_SPENT_BREAK = 0xE002,
};

// Every accessor below accepts a null or non-Text object and then answers 0,
// none or the stated default.
int32_t dpTextGetNumChars(DPVisObj* text);
// The skip mark of a synthetic entry that layout passes over: its start and
// end point hold 99, 98, 97, 96.
void dpTextCharMarkSkipped(CharStringEntry* entry);
int dpTextCharIsSkipped(const CharStringEntry* entry);
// The angle of the text matrix in degrees; 0 for no text object.
double dpTextGetAngle(DPVisObj* text);
// The object's character entries, compacted in place by the caller.
CharString* dpTextGetCharString(DPVisObj* text);
// Splits the object before each character up to U+0020 after its first; 0
// or the error code.
int dpTextSplitAtSpaces(DPPage* page, DPVisObj* text);
// Splits text objects at their break marks / merges consecutive text objects
// that continue each other; 0 or the error code.
int dpPageSplitTextAtMarks(DPPage* page);
int dpPageMergeText(DPPage* page);

// Marks and identity.
int dpTextGetFlags(DPVisObj* text);
int dpTextIsHidden(DPVisObj* text);
int dpTextHasLayoutMark(DPVisObj* text);
void dpTextSetLayoutMark(DPVisObj* text, int on);
int dpTextGetFakeBold(DPVisObj* text);
void dpTextSetFakeBold(DPVisObj* text, int value);
int dpTextGetLineBreakCount(DPVisObj* text);
// Sets or clears the hidden mark; clearing resets render mode 3 to 0 (bit
// 0x10 kept). 0 when the mark already had that value, else 1 with the page
// marked modified (the page may be none).
int dpTextSetHidden(DPPage* page, DPVisObj* text, int on);
// The galley id and paragraph dictionary the content marks gave the object;
// they count only in a document whose private structure is trusted.
int dpTextHasGalleyID(DPDOC* doc, DPVisObj* text);
int32_t dpTextGetGalleyID(DPDOC* doc, DPVisObj* text);
DPDict* dpTextGetPara(DPDOC* doc, DPVisObj* text);
int dpTextHasPara(DPVisObj* text);
// The attributes hold "FID".
int dpTextHasField(DPVisObj* text);
int dpTextHasTabMark(DPVisObj* text);
int dpTextIsTabOrLeader(DPVisObj* text);
int dpTextIsTab(DPVisObj* text);
// Control characters: a one-character object in the edit-control font.
int dpTextIsControl(DPVisObj* text, int code);
int dpTextIsParaBreak(DPVisObj* text);
int dpTextIsBreak(DPVisObj* text);
int dpTextIsMissingChar(DPVisObj* text);
int dpTextIsSoftHyphen(DPVisObj* text);
// A list bullet or the tab after it (the DP_TEXT_LIST_BULLET mark).
int dpTextIsBullet(DPVisObj* text);
// A text object whose edit stamp is not 0 and lies within its document's
// ShowEdits range, both ends included (the page leads to the document).
int dpTextIsInShowEditsRange(DPPage* page, DPVisObj* text);
// A text object whose font name (the first 100 characters, any letter
// case) contains "chartwell": a chart font whose glyphs draw outside the
// text's box, so it is never culled by the box.
int dpVisObjIsChartwellText(DPVisObj* text);
// TextIsUnicode set and the font not the edit-control font.
int dpTextIsUnicode(DPVisObj* text);
int dpTextFontHasUnicode(DPVisObj* text);

// Geometry and characters.
DPFont* dpTextGetFont(DPVisObj* text);
// The rendered size (Tf size times the matrix scale).
float dpTextGetFontSize(DPVisObj* text);
float dpTextGetRise(DPVisObj* text);
// A zeroed shared matrix for no text object.
DPMatrix* dpTextGetMatrix(DPVisObj* text);
int dpTextGetCharCode(DPVisObj* text);
int dpTextIsRotated(DPVisObj* text);
// Percent: x scale over y scale of the text matrix times 100 (100 when the
// y scale is 0).
float dpTextGetHorizScale(DPVisObj* text);
// Replaces the horizontal scale of the matrix; a matrix whose present scale
// is 0 is left as it is.
void dpTextSetHorizScale(DPVisObj* text, float percent);
// Heap copies (the caller frees them): the chars; the chars without the
// skip-marked entries.
CharString* dpTextDupCharString(DPVisObj* text);
CharString* dpCharStringDropSkipped(const CharString* chars);
// The chars as Unicode (heap, caller frees): mapped through the font unless
// the object is Unicode text or a control character, values below 32
// reading as 32; a plain copy otherwise. None for no chars.
CharString* dpTextGetUnicodeCharString(DPVisObj* text);
CharString* dpTextCharStringToUnicode(DPVisObj* text, const CharString* chars);
// The same as a new zero-terminated string (free).
ichar* dpTextGetUnicharStr(DPVisObj* text);
// The first character's Unicode value; 0 when the mapping fails.
int dpTextGetUnichar(DPVisObj* text);
// 1 when no character of the text draws an outline (also when the text
// cannot be formed).
int dpTextHasNoInk(DPVisObj* text);
// |a - b| <= 0.1.
int dpNearlyEqual(float a, float b);
// Adds the first character's Unicode value (0 when it cannot be mapped) to
// its font's special characters.
void dpTextAddUsedChar(DPVisObj* text);

// Render mode and colour.
int dpTextGetRenderMode(DPVisObj* text);
void dpTextSetRenderMode(DPVisObj* text, int mode);  // bit 0x10 kept
int dpTextIsFilled(DPVisObj* text);
int dpTextIsStroked(DPVisObj* text);
float dpTextGetStrokeWidth(DPVisObj* text);
// The stroke record for modes 1 and 5 and those with bit 3, else the fill;
// shared with other texts, so only read.
DPColour* dpTextGetColour(DPVisObj* text);
int dpTextHasPatternColour(DPVisObj* text);
// New records equal to the colours given (none: that side kept); 0 or error 4.
int dpTextSetColours(DPVisObj* text, const DPColour* fill, const DPColour* stroke);
// Copies the colour records out, each with its paint marker set (the fill
// painted when the mode fills, the stroke when it strokes); in wireframe
// mode without force both are zeroed.
void dpTextGetColours(DPVisObj* text, DPColour* fill, DPColour* stroke, int force);
// The paint marker in a colour's swatch field (defaultMark): -3 when the
// test answers true for the object (the colour paints the text), else -1
// (none); answers the marker.
typedef int (*DPTextPaintTest)(DPVisObj* text);
int32_t dpSetPaintedMark(DPColour* colour, DPTextPaintTest paints, DPVisObj* text);
// The document's swatch indices of the object's fill and stroke colours,
// looked up with their paint markers set (a colour that paints nothing
// answers -1). The document is passed in: the record does not lead to it.
void dpTextGetColourSwatches(DPDOC* doc, DPVisObj* text, int32_t* fill, int32_t* stroke);
// Sets the mode (bit 0x10 kept) of every Text object along the sibling chain
// from the object (from a group's first child, once more into a Text group);
// an object whose mode is not locked is filled DeviceGray black.
void dpGroupSetTextRenderMode(DPVisObj* obj, int mode);

// The highlight colour of the field the object belongs to (dptlfield.h)
// and 1; 0 (colour cleared) for an object without a field.
int dpTextGetFieldColour(DPVisObj* text, DPColour* colour);

// Links.
// "xref:HEX" of the link annotation best covering the object in the buffer
// (more than half of the object's box, dpPageGetBestLinkAnnot) and 1; the
// buffer empty and 0 otherwise.
int dpTextGetHref(DPPage* page, char* buffer, int32_t size, DPVisObj* text);
// The page's links read once for the links of many of its text objects:
// dpTextLinksHref answers the object number of the link dpTextGetHref names
// (0 for none), with the same effect on the error slot. None when out of
// memory (error 4). dpTextLinksFree takes none.
struct DPTextLinks;
DPTextLinks* dpTextLinksRead(DPPage* page);
DPPage* dpTextLinksPage(const DPTextLinks* links);
uint32_t dpTextLinksHref(const DPTextLinks* links, DPVisObj* text);
void dpTextLinksFree(DPTextLinks* links);
// Resolves "xref:HEX" to the dictionary of that object id of the page's
// document; none for any other text or id.
DPDict* dpPageHrefToLink(DPPage* page, const char* text);

// Explosion, splitting and merging. Objects are made in the page's object
// arena; arrays are heap blocks the caller frees.
//
// One single-character object per entry not skip-marked, in the arena (the
// array tagged "dpTextExplode"); the marks and line-break count go to the
// first only. None and count 0 for no characters or no memory.
DPTextObj** dpTextExplode(KVNChain* arena, DPVisObj* text, int32_t* count);
// Replaces the object in the display list by its characters (appended to
// `chars` when given); their number, or -1 when it has none.
int32_t dpPageExplodeText(DPPage* page, DPVisObj* text, KVNBuff* chars);
// The quad of character `index`; 1, or 0 (quad untouched) past the count.
int dpTextGetCharQuad(DPQuad* quad, DPVisObj* text, int32_t index);
// Splits before entry `index` (after it when it is a break mark, which is
// dropped); index 0 or not below the count does nothing. 0 or the error.
int dpTextSplitAt(DPPage* page, DPVisObj* text, int32_t index);
int dpPageSplitTextAtSpaces(DPPage* page);
// Removes character `index`; a middle one splits the object, and the
// caller's position (object, index) past it moves to the second piece.
int dpTextRemoveCharAt(DPPage* page, DPVisObj* text, int32_t index, DPVisObj** at,
                       int32_t* atIndex);
// Virtual split into parts at a region's edges: the object keeps its chars,
// box and quad; its parts describe the pieces.
int dpTextSplitAtRegionEdge(KVNChain* arena, DPVisObj* text, const DPRect* region);
int dpTextSplitAtRegion(DPPage* page, DPVisObj* text, const DPRect* region);
int32_t dpTextGetNumSplitParts(DPVisObj* text);
DPVisObj* dpTextGetSplitPart(DPVisObj* text, int32_t n);
int32_t dpTextGetSplitOffsets(DPVisObj* text, int32_t* offsets, int32_t n);
// The quad of part n (a shared zeroed one past the end).
const DPQuad* dpTextGetSplitPartQuad(DPVisObj* text, int32_t n);
// The chars of part n from the object's own (heap; caller frees); none for
// an empty part.
CharString* dpTextGetSplitPartChars(DPVisObj* text, int32_t n);
// Joins the parts into one run of chars in the arena; 0 or the error.
int dpTextJoinSplitParts(KVNChain* arena, DPVisObj* text);
// A copy in the page's arena with its own chars; the source itself when the
// record cannot be had.
DPVisObj* dpTextCopy(DPVisObj* text, DPPage* page);
float dpTextGetGapTo(DPVisObj* first, DPVisObj* second);
float dpTextGetModalCharGap(DPVisObj** words, int32_t count);
// 1 when the second continues the first along a line read in `mode` (the
// page's rotate code); the gap in `gap` when given.
int dpTextCompareLine(DPVisObj* first, DPVisObj* second, int mode, float* gap);
// The hook called after a page is parsed: nothing to do.
void dpPageTextNoop(DPPage* page);

// Galleys.
// Clears the hidden mark of every character of the galley, render mode 3
// becoming 0; 0.
int dpGalleyUnhideText(DPPage* page, DPVisObj* galley);
// Detaches the Text groups inside the group (the group itself included) from
// their galley chains, journalling their deletion; 0 or the error code.
int dpGalleyDetachGroups(DPPage* page, DPVisObj* group);
// A copy of a Text group made as a copy of its galley (new galley id, its
// own Galley dictionary), rebuilt as a Text group of the copy's chars; none
// on failure ("Cannot copy empty galley" for a galley without text).
DPVisObj* dpGalleyCopyGroup(DPPage* page, KVNChain* arena, DPVisObj* group);
// Gives a copied Text object its own copy of its decoration record in the
// arena; 0 or the error code.
int dpTextCopyDecoration(DPVisObj* copy, KVNChain* arena);
// The first char of the galley's first line with chars, or none.
DPVisObj* dpGalleyGetFirstChar(DPVisObj* galley);
// The first text line of a galley group object, or none.
DPTLine* dpGalleyGetTLine(DPVisObj* galley);
// The galley's Galley dictionary, made (with Type and ID, registered as a
// named style) on first use when the galley has a line on a page of a
// document; none otherwise.
DPDict* dpGalleyGetDict(DPVisObj* galley);
// The text group under the point as the text-line clip check picks it: the
// group itself unless its chain's text is wholly clipped away; none for a
// group that is no galley.
DPVisObj* dpPageCheckClippedTLines(DPPage* page, DPVisObj* group, float x, float y, float tolerance);
// 1 when a galley of the line's chain on the page contains the point within
// the tolerance and has no text or is not locked.
int dpPageFindGalleyAtPoint(DPTLine* line, DPPage* page, float x, float y, float tolerance);

// Text-line chains (the lines themselves: dptline.h). Turns every galley of
// the chain upright (nested calls count) / back; 0 or the error code.
int dpTLChainRotateUpright(DPTLine* chain);
void dpTLChainRotateBack(DPTLine* chain);
// After a galley change: the chars from the line on that carry the Tab mark
// become tab chars (at the end of the line before when they start a line
// that continues it), the lines that got them are broken again, tab
// leaders and tabs of later paragraphs (of every line on other pages than
// `page`) reflow the chain, and tabs are laid out. 0 or the error code.
int dpTLRelayout(DPPage* page, DPTLine* line);
// Reflows the line's chain: empty lines take up the text after them, the
// marked paragraphs are broken into lines again, and a galley with autofit
// is fitted; a chain without galleys, or a galley set in a vertical font,
// is left alone (0). The document's no-reflow flag is held meanwhile; it,
// the selection-undo hold, the can-grow default and the galley's vertical
// alignment are put back on every way out. 0 or the error code.
int dpTLReflow(DPTLine* line);
// What a layout run reports to its caller after each paragraph; a non-zero
// answer stops the run.
typedef int (*DPTLLayoutProc)(DPTLine* line, void* user);
// The line layout pass: the paragraphs of the line's chain marked for
// reflow broken into lines again; 0 or the error code.
int dpTLReflowLines(DPTLine* line, DPTLLayoutProc proc, void* user);
int dpTLCreateTabs(DPTLine* chain);
// Lists (dptllist.h). Recognises the bulleted paragraphs along the chain
// (with "Do Bullets" on): each becomes a list paragraph of type 2 at the
// level its bullet's style has (a next paragraph indented like its text
// joins it as one item after a line break), and the chain is reflowed when
// any was found. 0 or the error code.
int dpTLDetectLists(DPTLine* chain);
// Moves the paragraph (its Para dict given) to a list level (-1: the level
// of the bullet it starts with; type or level 0: out of the list): its
// indents and Bullet tab stop from the level's style, its bullet put in.
// 1 when it changed the list (or the dict is none), 0 when unchanged or
// failed (error 26 "Enable 'Do Bullets' to use bullets" with the option
// off).
int dpTLSetListLevel(DPTLine* line, DPDict* para, int32_t listType, int16_t level);
// Applies the paragraph's list again after its dict changed (a paragraph
// whose Para dict was handed over by a join): a non-zero "ListType" puts
// the bullet of its "ListLevel" in front, otherwise the paragraph loses its
// bullets. 0 (also for an empty line or a missing dict) or the error code.
int dpTLApplyListType(DPTLine* line, DPDict* para);
// The StartIndent of the general list style of level `to` minus that of
// `from` (a level below 1 counts 0).
float dpDocGetListIndentStep(DPDOC* doc, int32_t from, int32_t to);
// Reflows every galley of the page with a line holding a paragraph or line
// break before its last char (each chain once); 0 or the first error code.
int dpPageReflowGalleys(DPPage* page);
// The number of another page holding the galley linked before the chain's
// first galley (PrevID) or, failing that, after its last (NextID); -1.
int32_t dpTLGetLinkedPageNum(DPTLine* chain);

// Galley links. Cuts the previous / next galley link of the galley when it
// leads to the page; 1 when a link was cut (the former next chain in
// formerNext).
int dpGalleyCutPrevLink(DPVisObj* galley, DPPage* deleted);
int dpGalleyCutNextLink(DPVisObj* galley, DPPage* deleted, DPTLine** formerNext);
// The chain's last paragraph takes the paragraph dictionary (and leading) of
// the other chain.
void dpTLSetLastParaLeading(DPTLine* chain, DPTLine* from);

// The galley id of the galley of a text group (0 for none).
int dpGalleyGetID(DPVisObj* textBox);
// Walks the galley's lines up to the first without chars, marks each
// overset or not by its fit state (dptlgalley.h) and counts the lines that
// fit and those that are overset; 0.
int dpGalleyGetFitCounts(DPVisObj* textBox, int* fitting, int* overset);
