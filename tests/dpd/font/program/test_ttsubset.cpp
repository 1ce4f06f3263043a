// TrueType subset programs: glyphs and their components renumbered, the
// tables and directory of the new program, its cmap layouts and checksum,
// and damaged programs refused. The programs are made here; FreeType reads
// every result back and its outlines are compared with the source's.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/font/program/dpttsubset.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/font/fontbuild.h"
#include "tests/testutil.h"

namespace {

using namespace fb;

// A simple glyph: one contour of three points at (x, y), (x + w, y),
// (x, y + w); 24 bytes.
std::string simpleGlyph(uint32_t x, uint32_t y, uint32_t w) {
    // The box minimum is written as (0, 0) whatever x and y are. Contour count and box take 10
    // bytes, the endPts entry and the instruction length 4, the flags 3 and the coordinates 6; the
    // zero byte at the end brings 23 up to an even 24, which suits loca offsets stored halved.
    std::string g = u16(1) + u16(0) + u16(0) + u16(x + w) + u16(y + w);  // contours, box
    g += u16(2) + u16(0);                                                // endPts, no instructions
    // 0x37 is 0x01 + 0x02 + 0x04 + 0x10 + 0x20, without the repeat bit 0x08, so three flag bytes
    // are needed for three points. A short coordinate is one unsigned byte, so x, y and w must
    // stay below 256.
    g += std::string(3, char(0x37));  // on curve, short x and y, both positive
    // The three x deltas come before the three y deltas, and they add up from point to point.
    // simpleGlyph(10, 0, 100) has the deltas 10, 100, 0 and 0, 0, 100, which give the points (10,
    // 0), (110, 0) and (110, 100).
    g += u8(x) + u8(w) + u8(0) + u8(y) + u8(0) + u8(w);
    return g + std::string(1, '\0');
}

// A composite glyph of the components (word offsets, dx = 10 * i).
std::string compositeGlyph(const std::vector<uint32_t>& components) {
    // A contour count of 0xFFFF, which is -1, marks a composite. The header takes 10 bytes and a
    // component record 8, with the glyph index 2 bytes into the record, so component indexes lie
    // at bytes 12, 20 and so on.
    std::string g = u16(0xFFFF) + u16(0) + u16(0) + u16(200) + u16(200);
    for (size_t i = 0; i < components.size(); i++) {
        // 0x0001 makes the arguments words and 0x0002 makes them x and y offsets. 0x0020 announces
        // another record, so the last component must go without it or a reader would run on past
        // the glyph.
        uint32_t flags = 0x0001 | 0x0002 | (i + 1 < components.size() ? 0x0020 : 0);
        g += u16(flags) + u16(components[i]) + u16(uint32_t(10 * i)) + u16(0);
    }
    return g;
}

// What varies between the programs made by program(). A glyph's position in the vector is its
// source index, and it also fixes the advance and bearing the glyph gets, so new glyphs are
// appended to keep the earlier numbers.
struct FontSpec {
    std::vector<std::string> glyphs;
    bool hinting = false;  // cvt, fpgm and prep
    uint32_t unitsPerEm = 2048;
    bool badLoca = false;
    bool noHead = false;
};

// Glyphs: 0 .notdef, 1 A, 2 acute, 3 Aacute (A + acute), 4 B.
FontSpec latin() {
    FontSpec s;
    // The order matters: the composite at index 3 names its parts by their positions 1 and 2. Its
    // second component is shifted by 10 units, so a lost offset shows up when outlines are
    // compared.
    s.glyphs = {simpleGlyph(1, 1, 50), simpleGlyph(10, 0, 100), simpleGlyph(30, 120, 20),
                compositeGlyph({1, 2}), simpleGlyph(5, 5, 90)};
    return s;
}

// Builds a whole TrueType program in memory. Glyph bytes and loca offsets grow together in one
// pass, and the other tables are then sized from the glyph count.
std::string program(const FontSpec& spec) {
    std::string glyf, loca;
    std::vector<uint32_t> adv;
    for (size_t g = 0; g < spec.glyphs.size(); g++) {
        // The short loca format stores half the byte offset. The entry is taken before the glyph
        // is appended, so it is the glyph's start; an empty glyph gets the same value as the glyph
        // after it.
        loca += u16(uint32_t(glyf.size() / 2));
        glyf += spec.glyphs[g];
        // Halved offsets can name even positions only, so a glyph of odd length gets a padding
        // byte before the next one starts.
        if (glyf.size() % 2) glyf += '\0';
        adv.push_back(uint32_t(1000 + 17 * g));  // in 2048 units: not a multiple of 1000ths
    }
    // loca has one entry more than there are glyphs, and the last one closes the last glyph. With
    // badLoca it lies 500 words, or 1000 bytes, past the end of glyf, which spoils the range of
    // the last glyph alone.
    loca += u16(uint32_t(glyf.size() / 2) + (spec.badLoca ? 500 : 0));
    std::string hmtxTable;
    for (size_t g = 0; g < adv.size(); g++) hmtxTable += u16(adv[g]) + u16(uint32_t(3 * g));
    uint32_t n = uint32_t(spec.glyphs.size());
    // A segment maps a code by adding its delta: for code 66 the delta is 4 - 66 = -62, and 66 -
    // 62 gives glyph 4. Segments are listed by rising code, as format 4 requires.
    std::string map = cmap({{3, 1,
                             format4({{65, 65, int32_t(1 - 65), {}},
                                      {66, 66, int32_t(4 - 66), {}},
                                      {0xB4, 0xB4, int32_t(2 - 0xB4), {}},
                                      {0xC1, 0xC1, int32_t(3 - 0xC1), {}}})}});
    std::string maxp1 = u32(0x00010000) + u16(n) + std::string(26, '\0');
    // Tables are added in tag order, with the optional ones in their alphabetical places, because
    // a directory is sorted by tag.
    Tables t = {{"cmap", map}};
    if (spec.hinting) {
        t.push_back({"cvt ", u16(10) + u16(20)});
        t.push_back({"fpgm", std::string("\xB0\x01", 2)});
    }
    t.push_back({"glyf", glyf});
    if (!spec.noHead) t.push_back({"head", head(spec.unitsPerEm, 0)});
    // 0xFF38 is a descender of -200. The glyph count comes after 4 + 2 + 2 + 26 = 34 bytes, where
    // hhea keeps its number of full metrics, so hmtx holds an advance and a bearing for each
    // glyph.
    t.push_back(
        {"hhea", std::string(4, '\0') + u16(800) + u16(0xFF38) + std::string(26, '\0') + u16(n)});
    t.push_back({"hmtx", hmtxTable});
    t.push_back({"loca", loca});
    t.push_back({"maxp", maxp1});
    t.push_back({"post", u32(0x00030000) + std::string(28, '\0')});
    // The explicit length 2 keeps the zero byte; built from the bare literal, the string would end
    // before it.
    if (spec.hinting) t.push_back({"prep", std::string("\xB0\x00", 2)});
    return sfnt(t);
}

// Font files are big-endian. Neither reader checks the range, so the caller must know that the
// bytes exist.
uint32_t be16(const std::vector<uint8_t>& v, size_t at) { return uint32_t(v[at]) << 8 | v[at + 1]; }
uint32_t be32(const std::vector<uint8_t>& v, size_t at) {
    return be16(v, at) << 16 | be16(v, at + 2);
}

// A table's offset and length in a built program (0, 0 when absent).
std::pair<uint32_t, uint32_t> tableOf(const std::vector<uint8_t>& p, const char* tag) {
    // The directory has a 12-byte header with the table count at byte 4, then 16-byte records of
    // tag, checksum, offset and length. A present but empty table also has length 0, so length
    // alone does not tell it from an absent one.
    uint32_t n = be16(p, 4);
    for (uint32_t i = 0; i < n; i++) {
        size_t at = 12 + 16 * i;
        if (memcmp(p.data() + at, tag, 4) == 0) return {be32(p, at + 8), be32(p, at + 12)};
    }
    return {0, 0};
}

// Holds one source program and the last result, so that a test can load the same glyph from both
// sides. FreeType is started and closed for each test.
class TTSubsetTest : public KvnTest {
protected:
    void SetUp() override {
        KvnTest::SetUp();
        ASSERT_EQ(FT_Init_FreeType(&library), 0);
    }
    void TearDown() override {
        FT_Done_FreeType(library);
        KvnTest::TearDown();
    }
    int Build(const std::string& src, std::vector<DPSubsetCharacter> chars,
              DPTTSubsetOptions options = {}) {
        // The source is kept as a member because SourceOutline reads it after the build. The
        // character list is taken by value, which gives the builder an array of its own. A later
        // Build replaces both source and result.
        source = src;
        return dpTrueTypeBuildSubset(reinterpret_cast<const uint8_t*>(source.data()), source.size(),
                                     chars.data(), int32_t(chars.size()), &options, &result);
    }
    // The unscaled outline points of a glyph as FreeType loads it.
    std::vector<std::pair<long, long>> Outline(const uint8_t* data, size_t size, unsigned glyph) {
        FT_Face face = nullptr;
        std::vector<std::pair<long, long>> pts;
        // EXPECT is used since gtest's ASSERT needs a function returning void; the null check
        // below does the early return instead. FreeType reads the caller's bytes in place, so they
        // must outlive the face.
        EXPECT_EQ(FT_New_Memory_Face(library, data, FT_Long(size), 0, &face), 0);
        if (!face) return pts;
        EXPECT_EQ(FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), 0);
        for (int i = 0; i < face->glyph->outline.n_points; i++)
            pts.push_back({face->glyph->outline.points[i].x, face->glyph->outline.points[i].y});
        // The advance and left bearing go in as one more pair, so comparing two lists compares the
        // metrics too. A glyph without points still yields this one entry.
        pts.push_back({face->glyph->metrics.horiAdvance, face->glyph->metrics.horiBearingX});
        FT_Done_Face(face);
        return pts;
    }
    std::vector<std::pair<long, long>> SourceOutline(unsigned glyph) {
        return Outline(reinterpret_cast<const uint8_t*>(source.data()), source.size(), glyph);
    }
    std::vector<std::pair<long, long>> NewOutline(unsigned glyph) {
        return Outline(result.program.data(), result.program.size(), glyph);
    }
    FT_Library library = nullptr;
    std::string source;
    DPTTSubsetResult result;
};

