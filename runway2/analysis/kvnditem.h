// Display items: the units page analysis produces (galleys, tables,
// pictures, paragraphs) and that output writes in reading order through a
// style.
#pragma once

#include <cstdint>

#include "global/geom/quad.h"

struct KVNBuff;
struct KVNPage;
struct Line;
struct StyleObject;

enum : uint32_t {
    KVN_DITEM_IN_CELL = 0x100000,  // inside a table cell (or made while one was current)
    KVN_DITEM_JOINED = 0x800000,   // placed in a joined output list; never chained again
};

enum : uint32_t {
    KVN_DITEM_GALLEY = 1,
    KVN_DITEM_TABLE = 2,
    KVN_DITEM_PICTURE = 3,
    KVN_DITEM_PARA = 4,
    KVN_DITEM_NONE = 6,  // an item output skips
};

// The header every kind of item starts with.
struct DItem {
    uint32_t flags;
    uint32_t kind;
    int32_t entity;  // 255: no entity
    uint8_t entityByFont;
    DPRect box;
    int32_t zone;
    int32_t written;
    KVNPage* page;
    DItem* next;
};

// A paragraph item: the header and the first line of the paragraph.
struct ParaInfo {
    DItem item;
    Line* lines;
};

enum {
    KVN_GALLEY_PARAS = 150,  // paragraph slots; at most 149 are used
    KVN_GALLEY_HEADLINES = 10,
};

// A galley: a text column of paragraphs, possibly chained to the galleys
// that continue it.
struct Galley {
    DItem item;
    void* tableCell;   // the cell that holds the galley (with KVN_DITEM_IN_CELL)
    int32_t index;     // in the page's galley array when made; lowered by merges
    int32_t galleyId;  // from the document's private marks; 0 after a merge
    int32_t column;    // 1-based reading-order column, 0 for none
    int32_t paraCount;
    Line* paras[KVN_GALLEY_PARAS];  // first lines; further lines by next
    Galley* headlines[KVN_GALLEY_HEADLINES];
    int32_t headlineIndex;
    int32_t headlineCount;
    DItem* picture;  // for a caption galley, the picture it captions
    Galley* chainNext;
    Galley* chainPrev;
};

inline Galley* asGalley(DItem* item) {
    return item && item->kind == KVN_DITEM_GALLEY ? reinterpret_cast<Galley*>(item) : nullptr;
}

// The galleys of one analysed page and the heads of their chains.
struct GalleyInfo {
    DItem** galleys;  // the data of buffer, in creation order
    int32_t count;
    DItem** chainHeads;  // allocated on its own
    int32_t chainHeadCount;
    KVNBuff* buffer;
};

// A new zeroed item of a kind (1 to 4) on a page; null on failure (the
// allocator recorded 4). Galleys and tables get the entity "Text", pictures
// "Photo" (-1 when the runway has none), paragraphs 255 (none).
DItem* dItemCreate(uint32_t kind, KVNPage* page);
void dItemSetEntity(DItem* item, int32_t entity);
// The item's box in the runway's rectangle order (its middle two values
// exchanged); nothing for a null item or out.
void dItemGetBox(const DItem* item, DPRect* out);
// Writes one item through the style with its page current and the style
// active (both restored after), and marks it written; the writer's result,
// 0 for kind 6, 14 "Unknown display item" for paragraphs and other kinds.
int dItemOutput(DItem* item, StyleObject* style, int flag);
// Clears the written field of every item of the lists (each an item and
// those linked by next), and of the galleys chained behind their galleys,
// and gives their words taken by entity calls back (galleyClearTakenWords).
void dItemListsClearDone(DItem** lists, int32_t count);
void galleyClearTakenWords(Galley* galley);
// Links the items into one output list starting at the first: galleys in a
// row are chained (after `last`, when given) instead of linked by next.
// Every item is marked written and joined. The last galley of the list, or
// null when the list ends with another kind.
Galley* dItemListsJoin(DItem** items, int32_t count, Galley* last);
// Percent of the box inside the rectangle; 0 for a box without area.
float rectCoveredPercent(const DPRect* box, const DPRect* rect);
// Items of the page more than 98 percent inside the rectangle, appended to
// the pointer buffer; the number added. Galleys: footnote-only galleys,
// galleys whose entity links to an image and galleys of zones flagged 2 are
// skipped, a caption galley whose picture also lies inside is left to it,
// and when none qualifies the galley most covered (when no caption was left
// out). Tables and pictures already written are skipped.
int32_t collectGalleysInRect(KVNBuff* buffer, KVNPage* page, const DPRect* rect);
int32_t collectTablesInRect(KVNBuff* buffer, KVNPage* page, const DPRect* rect);
int32_t collectPicturesInRect(KVNBuff* buffer, KVNPage* page, const DPRect* rect);
// Clears the written field of every galley of the page.
void galleysClearDone(KVNPage* page);
// The step bound of every walk along a galley's chain links: its page's
// galley count, or this for a galley of no page. Links are kept free of
// cycles; the bound keeps a damaged chain from making a walk endless.
enum { KVN_GALLEY_WALK_LIMIT = 100000 };
int32_t galleyWalkLimit(const Galley* galley);
// 1 when `galley` is `head` or chained behind it (a bounded walk), else 0.
int galleyChainHolds(const Galley* head, const Galley* galley);
// Lines of the galley's paragraphs; words of its paragraphs (runs of
// characters between spaces and U+E001); the same over its chain.
int32_t galleyCountLines(const Galley* galley);
int32_t galleyCountWords(const Galley* galley);
int32_t galleyChainCountWords(const Galley* galley);
// 1 when every line holds only U+0020 and U+E000 (also with no paragraphs).
int galleyIsBlank(const Galley* galley);
// The last line of the chain starting at the line.
Line* lineChainLast(Line* line);

// The page's empty galley information; 0, or 4 "ginfoCreate" (the page keeps
// none).
int ginfoCreate(KVNPage* page);
// Frees the chain heads, every galley item, the buffer and the record; null
// allowed.
void ginfoFree(GalleyInfo* info);
// As ginfoFree, keeping the record and its emptied buffer.
void ginfoClear(GalleyInfo* info);
