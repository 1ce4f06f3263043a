// TrueType reader: cmap choice and formats, loca, hmtx, post, the code to
// glyph look-ups, the name reader and damaged programs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "dpd/font/dpcidfont.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontwidths.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/font/dptype0.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/font/fontbuild.h"

namespace {

using namespace fb;

// Lets TTPtr release parser results through dpTrueTypeDataFree, so a test that stops at a failed
// ASSERT still frees them. unique_ptr skips the deleter for a null pointer, which is what a failed
// parse yields.
struct TTDeleter {
    void operator()(DPTrueTypeData* t) const { dpTrueTypeDataFree(t); }
};
using TTPtr = std::unique_ptr<DPTrueTypeData, TTDeleter>;

// The slot is cleared before the parse and not after it, so a test can still read kvnErrorCode()
// or kvnErrorText() for this very program. The null third argument means no cache prefix;
// TrueTypeFiles passes one. Callers often hand in a temporary string that is gone before the
// result is examined, so the parsed data must not point into it.
TTPtr parse(const std::string& bytes) {
    kvnErrorClear();  // each program starts clean
    return TTPtr(
        dpTrueTypeParse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), nullptr));
}

// The error slot needs the process context.
class TrueTypeCmap : public DpEngineTest {};
class TrueTypeTables : public DpEngineTest {};
class TrueTypeDamage : public DpEngineTest {};
class TrueTypeNames : public DpEngineTest {};

// Only the cmap differs from one test to the next. The default of 300 glyphs is larger than the
// glyph numbers these tests expect, so a look-up that gives 0 does so because of the cmap.
TTPtr withCmap(const std::vector<CmapRecord>& records, uint32_t glyphs = 300) {
    return parse(sfnt(basicTables(glyphs, cmap(records))));
}

// The expected subtable stands second in each case, so a reader that simply took the first record
// would fail all four. In the last case (0,5) holds only format 14, which gives no code to glyph
// table of its own, and the choice moves on to (1,0).
TEST_F(TrueTypeCmap, ChoosesTheSubtableByPlatformAndEncoding) {
    struct Case {
        const char* what;
        std::vector<CmapRecord> records;
        int platform, encoding;
    } cases[] = {
        {"(1,0)+(3,1) takes (3,1)",
         {{1, 0, format0(7)}, {3, 1, format4({{0x20, 0x7E, 0, {}}})}},
         3,
         1},
        {"(1,0)+(3,0) takes (3,0)",
         {{1, 0, format0(7)}, {3, 0, format4({{0xF020, 0xF0FF, 0, {}}})}},
         3,
         0},
        {"(3,0)+(0,3) takes (0,3)",
         {{3, 0, format4({{0xF020, 0xF0FF, 0, {}}})}, {0, 3, format0(7)}},
         0,
         3},
        {"format 14 falls back", {{0, 5, format14()}, {1, 0, format0(7)}}, 1, 0},
    };
    // A null result ends the whole test, because the lines below dereference it; a wrong platform
    // or encoding is only recorded and the next case still runs.
    for (const Case& c : cases) {
        TTPtr tt = withCmap(c.records);
        ASSERT_TRUE(tt) << c.what << ": " << kvnErrorText();
        EXPECT_EQ(tt->platform, c.platform) << c.what;
        EXPECT_EQ(tt->encoding, c.encoding) << c.what;
    }
}

// With no second record to move on to, the whole parse fails. The result is dropped at once, yet
// the error code outlives it in the slot.
TEST_F(TrueTypeCmap, FormatFourteenAloneIsUnreadable) {
    EXPECT_FALSE(withCmap({{0, 5, format14()}}));
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_PARSE);
}

// Records over the limit are dropped without an error: 120 go in, 100 are kept and the parse
// succeeds.
TEST_F(TrueTypeCmap, KeepsTheFirstHundredRecords) {
    std::vector<CmapRecord> records(120, {1, 0, format0(7)});
    TTPtr tt = withCmap(records);
    ASSERT_TRUE(tt);
    EXPECT_EQ(tt->cmapRecords.size(), 100u);
}