TEST_F(TTSubsetTest, CompositeBringsItsComponentsRenumbered) {
    ASSERT_EQ(Build(program(latin()), {{0xC1, 3}}), 0) << kvnErrorText();
    // By key: .notdef, A and acute as components keyed by their source
    // indices 1 and 2, then Aacute under its code.
    ASSERT_EQ(result.glyphCount, 4);
    EXPECT_EQ(result.keyToGlyph[0xC1], 3);
    auto glyf = tableOf(result.program, "glyf");
    auto loca = tableOf(result.program, "loca");
    // Entry 3 of the short loca, doubled back to bytes, is the start of the composite within glyf.
    uint32_t start = be16(result.program, loca.first + 2 * 3) * 2;
    size_t composite = glyf.first + start;
    EXPECT_EQ(be16(result.program, composite), 0xFFFFu);
    EXPECT_EQ(be16(result.program, composite + 12), 1u);  // A
    EXPECT_EQ(be16(result.program, composite + 20), 2u);  // acute
    EXPECT_EQ(NewOutline(3), SourceOutline(3));
    EXPECT_EQ(NewOutline(1), SourceOutline(1));
    EXPECT_EQ(NewOutline(2), SourceOutline(2));
    EXPECT_EQ(NewOutline(0), SourceOutline(0));
}

