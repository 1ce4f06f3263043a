// PDF string objects: counted runs of bytes that may hold anything.
#pragma once

#include <cstdint>

#include "global/ichar.h"
#include "global/kvnmem.h"

struct DPSTRING {
    uint8_t hex;      // written (or to be written) in hexadecimal form
    uint64_t length;
    uint8_t* bytes;   // followed by at least 7 spare bytes; no terminator promised
};

// A string holding a copy of the bytes, in the arena (a single block when
// there is none); none when memory runs out.
DPSTRING* dpStringCreate(KVNChain* arena, const void* bytes, uint64_t length);
// A new UTF-16 text of the string; the caller frees it.
ichar* dpString2ichar(const DPSTRING* s);
// The offset just past the first occurrence of the text, ignoring case; -1.
int64_t dpStringFind(const DPSTRING* s, const char* text);
