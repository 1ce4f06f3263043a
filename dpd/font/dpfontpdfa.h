// The font entries PDF/A asks for: a CIDSet stream in the descriptor of an
// embedded CID font, a CIDToGIDMap on CIDFontType2 fonts and a CharSet
// string in the descriptor of a Type 1 or CFF font, added for the fonts
// the pages' text uses before a PDF/A save (dpDocConvertFontsToPDFA, in
// dpfont.h).
//
// And the font pass of a PDF/A conversion (dpfontpdfa_embed.cpp): every
// font that draws text embedded and agreeing with its dictionary. A font
// whose program came from disk is replaced by an embedded installed font,
// the default font or the OpenType twin of a built-in Type 1 font, and its
// text re-encoded; TrueType fonts become symbolic and are rebuilt when
// their character maps or widths disagree with the dictionary; Type 1 and
// CFF fonts get a CharSet; CID-keyed CFF fonts get W rebuilt from their
// glyphs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPFont;
struct DPVisObj;

// Stores the bytes as a new compressed stream under /CIDSet in the
// descriptor of the font's first descendant. 0, or the error code (no
// descendant or descriptor: the current error, else 16).
int dpCIDFontAddCIDSetStreamToDescriptor(DPDOC* doc, DPFont* font, const uint8_t* bytes,
                                         size_t length);
// The two fonts' names (dpFontGetName, 100 bytes) compared without letter
// case: below, at or above 0.
int dpFontNameCompare(DPFont* a, DPFont* b);
// -1 when a < b, else 1 (equal values compare as greater).
int cmpUInt16(uint16_t a, uint16_t b);

// The CIDSet bits of a set of CIDs: one bit per CID, most significant bit
// first in each byte, as many bytes as the largest CID needs.
void dpCIDSetBits(const uint16_t* cids, size_t count, uint8_t** bytes, size_t* length);
// "/name" for every glyph name of the program's CharStrings but ".notdef",
// in byte order of the names; a new string (free), none for no program.
char* dpFontProgramCharSetAlloc(DPFont* font);

// The error of a font pass that finds no font to embed for a text.
enum { DP_ERR_UNEMBED_FONT = 50 };

// Makes the font of one text object fit for PDF/A. `widget` and
// `resources` are the widget dictionary and its appearance's Resources
// when the text is a widget appearance's, else both none (page or
// form-field text). A replaced font gives the text its new font and codes
// and marks the page modified. 0 when done or nothing was needed; 50
// "unable to unembed font for PDF/A conversion" when no replacement font
// is found or the replacement cannot show a character of the text; 10
// without a page; else the error of the step that failed (a font program
// that does not load: that error, nothing changed).
int makeEmbeddedFontPDFACompatible(DPPage* page, DPVisObj* text, DPDict* widget, DPDict* resources);

// Called by dpDocMakeFontsPDFACompatible for every font it changed: the
// font's name and what was done ("replaced by NimbusMonoPS-Regular",
// "CharSet added", ...).
typedef void (*DPPDFAFontNote)(const char* font, const char* change, void* user);

// The font pass over every text object of every page (forms and groups
// included): first every font's program is loaded, so that a program that
// does not load ends the pass with its error before anything changed; then
// each text object goes through makeEmbeddedFontPDFACompatible; last, a
// font resource of a page (or of a form its resources hold) that embeds no
// program and that no text of the page draws is pointed at the font's
// replacement, unless its Font dictionary is also one that a tiling
// pattern, a Type 3 font or an annotation appearance shows text through
// (that text is not re-encoded: the resource keeps its font and the note
// says so). Pages whose
// text changed stay loaded with the edit and are written from their display
// lists at the next save. The document's OpenType font list is freed at the
// end. 0 or the first error.
int dpDocMakeFontsPDFACompatible(DPDOC* doc, DPPDFAFontNote note, void* user);

// The OpenType twin of a font whose program is a built-in Type 1 file
// (program source 2): the "*.otf" file of the built-in fonts directory
// whose name is the program file's with ".pfb" (or ".t1") made ".otf",
// loaded as a new embedded font of the document. None otherwise.
DPFont* loadOpenTypeTwinFont(DPDOC* doc, DPFont* font);
// Frees the document's list of the built-in OpenType files (built by
// loadOpenTypeTwinFont on first use and kept, by the document's serial
// number, until this call).
void dpDocFreePDFAFontList(DPDOC* doc);
// 1 when the font descriptor's Flags has the Symbolic bit (4); 0 otherwise
// and for no document.
int dpFontIsSymbolic(DPDOC* doc, DPFont* font);
// Dictionary-enumeration callback: appends "/" and the key to the KVNBuff
// `buffer`; 0, or error 4 when the buffer cannot grow.
int appendCharSetName(const char* key, DPObj* value, void* buffer);
