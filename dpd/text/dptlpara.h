// Paragraph attributes of text lines. A paragraph's attributes (TextAlign,
// StartIndent, SpaceAfter, LeadingMode, Leading, Tabs, list settings, font,
// swatches ...) live in its Para dict, held in the private property slot of
// the break char that ends it: the first of the run of control chars of
// code 10 (paragraph break) or 1 (end of chain) that ends the paragraph's
// last line. A Para dict is a named style shared by many paragraphs (no
// "Parent") or a local dict of one paragraph whose "Parent" names the style
// it inherits from; reads go through the Parent chain, and writes into a
// shared style first give the paragraph a local dict (copy-on-write).
//
// Leading modes are "Auto" (Leading a factor of the font size), "AtLeast"
// and "Exactly" (Leading in points); a paragraph without LeadingMode reads
// as "Auto" 1.2.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPColour;
struct DPTLine;
struct DPTLSelection;
struct DPVisObj;

// The record offered to the undo hooks before a paragraph or char attribute
// changes: the dictionary that held the old value (none when no level had
// it), the key and the old value (type DP_NULL for none).
struct DPTLAttrUndo {
    DPDict* dict;
    const char* key;
    DPObj old;
};
enum : int32_t { DP_TL_UNDO_PARA_ATTR = 32792 };

// Reads. Each accepts a null line and then answers none, 0 or the default.
//
// The Para dict of the paragraph that holds the line (the break char in
// `breakChar` when given), or none (breakChar none too).
DPDict* dpTLGetParaDict(DPTLine* line, DPVisObj** breakChar);
DPDict* tlGetParaDict(DPTLine* line);
// The value of the key through the Para dict's style chain (borrowed), or
// none.
DPObj* dpTLGetParaAttr(DPTLine* line, const char* key);
// An integer or real as a float; 0 for a missing key or another kind.
float dpTLGetParaReal(DPTLine* line, const char* key);
// The alignment code of the paragraph's TextAlign ('L' without one).
int dpTLGetParaAlign(DPTLine* line);
// Space after the paragraph in points: SpaceAfter, adjusted by the galley's
// LeadingAdjust and ParaAdjust when the chain is vertically justified (never
// below 0 then) or scaled by LeadingAdjust under shrink or stretch autofit.
float dpTLGetSpaceAfter(DPTLine* line);
// The paragraph's leading mode (a static name) and value; under autofit
// "Auto" with the Leading as a factor (scaled by the galley's
// LeadingAdjust unless its DoLeading is 2).
void dpTLGetParaLeading(DPTLine* line, const char** mode, float* leading);
// The leading of the line in points (an empty paragraph leading falls back
// to the previous non-empty line's paragraph, then to 1.2 times the font
// size); `exact` (when given) is 1 for a leading that is not "Auto" or
// "AtLeast".
float dpTLGetLineLeading(DPTLine* line, int* exact);
// The leading for a mode from the natural leading a and the paragraph's
// value b: "Auto" b * a (a when b is not positive), "AtLeast" the larger,
// any other mode b.
float dpTLComputeLeading(const char* mode, float a, float b);
// The height of the line: its leading, or its font size when the leading
// is smaller and not exact; the font size in `fontSize` when given.
float dpTLGetLineHeight(DPTLine* line, float* fontSize);
// The space between the line and the next one beyond what layout gives
// them: the line's start y minus the next line's start y (turned about the
// line's start by minus the line's angle) minus the next line's height and,
// when the line ends its paragraph, its space after (that sum also in
// `height` when given). 0 when either line has more than one char and
// starts with a break char, or a line is missing.
float dpTLMeasureSpaceAfter(DPTLine* line, DPTLine* next, float* height);

// Writes. Each answers 0 or the error code.
//
// Sets the key in the paragraph's dict (found with the break char): an
// equal value already there (also inherited) changes nothing; a shared
// style is first replaced by a local dict of it in the break char; every
// key but "EditCount" marks the paragraph's and the next paragraph's first
// lines for reflow; outside a reflow the old value is offered to the undo
// hooks. A missing dict or char answers the current error code.
int paraDictSetAttr(DPTLine* line, DPDict* dict, DPVisObj* breakChar, const char* key,
                    const DPObj* value);
