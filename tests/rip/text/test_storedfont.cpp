// The stored-font cache: glyph slots and their limit, the code without a
// glyph, the search keys (matrices within 0.0005, device, scale, font record
// with a shared UniqueID), the whole-cache trim after a text object and the
// bytes every record counts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "dpd/doc/dpdocserv.h"
#include "dpd/font/dpcachetree.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/syntax/dpfdict.h"
#include "rip/job/riprender.h"
#include "rip/text/ripstoredfont.h"
#include "tests/dpd/dptest.h"

namespace {

class StoredFontTest : public DpTest {
protected:
    RenderContext* rc = nullptr;
    DPFont fonts[2]{};
    RawFontStruct raw{};

    void SetUp() override {
        DpTest::SetUp();
        rc = static_cast<RenderContext*>(calloc(1, sizeof(RenderContext)));
        raw.dict = dpDictCreate(&doc);
        ASSERT_EQ(dpDictPutNameStr(raw.dict, "FontName", "ABCDEF+Serif"), 0);
        ASSERT_EQ(dpDocCreateFontCache(&doc), 0);
    }
    void TearDown() override {
        if (auto* f = static_cast<StoredFont*>(rc->currentFont)) f->locks--;
        dpDocFreeFontCache(&doc);
        free(rc);
        DpTest::TearDown();
    }
    DocFontCache* Cache() { return static_cast<DocFontCache*>(dpDocGetGlyphCache(&doc)); }
    StoredFontKey Key(float size, int device = 5, float xScale = 2.0f, DPFont* font = nullptr) {
        StoredFontKey k{};
        k.document = &doc;
        k.font = font ? font : &fonts[0];
        k.rawFont = &raw;
        float m[6] = {size, 0, 0, size, 0, 0};
        float d[6] = {1, 0, 0, 1, 10, 20};
        std::copy(m, m + 6, k.glyphMatrix);
        std::copy(d, d + 6, k.deviceMatrix);
        k.xScale = xScale;
        k.device = uint8_t(device);
        return k;
    }
    // What a text object does: find the stored font (a new one when none
    // matches) and make it current.
    int32_t Use(const StoredFontKey& key) {
        int32_t id = -1;
        auto* current = static_cast<StoredFont*>(rc->currentFont);
        StoredFont* f = ripStoredFontFind(&key, &rc->storedFontIds, current, &id);
        if (!f) f = ripStoredFontCreate(&key, Cache(), id, 0.0f);
        rc->currentFont = f;
        return id;
    }
    // A glyph of one heap byte a row, as the rendering route hands it over.
    static CachedGlyph Glyph(int rows = 4) {
        CachedGlyph g{};
        g.bitmap = static_cast<uint8_t*>(malloc(size_t(rows)));
        g.width = g.stride = 1;
        g.rows = rows;
        return g;
    }
    int StoredFonts() {
        int n = 0;
        for (StoredFont* f = Cache() ? Cache()->first : nullptr; f; f = f->next) n++;
        return n;
    }
};

// The 400th glyph is stored; the next look-up finds the stored font full
// and clears it, so the 401st glyph goes into slot 0.
TEST_F(StoredFontTest, FourHundredGlyphsThenTheStoredFontStartsAgain) {
    int32_t id = Use(Key(12));
    ASSERT_GT(id, 0);
    auto* font = static_cast<StoredFont*>(rc->currentFont);
    for (int code = 1; code <= 400; code++) {
        CachedGlyph g = Glyph();
        ASSERT_EQ(ripStoredFontPutGlyph(rc, code, Cache(), id, &g, nullptr), 0) << code;
    }
    EXPECT_EQ(font->count, 400);
    EXPECT_EQ(Cache()->entries, 400);
    EXPECT_EQ(Cache()->clock, 400);
    CachedGlyph out{};
    GlyphMetrics metrics{};
    EXPECT_EQ(ripStoredFontGetGlyph(rc, Cache(), id, &out, 400, &metrics), nullptr);
    EXPECT_EQ(font->count, 0);
    EXPECT_EQ(Cache()->entries, 0);
    CachedGlyph g = Glyph();
    GlyphMetrics m{77, 1, 0, 0};
    EXPECT_EQ(ripStoredFontPutGlyph(rc, 401, Cache(), id, &g, &m), 0);
    ASSERT_NE(font->tree, nullptr);
    EXPECT_EQ(font->tree->slot, 0);
    EXPECT_EQ(ripStoredFontGetGlyph(rc, Cache(), id, &out, 401, &metrics), g.bitmap);
    EXPECT_EQ(metrics.glyph, 77);
    EXPECT_EQ(font->lastUse, uint32_t(Cache()->clock));
}

// The code of a position without a glyph is neither stored nor looked up;
// id -1 (a stored font never made) stores nothing either.
TEST_F(StoredFontTest, NoGlyphCodeIsNeverCached) {
    int32_t id = Use(Key(12));
    CachedGlyph g = Glyph();
    EXPECT_EQ(ripStoredFontPutGlyph(rc, RIP_NO_GLYPH_CODE, Cache(), id, &g, nullptr), 1);
    EXPECT_EQ(ripStoredFontPutGlyph(rc, 65, Cache(), -1, &g, nullptr), 1);
    free(g.bitmap);
    EXPECT_EQ(Cache()->entries, 0);
    CachedGlyph out{};
    EXPECT_EQ(ripStoredFontGetGlyph(rc, Cache(), id, &out, RIP_NO_GLYPH_CODE, nullptr), nullptr);
    EXPECT_EQ(static_cast<StoredFont*>(rc->currentFont)->tree, nullptr);
}

// Keys: matrices within 0.0005 share, 0.001 apart do not; another device or
// another horizontal scale never shares; a font without FontName is never
// stored.
TEST_F(StoredFontTest, KeysDecideWhichTextsShare) {
    struct Case {
        const char* name;
        StoredFontKey key;
        bool shares;
    } cases[] = {
        {"same", Key(12), true},
        {"0.0004 apart", Key(12.0004f), true},
        {"0.001 apart", Key(12.001f), false},
        {"device 100", Key(12, 100), false},
        {"xScale 2.5", Key(12, 5, 2.5f), false},
        {"other font record", Key(12, 5, 2.0f, &fonts[1]), false},
    };
    for (const Case& c : cases) {
        dpDocFreeFontCache(&doc);
        ASSERT_EQ(dpDocCreateFontCache(&doc), 0);
        rc->currentFont = nullptr;
        int32_t first = Use(Key(12));
        auto* firstFont = static_cast<StoredFont*>(rc->currentFont);
        int32_t second = Use(c.key);
        EXPECT_EQ(first == second, c.shares) << c.name;
        EXPECT_EQ(StoredFonts(), c.shares ? 1 : 2) << c.name;
        // The first font's lock goes with the current pointer when it moves.
        EXPECT_EQ(firstFont->locks, c.shares ? 1 : 0) << c.name;
        // Coming back to the first key finds it in the list.
        EXPECT_EQ(Use(Key(12)), first) << c.name;
        EXPECT_EQ(firstFont->locks, 1) << c.name;
        static_cast<StoredFont*>(rc->currentFont)->locks--;
        rc->currentFont = nullptr;
    }
    DPDict* unnamed = dpDictCreate(&doc);
    RawFontStruct noName{};
    noName.dict = unnamed;
    StoredFontKey k = Key(12);
    k.rawFont = &noName;
    int32_t id = 5;
    EXPECT_EQ(ripStoredFontFind(&k, &rc->storedFontIds, nullptr, &id), nullptr);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(ripStoredFontCreate(&k, Cache(), 9, 0), nullptr);
}

// Two font records whose programs share a UniqueID get two stored fonts.
TEST_F(StoredFontTest, SharedUniqueIdKeepsFontRecordsApart) {
    StoredFontKey a = Key(12, 5, 2.0f, &fonts[0]), b = Key(12, 5, 2.0f, &fonts[1]);
    StoredFont* fa = ripStoredFontFindById(&a, Cache()->first, nullptr, 5000123, nullptr, 0);
    EXPECT_EQ(fa, nullptr);
    fa = ripStoredFontCreate(&a, Cache(), 5000123, 0);
    ASSERT_NE(fa, nullptr);
    StoredFont* fb = ripStoredFontFindById(&b, Cache()->first, nullptr, 5000123, fa, 0);
    EXPECT_EQ(fb, nullptr);
    EXPECT_EQ(fa->locks, 0);
    fb = ripStoredFontCreate(&b, Cache(), 5000123, 0);
    EXPECT_NE(fb, fa);
    EXPECT_EQ(StoredFonts(), 2);
    // The same record finds its own, by name too; another italic angle not.
    EXPECT_EQ(ripStoredFontFindById(&a, Cache()->first, "ABCDEF+Serif", 5000123, fb, 0), fa);
    EXPECT_EQ(ripStoredFontFindById(&a, Cache()->first, "Other", 5000123, fa, 0), nullptr);
    EXPECT_EQ(ripStoredFontFindById(&a, Cache()->first, nullptr, 5000123, nullptr, -12), nullptr);
    EXPECT_EQ(fa->locks, 0);
    EXPECT_EQ(fb->locks, 0);
}

// After a text object, a cache past 4,999 glyphs drops its least recently
// used unlocked stored font; none when all are locked. With one unlocked
// stored font left the cache goes, and the next text object makes a new
// one. Every record's bytes count, and leave with it.
TEST_F(StoredFontTest, WholeCacheTrimAfterTextObjects) {
    std::vector<StoredFont*> made;
    for (int i = 0; i < 13; i++) {
        int32_t id = Use(Key(10.0f + float(i)));
        made.push_back(static_cast<StoredFont*>(rc->currentFont));
        for (int code = 0; code < 385; code++) {
            CachedGlyph g = Glyph();
            ASSERT_EQ(ripStoredFontPutGlyph(rc, code, Cache(), id, &g, nullptr), 0);
        }
    }
    EXPECT_EQ(Cache()->entries, 13 * 385);  // 5,005
    EXPECT_EQ(Cache()->bytes, 13 * (sizeof(StoredFont) + 385 * (4 + sizeof(GlyphTreeNode))));
    // Make an older font the least recently used one and lock it.
    made[3]->lastUse = 0;
    made[3]->locks = 1;
    made[5]->lastUse = 0;
    EXPECT_EQ(ripTrimFontCache(rc, &doc), 1);
    EXPECT_EQ(rc->currentFont, nullptr);  // its lock went with it
    EXPECT_EQ(StoredFonts(), 12);
    for (StoredFont* f = Cache()->first; f; f = f->next) EXPECT_NE(f, made[5]);
    EXPECT_EQ(Cache()->entries, 12 * 385);
    EXPECT_EQ(Cache()->bytes, 12 * (sizeof(StoredFont) + 385 * (4 + sizeof(GlyphTreeNode))));
    // All locked: nothing goes.
    for (StoredFont* f = Cache()->first; f; f = f->next) f->locks = 1;
    Cache()->entries = 6000;
    EXPECT_EQ(ripTrimFontCache(rc, &doc), 0);
    EXPECT_EQ(StoredFonts(), 12);
    // Down to one unlocked stored font: the whole cache goes.
    while (Cache()->first != Cache()->last) {
        StoredFont* f = Cache()->first;
        Cache()->first = f->next;
        ripStoredFontClear(Cache(), f);
        Cache()->bytes -= sizeof(StoredFont);
        free(f);
    }
    Cache()->first->locks = 0;
    Cache()->entries = 5000;
    EXPECT_EQ(ripTrimFontCache(rc, &doc), 1);
    EXPECT_EQ(dpDocGetGlyphCache(&doc), nullptr);
    // The next text object's render pass makes a cache and a stored font.
    ASSERT_EQ(dpDocCreateFontCache(&doc), 0);
    EXPECT_GT(Use(Key(12)), 0);
    EXPECT_EQ(StoredFonts(), 1);
}

// Freeing a document's cache when it has none does nothing; twice is fine.
TEST_F(StoredFontTest, FreeingWithoutCache) {
    dpDocFreeFontCache(&doc);
    EXPECT_EQ(dpDocGetGlyphCache(&doc), nullptr);
    dpDocFreeFontCache(&doc);
    dpDocFreeFontCache(nullptr);
    EXPECT_EQ(dpDocGetGlyphCache(&doc), nullptr);
}

}  // namespace
