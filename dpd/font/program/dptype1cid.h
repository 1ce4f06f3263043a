// CID-keyed CFF programs (CIDFontType0C) written from a CFF program read by
// dptype1cload.h: chosen glyphs become CIDs equal to their character codes,
// each charstring copied unchanged, the global and local subroutines and
// the Private values carried over, and a new header, Name, Top DICT,
// String, charset, FDSelect and FDArray written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dpd/syntax/dptypes.h"

struct DPFont;
struct DPType1cFont;

// One glyph of the new program, in output order.
struct DPCFFGlyphEntry {
    uint16_t cid;
    const std::string* charString;  // borrowed from the loaded program
    int32_t width;
    int32_t glyph;  // glyph index in the source (its FDSelect entry)
};

// An INDEX to be written: its elements' bytes.
struct DPCFFIndexSpec {
    std::vector<std::string> items;
};

// The serialised sections in output order.
struct DPCFFWriteData {
    std::string header, names, topDict, strings, globalSubrs, charset, fdSelect, charStrings,
        fdArray;
    std::vector<std::string> privates;  // each Private DICT followed by its local Subrs INDEX
};

// Serialises an INDEX: count, the offset size the data length needs,
// offsets, data; an empty INDEX is the two bytes 0 0. 0, or error 19 when
// the INDEX has more than 65535 elements.
int dpCFFWriteIndex(const DPCFFIndexSpec& spec, std::string* out);
// Operator 29 and four big-endian bytes.
void dpCFFWriteDictInt32(int32_t value, std::string* out);
// 28 with 16 bits for -32768 to 32767, else 29 with 32 bits.
void dpCFFWriteDictInt(int32_t value, std::string* out);
// Operator 30 and the nibbles of the value's "%g" text, ended by f.
void dpCFFWriteDictReal(double value, std::string* out);
// The first element, then each one minus the previous, as DICT integers.
void dpCFFWriteDictDeltaInts(int32_t count, const int32_t* values, std::string* out);
void dpCFFWriteDataFree(DPCFFWriteData* data);

// The new program's bytes for the glyphs (CID 0 first when present), named
// `fontName`; `scale` is the loader's. 0 or the error code (error 35 "Unable
// to parse font" for a glyph without a charstring, error 15 when no font
// dictionary is written).
int dpFontWriteCIDFontBuffer(DPType1cFont* font, const char* fontName,
                             const std::vector<DPCFFGlyphEntry>& glyphs, std::string* out);

// The font's FontFile3 program (`stream`) rewritten as a CIDFontType0C
// program in a new stream of the document, for the codes given (none: every
// code 0 to 255 the font shows); each code becomes the CID of its glyph.
// With `defaultWidth` -1 and a CID font dictionary, its W array is made from
// the widths. `bbox` receives the source FontBBox (left, bottom, right,
// top) and `scale` the loader's scale when given. `fontFilePath` is
// accepted for the caller's OpenType file and not needed: widths come from
// the font record. None with the error recorded.
DPStream* dpFontConvertToType1CID(DPDOC* doc, DPFont* font, DPStream* stream,
                                  const char* fontFilePath, DPDict* cidFont, float* bbox,
                                  double* scale, const int32_t* codes, int32_t count,
                                  int32_t defaultWidth);
