// A CFF program read completely into memory for rewriting: every string,
// global and local subroutine, charstring, the charset, the encoding, the
// FDSelect map and every font and Private dictionary, kept as copies that
// the CID-keyed program writer (dptype1cid.h) puts together again. Nothing
// is read lazily and no raw font is made.
//
// Programs are hostile input: every count, offset and size is checked
// against the program's bytes before it sizes a buffer or a read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dpd/font/program/dpfontbytes.h"
#include "dpd/syntax/dptypes.h"

struct DPFont;

// One font dictionary of the program and whether it is the simple font's
// own Top dictionary.
struct DPType1cFontDict {
    DPDict* dict = nullptr;
    int32_t isTop = 0;
};

// The local subroutines of one font dictionary.
struct DPType1cSubrs {
    std::vector<std::string> subrs;
    int32_t offSize = 0;
};

struct DPType1cFont {
    int32_t headerOffSize = 0;
    std::vector<std::string> names;  // the Name INDEX
    int32_t nameOffSize = 0;
    int32_t chosen = 0;  // the font of the Name INDEX that was read
    DPDict* top = nullptr;
    int32_t topOffSize = 0;
    std::vector<std::string> strings;  // the String INDEX
    int32_t stringOffSize = 0;
    std::vector<std::string> globalSubrs;
    int32_t globalSubrOffSize = 0;
    int32_t glyphCount = 0;
    int32_t encodingKind = 0;       // 0 standard, 1 expert, 2 custom
    std::vector<int32_t> encoding;  // custom: glyph index by code (256), 0 none
    std::vector<int32_t> charset;   // SID or CID by glyph index; glyph 0 is 0, -1 none
    std::vector<std::string> charStrings;
    int32_t charStringOffSize = 0;
    std::vector<DPType1cFontDict> fontDicts;
    std::vector<DPDict*> privates;          // one per font dictionary
    int32_t converted = 0;                  // set by the converter
    std::vector<DPType1cSubrs> localSubrs;  // one per font dictionary
    std::vector<uint8_t> fdSelect;          // font dictionary by glyph index
    double scale = 1;
    bool cidKeyed = false;  // the Top DICT has ROS
};

// The program in the stream, read for the font (its BaseFont chooses the
// font of the Name INDEX). None, with the error recorded: no BaseFont, an
// unreadable stream, offset sizes outside 1 to 4 (error 11 "Offsize invalid
// for ..."), inconsistent offsets (error 19 "OffsetArray values
// inconsistent"), data past the end (error 36), an FDSelect naming a font
// dictionary the program lacks (error 36). The caller frees the record.
DPType1cFont* dpType1cLoadFontFile(DPDOC* doc, DPStream* stream, DPFont* font);
// The same over bytes in memory; `baseFont` chooses the font, `font` (or
// none) tells whether the program is a simple Type 1 or CFF font's (its raw
// font's kind) and gives that font's Top dictionary.
DPType1cFont* dpType1cLoadFontData(DPDOC* doc, const uint8_t* data, size_t length,
                                   const char* baseFont, DPFont* font);
void dpType1cFontFree(DPType1cFont* font);

// A DICT converted into a new dictionary of the document: mode 0 a Top
// DICT with the Top defaults, 1 a Private DICT with the Private defaults,
// 2 a font DICT without defaults. None when an operator has more than 200
// operands or memory runs out.
DPDict* dpType1cReadDict(DPDOC* doc, const uint8_t* data, size_t length, int mode);
// Puts the ten Private defaults.
int dpType1cPrivateDefaults(DPDict* dict);
// `count` big-endian offsets of `offSize` bytes (1 to 4) at `at`; 0 or the
// error code.
int dpType1cReadOffsets(const DPFontBytes& b, uint64_t at, uint32_t count, int offSize,
                        std::vector<uint32_t>* out);
// The Private dictionary at `offset` (`size` bytes) and the local
// subroutines its Subrs names, read into `subrs`; none on failure.
DPDict* dpType1cLoadPrivateAndSubrs(DPDOC* doc, const DPFontBytes& b, int64_t offset, int64_t size,
                                    DPType1cSubrs* subrs);
// The FDSelect array of the font (formats 0 and 3); 0 when the Top
// dictionary has no FDSelect, else 0 or the error code.
int dpType1cLoadFDSelect(const DPFontBytes& b, DPType1cFont* font);
