// Table detection on a page. A user marks a table with a table box (a
// "Vandu Table Box" annotation item); the page's words inside it are grouped
// into row bands, columns and rows are parted by ruling lines drawn on the
// page or by the white space between words (kvntabgap.h), and every cell
// becomes a table zone that the galley builder fills. The grids stay on the
// page until its analysis is reset; pageAnalyseTables turns each into a
// table display item (kvntable.h) once.
#pragma once

#include <cstdint>

#include "global/geom/quad.h"

struct DPDict;
struct DPObj;
struct KVNPage;
struct Word;

enum {
    KVN_TAB_MAX_BANDS = 256,
    KVN_TAB_MAX_GROUPS = 4096,
};

// A word inside a table box.
struct TableWord {
    Word* word;  // the page's word; null in hand-made infos
    DPRect box;
    int32_t chars;  // characters of its text
    int32_t band;
    uint8_t lastInBand;  // the next word in sorted order lies in another band, or none follows
};

// A stretch a rule covers: y for a vertical rule, x for a horizontal one.
struct RuleSpan {
    float from;
    float to;
    RuleSpan* next;
};

// Rules at one position: x of a vertical rule, y of a horizontal one.
struct RuleGroup {
    float position;
    RuleSpan* spans;
};

struct RecordedCell {
    DPRect box;
    RecordedCell* next;
};

struct TableBand {
    float top;
    float bottom;
};

// One table box while it is analysed.
struct TableInfo {
    KVNPage* page;
    DPDict* annot;
    DPRect box;
    DPRect wordsBox;
    float meanCharWidth;
    float smallestHeight;
    int32_t bandCount;
    TableBand bands[KVN_TAB_MAX_BANDS];
    int32_t wordCount;
    TableWord* words;
    // Set with the sort: where each band's words start (bandCount + 1
    // entries) and the extent of each band's word boxes.
    int32_t bandStart[KVN_TAB_MAX_BANDS + 1];
    TableBand bandExtent[KVN_TAB_MAX_BANDS];
    int32_t verticalCount;
    RuleGroup* vertical[KVN_TAB_MAX_GROUPS];
    int32_t horizontalCount;
    RuleGroup* horizontal[KVN_TAB_MAX_GROUPS];
    DPPoint current;
    RecordedCell* recorded;
    int32_t recordedCount;
    uint8_t bordered;
};

// A grid position of an analysed table box.
struct PageTabCell {
    int32_t covered;  // belongs to a cell above or to the left
    int32_t zone;
    int32_t colSpan;
    int32_t rowSpan;
    float contX;  // where the next column starts after a covered cell
    DPRect box;   // its right is the cell's column boundary
};

// The grid of one table box, kept on the page, newest first.
struct PageTabInfo {
    int32_t columns;
    int32_t rows;
    PageTabCell* cells;  // rows x columns, row by row
    DPRect cellsBox;
    uint8_t bordered;
    uint8_t made;  // turned into a table
    DPDict* annot;
    DPRect tableBox;
    PageTabInfo* next;
};

// Analyses every table box of the page into a grid and its cell zones; 0 or
// the error code (a failure of memory ends the page's table analysis).
int pageAnalyseTableBoxes(KVNPage* page, float progressShare);
// Table display items from the page's grids not made yet. With a zone id
// only grids inside that zone's width or whose table box is its box (3 "Zone
// to make tables in does not exist" for an unknown id); with perRow each
// row becomes a table of its own. 0 or the error code.
int pageAnalyseTables(KVNPage* page, int perRow, int32_t zone);
// Frees the page's grids and empties the list.
void pageFreeTabInfo(KVNPage* page);

// A zeroed grid; 0 or 4 ("No memory for the Page table structure", "No
// memory for the Page table cells").
int tabInfoCreate(PageTabInfo** out, int32_t rows, int32_t columns, const DPRect* tableBox);
// A new group with one span; nothing at KVN_TAB_MAX_GROUPS or without memory.
void addLineToTabInfo(RuleGroup** groups, int32_t* count, float position, float from, float to);
// Ruling lines of the page's painted paths near the words box into the
// info's groups, sorted and merged; nonzero when there are vertical ones,
// else when there are horizontal ones.
int tableFindRulingLines(TableInfo* info);
// Walks the grid the bands and vertical groups make. keep 0: the cells'
// boxes into the recorded list only; keep 1: a table zone per cell and the
// grid on the page. 0 or the error code.
int addRecordedCell(TableInfo* info, int keep, float progressShare);
// Sort by position (vertical: smallest x first; horizontal: highest y
// first), then merge groups whose positions are within 4 of the one before.
void tableInfoSortVertical(TableInfo* info);
void tableInfoSortHorizontal(TableInfo* info);
void mergeRuleGroups(RuleGroup** groups, int32_t* count);

// A zeroed info over the box for the page (which may be null); null with 4
// "Could not allocate memory for Table structure". tableInfoFree frees its
// words, groups and recorded cells; null allowed.
TableInfo* tableInfoCreate(KVNPage* page, const DPRect* box);
void tableInfoFree(TableInfo* info);
// From info->words (wordCount of them, boxes and character counts set):
// the words box, the mean character width and the smallest height, then the
// row bands, each word's band, the sort (band, then left; ties keep word
// order) and the last-in-band marks.
void tableInfoSetWords(TableInfo* info);

// processTableGaps in kvntabgap.cpp: column separators from the white
// space between the table words of a region (a recorded cell's box, or the
// words box without one), added as vertical groups; with rowSeparators
// also a horizontal group between every two bands inside the region. 1 when
// a column separator was added, else 0; *error gets 4 after a memory
// failure (recorded), else 0.
int processTableGaps(int* error, TableInfo* info, const RecordedCell* cell, int rowSeparators,
                     float progressShare);
