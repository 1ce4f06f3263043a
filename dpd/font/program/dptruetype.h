// TrueType and OpenType font programs: the reader that turns a program into
// the TrueType data of a raw font (table directory, head, maxp, cmap, loca,
// glyf offsets, hhea, hmtx, post names), the code-to-glyph look-ups over
// those tables, the name and glyph-count readers of font files, and the
// extraction of the "CFF " table of OpenType fonts with CFF outlines.
//
// Programs are hostile input: every count, offset and size read from one is
// checked against the program's bytes before it sizes a buffer or a read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"

struct DPFeed;
struct DPFont;
struct DPStream;
struct RawFontStruct;

// Table offsets above this are refused (the table counts as unreadable).
constexpr uint32_t kDpTTMaxTableOffset = 104857600;

struct DPTTTable {
    char tag[5];
    uint32_t checksum;
    uint32_t offset;
    uint32_t length;
};

struct DPTTCmapRecord {
    uint8_t platform;  // low byte of the platform ID
    uint8_t encoding;  // low byte of the encoding ID
    uint8_t tried;
    uint32_t offset;  // of the subtable from the start of cmap
};

struct DPTTSubHeader {
    uint16_t firstCode;
    uint16_t entryCount;
    int16_t idDelta;
    uint16_t idRangeOffset;
};

struct DPTTMetric {
    float advance;  // 1000ths of an em
    float lsb;
};

// A component of a compound glyph.
struct DPTTComponent {
    uint16_t glyph;
    uint8_t xyValues;      // ARGS_ARE_XY_VALUES: the arguments are an offset
    uint8_t scaledOffset;  // SCALED_COMPONENT_OFFSET: the offset goes through the matrix
    int32_t arg1, arg2;    // parent and child point, without ARGS_ARE_XY_VALUES
    float dx, dy;          // the offset (1000ths of an em), with it
    float a, b, c, d;      // identity when the component gives no scale
};

// A glyph of glyf, read on first use: the differences of its points from
// the previous point (the first from 0) in 1000ths of an em, or its
// components.
struct DPTTGlyph {
    uint8_t parsed = 0;
    uint8_t failed = 0;  // the data were damaged: the glyph has no outline
    uint8_t componentCount = 0;
    uint16_t pointCount = 0;
    int16_t xMin = 0;  // of the glyph's header, font units
    std::vector<float> x, y;
    std::vector<uint8_t> onCurve, contourEnd;
    std::vector<DPTTComponent> components;
};

// The TrueType data of a raw font.
struct DPTrueTypeData {
    // head
    float version = 0, fontRevision = 0;
    int16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    float scale = 1;  // unitsPerEm / 1000
    int16_t indexToLocFormat = 0;
    std::vector<DPTTTable> tables;
    int32_t glyphCount = 0;
    // cmap: the records (at most 100) and the selected subtable
    std::vector<DPTTCmapRecord> cmapRecords;
    int32_t platform = -1, encoding = -1, format = -1;
    std::vector<uint16_t> direct;  // formats 0, 6, 12: glyph id by code
    // format 4
    int32_t segCount = 0;
    std::vector<uint16_t> endCount, startCount, rangeArray;  // idRangeOffset + glyphIdArray
    std::vector<int16_t> idDelta;
    std::vector<uint32_t> codes;  // every code the segments cover, in segment order
    // format 2
    uint16_t subHeaderKeys[256] = {};
    std::vector<DPTTSubHeader> subHeaders;
    std::vector<uint16_t> glyphIndexArray;
    // loca and glyf
    std::vector<int32_t> loca;           // glyph record index from 1, or -1 (no outline)
    std::vector<int32_t> locaCopy;       // the same, as made
    std::vector<uint32_t> glyphOffsets;  // absolute offset of each glyph's data
    int32_t glyphRecordCount = 0;
    std::vector<DPTTGlyph> glyphs;  // by glyph record index - 1, sized on first use
    // hhea and hmtx
    int32_t numberOfHMetrics = 0;
    std::vector<DPTTMetric> metrics;
    // post
    uint8_t postFormat1 = 0;
    std::vector<const char*> glyphNames;  // format 2: by glyph id (none: no name)
    std::vector<std::string> customNames;
    uint8_t macCmap = 0;  // the selected subtable is (1, 0)
    uint8_t loaded = 0;
    // The program's bytes, kept for reading glyphs later.
    std::vector<uint8_t> program;
};

// ---------------------------------------------------------------------------
// Readers over bytes. `dirOffset` is where the table directory starts (4 in
// a plain font, after the sfnt version); table offsets count from the start
// of `data`.

// Parses a program into new TrueType data; none with the error recorded
// (36 for an unreadable directory, head, cmap or hmtx; see the messages in
// the implementation). `cachePrefix`, when given, names the table-cache
// files read instead of head, maxp, hhea and loca, and written afterwards.
// The data are copied into the record.
DPTrueTypeData* dpTrueTypeParse(const uint8_t* data, size_t length, const char* cachePrefix);
// Frees the data; none is allowed.
void dpTrueTypeDataFree(DPTrueTypeData* tt);

// The table directory after `dirOffset`; 0 or error 36.
int dpTrueTypeReadDirectory(const uint8_t* data, size_t length, size_t dirOffset,
                            std::vector<DPTTTable>* out);
// The directory entry of a tag, or none.
const DPTTTable* dpTrueTypeFindTable(const std::vector<DPTTTable>& tables, const char* tag);
// The "CFF " table of an OpenType program as a new buffer (the caller frees
// it with kvnBufferFree); none with error 36 when the program has none or
// when the table itself starts with "OTTO".
KVNBuff* dpTrueTypeExtractCFFData(const uint8_t* data, size_t length);