// Three segments cover the ways a code finds its glyph: by idDelta alone, through glyphIdArray,
// and by a sum that leaves 16 bits. For 0x41 that is 65 - 29 = 36; 0x61 and 0x62 take entries 0
// and 1 of {7, 0, 9}; 0xFFF5 gives 65525 + 100 = 65625, less 65536, so 89.
TEST_F(TrueTypeCmap, FormatFourFollowsThePublishedRules) {
    TTPtr tt = withCmap(
        {{3, 1,
          format4(
              {{0x41, 0x5A, -29, {}}, {0x61, 0x63, 0, {7, 0, 9}}, {0xFFF0, 0xFFF5, 100, {}}})}});
    ASSERT_TRUE(tt);
    EXPECT_EQ(dpTrueTypeCmapLookup(tt.get(), 0x41), 36);  // idDelta -29
    EXPECT_EQ(dpTrueTypeCmapLookup(tt.get(), 0x40), 0);   // below startCount
    EXPECT_EQ(dpTrueTypeCmapLookup(tt.get(), 0x61), 7);
    EXPECT_EQ(dpTrueTypeCmapLookup(tt.get(), 0x62), 0);  // glyphIdArray entry 0
    EXPECT_EQ(dpTrueTypeCmapLookup(tt.get(), 0xFFF5), (0xFFF5 + 100) & 0xFFFF);  // modulo 65536
    // One entry is kept for each code the segments cover, 35 in all. 0x62 counts among them
    // although its glyph is 0.
    EXPECT_EQ(tt->codes.size(), 26u + 3u + 6u);
}

// The code passed in is the one-byte 0x41, which no segment holds; the look-up has to try 0xF041.
// That is 0x21 past the segment start 0xF020, so the glyph is 10 + 33 = 43.
TEST_F(TrueTypeCmap, SymbolFontLooksUpTheF000Range) {
    TTPtr tt = withCmap({{3, 0, format4({{0xF020, 0xF0FF, int32_t(10 - 0xF020), {}}})}});
    ASSERT_TRUE(tt);
    EXPECT_EQ(dpTrueTypeFormat4Lookup(tt.get(), 0x41), 10 + 0x41 - 0x20);
}

// The second group runs on to 0x10005, but the table ends at 0xFFFF: its entry there is 40 + 1 =
// 41 and the rest of the group is dropped. A code beyond the table gives -1, unlike a gap inside a
// format 4 table, which gives 0.
TEST_F(TrueTypeCmap, FormatTwelveBuildsItsTableUpToFFFF) {
    TTPtr tt = withCmap({{3, 10, format12({{0x20, 0x22, 5}, {0xFFFE, 0x10005, 40}})}});
    ASSERT_TRUE(tt);
    EXPECT_EQ(tt->direct.size(), 0x10000u);
    EXPECT_EQ(dpTrueTypeCmapLookup(tt.get(), 0x21), 6);
    EXPECT_EQ(dpTrueTypeCmapLookup(tt.get(), 0xFFFF), 41);
    EXPECT_EQ(dpTrueTypeCmapLookup(tt.get(), 0x10000), -1);
}

TEST_F(TrueTypeCmap, FormatTwelveOverlappingGroupsStayLinear) {
    // About 1 MB of groups each covering 0-0xFFFF: filling every group in
    // full would take billions of steps.
    std::vector<std::vector<uint32_t>> groups(87000, {0, 0xFFFF, 1});
    // The last full-range group starts at glyph 100 where the others start at 1, so the results
    // tell which one was used. The order of these three lines matters, since later groups win:
    // 0x21 would be 133 by this group, 6 by the next and is 99 by the last.
    groups.back() = {0, 0xFFFF, 100};
    groups.push_back({0x20, 0x22, 5});
    groups.push_back({0x21, 0x21, 99});
    TTPtr tt = withCmap({{3, 10, format12(groups)}});
    ASSERT_TRUE(tt) << kvnErrorText();
    EXPECT_EQ(dpTrueTypeCmapLookup(tt.get(), 0x20), 5);   // a later group wins
    EXPECT_EQ(dpTrueTypeCmapLookup(tt.get(), 0x21), 99);  // the last one wins
    // Outside the two small groups the last full-range group decides: 0x41 gives 165, and 0xFFFF
    // gives 65635 modulo 65536, which is 99. Values of 66 and 0 would mean that an earlier group
    // had won. No time is measured here; slow filling shows only as a very long run.
    EXPECT_EQ(dpTrueTypeCmapLookup(tt.get(), 0x41), 100 + 0x41);
    EXPECT_EQ(dpTrueTypeCmapLookup(tt.get(), 0xFFFF), (100 + 0xFFFF) & 0xFFFF);
}

