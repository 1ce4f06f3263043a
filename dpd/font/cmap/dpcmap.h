// Character maps: CMap programs run through the interpreter into CMap
// records (code-space ranges and mapping records), named CMaps loaded once
// per document from the CMaps directory, and the look-ups fonts make in a
// finished CMap (code lengths, code to CID or Unicode, reverse maps,
// run-time changes).
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"

struct DPFont;
struct DPCMapReverse;
struct DPCMapIndex;
struct CharString;

enum {
    DP_CMAP_MAX_RANGES = 512,
    DP_CMAP_MAX_OPEN = 5,  // one program and four nested usecmap parents
    DP_CMAP_MAX_CODE_BYTES = 4,
    DP_CMAP_MAX_RANGE_RECORDS = 65536,  // one-record-per-code ranges
    // A whole CMap, parents apart: small input never asks for much memory.
    DP_CMAP_MAX_RECORDS = 262144,
    DP_CMAP_MAX_DEST_BYTES = 4 << 20,  // destination strings kept apart from the records
    DP_CMAP_NAME_MAX = 127,
};

// Kinds of mapping records.
enum {
    DP_CMAP_SINGLE = 1,  // one 16-bit value
    DP_CMAP_RANGE = 2,   // start value counting up over the codes
    DP_CMAP_STRING = 3,  // a UTF-16BE string in the document's arena
    DP_CMAP_NAME = 4,    // a glyph name: reads as a space
};

struct DPCMapRecord {
    uint8_t kind;
    uint32_t low;
    uint32_t high;  // inclusive
    union {
        uint32_t value;
        DPSTRING* str;
        DPName* name;
        uint64_t raw;
    } dest;
};

struct DPCMapRange {
    uint32_t low;
    uint32_t high;
};

// A CMap made by running a CMap program. Heap record, shared by reference
// count; freed when its last reference goes.
struct DPCMap {
    DPCMapRange ranges[DP_CMAP_MAX_RANGES];
    int32_t rangeCount;
    DPCMapRecord* records;  // the mapping buffer's data: refreshed after every append
    uint32_t recordCount;
    KVNBuff* mappings;      // heap
    DPDict* dict;           // the CMap dictionary
    DPDict* cidSystemInfo;  // or none
    KVNChain* scratch;      // values made inside a begin/end block
    DPDOC* doc;
    int32_t refCount;
    uint32_t modified;       // low 8 bits
    uint8_t mapped[65536];   // 0 not known, 1 not mapped, 2 mapped
    DPCMapReverse* reverse;  // Unicode value to codes; made on first use, freed with the CMap
    DPCMapIndex* index;      // code to record; made on first look-up, dropped by every append
    DPCMap* parent;          // the CMap named by usecmap (one reference held)
    KVNChain* outerArena;    // the parse context's arena while a block is open
    int32_t blockDictTop;    // the dictionary stack's top when the open block began
    uint64_t destBytes;      // bytes of the destination strings its records hold
    KVNBuff* ownedStrings;   // string copies of a CMap without a document
    char name[DP_CMAP_NAME_MAX + 1];  // its name in the document's CMap table, or empty
};

