// Type 0 fonts and CID fonts: W, DW and DW2 widths, widths added at run
// time, CIDToGIDMap streams and their extension, W arrays built from
// widths, the blue-zone look-up, and the Type 0 fonts of sample files.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/dpcidfont.h"
#include "dpd/font/dpfontwidths.h"
#include "dpd/font/cmap/dpcmap.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/dptype0.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// Loads Type 0 fonts from small documents built as text and checks the font record made from the
// descendant CIDFont: widths, CMaps and the CID to glyph map. A test hands font dictionaries to
// OpenFonts, loads them by object number with Load, then queries the record or changes it and
// reads the rewritten dictionary back. Fonts are numbered from object 10 and streams are passed as
// extra objects. Records belong to the open document, so the tests free only buffers and maps they
// took themselves. The last test walks real sample files and compares the record's widths with
// their W arrays.
class CIDFontTest : public DocFileTest {
protected:
    void SetUp() override {
        DocFileTest::SetUp();
        // Named encodings such as Identity-H and 90ms-RKSJ-H are looked up in this directory, so
        // it must be set before a font is loaded.
        dpSetCMapsPath(ZV_SOURCE_DIR "/resources/cmaps");
        kvnErrorClear();  // the names file beside the CMaps is not needed here
    }
    // Font i becomes object 10 + i. The extra objects are stored afterwards, so one that reuses a
    // number replaces the font there: with two fonts, 12 is the first free number.
    DPDOC* OpenFonts(const std::vector<std::string>& fonts,
                     const std::map<int, std::string>& extra = {}) {
        PdfBuild b = onePage();
        for (size_t i = 0; i < fonts.size(); i++) b.objects[int(10 + i)] = fonts[i];
        for (auto& [n, text] : extra) b.objects[n] = text;
        return Open(b.classic("/Root 1 0 R"));
    }
    DPDict* FontDict(int n) { return dpObjAsDict(Get(uint32_t(n))); }
    DPFont* Load(int n) { return dpFontLoadFromDict(doc, FontDict(n)); }
    // The dumped text is a heap buffer that the caller must free, so it is copied into a string
    // first. A null dump becomes "(none)".
    static std::string Dump(const DPObj* v) {
        char* text = dpObjDumpStr(v);
        std::string s = text ? text : "(none)";
        free(text);
        return s;
    }
    // The descendant text goes into the array as it stands, so it may be an inline dictionary or a
    // reference such as "12 0 R". The encoding may likewise be a name or a reference to a CMap
    // stream.
    static std::string Type0(const std::string& descendant,
                             const std::string& enc = "/Identity-H") {
        return "<< /Type /Font /Subtype /Type0 /BaseFont /F /Encoding " + enc +
               " /DescendantFonts [" + descendant + "] >>";
    }
};

TEST_F(CIDFontTest, WidthsFromWAndDW) {
    ASSERT_NE(OpenFonts({Type0("<< /Type /Font /Subtype /CIDFontType0 /BaseFont /F "
                               "/W [1 [500 600] 10 20 300 30 [499.7]] /DW 700 /DW2 [900 -800] >>"),
                         Type0("<< /Type /Font /Subtype /CIDFontType0 /BaseFont /G >>")}),
              nullptr);
    DPFont* f = Load(10);
    ASSERT_NE(f, nullptr) << kvnErrorText();
    // W has two forms: "1 [500 600]" lists widths for CIDs 1 and 2, and "10 20 300" gives one
    // width to CIDs 10 to 20. With "30 [499.7]" that makes three entries, one range each.
    EXPECT_EQ(f->wRangeCount, 3);
    EXPECT_EQ(dpFontGetCIDWidth(f, 1, nullptr), 500);
    EXPECT_EQ(dpFontGetCIDWidth(f, 2, nullptr), 600);
    EXPECT_EQ(dpFontGetCIDWidth(f, 15, nullptr), 300);
    // -1 reports that W says nothing about the CID. The look-up does not put DW in its place, so
    // the caller has to.
    EXPECT_EQ(dpFontGetCIDWidth(f, 3, nullptr), -1) << "CID 3 takes DW";
    EXPECT_FLOAT_EQ(f->defaultWidth, 700);
    EXPECT_EQ(dpFontGetCIDWidth(f, 30, nullptr), 499) << "the integer part of a real width";
    // Measuring keeps the fraction: a truncated width moves every later glyph.
    EXPECT_FLOAT_EQ(dpFontGetWidthsEntry(f, 30, nullptr, nullptr), 499.7f);
    EXPECT_FLOAT_EQ(dpFontGetWidthsEntry(f, 30, nullptr, nullptr), 499.7f) << "from the cache";
    EXPECT_FLOAT_EQ(f->dw2[0], 900);
    EXPECT_FLOAT_EQ(f->dw2[1], -800);
    DPFont* g = Load(11);
    ASSERT_NE(g, nullptr) << kvnErrorText();
    // The second font has neither W, DW nor DW2, so these are the defaults of the PDF format:
    // width 1000, vertical origin 880 and vertical advance -1000.
    EXPECT_FLOAT_EQ(g->defaultWidth, 1000);
    EXPECT_EQ(g->wRangeCount, 0);
    EXPECT_FLOAT_EQ(g->dw2[0], 880);
    EXPECT_FLOAT_EQ(g->dw2[1], -1000);
}