TEST_F(TTSubsetTest, EveryKeptOutlineAndMetricEqualsTheSource) {
    ASSERT_EQ(Build(program(latin()), {{65, 1}, {66, 4}, {0xB4, 2}, {0xC1, 3}}), 0);
    struct Row {
        uint32_t key;
        unsigned sourceGlyph;
    } rows[] = {{65, 1}, {66, 4}, {0xB4, 2}, {0xC1, 3}};
    // The new index is looked up by key and not assumed, since components take part in the
    // numbering as well.
    for (const Row& r : rows)
        EXPECT_EQ(NewOutline(result.keyToGlyph[r.key]), SourceOutline(r.sourceGlyph)) << r.key;
}

TEST_F(TTSubsetTest, TwoCodesOnOneGlyphGiveTwoGlyphs) {
    ASSERT_EQ(Build(program(latin()), {{65, 1}, {97, 1}}), 0);
    // Glyph 0 and one copy for each of the two codes. A shared glyph would give a count of 2.
    ASSERT_EQ(result.glyphCount, 3);
    EXPECT_EQ(result.keyToGlyph[65], 1);
    EXPECT_EQ(result.keyToGlyph[97], 2);
    EXPECT_EQ(NewOutline(1), NewOutline(2));
    EXPECT_EQ(NewOutline(2), SourceOutline(1));
}

