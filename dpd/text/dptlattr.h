// Character attributes of text lines, changed and queried through
// selections (dptlselect.h): font (with fall-back fonts and ligature
// letters), family and style, size, char and word spacing, horizontal
// scale, rise, superscript and subscript, underline and strike-through,
// fill and stroke colour, the edit stamp, attribute-dictionary and private
// property entries, the common font and attribute of a selection, the
// visibility of a chain's control characters and translation segments.
//
// Setters that change the text lay the touched lines out again
// (dpTLSelectRelayout) and mark them for reflow; they offer the old state
// to the text-edit undo hooks (dptlundo.h), which keep nothing.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPColour;
struct DPFont;
struct DPStyleNumbering;
struct DPTLSelection;
struct DPTLine;
struct DPVisObj;

// Superscript and subscript chars stand at this share of their size, raised
// (lowered) by half the size of the text around them.
constexpr float DP_TL_SUPERSCRIPT_SCALE = 0.625f;
constexpr float DP_TL_SUPERSCRIPT_RISE = 0.5f;

// What one font switch asks for and reports.
struct DPTLFontSwitch {
    DPFont* font;         // the target font
    int32_t unicodeOnly;  // only chars whose codes are Unicode values switch
    int32_t changed;      // set to 1 when a char got a new font
    uint8_t keepOwn;      // a char no font can draw keeps its own font
};

// A family asked for by name; `chosen` is the last face chosen (kept
// between calls, so that a run of one style looks its face up once).
struct DPTLFamilyRequest {
    DPFont* chosen;
    const char* family;
};

// One char's font switch: the char's codes mapped to the target font when
// it draws the char's first character, else to a fall-back font that does,
// else (keepOwn clear) a ligature's letters when the target draws them all,
// the char staying in the target font; with keepOwn set such a char keeps
// its own font (its codes become Unicode values when that cannot draw it
// either). Control chars and chars without font are left alone. 0 or the
// error code.
int dpTLCharSetFont(DPVisObj* chr, DPTLine* line, int32_t index, DPTLFontSwitch* context);
// Gives the selected chars the font. With `force` every char takes it as it
// stands (no mapping, split or relayout). Else each char is switched as
// above (a failing char is passed over), chars holding several characters
// are split and the lines laid out again. `changed` (may be none) tells
// whether any char got a new font. The selection is stamped with the
// document's edit count. 0.
int dpTLSelectSetFont(DPTLSelection* sel, DPFont* font, int force, int unicodeOnly, int* changed);
int dpTLSelectSetFontEx(DPTLSelection* sel, DPFont* font, int force, int unicodeOnly, int* changed,
                        int keepOwn);
// Gives each selected char the face of the family with the char's own style
// (installed faces first, then the document's fonts). A style the family
// has no face for stops the walk with error 15 "Font Family '%s' not
// available"; the chars switched so far stay switched, split and laid out,
// and the setter answers 15. Else 0.
int dpTLSelectSetFontFamily(DPTLSelection* sel, DPTLFamilyRequest* request, int unicodeOnly,
                            int* changed);
// Bold (0x01) and italic (0x02) within the mask set to the bits: each char
// moves to the face of its family with the wanted style, tried in turn
// among the fonts of that name until one draws the char. Bold with no bold
// face but the face without bold draws the char fake bold; any other style
// no face gives sets `ok` (may be none) to 0. Clearing bold from a fake
// bold char clears the mark. 0.
int dpTLSelectSetStyleFlags(DPDOC* doc, DPTLSelection* sel, int mask, int bits, int* ok);
// 1 when the font, a fall-back font or a ligature's letters in the font
// can show every selected char (spaces always pass), else 0 (the failed
// check's error stays recorded). 0 for no selection or font; 1 when the
// start char is not found.
int dpTLSelectCheckFont(DPTLSelection* sel, DPFont* font);
// A char object holding several characters becomes one object per
// character (the others inserted after it in its font). 0 or the error
// code.
int dpTLSplitCharObject(DPVisObj* chr, DPTLine* line);
int dpTLSelectSplitChars(DPTLSelection* sel);

