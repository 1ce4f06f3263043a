// PDF string objects: counted runs of bytes that may hold anything, the string
// feed that lets the interpreter read a string as input, code strings for the
// font and text code, and the dictionary comparison callbacks of the style code.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"
#include "global/text/ichar.h"

struct DPCMap;
struct DPFeed;

struct DPSTRING {
    uint8_t hex;      // written (or to be written) in hexadecimal form
    uint64_t length;
    uint8_t* bytes;   // followed by at least 7 spare bytes; no terminator promised
};

// Constructors. Each makes the string in the arena, or as one block (tag
// "DPSTRING", released with free()) when there is none; none when memory runs
// out.
//
// A copy of the bytes (zero bytes when `bytes` is null); hex flag 0.
DPSTRING* dpStringCreate(KVNChain* arena, const void* bytes, uint64_t length);
// From n hexadecimal characters; an odd n takes the first digit alone, and a
// digit pair holding any other character gives the byte 0xFF. Hex flag 1.
DPSTRING* dpStringCreateFromHex(KVNChain* arena, const char* text, uint64_t n);
// One byte per unit when every unit is below 128, else UTF-16BE.
DPSTRING* dpStringCreateFromIStr(KVNChain* arena, const ichar* text, uint64_t count);
// UTF-16BE with its byte-order mark: FE FF, then each unit high byte first.
DPSTRING* dpStringCreateFromIChar(KVNChain* arena, const ichar* text, uint64_t count);

// Conversions; the caller frees the results.
//
// FE FF / FF FE start UTF-16 (big / little endian); otherwise each byte is a
// unit, up to the first zero byte. None for a null string.
ichar* dpString2ichar(const DPSTRING* s);
// The bytes and a terminator; none for a null string.
char* dpString2char(const DPSTRING* s);
// The text of a string value as UTF-8; none for any other value.
char* dpObjStringToText(const DPObj* value);
// The offset just past the first occurrence of the text, ignoring case; -1.
int64_t dpStringFind(const DPSTRING* s, const char* text);

// Operators: string, readstring.
int dpfString(DPParseContext* ctx);
int dpfReadString(DPParseContext* ctx);

// A feed over the string's bytes; with `owns` set, freeing the feed frees the
// string too (which must then be a single block). A duplicate of the feed
// owns a copy of the bytes, so it outlives the original and its string.
DPFeed* dpStringFeedCreate(DPSTRING* s, int owns);
// For a reader that takes many bytes in a row (the scanner) without a call
// per byte: the bytes of a string feed from its position to its end (none
// left once it has ended); false for any other kind of feed. A pushed-back
// byte is not among them. The reader then reports how many it took with
// dpStringFeedAdvance, which leaves the feed as that many reads would.
bool dpStringFeedSpan(DPFeed* feed, const uint8_t** bytes, uint64_t* left);
void dpStringFeedAdvance(DPFeed* feed, uint64_t taken);

// Code strings (CharString, global/text/ichar.h): one entry per character code.
//
// n zeroed entries, count and capacity n; from the arena, or one block with
// the tag when there is none. `line` names the call site and is not kept.
CharString* dpCharStringCreate(KVNChain* arena, uint64_t n, const char* tag, int line);
CharString* dpCharStringCopy(KVNChain* arena, const CharStringEntry* entries, uint64_t n);
// One new block holding a's entries then b's; none when either is null.
CharString* dpCharStringJoin(const CharString* a, const CharString* b);
// Codes of `width` bytes each, big-endian; width 0 gives none.
CharString* dpCharStringFromString(KVNChain* arena, const DPSTRING* s, int width);
// Splits the string into codes of the lengths the CMap gives for their first
// bytes; stores them into `codes` when given (never beyond its capacity) and
// answers how many codes the string holds.
uint64_t dpStringMapCodes(CharString* codes, const DPSTRING* s, const DPCMap* cmap);
// The same with every code two bytes long; a lone last byte is a code of its own.
uint64_t dpStringMapCodes2(CharString* codes, const DPSTRING* s);

// Dictionary enumeration callbacks comparing each entry with another
// dictionary (`other`, a DPDict*): 0 to go on, 31 to stop at a difference.
int dpDictEntryMatchCB(const char* key, DPObj* value, void* other);
// The same, except that the key Name always matches.
int dpDictEntryMatchCB2(const char* key, DPObj* value, void* other);
