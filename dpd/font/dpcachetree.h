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
    uint64_t bytes;  // counted bytes of glyph maps
    uint32_t lastUse;
    CachedGlyph glyphs[DP_STORED_FONT_GLYPHS];
    StoredFont* next;
};

// One per document (allocation tag "font lookup").
struct DocFontCache {
    StoredFont* first;  // oldest first
    StoredFont* last;
    int32_t clock;    // raised for every glyph stored
    int32_t entries;  // glyphs held by all stored fonts
    uint64_t bytes;   // counted bytes of all stored fonts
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
