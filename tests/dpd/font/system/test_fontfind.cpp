// Fonts asked for by name, styles, and the characters fonts can map.
#include "dpd/font/system/dpfontfind.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "dpd/font/cmap/dpecnames.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/font/system/dpfontlisting.h"
#include "dpd/font/system/dpinstalled.h"
#include "dpd/font/system/dpmappable.h"
#include "dpd/font/system/dpsysfont.h"
#include "dpd/syntax/dpentry.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/font/fontbuild.h"
#include "tests/dpd/pdfbuild.h"

namespace {

using namespace fb;

// A TrueType face named by its name table, 8 glyphs, codes 0x20-0x7E.
std::string face(const std::string& family, const std::string& style) {
    // The single cmap segment runs from 0x20 to 0x7E with idDelta 0. The look-ups in these tests
    // go by the face's names, so its outlines do not matter.
    Tables t = basicTables(8, cmap({{3, 1, format4({{0x20, 0x7E, 0, {}}})}}));
    // The full name drops "Regular": family "Barface" in Regular is just "Barface", while
    // "Plainserif" in Bold becomes "Plainserif Bold". Tests below tell faces apart by that full
    // name.
    std::string full = style == "Regular" ? family : family + " " + style;
    // Windows Unicode records in US English (3, 1, 0x409), with name IDs 1, 2 and 4 for family,
    // style and full name. Strings for that platform are UTF-16.
    t.push_back({"name", name({{3, 1, 0x409, 1, utf16(family)},
                               {3, 1, 0x409, 2, utf16(style)},
                               {3, 1, 0x409, 4, utf16(full)}})});
    return sfnt(t);
}

// A simple font without an embedded program and with one width, for code 32. The text in extra
// lands inside the dictionary, so it has to be whole key and value pairs.
std::string simpleFont(const std::string& baseFont, const std::string& extra = "") {
    return "<< /Type /Font /Subtype /Type1 /BaseFont /" + baseFont +
           " /FirstChar 32 /LastChar 32 /Widths [500]" + extra + " >>";
}

// One page whose resources hold the fonts (objects from 10 on).
PdfBuild pageWithFonts(const std::vector<std::string>& fonts) {
    // Font i becomes object 10 + i under the resource name /Fi, so the third font is object 12,
    // named /F2. Callers that add objects of their own must number them above the last font.
    PdfBuild b = onePage();
    std::string res;
    for (size_t i = 0; i < fonts.size(); i++) {
        b.objects[int(10 + i)] = fonts[i];
        res += "/F" + std::to_string(i) + " " + std::to_string(10 + i) + " 0 R ";
    }
    // Replaces the page object of onePage, because the fonts are reached through this Resources
    // dictionary.
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /Font << " +
                   res + ">> >> >>";
    return b;
}

// A null font gives an empty string, because the buffer starts zeroed. A failed look-up then shows
// up as a name mismatch instead of a crash in the test.
std::string nameOf(DPFont* font) {
    char out[256] = {};
    if (font) dpFontGetName(font, out, sizeof out);
    return out;
}

// Counts the font records linked from the document. Tests compare the count before and after a
// look-up to prove that the look-up loaded nothing.
int chainLength(DPDOC* d) {
    int n = 0;
    for (DPFont* f = d->fontChain; f; f = f->next) n++;
    return n;
}

// Points the installed-font search at a directory that starts without faces, so each test decides
// which faces exist by calling Install. The font cache is set to a path beside it, before the
// search path is given.
class FontFindTest : public DocFileTest {
protected:
    std::string fonts;
    void SetUp() override {
        DocFileTest::SetUp();
        fonts = at("fonts");
        mkdir(fonts.c_str(), 0755);
        dpSetFontCachePath(at("fontcache").c_str());
        const char* paths[] = {fonts.c_str()};
        // A fatal failure here keeps the test body from running, so no test goes on with a font
        // path that was refused.
        ASSERT_EQ(dpSetSystemFontPath(paths, 1), 0);
    }
    void Install(const std::string& file, const std::string& bytes) {
        writeTextFile(fonts + "/" + file, bytes);
    }
};

// Styles are two bits, 1 for bold and 2 for italic, so 3 is both. The values 7 and -1 also have
// these bits set, yet must count as neither bold nor italic: the range has to be checked before
// the bits.
TEST_F(FontFindTest, StyleNamesAndTests) {
    struct Case {
        int style;
        const char* name;
        int bold, italic;
    } cases[] = {{0, "Normal", 0, 0},      {1, "Bold", 1, 0},    {2, "Italic", 0, 1},
                 {3, "Bold Italic", 1, 1}, {7, "Unknown", 0, 0}, {-1, "Unknown", 0, 0}};
    for (const Case& c : cases) {
        EXPECT_STREQ(dpFontStyleName(c.style), c.name);
        EXPECT_EQ(dpFontStyleIsBold(c.style), c.bold) << c.style;
        EXPECT_EQ(dpFontStyleIsItalic(c.style), c.italic) << c.style;
    }
    struct Named {
        const char* name;
        int style;
    } named[] = {{"Arial", 0}, {"Arial-Bold", 1}, {"Arial,Italic", 2}, {"Arial-BoldItalic", 3}};
    for (const Named& n : named) {
        EXPECT_EQ(dpFontGetNameStyle(n.name, nullptr), n.style) << n.name;
        // The match is exact, not a test for contained bits: "Arial-BoldItalic" has style 3 but
        // answers 0 for 1 and for 2. A plain "Arial" does have style 0.
        for (int wanted = 0; wanted < 4; wanted++)
            EXPECT_EQ(dpFontNameHasStyle(n.name, nullptr, wanted), wanted == n.style ? 1 : 0)
                << n.name << " " << wanted;
    }
    // With neither a name nor a font the answer is the normal style.
    EXPECT_EQ(dpFontGetNameStyle(nullptr, nullptr), 0);
}

TEST_F(FontFindTest, NamesFilePairsDocumentNamesWithInstalledFaces) {
    std::string cmaps = at("cmaps");
    mkdir(cmaps.c_str(), 0755);
    // Each line pairs an installed name, before the colon, with the name documents use, in UTF-8.
    // The bytes E5 AE 8B E4 BD 93 are U+5B8B U+4F53.
    writeTextFile(
        cmaps + "/ecnames.txt",
        "SimSun: \xE5\xAE\x8B\xE4\xBD\x93\nMingLiU: \xE7\xB4\xB0\xE6\x98\x8E\xE9\xAB\x94\n");
    ASSERT_EQ(dpSetCMapsPath(cmaps.c_str()), 0);
    EXPECT_STREQ(dpECNameToInstalled("\xE5\xAE\x8B\xE4\xBD\x93"), "SimSun");
    // The same two characters as 16-bit units ended by zero, so the wide look-up has to agree with
    // the UTF-8 one.
    const ichar wide[] = {0x5B8B, 0x4F53, 0};
    EXPECT_STREQ(dpECNameToInstalledW(wide), "SimSun");
    // The table is read in one direction: an installed name is not itself a document name and
    // finds nothing.
    EXPECT_EQ(dpECNameToInstalled("SimSun"), nullptr);
    struct Case {
        const char* name;
        int listed;
    } cases[] = {{"\xE5\xAE\x8B\xE4\xBD\x93", 1},
                 {"ABCDEF+\xE5\xAE\x8B\xE4\xBD\x93", 1},  // a subset tag is skipped
                 {"\xE5\xAE\x8B\xE4\xBD\x93+Bold", 1},    // non-ASCII before "+": tested up to it
                 {"Arial", 0}};
    for (const Case& c : cases) EXPECT_EQ(dpECNameIsDocumentName(c.name), c.listed) << c.name;

    Install("simsun.ttf", face("SimSun", "Regular"));
    ASSERT_NE(Open(pageWithFonts({simpleFont("Helvetica")}).classic()), nullptr);
    // The document holds just Helvetica, so a font named SimSun can come from nowhere but the
    // installed face, reached through the names file.
    DPFont* font = dpSystemFontLoadByName(nullptr, 0, doc, "\xE5\xAE\x8B\xE4\xBD\x93", 0, 1);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(nameOf(font), "SimSun");
}

TEST_F(FontFindTest, GetFontByNameSkipsTagsThenAsksInstalledFacesThenTimes) {
    ASSERT_NE(Open(pageWithFonts({simpleFont("ABCDEF+Foo"), simpleFont("Times")}).classic()),
              nullptr);
    // The request and the document's font carry different subset tags, so they match on "Foo"
    // alone. The record found keeps its own tag in its name.
    DPFont* tagged = dpDocGetFontByName(doc, "XYZABC+Foo", 0, 1);
    ASSERT_NE(tagged, nullptr);
    EXPECT_EQ(nameOf(tagged), "ABCDEF+Foo");
    // Nothing knows the name: the document's Times.
    EXPECT_EQ(nameOf(dpDocGetFontByName(doc, "NoSuchFont", 0, 1)), "Times");
    // Neither the document nor the installed faces have Times: none.
    ASSERT_NE(Open(pageWithFonts({simpleFont("Foo")}).classic(), "other.pdf"), nullptr);
    // With no Times to fall back on, the answer is null rather than some other font of the
    // document, here Foo.
    EXPECT_EQ(dpDocGetFontByName(doc, "NoSuchFont", 0, 1), nullptr);
    // An installed face answers before the fall-back.
    Install("bar.ttf", face("Barface", "Regular"));
    // The face file arrives after a failed look-up in this same document, so a list of faces kept
    // from that look-up must not hide it.
    DPFont* bar = dpDocGetFontByName(doc, "Barface", 0, 1);
    EXPECT_EQ(nameOf(bar), "Barface");
}

TEST_F(FontFindTest, LookupOrderStylesAndTheAvailabilityTest) {
    // Two faces share one family name, and the document has an unembedded font of that name too.
    // Each look-up below has to choose between the three.
    Install("serif.ttf", face("Plainserif", "Regular"));
    Install("serifb.ttf", face("Plainserif", "Bold"));
    ASSERT_NE(Open(pageWithFonts({simpleFont("Plainserif")}).classic()), nullptr);
    int32_t count = 0;
    // This call fills doc->fontList, which the next line reads directly.
    ASSERT_NE(dpDocGetFontList(doc, &count), nullptr);
    DPFont* docFont = doc->fontList[0].font;
    EXPECT_EQ(dpFontFindByName(doc, "Plainserif"), docFont);
    EXPECT_EQ(dpFontFindByNameInLists(doc, "Plainserif", 1), docFont);
    // The search order is reversed here: the installed face wins, although the document has a font
    // of the same name.
    DPFont* installed = dpFontFindInstalledFirst(doc, "Plainserif");
    ASSERT_NE(installed, nullptr);
    EXPECT_NE(installed, docFont);
    // Continuing after the document's font leads on to the installed face of that name.
    EXPECT_EQ(dpFontFindNextWithSameName(doc, docFont), installed);
    EXPECT_EQ(dpFontFindByName(doc, "Unheard"), nullptr);

    // The availability test finds the bold face and loads nothing.
    int before = chainLength(doc);
    int found = 0;
    // Passing found turns the call into a question: a null result with found at 1 means that the
    // style exists but was not loaded.
    EXPECT_EQ(dpDocFindStyledFont(doc, docFont, 1, &found), nullptr);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(chainLength(doc), before);
    // Without found the same request loads the face and returns it.
    DPFont* bold = dpDocFindStyledFont(doc, docFont, 1, nullptr);
    EXPECT_EQ(nameOf(bold), "Plainserif Bold");
    EXPECT_EQ(dpDocFindStyledFont(doc, docFont, 0, &found), docFont);  // already regular
    // No italic face is installed. The variable may still hold the 1 from the bold query, so a
    // miss has to write 0 itself.
    EXPECT_EQ(dpDocFindStyledFont(doc, docFont, 2, &found), nullptr);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(nameOf(dpSystemFontLoadStyled(nullptr, 0, doc, "Plainserif", 1)), "Plainserif Bold");
    // Family names are compared without regard to case, and the document's own font is preferred
    // to the installed regular face.
    EXPECT_EQ(dpDocFindFontByFamilyStyle(doc, "plainserif", 0, 0), docFont);
}

TEST_F(FontFindTest, MatchingFontsFilterByStyle) {
    // These first dictionaries just claim objects 10 to 12 and their resource names; the bodies
    // are replaced below.
    auto arial = [](const char* extra) {
        return simpleFont("Arial", std::string(" /Name /") + extra);
    };
    PdfBuild b = pageWithFonts({arial("R"), arial("B"), arial("BI")});
    // The three differ by their descriptors only.
    b.objects[10] = simpleFont("Arial", " /FontDescriptor 20 0 R");
    b.objects[11] = simpleFont("Arial", " /FontDescriptor 21 0 R");
    b.objects[12] = simpleFont("Arial", " /FontDescriptor 22 0 R");
    // Descriptor flags add up from bits: 32 is nonsymbolic, 64 italic and 262144 force bold. So
    // 262176 is bold, and 262240 is bold and italic.
    b.objects[20] = "<< /Type /FontDescriptor /FontName /Arial /Flags 32 /ItalicAngle 0 >>";
    b.objects[21] = "<< /Type /FontDescriptor /FontName /Arial /Flags 262176 /ItalicAngle 0 >>";
    b.objects[22] = "<< /Type /FontDescriptor /FontName /Arial /Flags 262240 /ItalicAngle -12 >>";
    ASSERT_NE(Open(b.classic()), nullptr);
    int32_t count = 0;
    ASSERT_NE(dpDocGetFontList(doc, &count), nullptr);
    // Three fonts with the same name stay three entries; they are not merged.
    ASSERT_EQ(count, 3);
    // The expected fonts are given by descriptor object number, as their names are equal. A 1
    // demands the style, a 0 demands its absence, and -1 accepts both. Bold 1 with italic 0
    // therefore leaves out object 22, although that font is bold.
    struct Case {
        int bold, italic;
        std::vector<uint32_t> objects;
    } cases[] = {{1, 0, {21}}, {1, 1, {22}}, {0, 0, {20}}, {-1, 0, {20, 21, 22}}};
    for (const Case& c : cases) {
        int32_t n = 0;
        DPFont** fonts = dpDocGetMatchingFontsArray(doc, &n, "Arial", 0, c.bold, c.italic);
        std::vector<uint32_t> got;
        for (int32_t i = 0; i < n; i++) {
            // A 0 in the list stands for a null font or one without a descriptor, which no case
            // expects, so either makes the comparison fail.
            DPDict* fd = fonts[i] ? dpDictValueDict(fonts[i]->dict, "FontDescriptor") : nullptr;
            got.push_back(fd ? dpObjIdNumber(fd->id) : 0);
        }
        // The order of the returned array is not part of what is tested. The array itself belongs
        // to the caller, who frees it.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.objects) << c.bold << "/" << c.italic;
        free(fonts);
    }
}

TEST_F(FontFindTest, MappableCharactersAndRangeTexts) {
    // A symbol face on F020-F0FF comes down to 20-FF.
    std::string program =
        sfnt(basicTables(300, cmap({{3, 0, format4({{0xF020, 0xF0FF, -0xF000 + 1, {}}})}})));
    // The segment's delta of -0xF000 + 1 takes 0xF020 to glyph 0x21 and 0xF0FF to glyph 0x100. The
    // face has 300 glyphs, so both exist.
    RawFontStruct* raw = dpTrueTypeRawFontFromData(reinterpret_cast<const uint8_t*>(program.data()),
                                                   program.size(), nullptr);
    ASSERT_NE(raw, nullptr);
    int32_t n = 0;
    uint16_t* codes = dpFontEditGetTrueTypeMappableChars(nullptr, raw, &n);
    // From 0x20 to 0xFF inclusive there are 224 codes, which is 0xE0.
    ASSERT_EQ(n, 0xE0);
    EXPECT_EQ(codes[0], 0x20);
    EXPECT_EQ(codes[n - 1], 0xFF);
    char* text = dpFontListGetMappedCharRange(codes, n);
    EXPECT_STREQ(text, "20 FF");
    free(text);
    free(codes);
    // The pairs list has its codes brought down in the same way, while the glyph numbers remain
    // those the cmap gives.
    DPCodeGlyphPair* pairs = dpTrueTypeGetCodeGlyphPairs(nullptr, raw, &n);
    ASSERT_NE(pairs, nullptr);
    ASSERT_EQ(n, 0xE0);
    EXPECT_EQ(pairs[0].code, 0x20);
    EXPECT_EQ(pairs[0].glyph, 0x21);
    EXPECT_EQ(pairs[n - 1].code, 0xFF);
    free(pairs);
    dpRawFontFree(raw);

    // An empty glyphIdArray slot is glyph 0, not idDelta.
    std::string holes = sfnt(basicTables(8, cmap({{3, 1, format4({{0x41, 0x43, 5, {1, 0, 2}}})}})));
    // The delta of 5 is added to slots that are not zero: 0x41 has slot 1 and gives 6, 0x43 has
    // slot 2 and gives 7, and 0x42 has slot 0 and stays glyph 0.
    raw = dpTrueTypeRawFontFromData(reinterpret_cast<const uint8_t*>(holes.data()), holes.size(),
                                    nullptr);
    ASSERT_NE(raw, nullptr);
    pairs = dpTrueTypeGetCodeGlyphPairs(nullptr, raw, &n);
    std::vector<std::pair<int, int>> got;
    for (int32_t i = 0; i < n; i++) got.push_back({pairs[i].code, pairs[i].glyph});
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{0x41, 6}, {0x42, 0}, {0x43, 7}}));
    free(pairs);
    // Unlike the pairs, which keep 0x42 with glyph 0, the mappable characters leave out a code
    // that has no glyph.
    codes = dpFontEditGetTrueTypeMappableChars(nullptr, raw, &n);
    std::vector<int> mapped(codes, codes + n);
    EXPECT_EQ(mapped, (std::vector<int>{0x41, 0x43}));
    free(codes);
    dpRawFontFree(raw);

    // A lone code is written as a range from itself to itself. No codes give an empty string, not
    // null. The last case ends at 0xFFFF, where a 16-bit "next code" would wrap round to 0.
    struct Range {
        std::vector<uint16_t> codes;
        const char* text;
    } ranges[] = {{{0x41, 0x42, 0x43, 0x61}, "41 43 61 61"},
                  {{0x20}, "20 20"},
                  {{}, ""},
                  {{0xFFFE, 0xFFFF}, "FFFE FFFF"}};
    for (const Range& r : ranges) {
        char* t = dpFontListGetMappedCharRange(r.codes.data(), int32_t(r.codes.size()));
        EXPECT_STREQ(t, r.text);
        free(t);
    }
    // This form takes no count and stops at the zero. 0x1F600 is cut to 16 bits, which leaves
    // F600, and each code is followed by a space, the last one too.
    const uint16_t zeroEnded[] = {0x41, 0x1F600 & 0xFFFF, 0};
    char* listed = dpFontListGetMappedChars(zeroEnded);
    EXPECT_STREQ(listed, "41 F600 ");
    free(listed);
}

