// The tables the INFOTABLE macro writes a row template for, one row per
// entry: the document's fonts, colours and general settings, and the
// current page's galleys, pictures and distinct paragraph styles. A row
// made current is what the index macros and the font, colour, position and
// paragraph macros of its template read. Paragraph styles are told apart by
// the text their row template expands to: paragraphs whose texts are equal
// share one style id.
#pragma once

#include <cstdint>

struct KVNDoc;
struct KVNPage;
struct Line;
struct StyleObject;

// Table codes, as INFOTABLE names them.
enum : int32_t {
    KVN_INFO_FONTS = 1,     // "FontDef"
    KVN_INFO_COLOURS = 2,   // "ColorDef"
    KVN_INFO_GALLEYS = 3,   // "GalleyDef"
    KVN_INFO_PICTURES = 4,  // "PictureDef"
    KVN_INFO_PARAS = 5,     // "ParaDef"
    KVN_INFO_GENSETS = 6,   // "GenSetDef"
};

// One paragraph's statistics ("ParaStat"); a list owned by its page.
struct ParaStat {
    int32_t id;       // the paragraph's position among the page's paragraphs, from 0
    int32_t styleId;  // the id of the first paragraph whose style text is equal
    float leftMargin;
    float rightMargin;
    float firstMargin;
    float leading;         // average line spacing, points
    float leadingPercent;  // leading x 100 / the size of the most used font
    int32_t page;
    ParaStat* next;
    Line* para;  // the paragraph's first line (borrowed from the page)
};

// Builds the page's paragraph statistics once (in the order the paragraphs
// were made) and answers their number; a page without paragraphs has 0.
// With a "ParaDef" text in the runway's active style, each paragraph is
// made current in turn and the text expanded; paragraphs with equal texts
// take the smallest id among them as their style id. While the texts are
// expanded IINDEX and PARAINDEX print "00". The style's current font,
// colour and general setting end as -1; the page's current output box,
// picture and paragraph are as before. -1 on failure with the error
// recorded (4, or the expansion's) and no list kept.
int32_t createParaStatList(KVNPage* page, int32_t* count);
// Frees the page's list; the page keeps none.
void paraStatListFree(KVNPage* page);
// The entry of the paragraph holding the line (any of its lines), or null.
ParaStat* paraStatFind(const KVNPage* page, const Line* line);
// Makes entry `row` of the table current: the style's font index, colour
// and general setting, the page's output box, picture and paragraph, as
// the table's rows need. Nothing for a row the table does not have.
void infoTableSelectRow(StyleObject* style, KVNDoc* doc, KVNPage* page, int32_t code, int32_t row);

// A paragraph's expanded style text (UTF-8) beside its entry, as the
// comparison sorts them.
struct ParaStatText {
    const char* text;
    ParaStat* stat;
};
// Byte order of the texts; equal texts in the order of their entries' ids.
int compareParaStatText(const void* a, const void* b);
