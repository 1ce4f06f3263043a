// The style object: one output format of the runway (HTML, RTF, XML, plain
// text...): the Start, Middle and End templates of its output sections, a
// markup table, font bands, the forced-break text, which sections reset the
// open font state, link markups, table span options and the output map. The
// template writers keep their running output state in it.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/text/ichar.h"

struct CSSStyle;
struct KVNDoc;
struct Galley;
struct KVNMarkup;
struct KVNOutputMap;
struct KVNPrefs;
struct PicStyle;
struct Line;
struct Runway;
struct Word;

enum {
    KVN_STYLE_SECTIONS = 23,
    KVN_STYLE_MAX_BANDS = 19,
    KVN_STYLE_LINK_MARKUPS = 8,
};

// Output sections, by index.
enum : int32_t {
    KVN_SECTION_DOCUMENT = 0,
    KVN_SECTION_PAGE = 1,
    KVN_SECTION_STORY = 2,
    KVN_SECTION_HEADLINE = 3,
    KVN_SECTION_CAPTION = 4,
    KVN_SECTION_GALLEY = 5,
    KVN_SECTION_PARA = 6,
    KVN_SECTION_TABLE = 7,
    KVN_SECTION_ROW = 8,
    KVN_SECTION_CELL = 9,
    KVN_SECTION_PIC = 10,
    KVN_SECTION_STORYTEXT = 11,
    KVN_SECTION_BYLINE = 12,
    KVN_SECTION_WIDGET = 13,
    KVN_SECTION_THREAD = 20,
    KVN_SECTION_WORD = 21,
    KVN_SECTION_FOOTNOTE_DEF = 22,
};

// Link markups, by index: pairs of start and end text.
enum : int32_t {
    KVN_LINK_TREE = 0,
    KVN_LINK_ENTRY = 1,
    KVN_LINK_SRC = 2,
    KVN_LINK_BOOKMARK_SRC = 3,
    KVN_LINK_DEST = 4,
    KVN_LINK_WEB = 5,
    KVN_LINK_FILE = 6,
    KVN_LINK_BOOKMARKS = 7,  // BOOKMARKS "Start"/"End": none until loaded
};

struct StyleBand {
    ichar* start;
    ichar* end;
    int32_t nesting;
};

struct StyleFontBands {
    int32_t count;
    int32_t normal;
    StyleBand bands[KVN_STYLE_MAX_BANDS];
};

struct StyleLinkMarkup {
    ichar* start;
    ichar* end;
    int32_t nesting;
};

// Events the galley text iterator adds to the flags of the current line.
// They lie in bits no line flag uses.
enum : uint32_t {
    KVN_ITER_JOINED = 0x400000,         // this word is joined to the next line's first word
    KVN_ITER_CONTINUES = 0x800000,      // this word continues the previous line's last word
    KVN_ITER_NEW_LINE = 0x4000000,      // first word of a line
    KVN_ITER_NEW_GALLEY = 0x8000000,    // first word of the next galley of the chain
    KVN_ITER_PAGE_CHANGE = 0x10000000,  // ...and that galley lies on another page
};

enum { KVN_ITER_WORD_SIZE = 700 };  // a line's text with its terminator

// Walks a galley chain's lines and words for output: each word with its
// line's flags and the iterator's events.
struct TextIter {
    uint32_t events;    // the current line's flags and KVN_ITER_* events
    uint8_t wordFlags;  // style byte of the current word in its line
    int32_t done;       // the chain is used up
    Galley* galley;     // borrowed
    int32_t lineIndex;  // 1-based paragraph slot of the galley; 0 before the first
    Word* word;         // borrowed
    ichar wordText[KVN_ITER_WORD_SIZE];
    Line* line;         // borrowed; null between galleys
    int32_t wordIndex;  // of the next word
    int32_t cursor;     // in the line's text, at the next word
};

// Kinds of markup the font state keeps open: entity, link, class, eight
// flags, band, the colour pair, footnote reference.
enum { KVN_FONT_MARKUP_KINDS = 15 };

