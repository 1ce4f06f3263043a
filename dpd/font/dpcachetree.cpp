/*
 * Builds, searches and tears down a document's cache of rendered glyphs. Each stored font pairs
 * fixed glyph slots with a binary tree that leads from a character code to a slot number;
 * cacheTreeFind yields the link where a code is or belongs, and cacheTreeNodeCreate fills that
 * link. Totals are held both per font and for the cache, so a font is cleared before its record is
 * freed.
 */
#include "dpd/font/dpcachetree.h"

#include <cstdlib>
#include <cstring>

#include "dpd/doc/dpdocserv.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

int dpDocCreateFontCache(DPDOC* doc) {
    if (!doc || dpDocGetGlyphCache(doc)) return 0;
    auto* cache = static_cast<DocFontCache*>(kvnMalloc(sizeof(DocFontCache), "font lookup"));
    if (!cache) return KVN_FAIL(KVN_ERR_NO_MEMORY, "font lookup");
    memset(cache, 0, sizeof *cache);
    dpDocSetGlyphCache(doc, cache);
    return 0;
}

void cacheTreeFree(GlyphTreeNode* node) {
    while (node) {
        cacheTreeFree(node->left);
        // The right child is read before the node goes; looping on it leaves recursion for left
        // children only.
        GlyphTreeNode* right = node->right;
        free(node);
        node = right;
    }
}

GlyphTreeNode** cacheTreeFind(StoredFont* font, int32_t code) {
    if (!font) return nullptr;
    GlyphTreeNode** link = &font->tree;
    // Stops at the matching node or at the empty link where it belongs, so one search serves both
    // look-up and insertion.
    while (*link && (*link)->code != code)
        link = code < (*link)->code ? &(*link)->left : &(*link)->right;
    return link;
}

void cacheTreeNodeCreate(StoredFont* font, GlyphTreeNode** link, int32_t code, int32_t slot) {
    if (!link) return;
    auto* node = static_cast<GlyphTreeNode*>(kvnMalloc(sizeof(GlyphTreeNode), "cache tree node"));
    if (!node) {
        kvnErrorTolerate("a glyph whose tree node cannot be made is rendered again when met");
        return;
    }
    *node = GlyphTreeNode{code, slot, nullptr, nullptr};
    *link = node;
    if (font) font->bytes += sizeof(GlyphTreeNode);
}

void ripStoredFontClear(DocFontCache* cache, StoredFont* font) {
    if (!font) return;
    cacheTreeFree(font->tree);
    font->tree = nullptr;
    for (int32_t i = 0; i < font->count && i < DP_STORED_FONT_GLYPHS; i++) {
        free(font->glyphs[i].map);
        free(font->glyphs[i].bitmap);
        font->glyphs[i] = CachedGlyph{};
        font->metrics[i] = GlyphMetrics{};
    }
    // Must come before the font's own totals are zeroed below.
    if (cache) {
        cache->entries -= font->count;
        cache->bytes -= font->bytes;
    }
    font->count = 0;
    font->bytes = 0;
}

void dpDocFreeFontCache(DPDOC* doc) {
    auto* cache = static_cast<DocFontCache*>(dpDocGetGlyphCache(doc));
    if (!cache) return;
    for (StoredFont* f = cache->first; f;) {
        StoredFont* next = f->next;
        ripStoredFontClear(cache, f);
        // The clear took off glyphs and nodes, so only the record's size remains; the total is
        // unsigned and is held at 0 rather than wrapping.
        cache->bytes -= cache->bytes < sizeof(StoredFont) ? cache->bytes : sizeof(StoredFont);
        free(f);
        f = next;
    }
    free(cache);
    dpDocSetGlyphCache(doc, nullptr);
}
