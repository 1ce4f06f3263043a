// CFF font programs (Type1C, CIDFontType0C, OpenType with CFF outlines) as
// raw fonts: the Top, FontInfo and Private dictionaries, CharStrings by
// glyph name or CID, the Encoding, global and local subroutines (local ones
// located now and read on first use), and for CID-keyed fonts the font
// dictionaries (read on first use) and FDSelect.
//
// Programs are hostile input: every INDEX count and offset, the Private
// offset and size, charset ranges and FDSelect values are checked against
// the program's bytes before they size a buffer or a read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dpd/font/program/dpfontbytes.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dptypes.h"

struct DPFont;
struct RawFontStruct;

// A run of bytes of the program: its position and length.
struct DPCFFSpan {
    uint32_t pos;
    uint32_t len;
};

// One FDArray element of a CID-keyed font.
struct DPCFFFontDict {
    DPDict* dict = nullptr;  // read on first use
    std::vector<DPCFFSpan> subrs;
    DPCFFSpan data{};  // its DICT
    bool loaded = false;
};

// The values the Top DICT reader records: string indexes (SID - 391) and
// offsets; -1 when absent.
struct DPCFFTopInfo {
    int32_t version = -1, notice = -1, copyright = -1, fullName = -1, familyName = -1, weight = -1;
    int32_t charset = -1, encoding = -1, charStrings = -1, privateSize = -1, privateOffset = -1;
    int32_t syntheticBase = -1, postScript = -1, baseFontName = -1, registry = -1, ordering = -1;
    int32_t cidCount = -1, uidBase = -1, fdArray = -1, fdSelect = -1, fontName = -1;
    int32_t subrs = -1;  // Private DICT
    bool ros = false;
};

struct DPCFFData {
    std::vector<uint8_t> program;
    bool cidKeyed = false;
    uint8_t paint = 1;           // 0 when PaintType is 2
    uint8_t customEncoding = 0;  // the Encoding is in format 1
    DPDict* top = nullptr;
    DPDict* fontInfo = nullptr;
    DPDict* priv = nullptr;
    DPDict* charStrings = nullptr;
    DPArray* encoding = nullptr;  // 256 names (simple fonts)
    int32_t glyphCount = 0;
    std::vector<int32_t> charset;    // SID (simple) or CID (CID-keyed) by glyph; -1 none
    std::vector<std::string> names;  // glyph names by glyph (simple fonts)
    std::vector<DPCFFSpan> localSubrs;
    std::vector<DPCFFFontDict> fontDicts;
    std::vector<uint8_t> fdSelect;
    int32_t currentFD = 0;
    std::vector<std::string> strings;  // the String INDEX
};

// ---------------------------------------------------------------------------
// Readers over bytes (a bare CFF program, or an OpenType font starting
// "OTTO" whose "CFF " table is read in its place).

// Parses the program into new CFF data whose dictionaries and strings live
// in the document; none with the error recorded (11 for an offset size
// outside 1 to 4, 36 for other damage). `wanted` is the PDF font's name (or
// none): the font of the Name INDEX that matches it is read.
DPCFFData* dpCFFParse(DPDOC* doc, const uint8_t* data, size_t length, const char* wanted);
void dpCFFDataFree(DPCFFData* cff);
// A raw font (kind 3) from a program in memory; none on failure.
RawFontStruct* dpType1CRawFontFromData(DPDOC* doc, const uint8_t* data, size_t length,
                                       const char* wanted);
// A raw font from the descriptor's FontFile3 stream; none on failure or
// when the font has no BaseFont.
RawFontStruct* dpType1CRawFontCreate(DPDOC* doc, DPFont* font, DPDict* descriptor);

// A DICT converted into a new dictionary: mode 0 a Top or font DICT (with
// its FontInfo sub-dictionary), mode 1 a Private DICT; none when it is
// malformed or an operator has more than 200 operands.
DPDict* dpType1CReadDict(DPDOC* doc, const char* fontName, const uint8_t* data, size_t length,
                         DPCFFTopInfo* info, int mode);
// A DICT operand: an integer, or a real.
struct DPCFFOperand {
    bool real;
    int32_t i;
    float r;
    float value() const { return real ? r : float(i); }
    // A real outside the integers (or not a number) reads as 0.
    int32_t integer() const { return real ? toInt(r) : i; }
    static int32_t toInt(double v) {
        return v > -2147483648.0 && v < 2147483648.0 ? int32_t(v) : 0;
    }
};
// Walks a DICT: each operator (0 to 21, or 0x0C00 with the second byte of an
// escape) goes to `apply` with the operands before it. Reserved bytes are
// skipped; a token cut short ends the walk. 0, the first error `apply`
// returns, or a parse error for more operands than any operator takes.
using DPCFFDictApply = int (*)(void* ctx, int op, const DPCFFOperand* ops, int n);
int dpCFFDictWalk(const uint8_t* data, size_t length, DPCFFDictApply apply, void* ctx);
// Puts an array of the operands under the key: reals, or integers; with
// `delta` each element is the sum of the operands so far. 0 or the error
// code.
int dpCFFPutNumbers(DPDOC* doc, DPDict* dict, const char* key, const DPCFFOperand* ops, int n,
                    bool delta, bool integer);
// The charset at `offset` (0, 1, 2: the predefined ones): SID (or CID) by
// glyph, glyph 0 being 0 and glyphs it does not reach -1. 0 or the error
// code (36 for data past the end or an unknown format).
int dpCFFReadCharset(const DPFontBytes& b, int32_t offset, int32_t glyphCount,
                     std::vector<int32_t>* charset);
// Puts the Private defaults.
int dpType1CPrivateDefaults(DPDict* dict);
// The bias of a subroutine count: 107, 1131 or 32768.
int dpCFFSubrBias(int32_t count);
// The font dictionary of an FDArray element, read with its Private
// dictionary on first use; none on failure.
DPDict* dpType1CLoadFontDict(DPDOC* doc, DPCFFData* cff, int32_t index);
// A local subroutine's bytes as a string object in the document (of the
// current font dictionary of a CID-keyed font); none when it has none.
DPSTRING* dpType1CLoadSubr(DPDOC* doc, DPCFFData* cff, int32_t number);
// The glyph name of a glyph from its SID, none when it has none.
const char* dpType1CGlyphName(const DPCFFData* cff, int32_t glyph);
// The glyph index of a CID of a CID-keyed font, -1 when absent.
int dpCFFGetGlyphIndex(const RawFontStruct* raw, int32_t cid);
// True when the font's raw font has kind 2 or 3.
bool dpFontIsType1Kind(DPFont* font);