// Three glyphs need four loca entries, glyph g lying between entries g and g + 1. The stored
// values 0, 5, 5, 15 are halved offsets for bytes 0, 10, 10, 30, so glyph 1 has length zero.
TEST_F(TrueTypeTables, EmptyLocaEntriesHaveNoOutline) {
    Tables t = basicTables(3, cmap({{1, 0, format0(3)}}));
    for (auto& [tag, data] : t)
        if (tag == "loca") data = u16(0) + u16(5) + u16(5) + u16(15);
    TTPtr tt = parse(sfnt(t));
    ASSERT_TRUE(tt) << kvnErrorText();
    // The parsed loca holds no offsets. It gives each glyph a record number counted from 1, or -1
    // when there is no outline, and an empty glyph uses up no number: glyph 2 gets record 2.
    ASSERT_EQ(tt->loca.size(), 3u);
    EXPECT_EQ(tt->loca[0], 1);
    EXPECT_EQ(tt->loca[1], -1);
    EXPECT_EQ(tt->loca[2], 2);
    EXPECT_EQ(tt->glyphRecordCount, 2);
}

// A glyph is dropped when its entry is higher than the next one or starts past glyf. In
// "decreasing", glyph 1 would run from 20 to 10. In "past glyf", glyph 1 runs from 10 to 40 and
// keeps its record because it starts inside, while glyph 2 starts at 40 and gets -1.
TEST_F(TrueTypeTables, LocaOffsetsOutsideGlyfHaveNoOutline) {
    // Three glyphs over a 30-byte glyf; short-format entries are halved.
    struct Case {
        const char* what;
        std::vector<uint32_t> loca;  // byte offsets
        std::vector<int32_t> records;
    } cases[] = {
        {"in order", {0, 10, 10, 30}, {1, -1, 2}},
        {"decreasing", {0, 20, 10, 30}, {1, -1, 2}},
        {"past glyf", {0, 10, 40, 50}, {1, 2, -1}},
    };
    for (const Case& c : cases) {
        Tables t = basicTables(3, cmap({{1, 0, format0(3)}}));
        for (auto& [tag, data] : t)
            if (tag == "loca") {
                // The ready-made entries have to go first, or the new ones would be appended
                // behind them and not be read as this glyph's offsets. Offsets in the cases must
                // be even, because the short format stores v / 2.
                data.clear();
                for (uint32_t v : c.loca) data += u16(v / 2);
            }
        TTPtr tt = parse(sfnt(t));
        ASSERT_TRUE(tt) << c.what << ": " << kvnErrorText();
        EXPECT_EQ(tt->loca, c.records) << c.what;
    }
}

// The three tables must agree: hhea announces two full metrics, and hmtx holds those two and then
// three entries without an advance, for five glyphs. With 2000 units per em, 1000 becomes 500 and
// 1225 becomes 612.5.
TEST_F(TrueTypeTables, MetricsBeyondNumberOfHMetricsTakeTheLastAdvance) {
    Tables t = basicTables(5, cmap({{1, 0, format0(5)}}));
    for (auto& [tag, data] : t) {
        if (tag == "head") data = head(2000);
        if (tag == "hhea") data = hhea(2);
        if (tag == "hmtx") data = hmtx({1000, 1225}, 3);
    }
    TTPtr tt = parse(sfnt(t));
    ASSERT_TRUE(tt) << kvnErrorText();
    EXPECT_FLOAT_EQ(tt->metrics[0].advance, 500);
    EXPECT_FLOAT_EQ(tt->metrics[1].advance, 612.5f);
    // The repeated advance is 612 and not 612.5: glyphs past the full metrics take the last
    // advance cut to a whole number.
    for (int g = 2; g < 5; g++) EXPECT_FLOAT_EQ(tt->metrics[g].advance, 612) << g;
}

TEST_F(TrueTypeTables, PostNames) {
    // A 32-byte header, the glyph count 3, then one name index per glyph. Indexes below 258 pick a
    // standard name, so 36 is "A"; 258 is the first of the strings that follow, each stored as a
    // length byte and its characters.
    std::string v2 = u32(0x00020000) + std::string(28, '\0') + u16(3) + u16(0) + u16(36) +
                     u16(258) + u8(5) + "alpha";
    std::string v25 = u32(0x00025000) + std::string(28, '\0') + u16(3) + u8(0) + u8(1) + u8(2);
    struct Case {
        const char* what;
        std::string post;
        const char* glyph1;
        const char* glyph2;
    } cases[] = {{"2.0", v2, "A", "alpha"},
                 {"2.5 gives no names", v25, nullptr, nullptr},
                 {"1.0 standard order", u32(0x00010000) + std::string(28, '\0'), ".null",
                  "nonmarkingreturn"}};
    // The parse must succeed for all three versions. A post table that gives no names leaves
    // dpTrueTypeGlyphName with a null result, not an error.
    for (const Case& c : cases) {
        Tables t = basicTables(3, cmap({{1, 0, format0(3)}}));
        t.push_back({"post", c.post});
        TTPtr tt = parse(sfnt(t));
        ASSERT_TRUE(tt) << c.what;
        // Null is an expected value here and strcmp must not see it. When either side is null, the
        // pointer comparison is true only if both are.
        auto same = [](const char* a, const char* b) {
            return a && b ? strcmp(a, b) == 0 : a == b;
        };
        EXPECT_TRUE(same(dpTrueTypeGlyphName(tt.get(), 1), c.glyph1)) << c.what;
        EXPECT_TRUE(same(dpTrueTypeGlyphName(tt.get(), 2), c.glyph2)) << c.what;
    }
}

