// The runway's view of one page of a KVNDoc: the engine page, its frame
// (boxes and rotation) and the results of the page analysis. A page is made
// on the first kvnDocGetPage of its index, shared by every caller of that
// index and kept alive by holds: each get adds one, each release drops one,
// and the last release frees it.
#pragma once

#include <cstdint>

#include "global/geom/quad.h"
#include "global/text/ichar.h"

struct DItem;
struct DPDict;
struct DPObj;
struct BoxItem;
struct DrawRule;
struct DPPage;
struct GalleyInfo;
struct KVNChain;
struct KVNDoc;
struct Line;
struct PageZoneIndex;
struct PageTabInfo;
struct PageZone;
struct ParaStat;
struct Story;
struct StyleObject;
struct Word;

// The page's frame: width and height as displayed, the quad mapping (null
// for no rotation) and the quarter turns. The rotation functions of
// global/geom/quad.h apply it.
typedef DPPageRotation QuadSpace;

enum { KVN_PAGE_FRAGS_SIZE = 14400 };

struct KVNPageGeometry {
    DPRect cropBox;  // turned into the upright frame
    DPRect mediaBox;
    QuadSpace* frame;
    PageZone* zones;
    DPRect outputArea;  // the area being written by the output code
    DPPoint textPos;    // current text position of the output code
    KVNChain* arena;    // the page's words and drawing boxes
    Word* words;        // array of wordCount records
    uint64_t wordCount;
    float progressShare;
    int32_t analysedEditCount;  // the engine page's edit count when analysed
    void* images;               // image records
};

enum { KVN_GLYPH_NAME_SIZE = 128 };

struct KVNPageGlyph {
    char name[KVN_GLYPH_NAME_SIZE];
    uint16_t code;
    uint16_t unicode;
    double angle;  // degrees
};

struct KVNPage {
    KVNDoc* doc;
    DPPage* enginePage;  // one engine use held by this record
    int32_t index;
    uint8_t analysed;
    // Analysis results, freed with the page.
    Line* lineHead;
    Line* lineTail;
    int32_t lineCount;
    DItem* paras;  // paragraph items, newest first
    int32_t paraCount;
    // The paragraph statistics (createParaStatList), made once per analysis.
    ParaStat* paraStats;
    int32_t paraStatCount;
    DItem* pictures;
    DItem* tables;
    GalleyInfo* galleyInfo;
    void* frags;  // KVN_PAGE_FRAGS_SIZE bytes
    Line* paraCursor;
    PageTabInfo* tabInfo;
    PageZone* candidateBoxes;
    PageZone* deadZones;
    int32_t zoneCounter;
    // The zone look-up's index of geometry.zones, made on demand and dropped
    // by every change of the zone list (kvnzone.h).
    PageZoneIndex* zoneIndex;
    Story* stories;  // KVN_PAGE_MAX_STORIES records once stories were built
    int32_t storyCount;
    int32_t currentStory;  // index of the story a look-up found last; -1 for none
    uint8_t hasStories;    // stories were built in this analysis
    KVNPageGeometry geometry;
    int32_t refCount;
    // Output state: the picture item being written (a PicItem), or none.
    DItem* currentPicture;
    // What the table macros read while a table is written: the table (a
    // TableItem), the first line of the paragraph being written and the
    // structure element of the table, row or cell; the current box is the
    // geometry's outputArea.
    DItem* currentTable;
    Line* currentPara;
    DPDict* currentElement;
    // The character the glyph output wrote last: what GLYPHNAME, CHARVAL and
    // UCHARVAL read (an empty name for none).
    KVNPageGlyph currentGlyph;
    // Analysis driver state.
    uint8_t wordProgression;  // 1 once the page's fonts were scanned
    uint8_t rerun;            // a stage asked for another pass
    uint8_t threadMode;       // analysed for an article thread: its beads are being gathered
    uint8_t threadSeen;       // the analysis met a thread's bead on the page
    int32_t itemIds;          // the next display-item id
    DPRect contentBox;
    uint64_t pendingStages[2];  // stages not built yet that the last analysis passed over
    // Column analysis: 0 not done, 1 one column, above 1 several column
    // groups (2 also for a page with tables or too many groups).
    uint8_t columnState;
    // Line building: a one-character line waits for a drop-cap test; the
    // drop cap found; the structure tag of the last paragraph start; the
    // tagged table cells of the current word and paragraph; the lines are
    // built.
    uint8_t dropCapPending;
    uint8_t dropCapFound;
    uint8_t linesBuilt;
    DPRect dropCapBox;
    // The current run (lineHead to lineTail, lineCount lines): the bounds
    // of its lines before the tail, and the line before the tail.
    DPRect runBox;
    Line* lineBeforeTail;
    DPObj* lastTag;
    void* currentCell;
    void* paraCell;
    // Rules of the page's drawings, owned, newest first.
    DrawRule* rules;
    // Illustration boxes while the drawings are analysed, owned.
    BoxItem* boxItems;
    int32_t boxItemCount;
};