TEST_F(TTSubsetTest, DirectoryFieldsFollowTheTableCount) {
    // The directory search fields come from the largest power of two within the table count. For
    // 11 tables that is 8: searchRange 8 * 16 = 128, entrySelector 3, rangeShift 11 * 16 - 128 =
    // 48. For 8 tables nothing is left over and rangeShift is 0.
    struct Case {
        bool hinting;
        uint32_t tables, searchRange, entrySelector, rangeShift;
    } cases[] = {{false, 8, 128, 3, 0}, {true, 11, 128, 3, 48}};
    for (const Case& c : cases) {
        FontSpec spec = latin();
        spec.hinting = c.hinting;
        ASSERT_EQ(Build(program(spec), {{65, 1}}), 0);
        EXPECT_EQ(be16(result.program, 4), c.tables);
        EXPECT_EQ(be16(result.program, 6), c.searchRange);
        EXPECT_EQ(be16(result.program, 8), c.entrySelector);
        EXPECT_EQ(be16(result.program, 10), c.rangeShift);
        EXPECT_EQ(tableOf(result.program, "cvt ").second != 0, c.hinting);
        EXPECT_EQ(tableOf(result.program, "prep").second != 0, c.hinting);
        // Tables in directory order, each at a 4-byte boundary.
        std::string tags;
        for (uint32_t i = 0; i < c.tables; i++) {
            size_t at = 12 + 16 * i;
            tags += std::string(reinterpret_cast<const char*>(result.program.data() + at), 4) + ",";
            EXPECT_EQ(be32(result.program, at + 8) % 4, 0u);
        }
        EXPECT_EQ(tags, c.hinting ? "cmap,cvt ,fpgm,glyf,head,hhea,hmtx,loca,maxp,post,prep,"
                                  : "cmap,glyf,head,hhea,hmtx,loca,maxp,post,");
    }
}

TEST_F(TTSubsetTest, ChecksumAdjustmentMakesTheFileSumMagic) {
    ASSERT_EQ(Build(program(latin()), {{65, 1}, {0xC1, 3}}), 0);
    uint32_t sum = 0;
    // The sum wraps at 32 bits, as the format defines it. Stepping by whole words needs a program
    // length divisible by 4.
    for (size_t i = 0; i < result.program.size(); i += 4) sum += be32(result.program, i);
    EXPECT_EQ(sum, 0xB1B0AFBAu);
    // Each table's checksum is its own words' sum.
    for (uint32_t i = 0; i < be16(result.program, 4); i++) {
        size_t at = 12 + 16 * i;
        // The directory checksum of head is taken with its adjustment field as zero, so the words
        // as finally stored do not add up to it.
        if (memcmp(result.program.data() + at, "head", 4) == 0) continue;
        uint32_t off = be32(result.program, at + 8), len = be32(result.program, at + 12);
        uint32_t s = 0;
        // The length is rounded up to whole words, so the padding after a table is summed too: 5
        // bytes count as 2 words.
        for (uint32_t k = 0; k < (len + 3) / 4; k++) s += be32(result.program, off + 4 * k);
        EXPECT_EQ(s, be32(result.program, at + 4));
    }
}