TEST_F(CIDFontTest, BadWEntries) {
    // ranges counts only when code is 0, because a refused W array yields no font at all. In the
    // third case the range 70000 to 70001 is dropped and "1 1 9" stays, which leaves one range.
    struct Case {
        const char* w;
        int code;
        const char* message;
        int ranges;
    } cases[] = {
        {"[/x 1 2]", KVN_ERR_TYPE_CHECK, "Width Range low should be integer", 0},
        {"[1 2.5 3]", KVN_ERR_TYPE_CHECK, "Width Range high should be integer", 0},
        {"[70000 70001 5 1 1 9]", 0, "", 1},  // CIDs past 65535 are skipped
    };
    std::vector<std::string> fonts;
    for (const Case& c : cases)
        fonts.push_back(
            Type0(std::string("<< /Subtype /CIDFontType2 /BaseFont /F /W ") + c.w + " >>"));
    ASSERT_NE(OpenFonts(fonts), nullptr);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(cases[i].w);
        kvnErrorClear();  // each case starts clean
        DPFont* f = Load(10 + i);
        if (cases[i].code) {
            EXPECT_EQ(f, nullptr);
            EXPECT_EQ(kvnErrorCode(), cases[i].code);
            EXPECT_STREQ(kvnErrorText(), cases[i].message);
        } else {
            ASSERT_NE(f, nullptr) << kvnErrorText();
            EXPECT_EQ(f->wRangeCount, cases[i].ranges);
        }
    }
}

TEST_F(CIDFontTest, DescendantMustBeACIDFont) {
    // 10 names itself, 11 and 12 name each other, 13 names a Type 1 font.
    ASSERT_NE(OpenFonts({Type0("10 0 R"), Type0("12 0 R"), Type0("11 0 R"),
                         Type0("<< /Subtype /Type1 /BaseFont /Helvetica >>")}),
              nullptr);
    // A font that names itself, a pair that name each other and a plain Type 1 descendant all end
    // in the same type error, so a cycle of Type 0 fonts gives an error instead of endless
    // loading.
    for (int n : {10, 11, 13}) {
        SCOPED_TRACE(n);
        kvnErrorClear();  // each case starts clean
        EXPECT_EQ(Load(n), nullptr);
        EXPECT_EQ(kvnErrorCode(), KVN_ERR_TYPE_CHECK);
        EXPECT_STREQ(kvnErrorText(), "DescendantFonts entry is not a CIDFont");
    }
}

