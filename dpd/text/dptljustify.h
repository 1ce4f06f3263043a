// Line breaking and justification of one paragraph of text lines: the
// paragraph's chars are gathered into one flat list, cut into words at the
// break opportunities (white space, and ICU's line breaker inside scripts
// that break without spaces), and laid out on candidate lines inside the
// paragraph's galleys; a search weighs squeezing, hyphenating and breaking
// at each word that overflows and keeps the configuration with the lowest
// score; the chosen lines are then written back into the text lines,
// spaced by the paragraph's alignment.
//
// Positions of the candidate lines are in upright galley space: x from the
// galley box's left edge, y a baseline in upright page space.
//
// Also here: the small text-geometry conversions the layout and the tab
// code share (char advances, glyph widths, page distances to and from text
// space). The point mover of the upright frame, dpPageOffsetPoint, lives in
// dptline.h.
#pragma once

#include <cstdint>
#include <limits>

#include "dpd/syntax/dptypes.h"
#include "dpd/text/dptlchar.h"
#include "global/core/kvnmem.h"

struct DPFont;
struct DPMatrix;
struct DPTLine;
struct DPVisObj;
struct JLine;
struct UBreakIterator;

// One char of the paragraph: its Unicode value (0 ends a list), its advance
// in page units with its own spacing, and its object.
struct JCChar {
    uint16_t code;
    float width;
    DPVisObj* obj;
};

// One breakable word: a heap copy of a run of chars ended by an entry of
// code 0; its place in the paragraph's char list; whether a forced line
// break ends it. Words on a line are linked in document order.
struct JWord {
    JCChar* chars;
    int32_t count;
    int32_t start;
    uint8_t lineBreak;
    JWord* next;
};

// The measures of a word (computed from its chars, never stored).
struct JWordMeasure {
    float height;
    float ink;
    float trailing;
    int32_t nonSpaces;
    int32_t spaces;
};

// One line of the best configuration found so far.
struct JBestLine {
    DPVisObj** objs;
    int32_t count;
    float score;
    DPTLine* tline;
};

// The content of a text line saved when the context emptied it: its chars
// and the start point of each char's first glyph.
struct JSavedLine {
    DPTLine* tline;
    DPVisObj** objs;
    float* xy;
    int32_t count;
    // What a failed layout puts back: each char's matrix and applied char
    // and word spacing, the line's start point and baseline.
    DPMatrix* matrices;
    float* spacing;
    float startX, startY, baseline;
};

// One candidate line. A tab segment is a line that follows its owner and
// shares its text line; a plain line is its own owner.
struct JLine {
    float right;
    float x;  // where the natural text of the line ends
    float height;
    float baseline;
    JWord* words;
    JWord* tail;
    int32_t hyphenated;
    double wordRatio;
    double charRatio;
    DPTLine* tline;
    JLine* owner;
    int32_t tabType;  // 0 for a plain line, else the stop's type letter
    float tabPos;
    float left;
    int32_t tabMoved;
    float leaderAdvance;
    float segmentShift;
    JLine* prev;
    JLine* next;
};

// The justification context of one paragraph layout. The entry points make
// it zeroed; a caller of dpTLJustifyParaWith fills the parameter set (the
// first block) and the alignment.
struct JC {
    float minWordRatio;
    float maxWordRatio;
    float minCharRatio;
    float maxCharRatio;
    int32_t maxHyphenLines;
    int32_t minHyphenLength;
    float penalty;
    float lineCost;
    float textIndent;
    float startIndent;
    DPTLFitProc fit;
    void* fitUser;
    DPDict* para;
    const char* leadingMode;
    float leading;
    DPTLine* first;
    JLine* head;
    int32_t startsPara;
    JCChar* chars;
    int32_t count;
    UBreakIterator* breaker;
    uint16_t* text;
    int32_t hyphensLeft;
    JBestLine* best;
    int32_t bestCount;
    int64_t bestConfigDate;
    float bestScore;
    KVNChain* bestArena;
    KVNChain* savedArena;
    JSavedLine* saved;
    int32_t savedCount;
    uint8_t search;
    char align;
    uint8_t fitWidthOverflow;
    uint8_t rtl;
};