// A new page with no holds, entered in the document's page map; null on
// failure (4 "KVNPage creation", "Page quadspace allocation", or the
// engine's error). Only kvnDocGetPage calls it.
KVNPage* pageCreate(KVNDoc* doc, int32_t index);
// The destructor: leaves the page map and frees everything the page holds.
void pageFree(KVNPage* page);

// Holds. Retain and unretain never free; release frees the page when its
// count goes from 1 to 0. Null allowed.
void kvnPageRetain(KVNPage* page);
void kvnPageUnretain(KVNPage* page);
void kvnPageRelease(KVNPage* page);
int32_t kvnPageGetRefCount(const KVNPage* page);

int32_t kvnPageGetNumber(const KVNPage* page);
DPPage* kvnPageGetEnginePage(const KVNPage* page);
KVNPageGeometry* kvnPageGetGeometry(KVNPage* page);
QuadSpace* kvnPageGetTransform(KVNPage* page);
// Quarter turns; 0 for null or no frame.
int kvnPageGetRotation(const KVNPage* page);
void kvnPageTransformPoint(KVNPage* page, float* x, float* y);
// Copies of the crop and media boxes with their middle two values swapped
// (the runway's {top, bottom, left, right} order); either may be null.
void kvnPageGetBoxes(const KVNPage* page, DPRect* crop, DPRect* media);
void kvnPageSetProgressShare(KVNPage* page, float share);

// Turns the page's analysed paragraphs into engine text lines and galleys
// once per page state (pageBeginEdit, runway2/edit/kvnedit.h; the count of
// galleys considered goes to `galleyCount` when given); 0 for a null page,
// else 0, 31 on a cancel, or the error code.
int kvnPageBeginEdit(KVNPage* page, int32_t* galleyCount);

// Analysis state.
int pageGetTextLineState(KVNPage* page);
int pageIsStale(KVNPage* page);
int kvnPageEnsureAnalysed(KVNPage* page);
void kvnPageClearAnalysis(KVNPage* page);
void pageFreeParas(KVNPage* page);
void pageFreeTables(KVNPage* page);
int pageFontScanEnabled(KVNPage* page);
void pageFontScanHook(KVNPage* page);

// Template expansion with the page current: a new ichar text (caller frees)
// or null. The style is required.
ichar* kvnPageExpandTemplate(KVNPage* page, StyleObject* style, const ichar* text, int* length);
ichar* kvnPageExpandTemplateC(KVNPage* page, StyleObject* style, const char* text, int* length);

// Font names compared without "regular", "italic" and "roman" (a '-' just
// before a removed word goes with it). NoSlant keeps a leading "roman" and
// answers as strcmp does; NoStyle also drops "bold" and answers 1 when equal.
int compareFontNamesNoSlant(const char* a, const char* b);
int compareFontNamesNoStyle(const char* a, const char* b);

