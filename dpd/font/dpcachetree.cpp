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
        GlyphTreeNode* right = node->right;
        free(node);
        node = right;
    }
}

void ripStoredFontClear(DocFontCache* cache, StoredFont* font) {
    if (!font) return;
    cacheTreeFree(font->tree);
    font->tree = nullptr;
    for (int32_t i = 0; i < font->count && i < DP_STORED_FONT_GLYPHS; i++) {
        free(font->glyphs[i].map);
        free(font->glyphs[i].bitmap);
        font->glyphs[i] = CachedGlyph{};
    }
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
        free(f);
        f = next;
    }
    free(cache);
    dpDocSetGlyphCache(doc, nullptr);
}
