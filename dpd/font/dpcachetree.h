// The document's stored-font cache of rendered glyphs; it belongs to the
// document and outlives renders.
#pragma once

#include <cstdint>

struct DPDOC;
struct DPFont;

enum { DP_STORED_FONT_GLYPHS = 400 };

// One glyph as rendered: its maps are owned by the slot.
struct CachedGlyph {
    uint8_t* map;  // in the format of the route that rendered it
    int32_t mapWidth, mapRows;
    int32_t mapLeft, mapTop;  // relative to the glyph origin, device pixels
    uint8_t* bitmap;          // the drawable bitmap, or none when map is drawn
    int32_t width, rows, stride;
    int32_t left, top;
    uint8_t endState[8];
    float yExtent[2];
    uint8_t blank;  // no outline (a space)
};

// How a glyph in a slot was rendered, as the route that rendered it
// recorded it; the cache stores and returns it unchanged.
struct GlyphMetrics {
    int32_t glyph;     // the font program's glyph index, -1 when not known
    uint8_t mono;      // one bit per pixel, rows padded to `stride`
    uint8_t subPixel;  // three bytes per pixel (red, green, blue coverage)
    uint8_t stroked;   // an outlined (stroked) rendering
};

struct GlyphTreeNode {
    int32_t code;
    int32_t slot;
    GlyphTreeNode* left;
    GlyphTreeNode* right;
};

// One font as drawn under one glyph matrix, device matrix, horizontal scale
// and colour device (allocation tag "addNewStoredFont").
struct StoredFont {
    DPFont* font;
    uint32_t id;
    const char* name;
    int32_t locks;  // use count; the whole-cache trim drops only unused fonts
    float xScale;
    uint8_t device;
    float glyphMatrix[6];
    float deviceMatrix[6];
    float italicAngle;
    GlyphTreeNode* tree;
    int32_t count;   // glyphs held; also the next free slot
    uint64_t bytes;  // bytes of its glyph maps and tree nodes (not the record)
    uint32_t lastUse;
    CachedGlyph glyphs[DP_STORED_FONT_GLYPHS];
    GlyphMetrics metrics[DP_STORED_FONT_GLYPHS];
    StoredFont* next;
};

// One per document (allocation tag "font lookup").
struct DocFontCache {
    StoredFont* first;  // oldest first
    StoredFont* last;
    int32_t clock;    // raised for every glyph stored
    int32_t entries;  // glyphs held by all stored fonts
    uint64_t bytes;   // every byte the cache holds: records, nodes and glyph maps
};

// Makes the document's cache when it has none; 0, or 4 "font lookup".
int dpDocCreateFontCache(DPDOC* doc);
// Frees every stored font with its glyphs and the cache, and detaches it;
// nothing without a cache.
void dpDocFreeFontCache(DPDOC* doc);
// Frees all glyphs of the stored font and takes them off the cache's
// totals; the stored font, its key and its locks stay.
void ripStoredFontClear(DocFontCache* cache, StoredFont* font);
// Frees a tree node and its subtrees.
void cacheTreeFree(GlyphTreeNode* node);
// The link that holds or would hold the code's node (an unbalanced search
// tree, smaller codes to the left); none for no stored font.
GlyphTreeNode** cacheTreeFind(StoredFont* font, int32_t code);
// A node with the code and slot and no children, stored in the link; the
// link stays empty when the node cannot be allocated (the code is then
// simply not found later). The node's bytes count toward the stored font's.
void cacheTreeNodeCreate(StoredFont* font, GlyphTreeNode** link, int32_t code, int32_t slot);