// Copies a rectangle swapping its middle two values, converting between
// DPRect's {top, left, bottom, right} and the runway's order.
void rectSwapMid(DPRect* r);
void rectSwapMidCopy(DPRect* out, const DPRect* in);

// Analyses the page when needed, marks every galley written and suppresses
// the text object of every word, so nothing more of the page is output.
int kvnPageMarkAllWritten(KVNPage* page);
// The page's text: the words in word-list order with nothing between them
// and ligatures spelled out; a new ichar text (caller frees), null when the
// word list cannot be built.
ichar* kvnPageGetText(KVNPage* page);

// Smallest picture kvnPageGetImages hands out, in pixels.
struct KVNImageLimits {
    int32_t minWidth;
    int32_t minHeight;
};
// New arrays (caller frees) of the page's picture items (at least the limits
// in pixels, 2 x 2 without limits) and of its galley items in their sorted
// order, all of them or those of one zone (0: all). Pictures: null with
// count -1 on failure, null with count 0 and the error slot cleared when
// there are none. Galleys: null with count 0 when there are none.
DItem** kvnPageGetImages(KVNPage* page, int32_t zone, int32_t* count, const KVNImageLimits* limits);
DItem** kvnPageGetGalleys(KVNPage* page, int32_t zone, int32_t* count);
// A zone (kind 17) for every article bead on this page, its words sorted in
// place; 0 or the error code.
int pageAddThreadZones(KVNPage* page);

// A zone of the analysed page written through the style into a new ichar
// text (caller frees); null on failure.
ichar* kvnPageOutputToText(KVNPage* page, int32_t zone, StyleObject* style, int* length);
// A paragraph item for the run of lines starting at `first`, put at the head
// of the page's paragraphs; nothing for a null run or when it cannot be made.
void pageAddPara(KVNPage* page, Line* first);
// Gathers the words of every zone of that kind into one run each.
void pageMarkZoneWords(KVNPage* page, uint32_t kind);
// The page analysed when needed and its table boxes made into table items
// (each grid once); 0 or the error code.
int kvnPageAnalyseTables(KVNPage* page);
// Row bands a tab table keeps at most; an item outside them joins the first.
enum { KVN_TAB_TABLE_MAX_BANDS = 256 };
// The whole page as one table item for tabulated output: every galley (and,
// withPictures, every picture of at least 2 x 2 pixels with a box) not yet
// in a table cell becomes a cell of a grid whose lines are the items'
// edges, overlaps taken apart first; a first row of cells without height
// gives the columns. With the document's "Tab Table" feature the tab table
// is built instead. No items: no table. 0 or the error code.
int kvnPageGetTableCells(KVNPage* page, int withPictures);
// The same items in row bands of half a line height around their centres
// (at most KVN_TAB_TABLE_MAX_BANDS), each band a row, empty rows for whole
// line heights between bands, empty cells for the columns (left edges
// within a twentieth of the page width) left of each item. 0 or the code.
int pageGetTabTableCells(KVNPage* page, int withPictures);
// "Vandu Table Box" items of the document on this page; -1 with 24 "Invalid
// page number specified" for an index outside the document.
int32_t pageFindTableBoxes(KVNPage* page);

struct KVNProgress;

// What kvnPageRender renders and where to.
struct KVNRenderBlock {
    KVNPage* page;       // null: nothing is done
    const DPRect* area;  // two rectangles in runway order, or null for the
                         // page's crop box and media box
    StyleObject* style;  // its picture style governs the image
    const char* path;
    KVNProgress* progress;
    double scale;  // not positive: 200
    int32_t quiet;
    int32_t option2;
    int32_t option3;
    int32_t option4;
    int32_t smoothingDpi;  // below the resolution: rendered once, else twice the size and halved
    uint8_t noAutoGrayscale;
    uint8_t showFieldColours;
    DPRect rendered;  // on return
};
// Renders an area of the page into an image file with Illustrations on for
// the call (the feature word is restored); 0 or the error code.
int kvnPageRender(KVNRenderBlock* block);
int kvnPageRenderArgs(KVNRenderBlock* block);