// The score of every branch that cannot be laid out, and of a line over the
// hyphen limit. Out of reach of any sum of line scores: a paragraph of many
// short lines can sum past 100000, and read as failed it sent the tab
// branches into a retry per tab (2^lines).
constexpr float kJCFail = std::numeric_limits<float>::infinity();

// Paragraph layout entries. Each lays out the paragraph that holds *line
// and on success sets *line to the text line that ends the paragraph (none
// at the chain's end); answers 0 or the error code. A paragraph without
// chars is left as it is and answers 0.
//
// Under an alignment code ('F' Justify, 'A' JustifyAll, 'f' JustifyRight,
// 'C' Center, 'L' Start, 'R' End; any other leaves the parameters zero).
int dpTLJustifyPara(DPTLine** line, DPTLFitProc fit, void* user, int align);
// With a context whose parameter set and alignment the caller filled.
int dpTLJustifyParaWith(JC* jc, DPTLine** line);
int dpTLAlignParaStart(DPTLine** line, DPTLFitProc fit, void* user);
int dpTLAlignParaEnd(DPTLine** line, DPTLFitProc fit, void* user);
int dpTLAlignParaCenter(DPTLine** line, DPTLFitProc fit, void* user);

// Gives each paragraph or line break that ends a line from this one through
// the paragraph's end the largest nominal size of its line's other chars
// (list bullets left out). The line that ends the paragraph, or none.
DPTLine* dpTLSizeBreakChars(DPTLine* line);

// Pieces of the layout: the context built, searched and applied.
//
// Zeroes the context and fills the parameter set of the alignment, the
// list-layout override, the line cost and the starting best score.
void jcFillParams(JC* jc, int align);
// Builds the context from the paragraph that starts at the line, searches
// and writes the chosen lines back; 0 or the error code. A layout that
// fails puts every char back into its line.
int createJCFromTLine(JC* jc, DPTLine* first);
// The search from a char index on a line; kJCFail when nothing fits. The
// chosen lines stay linked from the context's head line.
float justifyFrom(JC* jc, int32_t index, JLine* line);
// Closes the line and goes on with the word on the line below.
float breakJLine(JC* jc, JLine* line, int32_t index, const JWord* word);
// Score of one line; the running hyphen count and the penalty carried from
// empty lines, both 0 for the first line, are updated.
float scoreJLine(JC* jc, JLine* line, int32_t* hyphens, float* carried);
float scoreJConfig(JC* jc);
// Fits the line's words to its width: 1 on success; the residual, the
// extra per char gap and per space when asked; both ratios written into
// the line.
int fitJLine(JC* jc, JLine* line, float* residual, float* perGap, float* perSpace);
// The measures of a word (chars ended by code 0).
void jcMeasureWord(JC* jc, const JCChar* chars, JWordMeasure* out);
void freeJC(JC* jc);
// Spacing of a laid-out text line: spread to fill the candidate line;
// aligned to its end (divisor 1) or centre (2); own spacing given back.
void applyJLineSpacing(JC* jc, JLine* line);
void alignJLine(float textIndent, int rtl, JLine* line, int divisor);
void resetJSpacing(DPVisObj** chars, int32_t count);
// 1 when the chars differ from the saved copy (none counts as changed).
int jcLineChanged(DPVisObj** chars, int32_t count, const JSavedLine* saved);

// Text geometry. Each answers 0 for an object without a font or matrix.
//
// The page-space advance of one char of the object: its glyph width (the
// cluster advance of a shaped object) plus the extra spacing (and the
// object's own word spacing for a space), along the object's baseline.
float dpTextGetCharAdvance(DPVisObj* text, DPFont* font, int code, float extra);
// The page-space width of the glyph without spacing.
float dpTextGetGlyphWidth(DPVisObj* text, int code);
// A signed page distance along the object's baseline in its text space,
// and back.
float dpTextFromPageDistance(DPVisObj* text, float distance);
float dpTextToPageDistance(DPVisObj* text, float distance);
