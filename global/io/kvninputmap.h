// Input character maps: per font-name pattern, what is known about fonts
// whose codes do not mean what they say (a character table giving each
// code's text, style facts, ignored fonts, glyph-name use, the hyphen).
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct KVNOutputMap;
struct KVNPrefs;

enum { KVN_INPUT_MAP_GLYPH_TEXT = 50 };

struct KVNFontMap {
    uint8_t ignore;  // the font's text is dropped
    uint8_t preserveLineBreaks;
    int8_t symbol;  // 1, 0, or -1 when not known
    int8_t monospace;
    int8_t serif;
    uint8_t superscript;
    uint8_t subscript;
    uint8_t glyphNames;  // the glyph names carry the text
    ichar* glyphStart;   // null when a glyph format is set
    ichar* glyphEnd;
    ichar* glyphFormat;
    uint16_t hyphen;  // the code that stands for "-"; 0 for "-" itself
    char* name;       // a pattern matched against font names
    KVNOutputMap* table;
    KVNFontMap* next;
};

struct KVNInputMap {
    KVNFontMap* maps;  // most recently created first
    ichar glyphStart[KVN_INPUT_MAP_GLYPH_TEXT];
    ichar glyphEnd[KVN_INPUT_MAP_GLYPH_TEXT];
};

KVNInputMap* kvnInputMapCreate();
void kvnInputMapFree(KVNInputMap* set);
// The map whose name pattern matches the whole font name (ignoring case);
// the longest name wins, then the most recently created.
KVNFontMap* kvnInputMapFind(KVNInputMap* set, const char* fontName);
KVNFontMap* kvnInputMapSetTable(KVNInputMap* set, const char* name);
int kvnInputMapLookup(KVNInputMap* set, const char* fontName, ichar code, ichar* buffer, int size);
int kvnInputMapSetEntry(KVNInputMap* set, const char* fontName, ichar code, const ichar* text,
                        int* created);
int kvnInputMapIsIgnored(KVNInputMap* set, const char* fontName);
int kvnInputMapIsSerif(KVNInputMap* set, const char* fontName);
int kvnInputMapIsMonospace(KVNInputMap* set, const char* fontName);
int kvnInputMapIsSymbol(KVNInputMap* set, const char* fontName);
int kvnInputMapIsSuperscript(KVNInputMap* set, const char* fontName);
int kvnInputMapIsSubscript(KVNInputMap* set, const char* fontName);
int kvnInputMapUseGlyphNames(KVNInputMap* set, const char* fontName);
int kvnInputMapPreserveLineBreaks(KVNInputMap* set, const char* fontName);
// A format (start and end null), or start and end (format null); without a
// map the set's defaults.
void kvnInputMapGetGlyphFormat(KVNInputMap* set, const char* fontName, const ichar** start,
                               const ichar** end, const ichar** format);
int kvnInputMapSetGlyphFormat(KVNInputMap* set, const char* fontName, const ichar* start,
                              const ichar* end, const ichar* format);
KVNOutputMap* kvnInputMapGetTable(KVNInputMap* set, const char* fontName);
int kvnInputMapGetHyphen(KVNInputMap* set, const char* fontName);
// Maps text of the font into [out, end): the units written, or -1.
int kvnInputMapRun(KVNInputMap* set, const char* fontName, ichar* out, ichar* end,
                   const ichar* text);
// Reads every "FONT MAP:" section.
int kvnInputMapLoadPrefs(KVNInputMap* set, KVNPrefs* prefs);
