// Font statistics of a document: every page's fonts are scanned once (each
// word adds its font name and size with its number of characters, and the
// vertical steps between words of one size feed a line-spacing table); from
// the totals come the body size and a heading class for each larger font.
// Beside them: font families, text colours, general settings (font, colour
// and style triples) and footnote texts. All of it lives in the KVNDoc.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct DPFont;
struct DPVisObj;
struct Galley;
struct KVNDoc;
struct KVNPage;
struct Word;

enum {
    KVN_FONT_STATS_MAX = 1999,
    KVN_FONT_FAMILIES_MAX = 1999,
    KVN_FONT_CLASSES_MAX = 1000,
    KVN_SPACINGS_MAX = 49,
    KVN_SPACING_RATIOS = 50,  // at most 49 used
    KVN_FOOTNOTE_TEXT_MAX = 199,
};

// One font statistic: a statistics name at one size.
struct FontStat {
    DPFont* font;  // of the word that made it
    char name[128];
    float size;
    uint64_t count;  // characters set in it
    int32_t bold;
    int32_t one;
    int32_t page;
    int16_t fontClass;  // 0 none, 1 the most heading-like
    uint8_t bodyUsed;   // body text was found in it: class 0 for it and every smaller font
    uint8_t refFont;    // footnote reference numbers were found in it
    float weight;
    float widthSum;
    int32_t widthCount;
};

// Family classes.
enum : int32_t { KVN_FAMILY_SERIF = 1, KVN_FAMILY_SANS = 2, KVN_FAMILY_MONO = 3 };

struct FontFamily {
    char name[128];
    int32_t familyClass;
};

// The steps between lines of one size (sizes within 0.2 share an entry) as
// ratios to the size in tenths, with their counts and the ratio they
// resolve to.
struct LineSpacing {
    float size;
    float ratios[KVN_SPACING_RATIOS];
    int32_t counts[KVN_SPACING_RATIOS];
    int32_t ratioCount;
    float resolved;
};

// A general setting: a statistic, a colour and style flags met together.
struct GenSet {
    int32_t stat;
    int32_t colour;
    int32_t style;
};

// Scans one page's fonts unless it was scanned: every word with a text
// object counts its font, its colour and the step from the word before. The
// page is marked scanned, also after a cancel (31). 0 or the error code.
int kvnDocScanPageFonts(KVNDoc* doc, int32_t index);
// The font's name without a subset prefix (the text up to its first '+'),
// at most 127 bytes, into out (128 bytes).
void fontNameFromEngineFont(DPFont* font, char* out);
// Counts one word in the statistics under `name`.
void fontStatsAddUse(KVNDoc* doc, const Word* word, int32_t page, const char* name);
// Counts one vertical step between words of a size.
void fontStatsAddGap(KVNDoc* doc, float size, float gap);
// Derives body size, smallest and largest sizes, weights, classes and line
// spacings when a scan changed the statistics. Always 0.
int docComputeFontStats(KVNDoc* doc);

// Queries. Sizes match within 0.2; look-ups run from the newest statistic.
int32_t fontStatsFind(const KVNDoc* doc, const char* name, float size);
int32_t fontStatsGetClass(const KVNDoc* doc, const char* name, float size);
// The name of the newest statistic made by that font record, else of the
// oldest one with the font's base name, else null (borrowed from the
// statistic).
const char* fontStatsGetName(const KVNDoc* doc, DPFont* font);
DPFont* kvnDocFindFontByName(const KVNDoc* doc, const char* name);
// Body text found in a galley: the first statistic of a line's font or
// current font with a heading class not yet marked is marked body used; the
// page is analysed again with the statistics derived anew.
void fontStatsMarkBody(Galley* galley);
void fontStatsMarkRefFont(KVNDoc* doc, const char* name, float size);
int fontStatsIsRefFont(const KVNDoc* doc, const char* name, float size);
void fontStatsAddWidth(KVNDoc* doc, const char* name, float size, float width);
int sizeIsBodyLike(const KVNDoc* doc, float size);
// The class c of the galley's base font as *inverse = 1 / c and *value = c;
// without a class: 0 and the base size.
void galleyFontClass(const Galley* galley, float* inverse, float* value);
int32_t fontStatsLeadingIndex(const KVNDoc* doc, float size);
float fontStatsLeadingFor(const KVNDoc* doc, float size);
int32_t docFindFontFamily(const KVNDoc* doc, const char* name);

// Text colours in order of first use (at most 255).
void docAddColour(KVNDoc* doc, uint32_t key);
int32_t docFindColourIndex(const KVNDoc* doc, uint32_t key);

// General settings: those of each part of a text object; those of every
// word of the page's list of at least the minimum size. Index or -1.
void textAddGenSets(KVNPage* page, DPVisObj* text);
int pageScanGenSets(KVNPage* page, float progressShare);
int32_t docFindGenSet(const KVNDoc* doc, int32_t stat, int32_t colour, int32_t style);

// Footnote texts, numbered from 1, trailing white space removed. Add gives
// the number of an equal text or of the new one, 0 after 28 "Too many
// footnotes in document (1000)". Find counts a use and gives the number, 0
// for none.
int32_t footnoteTextAdd(KVNDoc* doc, const ichar* text);
int32_t footnoteTextFind(KVNDoc* doc, const ichar* text);

// Comparators (shell_sort and qsort form): floats larger first; pointers to
// floats ascending and descending.
int compareFloatsDesc(const void* a, const void* b);
int compareFloatPtrsAsc(const void* a, const void* b);
int compareFloatPtrsDesc(const void* a, const void* b);
