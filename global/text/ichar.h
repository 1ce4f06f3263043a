// UTF-16 text: every text inside the program is a zero-terminated array of
// UTF-16 code units. This module holds the string operations, the conversions
// to and from bytes, UTF-8 and code pages, the output settings, character
// classes, case mapping, search and replace and the small text transforms.
//
// Units are handled one at a time except at the UTF-8 boundary, where a
// surrogate pair is one four-byte sequence (and a lone surrogate keeps its
// three-byte form).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

typedef char16_t ichar;

struct KVNChain;
struct UConverter;

// ---------------------------------------------------------------------------
// Output settings: how an ichar text is written to a byte stream.

enum : uint32_t {
    KVN_ICHAR_DECIMAL = 8,  // escape numbers in decimal (else four hex digits)
    KVN_ICHAR_UTF8 = 16,    // write UTF-8 instead of bytes and escapes
};

enum { KVN_ESCAPE_TEXT_SIZE = 20, KVN_CONV_BUFFER_UNITS = 65536 };

struct KVNICharSettings {
    uint32_t mode;  // other bits are kept for the callers that set them
    char escapeStart[KVN_ESCAPE_TEXT_SIZE];
    int32_t escapeStartLength;
    char escapeEnd[KVN_ESCAPE_TEXT_SIZE];
    int32_t escapeEndLength;
    UConverter* converter;  // open code page, or null
    ichar* convBuffer;      // KVN_CONV_BUFFER_UNITS units, kept while a converter was opened
};

// The one record for the process; zero at start.
KVNICharSettings* kvnICharSettings();

// ---------------------------------------------------------------------------
// Basic operations.

int istrlen(const ichar* s);              // 0 for null
int cstrlen(const char* s);               // 0 for null
int istrcpy(ichar* dst, const ichar* src);  // units copied, terminator excluded
// Copies at most `size` units; the terminator only when it still fits.
int istrncpy(ichar* dst, const ichar* src, int size);
ichar* istrcat(ichar* dst, const ichar* src);
ichar* istrchr(const ichar* s, int c);
// 0 when equal, else the difference of the first differing units; 1 for null.
int istrcmp(const ichar* a, const ichar* b);
int istrncmp(const ichar* a, const ichar* b, int n);
// Against the bytes of a C string; a byte of 0x80 or above never matches.
int istrcmpc(const ichar* a, const char* b);
// Decimal digits are skipped on both sides; 0 as soon as either text ends.
int istrcmpSkipDigits(const ichar* a, const ichar* b);
ichar* istrdup(const ichar* s);
ichar* istrdupc(const char* s);
// A copy in which every CR is followed by an LF; null for null or empty.
ichar* escape015(const ichar* s);
int64_t istrHash(const ichar* s);

// ---------------------------------------------------------------------------
// Eight-bit conversions.

int istrcpyc(ichar* dst, const char* src);
// Bytes to units: FE FF / FF FE start UTF-16 (big / little endian), otherwise
// each byte is one unit, up to a zero byte. dst needs n + 1 units.
int istrncpyc(ichar* dst, const char* bytes, int n);
// Units below 256 as bytes, others as escape texts; 0, or 1 when an escape
// does not fit (dst is terminated either way when size > 0).
int istrtoc(char* dst, int size, const ichar* s);
char* istrtocAlloc(const ichar* s);
// Latin-1 to UTF-8.
char* cstrtoUTF8Alloc(const char* latin1);
// Into dst of `size` bytes; null after error 1 when it does not fit.
char* cstrtoUTF8(char* dst, int size, const char* latin1);

// ---------------------------------------------------------------------------
// UTF-8 and wide strings.

// The UTF-8 form of one unit (1 to 3 bytes) and two zero bytes; buf >= 5 bytes.
char* ictoUTF8(ichar c, char* buf);
// Whole sequences that fit with the terminator; null for null arguments or size 0.
char* istrtoUTF8(char* dst, int size, const ichar* s);
char* istrtoUTF8Alloc(const ichar* s);
int istrWriteUTF8(const ichar* s, FILE* f);  // bytes written, 0 on failure
// Elements are UTF-16 units widened; an element above U+FFFF is one character.
char* wstrtoUTF8Alloc(const wchar_t* s);
// Units needed for the decoded text plus one; 0 for null.
int utf8len(const char* s);
// Decodes UTF-8; bytes that start no well-formed sequence are taken as the
// unit of their own value (Latin-1). dst needs utf8len(src) units.
ichar* utf8toistr(ichar* dst, const char* src);
ichar* utf8toistrAlloc(const char* s);
wchar_t* utf8towcharAlloc(const char* s);
wchar_t* istrtowcharAlloc(const ichar* s);
int utf8Valid(const char* s);  // strict UTF-8

// ---------------------------------------------------------------------------
// Output settings and code pages.

