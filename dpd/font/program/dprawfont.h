// Raw fonts: the parsed font program of a font record, made on first need
// by the program readers and held by the record until its document goes.
#pragma once

#include <cstddef>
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
    uint8_t systemSubstitute;  // the program came from outside the document (a substitute)
    uint8_t secondSubstitute;  // the substitute loader's second mark
    // Type 1 programs run by the interpreter.
    DPDict* privateDict;  // the program's Private dictionary, or none
    int32_t uniqueID;     // meaningful only with hasUniqueID
    uint8_t hasUniqueID;
    uint8_t filled;  // 1 unless PaintType is 2 (stroked outlines)
    // dpRawFontEncodingIsEmpty's answer, once known.
    uint8_t encodingEmptyKnown;
    uint8_t encodingEmpty;
};

// The record's raw font, loading the program on first use and caching it on
// the font, on the program stream (RawFont, then RawFont2 for a second kind)
// and, for Type 1, in the interpreter's font directory; fonts sharing a
// program share the record. A font without a usable program gets a
// substitute (marked systemSubstitute). None, with the reason in the error
// slot, when no program loads or its FreeType glyph data cannot be made (the
// record then stays on the font). `builtInDir` is passed on to the
// substitute look-up.
RawFontStruct* dpFontLoadRawFont(DPFont* font, const char* builtInDir);
// The Type 1 path: the descriptor's FontFile program run once per program
// stream, else a substitute found by name.
RawFontStruct* dpFontLoadType1RawFont(DPDOC* doc, DPFont* font, const char* name,
                                      DPDict* descriptor, const char* builtInDir);
// Runs the descriptor's FontFile program of the font's dictionary through the
// document's interpreter; 0 or the error code.
int rawFontRunType1Program(DPDOC* doc, DPFont* font);
// Runs a Type 1 program (cleartext part, binary eexec part with or without
// its PFB segment header) held in memory and builds the record of the font
// it defines, kept in the interpreter's font directory under `name` (a
// second call with the same name answers the same record). For programs
// from files, such as the built-in fonts. None with the error recorded.
RawFontStruct* dpRawFontLoadType1Data(DPDOC* doc, const uint8_t* data, size_t length,
                                      const char* name);
// The raw font of the Type 1 font dictionary that a program run defined
// under `name` (in the interpreter's dictionary stack); none with error 35
// "Expected Dictionary for /'%s' %s" when the name holds no dictionary.
RawFontStruct* dpRawFontCreateType1(DPDOC* doc, const char* name);
// The raw font without loading.
RawFontStruct* dpFontGetRawFont(DPFont* font);
// The program's dictionary, or none.
DPDict* dpRawFontGetDict(RawFontStruct* raw);
// UniqueID of the program, -1 when it has none or for no record.
int32_t dpRawFontGetUniqueID(const RawFontStruct* raw);
// The kind (DP_RAW_*), -1 for no record.
int dpRawFontGetType(const RawFontStruct* raw);
// Frees the record and what it owns by kind; none is allowed. A UniFont
// record (kind 32) belongs to the document's UniFont and is left alone.
void dpRawFontFree(RawFontStruct* raw);
// Sets the code-name class of the program's CharStrings names: 0 ordinary
// names, 1 hexadecimal code names (C1F), 2 decimal ones (C65), 4 and 8 such
// names with a code outside 24-255 (rejected as codes). Always 0.
int dpRawFontClassifyCharStrings(RawFontStruct* raw);
// The embedded program stream of a font dictionary: the descriptor's
// FontFile2, else FontFile3, else FontFile; for a Type 0 font with exactly
// one descendant, the descendant's. None when there is none.
DPStream* dpFontGetFontFileStream(DPDOC* doc, DPDict* fontDict);
// Removes the raw fonts cached on the font's program stream.
void dpFontRemoveRawFont(DPDOC* doc, DPFont* font);

// Interpreter operators of Type 1 programs: WMode (pushes the name /WMode),
// StandardEncoding (pushes the Standard encoding's 256 glyph names), eexec
// (goes on in the decrypted part of the current file) and closefile (leaves
// it). Installed by dpRawFontRegisterOperators at start-up.
int rawFontOpWMode(DPParseContext* ctx);
int rawFontOpStandardEncoding(DPParseContext* ctx);
int rawFontOpEexec(DPParseContext* ctx);
int rawFontOpCloseFile(DPParseContext* ctx);
int dpRawFontRegisterOperators();

// Sort comparator (qsort) over records whose first field is an ichar string:
// the strings in ichar order, a missing string after any other.
int compareIStrings(const void* a, const void* b);
