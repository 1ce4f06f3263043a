/*
 * Keeps rendered glyphs for reuse between texts that share a font and a scale.
 * ripStoredFontForText builds a key, searches the document's cache and creates a record on a miss;
 * the caller puts the result in ctx->currentFont, because ripStoredFontGetGlyph and
 * ripStoredFontPutGlyph work on that record and test the id only against -1. A lock stands for
 * being the current record, so a search moves it from the old record to the new one. Glyphs sit in
 * slots numbered by the record's count, with a tree leading from code to slot.
 */
#include "rip/text/ripstoredfont.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dpd/doc/dpdocserv.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/syntax/dpfdict.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

namespace {

constexpr float kSame = 0.0005f;

// Compares a, b, c and d only. The offsets e and f are left out, so text elsewhere on the page
// shares glyphs. An entry of 12.0000 matches 12.0004 but not 12.0006.
bool near4(const float a[6], const float b[6]) {
    for (int i = 0; i < 4; i++)
        if (std::fabs(a[i] - b[i]) >= kSame) return false;
    return true;
}

// The key's name of a stored font: the FontName of the raw font's
// dictionary.
const char* keyName(const StoredFontKey* key) {
    DPDict* dict = dpRawFontGetDict(key->rawFont);
    return dict ? dpFontDescriptorGetFontName(dpDictGetDoc(dict), dict) : nullptr;
}

float italicAngleOf(const DPFont* font) { return font ? float(font->italicAngle) : 0.0f; }

// A missing name on either side never matches. The font record is compared by address, so equal
// names alone do not make two fonts share glyphs.
bool matchesKey(const StoredFont* f, const StoredFontKey* key, const char* name) {
    return f->name && name && strcmp(f->name, name) == 0 &&
           near4(f->glyphMatrix, key->glyphMatrix) && near4(f->deviceMatrix, key->deviceMatrix) &&
           f->italicAngle == italicAngleOf(key->font) && f->font == key->font &&
           std::fabs(f->xScale - key->xScale) < kSame && f->device == key->device;
}

}  // namespace

StoredFont* ripStoredFontFind(const StoredFontKey* key, int32_t* idCounter, StoredFont* current,
                              int32_t* id) {
    *id = -1;
    const char* name = keyName(key);
    auto* cache = static_cast<DocFontCache*>(dpDocGetGlyphCache(key->document));
    // The id is still -1 here, which stops ripStoredFontForText from creating a record.
    if (!name || !cache) return nullptr;
    if (current) {
        if (matchesKey(current, key, name)) {
            if (int32_t(current->id) != -1) {
                *id = int32_t(current->id);
                return current;
            }
            *id = ++*idCounter;
            return nullptr;
        }
        // The old record gives up its lock before the list is searched; a match below takes a lock
        // of its own.
        current->locks--;
    }
    for (StoredFont* f = cache->first; f; f = f->next) {
        if (!matchesKey(f, key, name)) continue;
        f->locks++;
        *id = int32_t(f->id);
        return f;
    }
    *id = ++*idCounter;
    return nullptr;
}

StoredFont* ripStoredFontFindById(const StoredFontKey* key, StoredFont* first, const char* name,
                                  int32_t id, StoredFont* current, float italicAngle) {
    // No shortcut for the current record: when the search finds it again, its lock goes from 1 to
    // 0 and back to 1.
    if (current) current->locks--;
    // Unlike matchesKey, this search compares xScale exactly.
    for (StoredFont* f = first; f; f = f->next) {
        // The font record is always compared: two embedded subsets may share
        // a UniqueID and must not share glyphs.
        if (int32_t(f->id) != id || f->xScale != key->xScale || f->device != key->device ||
            !near4(f->glyphMatrix, key->glyphMatrix) ||
            !near4(f->deviceMatrix, key->deviceMatrix) || f->italicAngle != italicAngle ||
            f->font != key->font)
            continue;
        if (name && (!f->name || strcmp(f->name, name) != 0)) continue;
        f->locks++;
        return f;
    }
    return nullptr;
}

// Only the neighbour's link is set here. Moving the cache's first and last pointers is left to the
// caller.
StoredFont* addNewStoredFont(DPDict* fontDict, StoredFont* previous, int32_t id, int32_t clock) {
    auto* f = static_cast<StoredFont*>(kvnMalloc(sizeof(StoredFont), "addNewStoredFont"));
    if (!f) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "for adding a NewStoredFont");
        return nullptr;
    }
    memset(f, 0, sizeof *f);
    f->id = uint32_t(id);
    f->name = fontDict ? dpFontDescriptorGetFontName(dpDictGetDoc(fontDict), fontDict) : nullptr;
    // Checked before linking, so a nameless record can be freed without touching the list.
    if (!f->name) {
        free(f);
        return nullptr;
    }
    f->lastUse = uint32_t(clock);
    if (previous) {
        f->next = previous->next;
        previous->next = f;
    }
    return f;
}

StoredFont* ripStoredFontCreate(const StoredFontKey* key, DocFontCache* cache, int32_t id,
                                float italicAngle) {
    if (!cache) return nullptr;
    StoredFont* f = addNewStoredFont(dpRawFontGetDict(key->rawFont), cache->last, id, cache->clock);
    if (!f) return nullptr;
    f->font = key->font;
    memcpy(f->glyphMatrix, key->glyphMatrix, sizeof f->glyphMatrix);
    memcpy(f->deviceMatrix, key->deviceMatrix, sizeof f->deviceMatrix);
    f->xScale = key->xScale;
    f->device = key->device;
    f->italicAngle = italicAngle;
    // Moved only now, since addNewStoredFont needed the old last record to link after. In an empty
    // cache the new record becomes both first and last.
    cache->last = f;
    if (!cache->first) cache->first = f;
    // The record itself counts toward the cache's limit.
    cache->bytes += sizeof(StoredFont);
    f->locks = 1;
    return f;
}

