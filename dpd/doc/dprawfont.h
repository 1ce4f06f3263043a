// Raw fonts: the parsed font program of a font record, made on first need
// by the program readers and held by the record until its document goes.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPCFFData;
struct DPFont;
struct DPTrueTypeData;

// Program kinds of a raw font.
enum {
    DP_RAW_TYPE1 = 2,
    DP_RAW_CFF = 3,
    DP_RAW_TYPE3 = 4,
    DP_RAW_TRUETYPE = 5,
    DP_RAW_CID_CFF = 8,
    DP_RAW_CID_TRUETYPE = 16,
    DP_RAW_MULTI = 24,
    DP_RAW_UNIFONT = 32,
};

// The parts of a program the font layer reads; the program readers fill
// them and add their own tables.
struct RawFontStruct {
    uint8_t kind;            // DP_RAW_*
    uint8_t codeNameClass;   // CharStrings names: 0 none, 1 hex, 2 decimal, 4 and 8 rejected
    uint8_t customEncoding;  // CFF Encoding format 1
    uint8_t bestGuess;       // chosen by the best-guess built-in font loader
    DPDict* dict;            // the program's dictionary
    DPDict* charStrings;     // keyed by glyph name
    DPObj* encoding;         // the program's Encoding array (names or nulls)
    int32_t encodingCount;
    const uint16_t* codeTable;  // TrueType: the cmap codes in use
    int32_t codeTableCount;
    char ordering[512];        // CIDSystemInfo Ordering of a CID font's program, or empty
    DPTrueTypeData* trueType;  // TrueType and OpenType programs
    DPCFFData* cff;            // CFF programs
    // The program's bytes for the FreeType face, read once into the
    // document arena.
    const uint8_t* programBytes;
    uint64_t programLength;
    uint8_t systemSubstitute;  // an installed font loaded in place of a missing program
    uint8_t secondSubstitute;  // the substitute loader's second mark
};

// The record's raw font, loading the program on first use; none when no
// program can be loaded.
RawFontStruct* dpFontLoadRawFont(DPFont* font, const char* builtInDir);
// The raw font of the Type 1 font dictionary that a program run defined
// under `name` (in the interpreter's dictionary stack); none with error 35
// when the name holds no dictionary.
RawFontStruct* dpRawFontCreateType1(DPDOC* doc, const char* name);
// The raw font without loading.
RawFontStruct* dpFontGetRawFont(DPFont* font);
// The program's dictionary, or none.
DPDict* dpRawFontGetDict(RawFontStruct* raw);
// Frees the record and its tables; none is allowed.
void dpRawFontFree(RawFontStruct* raw);
// Sets the code-name class of the program's CharStrings names; 0 or an
// error code. Not available yet: error 26, the class stays 0.
int dpRawFontClassifyCharStrings(RawFontStruct* raw);

// Sort comparator (qsort) over records whose first field is an ichar string:
// the strings in ichar order, a missing string after any other.
int compareIStrings(const void* a, const void* b);