// paraDictSetAttr on the line's paragraph; the current error code (0 when
// none is recorded) when it has no Para dict.
int dpTLSetParaAttr(DPTLine* line, const char* key, const DPObj* value);
// The same with a real rounded to 1/1000.
int dpTLSetParaReal(DPTLine* line, const char* key, float value);
// The value a real is stored as: (x * 1000 + 0.5, truncated) / 1000.
float dpTLRoundParaReal(float value);
// "Auto" leading to "Exactly" (Leading times the line's font size over the
// galley's text scale) and back; 1 when done, else 0. When the second of
// the two writes fails, the first is undone and the answer is 0.
int dpTLParaLeadingToExact(DPTLine* line);
int dpTLParaLeadingToAuto(DPTLine* line);
// The paragraph's style char (its first line's first char that is no tab,
// bullet or blank) gives its dict "FontName", "Font", "FontSize" and the
// swatches "FSwatch" and "SSwatch" (0 and -1 for Unicode-coded text), each
// written as paraDictSetAttr writes. 0, or the first error code.
int dpTLParaSetFontFromFirstChar(DPTLine* line);
// The colours of the paragraph's catalogue swatches: fill numbered by
// "FSwatch" (0 when missing), stroke by "SSwatch" (-1 when missing). When
// neither is in the catalogue the fill is one-component DeviceGray (black);
// an output whose lookup fails is otherwise left alone. Answers the stroke
// lookup's result (1 found, else 0).
int dpTLGetParaSwatchColours(DPTLine* line, DPColour* fill, DPColour* stroke);
// Indents (x > 0) or outdents the paragraph: a list paragraph changes its
// list level; any other gets StartIndent + x (never below 0); then its tab
// stops but the Bullet stop move by the change. 0 or the error code.
int dpTLParaSetListIndent(DPTLine* line, float x);
// Sets a key in one char's private property dictionary (made with a null
// "Parent" when missing; a shared one replaced by a local one first); an
// equal value changes nothing. 0 or the error code.
int dpTextSetAttr(DPTLine* line, DPVisObj* chr, const char* key, const DPObj* value);
// Dictionary-entry callback (user: the key to set, a C string): the
// entry's dictionary's "StatRecord" buffer of {float value, int32 count}
// records gives the key the value with the largest count (the earliest on
// a tie), as a real; the buffer is freed and "StatRecord" goes.
// Answers 0 (or the error code of the store).
int spaceAfterStatCallback(const char* entryKey, DPObj* entry, void* user);
// The record a StatRecord buffer holds.
struct DPTLStatRecord {
    float value;
    int32_t count;
};

// Through selections. The paragraphs of a selection are those ending from
// the selection's line through the paragraph that holds its end char;
// nothing is done when the end char cannot be found.
//
// A key and value to set on every paragraph.
struct DPTLParaKeyValue {
    const char* key;
    const DPObj* value;
};
// dpTLSetParaAttr on every paragraph that has a Para dict; 0 or the first
// error code.
int dpTLSelectForEachParaLine(DPTLSelection* sel, const DPTLParaKeyValue* keyValue);
// The same with a real (not rounded) / a name.
int dpTLSelectSetParaReal(DPTLSelection* sel, const char* key, float value);
int dpTLSelectSetParaAttr(DPTLSelection* sel, const char* key, const char* name);
// Sets the key in every paragraph from the one holding the selection's line
// (copy-on-write, a dict met twice in a row or already equal skipped),
// journalling each line's reflow outside a reflow; with `relayout`, when a
// dict changed, the paragraphs are laid out again. 0 or the error code.
int dpTLSelectPutParaAttr(DPTLSelection* sel, const char* key, const DPObj* value, int relayout);
// The value all the selection's paragraphs share (borrowed): with a number
// format the values printed with it must read alike, else they must be
// equal; none when they differ or an end is not found.
DPObj* dpTLSelectGetCommonParaAttr(DPTLSelection* sel, const char* key, const char* format);

// Paragraph callback of dpTLSelectEnumParaDicts (user: a DPTLTabRecord):
// adds the stop (dpParaAddTab) and marks the paragraph changed; 0, or the
// current error code when the stop cannot be added.
struct DPTLTabRecord {
    float pos;
    int type;
};
int addTabCallback(DPTLine* line, DPDict* para, void* user);