// Programs that are damaged: the reader fails with error 36 and reads
// nothing outside the data.
TEST_F(TrueTypeDamage, FailsWithoutReadingOutside) {
    // The damaged programs start from one that parses, so the altered bytes alone decide the
    // outcome. In the header, numTables follows the four version bytes, at bytes 4 and 5.
    std::string good = sfnt(basicTables(5, cmap({{3, 1, format4({{0x20, 0x7E, 0, {}}})}})));
    std::string huge = good;
    huge[4] = char(0xFF), huge[5] = char(0xFF);  // numTables 65535
    std::string past = good;
    // The table directory starts at byte 12 with 16 bytes per table: tag, checksum, offset and
    // length. The offset is therefore at i + 8. The loop looks through seven records to find hmtx,
    // wherever it stands.
    for (size_t i = 12; i + 16 <= 12 + 16 * 7; i += 16)
        if (past.compare(i, 4, "hmtx") == 0) past.replace(i + 8, 4, u32(0x00FFFFF0));
    // The numGroups case declares 2^31 groups of 12 bytes but supplies one. In 32 bits that
    // product wraps to exactly 0, so a length check made on it would let the table through. "No
    // tables" ends after six bytes, short of a full 12-byte header.
    struct Case {
        const char* what;
        std::string bytes;
        bool fails;
    } cases[] = {
        {"numTables 65535", huge, true},
        {"hmtx offset past the end", past, true},
        {"numGroups 2^31",
         sfnt(basicTables(5, cmap({{3, 10, format12({{0x20, 0x22, 1}}, 0x80000000u)}}))), true},
        {"no tables", u32(0x00010000) + u16(0), true},
    };
    for (const Case& c : cases) {
        TTPtr tt = parse(c.bytes);
        EXPECT_EQ(!tt, c.fails) << c.what;
        if (c.fails) {
            EXPECT_EQ(kvnErrorCode(), KVN_ERR_PARSE) << c.what;
        }
    }
    // Cuts go in steps of 7 from the empty string upwards. A shortened program may still parse, so
    // only the pairing is checked: a null result must come with an error code, whichever it is. As
    // parse() clears the slot, the code belongs to this cut.
    for (size_t cut = 0; cut < good.size(); cut += 7) {
        TTPtr tt = parse(good.substr(0, cut));  // every truncation either reads or fails cleanly
        if (!tt) {
            EXPECT_NE(kvnErrorCode(), 0) << cut;
        }
    }
}

// The Mac records come first, yet the Windows ones win, and IDs 16 and 17 are preferred to IDs 1
// and 2 for family and style. The platform 3, encoding 0 cmap is what makes the font count as
// symbolic.
TEST_F(TrueTypeNames, ChoosesTheNamesByPlatformAndNameID) {
    auto names = [](const std::vector<NameRecord>& recs, bool glyf) {
        Tables t = basicTables(3, cmap({{3, 0, format0(3)}}));
        // Relies on glyf being the second table of basicTables; another order there would remove
        // the wrong one.
        if (!glyf) t.erase(t.begin() + 1);
        t.push_back({"name", name(recs)});
        std::string bytes = sfnt(t);
        DPTTNames out;
        kvnErrorClear();  // each file starts clean
        int err = dpTrueTypeReadNames(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                      4, "x.ttf", false, &out);
        return std::make_pair(err, out);
    };
    auto [err, n] = names({{1, 0, 0, 4, "Mac Full"},
                           {1, 0, 0, 1, "MacFam"},
                           {3, 1, 0x409, 1, utf16("WinFamily")},
                           {3, 1, 0x409, 2, utf16("Regular")},
                           {3, 1, 0x409, 4, utf16("Windows Full")},
                           {3, 1, 0x409, 16, utf16("Typo")},
                           {3, 1, 0x409, 17, utf16("Light")}},
                          true);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(n.full, "Windows Full");
    EXPECT_EQ(n.family, "Typo");
    EXPECT_EQ(n.sub, "Light");
    EXPECT_EQ(n.symbolic, 1);
    // A name that is too short is passed over and not reported: the call still returns 0, and
    // haveFull tells the caller that there is none.
    auto [err2, n2] = names({{1, 0, 0, 4, "AB"}}, true);
    EXPECT_EQ(err2, 0);
    EXPECT_FALSE(n2.haveFull);  // two characters are not a full name
    // Without glyf the whole file is refused, even though its name record is usable.
    auto [err3, n3] = names({{1, 0, 0, 4, "Full"}}, false);
    EXPECT_EQ(err3, KVN_ERR_INVALID_DATA);
    (void)n3;
}

