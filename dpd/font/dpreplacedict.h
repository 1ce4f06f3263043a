// The document's record of font substitutions: when edited or translated
// text needs characters a document font cannot show, another font takes its
// place, and the choice is kept in the document (ReplaceFonts, inside the
// private dictionary of the catalogue) so that later edits, flight checks
// and translation imports make the same choice and know which characters
// each replacement font already sets.
//
// ReplaceFonts holds one entry per substituted font: key = the substituted
// font's name, value = [replacement name (a name), unique id (a string; "0"
// when none is known, any string shorter than 2 bytes reads as none), and,
// once characters were recorded, the used-character array (integers: the
// CIDs and character codes set in the replacement font, each once)]; and
// SubstituteAllChars true when every character, not only missing ones, is
// to be set in the replacement font.
//
// A substitution list file holds one substitution per line, "OLD -> NEW";
// lines starting with "%" or without "->" are ignored, and control
// characters and spaces are trimmed from both ends of both names.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPTLSelection;
struct DPTLine;
struct DPVisObj;

// Buffer size of a unique id read back: at most 19 bytes and the zero.
constexpr int DP_REPLACE_UID_SIZE = 20;
// Longest line of a substitution list file, in bytes without the line end.
constexpr int DP_REPLACE_LINE_MAX = 254;

// The ReplaceFonts dictionary (borrowed; it lives with the document), made
// empty when missing (the private dictionary made too when the catalogue
// has none). None without a document or catalogue, or when it cannot be
// stored. A ReplaceFonts value that is not a dictionary is replaced by an
// empty one.
DPDict* dpReplaceDictGet(DPDOC* doc);

// 1 when ReplaceFonts holds SubstituteAllChars true; 0 otherwise (nothing
// is made).
int dpReplaceDictGetSubstituteAll(DPDOC* doc);
// Stores SubstituteAllChars true; 0 or the error code.
int dpReplaceDictSetSubstituteAll(DPDOC* doc);

// Stores the substitution of `from` by `to` with the unique id (none: "0"),
// replacing an earlier entry under `from` together with its used
// characters. dpReplaceDictAddFont stores nothing (and answers 0) when the
// two names are equal; dpReplaceDictPut stores even then. An empty or
// missing name records error 24 naming the operation. 0 or the error code.
int dpReplaceDictAddFont(DPDOC* doc, const char* from, const char* to, const char* uid);
int dpReplaceDictPut(DPDOC* doc, const char* from, const char* to, const char* uid);

// 1 when ReplaceFonts holds an entry under `name`, with *hasUid (when
// given) 1 when its unique id is longer than one byte; else 0 and *hasUid
// 0. Nothing is made; no error is recorded.
int dpReplaceDictLookupFont(DPDOC* doc, const char* name, int* hasUid);

// The replacement name recorded for `name` (borrowed: an interned name
// text that lives as long as the engine), or none. `uid` (none, or a
// buffer of DP_REPLACE_UID_SIZE bytes) is emptied first and receives the
// entry's unique id cut to 19 bytes, left empty when the stored id is
// shorter than 2 bytes. When the replacement is not itself substituted and
// `reverse` is set, the buffer takes instead the unique id of the first
// entry (in key order) whose replacement is the replacement found (or
// `name`, when it has no entry); the answer stays the one-step replacement.
// Substitutions are never followed further. Nothing is made; no error is
// recorded.
const char* dpReplaceDictGetReplacementName(DPDOC* doc, const char* name, char* uid, int reverse);
// The same without the reverse search.
const char* dpDocGetReplacementFontName(DPDOC* doc, const char* name, char* uid);

// Records the characters of the selection in the used-character array of
// the entry under `name` (the array made when the entry has none): for
// every selected character, the CID of its first glyph cluster when the
// text is shaped, then its character code, each appended once. Without a
// document, private dictionary, ReplaceFonts or entry nothing happens, the
// current error is cleared and 0 is answered. An empty or missing name:
// error 24 "dpReplaceDictGetUsedCharArray". An entry that is not an array
// of at least two elements, or whose third element is not an array: error
// 14. 0 or the error code.
int dpReplaceDictGetUsedCharArray(DPDOC* doc, const char* name, DPTLSelection* selection);
// The character walk's callback behind it (a DPTLSelectCharProc; `array`
// is the DPArray to append to): the CID of the object's first glyph
// cluster (shaped text only), then its character code, each appended as an
// integer unless the array holds that integer already. 0, or the error
// code of a failed append.
int dpRedactCollectGlyphsCallback(DPVisObj* chr, DPTLine* line, int32_t index, void* array);

// Replaces the unique id of the entry under `name` by `uid` (none: "0")
// when its text differs. Nothing without ReplaceFonts or an entry (0). An
// empty or missing name: error 24 "dpReplaceDictUpdateFontUID". An entry
// that is not an array of at least two elements: error 14. 0 or the error
// code.
int dpReplaceDictUpdateFontUID(DPDOC* doc, const char* name, const char* uid);

// Stores every substitution of the list file at `path` with
// dpReplaceDictPut, without unique ids; pairs of equal names are skipped.
// The whole file is read first: a file that cannot be opened (error 5) or
// read (error 11), a line longer than DP_REPLACE_LINE_MAX bytes or a
// substitution with an empty name (error 24 naming the line) stores
// nothing. A failed store answers its error. 0 at end of file.
int dpReplaceDictLoadFromFile(DPDOC* doc, const char* path);
