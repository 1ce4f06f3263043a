// Making single-character text objects for text lines: a new char copied
// from a neighbouring char (colours, matrix, size and attributes come with
// it), a char made from nothing on a page, and putting a char into a line.
// Control characters (1 end, 10 paragraph break, 13 line break and the
// synthetic space U+E001) are set in the edit-control font; a paragraph
// break or end carries a local copy of its paragraph's style.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPColour;
struct DPFont;
struct DPTLine;
struct DPTLSelection;
struct DPVisObj;

// The char for code c made from the template: c = U+E001 the synthetic
// space; c = -1 a copy of the template (a tab char gives a tab); c above 31
// the font's code for c (the paragraph style's font without one, or with the
// edit-control font), stored as its Unicode value in translate mode; control
// codes in the edit-control font. None on failure.
DPVisObj* dpTLCreateCharObject(DPTLine* line, DPVisObj* tmpl, int32_t c, DPFont* font,
                               const DPColour* fill, const DPColour* stroke);
// The char with glyph code `code` copied from the template in the page's
// object arena (u = -1: the template's own char); `storeUnicode` keeps a
// code below 32 in the given font and flags the char as Unicode text. A
// visible char whose font and template's font differ in being the
// edit-control font takes, without a given fill, the fill colour of the
// paragraph style's "FSwatch" when the catalogue has it, else black. None
// on failure.
DPVisObj* dpTLCopyCharObject(DPTLine* line, DPVisObj* tmpl, int32_t u, DPFont* font,
                             const DPColour* fill, const DPColour* stroke, int32_t code,
                             int storeUnicode);
// Puts the char into the line before `index` (clamped to the count) and
// into the display list beside its neighbours; the char starts where the
// previous one ends (its own origin at index 0). 0 or the error code.
int dpTLInsertCharObject(DPTLine* line, int32_t index, DPVisObj* chr);
// The same for a run of n chars, put in order before `index` with one
// bounds pass: pasting a long stretch costs its length, not its square.
int dpTLInsertCharObjects(DPTLine* line, int32_t index, DPVisObj* const* objs, int32_t n);
// A char of the page made from nothing at (x, y) with size `size`: visible
// chars (u = -1 or above 31) in the font, black; control chars in the
// edit-control font and the invisible colour, a paragraph break or end with
// a copy of the paragraph dictionary. Not in the display list. None on
// failure.
DPVisObj* dpPageNewCharObject(DPPage* page, int32_t u, DPDict* para, DPFont* font, float size,
                              float x, float y);
// The font's code for the Unicode value; in a font with the Symbol or
// ZapfDingbats encoding, the code of the glyph that encoding names for it;
// a space the font lacks gives U+E001; otherwise -1 with error 26 "No such
// character in font".
int32_t dpTLFontCodeForChar(DPFont* font, int32_t u);
// Inserts the char before `index` (clamped; negative does nothing), copied
// from the char whose style applies there (a blank passed over lends its
// decoration and attributes). Control chars take the edit-control font;
// others the given font, else the template's, swapped for a font of the
// chain or the resource pages that shows the char, else the insertion
// font; a font that cannot draw it gives way to a fall-back font, a space
// to U+E001, a ligature to its letters, and as a last resort the char is
// stored as its Unicode value (the missing-characters flag raised). With
// the replace flag straight quotes become typographic ones (straight in
// right-to-left text). Without colours, a template in the control font
// takes the paragraph's swatch colours. The size (when above 0) becomes
// its size and its size before autofit. A chain without chars takes a char
// made from nothing at the line's origin when colours are given, and
// refuses the insert otherwise (error 19 "dpTLInsertChar", nothing
// changed). 0 or the error code.
int dpTLInsertChar(DPTLine* line, int32_t index, int32_t u, DPFont* font, const DPColour* fill,
                   const DPColour* stroke, float size);
// The char a new char at the position copies: the char whose style applies
// there (dpTLGetStyleChar; `lender`, when given, gets the blank passed over,
// whose decoration and attributes the new char takes too), else the last
// char before it in the line or an earlier line that is not in the
// edit-control font, else the chain's first char; none for an empty chain.
DPVisObj* dpTLGetTemplateChar(DPTLine* line, int32_t index, DPVisObj** lender);
// The font for text inserted at the position: walking back through the
// chain, the first char's own font and size (control chars passed over, an
// end char giving its paragraph style's "Font" and "FontSize"); a paragraph
// break or the chain's start gives the paragraph style's, else the
// document's default font. The page's resource equivalent of it; none for
// a negative position. With a selection the position is after its last
// char (none when that char is not in the chain). `size` (may be none) gets
// the size, 0 when unknown.
DPFont* dpTLGetInsertFont(DPTLine* line, int32_t pos, const DPTLSelection* selection, float* size);
// The font to set the char in instead of `font`: `font` itself when it
// needs no swapping for the resource pages, else its resource-page
// equivalent, else the font of a char of the chain (before the line first,
// nearest first, then from the line on) that shows u in a font of the same
// normalised name; else `font`.
DPFont* dpTLFindCharFont(DPTLine* line, DPFont* font, int32_t u);
// Appends the char: a paragraph break or end replaces a control char that
// ends the line (1, 10 or 13); any other char goes before a trailing
// control 10, 13 or 1. 0 or the error code.
int dpTLAppendChar(DPTLine* line, int32_t u);
// The caller's say in line breaking: asked (font, 1, user) whether the font
// may show a hyphen, and (font, 0, user) when no font at a line's end could,
// a non-zero answer then meaning that the caller changed something worth a
// second look. Passed through the layout unchanged; may be none.
typedef int (*DPTLFitProc)(DPFont* font, int flag, void* user);
// Appends a hyphen for a line broken inside a word, in the insertion font
// at the line's end: '-' when that font draws it, else U+00AD; failing
// both, a non-zero answer of `proc` (font, 0, user) has the test made again
// (three times at most); then a fall-back font for U+00AD, else for '-'.
// 0, or error 15 "No Hyphen character in font" when no font gives one.
int dpTLAppendHyphen(DPTLine* line, DPTLFitProc proc, void* user);