TEST_F(CIDFontTest, WidthsPastSixteenBitsAndHugeReals) {
    ASSERT_NE(OpenFonts({Type0("<< /Subtype /CIDFontType0 /BaseFont /F /W [1 [40000 -40000 "
                               "99999999999999999999.0] 10 12 70000.5] "
                               "/DW 99999999999999999999.0 >>"),
                         Type0("<< /Subtype /CIDFontType0 /BaseFont /G "
                               "/DW -99999999999999999999.0 >>")}),
              nullptr);
    DPFont* f = Load(10);
    ASSERT_NE(f, nullptr) << kvnErrorText();
    // 40000 and -40000 do not fit in 16 signed bits, so widths must be kept in a wider type. The
    // real 70000.5 further down loses its fraction and reads as 70000.
    EXPECT_EQ(dpFontGetCIDWidth(f, 1, nullptr), 40000);
    EXPECT_EQ(dpFontGetCIDWidth(f, 2, nullptr), -40000);
    EXPECT_EQ(dpFontGetCIDWidth(f, 3, nullptr), INT32_MAX) << "a huge real is clamped";
    EXPECT_EQ(dpFontGetCIDWidth(f, 11, nullptr), 70000);
    // DW is held as a float, but it goes through the same clamping to the 32-bit range as the
    // integer widths. The second font checks the negative end.
    EXPECT_FLOAT_EQ(f->defaultWidth, float(INT32_MAX));
    DPFont* g = Load(11);
    ASSERT_NE(g, nullptr) << kvnErrorText();
    EXPECT_FLOAT_EQ(g->defaultWidth, float(INT32_MIN));
}

TEST_F(CIDFontTest, Type0ToUnicodeStandsOverTheDescendants) {
    // Builds a ToUnicode stream that maps code 1 to the given hex text, so the two programs differ
    // only in the answer: 0041 for the Type 0 font and 0042 for the descendant.
    auto program = [](const char* dest) {
        return PdfBuild::stream("", std::string("begincmap 1 begincodespacerange <0000> <FFFF> "
                                                "endcodespacerange 1 beginbfchar <0001> <") +
                                        dest + "> endbfchar endcmap");
    };
    // The descendant's own ToUnicode is read, then replaced: it must not leak.
    ASSERT_NE(OpenFonts({"<< /Type /Font /Subtype /Type0 /BaseFont /F /Encoding /Identity-H "
                         "/ToUnicode 20 0 R /DescendantFonts [<< /Subtype /CIDFontType2 "
                         "/BaseFont /F /ToUnicode 21 0 R >>] >>"},
                        {{20, program("0041")}, {21, program("0042")}}),
              nullptr);
    DPFont* f = Load(10);
    ASSERT_NE(f, nullptr) << kvnErrorText();
    uint16_t u = 0;
    // The look-up returns the number of UTF-16 units it wrote. An answer of 0x42 would mean the
    // descendant's CMap had stayed in place.
    EXPECT_EQ(dpCMapChainLookup(dpFontGetToUnicodeCMap(f), f, &u, 1, 1), 1);
    EXPECT_EQ(u, 0x41);
}