// The count comes straight from maxp. The second half takes that table away, relying on it being
// the last one in basicTables, and builds the bytes again so that the directory no longer lists
// it.
TEST_F(TrueTypeNames, GlyphCountNeedsMaxp) {
    Tables t = basicTables(3, cmap({{3, 1, format0(3)}}));
    std::string bytes = sfnt(t);
    int32_t count = 0;
    EXPECT_EQ(dpTrueTypeReadGlyphCount(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                       4, &count),
              0);
    EXPECT_EQ(count, 3);
    t.pop_back();  // maxp
    bytes = sfnt(t);
    EXPECT_EQ(dpTrueTypeReadGlyphCount(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                       4, &count),
              KVN_ERR_PARSE);
    EXPECT_STREQ(kvnErrorText(), "No Maxp table for font dpGetTTNumGlyphsFromFile");
}

// Code to glyph through a font record.
class TrueTypeLookup : public DpTest {
protected:
    // The record only borrows the program: font->rawFont and raw point to the same object, and
    // TearDown frees it through raw. A test may therefore set font->rawFont to null without
    // leaking it.
    std::unique_ptr<DPFont> font = std::make_unique<DPFont>();
    RawFontStruct* raw = nullptr;

    // gtest allows ASSERT_NE only in functions that return void, so the program goes out through
    // the members. The bytes are local and gone on return; the raw font has to live without them.
    void load(const std::vector<CmapRecord>& records, uint32_t glyphs = 300) {
        std::string bytes = sfnt(basicTables(glyphs, cmap(records)));
        raw = dpTrueTypeRawFontFromData(reinterpret_cast<const uint8_t*>(bytes.data()),
                                        bytes.size(), nullptr);
        ASSERT_NE(raw, nullptr) << kvnErrorText();
        font->dict = dpDictCreate(&doc);
        font->rawFont = raw;
    }
    void TearDown() override {
        dpRawFontFree(raw);
        DpTest::TearDown();
    }
};

// WinAnsi 0x80 is the euro sign, U+20AC, which the cmap sends to glyph 200. Looking up 0x80
// directly would find nothing, as the first segment ends at 0x7E. 0x41 is the same in both
// encodings.
TEST_F(TrueTypeLookup, WinAnsiCodeGoesThroughUnicode) {
    load({{3, 1, format4({{0x20, 0x7E, 0, {}}, {0x20AC, 0x20AC, int32_t(200 - 0x20AC), {}}})}});
    dpDictPutNameStr(font->dict, "Encoding", "WinAnsiEncoding");
    font->encodingKind = DP_ENC_WINANSI;
    EXPECT_EQ(dpTrueTypeCodeToGlyph(raw, font.get(), 0x80), 200);
    EXPECT_EQ(dpTrueTypeCodeToGlyph(raw, font.get(), 0x41), 0x41);
}

TEST_F(TrueTypeLookup, SymbolicFontUsesTheF000Range) {
    load({{3, 0, format4({{0xF020, 0xF0FF, int32_t(1 - 0xF020), {}}})}});
    dpDictPutNameStr(font->dict, "Encoding", "WinAnsiEncoding");
    // 4 is the Symbolic bit of the PDF descriptor flags. With it the code goes to 0xF041 although
    // the dictionary names WinAnsiEncoding, giving glyph 33 + 1 = 34.
    font->descriptorFlags = 4;
    EXPECT_EQ(dpTrueTypeCodeToGlyph(raw, font.get(), 0x41), 0x41 - 0x20 + 1);
}

TEST_F(TrueTypeLookup, IdentityFontReadsItsCIDToGIDArray) {
    load({{3, 1, format4({{0x20, 0x7E, 0, {}}})}});
    std::vector<uint16_t> map = {0, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    // The record points into the local vector without copying it, so map must stay unchanged and
    // alive until the pointer is reset below.
    font->cidToGid = map.data();
    font->cidToGidCount = int32_t(map.size());
    EXPECT_EQ(dpTrueTypeCodeToGlyph(raw, font.get(), 3), 7);
    EXPECT_EQ(dpTrueTypeCodeToGlyph(raw, font.get(), 12), 0);  // past the array
    // With no array at all the CID itself is the glyph, so 12 now gives 12, where a ten-entry
    // array gave 0. The limit is then the glyph count of 300.
    font->cidToGid = nullptr;
    font->cidToGidCount = 0;
    EXPECT_EQ(dpTrueTypeCodeToGlyph(raw, font.get(), 12), 12);
    EXPECT_EQ(dpTrueTypeCodeToGlyph(raw, font.get(), 400), 0);  // at or above the glyph count
}

}  // namespace