int istrSetEscape(uint32_t mode, const char* start, const char* end);
void istrGetEscape(uint32_t* mode, char* start, char* end);  // texts >= 20 bytes
int istrSetEncoding(const char* name);
void istrCloseEncoding();
// Bytes in the open code page to text in the conversion buffer (valid until
// the next call); null when nothing was produced.
ichar* istrFromEncoding(const char* bytes, int n);
int istrfputs(const ichar* s, FILE* f);  // bytes written or -1
int icfputc(ichar c, FILE* f);           // bytes written

// ---------------------------------------------------------------------------
// Character runs of the text engine. The engine owns the meaning of the
// fields after the two codes; they are zeroed here.

struct CharStringEntry {
    uint16_t code;
    uint16_t code2;
    uint16_t glyph[2];
    float x0, y0, x1, y1;
    uint32_t extra;
};

struct CharString {
    uint64_t count;
    uint64_t capacity;
    CharStringEntry chars[];
};

CharString* csalloc(uint64_t capacity, KVNChain* arena);
CharString* istrtocs(const ichar* s, KVNChain* arena);
CharString* csdup(const CharString* cs, KVNChain* arena);  // capacity = count
CharString* cscpy(CharString* dst, const CharString* src);
void cscpychars(CharStringEntry* dst, const CharStringEntry* src, uint64_t n);
ichar* istrdupcs(const CharString* cs, KVNChain* arena, const char* tag);

// Printable forms for messages, in a buffer overwritten by every call.
const char* istrsnippet(const ichar* s);
const char* istrdebug(const ichar* s);
const char* istrprint(const ichar* s);
const char* icsnippet(const CharString* cs);

// ---------------------------------------------------------------------------
// Character classes (1 or 0).

int icisalpha(ichar c);
int icisdigit(ichar c);
int icisalnum(ichar c);
int icisupper(ichar c);
int icislower(ichar c);
int icisspace(ichar c);
int icispunct(ichar c);
int icishyphen(ichar c);
int icisapostrophe(ichar c);
int icisbullet(ichar c);
int icisrtl(ichar c);
// The C library's white space in the C locale: space, tab, LF, VT, FF, CR.
// Narrower than icisspace, which also takes the no-break space, the C1
// controls and the separators U+001C-U+001F.
inline bool isAsciiSpace(ichar c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
int icislatin(ichar c);
int icismirrored(ichar c);
// Replaces in place every code unit below 32 except LF and CR by a space
// (none is allowed).
void icharControlsToSpaces(ichar* s);
int icisdiacritic(ichar c);

// ---------------------------------------------------------------------------
// Case.

ichar ictolower(ichar c);
ichar ictoupper(ichar c);
ichar* istrlwr(ichar* s);
int istrcasecmp(const ichar* a, const ichar* b);
int strstartscase(const char* text, const char* prefix);

enum { KVN_CASE_UPPER = 1, KVN_CASE_LOWER = 2, KVN_CASE_WORDS = 3 };
enum : uint32_t { KVN_TITLE_WORD_START = 1, KVN_TITLE_IN_WORD = 2 };

ichar* istrChangeCase(ichar* dst, const ichar* src, int mode);
// Mode 3 is title case with small words kept lower-case; `state` carries the
// word state across calls (start with KVN_TITLE_WORD_START).
ichar* istrChangeCaseEx(ichar* dst, const ichar* src, int mode, uint32_t* state);

// ---------------------------------------------------------------------------
// Search.

ichar* istrstr(const ichar* text, const ichar* pattern);
ichar* istrcasestr(const ichar* text, const ichar* pattern);
char* cstrcasestr(const char* text, const char* pattern);
// "?" one character, "*" any run, "+" one or more; start of the match, end
// through `end`.
ichar* istrWildcardFind(const ichar* text, const ichar* pattern, ichar** end,
                        int caseSensitive);
// With repl null: the first (whole-word) match inside text. Otherwise a new
// string with every match replaced, or null when nothing was replaced.
ichar* istrFindReplace(const ichar* text, const ichar* find, const ichar* repl,
                       int caseSensitive, int wildcard, int wholeWord);

// ---------------------------------------------------------------------------
// Transforms and tests.

const char* ligatureExpansion(ichar c);
ichar* expandLigatures(const ichar* s);
char* htmlDecodeEntities(char* s);
ichar* istrUnescape(ichar* s);
ichar* istrDecodeSpaces(ichar* s);
ichar* istrCollapseSpaces(ichar* s);
int istrReplaceChar(ichar* s, ichar from, ichar to);
int stripControlChars(char* bytes, int length, int keepNoLF);
int istrStripControls(ichar* units, int count);
int istrEndsSentence(const ichar* s);
int istrStartsUpper(const ichar* s);
int icisbulletlist(const ichar* s);