TEST_F(CIDFontTest, Type0CMapsAndIdentity) {
    std::string adobeIdentity =
        "<< /Subtype /CIDFontType2 /BaseFont /F /CIDSystemInfo << /Registry (Adobe) /Ordering "
        "(Identity) /Supplement 0 >> >>";
    std::string japan =
        "<< /Subtype /CIDFontType0 /BaseFont /J /CIDSystemInfo << /Registry (Adobe) /Ordering "
        "(Japan1) /Supplement 2 >> >>";
    ASSERT_NE(OpenFonts({Type0(adobeIdentity), Type0(japan, "/90ms-RKSJ-H"),
                         Type0(adobeIdentity, "/..#2Fx"), Type0(japan, "20 0 R")},
                        {{20, PdfBuild::stream("/Type /CMap",
                                               "/CIDInit /ProcSet findresource begin 12 dict begin "
                                               "begincmap 1 begincodespacerange <00> <FF> "
                                               "endcodespacerange 1 begincidrange <20> <7E> 1 "
                                               "endcidrange endcmap end end")}}),
              nullptr);
    // Fonts 10 to 13 are in turn a shipped identity CMap, a shipped Japanese CMap, an encoding
    // name that cannot be used, and a CMap embedded as stream 20.
    DPFont* id = Load(10);
    ASSERT_NE(id, nullptr) << kvnErrorText();
    EXPECT_NE(id->encodingCMap, nullptr) << "Identity-H is a shipped CMap";
    EXPECT_EQ(id->ucs2CMap, nullptr) << "there is no Adobe-Identity-UCS2";
    EXPECT_EQ(dpFontIsIdentity(id), 1);
    EXPECT_EQ(dpFontGetDict(id), FontDict(10));

    DPFont* j = Load(11);
    ASSERT_NE(j, nullptr) << kvnErrorText();
    ASSERT_NE(j->encodingCMap, nullptr);
    ASSERT_NE(j->ucs2CMap, nullptr) << "the CMap's own CIDSystemInfo names Adobe-Japan1-UCS2";
    EXPECT_EQ(dpFontIsIdentity(j), 0);
    uint16_t cid = 0;
    // 0x8140 is a two-byte code of the 90ms-RKSJ encoding, so a correct CID shows that the shipped
    // CMap was really read and not only found.
    EXPECT_EQ(dpCMapChainLookup(j->encodingCMap, j, &cid, 1, 0x8140), 1);
    EXPECT_EQ(cid, 633);

    // #2F is the escape for a slash in a PDF name, so the encoding reads "../x". No CMap is taken
    // from it, yet the font itself still loads.
    DPFont* bad = Load(12);
    ASSERT_NE(bad, nullptr) << "a bad encoding name leaves the font without an encoding CMap";
    EXPECT_EQ(bad->encodingCMap, nullptr);

    DPFont* embedded = Load(13);
    ASSERT_NE(embedded, nullptr) << kvnErrorText();
    ASSERT_NE(embedded->encodingCMap, nullptr);
    // The embedded range maps 0x20 to 0x7E onto CIDs from 1, so 0x21 gives 1 + (0x21 - 0x20) = 2.
    EXPECT_EQ(dpCMapChainLookup(embedded->encodingCMap, embedded, &cid, 1, 0x21), 1);
    EXPECT_EQ(cid, 2);
    EXPECT_NE(embedded->ucs2CMap, nullptr) << "from the descendant's CIDSystemInfo";
}

TEST_F(CIDFontTest, UnicodeAndGlyphToCID) {
    std::string toUnicode =
        PdfBuild::stream("",
                         "begincmap 1 begincodespacerange <0000> <FFFF> endcodespacerange "
                         "2 beginbfchar <0002> <0041> <0003> <0042> endbfchar endcmap");
    std::string type0 =
        "<< /Type /Font /Subtype /Type0 /BaseFont /F /Encoding /Identity-H "
        "/ToUnicode 20 0 R /DescendantFonts [<< /Subtype /CIDFontType2 "
        "/BaseFont /F /CIDToGIDMap ";
    // The map holds one big-endian 16-bit glyph number for each CID: 0, 5, 7, 256 and 3 for CIDs 0
    // to 4. The length 10 has to be given, because the bytes start with a zero that would end a C
    // string.
    ASSERT_NE(OpenFonts({type0 + "12 0 R >>] >>", type0 + "/Identity >>] >>"},
                        {{12, PdfBuild::stream("", std::string("\0\0\0\5\0\7\1\0\0\3", 10))},
                         {20, toUnicode}}),
              nullptr);
    DPFont* f = Load(10);
    ASSERT_NE(f, nullptr) << kvnErrorText();
    ASSERT_EQ(f->cidToGidCount, 5);
    DPFont* id = Load(11);
    ASSERT_NE(id, nullptr) << kvnErrorText();
    // A CID is returned only when both its glyph and its ToUnicode value match. For f, glyph 7
    // belongs to CID 2, which maps to 0x41, so asking for 0x43 fails. For id the CID equals the
    // glyph, and CID 7 has no Unicode value.
    struct Case {
        DPFont* font;
        int gid, unicode, cid;
    } cases[] = {
        {f, 7, 0x41, 2},  {f, 256, 0x42, 3}, {f, 8, 0x41, -1},
        {f, 7, 0x43, -1}, {id, 2, 0x41, 2},  {id, 7, 0x41, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gid);
        EXPECT_EQ(dpFontUnicodeGlyphToCID(c.font, c.gid, c.unicode), c.cid);
    }
}

