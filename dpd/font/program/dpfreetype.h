// The layer between font records and FreeType: faces made from a font's
// program bytes on the document's library handle, the charmap the PDF font
// kind and encoding ask for, PDF codes to glyph indices, Differences glyph
// names to and from Unicode, the symbol-font tests, glyph bitmaps for the
// rasteriser (plain or stroked, flipped bottom-up, grey levels inverted) and
// glyph advances.
//
// FreeType refusals inside these look-ups are not reported: they answer -1,
// none, or 35 from the charmap choice.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"

struct CharString;
struct DPFont;
struct DPPage;
struct DPVisObj;
struct FT_FaceRec_;
struct FT_LibraryRec_;
struct RawFontStruct;

// Library. dpFtInit and dpFtDone are declared in dpfont.h.
int dpFtCanRenderFile(const char* path);  // always 1
int dpFtCanRender();                      // always 1

// ---------------------------------------------------------------------------
// Faces and charmaps.

// The font's face, made on first need from its program bytes on the
// document's library handle and then held by the record (released with the
// document's fonts, before the arena that holds the bytes). None when the
// font has no raw font or program, or FreeType refuses the program.
FT_FaceRec_* dpFtGlyphDataCreate(DPDOC* doc, DPFont* font);
// The face the record already holds; none for none.
FT_FaceRec_* dpFontGetFtData(DPFont* font);
// FT_Done_Face; none is allowed.
void dpFtFaceFree(FT_FaceRec_* face);
int dpFtGetNumGlyphs(FT_FaceRec_* face);
int dpFtGetNumCharmaps(FT_FaceRec_* face);
// Selects the charmap the raw kind and the font ask for; 0, or 35 when
// FreeType refuses the selection.
int dpFtChooseCharmap(FT_FaceRec_* face, int rawKind, DPFont* font);
// CID TrueType: no charmap; a face with its only charmap current is left;
// otherwise dpFtChooseCharmap.
int dpFtSelectCharmap(FT_FaceRec_* face, int rawKind, DPFont* font);
// Character height size x scale points at 72 dpi, then the text matrix's
// 2x2 part divided by the size as the face's transform; always 0.
int dpFtSetCharSize(FT_FaceRec_* face, const double matrix[4], double size, double scale);

// ---------------------------------------------------------------------------
// Code to glyph.

// -1 for no glyph; the code is taken as 16 bits.
int dpFontCodeToFtGlyph(DPFont* font, FT_FaceRec_* face, int code, int noSpaceTest);
// As dpFontCodeToFtGlyph with the code-0 and identity shortcuts of text.
int dpFontTextCodeToFtGlyph(DPFont* font, FT_FaceRec_* face, int code, int noSpaceTest);
// dpFontTextCodeToFtGlyph on the font's own face.
int dpFontFtCharToGlyph(DPFont* font, int code);
// The glyph of a Unicode value through the face's charmap (then the symbol
// range U+F000 + value); -1 when none or without raw font or face.
int dpFontFtGetGlyphIndex(DPFont* font, int unicode);
// The string whose entries are looked up as glyphs for a text object (a new
// heap CharString, caller frees): by the raw font's kind, the text's codes
// without skip-marked entries, its Unicode values (the codes when it has
// none), or the codes read through the Differences glyph names. The input
// map is off while it is chosen. For CID TrueType a set `*sameAsUnicode` is
// cleared when the result differs from the Unicode values. None without
// font, text or chars, or when memory runs out.
CharString* dpRawFontGetCharGlyph(RawFontStruct* raw, DPFont* font, DPVisObj* text,
                                  FT_FaceRec_* face, int* sameAsUnicode);

// ---------------------------------------------------------------------------
// Differences.

struct DPDiffPair {
    uint32_t code;
    const char* name;  // interned
};

// Builds the sorted pairs of a Differences array once (an existing array is
// kept); 0 or the error code.
int dpTrueTypeApplyDifferencesArray(DPDiffPair** pairs, int32_t* count, int32_t itemCount,
                                    const DPObj* items);
// The font's Differences pairs (built on first use into its charmap data);
// none when the Encoding has no Differences.
const DPDiffPair* dpFontGetDifferencesPairs(DPFont* font, int32_t* count);
// A new CharString (in `arena`) with each code that Differences names
// replaced by the Unicode value of its glyph name; the input itself when a
// name is not in the glyph list (and is no uniXXXX name of a font using
// such names).
CharString* dpFontDifferencesToUnicode(DPFont* font, CharString* codes, KVNChain* arena);
// The Differences code whose glyph name stands for the value; the value
// itself when none.
int dpFontUnicodeToDifferencesCode(DPFont* font, int unicode);

// ---------------------------------------------------------------------------
// Symbol tests (raw fonts loaded on demand; 1 or 0).

int dpFontIsFtSymbolCID(DPFont* font);
int dpFontIsFtSymbolTrueType(DPFont* font);
int dpFontFtHasSymbolCmap(DPDOC* doc, DPFont* font);
// Whether the font's face has a glyph of that name (0 without a face or
// without glyph names).
int dpFontFtHasGlyphName(DPFont* font, const char* name);

// ---------------------------------------------------------------------------
// Rendering and measuring.

// Filled by the rasteriser, completed here.
struct DPFtGlyphRequest {
    uint16_t code;
    int32_t glyph;  // -1 none
    int32_t width, rows, pitch;
    uint8_t stroke;        // outlined text
    int32_t strokeRadius;  // 26.6
    uint8_t mono;          // monochrome bitmap
    uint8_t hinted;        // hinted loading and LCD rendering
    int32_t left, bottom;  // offsets of the bitmap, pixels
};

// The glyph of the request's code rendered on the face (glyph index set in
// the request, -1 and none when there is no glyph); `copy`: a heap copy the
// caller frees, else the slot's buffer.
uint8_t* dpFtGetCharGlyphIndex(DPDOC* doc, DPFont* font, FT_FaceRec_* face, DPFtGlyphRequest* req,
                               int hinting, int copy, int noSpaceTest);
// The glyph of the request's code found by its glyph name in a Type 1 or
// CFF program (the text object's font; codes below 256 whose name the font
// record knows), rendered as dpFtDupCharmap does with the glyph index set in
// the request; none otherwise (the request left as it was).
uint8_t* dpFtGlyphFromGlyphName(DPDOC* doc, DPVisObj* text, FT_FaceRec_* face,
                                DPFtGlyphRequest* req, int hinting, int copy);
// Renders the request's glyph index; none when FreeType refuses.
uint8_t* dpFtDupCharmap(DPDOC* doc, FT_FaceRec_* face, DPFont* font, DPFtGlyphRequest* req,
                        int keepSpaceState, int copy);
// Releases a stroked glyph and puts the slot's own bitmap back.
void dpFtGlyphDataRestore(FT_FaceRec_* face);
// Frees the process's glyph scratch record (engine end, before dpFtDone).
void dpFtScratchFree();
// Flips rows top to bottom in place (whole pitch for monochrome, `width`
// bytes a row otherwise) and inverts grey levels (not monochrome); 0, or
// error 4 when the row buffer cannot be had.
int dpFtFlipBitmap(uint8_t* buffer, int rows, int width, int pitch, int mono);

// The code's horizontal advance in font units, or -1.
int dpFontMeasureGlyph(DPPage* page, DPFont* font, int code);
