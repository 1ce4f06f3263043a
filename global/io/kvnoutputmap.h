// Output character maps: how each UTF-16 character is written into one kind
// of output (a replacement text per character, case conversion, escapes and
// encoding for the writer); and the markup table, the texts written around
// styled runs, one entry per style.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct KVNBuff;
struct KVNNozzle;
struct KVNPrefs;

enum { KVN_OUTPUT_MAP_SLOTS = 65536, KVN_OUTPUT_MAP_ESCAPE_SIZE = 20,
       KVN_OUTPUT_MAP_ENCODING_SIZE = 103 };

// Case modes (as istrChangeCaseEx).
enum : int32_t { KVN_OUTPUT_CASE_NONE = 0, KVN_OUTPUT_CASE_UPPER = 1, KVN_OUTPUT_CASE_LOWER = 2,
                 KVN_OUTPUT_CASE_TITLE = 3 };

struct KVNOutputMap {
    // One owned text or null per character; an empty text removes the
    // character. Slot 0 holds the replacement of U+E002 (0 never occurs in
    // text).
    ichar* table[KVN_OUTPUT_MAP_SLOTS];
    int32_t caseMode;
    uint32_t caseState;  // title-case state carried from string to string
    char escapeStart[KVN_OUTPUT_MAP_ESCAPE_SIZE];
    char escapeEnd[KVN_OUTPUT_MAP_ESCAPE_SIZE];
    uint8_t flags;  // KVN_ICHAR_DECIMAL, KVN_ICHAR_UTF8
    char encoding[KVN_OUTPUT_MAP_ENCODING_SIZE];
};

// Asked by kvnOutputMapRunCS for a character without an entry: a new text
// (released with free) or null.
typedef ichar* (*KVNOutputMapFallback)(ichar code, void* user);

KVNOutputMap* kvnOutputMapCreate();
// With the ligatures, ligature letters, apostrophes and quotation marks that
// text matching folds.
KVNOutputMap* kvnOutputMapCreateDefault();
// Also closes the process's code-page converter.
void kvnOutputMapFree(KVNOutputMap* map);

int kvnOutputMapSetC(KVNOutputMap* map, ichar c, const char* text);
int kvnOutputMapSet(KVNOutputMap* map, ichar c, const ichar* text);
// Copies at most size - 1 units and a terminator; -1 without an entry.
int kvnOutputMapGet(const KVNOutputMap* map, ichar c, ichar* buffer, int size);
int kvnOutputMapFindString(const KVNOutputMap* map, const ichar* text);
// Lowest character whose entry starts with `unit`; 0 when none does.
int kvnOutputMapFindChar(const KVNOutputMap* map, ichar unit);
int kvnOutputMapSetCase(KVNOutputMap* map, int mode);
void kvnOutputMapResetCase(KVNOutputMap* map);
void kvnOutputMapGetEscapes(KVNOutputMap* map, uint8_t* flags, const char** start,
                            const char** end);
const char* kvnOutputMapGetEncoding(KVNOutputMap* map);
KVNOutputMap* kvnOutputMapGetTable(KVNOutputMap* map);
// Output maps have no code-space ranges: stores 0, answers null.
void* kvnOutputMapGetRanges(KVNOutputMap* map, int* count);

// Maps text into [out, end): the units written, or -1 with error 1 when the
// terminator does not fit (the output then ends at end - 1). A null map
// copies.
int kvnOutputMapRun(KVNOutputMap* map, ichar* out, ichar* end, const ichar* text);
int kvnOutputMapRunToBuffer(KVNOutputMap* map, KVNBuff* buffer, const ichar* text);
// 0, or -1 when the nozzle fails.
int kvnOutputMapRunToNozzle(KVNOutputMap* map, KVNNozzle* nozzle, const ichar* text);
// Maps the codes of character entries: 0, or 1 after error 1 when the output
// is full. Without an entry the fallback is asked; with no fallback the
// character is dropped, with one that answers null it is copied.
int kvnOutputMapRunCS(KVNOutputMap* map, CharString* out, const CharString* in,
                      KVNOutputMapFallback fallback, void* user);
// The two standard fallbacks: the code itself, and no replacement.
ichar* outputMapPassThrough(ichar code, void* user);
ichar* outputMapNoGlyph(ichar code, void* user);

// The "CHAR MAP" prefs section.
int kvnOutputMapLoadPrefs(KVNOutputMap* map, KVNPrefs* prefs);
int kvnOutputMapSavePrefs(KVNOutputMap* map, KVNPrefs* prefs);

// The character a character-map key names: "d" and a decimal number, a
// leading digit for an octal number, "x" and a hexadecimal number, or an
// apostrophe and one character (its value, 0-255). -1 for other keys.
int64_t kvnCharMapKeyCode(const char* key);

// ---------------------------------------------------------------------------
// Markup table

enum { KVN_MARKUP_STYLES = 32 };

// Run-time state a writer keeps per style (open flag, font, size, colour...).
union KVNMarkupValue {
    int64_t i;
    double r;
    void* p;
};

struct KVNMarkup {
    const char* name;  // from the style-name table, also the prefs section
    ichar* prefix;
    ichar* start;
    ichar* end;
    ichar* suffix;
    int32_t nesting;
    KVNMarkupValue value;  // zero at creation
};

// The style names, KVN_MARKUP_STYLES of them; entry i of a table is style i.
extern const char* const kvnMarkupStyleNames[KVN_MARKUP_STYLES];

KVNMarkup* kvnMarkupCreate(int count);
void kvnMarkupClearStyle(KVNMarkup* entry);
void kvnMarkupClear(KVNMarkup* table, int count);
int kvnMarkupSetC(KVNMarkup* entry, const char* start, const char* end, int nesting);
int kvnMarkupSet(KVNMarkup* entry, const ichar* start, const ichar* prefix, const ichar* suffix,
                 const ichar* end, int nesting);
// Both work on the KVN_MARKUP_STYLES entries of a table.
int kvnMarkupLoadPrefs(KVNMarkup* table, KVNPrefs* prefs);
int kvnMarkupSavePrefs(KVNMarkup* table, KVNPrefs* prefs);