TEST_F(CIDFontTest, AddedWidthsAreWrittenBack) {
    ASSERT_NE(OpenFonts({Type0("<< /Subtype /CIDFontType2 /BaseFont /F /W [1 [500]] >>")}),
              nullptr);
    DPFont* f = Load(10);
    ASSERT_NE(f, nullptr) << kvnErrorText();
    // The call succeeds although CID 1 already has a width. It changes nothing, and the 500 of the
    // W array is still reported.
    EXPECT_EQ(dpFontAddCIDWidth(f, 1, 900), 0);
    EXPECT_EQ(dpFontAddCIDWidth(f, 300, 420), 0);
    EXPECT_EQ(dpFontGetCIDWidth(f, 1, nullptr), 500) << "a code with a width keeps it";
    EXPECT_EQ(dpFontGetCIDWidth(f, 300, nullptr), 420);
    ASSERT_EQ(dpCIDFontWriteAddedWidths(f), 0) << kvnErrorText();
    DPDict* kid = dpType0GetDescendantFont(doc, f);
    DPObj* w = dpDictValue(kid, "W");
    ASSERT_NE(w, nullptr);
    // The old entry "1 [500]" takes two elements and the added width three, in the form first,
    // last, width.
    EXPECT_EQ(dpArrayLen(w->u.array), 5);
    // Writing moves the added widths into W and reloads the ranges, so the separate table is gone
    // and the count of ranges rises to 2.
    EXPECT_EQ(f->cidWidths, nullptr);
    EXPECT_EQ(dpFontGetCIDWidth(f, 300, nullptr), 420) << "now from the reloaded W";
    EXPECT_EQ(f->wRangeCount, 2);
}

TEST_F(CIDFontTest, CIDToGIDMaps) {
    ASSERT_NE(OpenFonts({Type0("<< /Subtype /CIDFontType2 /BaseFont /F /CIDToGIDMap 12 0 R >>"),
                         Type0("<< /Subtype /CIDFontType2 /BaseFont /F /CIDToGIDMap /Identity >>")},
                        {{12, PdfBuild::stream("", std::string("\0\0\0\5\0\7\1\0\0\3", 10))}}),
              nullptr);
    DPFont* f = Load(10);
    ASSERT_NE(f, nullptr) << kvnErrorText();
    ASSERT_EQ(f->cidToGidCount, 5);
    // The two bytes 1 and 0 at CID 3 are read high byte first, which gives 256. GID to CID
    // searches the map the other way round, and answers with the third argument when no CID has
    // the glyph.
    EXPECT_EQ(f->cidToGid[3], 256);
    EXPECT_EQ(dpFontGIDToCID(f, 7, -1), 2);
    EXPECT_EQ(dpFontGIDToCID(f, 99, -1), -1);

    DPFont* id = Load(11);
    ASSERT_NE(id, nullptr) << kvnErrorText();
    EXPECT_EQ(id->cidToGid, nullptr);
    EXPECT_EQ(dpFontGIDToCID(id, 42, -1), 42);
    // An identity font has no table, so the first extension builds one where each ordinary CID
    // still maps to itself. New glyphs then take the codes 0xE003, 0xE004 and so on.
    EXPECT_EQ(dpFontExtendCIDToGID(id, -1, 300), 0xE003);
    EXPECT_EQ(dpFontExtendCIDToGID(id, -1, 301), 0xE004);
    EXPECT_EQ(id->cidToGid[100], 100);
    EXPECT_EQ(id->cidToGidCount, 0xF900);
    EXPECT_EQ(id->uniGidPending, 1);
    EXPECT_EQ(dpFontExtendCIDToGID(id, 0xE003, 300), 0xE003) << "already mapped";
    // Restoring takes back the extension: the identity font loses its table again, and the short
    // map below returns to its five entries.
    dpFontRestoreCIDToGID(id);
    EXPECT_EQ(id->cidToGid, nullptr);

    EXPECT_EQ(dpFontExtendCIDToGID(f, -1, 500), 0xE003) << "a short map is widened first";
    EXPECT_EQ(f->cidToGid[3], 256);
    dpFontRestoreCIDToGID(f);
    EXPECT_EQ(f->cidToGidCount, 5);
}