TEST_F(FontFindTest, CidFontsFallBackToTheCmapAndRunsShareTheirCodes) {
    // Identity-H over a CID TrueType whose CIDToGIDMap sends every CID to 0.
    std::string program = sfnt(basicTables(8, cmap({{3, 1, format4({{0x41, 0x44, -0x40, {}}})}})));
    // The program's cmap has delta -0x40, so 0x41 to 0x44 reach glyphs 1 to 4. The glyphs are
    // there, but the font's CIDToGIDMap does not lead to them.
    PdfBuild b = onePage();
    b.objects[20] = PdfBuild::stream("/Length1 " + std::to_string(program.size()), program);
    // The map takes two bytes per CID, so 64 zero bytes cover CIDs 0 to 31. Code 0x41 is CID 65
    // under Identity-H and lies past its end; it too must count as having no glyph.
    b.objects[21] = PdfBuild::stream("", std::string(64, '\0'));
    b.objects[10] =
        "<< /Type /Font /Subtype /Type0 /BaseFont /CidFace /Encoding /Identity-H "
        "/DescendantFonts [11 0 R] >>";
    b.objects[11] =
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /CidFace /CIDToGIDMap 21 0 R "
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
        "/FontDescriptor 12 0 R /DW 1000 >>";
    b.objects[12] =
        "<< /Type /FontDescriptor /FontName /CidFace /Flags 4 /FontBBox [0 0 1000 1000] "
        "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 "
        "/FontFile2 20 0 R >>";
    // Three Type 3 fonts of one name with overlapping glyphs.
    auto type3 = [](const std::string& glyphs) {
        // Differences starts at 65 whatever the glyphs are, so in the font for "BC" code 65 draws
        // B and 66 draws C. The ranges expected below can come from the glyph names, but not from
        // these codes.
        std::string procs, diffs;
        for (char g : glyphs) {
            procs += std::string("/") + g + " 30 0 R ";
            diffs += std::string("/") + g + " ";
        }
        return "<< /Type /Font /Subtype /Type3 /Name /Same /FontBBox [0 0 1 1] "
               "/FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << " +
               procs + ">> /Encoding << /Type /Encoding /Differences [65 " + diffs +
               "] >> /FirstChar 65 /LastChar 68 /Widths [1 1 1 1] >>";
    };
    b.objects[13] = type3("AB");
    b.objects[14] = type3("BC");
    b.objects[15] = type3("CD");
    b.objects[30] = PdfBuild::stream("", "0 0 d0");
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /Font << "
        "/C 10 0 R /T1 13 0 R /T2 14 0 R /T3 15 0 R >> >> >>";
    ASSERT_NE(Open(b.classic()), nullptr);
    int32_t count = 0;
    DPFontList* list = dpDocGetFontList(doc, &count);
    ASSERT_EQ(count, 4);
    // Finds the entries by name, because the order of the list is not assumed. The first "Same"
    // entry is where the run begins.
    int32_t cid = -1, first = -1;
    for (int32_t i = 0; i < count; i++) {
        if (std::string(list[i].name) == "CidFace") cid = i;
        if (std::string(list[i].name) == "Same" && first < 0) first = i;
    }
    ASSERT_GE(cid, 0);
    ASSERT_GE(first, 0);
    int32_t n = 0;
    // No code reaches a glyph through the CIDToGIDMap, so the characters come from the cmap of the
    // embedded program.
    uint16_t* codes = dpFontGetMappableChars(list[cid].font, &n);
    std::vector<int> got(codes, codes + n);
    free(codes);
    EXPECT_EQ(got, (std::vector<int>{0x41, 0x42, 0x43, 0x44}));
    EXPECT_EQ(dpFontCIDCodeHasGlyph(list[cid].font, 0x41), 0);

    // Starting at first, the call joins the neighbouring entries of one name: AB, BC and CD
    // together give A to D, one range. It reports the index of the last entry it joined, here two
    // further on.
    int32_t last = -1;
    char* ranges = dpFontListGetMappedCharArray(doc, list, count, first, &last);
    EXPECT_STREQ(ranges, "41 44");
    EXPECT_EQ(last, first + 2);
    free(ranges);
    // Asked alone, the first font has its own two characters, and the glyph count likewise covers
    // one entry and not the run.
    codes = dpFontGetMappableChars(list[first].font, &n);
    EXPECT_EQ(n, 2);
    free(codes);
    EXPECT_EQ(dpFontListGetGlyphCount(list, first), 2);
}

