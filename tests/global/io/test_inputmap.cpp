// Input character maps per font.

#include <cstdlib>
#include <string>

#include "global/core/kvnerror.h"
#include "global/io/kvninputmap.h"
#include "global/io/kvnoutputmap.h"
#include "global/io/kvnprefs.h"
#include "tests/testutil.h"

namespace {

class InputMapTest : public KvnTest {
protected:
    void SetUp() override {
        KvnTest::SetUp();
        set = kvnInputMapCreate();
        ASSERT_NE(set, nullptr);
    }
    void TearDown() override {
        kvnInputMapFree(set);
        prefsFree(prefs);
        KvnTest::TearDown();
    }
    void load(const std::string& sections) {
        const std::string text = "VANDU PREFS\nOWNER:t\nVERSION:1\n\n" + sections;
        ASSERT_EQ(prefsParseBuffer(&prefs, text.c_str(), nullptr, nullptr, "t"), 0);
        ASSERT_EQ(kvnInputMapLoadPrefs(set, prefs), 0);
    }
    std::u16string lookup(const char* font, ichar code) {
        ichar buf[32];
        return kvnInputMapLookup(set, font, code, buf, 32) < 0 ? u"<none>" : std::u16string(buf);
    }
    KVNInputMap* set = nullptr;
    KVNPrefs* prefs = nullptr;
};

TEST_F(InputMapTest, LongestMatchingNameWins) {
    // Both orders of the sections give two maps.
    for (const char* first : {"Times*", "Times-Bold"}) {
        kvnInputMapFree(set);
        set = kvnInputMapCreate();
        prefsFree(prefs);
        prefs = nullptr;
        std::string second = std::string(first) == "Times*" ? "Times-Bold" : "Times*";
        load("[FONT MAP: " + std::string(first) + "]\nd65 =" + first + ";\n[-- END --]\n" +
             "[FONT MAP:" + second + "]\nd65 =" + second + ";\n[-- END --]\n");
        EXPECT_EQ(lookup("Times-Bold", 65), u"Times-Bold");
        EXPECT_EQ(lookup("TIMES-bold", 65), u"Times-Bold");
        EXPECT_EQ(lookup("Times-Roman", 65), u"Times*");
        EXPECT_EQ(lookup("Helvetica", 65), u"<none>");
        ASSERT_NE(kvnInputMapFind(set, "Times-Bold"), nullptr);
        EXPECT_STREQ(kvnInputMapFind(set, "Times-Bold")->name, "Times-Bold");
    }
}

TEST_F(InputMapTest, SectionKeys) {
    load("[FONT MAP:Sym]\n101 =octal;\nx41 =hex;\n'A' =quoted;\nd66 =B;\ndx =skip;\n"
         "x2d =minus;\nxAD =-;\nx1012C =low bits;\nSymbol =true;\nSerif =0;\nGlyph Names =1;\n"
         "[-- END --]\n"
         "[FONT MAP:High]\nx100 =high;\n[-- END --]\n"
         "[FONT MAP:Plain]\nIgnore =yes;\n[-- END --]\n"
         "[FONT MAP:Gone]\nIgnore =true;\n[-- END --]\n");
    EXPECT_EQ(lookup("Sym", 65), u"quoted");
    EXPECT_EQ(lookup("Sym", 66), u"B");
    EXPECT_EQ(lookup("Sym", 0x12C), u"low bits");
    EXPECT_EQ(kvnInputMapGetHyphen(set, "Sym"), 0xAD);
    EXPECT_EQ(kvnInputMapIsSymbol(set, "Sym"), 1);
    EXPECT_EQ(kvnInputMapIsSerif(set, "Sym"), 0);
    EXPECT_EQ(kvnInputMapIsMonospace(set, "Sym"), -1);
    EXPECT_EQ(kvnInputMapUseGlyphNames(set, "Sym"), 1);
    EXPECT_EQ(kvnInputMapIsSuperscript(set, "Sym"), 0);

    // Only codes above 255: the low codes have no entries, not even U+E001's space.
    EXPECT_EQ(lookup("High", 0x100), u"high");
    for (ichar c : {ichar(0), ichar(' '), ichar(65), ichar(255)}) EXPECT_EQ(lookup("High", c), u"<none>");
    EXPECT_EQ(lookup("High", 0xE001), u" ");
    EXPECT_EQ(kvnInputMapGetHyphen(set, "High"), '-');

    EXPECT_EQ(kvnInputMapIsIgnored(set, "Plain"), 0);  // "yes" is no boolean true
    EXPECT_EQ(kvnInputMapIsIgnored(set, "Gone"), 1);
    EXPECT_EQ(kvnInputMapIsSerif(set, "Unknown"), -1);
    EXPECT_EQ(kvnInputMapIsSymbol(set, "Unknown"), 0);
}

TEST_F(InputMapTest, IgnoredFontsAndRun) {
    EXPECT_EQ(kvnInputMapIsIgnored(set, "EditControl"), 1);
    EXPECT_EQ(kvnInputMapIsIgnored(set, "editcontrol"), 0);
    EXPECT_EQ(kvnInputMapIsIgnored(set, nullptr), 0);

    ichar out[8] = {u'#', u'#'};
    EXPECT_EQ(kvnInputMapRun(set, "Any", out, out + 8, u"abc"), 3);
    EXPECT_EQ(std::u16string(out), u"abc");
    EXPECT_EQ(kvnInputMapRun(set, "Any", out, out + 4, u"abc"), -1);  // needs room to spare
    EXPECT_STREQ(kvnErrorText(), "kvnInputMapRun");

    int created = -1;
    ASSERT_EQ(kvnInputMapSetEntry(set, "Dingbats", 0x41, u"\u2701", &created), 0);
    EXPECT_EQ(created, 1);
    ASSERT_EQ(kvnInputMapSetEntry(set, "Dingbats", 0x42, u"\u2702", &created), 0);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(kvnInputMapRun(set, "Dingbats", out, out + 8, u"ABC"), 3);
    EXPECT_EQ(std::u16string(out), u"\u2701\u2702C");
    ASSERT_NE(kvnInputMapGetTable(set, "Dingbats"), nullptr);
    EXPECT_EQ(kvnInputMapGetTable(set, "Other"), nullptr);

    kvnInputMapFind(set, "Dingbats")->ignore = 1;
    EXPECT_EQ(kvnInputMapRun(set, "Dingbats", out, out + 8, u"ABC"), 0);
    EXPECT_EQ(std::u16string(out), u"");
}

TEST_F(InputMapTest, GlyphFormats) {
    const ichar *start, *end, *format;
    kvnInputMapGetGlyphFormat(set, "F", &start, &end, &format);
    EXPECT_EQ(std::u16string(start), u"[");
    EXPECT_EQ(std::u16string(end), u"]");
    EXPECT_EQ(format, nullptr);

    ASSERT_EQ(kvnInputMapSetGlyphFormat(set, "F", u"{", u"}", nullptr), 0);
    kvnInputMapGetGlyphFormat(set, "F", &start, &end, &format);
    EXPECT_EQ(std::u16string(start) + std::u16string(end), u"{}");
    EXPECT_EQ(format, nullptr);

    load("[FONT MAP:F]\nGlyph Format =<%s>;\n[-- END --]\n"
         "[FONT MAP:G]\nGlyph End =>>;\n[-- END --]\n");
    kvnInputMapGetGlyphFormat(set, "F", &start, &end, &format);
    EXPECT_EQ(start, nullptr);
    EXPECT_EQ(end, nullptr);
    EXPECT_EQ(std::u16string(format), u"<%s>");
    kvnInputMapGetGlyphFormat(set, "G", &start, &end, &format);
    EXPECT_EQ(std::u16string(start) + std::u16string(end), u"[>>");
}

}  // namespace