// The program a TrueType CID font would load, planted while the program
// readers are not built; freed with the document's fonts.
RawFontStruct* PlantRawFont(DPFont* f, int kind) {
    // The record must come from the heap, since the document releases it later. calloc leaves all
    // its other pointers null, so there is no program data behind it.
    auto* raw = static_cast<RawFontStruct*>(calloc(1, sizeof(RawFontStruct)));
    raw->kind = uint8_t(kind);
    dpFontSetRawFont(f, raw);
    return raw;
}

TEST_F(CIDFontTest, ExtendedMapIsWrittenBackWhole) {
    ASSERT_NE(
        OpenFonts({Type0("<< /Subtype /CIDFontType2 /BaseFont /F /CIDToGIDMap /Identity >>")}),
        nullptr);
    DPFont* f = Load(10);
    ASSERT_NE(f, nullptr) << kvnErrorText();
    PlantRawFont(f, DP_RAW_CID_TRUETYPE);
    ASSERT_EQ(dpFontExtendCIDToGID(f, -1, 300), 0xE003);
    ASSERT_EQ(dpFontRebuildCIDToGIDMap(f), 0) << kvnErrorText();
    // A rebuild writes the extended map into the descendant's dictionary, so nothing is left
    // pending and the font is marked as rebuilt.
    EXPECT_EQ(f->uniGidPending, 0);
    EXPECT_EQ(f->cidToGidRebuilt, 1);

    DPDict* kid = dpType0GetDescendantFont(doc, f);
    DPObj* map = dpDocDictValue(doc, kid, "CIDToGIDMap");
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->type, DP_STREAM);
    // The stream is reset before it is read and its feeds are closed after. The buffer that comes
    // back belongs to the test.
    ASSERT_EQ(dpStreamReset(map->u.stream), 0) << kvnErrorText();
    uint64_t length = 0;
    uint8_t* bytes = dpStreamReadAll(map->u.stream, &length);
    dpStreamCloseFeeds(map->u.stream);
    ASSERT_NE(bytes, nullptr) << kvnErrorText();
    EXPECT_LT(length, 127488u) << "the stored stream is compressed";
    free(bytes);

    // A record made afresh from the rewritten descendant reads the same map.
    DPFont fresh{};
    // The 0xF900 entries of two bytes each make 127,488 bytes. CID 0xE003 carries the added glyph
    // 300, and the next free code is still 0.
    loadCidToGidMap(&fresh, nullptr, kid);
    ASSERT_NE(fresh.cidToGid, nullptr);
    ASSERT_EQ(fresh.cidToGidCount, 0xF900) << "127,488 bytes decoded";
    EXPECT_EQ(fresh.cidToGid[100], 100);
    EXPECT_EQ(fresh.cidToGid[0xE003], 300);
    EXPECT_EQ(fresh.cidToGid[0xE004], 0);
    // fresh is a stack record that no document knows, so its map has to be freed by hand.
    free(fresh.cidToGid);
}

