// Numbers and encodings: real numbers for PDF and XML output, thousands
// separators, Base64, hexadecimal, base-62, number tests, Roman numerals,
// integer lists and big-endian reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "global/text/ichar.h"

// Formats x with `fmt` into the next of 100 ring buffers and trims trailing
// zeros (and a bare "."). A value that trims to zero gives the constant "0".
// The text stays valid for the next 99 calls.
const char* kvnFormatRealRing(const char* fmt, float x);
// The value with the context's number format, retried with "%f" when that
// loses a non-zero value.
const char* kvnFormatReal(float x);
const char* kvnFormatNumber(float x);
// Decimal digits with "," between groups of three; buf needs 27 bytes.
char* kvnFormatThousands(char* buf, uint64_t value);

int base64_encode(const uint8_t* data, size_t length, char** out);
int base64_decode(const char* text, size_t length, uint8_t** out, size_t* outLength);

int64_t hexToInt(const char* text);
int hexDigitValue(int c);
int icisxdigit(ichar c);
// In place: pairs of hex digits become bytes; returns the byte count.
int hexToBytes(char* text);

int base62Encode(char* out, uint32_t value);
int base62Decode(uint32_t* out, const char* text);

int strIsInteger(const char* text);
int strIsReal(const char* text);
int strIsNumber(const char* text);

// Writes the numeral right-aligned to end at the last byte of buf; returns
// its first character, or null when out of range or too small.
char* toRoman(int32_t value, char* buf, size_t size);

int32_t* kvnStrToIntArray(const char* text, int* count);

uint32_t readBE32(const uint8_t* p);
uint32_t getBE32(const uint8_t* p);
void memset32(void* mem, uint32_t pattern, size_t lengthInBytes);