struct StyleObject {
    uint32_t resetOn;  // RESET ON mask
    int32_t fontSpanMode;
    int32_t sectionMode;  // 1 writes section texts; 0 swallows them unless forced
    uint8_t oneSizePerWord;
    uint8_t areasOnly;
    // Open-font state of the font-change markup.
    int32_t curFlags;
    int32_t curBand;
    int32_t curColour;
    int32_t curFontIndex;
    int32_t curGenSet;  // the general setting an INFOTABLE row made current; -1 none
    int32_t footnoteId;
    int32_t footnoteRef;
    int32_t curEntity;
    int32_t curClass;
    void* curFont;
    void* curLink;
    uint64_t curLinkDoc;  // serial of the document whose link curLink is
    // When each kind of font-change markup last opened (a running count),
    // so that markups of one nesting level close in the reverse of the
    // order they opened in.
    uint64_t markupOpened[KVN_FONT_MARKUP_KINDS];
    uint64_t markupOpenCount;
    KVNMarkup* sections;  // KVN_STYLE_SECTIONS; `suffix` holds the Middle text,
                          // `value.i` the Force Output flag
    KVNMarkup* markup;    // the markup table, KVN_MARKUP_STYLES entries
    ichar* forcedBreak;
    StyleFontBands* fontBands;
    KVNOutputMap* outputMap;  // not owned
    int32_t ownsPicStyle;
    PicStyle* picStyle;
    CSSStyle* css;  // the sheet's settings (owned)
    StyleLinkMarkup links[KVN_STYLE_LINK_MARKUPS];
    int32_t bookmarkEntriesNest;
    uint8_t columnSpan;
    uint8_t rowSpan;
    TextIter textIter;
    // Galley output state: the galley being written, the line whose
    // paragraph is open (both borrowed) and whether one is open.
    Galley* galley;
    Line* openLine;
    int32_t paraOpen;
};

// Creation (error 4 "Style Object" on failure) and release (null allowed).
StyleObject* kvnStyleCreate(Runway* runway);
void kvnStyleFree(StyleObject* style);
// Reads the style's sections of a style configuration; the current error
// code (0 on success).
int kvnStyleLoad(StyleObject* style, Runway* runway, const KVNPrefs* prefs);
// Sets a section's Start and End (UTF-8; null reads as ""). HEADLINE,
// CAPTION, STORYTEXT and BYLINE also set the markup of the entities
// "Headline", "Caption", "Text" and "Byline". 19 for a bad index.
int kvnStyleSetSectionText(Runway* runway, StyleObject* style, int32_t section, const char* start,
                           const char* end);
// Borrowed; null for a bad index.
const ichar* kvnStyleGetSectionText(const StyleObject* style, int32_t section, int start);
// Force Output flag of a section; 0 for a bad index.
int32_t kvnStyleGetSectionForce(const StyleObject* style, int32_t section);
void kvnStyleSetSectionForce(StyleObject* style, int32_t section, int32_t force);
// 0, or 19 (count of 20 or more, normal band outside 1..count); the old
// bands stay when the new ones are refused.
int styleSetFontBands(StyleObject* style, int32_t count, int32_t normal);
void kvnStyleSetOutputMap(StyleObject* style, KVNOutputMap* map);
// The style's output map (borrowed); null for none.
KVNOutputMap* styleGetOutputMap(StyleObject* style);
void kvnStyleSetForceOutput(StyleObject* style, int32_t mode);
// Forgets the open font state, then sets the span mode.
void kvnStyleSetFontSpans(StyleObject* style, int32_t mode);
void kvnStyleSetAreasOnly(StyleObject* style, int32_t flag);
// The previous picture style is freed when owned; the new one is not owned.
void kvnStyleSetPicStyle(StyleObject* style, PicStyle* picStyle);
PicStyle* kvnStyleGetPicStyle(const StyleObject* style);
// Forgets the open font state of the style.
void styleResetFontState(StyleObject* style);

// Structured output.
//
// Writes the document's structure tag tree through the style: for each
// element the start markup of the entity named by its tag (when one with a
// non-zero id exists), its kids in order, then the end markup; a leaf
// writes, on its page (or its parent's), the text objects of its marked
// content through the word map (one space between objects that do not
// stand close on one line) and, with `writePictures`, each image as a
// picture: PIC's Start text and the file the pattern names (its folder
// made). Elements met before and those deeper than KVN_TAG_TREE_MAX_DEPTH
// are left out. 0 or the first failure's code.
enum { KVN_TAG_TREE_MAX_DEPTH = 256 };
int kvnDocOutputTagTree(KVNDoc* doc, StyleObject* style, const ichar* picturePattern,
                        int writePictures);
// Scans the fonts of every page the thread's beads lie on (the walk ends at
// its first bead again, a bead met before or one without a page), then
// derives the statistics. 0 or the error code.
int kvnDocScanThreadFonts(KVNDoc* doc, DPObj* thread);
