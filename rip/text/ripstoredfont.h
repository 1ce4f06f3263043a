// The stored fonts of a document's glyph cache: finding the stored font of a
// text's font under its glyph matrix, device matrix, horizontal scale and
// colour device, making one, and taking glyphs out and putting them in,
// with the per-stored-font limit. The records live with the document
// (dpd/font/dpcachetree.h); the whole-cache trim is ripTrimFontCache.
#pragma once

#include <cstdint>

#include "dpd/font/dpcachetree.h"
#include "rip/job/riprender.h"

struct RawFontStruct;
struct DPDict;

// Glyphs a stored font holds before the next look-up or store clears it,
// and the bytes of glyph maps past which it is cleared.
enum { RIP_STORED_FONT_MAX_GLYPHS = 400 };
constexpr uint64_t kRipStoredFontMaxBytes = 262144000u;
// The character code of a position without a glyph: never cached.
enum { RIP_NO_GLYPH_CODE = 0xE001 };

// What a stored font is found by.
struct StoredFontKey {
    DPDOC* document;
    DPFont* font;
    DPVisObj* text;
    RawFontStruct* rawFont;
    float glyphMatrix[6];  // font matrix x text matrix x device matrix
    float deviceMatrix[6];
    float xScale;
    uint8_t device;
};

// Search of a raw font without UniqueID. `*id` becomes the found stored
// font's id; when none is found a new id from `*idCounter` (raised first),
// or -1 when the raw font's dictionary has no FontName or the document no
// cache. The current stored font keeps its lock when it matches, else loses
// one; a stored font found in the list gains one.
StoredFont* ripStoredFontFind(const StoredFontKey* key, int32_t* idCounter, StoredFont* current,
                              int32_t* id);
// Search of a raw font with UniqueID `id` from `first`: id, device,
// xScale, italic angle, font record and the matrices' a, b, c, d (within
// 0.0005) must agree, and the name when one is given. The current stored
// font always loses a lock, the found one gains one.
StoredFont* ripStoredFontFindById(const StoredFontKey* key, StoredFont* first, const char* name,
                                  int32_t id, StoredFont* current, float italicAngle);
// A new stored font for the key, last in the cache's list, locked once; its
// record's bytes count toward the cache. None (the list unchanged) when it
// cannot be allocated or the raw font's dictionary has no FontName.
StoredFont* ripStoredFontCreate(const StoredFontKey* key, DocFontCache* cache, int32_t id,
                                float italicAngle);
// A zeroed stored font named by the dictionary's FontName, linked after
// `previous`; none with 4 "for adding a NewStoredFont" recorded when it
// cannot be allocated, none (nothing recorded) without a name.
StoredFont* addNewStoredFont(DPDict* fontDict, StoredFont* previous, int32_t id, int32_t clock);
// The glyph of `code` from the context's current stored font, copied into
// *glyph and *metrics: its bitmap (owned by the slot), or none on a miss
// (no cache, no current stored font, code 0xE001, id -1, not stored, or the
// stored font was full and has just been cleared).
uint8_t* ripStoredFontGetGlyph(RenderContext* ctx, DocFontCache* cache, int32_t id,
                               CachedGlyph* glyph, int32_t code, GlyphMetrics* metrics);
// Stores the glyph of `code` in the current stored font (after a miss),
// which then owns its map and bitmap: 0. 1 when nothing is stored (no cache,
// no current stored font, code 0xE001, id -1): the maps stay the caller's.
int ripStoredFontPutGlyph(RenderContext* ctx, int32_t code, DocFontCache* cache, int32_t id,
                          const CachedGlyph* glyph, const GlyphMetrics* metrics);
// The stored font of a text object drawn under the glyph matrix (device
// matrix, xScale and device from the context), found or made (and locked),
// with its id in *id; none (id -1) without a cache, a name or memory. The
// context's current stored font loses its lock when another is found.
StoredFont* ripStoredFontForText(RenderContext* ctx, DPDOC* doc, DPVisObj* text, DPFont* font,
                                 RawFontStruct* raw, const float glyphMatrix[6], int32_t* id);
// Clears the stored font when it holds 400 glyphs or more than 250 MiB of
// glyph maps: 1, else 0 (also for none).
int ripStoredFontTrim(DocFontCache* cache, StoredFont* font);