// Loading and life.
//
// The CMap of that name from the CMaps directory, run once per document and
// kept in its CMap table (a table hit adds a reference; the caller owns the
// reference it gets). None when the name is not a plain file name (letters,
// digits, "-", "_", ".", "+", at most 127 bytes, no ".."; no file is then
// opened), when the file cannot be opened or its program fails. A name whose
// load failed is not remembered.
DPCMap* dpCMapLoadByName(DPDOC* doc, const char* name);
// How many CMap files have been opened (a table hit opens none).
uint64_t dpCMapFileReadCount();
// 1 when the name may name a file of the CMaps directory.
int dpCMapNameIsSafe(const char* name);
// Runs a CMap program stream in the parse context and answers the CMap its
// last endcmap closed (the caller's reference), or none. `stopAtEnd`: an
// end that leaves only the bottom dictionary also stops the program (the
// ToUnicode reader's rule).
DPCMap* dpCMapRunStream(DPParseContext* ctx, DPStream* stream, int stopAtEnd);
void dpCMapRetain(DPCMap* cmap);
// Drops one reference; the last frees the parent's reference, the buffers
// and the record. None is allowed.
void dpCMapFree(DPCMap* cmap);
DPDict* dpCMapGetDict(DPCMap* cmap);
// Sets the parent (no effect on none); the CMap takes over the caller's
// reference to the parent.
void dpCMapSetParent(DPCMap* cmap, DPCMap* parent);
DPCMap* dpParseContextGetOpenCMap(DPParseContext* ctx);
// The CMap the last endcmap of a run closed, or none.
DPCMap* dpParseContextGetClosedCMap(DPParseContext* ctx);
void dpParseContextResetCMaps(DPParseContext* ctx);
// Appends one record for the code: kind 1 for strings of at most 2 bytes,
// else kind 3 with a copy in the document's arena; 0 or the error code.
int dpCMapAddStringMapping(DPCMap* cmap, uint32_t code, const DPSTRING* dest);
// Installs the CMap operators in the interpreter's table; 0 or the error.
int dpCMapRegisterOperators();

// Look-ups.
//
// The length in bytes (1 or 2) of the character code that begins with the byte.
int dpCMapCodeLength(const DPCMap* cmap, int firstByte);
// 1 when a record of the CMap or a parent holds the code (16 bits).
int dpCMapCodeIsMapped(DPCMap* cmap, uint32_t code);
// 1 when any code of the list is mapped.
int dpCMapAnyCodeMapped(DPCMap* cmap, const CharString* codes);
// The UTF-16 units of the code through the chain, at most `capacity`;
// answers how many were written (0: not mapped).
int dpCMapChainLookup(DPCMap* cmap, DPFont* font, uint16_t* out, int capacity, uint32_t code);
// As dpCMapChainLookup with room for 100 units.
int dpCMapChainLookupString(DPCMap* cmap, DPFont* font, uint16_t* out, uint32_t code);
// As dpCMapChainLookup, but an unmapped code reads as itself (then a zero
// unit) when the capacity is at least 2.
int dpCMapCodeToUnicode(DPCMap* cmap, DPFont* font, uint16_t* out, int capacity, uint32_t code);
// Gives a mapped code the single value `value` (whatever record mapped it,
// in this CMap or a parent); unmapped codes stay.
void dpCMapSetCodeValue(DPCMap* cmap, uint32_t code, uint16_t value);
// Gives the code the destination (UTF-16BE bytes, copied), mapped or not;
// 0 or the error code.
int dpCMapSetCodeString(DPCMap* cmap, uint32_t code, const DPSTRING* dest);
// Appends a kind-1 record {code, code, value}; 0 or the error code.
int dpCMapAddCodeMapping(DPCMap* cmap, uint32_t code, uint32_t value);
void dpCMapRevLutSet(DPCMap* cmap, uint32_t unicode, int32_t code);
void dpCMapAddReverseMapping(DPCMap* cmap, uint32_t unicode, int32_t code);
// One code that maps to the value; -1 when none; 0 for no CMap.
int32_t dpCMapUnicodeToCode(DPCMap* cmap, DPFont* font, uint32_t unicode);
// Up to 20 codes of the value into `out` (21 slots the caller filled with -1).
int32_t* dpCMapUnicodeToCodes(DPCMap* cmap, DPFont* font, uint32_t unicode, int32_t* out);
// The codes of all values of the list (ended by -1, 21 slots), at most 20
// distinct, ended by -1, in place.
int32_t* dpCMapReverseMapArray(DPCMap* cmap, DPFont* font, int32_t* list);
int dpCMapIsModified(const DPCMap* cmap);
// Sets the flag; 1 when it was set before.
int dpCMapSetModified(DPCMap* cmap, int flag);
const DPCMapRange* dpCMapGetCodeSpaceRanges(const DPCMap* cmap, int32_t* count);
// 1 when two of the codes 0-255 map to the same letter string; notes in the
// font whether a value is above 255.
int dpCMapIsManyToOne(DPCMap* cmap, DPFont* font);
// 1 when the CIDSystemInfo's Ordering is "UCS" or "XXX".
int dpCMapOrderingIsUCS(DPCMap* cmap);
