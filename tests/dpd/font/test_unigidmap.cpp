// UniGid maps: map texts waiting for their fonts, applied when a font's map
// is made (CIDToGID array, ToUnicode CMap, widths), the entries' look-ups,
// bad map texts, and the maps written back before a save.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/font/cmap/dpcmap.h"
#include "dpd/font/dpcidfont.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dptype0.h"
#include "dpd/font/dpunigidmap.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/pdfbuild.h"

namespace {

namespace fs = std::filesystem;

// A Type 0 font without a program whose ToUnicode maps <0041> to "A" and
// <0042> to "BC".
std::string Type0WithToUnicode() {
    PdfBuild b = onePage();
    // The file holds no /CIDToGIDMap and no font program, so the font starts without a
    // CID-to-glyph array. An array seen later therefore comes from an applied map text.
    b.objects[10] =
        "<< /Type /Font /Subtype /Type0 /BaseFont /Uni /Encoding /Identity-H "
        "/DescendantFonts [11 0 R] /ToUnicode 12 0 R >>";
    // /W gives CID 500 the width 640 and /DW gives the others 1000. Since 500 is 1F4 in hex, a new
    // CID that shows glyph 1F4 can be seen to take 640 and not the default.
    b.objects[11] =
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Uni /DW 1000 "
        "/W [500 [640]] /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
        "/Supplement 0 >> >>";
    // Code 0042 starts with two units, so the case that remaps it can show that the whole string
    // is replaced by one value.
    b.objects[12] =
        PdfBuild::stream("",
                         "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                         "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                         "2 beginbfchar <0041> <0041> <0042> <00420043> endbfchar\n"
                         "endcmap CMapName currentdict /CMap defineresource pop end end\n");
    return b.classic();
}

// The helpers follow the path of a map text. Font loads a font by object number, Uid makes the key
// that ties a text to it, Apply queues texts under that key and then makes the map, and Gid and
// Units read the two results back. Texts must be queued before the map is made, because a later
// text has no effect on that font.
class UniGidTest : public DocFileTest {
protected:
    void SetUp() override {
        DocFileTest::SetUp();
        dpSetCMapsPath(ZV_SOURCE_DIR "/resources/cmaps");
        kvnErrorClear();  // the names file beside the CMaps is not needed here
    }
    DPFont* Font(int n) { return dpFontLoadFromDict(doc, dpObjAsDict(Get(uint32_t(n)))); }
    // The buffer has one byte more than the longest UID, for the terminator, and starts zeroed.
    std::string Uid(DPFont* f) {
        char uid[DP_UNIGID_UID_MAX + 1] = {};
        EXPECT_TRUE(dpDictMakeUIDStr(uid, sizeof uid, f->dict, 1));
        return uid;
    }
    // Pushes the texts in order (the last is the newest) and makes the map.
    int Apply(DPFont* f, const std::vector<std::string>& texts) {
        // All texts go in under one UID, so several records can wait for the same font.
        std::string uid = Uid(f);
        for (const std::string& t : texts)
            EXPECT_EQ(dpDocAddUniGidMap(doc, "Uni", uid.c_str(), t.c_str()), 0);
        return dpFontUniGidMapCreate(f);
    }
    // Joins the units as four hex digits each, so code 42 of the built font reads "00420043"
    // before any map is applied. A code without a mapping gives an empty string.
    static std::string Units(DPFont* f, int code) {
        uint16_t u[16];
        int n = dpCMapChainLookup(f->toUnicode, f, u, 16, uint32_t(code));
        std::string s;
        char buf[8];
        for (int i = 0; i < n; i++) {
            snprintf(buf, sizeof buf, "%04X", unsigned(u[i]));
            s += buf;
        }
        return s;
    }
    // Three outcomes stay apart: without an array the CID is its own glyph, a CID past the array
    // gives -1, and otherwise the array's entry is returned.
    static int Gid(DPFont* f, int cid) {
        if (!f->cidToGid) return cid;
        return cid < f->cidToGidCount ? f->cidToGid[cid] : -1;
    }
    // Returns null when the sample is absent, so the caller can skip. The document joins docs, the
    // list that is walked to free documents before the next one is opened.
    DPDOC* OpenHabibi() {
        std::string path = std::string(ZV_CORPUS_DIR) + "/habibi.pdf";
        if (!fs::exists(path)) return nullptr;
        doc = dpDocOpen(path.c_str(), nullptr, 0);
        if (doc) docs.push_back(doc);
        return doc;
    }
};

TEST_F(UniGidTest, MapTextsApplied) {
    struct Expect {
        // This is what Gid answers, so it equals the CID when no array was made.
        int cid, gid;
        const char* units;  // the ToUnicode destination
        int flag;           // zero-width flag
        int width;          // -2: not asked
    };
    struct Case {
        const char* name;
        std::vector<std::string> pending;  // oldest first
        int rc;
        // The parts of an item are hexadecimal: E003:1F4:20AC gives CID 0xE003 glyph 500 and the
        // unit 20AC. A bad item ends the text with 14, but the items before it stay. In the
        // two-field case E003 is applied, 41:2A stops the map, and E004 behind it keeps glyph 0,
        // because the array exists by then. With trailing garbage no array is made, so E003 still
        // answers itself.
        std::vector<Expect> expect;
    } cases[] = {
        {"one item", {"E003:1F4:20AC"}, 0, {{0xE003, 500, "20AC", 0, -2}}},
        {"fourth part: zero width", {"E004:1F5:20AD:i"}, 0, {{0xE004, 501, "20AD", 1, 0}}},
        {"new CID takes the width of the CID showing its glyph",
         {"E003:1F4:20AC E005:1F4:20AD"},
         0,
         {{0xE005, 500, "20AD", 0, 640}}},
        {"a code's string becomes one value", {"42:42:44"}, 0, {{0x42, 0x42, "0044", 0, -2}}},
        {"separators doubled and trailing",
         {"E003:1F4:20AC  E004:1F5:20AD "},
         0,
         {{0xE003, 500, "20AC", 0, -2}, {0xE004, 501, "20AD", 0, -2}}},
        {"newer of two records wins",
         {"E003:1F4:20AC", "E003:1F5:20AD"},
         0,
         {{0xE003, 501, "20AD", 0, -2}}},
        {"two fields stop the map, earlier items stay",
         {"E003:1F4:20AC 41:2A E004:1F5:20AD"},
         14,
         {{0xE003, 500, "20AC", 0, -2}, {0x41, 0x41, "0041", 0, -2}, {0xE004, 0, "", 0, -2}}},
        {"value past 16 bits",
         {"E003:1F4:20AC E004:10000:20AD"},
         14,
         {{0xE003, 500, "20AC", 0, -2}, {0xE004, 0, "", 0, -2}}},
        {"CID outside the extended map", {"F900:1:41"}, 14, {}},
        {"signs, prefixes and garbage", {"-1:1:41"}, 14, {}},
        {"hex prefix", {"0x41:1:41"}, 14, {}},
        {"trailing garbage", {"E003:1F4:20ACxyz"}, 14, {{0xE003, 0xE003, "", 0, -2}}},
        {"fourth part of two letters", {"E003:1F4:20AC:ii"}, 14, {}},
        {"empty text", {""}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A map is made once per font, so each case needs a freshly opened document. The list is
        // cleared as well, or the next pass would free the same documents again.
        for (DPDOC* d : docs) dpDocFree(d);
        docs.clear();
        ASSERT_NE(Open(Type0WithToUnicode()), nullptr) << kvnErrorText();
        DPFont* f = Font(10);
        ASSERT_NE(f, nullptr) << kvnErrorText();
        kvnErrorClear();  // each case starts clean
        EXPECT_EQ(Apply(f, c.pending), c.rc) << kvnErrorText();
        if (c.rc == 14) {
            EXPECT_NE(strstr(kvnErrorText(), "pendingToMapping: Expected cid:gid:uni but go '"),
                      nullptr)
                << kvnErrorText();
        }
        for (const Expect& e : c.expect) {
            EXPECT_EQ(Gid(f, e.cid), e.gid) << std::hex << e.cid;
            EXPECT_EQ(Units(f, e.cid), e.units) << std::hex << e.cid;
            EXPECT_EQ(dpFontUniGidMapGetFlag(f, e.cid), e.flag) << std::hex << e.cid;
            // Zero is a width that some cases expect, so -2 marks the cases that do not ask.
            if (e.width != -2) {
                EXPECT_EQ(dpFontGetCIDWidth(f, e.cid, nullptr), e.width);
            }
        }
    }
}

TEST_F(UniGidTest, EntriesAndFlags) {
    ASSERT_NE(Open(Type0WithToUnicode()), nullptr) << kvnErrorText();
    DPFont* f = Font(10);
    ASSERT_NE(f, nullptr) << kvnErrorText();
    EXPECT_EQ(dpFontGetUniGidMap(f, nullptr), nullptr);
    EXPECT_EQ(dpFontUniGidMapAdd(f, 0xE003, 500, 0x20AC), 0xE003) << "a new entry answers its CID";
    EXPECT_EQ(dpFontUniGidMapAdd(f, 0xE005, 500, 0x20AC), 0xE003)
        << "the same pair under a second CID answers the first";
    EXPECT_EQ(dpFontUniGidMapAdd(f, 0xE003, 500, 0x20AC), 0xE003);
    EXPECT_EQ(dpFontUniGidMapLookup(f, 500, 0x20AC), 0xE003);
    EXPECT_EQ(dpFontUniGidMapLookup(f, 501, 0x20AC), -1);
    EXPECT_EQ(dpFontUniGidMapLookup(nullptr, 500, 0x20AC), -1);
    EXPECT_EQ(dpCMapIsModified(f->toUnicode), 1);
    EXPECT_EQ(Units(f, 0xE003), "20AC");
    EXPECT_EQ(Units(f, 0xE005), "20AC") << "the ToUnicode follows each add";
    // Both 0xE003 and 0xE005 now map to 20AC; the reverse look-up answers the first.
    EXPECT_EQ(dpCMapUnicodeToCode(f->toUnicode, f, 0x20AC), 0xE003);
    int32_t n = 0;
    DPUniGidEntry* e = dpFontGetUniGidMap(f, &n);
    // Three adds leave one entry, because the second and third repeat the pair of glyph 500 and
    // 20AC. The CID 0xE005 still got its ToUnicode value, as checked above.
    ASSERT_EQ(n, 1);
    EXPECT_EQ(e[0].gid, 500);
    // The address is compared, so Find must hand out the entry inside the font's own array and not
    // a copy.
    EXPECT_EQ(dpFontUniGidMapFind(f, 0xE003, 1), &e[0]);
    EXPECT_EQ(dpFontUniGidMapGetFlag(f, 0xE003), 1);
    EXPECT_EQ(dpFontUniGidMapFind(f, 0xE004, 1), nullptr);
    EXPECT_EQ(dpFontAddUniGidMapping(nullptr, 1, 1, 1), -1);
    // The setter answers the previous state: 0 on this call, then 1 on the next.
    EXPECT_EQ(dpFontSetUniGidPending(f, 1), 0);
    EXPECT_EQ(dpFontSetUniGidPending(f, 0), 1);
    EXPECT_EQ(dpFontGetUniGidPending(nullptr), 0);
    dpFontSetToUnicodeModified(f, 0);
    EXPECT_EQ(dpCMapIsModified(f->toUnicode), 0);
}

TEST_F(UniGidTest, MapOfAnotherFontOrMadeEarlierIsNotApplied) {
    ASSERT_NE(Open(Type0WithToUnicode()), nullptr) << kvnErrorText();
    DPFont* f = Font(10);
    ASSERT_NE(f, nullptr);
    std::string uid = Uid(f);
    ASSERT_EQ(dpDocAddUniGidMap(doc, "Other", "no such uid", "E003:1F4:20AC"), 0);
    // No queued text matches this font, yet the call still makes its map. That is why the matching
    // text added below comes too late.
    EXPECT_EQ(dpFontUniGidMapCreate(f), 0);
    EXPECT_EQ(Gid(f, 0xE003), 0xE003) << "no array was made";
    ASSERT_EQ(dpDocAddUniGidMap(doc, "Uni", uid.c_str(), "E003:1F4:20AC"), 0);
    EXPECT_EQ(dpFontUniGidMapCreate(f), 0);
    EXPECT_EQ(Gid(f, 0xE003), 0xE003) << "the map existed before the text came";
    EXPECT_EQ(dpDocAddUniGidMap(nullptr, "Uni", "x", "1:1:1"), KVN_ERR_INVALID_ARG);
}

TEST_F(UniGidTest, ManyItemsApplyAtOnce) {
    ASSERT_NE(Open(Type0WithToUnicode()), nullptr) << kvnErrorText();
    DPFont* f = Font(10);
    ASSERT_NE(f, nullptr);
    std::string text;
    char item[40];
    // CIDs run from 0x100 to 0x4F1F and values from 4E00 to 9C1F. Glyphs repeat after 997, but the
    // values do not, so no pair occurs twice and all 20000 items become entries.
    for (int i = 0; i < 20000; i++) {
        snprintf(item, sizeof item, "%s%X:%X:%X", i ? " " : "", 0x100 + i, 1 + i % 997, 0x4E00 + i);
        text += item;
    }
    ASSERT_EQ(Apply(f, {text}), 0) << kvnErrorText();
    int32_t n = 0;
    dpFontGetUniGidMap(f, &n);
    EXPECT_EQ(n, 20000);
    // 19999 % 997 is 59, so the last CID shows glyph 60.
    EXPECT_EQ(Gid(f, 0x100 + 19999), 1 + 19999 % 997);
    EXPECT_EQ(Units(f, 0x100 + 19999), "9C1F");
    EXPECT_EQ(doc->uniGidMaps->count, 19999);
}

TEST_F(UniGidTest, HabibiGlyphsAndWrittenMaps) {
    if (!OpenHabibi()) GTEST_SKIP() << "sample file missing";
    DPFont* f = Font(16);
    ASSERT_NE(f, nullptr) << kvnErrorText();
    kvnErrorClear();  // the map starts clean
    // 3F5 is 1013, while glyph numbers run from 0 to 1012. The second text below uses 3F4, the
    // last valid one.
    EXPECT_EQ(Apply(f, {"E003:3F5:20AC"}), 14) << "glyph 1013 is past the program's 1013 glyphs";
    EXPECT_EQ(f->cidToGid, nullptr);
    kvnErrorClear();  // the next text starts clean
    // The failed attempt belongs to this loaded font, so the file is opened again before a new
    // text is tried.
    for (DPDOC* d : docs) dpDocFree(d);
    docs.clear();
    ASSERT_NE(OpenHabibi(), nullptr);
    f = Font(16);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(Apply(f, {"E003:1F4:20AC E004:3F4:20AD:z"}), 0) << kvnErrorText();
    EXPECT_EQ(Gid(f, 0xE003), 500);
    // CIDs that the text does not name keep their own number as glyph in the new array.
    EXPECT_EQ(Gid(f, 0x3A3), 0x3A3);
    EXPECT_EQ(Units(f, 0x3A3), "062D064E0628064A0628064A0020") << "a word stays a word";
    // Until the maps are written, the change lives only in memory: both marks are set and the
    // descendant's dictionary still has no CIDToGIDMap.
    EXPECT_EQ(f->uniGidPending, 1);
    EXPECT_EQ(dpCMapIsModified(f->toUnicode), 1);
    DPDict* kid = dpType0GetDescendantFont(doc, f);
    ASSERT_NE(kid, nullptr);
    EXPECT_EQ(dpDictValue(kid, "CIDToGIDMap"), nullptr);
    // Writes the pending maps into the document and clears both marks. The checks after it repeat
    // the earlier look-ups against what was written.
    ASSERT_EQ(dpDocUpdateFontMaps(doc), 0) << kvnErrorText();
    EXPECT_EQ(f->uniGidPending, 0);
    EXPECT_EQ(dpCMapIsModified(f->toUnicode), 0);
    DPObj* map = dpDocDictValue(doc, kid, "CIDToGIDMap");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->type, DP_STREAM);
    EXPECT_EQ(dpFontGetCIDWidth(f, 0xE004, nullptr), 0) << "the zero width reached W";
    EXPECT_EQ(Units(f, 0xE003), "20AC") << "read back from the new ToUnicode stream";
    EXPECT_EQ(Units(f, 0xE004), "20AD");
    EXPECT_EQ(Units(f, 0x3A3), "062D064E0628064A0628064A0020");
    EXPECT_EQ(Units(f, 0x3), "") << "a code that maps to nothing gets no pair";
}

}  // namespace