TEST_F(TTSubsetTest, MetricsStayInFontUnits) {
    ASSERT_EQ(Build(program(latin()), {{66, 4}}), 0);
    auto hmtx = tableOf(result.program, "hmtx");
    // Entry 1 starts 4 bytes in. 1000 + 68 = 1068 units is 521.48 thousandths of 2048; rounded to
    // 521 and turned back it would come out as 1067, which this value would catch.
    EXPECT_EQ(be16(result.program, hmtx.first + 4), 1000u + 17 * 4);  // not rounded through 1000ths
    EXPECT_EQ(be16(result.program, hmtx.first + 6), 12u);
    auto hhea = tableOf(result.program, "hhea");
    auto maxp = tableOf(result.program, "maxp");
    EXPECT_EQ(be16(result.program, hhea.first + 34), 2u);
    EXPECT_EQ(be16(result.program, maxp.first + 4), 2u);
    auto post = tableOf(result.program, "post");
    EXPECT_EQ(post.second, 32u);
    EXPECT_EQ(be32(result.program, post.first), 0x00030000u);
}

// cmap subtables: (platform, encoding, offset) records, then the format of each.
struct CmapView {
    std::vector<std::array<uint32_t, 3>> records;
    std::vector<uint32_t> formats;
};
// Takes the bytes of a bare cmap table, so the offsets in the records, which count from the start
// of that table, serve directly as indexes.
CmapView viewCmap(const std::vector<uint8_t>& t) {
    CmapView v;
    uint32_t n = be16(t, 2);
    for (uint32_t i = 0; i < n; i++) {
        size_t at = 4 + 8 * i;
        v.records.push_back({be16(t, at), be16(t, at + 2), be32(t, at + 4)});
        v.formats.push_back(be16(t, be32(t, at + 4)));
    }
    return v;
}

