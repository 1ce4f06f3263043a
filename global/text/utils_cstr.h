// C strings (zero-terminated bytes, mostly ASCII or UTF-8) and text operations.
//
// Each byte is taken as the character U+0000-U+00FF for the character
// classes and case comparisons. Operations that change or split bytes touch
// ASCII bytes only: a byte of 0x80 or above is part of a UTF-8 sequence and
// a Latin-1 case mapping would break it.
#pragma once

#include <cstddef>

#include "global/text/ichar.h"

// Copying, comparing and searching.
int kvnStrcpy(char* dst, const char* src);  // bytes copied; 0 for null
// At most n bytes and always a terminator after them (dst needs n + 1).
int kvnStrncpy(char* dst, const char* src, int n);
char* kvnStrdup(const char* s);
// Compares the lower-case mappings byte by byte; 0 when equal.
int kvnStrcasecmp(const char* a, const char* b);
int kvnStrncasecmp(const char* a, const char* b, size_t n);
char* kvnStrcasestr(const char* text, const char* pattern);
// Offset of pattern + offset in text, 0 for an empty pattern part, -1 when absent.
int strFindPos(const char* pattern, const char* text, int offset, int caseSensitive);
int strIsAscii(const char* s);
char* strSkipWord(const char* s);
ichar* istrNextWord(const ichar* s);

// Wildcard matching ("*" any run, "?" one character, "\" escape, "^" and "$"
// for LF and CR); patterns of at most 255 units, longer ones are error 1.
enum { KVN_WILD_PATTERN_MAX = 255 };
int strWildMatch(const char* text, const char* pattern, int ignoreCase);
ichar* istrWildMatch(const ichar* text, const ichar* pattern, ichar** spanStart, ichar** spanEnd,
                     int ignoreCase);
int istrWildMatches(const ichar* text, const ichar* pattern, int ignoreCase);

// Pointers to the successive strings in the first `length` bytes (not copied).
char** makeStringArray(char* buffer, int length, int* count);

// Transforms (in place unless they return a new string).
char* strReplaceChar(char* s, char from, char to);
char* cstrlwr(char* s);
char* cstrupr(char* s);
ichar* istrtolower(ichar* s);
ichar* istrCapitalise(ichar* s);
char* cstrChangeCase(char* out, const char* text, int mode);  // modes as istrChangeCase
char* cstrRemoveSpaces(char* s);
ichar* istrRemoveSpaces(ichar* s);
int stripNonPrintable(char* buffer, int length);
ichar* istrNormaliseCR(ichar* s);
char* str_replace(const char* text, const char* find, const char* repl);
char* str_replace_nocase(const char* text, const char* find, const char* repl);
// Results in context buffers, valid until the next call of the same operation.
const char* clipForMessage(const char* text);
const char* splitCamelCase(const char* name);
const char* stripSubsetPrefix(const char* name);
int strIsWebAddress(const char* text);
char* utf8TrimControls(const char* text);
char* utf8RemoveSpaces(char* text);
char* utf8KeepAlnum(char* text);
char* utf8TrimLeading(char* text);

// Control characters, for texts that go into line-based records (logs) or
// name files. Copies `text` into `out` (`size` bytes, always terminated when
// size > 0) with every control character written visibly, so that the copy
// stays on one line: line feed, carriage return and tab as \n, \r, \t,
// the other C0 controls and DEL as \xNN, the C1 controls (UTF-8 C2 80 to
// C2 9F) as \u00NN. A copy that does not fit is cut before a whole
// character or escape. Answers the length written.
size_t cstrEscapeControls(char* out, size_t size, const char* text);
// The first C0 control character or DEL of the text, or 0 when it has none
// (the C1 controls count too, as their code point).
int cstrFirstControl(const char* text);