TEST_F(FontFindTest, AliasesAnswerLookupsButNotFontRecordsAndVanishedFilesFailSoftly) {
    Install("libsans.ttf", face("Liberation Sans", "Regular"));
    // The alias file lies among the fonts: the installed family comes before the colon, the name
    // it also answers to after it.
    writeTextFile(fonts + "/fontAliases.txt", "Liberation Sans: Arial\n");
    ASSERT_NE(
        Open(pageWithFonts({"<< /Type /Font /Subtype /TrueType /BaseFont /Arial >>"}).classic()),
        nullptr);
    // Building the record took no face: it keeps the built-in metrics.
    int32_t count = 0;
    DPFontList* list = dpDocGetFontList(doc, &count);
    ASSERT_EQ(count, 1);
    int before = chainLength(doc);
    // This look-up ignores aliases, so Arial finds nothing and no record joins the chain.
    // "LiberationSans" does match "Liberation Sans": the space makes no difference.
    EXPECT_EQ(dpFontFindInstalledByName(doc, "Arial", 1), nullptr);
    EXPECT_EQ(chainLength(doc), before);
    EXPECT_NE(dpFontFindInstalledByName(doc, "LiberationSans", 1), nullptr);
    // The look-ups of names do find it.
    DPFont* viaAlias = dpFontFindInstalledFirst(doc, "Arial");
    ASSERT_NE(viaAlias, nullptr);
    // The alias leads to a record of the installed face, not back to the document's own Arial.
    EXPECT_NE(viaAlias, list[0].font);

    // An installed entry whose file went away.
    int32_t installed = 0;
    DPFontList* faces = dpFontFindInstalledList(doc, &installed);
    ASSERT_GT(installed, 0);
    // The entries are already listed, so they now name a file that no longer exists.
    unlink((fonts + "/libsans.ttf").c_str());
    for (int32_t i = 0; i < installed; i++) {
        // An entry that holds a font or a glyph count could answer from it. Clearing both sends
        // the calls below to the missing file.
        faces[i].font = nullptr;
        faces[i].glyphCount = 0;
        EXPECT_EQ(dpFontListGetGlyphCount(faces, i), 0);
        char type[32];
        EXPECT_EQ(dpFontListGetTypeName(faces, i, type, sizeof type), 0);
        int32_t n = 0;
        // The failure has to be visible in two ways: a null result and an error code that says
        // there is no such object.
        EXPECT_EQ(dpFontListGetEntryMappableChars(doc, faces, i, &n), nullptr);
        EXPECT_EQ(kvnErrorCode(), KVN_ERR_NO_SUCH_OBJECT);
    }
}

}  // namespace