TEST_F(TTSubsetTest, CmapLayoutsByCase) {
    std::vector<uint16_t> map(256, 0);
    map[10] = 1;
    map[20] = 2;
    map[30] = 3;
    map[40] = 4;
    std::vector<uint8_t> t;
    DPTTSubsetOptions plain{};
    // The map goes from code to glyph, with 0 for no glyph, and the next argument is the highest
    // code used. The four codes are not adjacent, so they cannot share a segment although their
    // glyphs are consecutive.
    ASSERT_EQ(dpFontFileWriteFormat4Table(map, 40, &plain, &t), 0);
    CmapView v = viewCmap(t);
    // Four one-code segments and the closing one: 5 segments.
    uint32_t L = 16 + 8 * 5;
    ASSERT_EQ(v.records.size(), 3u);
    EXPECT_EQ(v.records[0], (std::array<uint32_t, 3>{0, 3, 28}));
    EXPECT_EQ(v.records[1], (std::array<uint32_t, 3>{1, 0, 28 + L}));
    EXPECT_EQ(v.records[2], (std::array<uint32_t, 3>{3, 1, 28 + L + 262}));
    EXPECT_EQ(v.formats, (std::vector<uint32_t>{4, 0, 4}));
    size_t f4 = 28;
    EXPECT_EQ(be16(t, f4 + 2), L);
    EXPECT_EQ(be16(t, f4 + 6), 10u);  // segCountX2
    EXPECT_EQ(be16(t, f4 + 8), 8u);   // searchRange
    EXPECT_EQ(be16(t, f4 + 10), 2u);  // entrySelector
    EXPECT_EQ(be16(t, f4 + 12), 2u);  // rangeShift
    // The closing segment maps 0xFFFF to glyph 0: idDelta 1.
    size_t idDelta = f4 + 14 + 2 * 5 + 2 + 2 * 5;
    EXPECT_EQ(be16(t, idDelta + 2 * 4), 1u);

    DPTTSubsetOptions forced{};
    forced.forced = 1;
    ASSERT_EQ(dpFontFileWriteFormat4Table(map, 40, &forced, &t), 0);
    v = viewCmap(t);
    ASSERT_EQ(v.records.size(), 1u);
    EXPECT_EQ(v.records[0], (std::array<uint32_t, 3>{1, 0, 12}));
    EXPECT_EQ(v.formats[0], 0u);
    // The subtable starts at 12 and its glyph array 6 bytes later, with one byte for each code.
    EXPECT_EQ(t[12 + 6 + 20], 2u);

    // Font-specific codes: (1, 0) by code and (3, 0) at 0xF000 + code.
    std::vector<uint16_t> custom(256, 0);
    for (int c = 0x20; c < 0x24; c++) custom[size_t(c)] = uint16_t(c - 0x1F);
    DPTTSubsetOptions kind6{};
    kind6.encodingKind = 6;
    ASSERT_EQ(dpFontFileWriteFormat4Table(custom, 0x23, &kind6, &t), 0);
    v = viewCmap(t);
    ASSERT_EQ(v.records.size(), 2u);
    EXPECT_EQ(v.records[0], (std::array<uint32_t, 3>{1, 0, 20}));
    EXPECT_EQ(v.records[1], (std::array<uint32_t, 3>{3, 0, 282}));
    size_t segs = 282 + 14;
    EXPECT_EQ(be16(t, segs), 0xF023u);              // endCode of the one run
    // Two segments, the run and the closing one, give 4 bytes of end codes and then the 2-byte pad
    // before the first start code.
    EXPECT_EQ(be16(t, segs + 2 * 2 + 2), 0xF020u);  // its startCode

    // Keys past 255: two format-4 subtables, (0, 3) and (3, 1).
    std::vector<uint16_t> wide(0x301, 0);
    // Format 0 covers 256 codes, so it cannot hold 0x300. The second offset is the 20-byte header
    // plus a format 4 subtable of two segments, 32 bytes: 52.
    wide[0x300] = 1;
    ASSERT_EQ(dpFontFileWriteFormat4Table(wide, 0x300, &plain, &t), 0);
    v = viewCmap(t);
    ASSERT_EQ(v.records.size(), 2u);
    EXPECT_EQ(v.records[0][0], 0u);
    EXPECT_EQ(v.records[1], (std::array<uint32_t, 3>{3, 1, 20 + 16 + 8 * 2}));
}

TEST_F(TTSubsetTest, CustomCodesReadBackThroughTheSymbolSubtable) {
    DPTTSubsetOptions kind6{};
    kind6.encodingKind = 6;
    ASSERT_EQ(Build(program(latin()), {{0x41, 1}, {0x42, 4}}, kind6), 0);
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Memory_Face(library, result.program.data(), FT_Long(result.program.size()), 0,
                                 &face),
              0);
    ASSERT_EQ(FT_Select_Charmap(face, FT_ENCODING_MS_SYMBOL), 0);
    // FreeType answers 0 for a code it cannot map, so a lost entry would differ from the glyph
    // number expected here.
    EXPECT_EQ(FT_Get_Char_Index(face, 0xF041), FT_UInt(result.keyToGlyph[0x41]));
    EXPECT_EQ(FT_Get_Char_Index(face, 0xF042), FT_UInt(result.keyToGlyph[0x42]));
    FT_Done_Face(face);
}