int ripStoredFontTrim(DocFontCache* cache, StoredFont* font) {
    if (!font) return 0;
    // The glyph limit is reached at 400, the byte limit only when exceeded: 399 glyphs with
    // exactly 262144000 bytes stay.
    if (font->count < RIP_STORED_FONT_MAX_GLYPHS && font->bytes <= kRipStoredFontMaxBytes) return 0;
    ripStoredFontClear(cache, font);
    return 1;
}

uint8_t* ripStoredFontGetGlyph(RenderContext* ctx, DocFontCache* cache, int32_t id,
                               CachedGlyph* glyph, int32_t code, GlyphMetrics* metrics) {
    auto* font = static_cast<StoredFont*>(ctx->currentFont);
    if (!cache || !font || code == RIP_NO_GLYPH_CODE) return nullptr;
    // Trimming comes before the search, so the bitmap handed out is not one this call has just
    // cleared.
    if (ripStoredFontTrim(cache, font)) return nullptr;
    if (id == -1) return nullptr;
    GlyphTreeNode** link = cacheTreeFind(font, code);
    if (!link || !*link) return nullptr;
    int32_t slot = (*link)->slot;
    font->lastUse = uint32_t(cache->clock);
    *glyph = font->glyphs[slot];
    if (metrics) *metrics = font->metrics[slot];
    // The copy shares the slot's bitmap. A stored blank glyph also gives none, so callers tell it
    // from a miss by the blank field in *glyph.
    return glyph->bitmap;
}

int ripStoredFontPutGlyph(RenderContext* ctx, int32_t code, DocFontCache* cache, int32_t id,
                          const CachedGlyph* glyph, const GlyphMetrics* metrics) {
    auto* font = static_cast<StoredFont*>(ctx->currentFont);
    if (!cache || !font || code == RIP_NO_GLYPH_CODE || id == -1) return 1;
    ripStoredFontTrim(cache, font);  // a full stored font is emptied first
    // Searched after the trim, which may have emptied the tree. On a miss the link is the place
    // where the new node is hung, so no second search is needed.
    GlyphTreeNode** link = cacheTreeFind(font, code);
    if (*link) return 1;  // stored already: the caller keeps its copy
    int32_t slot = font->count;
    cacheTreeNodeCreate(font, link, code, slot);
    font->count++;
    cache->entries++;
    // The clock advances with each glyph stored, while look-ups only copy it into lastUse.
    cache->clock++;
    font->lastUse = uint32_t(cache->clock);
    font->glyphs[slot] = *glyph;
    font->metrics[slot] = metrics ? *metrics : GlyphMetrics{-1, 0, 0, 0};
    // A stride of 12 and 20 rows count 240 bytes. A blank glyph counts none but still uses up a
    // slot.
    uint64_t bytes = uint64_t(glyph->stride > 0 ? glyph->stride : 0) *
                     uint64_t(glyph->rows > 0 ? glyph->rows : 0);
    font->bytes += bytes;
    // The tree node counts toward the cache only, so the stored font's own limit measures glyph
    // maps alone.
    cache->bytes += bytes + sizeof(GlyphTreeNode) * (*link ? 1 : 0);
    return 0;
}

StoredFont* ripStoredFontForText(RenderContext* ctx, DPDOC* doc, DPVisObj* text, DPFont* font,
                                 RawFontStruct* raw, const float glyphMatrix[6], int32_t* id) {
    auto* cache = static_cast<DocFontCache*>(dpDocGetGlyphCache(doc));
    StoredFontKey key{};
    key.document = doc;
    key.font = font;
    key.text = text;
    key.rawFont = raw;
    memcpy(key.glyphMatrix, glyphMatrix, sizeof key.glyphMatrix);
    const DPMatrix& d = ctx->deviceMatrix;
    const float dv[6] = {d.a, d.b, d.c, d.d, d.e, d.f};
    memcpy(key.deviceMatrix, dv, sizeof key.deviceMatrix);
    key.xScale = ctx->xScale;
    key.device = ctx->device;
    auto* current = static_cast<StoredFont*>(ctx->currentFont);
    StoredFont* found;
    *id = -1;
    // Without a UniqueID the id comes from the context's counter; otherwise the font's own id is
    // used.
    if (!raw->hasUniqueID) {
        found = ripStoredFontFind(&key, &ctx->storedFontIds, current, id);
    } else {
        *id = raw->uniqueID;
        DPDict* rd = dpRawFontGetDict(raw);
        const char* name = rd ? dpFontDescriptorGetFontName(doc, rd) : nullptr;
        found = cache ? ripStoredFontFindById(&key, cache->first, name, *id, current,
                                              float(font->italicAngle))
                      : nullptr;
        // The search that would have released the current record's lock was not run, so it is
        // released here.
        if (!cache && current) current->locks--;
    }
    if (!found && cache && *id != -1)
        found = ripStoredFontCreate(&key, cache, *id, float(font->italicAngle));
    // Callers take -1 as the sign not to look up or store glyphs.
    if (!found) *id = -1;
    kvnErrorTolerate("without a stored font the glyphs are rendered each time");
    return found;
}