namespace {

class TrueTypeFiles : public DpEngineTest {};

TEST_F(TrueTypeFiles, TableCacheFilesAreWrittenAndReadBack) {
    std::string prefix = at("Font-");
    std::string first = sfnt(basicTables(5, cmap({{1, 0, format0(5)}})));
    auto parseWith = [&](const std::string& bytes) {
        kvnErrorClear();  // each program starts clean
        return TTPtr(dpTrueTypeParse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                     prefix.c_str()));
    };
    // The result is freed at once; this parse matters for the cache files it leaves behind, which
    // the next parse reads.
    ASSERT_TRUE(parseWith(first));
    for (const char* name : {"head", "maxp", "hhea", "loca"})
        EXPECT_TRUE(std::filesystem::exists(prefix + name)) << name;
    EXPECT_EQ(std::filesystem::file_size(prefix + "maxp"), 4u);
    // Offsets are cached as four bytes each, one more than there are glyphs, whatever width the
    // program's own loca has.
    EXPECT_EQ(std::filesystem::file_size(prefix + "loca"), 6u * 4);
    // A program whose maxp says 4 glyphs: the cached count 5 wins.
    Tables t = basicTables(5, cmap({{1, 0, format0(5)}}));
    // maxp is the last table of basicTables. Only the count changes, so 5 can come from nowhere
    // but the cache and 4 from nowhere but the program.
    t.back().second = maxp(4);
    TTPtr cached = parseWith(sfnt(t));
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->glyphCount, 5);
    // A wrong-sized cache file is ignored.
    writeTextFile(prefix + "maxp", "ab");
    TTPtr fresh = parseWith(sfnt(t));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->glyphCount, 4);
}

// The cache file is written by hand before the only parse, so the reader meets offsets that it did
// not check itself. Glyphs 1 and 3 start at 1000 and -7, outside glyf, and get -1. Glyphs 0 and 2
// start inside and keep records 1 and 2, although the entries after them lie outside.
TEST_F(TrueTypeFiles, CachedLocaOffsetsPastGlyfHaveNoOutline) {
    std::string prefix = at("Loca-");
    std::vector<int32_t> offsets = {0, 1000, 10, -7, 30};  // four glyphs, glyf of 40 bytes
    // Five entries of four bytes are the right size for four glyphs; any other size would have the
    // file ignored. The numbers are in the machine's own byte order, unlike the big-endian font
    // tables.
    writeTextFile(prefix + "loca",
                  std::string(reinterpret_cast<const char*>(offsets.data()), offsets.size() * 4));
    std::string bytes = sfnt(basicTables(4, cmap({{1, 0, format0(4)}})));
    kvnErrorClear();  // a new program
    TTPtr tt(dpTrueTypeParse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                             prefix.c_str()));
    ASSERT_TRUE(tt) << kvnErrorText();
    EXPECT_EQ(tt->loca, (std::vector<int32_t>{1, -1, 2, -1}));
    // glyphOffsets is indexed by glyph, not by record number. Comparing two of its entries keeps
    // the test independent of where glyf lies in the program.
    EXPECT_EQ(tt->glyphOffsets[2], tt->glyphOffsets[0] + 10);
}

TEST_F(TrueTypeFiles, OpenTypeCffTableIsExtracted) {
    std::string table = "CFF-table-bytes";
    std::string otf = sfnt({{"CFF ", table}, {"head", head()}}, "OTTO");
    // The caller owns the returned buffer and frees it with kvnBufferFree. The length is compared
    // too, so trailing bytes of the next table would show.
    KVNBuff* b = dpTrueTypeExtractCFFData(reinterpret_cast<const uint8_t*>(otf.data()), otf.size());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b->data), size_t(b->length)), table);
    kvnBufferFree(b);
    writeTextFile(at("f.otf"), otf);
    char path[512] = {};
    // The file variant writes the table to a new file and puts its name into path; removing that
    // file is left to the caller.
    ASSERT_EQ(dpOpenTypeExtractCFF(nullptr, at("f.otf").c_str(), path, nullptr), 0);
    EXPECT_EQ(readTextFile(path), table);
    unlink(path);
    // A "CFF " table that is itself an OpenType font is not read again.
    std::string nested = sfnt({{"CFF ", otf}}, "OTTO");
    kvnErrorClear();  // a new program
    EXPECT_EQ(
        dpTrueTypeExtractCFFData(reinterpret_cast<const uint8_t*>(nested.data()), nested.size()),
        nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_PARSE);
}