// Every selected char with a size gets the size (matrix and spacing
// rescaled, a superscript kept at its share). 0.
int dpTLSelectSetFontSize(DPTLSelection* sel, float size);
// Gives one character of the line a new size (matrix and spacing rescaled,
// a superscript kept at its share), marks the page modified and lays the
// character's line out again; nothing for a character whose size is not
// positive. 0.
int dpTextScaleFontSize(DPVisObj* chr, DPTLine* line, float size);
// Char / word spacing of every selected char: `value` thousandths of its
// size (base and applied). `mode` is the reflow mode recorded for the
// edit. 0 or the error code (error 4 when the undo block cannot be had,
// nothing changed).
int dpTLSelectSetCharSpace(DPTLSelection* sel, int mode, float value);
int dpTLSelectSetWordSpace(DPTLSelection* sel, int mode, float value);
// Horizontal scale in percent for every selected char; nothing in a
// document without an undo store. 0 or the error code.
int dpTLSelectSetHorizScale(DPTLSelection* sel, float percent);
// Every selected char but list bullets is raised by `factor` times the
// start char's size; the selection is stamped. 0.
int dpTLSelectSetTextRise(DPTLSelection* sel, float factor);
// Mode 1 superscript, -1 subscript, 0 normal. Earlier marks are undone
// first (the size and rise of the nearest normal char before, else size /
// 0.625 and no rise); then each char takes the size and absolute rise of a
// neighbour already raised the same way (the char before it, else the
// nearest in size to 0.625 of its own within a distance of 1.4), else
// 0.625 of its size and half the start char's size as rise. 0.
int dpTLSelectApplySuperScript(DPTLSelection* sel, int mode);
// Kind 0 underline, 1 strike-through, on or off for every selected char
// that is not a control char (the missing-char placeholder counts). 0 or
// the error code.
int dpTLSelectSetDecoration(DPTLSelection* sel, int kind, int on);
// Fill colour of every selected char (control chars only when they are the
// missing-char placeholder); a colour whose defaultMark is -1 removes the
// fill. `keepKind` keeps the char's colour space (the colour converted).
// 0 or the error code.
int dpTLSelectSetColour(DPTLSelection* sel, const DPColour* colour, int keepKind);
// Stroke colour of every selected non-control char. 0 or the error code.
int dpTLSelectSetStrokeColour(DPTLSelection* sel, const DPColour* colour, int keepKind);
// Removes the fill / the stroke of every selected non-control char that
// has one. 0.
int dpTLSelectResetColour(DPTLSelection* sel);
int dpTLSelectRemoveStrokeColour(DPTLSelection* sel);
// The paragraphs of the selection get "CI" = the document's edit count and
// every selected char that stamp (lines laid out again when `relayout`).
// 0 or the error code.
int dpTLSelectSetCI(DPTLSelection* sel, int relayout);
// An empty value (none, null, an empty name or string, 0, 0.0, false)
// removes the key from the selected chars' attribute dictionaries; any
// other is stored in them (made when missing). Chars share attribute
// dictionaries: before a removal, or a change of "FID", the selected chars
// take one copy of each dictionary between them, so that neither reaches
// chars outside the selection. 0 or the error code.
int dpTLSelectSetAttr(DPTLSelection* sel, const char* key, const DPObj* value);
// The start char's value of the key when every selected char but
// paragraph breaks holds an equal one; else none (borrowed).
DPObj* dpTLSelectGetCommonAttr(DPTLSelection* sel, const char* key);
// Stores the entry in every selected char's private property dictionary. 0
// or the error code.
int dpTLSelectSetLink(DPTLSelection* sel, const char* name, const DPObj* value);
// The start char's font when every selected char but bullets and control
// chars has it (a control start char: its paragraph style's font); none
// with error 29 otherwise. `size` (may be none): the common nominal size
// (within 0.05), -1 with error 29 when sizes differ.
DPFont* dpTLSelectGetCommonFont(DPTLSelection* sel, float* size);
// The common font's name without subset prefix (at most 100 bytes; names
// compared normalised) as a new C string (free); none with error 29 when
// the chars differ. `control` (may be none): 1 when the start char is a
// control char (the name then its paragraph style's font's).
char* dpTLSelectGetCommonFontName(DPTLSelection* sel, int* control);

// With the engine's edit-mark mode on: the chain's control characters are
// filled (render mode 0) and every line of the chain gets render-mode bit
// 0x10 and is marked for reflow. Mode off: nothing.
void dpTLShowControlChars(DPTLine* line);
// Always: the chain's control characters become invisible (render mode 3)
// and every line loses bit 0x10 and is marked for reflow.
void dpTLHideControlChars(DPTLine* line);

// Marks the paragraphs the selection touches as translation segments. From
// the start char's line through the line that ends the paragraph holding
// the end char, each run of lines up to the next one ending in a paragraph
// break (or the chain's end) is taken whole: its chars lose their field id
// and, unless they then still share one, get a new Field style called
// "TRANSEG" whose "Description" is their text (dpFieldPutDescription).
// Error 10 "missing arguments for translateMarkSegments" without a
// selection; error 19 "Cannot reach start/end of selection" when an end is
// not found; else 0 or the error code of the first paragraph that fails
// (the paragraphs before it stay marked).
int translateMarkSegments(DPTLSelection* sel);
// translateMarkSegments numbering its fields through the record
// (dpTLFieldCreateNumbered), for a caller that marks many selections.
int translateMarkSegmentsNumbered(DPTLSelection* sel, DPStyleNumbering* kept);