// Names of a font file (or of a collection member whose directory starts at
// `dirOffset`).
struct DPTTNames {
    std::string full, family, sub;  // UTF-8 (Windows names) or bytes
    bool haveFull = false, haveFamily = false, haveSub = false;
    int symbolic = 0;
};
// 0 or the error code: 36 for an unreadable directory or a name table of
// another format, 42 for a TrueType file without glyf (not when the file is
// an OpenType CFF font, `isOTTO`). `path` is the file's path (or none).
int dpTrueTypeReadNames(const uint8_t* data, size_t length, size_t dirOffset, const char* path,
                        bool isOTTO, DPTTNames* out);
// The same over a stream of a font file (read from its start; member
// `faceIndex` of a collection): each name as a new text the caller frees,
// or none. 0 or the error code; error 36 "Bad arg list to ..." for a
// missing argument.
int dpGetTTFontNameFromFile(void* unused, DPStream* stream, char** full, char** family, char** sub,
                            const char* path, int* symbolic, const char* memberName, int faceIndex);
int dpGetTTNumGlyphsFromFile(void* unused, DPStream* stream, int32_t* count);
// The maxp glyph count of a font file; 0 or error 36.
int dpTrueTypeReadGlyphCount(const uint8_t* data, size_t length, size_t dirOffset, int32_t* out);

// Big-endian reads through a stream or feed, for the font and shading code.
// A 32-bit value; at the end of data error 36 "Cannot parse stream", -1,
// and the code in `err` (0 on success).
uint32_t dpStreamReadULongBE(DPStream* stream, int* err);
// 0, or 11 at the end of data.
int dpFeedReadUShortBE(DPFeed* feed, uint16_t* out);
int dpFeedReadShortBE(DPFeed* feed, int16_t* out);
// A 2.14 fixed-point value (0 at the end of data).
float dpStreamReadF2Dot14(DPStream* stream);

// ---------------------------------------------------------------------------
// Raw fonts of PDF fonts.

// A new raw font (kind 5) read from the descriptor's FontFile2, else
// FontFile3, else FontFile stream; none on failure.
RawFontStruct* dpTrueTypeRawFontLoad(DPDOC* doc, DPFont* font, DPDict* descriptor);
// dpTrueTypeRawFontLoad inside the raw-font load guard.
RawFontStruct* dpTrueTypeRawFontCreate(DPDOC* doc, DPFont* font, DPDict* descriptor);
// A raw font (kind 5) from a program in memory; none on failure.
RawFontStruct* dpTrueTypeRawFontFromData(const uint8_t* data, size_t length,
                                         const char* cachePrefix);
// The decoded data of a stream in one block of the arena (length out); none
// when it cannot be read or is empty.
uint8_t* loadFontToBuffer(DPStream* stream, KVNChain* arena, uint64_t* length);
// The decoded data of a stream in `out`, its feeds closed afterwards;
// false when it cannot be read or is empty.
bool dpFontStreamBytes(DPStream* stream, std::vector<uint8_t>* out);
// The file's bytes in one block of the arena; none when empty or unreadable.
uint8_t* dpFontFileToArena(const char* path, KVNChain* arena, uint64_t* length);
// Writes the "CFF " table of the program in the stream (or, without a
// stream, in the file) to a new temporary file whose path goes to `path`
// (512 bytes); 0 or the error code.
int dpOpenTypeExtractCFF(DPDOC* doc, const char* file, char* path, DPStream* stream);

// ---------------------------------------------------------------------------
// Code to glyph.

// Glyph id by the subtable's format; -1 when a direct table does not hold
// the code or the code is -1.
int dpTrueTypeCmapLookup(const DPTrueTypeData* tt, int32_t code);
// Glyph id through the format-4 segments (0 when no segment answers).
int dpTrueTypeFormat4Lookup(const DPTrueTypeData* tt, int32_t code);
// Glyph id through the format-2 subheaders (0 when none).
int dpTrueTypeFormat2Lookup(const DPTrueTypeData* tt, int32_t code);
// Glyph id of a code of a simple or CID font: below the glyph count, else 0.
int dpTrueTypeCodeToGlyph(RawFontStruct* raw, DPFont* font, int32_t code);
// Glyph id of a code of a simple font (0 when none); `name` is the font's
// name or none.
int dpTrueTypeGetGlyphIndex(DPFont* font, RawFontStruct* raw, int32_t code, const char* name);
// Glyph id used to measure a code (0 when none).
int dpTrueTypeGlyphForWidth(DPFont* font, RawFontStruct* raw, int32_t code);
// Glyph id whose post name equals the name, -1 when none or no names.
int dpTrueTypeGlyphNameIndex(const DPTrueTypeData* tt, const char* name);
// The post name of a glyph (standard Macintosh order for format 1), or none.
const char* dpTrueTypeGlyphName(const DPTrueTypeData* tt, int32_t glyph);
// The code, or its Unicode value when that is how the subtable is keyed
// (MacRoman and WinAnsi codes up to 256 of a (3, 1), platform-0 or (1, 0)
// subtable).
int dpTrueTypeMapEncodedChar(const DPTrueTypeData* tt, int32_t code, int kind);
// The Unicode value of a code's glyph in a standard encoding (kinds 0-3),
// 0 when none, from the glyph list's Unicode values.
int dpTrueTypeEncodedUnicode(int code, int kind);
// The CIDToGID map a TrueType raw font's cmap gives (big-endian glyph ids
// are written from it by dpFontAddCidToGIDMap); 0, error 14 for another
// program, 26 for a format-4 cmap without segments, 42 without cmap data.
int dpFontBuildCidToGidFromCmap(const RawFontStruct* raw, std::vector<uint16_t>* map);