TEST_F(TrueTypeLookup, CidToGidMapFromTheCmap) {
    load({{3, 1, format4({{0x20, 0x7E, 0, {}}, {0x20AC, 0x20AC, int32_t(200 - 0x20AC), {}}})}});
    std::vector<uint16_t> map;
    ASSERT_EQ(dpFontBuildCidToGidFromCmap(raw, &map), 0);
    // The map reaches from CID 0 to the highest code in the cmap, so its size is 0x20AC + 1. Codes
    // without a glyph, such as 0x7F, hold 0.
    ASSERT_EQ(map.size(), 0x20ADu);
    EXPECT_EQ(map[0x41], 0x41);
    EXPECT_EQ(map[0x80], 200);  // CIDs below 256 are WinAnsi codes on a Unicode cmap
    EXPECT_EQ(map[0x20AC], 200);
    EXPECT_EQ(map[0x7F], 0);
    // The map goes to the CIDFont dictionary as a stream of a document.
    DPDOC* real = dpDocNew();
    ASSERT_NE(real, nullptr);
    DPDict* cidFont = dpDictCreate(real);
    ASSERT_EQ(dpFontAddCidToGIDMap(real, cidFont, raw), 0) << kvnErrorText();
    EXPECT_NE(dpDictRawValue(cidFont, "CIDToGIDMap"), nullptr);
    // cidFont was created in this document and must not be used after this line. The fixture's own
    // doc is a different one and is freed elsewhere.
    dpDocFree(real);
}

// Format 2 splits a code into a high and a low byte, and the map grows by whole blocks of 256:
// 0x13 high bytes give 0x1300 entries. In 0x1241 the high byte is 0x12 and the low byte 0x41.
TEST_F(TrueTypeLookup, CidToGidMapFromFormatTwoReachesTheHighBytesInUse) {
    load({{1, 0, format2HighByte()}});
    std::vector<uint16_t> map;
    ASSERT_EQ(dpFontBuildCidToGidFromCmap(raw, &map), 0) << kvnErrorText();
    EXPECT_EQ(map.size(), 0x1300u);  // high bytes 0x00-0x12
    EXPECT_EQ(map[0x1241], 7);
    EXPECT_EQ(map[0x20], 3);
    EXPECT_EQ(map[0x1242], 0);
}

// A negative code must be turned away before it is used as an index, where it would read in front
// of the table.
TEST_F(TrueTypeLookup, NegativeCodesFindNoGlyph) {
    load({{1, 0, format0(7)}}, 7);
    font->encodingKind = DP_ENC_STANDARD;
    for (int32_t code : {-1, -300})
        EXPECT_EQ(dpTrueTypeGetGlyphIndex(font.get(), raw, code, nullptr), 0) << code;
}

// Two directions are checked. Starting from an empty slot shows that the look-ups set no error;
// starting from KVN_ERR_RANGE shows that they neither clear nor replace one that a caller has yet
// to read.
TEST_F(TrueTypeLookup, PendingServicesLeaveTheErrorSlotAlone) {
    load({{3, 1, format4({{0x20, 0x7E, 0, {}}})}});
    font->encodingKind = DP_ENC_STANDARD;
    kvnErrorClear();  // the look-ups start clean
    EXPECT_EQ(dpTrueTypeGetGlyphIndex(font.get(), raw, 0x41, "Symbol"), 0x41);
    EXPECT_EQ(dpTrueTypeGlyphForWidth(font.get(), raw, 0x41), 0x41);
    EXPECT_EQ(kvnErrorCode(), 0) << kvnErrorText();
    KVN_FAIL(KVN_ERR_RANGE, "an earlier failure");
    dpTrueTypeGetGlyphIndex(font.get(), raw, 0x41, "Symbol");
    dpTrueTypeGlyphForWidth(font.get(), raw, 0x41);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_RANGE);
    kvnErrorClear();  // the fixture ends clean
}

TEST_F(TrueTypeLookup, GlyphForWidth) {
    load({{1, 0, format0(7)}}, 7);
    EXPECT_EQ(dpTrueTypeGlyphForWidth(font.get(), raw, 3), 3);
    EXPECT_EQ(dpTrueTypeGlyphForWidth(font.get(), raw, 7), 0);  // entry 0: no glyph
    EXPECT_EQ(dpTrueTypeGlyphForWidth(font.get(), raw, 300), 0);
}

