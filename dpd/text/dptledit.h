// Deleting single characters from text lines: the delete with its paragraph
// and caret handling, over dpTLRemoveChar. Inserting goes through
// dpTLInsertChar (dptlchar.h); its word-gap path (U+0020) is what pasting a
// copied stretch needs at a wrapped line end.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct DPColour;
struct DPFont;
struct DPTLine;
struct DPVisObj;

// The font decision of word gaps, kept across the gaps of one paste so that
// each gap after the first costs no search of the chain: the font asked
// for, the font it led to and how the gap is made there.
struct DPTLGapMemo {
    DPFont* asked = nullptr;
    DPFont* font = nullptr;
    int32_t code = 0;               // 32, U+E001, or -1: a copy of `synthetic`
    DPVisObj* synthetic = nullptr;  // a U+E001 char of the chain to copy
    bool valid = false;
};

// The char a word gap (U+0020) inserted before `index` becomes, made but
// not put into the line: copied from the template (and taking the
// decoration and attributes of `lender`, a blank passed over, when given),
// in the given font or the template's, swapped for a font of the chain or
// the resource pages that shows a space, else the insertion font. A font
// that maps the space but draws nothing gives way to a copy of a U+E001
// char of the chain, else to a fall-back font, else the gap is U+E001; a
// font without a space takes a fall-back font or U+E001. The template's
// applied spacing becomes 0; a size above 0 becomes the gap's size. `memo`
// (may be none) carries the font decision from gap to gap. None on
// failure.
DPVisObj* dpTLMakeWordGap(DPTLine* line, int32_t index, DPVisObj* tmpl, DPVisObj* lender,
                          DPFont* font, const DPColour* fill, const DPColour* stroke, float size,
                          DPTLGapMemo* memo);
// Inserts a word gap before `index` (clamped) with the template
// dpTLGetTemplateChar gives there, journalling the insert outside a
// reflow. 0 or the error code (an empty chain has no template: error 3).
int dpTLInsertWordGap(DPTLine* line, int32_t index, DPFont* font, const DPColour* fill,
                      const DPColour* stroke, float size);

// Deletes character `index` of the line. The index equal to the count, or
// negative, does nothing; above the count: error 19 "dpTLDeleteChar". The
// paragraph end that closes the line (a control 1 or 10 as its last char)
// is kept while no later line of the chain has characters; deleting a
// paragraph break joins the two paragraphs under this paragraph's Para
// dict, which the next paragraph's break char takes over (not when the
// break stood alone on its line after a paragraph break or at the chain's
// start), and that paragraph's list is applied again. A caret on the char
// moves to the line's new last char (staying after it) when it stood after
// the char, else to the next char (after it when that ends its line; the
// char before when there is none). 0 or the error code.
int dpTLDeleteChar(DPTLine* line, int32_t index);

// Appends a synthetic space (U+E001) ahead of a word that goes on the line
// (before a trailing paragraph break, line break or end char). It keeps the
// attributes of the char it was copied from only when `word` (may be none)
// has the same attributes as the char that ended the text so far (the
// char the gap follows, else the last text char of an earlier line, else
// the chain's first char). A line of vertical text gets nothing. 0 or the error
// code.
int dpTLAddWord(DPTLine* line, DPVisObj* word);
// 1 when every char of the text (zero-terminated UTF-16) above U+0020 other
// than U+E001 can be set at the position: drawn by `font` (none: the
// insertion font there), or by a fall-back font, or, for a ligature, as
// letters the font draws. Else 0 with the first char that cannot in
// `missing` (may be none); 0 as well when there is no font at all.
int dpTLCheckCharsAvailable(DPTLine* line, int32_t index, const ichar* text, DPFont* font,
                            int32_t* missing);