TEST_F(TTSubsetTest, DamagedProgramsAreRefused) {
    struct Case {
        const char* what;
        FontSpec spec;
        std::vector<DPSubsetCharacter> chars;
        int code;
    };
    FontSpec cycle = latin();
    // latin() ends at index 4, so the first glyph appended is number 5.
    cycle.glyphs.push_back(compositeGlyph({5}));  // glyph 5 names itself
    FontSpec deep = latin();
    // Glyphs 5 to 24 each name the one before, so loading 24 goes through 20 composites before it
    // reaches the simple glyph 4.
    for (uint32_t g = 5; g < 25; g++) deep.glyphs.push_back(compositeGlyph({g - 1}));
    FontSpec missing = latin();
    missing.glyphs.push_back(compositeGlyph({77}));
    FontSpec badLoca = latin();
    badLoca.badLoca = true;
    FontSpec noHead = latin();
    noHead.noHead = true;
    Case cases[] = {
        {"cycle", cycle, {{65, 5}}, KVN_ERR_RANGE},
        {"nesting past 16", deep, {{65, 24}}, KVN_ERR_RANGE},
        {"component past the glyph count", missing, {{65, 5}}, KVN_ERR_RANGE},
        {"glyph past the glyph count", latin(), {{65, 9}}, KVN_ERR_RANGE},
        {"loca past glyf", badLoca, {{65, 4}}, KVN_ERR_RANGE},
        {"no head", noHead, {{65, 1}}, KVN_ERR_TYPE_CHECK},
        {"no characters", latin(), {}, KVN_ERR_INVALID_DATA},
    };
    for (const Case& c : cases) {
        kvnErrorClear();  // each case starts clean
        EXPECT_EQ(Build(program(c.spec), c.chars), c.code) << c.what;
        EXPECT_TRUE(result.program.empty()) << c.what;
    }
    // Nesting up to 16 levels is fine.
    FontSpec ok = latin();
    // Thirteen composites, 17 down to 5, lie above glyph 4. A lone component has offset 0, so the
    // outline reaches the top unshifted.
    for (uint32_t g = 5; g < 18; g++) ok.glyphs.push_back(compositeGlyph({g - 1}));
    kvnErrorClear();  // a fresh build
    ASSERT_EQ(Build(program(ok), {{65, 17}}), 0) << kvnErrorText();
    EXPECT_EQ(NewOutline(result.keyToGlyph[65]), SourceOutline(17));
}

// Glyphs without outlines (spaces) leave glyf empty: the table is still
// there, and the program subsets again.
TEST_F(TTSubsetTest, EmptyOutlinesKeepTheirTables) {
    FontSpec blank;
    blank.glyphs = {"", "", ""};
    DPTTSubsetOptions options{};
    options.emptyNotdef = 1;
    ASSERT_EQ(Build(program(blank), {{32, 1}, {160, 2}}, options), 0) << kvnErrorText();
    EXPECT_EQ(tableOf(result.program, "glyf").second, 0u);
    EXPECT_NE(tableOf(result.program, "loca").second, 0u);
    // The table count proves that glyf is present, since a length of 0 would also be reported for
    // a missing table.
    EXPECT_EQ(be16(result.program, 4), 8u);
    std::string first(result.program.begin(), result.program.end());
    ASSERT_EQ(Build(first, {{32, result.keyToGlyph[32]}}), 0) << kvnErrorText();
    EXPECT_EQ(result.glyphCount, 2);
}

TEST_F(TTSubsetTest, SubsetOfASubsetKeepsTheOutlines) {
    ASSERT_EQ(Build(program(latin()), {{65, 1}, {0xC1, 3}, {66, 4}}), 0);
    // The program is copied out because the next Build overwrites the result. The glyph number and
    // outline below are saved before it for the same reason.
    std::string first(result.program.begin(), result.program.end());
    uint16_t aacute = result.keyToGlyph[0xC1];
    auto want = NewOutline(aacute);
    ASSERT_EQ(Build(first, {{0xC1, aacute}}), 0) << kvnErrorText();
    EXPECT_EQ(NewOutline(result.keyToGlyph[0xC1]), want);
    // B is no longer asked for, so the second program has less to carry.
    EXPECT_LT(result.program.size(), first.size());
}

}  // namespace
