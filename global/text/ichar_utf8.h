// UTF-8 primitives shared by the text modules: real UTF-8, a surrogate pair
// being one four-byte sequence.
#pragma once

#include <cstddef>
#include <cstdint>

#include "global/text/ichar.h"

namespace kvn_utf8 {

// A byte inside a multi-byte sequence, never the first of one.
inline bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The character at p (a surrogate pair combined); advances p past it.
uint32_t nextCodePoint(const ichar*& p);
// Writes the UTF-8 form of c (1 to 4 bytes) without terminator; its length.
int encode(uint32_t c, char* out);
int encodedLength(uint32_t c);
// Bytes of the UTF-8 form of s, terminator excluded.
size_t measure(const ichar* s);
// The character at p; a byte that starts no well-formed sequence is taken
// alone as its own value. Never reads past the terminator.
uint32_t decodeNext(const char*& p);

}  // namespace kvn_utf8