TEST_F(CIDFontTest, WidthsOfCodes) {
    std::string toUnicode = PdfBuild::stream(
        "",
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> def\n"
        "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
        "1 beginbfchar <0030> <05B0> endbfchar\n"
        "endcmap CMapName currentdict /CMap defineresource pop end end");
    // CID 32 has its own width of 250 here, which the code 0xE001 is expected to report below, as
    // that code stands for a space.
    std::string kid =
        "<< /Subtype /CIDFontType2 /BaseFont /F /DW 700 "
        "/W [1 [500 600] 10 20 300 32 [250]] "
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 0 >> >>";
    std::string type0 =
        "<< /Type /Font /Subtype /Type0 /BaseFont /F /Encoding /Identity-H "
        "/ToUnicode 20 0 R /DescendantFonts [" +
        kid + "] >>";
    ASSERT_NE(OpenFonts({type0, type0}, {{20, toUnicode}}), nullptr);
    DPFont* f = Load(10);
    ASSERT_NE(f, nullptr) << kvnErrorText();
    // dflt tells that the width came from DW, as for code 3. mark tells that the code is a
    // combining mark: ToUnicode maps 0x30 to U+05B0, so its width is 0 and not the DW of 700.
    struct Case {
        int code;
        int width;
        int dflt;
        int mark;
    } cases[] = {
        {2, 600, 0, 0}, {15, 300, 0, 0}, {3, 700, 1, 0}, {0x30, 0, 0, 1}, {0xE001, 250, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Both start at -1, a value no case expects, so an output the call leaves unset fails the
        // test.
        int dflt = -1, mark = -1;
        EXPECT_EQ(dpFontGetUnicodeCharWidth(f, c.code, &dflt, &mark), c.width);
        EXPECT_EQ(dflt, c.dflt);
        EXPECT_EQ(mark, c.mark);
    }
    EXPECT_EQ(kvnErrorCode(), 0) << kvnErrorText();

    DPFont* cff = Load(11);
    ASSERT_NE(cff, nullptr) << kvnErrorText();
    // With a CFF CID program in place the same code 0x30 is no longer treated as a mark and takes
    // DW.
    RawFontStruct* raw = PlantRawFont(cff, DP_RAW_CID_CFF);
    int dflt = 0, mark = 0;
    EXPECT_EQ(dpFontGetUnicodeCharWidth(cff, 0x30, &dflt, &mark), 700) << "a CFF CID font: DW";
    EXPECT_EQ(dflt, 1);
    EXPECT_EQ(mark, 0);

    // The ToUnicode's Ordering names Identity: the descendant's replaces it.
    dpRawFontSetOrdering(cff, raw, dpType0GetDescendantFont(doc, cff));
    EXPECT_STREQ(raw->ordering, "Japan1");
}

TEST_F(CIDFontTest, WArraysFromWidths) {
    ASSERT_NE(OpenFonts({"<< /Subtype /CIDFontType2 >>"}), nullptr);
    // Index i of widths is CID i. Zero widths are left out of W. Runs of five and six equal widths
    // become "first last width", while a run of four stays in a list, and so do widths that
    // differ.
    struct Case {
        std::vector<int32_t> widths;
        const char* w;
    } cases[] = {
        {{0, 500, 500, 500, 500, 500, 500, 0, 300, 400}, "[ 1 6 500 8 [ 300 400]]"},
        {{0, 500, 500, 500, 500, 0}, "[ 1 [ 500 500 500 500]]"},
        {{7, 7, 7, 7, 7, 1}, "[ 0 4 7 5 [ 1]]"},
    };
    for (const Case& c : cases) {
        // The cases all use object 10, so each call has to replace the W of the case before it.
        // The last argument ends up as DW.
        ASSERT_EQ(dpCIDFontBuildWidthRanges(doc, FontDict(10), c.widths.data(),
                                            int32_t(c.widths.size()), 1000),
                  0);
        EXPECT_EQ(Dump(dpDictValue(FontDict(10), "W")), c.w);
        EXPECT_EQ(Dump(dpDictValue(FontDict(10), "DW")), "1000");
    }
}

TEST_F(CIDFontTest, BlueZones) {
    // The values are pairs of lower and upper edges. 705 lies in 700 to 710 and gives the lower
    // edge, 480 lies between two zones and gives the lower edge of the next, and 800 lies above
    // them all and gives the last value, 710.
    const int32_t zones[] = {-15, 0, 450, 460, 700, 710};
    EXPECT_EQ(dpBlueZoneLookup(zones, 705, 6), 700);
    EXPECT_EQ(dpBlueZoneLookup(zones, 480, 6), 700);
    EXPECT_EQ(dpBlueZoneLookup(zones, 800, 6), 710);
    EXPECT_EQ(dpBlueZoneLookup(zones, 455, 6), 450);
    EXPECT_EQ(dpBlueZoneLookup(zones, 0, 0), 0);
    // The test for marks is narrower than Unicode's own: U+05B0 counts, the combining acute U+0301
    // does not, and the private code 0xE123 does.
    EXPECT_NE(dpUnicodeIsCombiningMark(0x05B0), 0);
    EXPECT_EQ(dpUnicodeIsCombiningMark(0x0301), 0);
    EXPECT_NE(dpUnicodeIsCombiningMark(0xE123), 0);
}

// The Type 0 fonts of sample files load with their ToUnicode CMaps, and
// their widths are those of their W arrays.
TEST_F(CIDFontTest, SampleType0Fonts) {
    for (const char* name : {"habibi.pdf", "google-doc-document.pdf", "pdfkit.pdf"}) {
        SCOPED_TRACE(name);
        std::string path = std::string(ZV_CORPUS_DIR) + "/" + name;
        std::u16string none;
        DPDOC* d = dpDocOpen(path.c_str(), none.data(), 0);
        ASSERT_NE(d, nullptr) << kvnErrorText();
        // The fixture frees the documents listed in docs, so this one is released even if a later
        // check ends the test.
        docs.push_back(d);
        // The callback is a plain function pointer and can capture nothing, so its state travels
        // through the user pointer. type0 counts the fonts of the whole document.
        struct Walk {
            DPDOC* doc;
            int type0 = 0;
            std::set<DPDict*> seen;
        } walk{d, 0, {}};
        for (int32_t i = 0; i < d->pageCount; i++) {
            DPPage* page = dpDocGetPage(d, i);
            ASSERT_NE(page, nullptr);
            dpResDictEnumFonts(
                page->resources, page->pageDict,
                [](const char* key, DPObj* value, void* user) {
                    auto* w = static_cast<Walk*>(user);
                    DPDict* dict = dpObjAsDict(dpDocResolve(w->doc, value));
                    // Pages often share fonts. The set holds the dictionaries already met, so each
                    // is checked once; returning 0 lets the enumeration go on.
                    if (!dict || !w->seen.insert(dict).second) return 0;
                    if (!dpObjIsName(dpDictValue(dict, "Subtype"), "Type0")) return 0;
                    SCOPED_TRACE(key);
                    w->type0++;
                    DPFont* f = dpFontLoadFromDict(w->doc, dict);
                    EXPECT_NE(f, nullptr) << kvnErrorText();
                    if (!f) return 0;
                    EXPECT_NE(f->toUnicode, nullptr);
                    EXPECT_NE(f->encodingCMap, nullptr);
                    DPDict* kid = dpType0GetDescendantAt(w->doc, dict, 0);
                    DPObj* wa = dpDocDictValue(w->doc, kid, "W");
                    if (!wa || wa->type != DP_ARRAY) return 0;
                    int checked = 0;
                    DPArray* a = wa->u.array;
                    // The element after the first CID decides the form: an array makes an entry of
                    // two elements, a number one of three. A wrong step would read widths as CIDs
                    // from there on.
                    for (int32_t k = 0; k < a->count;) {
                        int first = dpArrayGetObj(a, k)->u.i;
                        DPObj* second = dpDocResolve(w->doc, dpArrayGetObj(a, k + 1));
                        if (second->type == DP_ARRAY) {
                            for (int32_t m = 0; m < second->u.array->count; m++) {
                                DPObj* e = dpArrayGetObj(second->u.array, m);
                                // Real widths are cut to an integer, because dpFontGetCIDWidth
                                // reports only the integer part.
                                int width = e->type == DP_INT ? e->u.i : int(e->u.r);
                                EXPECT_EQ(dpFontGetCIDWidth(f, first + m, nullptr), width)
                                    << first + m;
                                checked++;
                            }
                            k += 2;
                        } else {
                            DPObj* e = dpArrayGetObj(a, k + 2);
                            int width = e->type == DP_INT ? e->u.i : int(e->u.r);
                            for (int cid = first; cid <= second->u.i; cid++)
                                EXPECT_EQ(dpFontGetCIDWidth(f, cid, nullptr), width) << cid;
                            checked++;
                            k += 3;
                        }
                    }
                    // Guards against a W array that was walked without any width being compared.
                    EXPECT_GT(checked, 0);
                    return 0;
                },
                &walk);
            dpPageFree(page);
        }
        EXPECT_GT(walk.type0, 0);
    }
}

}  // namespace