TEST_F(TrueTypeLookup, GlyphForWidthReadsSubsetCodesPastTheGlyphCount) {
    // A subset's format-6 table: 99 glyphs, codes up to 127 ('c' is 99).
    std::string table = u16(6) + u16(10 + 2 * 128) + u16(0) + u16(0) + u16(128);
    for (uint32_t c = 0; c < 128; c++) table += u16(c >= 32 && c < 127 ? c - 28 : 0);
    load({{1, 0, table}}, 99);
    EXPECT_EQ(dpTrueTypeGlyphForWidth(font.get(), raw, 'A'), 'A' - 28);
    EXPECT_EQ(dpTrueTypeGlyphForWidth(font.get(), raw, 'c'), 'c' - 28);
    EXPECT_EQ(dpTrueTypeGlyphForWidth(font.get(), raw, 'z'), 'z' - 28);
    EXPECT_EQ(dpTrueTypeGlyphForWidth(font.get(), raw, 127), 0);  // entry 0
    EXPECT_EQ(dpTrueTypeGlyphForWidth(font.get(), raw, 200), 0);  // past the table
}

// A simple TrueType font measures a code past one byte, which no Widths
// entry covers, by its glyph's two metric values summed.
TEST_F(TrueTypeLookup, CodesPastOneByteMeasureByTheProgramsMetrics) {
    Tables t = basicTables(
        300, cmap({{3, 1, format4({{0x20, 0x7E, 0, {}}, {300, 300, int32_t(200 - 300), {}}})}}));
    std::string metrics;
    // Only glyph 200, reached from code 300 by the delta of -100, has its own pair: 600 + 40 =
    // 640. Any other glyph would measure 500, so the result also proves the look-up.
    for (uint32_t g = 0; g < 300; g++) metrics += g == 200 ? u16(600) + u16(40) : u16(500) + u16(0);
    for (auto& [tag, data] : t)
        if (tag == "hmtx") data = metrics;
    std::string bytes = sfnt(t);
    raw = dpTrueTypeRawFontFromData(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                    nullptr);
    ASSERT_NE(raw, nullptr) << kvnErrorText();
    font->dict = dpDictCreate(&doc);
    font->rawFont = raw;
    font->encodingKind = DP_ENC_WINANSI;
    EXPECT_FLOAT_EQ(dpFontGetWidthsEntry(font.get(), 300, nullptr, nullptr), 640);
    // Codes below 256 keep the Widths rules: none here, so no width.
    EXPECT_FLOAT_EQ(dpFontGetWidthsEntry(font.get(), 0x41, nullptr, nullptr), 0);
    // Without a program there is nothing to measure by.
    font->rawFont = nullptr;
    kvnErrorClear();  // the loader's miss stays out of the slot
    EXPECT_FLOAT_EQ(dpFontGetWidthsEntry(font.get(), 300, nullptr, nullptr), 0);
    EXPECT_EQ(kvnErrorCode(), 0) << kvnErrorText();
    // Puts the program back before the fixture ends; raw held on to it in the meantime.
    font->rawFont = raw;
}

TEST_F(TrueTypeLookup, CidToGidMapNeedsCmapData) {
    load({{3, 1, format14()}, {1, 0, format0(7)}});
    // A program with no readable cmap does not parse, so the state is made by hand: a loaded font
    // whose table is emptied and whose format is unset.
    raw->trueType->direct.clear();
    raw->trueType->format = -1;
    std::vector<uint16_t> map;
    EXPECT_EQ(dpFontBuildCidToGidFromCmap(raw, &map), KVN_ERR_INVALID_DATA);
    // Zeroed apart from its kind, this record has no TrueType data. The kind must be checked
    // before that data is touched.
    RawFontStruct other{};
    other.kind = DP_RAW_CFF;
    EXPECT_EQ(dpFontBuildCidToGidFromCmap(&other, &map), KVN_ERR_UNEXPECTED_FORMAT);
}

TEST_F(TrueTypeLookup, WidthsArrayFromTheAdvances) {
    load({{3, 1, format4({{0x20, 0x7E, 0, {}}})}}, 8);
    DPDict* cidFont = dpDictCreate(&doc);
    ASSERT_EQ(dpCIDType2FontAddWidthsArray(&doc, font.get(), cidFont, font.get()), 0)
        << kvnErrorText();
    DPObj* w = dpDictValue(cidFont, "W");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->type, DP_ARRAY);
    // Eight glyphs of 500: one range 0 7 500.
    ASSERT_EQ(w->u.array->count, 3);
    EXPECT_EQ(dpObjGetInt(dpArrayGetObj(w->u.array, 1)), 7);
    EXPECT_EQ(dpObjGetInt(dpArrayGetObj(w->u.array, 2)), 500);
}

}  // namespace
