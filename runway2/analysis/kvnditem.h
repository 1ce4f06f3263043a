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

// A picture item: the header, its size in pixels (the image's size), its
// clip box (after the page rotation) and its displayed size in whole points.
// Only what the page layer and the position macros read is here so far.
struct PicInfo {
    DItem item;
    int32_t pixelWidth;
    int32_t pixelHeight;
    DPRect clipBox;
    int32_t height;
    int32_t width;
};

// The galleys of one analysed page and the heads of their chains.
struct GalleyInfo {
    DItem** galleys;  // the data of buffer, in creation order
    int32_t count;
    DItem** chainHeads;  // allocated on its own
    int32_t chainHeadCount;
    KVNBuff* buffer;
};

// A new item of a kind (1 to 4) on a page; null on failure.
DItem* dItemCreate(uint32_t kind, KVNPage* page);
// Writes one item through the style and marks it written; 0 or an error.
int dItemOutput(DItem* item, StyleObject* style, int flag);
// Clears the written flag of every item of the lists, following galley
// chains.
void dItemListsClearDone(DItem** lists, int32_t count);

// The page's empty galley information; 0, or 4 "ginfoCreate" (the page keeps
// none).
int ginfoCreate(KVNPage* page);
// Frees the chain heads, every galley item, the buffer and the record; null
// allowed.
void ginfoFree(GalleyInfo* info);
// As ginfoFree, keeping the record and its emptied buffer.
void ginfoClear(GalleyInfo* info);
