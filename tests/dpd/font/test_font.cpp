// Font records built from font dictionaries: metrics, descriptor values,
// encodings and Differences, the glyph-name list and standard encodings,
// the generated metrics against the fonts' AFM values, definefont, and
// freeing a document's fonts.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dpd/font/cmap/dpcmap.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontencoding.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/dpglyphlist.h"
#include "dpd/font/dpfonttables.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpoptable.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// Builds small documents whose fonts are given as dictionary text, loads them and checks the font
// record: metrics, encodings, glyph names and ownership. The usual path is OpenFonts, then Load
// with the object number, then a look at the record, or at the dictionary where loading also
// rewrites it. Other tests skip the document and fill a bare DPFont with just the fields a look-up
// reads, or compare the generated tables with known values. Records hang on the document's chain
// and go with it, so a test that frees the document itself must also empty docs.
class FontTest : public DocFileTest {
protected:
    // Opens a one-page document holding the font dictionaries as objects 10,
    // 11, ... (and any extra objects), with `info` as its Info dictionary.
    DPDOC* OpenFonts(const std::vector<std::string>& fonts, const std::string& info = "",
                     const std::map<int, std::string>& extra = {}) {
        PdfBuild b = onePage();
        for (size_t i = 0; i < fonts.size(); i++) b.objects[int(10 + i)] = fonts[i];
        for (auto& [n, text] : extra) b.objects[n] = text;
        std::string trailer = "/Root 1 0 R";
        // Info is object 9, just below the fonts, so it never takes the number of a font.
        if (!info.empty()) {
            b.objects[9] = info;
            trailer += " /Info 9 0 R";
        }
        return Open(b.classic(trailer));
    }
    DPDict* FontDict(int n) { return dpObjAsDict(Get(uint32_t(n))); }
    DPFont* Load(int n) { return dpFontLoadFromDict(doc, FontDict(n)); }
    // The Widths array element of a font as an integer.
    int WidthAt(int n, int index) {
        // This reads the array in the font's dictionary and not the record, which shows whether a
        // repair was written back. A real element is cut to its integer part.
        DPObj* w = dpDictValue(FontDict(n), "Widths");
        DPObj* e = dpArrayGetObj(w->u.array, index);
        return e->type == DP_INT ? e->u.i : int(e->u.r);
    }
    static std::string Repeat(const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; i++) out += s;
        return out;
    }
    // An empty slot reads as "(none)", which keeps it apart from a code whose name is ".notdef".
    static std::string Name(const DPFont* f, int code) {
        return f->glyphNames[code] ? f->glyphNames[code] : "(none)";
    }
};

TEST_F(FontTest, SameDictionaryGivesTheSameRecordAndIsChained) {
    ASSERT_NE(OpenFonts({"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}), nullptr);
    DPFont* f = Load(10);
    ASSERT_NE(f, nullptr) << kvnErrorText();
    // The second load finds the record made by the first and does not build another. The chain
    // starts with it, as it is the only font loaded.
    EXPECT_EQ(Load(10), f);
    EXPECT_EQ(doc->fontChain, f);
    EXPECT_EQ(dpFontGetDict(f), FontDict(10));
    EXPECT_EQ(kvnErrorCode(), 0) << kvnErrorText();
}

TEST_F(FontTest, MissingSubtypeIsError34) {
    ASSERT_NE(OpenFonts({"<< /Type /Font /BaseFont /Helvetica >>"}), nullptr);
    // Without a Subtype there is no telling which kind of font to build, so the load stops with an
    // error that names the key.
    EXPECT_EQ(Load(10), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_MISSING_KEY);
    EXPECT_STREQ(kvnErrorText(), "/Subtype missing from font dict");
}

// Kind bits, encoding kind, substitution and range of fonts without Widths.
TEST_F(FontTest, FontsWithoutWidthsTakeBuiltInMetrics) {
    // width65 is the built-in width of the glyph at code 65, which depends on the font: A in
    // Helvetica is 667, but Symbol has Alpha there with 722. substituted is 1 where a standard
    // font stands in for one that was not found.
    struct Case {
        const char* dict;
        int kind, enc, substituted;
        float width65;
    } cases[] = {
        {"/Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding", 0x03, 2, 0, 667},
        {"/Subtype /Type1 /BaseFont /Times-Roman /Encoding /MacRomanEncoding", 0x03, 1, 0, 722},
        {"/Subtype /Type1 /BaseFont /Symbol", 0x03, 4, 0, 722},  // Alpha
        // Not found anywhere: a standard font by style.
        {"/Subtype /TrueType /BaseFont /Arial,BoldItalic", 0x01, 0, 1, 722},
        {"/Subtype /TrueType /BaseFont /TimesNewRomanPSMT", 0x01, 0, 1, 722},
        {"/Subtype /TrueType /BaseFont /CourierNewPSMT", 0x01, 0, 1, 600},
    };
    std::vector<std::string> fonts;
    for (const Case& c : cases) fonts.push_back(std::string("<< /Type /Font ") + c.dict + " >>");
    ASSERT_NE(OpenFonts(fonts), nullptr);
    for (size_t i = 0; i < fonts.size(); i++) {
        SCOPED_TRACE(cases[i].dict);
        DPFont* f = Load(int(10 + i));
        ASSERT_NE(f, nullptr) << kvnErrorText();
        EXPECT_EQ(f->kind, cases[i].kind);
        EXPECT_EQ(f->encodingKind, cases[i].enc);
        EXPECT_EQ(f->substituted, cases[i].substituted);
        EXPECT_EQ(f->firstChar, 32);
        // The widths start at firstChar, so code 65 is index 33 when the range begins at 32.
        EXPECT_FLOAT_EQ(f->widths[65 - 32].width, cases[i].width65);
        EXPECT_FLOAT_EQ(f->defaultWidth, 250);
        EXPECT_EQ(kvnErrorCode(), 0) << "the not-found report ends with the build";
    }
    DPFont* helvetica = Load(10);
    EXPECT_EQ(helvetica->descriptorFlags, 32u);
    EXPECT_EQ(helvetica->missingWidth, 250);
    EXPECT_EQ(Name(helvetica, 128), "Euro");  // WinAnsi names, kept beyond the widths
    // Code 128 shows which encoding filled the names: Euro in WinAnsi, Adieresis in MacRoman.
    EXPECT_EQ(Name(Load(11), 128), "Adieresis");
}

// Equal bogus Widths of a standard font get the built-in widths, except at
// codes that Differences names.
TEST_F(FontTest, BogusWidthsOfAStandardFontAreRepaired) {
    // Font 10 has 256 equal widths, which no real Helvetica has. In font 11 only code 0 differs,
    // and that one value is enough to keep its array as it is.
    std::string widths = "[" + Repeat("500 ", 256) + "]";
    ASSERT_NE(OpenFonts({"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 0 /LastChar 255 "
                         "/Widths " + widths + " /Encoding << /Differences [66 /A] >> >>",
                         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 0 /LastChar 255 "
                         "/Widths [600 " + Repeat("500 ", 255) + "] >>"}),
              nullptr);
    DPFont* f = Load(10);
    ASSERT_NE(f, nullptr) << kvnErrorText();
    EXPECT_EQ(WidthAt(10, 65), 667);  // A
    EXPECT_EQ(WidthAt(10, 32), 278);  // space
    EXPECT_EQ(WidthAt(10, 66), 500);  // named by Differences
    EXPECT_EQ(WidthAt(10, 0), 500);   // no built-in width
    // The repaired width has to appear both in the dictionary and in the record, or later readers
    // of the two would disagree.
    EXPECT_FLOAT_EQ(f->widths[65].width, 667);
    EXPECT_EQ(f->widthCount, 256u);
    ASSERT_NE(Load(11), nullptr);
    EXPECT_EQ(WidthAt(11, 65), 500) << "widths that differ are the font's own";
}

TEST_F(FontTest, FontsWithoutANameAreNumbered) {
    ASSERT_NE(OpenFonts({"<< /Type /Font /Subtype /Type3 /CharProcs << >> /Encoding << /Differences [] >> >>",
                         "<< /Type /Font /Subtype /Type3 /CharProcs << >> >>"}),
              nullptr);
    ASSERT_NE(Load(10), nullptr) << kvnErrorText();
    ASSERT_NE(Load(11), nullptr) << kvnErrorText();
    // The numbers run from 0 in the order the fonts are loaded, and the made-up name is stored in
    // the dictionary itself.
    EXPECT_TRUE(dpObjIsName(dpDictValue(FontDict(10), "Name"), "UnnamedFont_0"));
    EXPECT_TRUE(dpObjIsName(dpDictValue(FontDict(11), "Name"), "UnnamedFont_1"));
}

// Descriptor values, bounding box, descent and matrix.
TEST_F(FontTest, DescriptorBoxAndMatrix) {
    // All five fonts share this valid range, so the tests below depend only on the descriptor, the
    // box, the descent and the matrix.
    std::string w = " /FirstChar 32 /LastChar 33 /Widths [250 300] ";
    ASSERT_NE(OpenFonts({"<< /Type /Font /Subtype /TrueType /BaseFont /A" + w + "/FontDescriptor 20 0 R >>",
                         "<< /Type /Font /Subtype /Type1 /BaseFont /B" + w + "/FontDescriptor 20 0 R >>",
                         "<< /Type /Font /Subtype /Type1 /BaseFont /C" + w + "/FontBBox [0 100 1000 900] >>",
                         "<< /Type /Font /Subtype /Type3 /CharProcs << >>" + w + "/Descent -300 >>",
                         "<< /Type /Font /Subtype /Type3 /CharProcs << >>" + w + "/FontMatrix [0.01 0 0 0.01 0 0] >>"},
                        "", {{20, "<< /Type /FontDescriptor /Flags 34 /ItalicAngle -11.5 /MissingWidth 0 >>"}}),
              nullptr);
    DPFont* trueType = Load(10);
    DPFont* type1 = Load(11);
    ASSERT_TRUE(trueType && type1) << kvnErrorText();
    // Both fonts use the same descriptor with MissingWidth 0. The TrueType font replaces the 0
    // with 250, while the Type 1 font keeps it.
    EXPECT_EQ(trueType->missingWidth, 250);
    EXPECT_EQ(type1->missingWidth, 0);
    EXPECT_EQ(trueType->descriptorFlags, 34u);
    // The angle -11.5 is cut toward zero to -11, not rounded to -12.
    EXPECT_EQ(trueType->italicAngle, -11);
    EXPECT_EQ(trueType->kind, 0);
    EXPECT_FLOAT_EQ(trueType->matrix.a, 0.001f);
    // Nothing here gives a descent, so -216 is the default. The box made from it is 1000 units
    // high: the top is 1000 - 216 = 784.
    EXPECT_EQ(trueType->descent, -216);
    EXPECT_FLOAT_EQ(trueType->bbox.bottom, -216);  // no box: from the descent
    EXPECT_FLOAT_EQ(trueType->bbox.top, 784);
    EXPECT_FLOAT_EQ(trueType->bbox.right, 1000);
    DPFont* boxed = Load(12);
    ASSERT_NE(boxed, nullptr);
    // The box in the file starts at 100, above the baseline. Such a bottom is replaced by -250,
    // while the top of 900 is kept.
    EXPECT_FLOAT_EQ(boxed->bbox.bottom, -250);
    EXPECT_FLOAT_EQ(boxed->bbox.top, 900);
    DPFont* type3 = Load(13);
    ASSERT_NE(type3, nullptr);
    EXPECT_EQ(type3->kind, 0x04);
    // A Type 3 font without a FontMatrix gets a scale of 1, against 0.001 for the other kinds; the
    // last font shows that a matrix in the file is taken as given.
    EXPECT_FLOAT_EQ(type3->matrix.a, 1);
    EXPECT_FLOAT_EQ(type3->matrix.d, 1);
    // The Descent of the font dictionary itself sets the bottom of the box when there is no
    // FontBBox.
    EXPECT_FLOAT_EQ(type3->bbox.bottom, -300);
    DPFont* scaled = Load(14);
    ASSERT_NE(scaled, nullptr);
    EXPECT_FLOAT_EQ(scaled->matrix.a, 0.01f);
    EXPECT_EQ(kvnErrorCode(), 0) << "a font that builds leaves no error: " << kvnErrorText();
}

TEST_F(FontTest, NamesOutsideTheWidthsAreCleared) {
    ASSERT_NE(OpenFonts({"<< /Type /Font /Subtype /TrueType /BaseFont /Arial /Encoding /WinAnsiEncoding "
                         "/FirstChar 65 /LastChar 90 /Widths [" + Repeat("600 700 ", 13) + "] >>"}),
              nullptr);
    DPFont* f = Load(10);
    ASSERT_NE(f, nullptr) << kvnErrorText();
    for (int c = 0; c < 256; c++) {
        bool named = f->glyphNames[c] != nullptr;
        // The 26 widths cover codes 65 to 90. Codes 24 to 31 keep their names although they lie
        // outside that range, so clearing must skip them.
        bool expected = (c >= 24 && c <= 31) || (c >= 65 && c <= 90);
        EXPECT_EQ(named, expected) << c;
    }
    EXPECT_EQ(Name(f, 65), "A");
    EXPECT_EQ(Name(f, 90), "Z");
}

// Encodings and Differences, by case.
TEST_F(FontTest, EncodingsAndDifferences) {
    // The last width differs from the other 255, so the array does not look like the equal widths
    // that are repaired in standard fonts.
    std::string w = " /FirstChar 0 /LastChar 255 /Widths [" + Repeat("500 ", 255) + "600] ";
    std::string font = "<< /Type /Font /Subtype /TrueType /BaseFont /Arial" + w;
    // names lists codes to check and the name wanted at each. unknown is 1 when Differences holds
    // a name outside the glyph list, and noBase when it comes without a BaseEncoding. style
    // records how such names are formed: 1 for hexadecimal as in G41, 2 for decimal as in G65, 16
    // for uni0041.
    struct Case {
        std::string encoding;
        std::map<int, std::string> names;
        int kind, unknown, noBase, style;
    } cases[] = {
        // Without BaseEncoding on a Mac-made document: MacRoman underneath.
        {"<< /Differences [65 /Alpha /foo] >>",
         {{65, "Alpha"}, {66, "foo"}, {128, "Adieresis"}},
         1,
         1,
         1,
         0},
        {"<< /BaseEncoding /WinAnsiEncoding /Differences [300 /a] >>",
         {{65, "A"}, {44, "comma"}},
         6,
         0,
         0,
         0},
        {"<< /BaseEncoding /WinAnsiEncoding /Differences [-5 /a /b] >>",
         {{0, "(none)"}, {65, "A"}},
         6,
         0,
         0,
         0},
        {"<< /BaseEncoding /WinAnsiEncoding /Differences [65 /G41] >>", {{65, "G41"}}, 6, 1, 0, 1},
        {"<< /BaseEncoding /WinAnsiEncoding /Differences [65 /G65] >>", {{65, "G65"}}, 6, 1, 0, 2},
        {"<< /BaseEncoding /WinAnsiEncoding /Differences [65 /uni0041] >>",
         {{65, "uni0041"}},
         6,
         1,
         0,
         16},
        {"<< /BaseEncoding /WinAnsiEncoding /Differences [65 /B /65 /Euro] >>",
         {{65, "B"}, {66, "65"}, {67, "Euro"}},
         6,
         0,
         0,
         0},
        {"/PDFDocEncoding", {{65, "A"}, {39, "quoteright"}}, 0, 0, 0, 0},
        {"/StandardEncoding", {{39, "quoteright"}, {128, ".notdef"}, {10, "(none)"}}, 0, 0, 0, 0},
        {"/MacRomanEncoding", {{219, "currency"}, {202, "space"}, {173, ".notdef"}}, 1, 0, 0, 0},
        // No Encoding: the producing platform's.
        {"", {{128, "Adieresis"}, {65, "A"}}, 1, 0, 0, 0},
        {"/WinAnsiEncoding", {{127, "bullet"}, {160, "space"}, {173, "hyphen"}}, 2, 0, 0, 0},
    };
    std::vector<std::string> fonts;
    // An empty encoding stands for a font with no Encoding entry at all, which is not the same as
    // an empty dictionary.
    for (const Case& c : cases)
        fonts.push_back(font + (c.encoding.empty() ? "" : "/Encoding " + c.encoding) + " >>");
    // The producer names a Mac, so fonts that give no base encoding of their own fall back on
    // MacRoman, kind 1.
    ASSERT_NE(OpenFonts(fonts, "<< /Producer (Mac OS X 10.6 Quartz PDFContext) >>"), nullptr);
    for (size_t i = 0; i < fonts.size(); i++) {
        SCOPED_TRACE(cases[i].encoding);
        DPFont* f = Load(int(10 + i));
        ASSERT_NE(f, nullptr) << kvnErrorText();
        // In the case with /65 that element is a name and not a number, so it does not move the
        // code: B is 65, the name 65 takes code 66, and Euro follows at 67.
        for (auto& [code, name] : cases[i].names) EXPECT_EQ(Name(f, code), name) << code;
        EXPECT_EQ(f->encodingKind, cases[i].kind);
        EXPECT_EQ(f->unknownGlyphNames, cases[i].unknown);
        EXPECT_EQ(f->differencesWithoutBase, cases[i].noBase);
        EXPECT_EQ(f->glyphNameStyle, cases[i].style);
    }
    // Out-of-range Differences change nothing of the base encoding.
    DPFont* over = Load(11);
    DPFont* negative = Load(12);
    // The last case is plain WinAnsi, the base of the two fonts compared with it, so it gives the
    // names they must still have. A new case belongs before the last two, because both are found
    // by their distance from the end.
    DPFont* winAnsi = Load(int(10 + fonts.size() - 1));
    for (int c = 0; c < 256; c++) {
        EXPECT_EQ(Name(over, c), Name(winAnsi, c)) << c;
        EXPECT_EQ(Name(negative, c), Name(winAnsi, c)) << c;
    }
    EXPECT_EQ(Load(10)->hasDifferences, 1);
    EXPECT_EQ(Load(10)->noEncoding, 0);
    EXPECT_EQ(Load(int(10 + fonts.size() - 2))->noEncoding, 1);
}

TEST_F(FontTest, PlatformGuessFromProducer) {
    struct Case {
        const char* info;
        int kind;
    } cases[] = {
        {"<< /Producer (Mac OS X) >>", 1},
        {"<< /Producer (SunOS SOLARIS) >>", 1},
        {"<< /Producer (Microsoft Windows) >>", 2},
        {"<< /Producer (pdfTeX) >>", 0},
        {"<< >>", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        // Each case needs its own document, as the guess is made from that document's Info
        // dictionary. No fonts are needed for it.
        ASSERT_NE(OpenFonts({}, c.info), nullptr);
        EXPECT_EQ(dpDocGuessPlatformEncoding(doc), c.kind);
    }
}

TEST_F(FontTest, GlyphNameConversions) {
    // These records live on the stack with only the encoding or the name style set, the fields
    // that the name look-ups here need.
    DPFont winAnsi{};
    winAnsi.encodingKind = DP_ENC_WINANSI;
    DPFont hexNames{};
    hexNames.glyphNameStyle = 1;
    DPFont symbol{};
    symbol.encodingKind = DP_ENC_SYMBOL;
    EXPECT_EQ(dpGlyphNameToCode(&winAnsi, "Euro"), 160);  // told in PDFDoc codes
    // With style 1 the digits are hexadecimal: 4A is 4 * 16 + 10 = 74. The next line has no style
    // set, and G65 is read as decimal 65.
    EXPECT_EQ(dpGlyphNameToCode(&hexNames, "G4A"), 74);
    EXPECT_EQ(dpGlyphNameToCode(&winAnsi, "G65"), 65);
    EXPECT_EQ(dpGlyphNameToCode(&winAnsi, "65"), 65);
    // A number is accepted as a code only within 0 to 255, so 300 is treated as an unknown name.
    EXPECT_EQ(dpGlyphNameToCode(&winAnsi, "300"), -1);
    EXPECT_EQ(dpGlyphNameToCode(&winAnsi, ".notdef"), -1);
    EXPECT_EQ(dpGlyphNameToCode(&winAnsi, "nosuchglyph"), -1);
    // An empty name gives 0 and not the -1 of an unknown one, so a caller cannot find it by
    // testing for a negative result.
    EXPECT_EQ(dpGlyphNameToCode(&winAnsi, ""), 0);
    EXPECT_EQ(dpGlyphNameToCode(&symbol, "alpha"), 97);
    EXPECT_EQ(dpGlyphRecodeChar(255, DP_ENC_WINANSI, DP_ENC_PDFDOC), 255);
    EXPECT_EQ(dpGlyphRecodeChar(128, DP_ENC_WINANSI, DP_ENC_PDFDOC), 160);  // Euro
    // Recoding answers 0 when the target encoding lacks the glyph: Symbol has no A, since its code
    // 65 is Alpha. dpGlyphNameToEncodingCode below uses the same 0, while dpGlyphNameToCode uses
    // -1.
    EXPECT_EQ(dpGlyphRecodeChar(65, DP_ENC_WINANSI, DP_ENC_SYMBOL), 0);
    EXPECT_EQ(dpGlyphNameToEncodingCode("Adieresis", DP_ENC_MACROMAN), 128);
    EXPECT_EQ(dpGlyphNameToEncodingCode("Adieresis", DP_ENC_SYMBOL), 0);
    EXPECT_STREQ(dpGlyphPDFDocName(24), "breve");
    EXPECT_EQ(dpGlyphPDFDocName(256), nullptr);
    // The table needs room for all 256 codes, and codes without a glyph, such as 0, are set to
    // null.
    const char* names[256];
    dpGlyphFillEncodingNames(names, DP_ENC_SYMBOL);
    EXPECT_EQ(names[0], nullptr);
    EXPECT_STREQ(names[32], "space");
    EXPECT_STREQ(names[97], "alpha");
    dpGlyphFillEncodingNames(names, DP_ENC_ZAPFDINGBATS);
    EXPECT_STREQ(names[33], "a1");
    // Listed names are interned; others are left as they are.
    const char* own = "notinthelist";
    // The caller's own pointer comes back for a name outside the list, so it lives only as long as
    // the caller's buffer.
    EXPECT_EQ(dpGlyphNameIntern(own), own);
    EXPECT_NE(dpGlyphNameIntern(std::string("space").c_str()), nullptr);
    // The temporary string is gone after the statement. The result may be kept only because it
    // points into the table and not at the argument.
    EXPECT_EQ(dpGlyphNameIntern(std::string("space").c_str()), dpGlyphListName(dpGlyphListFind("space")));
    EXPECT_EQ(dpGlyphListFind("space"), dpGlyphListSearch("space"));
    EXPECT_EQ(dpGlyphListFind("uni0041"), -1);
    EXPECT_TRUE(dpGlyphNameIsKnown("a1"));
    // These two bytes are the UTF-8 form of the pound sign. Single characters count as known
    // names, as the digit on the next line does.
    EXPECT_TRUE(dpGlyphNameIsKnown("\xC2\xA3"));
    EXPECT_TRUE(dpGlyphNameIsKnown("7"));
    char out[64];
    // The result is the length of the name written to out. The code 0xE001 stands for a space, and
    // a code outside the table gives "notdef" without the usual dot.
    EXPECT_EQ(dpFontGetCharName(&winAnsi, 0xE001, out), 5);
    EXPECT_STREQ(out, "space");
    dpFontGetCharName(&winAnsi, 300, out);
    EXPECT_STREQ(out, "notdef");
    // The name is built from the code in the font's own style, 74 being 4A in hexadecimal, and
    // returned in a heap buffer that the caller frees.
    char* gnn = dpFontGetGnnCharName(&hexNames, 74);
    EXPECT_STREQ(gnn, "G4A");
    free(gnn);
    // The number is padded to the width asked for, so code 5 with two digits becomes 05 after the
    // prefix.
    char* odd = makeOddFormatCharName(5, 'g', 0, 2);
    EXPECT_STREQ(odd, "g05");
    free(odd);
}

// The name, index and code lookups agree with a plain walk of the tables
// for every listed name: the fast lookups depend on their order.
TEST_F(FontTest, GlyphListLookupsMatchTheTables) {
    DPFont winAnsi{};
    winAnsi.encodingKind = DP_ENC_WINANSI;
    for (int32_t i = 0; i < kDpGlyphNameCount; i++) {
        const char* name = kDpGlyphNames[i];
        SCOPED_TRACE(name);
        ASSERT_EQ(dpGlyphListFind(name), i);
        // The second search uses a fresh copy of the name, so a look-up that only compared
        // pointers would fail here.
        ASSERT_EQ(dpGlyphListFind(std::string(name).c_str()), i);
        // Takes the lowest code whose PDFDoc column holds this glyph. -1 stays for a glyph that
        // PDFDoc does not have, which is also the answer expected of the fast look-up.
        int code = -1;
        for (int c = 0; c < 256 && code < 0; c++)
            if (kDpStdEncoding[c][DP_ENC_PDFDOC] == i) code = c;
        // dpGlyphNameToCode answers -1 for .notdef whatever the table holds, and 0 for an empty
        // name, so neither can be compared with the walk.
        if (strcmp(name, ".notdef") != 0 && *name) {
            ASSERT_EQ(dpGlyphNameToCode(&winAnsi, name), code);
        }
        // A glyph may stand in the Unicode table more than once; the first entry counts, and the
        // fast look-up has to pick the same one.
        int unicode = -1;
        for (int32_t k = 0; k < kDpGlyphUnicodeCount && unicode < 0; k++)
            if (kDpGlyphUnicode[k].index == i) unicode = kDpGlyphUnicode[k].unicode;
        ASSERT_EQ(dpGlyphListIndexToUnicode(i), unicode);
    }
    EXPECT_EQ(dpGlyphListFind(""), -1);
    EXPECT_EQ(dpGlyphListFind("zzzz"), -1);
    // Null, an empty name and an index just outside either end of the list all give -1.
    EXPECT_EQ(dpGlyphListFind(nullptr), -1);
    EXPECT_EQ(dpGlyphListIndexToUnicode(-1), -1);
    EXPECT_EQ(dpGlyphListIndexToUnicode(kDpGlyphNameCount), -1);
}

TEST_F(FontTest, GlyphNamesFromTheProgram) {
    ASSERT_NE(OpenFonts({}), nullptr);
    DPDict* program = dpDictCreate(doc);
    DPDict* charStrings = dpDictCreate(doc);
    // The program has a single glyph, named in the hexadecimal style: 0x41 is 65.
    ASSERT_EQ(dpDictPutInt(charStrings, "G41", 1), 0);
    ASSERT_EQ(dpDictPutDict(program, "CharStrings", charStrings), 0);
    RawFontStruct raw{};
    raw.kind = DP_RAW_TYPE1;
    raw.dict = program;
    DPFont f{};
    f.rawFont = &raw;
    f.glyphNameStyle = 1;
    f.unknownGlyphNames = 1;
    f.glyphNames[66] = "B";
    // A name in the record wins, as for 66. Code 65 has none, but G41 is built from it and found
    // in CharStrings. For 67 the built name G43 is not there, which leaves .notdef. Code 300 gives
    // an empty name in a Type 1 font, while the CID kind answers with a fixed text for any code
    // tried here.
    struct Case {
        uint8_t kind;
        int code;
        const char* name;
    } cases[] = {
        {DP_RAW_TYPE1, 66, "B"},           {DP_RAW_TYPE1, 65, "G41"},
        {DP_RAW_TYPE1, 67, ".notdef"},     {DP_RAW_TYPE1, 300, ""},
        {DP_RAW_CID_CFF, 300, "UNNAMED CHAR"}, {DP_RAW_CID_CFF, 65, "UNNAMED CHAR"},
    };
    for (const Case& c : cases) {
        raw.kind = c.kind;
        char* name = dpFontGetGlyphName(&f, c.code);
        EXPECT_STREQ(name, c.name) << c.code;
        free(name);
    }
    // Without a program there is nothing to look a name up in, so the result is null and nothing
    // has to be freed.
    f.rawFont = nullptr;
    EXPECT_EQ(dpFontGetGlyphName(&f, 65), nullptr);
    // The built name would be G42, which CharStrings lacks.
    EXPECT_EQ(getOddFormatCharName(program, 0x42, 'G', 0, 1), nullptr);
}

// The generated tables against the values of the fonts' AFM files.
TEST_F(FontTest, GeneratedMetricsMatchTheAfmFiles) {
    struct Case {
        const char* font;
        int code;
        float width;
        const char* glyph;
    } cases[] = {
        {"Helvetica", 65, 667, "A"},   {"Times-Roman", 32, 250, "space"}, {"Courier", 65, 600, "A"},
        {"Courier-BoldOblique", 251, 600, "germandbls"}, {"Symbol", 97, 631, "alpha"},
        {"ZapfDingbats", 33, 974, "a1"}, {"NimbusSanL-Regu", 65, 667, "A"},
        {"StandardSymL", 97, 631, "alpha"}, {"Dingbats", 33, 974, "a1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.font);
        // The last three names in the table are other fonts' names for the same metrics, so they
        // must give the same widths as Helvetica, Symbol and ZapfDingbats.
        const DPBuiltInFont* f = dpBuiltInFontLookup(c.font);
        ASSERT_NE(f, nullptr);
        // Records are stored without gaps from firstChar on, so the index is the code less
        // firstChar. The check on code just below proves it.
        const DPFontWidth& r = f->records[c.code - f->firstChar];
        EXPECT_EQ(r.code, c.code);
        EXPECT_FLOAT_EQ(r.width, c.width);
        EXPECT_STREQ(dpGlyphListName(r.glyph), c.glyph);
    }
    // Every Courier code the encoding fills is 600 wide.
    const DPBuiltInFont* courier = dpBuiltInFontLookup("Courier");
    for (int32_t i = 0; i < courier->count; i++) {
        // Codes the encoding leaves empty have a record too, named .notdef, and their width is not
        // held to 600.
        if (strcmp(dpGlyphListName(courier->records[i].glyph), ".notdef") != 0) {
            EXPECT_FLOAT_EQ(courier->records[i].width, 600) << courier->records[i].code;
        }
    }
    // Font names are compared with case, as PDF names are.
    EXPECT_EQ(dpBuiltInFontLookup("helvetica"), nullptr);
    EXPECT_EQ(dpBuiltInFontLookup("Symbol")->lastChar, 254);
    EXPECT_EQ(dpBuiltInFontLookup("URWChanceryL-MediItal")->lastChar, 251);

    // A composite is drawn as a base glyph and an accent, each with its own offset: A stays at the
    // origin, and the acute moves 167 to the right and 195 up. Plain glyphs and fonts without
    // composites give null.
    const DPCompositeRecord* aacute = dpBuiltInFontGetComposite("Helvetica", "Aacute");
    ASSERT_NE(aacute, nullptr);
    EXPECT_STREQ(dpGlyphListName(aacute->base), "A");
    EXPECT_EQ(aacute->baseX, 0);
    EXPECT_EQ(aacute->baseY, 0);
    EXPECT_STREQ(dpGlyphListName(aacute->accent), "acute");
    EXPECT_EQ(aacute->accentX, 167);
    EXPECT_EQ(aacute->accentY, 195);
    EXPECT_EQ(dpBuiltInFontGetComposite("Symbol", "Aacute"), nullptr);
    EXPECT_EQ(dpBuiltInFontGetComposite("Helvetica", "A"), nullptr);
}

TEST_F(FontTest, HugeLastCharAllocatesOnlyTheArray) {
    ASSERT_NE(OpenFonts({"<< /Type /Font /Subtype /TrueType /BaseFont /Arial /FirstChar 0 "
                         "/LastChar 2147483647 /Widths [100 200 300] >>",
                         "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /FirstChar -40 "
                         "/LastChar 2 /Widths [100 200 300] >>",
                         "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /LastChar 2 /Widths [100] >>"}),
              nullptr);
    DPFont* f = Load(10);
    ASSERT_NE(f, nullptr) << kvnErrorText();
    // The count follows the three widths present and not the range claimed, which would ask for
    // two thousand million records. lastChar is cut to 65535.
    EXPECT_EQ(f->widthCount, 3u);
    EXPECT_EQ(f->lastChar, 65535);
    EXPECT_FLOAT_EQ(f->widths[2].width, 300);
    DPFont* negative = Load(11);
    ASSERT_NE(negative, nullptr) << kvnErrorText();
    // A FirstChar of -40 is raised to 0, so that code less firstChar never leaves the array on
    // that account.
    EXPECT_EQ(negative->firstChar, 0);
    EXPECT_EQ(negative->widthCount, 3u);
    EXPECT_EQ(Load(12), nullptr) << "FirstChar is required beside Widths";
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_MISSING_KEY);
}

TEST_F(FontTest, FontTypeOfADictionary) {
    ASSERT_NE(OpenFonts({"<< /Subtype /Type1 /BaseFont /Helvetica >>",
                         "<< /Subtype /TrueType /BaseFont /Arial >>",
                         "<< /Subtype /Type1 /BaseFont /X /FontDescriptor << /FontFile3 20 0 R >> >>",
                         "<< /Subtype /Type3 /CharProcs << >> >>",
                         "<< /Subtype /Type0 /BaseFont /Y /DescendantFonts [<< /Subtype /CIDFontType2 >>] >>",
                         "<< /Subtype /Type0 /BaseFont /Y /DescendantFonts [<< /Subtype /CIDFontType0 >>] >>",
                         "<< /Subtype /MMType1 /BaseFont /Z >>",
                         "<< /Subtype /Unheard /BaseFont /Z >>",
                         "<< /Subtype /Type1 /BaseFont /X /FontDescriptor << /FontFile2 21 0 R >> >>"},
                        "",
                        {{20, PdfBuild::stream("/Subtype /Type1C", "x")}, {21, PdfBuild::stream("", "x")}}),
              nullptr);
    // The answers follow the order of the dictionaries. FontFile3 turns a Type 1 font from 2 into
    // 3, but FontFile2 in the last one leaves it at 2. A Type 0 font is told by its descendant, 16
    // for CIDFontType2 and 8 for CIDFontType0, and an unknown Subtype gives 0.
    int expected[] = {2, 5, 3, 4, 16, 8, 2, 0, 2};
    for (int i = 0; i < 9; i++) EXPECT_EQ(dpFontDictGetFontType(FontDict(10 + i)), expected[i]) << i;
    DPFont* type0 = Load(14);
    ASSERT_NE(type0, nullptr) << "a Type 0 font without Encoding still loads";
    EXPECT_EQ(type0->encodingCMap, nullptr);
    EXPECT_EQ(dpFontGetDict(type0), FontDict(14));
}

TEST_F(FontTest, EditControlFontOfADocument) {
    ASSERT_NE(OpenFonts({}), nullptr);
    // Opening a document is enough to make this font. It belongs to the document, although no page
    // or object mentions it.
    DPFont* f = doc->editFont;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind, 0x82);
    EXPECT_EQ(dpFontIsUnicode(f), 1);
    EXPECT_EQ(f->encodingKind, DP_ENC_CUSTOM);
    EXPECT_EQ(f->missingWidth, 250);
    EXPECT_FLOAT_EQ(f->defaultWidth, 500);
    EXPECT_FLOAT_EQ(f->bbox.top, 850);
    EXPECT_FLOAT_EQ(f->bbox.left, -150);
    // The space table starts with an unknown mark, which keeps a code not yet looked at apart from
    // one that was found to be no space.
    EXPECT_EQ(f->spaceTable[200], DP_FONT_SPACE_UNKNOWN);
    EXPECT_TRUE(dpObjIsName(dpDictValue(f->dict, "BaseFont"), "EditControl"));
    EXPECT_TRUE(dpObjIsName(dpDictValue(f->dict, "FontName"), "Vandu-Unifont"));
    EXPECT_EQ(dpFontHasUnicodeMapping(f), 1);
}

TEST_F(FontTest, AccessorsAnswerForNoFont) {
    EXPECT_EQ(dpFontGetFlags(nullptr), 0);
    EXPECT_EQ(dpFontGetDict(nullptr), nullptr);
    EXPECT_EQ(dpFontGetDescriptorFlags(nullptr), nullptr);
    DPMatrix* shared = dpFontGetMatrixPtr(nullptr);
    // With no font the call hands out a shared matrix that can be written to. It is zeroed again
    // on each call, so the 5 does not reach the next caller.
    shared->a = 5;
    EXPECT_FLOAT_EQ(dpFontGetMatrixPtr(nullptr)->a, 0);
    DPFont simple{};
    simple.encodingCMap = reinterpret_cast<DPCMap*>(&simple);  // never read for a simple font
    EXPECT_EQ(dpFontGetWMode(&simple), 0);
}

// Fonts that share a ToUnicode CMap (also as another's encoding CMap) or a
// raw font free each once when the document goes; the sanitizers check.
TEST_F(FontTest, SharedCMapsAndRawFontsAreFreedOnce) {
    // The three fonts have no program or CMap of their own, so the ones set below are the only
    // ones to be freed.
    std::string w = " /FirstChar 32 /LastChar 32 /Widths [250] ";
    ASSERT_NE(OpenFonts({"<< /Type /Font /Subtype /TrueType /BaseFont /A" + w + ">>",
                         "<< /Type /Font /Subtype /TrueType /BaseFont /B" + w + ">>",
                         "<< /Type /Font /Subtype /TrueType /BaseFont /C" + w + ">>"}),
              nullptr);
    DPFont* a = Load(10);
    DPFont* b = Load(11);
    DPFont* c = Load(12);
    ASSERT_TRUE(a && b && c);
    auto* cmap = static_cast<DPCMap*>(calloc(1, sizeof(DPCMap)));
    // The count stays at 1 although three fields hold the CMap, so freeing has to notice that the
    // pointer is the same and cannot rely on the count.
    cmap->refCount = 1;
    a->toUnicode = b->toUnicode = cmap;
    c->encodingCMap = cmap;
    // Planted records come from calloc because the document frees them like its own. This one is
    // held by two fonts of the chain and by the edit font, which is kept apart from it.
    auto* raw = static_cast<RawFontStruct*>(calloc(1, sizeof(RawFontStruct)));
    a->rawFont = c->rawFont = raw;
    doc->editFont->rawFont = raw;
    auto* own = static_cast<RawFontStruct*>(calloc(1, sizeof(RawFontStruct)));
    b->rawFont = own;
    dpFontFreeRawFont(doc, doc->fontChain, a);  // another holds it: only the pointer goes
    EXPECT_EQ(a->rawFont, nullptr);
    EXPECT_EQ(c->rawFont, raw);
    // A program file this process did not create stays on disk.
    std::string kept = at("kept.ttf");
    writeTextFile(kept, "x");
    // The path is a heap copy, as the font releases it. The flag for temporary files stays 0, and
    // that is what keeps the file on disk.
    b->programFilePath = strdup(kept.c_str());
    dpDocFree(doc);
    // The document is already freed, so it must leave the list or the teardown would free it a
    // second time.
    docs.clear();
    EXPECT_TRUE(std::filesystem::exists(kept));
}

TEST_F(FontTest, TemporaryProgramFilesAreDeleted) {
    ASSERT_NE(OpenFonts({"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}), nullptr);
    DPFont* f = Load(10);
    ASSERT_NE(f, nullptr);
    std::string temp = at("temp.ttf");
    writeTextFile(temp, "x");
    f->programFilePath = strdup(temp.c_str());
    // This flag is the only thing that separates the case from the kept file above: with it set,
    // freeing the font also deletes the file.
    f->programFileIsTemp = 1;
    dpDocFree(doc);
    docs.clear();
    EXPECT_FALSE(std::filesystem::exists(temp));
}

// Runs the operator directly on a parse context with operands pushed by hand, so no document file
// is needed. The dictionary on top of the context's dictionary stack receives the font.
class DefineFontTest : public DpTest {};

TEST_F(DefineFontTest, StoresTheFontAndRemembersIt) {
    DPDict* defs = dpDictCreate(&doc);
    DPDict* font = dpDictCreate(&doc);
    // defs has to be pushed before the operator runs, because the font is stored under its name in
    // the current dictionary.
    ASSERT_EQ(dpParseContextDictPush(ctx, defs), 0);
    // The key goes first and the font last, so that the font is on top of the operand stack, the
    // order definefont expects.
    Push(Name("MyFont"));
    Push(Dict(font));
    ASSERT_EQ(dpfDefineFont(ctx), 0) << kvnErrorText();
    EXPECT_EQ(dpObjAsDict(dpDictValue(defs, "MyFont")), font);
    EXPECT_STREQ(ctx->lastFontName->text, "MyFont");
    EXPECT_EQ(ctx->lastFontDict, font);
    // Two operands are taken and the font is put back, so exactly one remains for the operators
    // that follow.
    ASSERT_EQ(dpParseContextOpCount(ctx), 1);
    EXPECT_EQ(dpParseContextPeek(ctx, 0)->u.dict, font);

    // Each case spoils one of the two operands and keeps the other right, so the message shows
    // which one was checked.
    struct Case {
        DPObj key, value;
        const char* message;
    } cases[] = {
        {Int(3), Dict(font), "name expected for 'definefont'"},
        {Name("F"), Int(3), "dict expected for 'definefont'"},
    };
    for (const Case& c : cases) {
        // Operands left by the call before would shift the positions, so each case starts with an
        // empty stack.
        dpParseContextClearOps(ctx);
        Push(c.key);
        Push(c.value);
        EXPECT_EQ(dpfDefineFont(ctx), KVN_ERR_TYPE_CHECK);
        EXPECT_STREQ(kvnErrorText(), c.message);
    }
    EXPECT_NE(dpOperatorLookup("definefont"), nullptr);
    EXPECT_EQ(dpOperatorLookup("definefont"), &dpfDefineFont);
}

// The sample files: every font builds; Differences names stand at their
// codes.
TEST_F(FontTest, CorpusFontsBuild) {
    int simple = 0, differences = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ZV_CORPUS_DIR)) {
        if (entry.path().extension() != ".pdf") continue;
        std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        // The file name tells which samples are encrypted. The others are opened with an empty
        // password of length 0.
        std::u16string password = name.find("password") != std::string::npos ? u"openpassword" : u"";
        DPDOC* d = dpDocOpen(entry.path().c_str(), password.data(), password.size());
        ASSERT_NE(d, nullptr) << kvnErrorText();
        docs.push_back(d);
        // The callback cannot capture, so the counters are passed by pointer. They run on over all
        // files, while doc and checkDifferences are set anew for each one.
        struct Walk {
            DPDOC* doc;
            int* simple;
            int* differences;
            bool checkDifferences;
        } walk{d, &simple, &differences, name == "GeoTopo-komprimiert.pdf"};
        for (int32_t i = 0; i < d->pageCount; i++) {
            DPPage* page = dpDocGetPage(d, i);
            ASSERT_NE(page, nullptr);
            dpResDictEnumFonts(
                page->resources, page->pageDict,
                [](const char* key, DPObj* value, void* user) {
                    auto* w = static_cast<Walk*>(user);
                    DPDict* dict = dpObjAsDict(dpDocResolve(w->doc, value));
                    if (!dict) return 0;
                    SCOPED_TRACE(key);
                    DPFont* f = dpFontLoadFromDict(w->doc, dict);
                    // Type 0 fonts have to load but are not counted, since glyph names by code
                    // apply to simple fonts only.
                    if (dpObjIsName(dpDictValue(dict, "Subtype"), "Type0")) {
                        EXPECT_NE(f, nullptr) << kvnErrorText();
                        return 0;
                    }
                    EXPECT_NE(f, nullptr) << kvnErrorText();
                    if (!f) return 0;
                    (*w->simple)++;
                    DPDict* enc = dpDictValueDict(dict, "Encoding");
                    DPObj* diffs = enc ? dpDictValue(enc, "Differences") : nullptr;
                    // Only one sample has its Differences compared; in the others a successful
                    // build is enough.
                    if (!w->checkDifferences || !diffs || diffs->type != DP_ARRAY) return 0;
                    int code = 0;
                    for (int32_t k = 0; k < diffs->u.array->count; k++) {
                        DPObj* e = dpArrayGetObj(diffs->u.array, k);
                        // A number sets the code and each name after it takes the next one: [65 /A
                        // /B] names 65 and 66. The code also moves on outside 0 to 255, where
                        // nothing is compared.
                        if (e->type == DP_INT) code = e->u.i;
                        if (e->type != DP_NAME) continue;
                        if (code >= 0 && code < 256) {
                            EXPECT_STREQ(f->glyphNames[code], e->u.name->text) << code;
                            (*w->differences)++;
                        }
                        code++;
                    }
                    return 0;
                },
                &walk);
            dpPageFree(page);
        }
    }
    // These floors make the test fail if the walk finds no files or skips the fonts. A font used
    // on several pages is counted each time.
    EXPECT_GT(simple, 50);
    EXPECT_GT(differences, 100);
}

// The fonts command prints the records of the sample files' fonts.
TEST_F(FontTest, PdfBenchFontsPrintsRecords) {
    std::string bench = std::string(ZV_BIN_DIR) + "/pdfbench";
    // The tool is a separate program that may not be built, in which case the test is skipped and
    // not failed.
    if (!std::filesystem::exists(bench)) GTEST_SKIP() << "benchmarks not built";
    std::string dir = ZV_CORPUS_DIR;
    ProcResult annotated = procRun({bench, "fonts", dir + "/annotated_pdf.pdf"});
    ASSERT_EQ(annotated.status, 0) << annotated.err;
    EXPECT_NE(annotated.out.find("font F1 obj=5 kind=0x03 enc=2 sub=0 first=32 last=251\n"), std::string::npos)
        << annotated.out;
    // The line breaks in the searched text tie it to a whole line, so that "w 65 667" cannot match
    // inside a longer one.
    EXPECT_NE(annotated.out.find("\nw 65 667\n"), std::string::npos);
    EXPECT_NE(annotated.out.find("\nw 32 278\n"), std::string::npos);
    EXPECT_NE(annotated.out.find("\ng 128 Euro\n"), std::string::npos);
    ProcResult magick = procRun({bench, "fonts", dir + "/imagemagick-images.pdf"});
    ASSERT_EQ(magick.status, 0) << magick.err;
    EXPECT_NE(magick.out.find("kind=0x03 enc=1 sub=0 first=32 last=251\n"), std::string::npos) << magick.out;
    // This file uses MacRoman, so code 128 is Adieresis here where the WinAnsi file above prints
    // Euro.
    EXPECT_NE(magick.out.find("\ng 128 Adieresis\n"), std::string::npos);
    EXPECT_NE(magick.out.find("\nw 65 667\n"), std::string::npos);
    ProcResult type0 = procRun({bench, "fonts", dir + "/habibi.pdf"});
    ASSERT_EQ(type0.status, 0) << type0.err;
    // A Type 0 font with its CID widths, line for line its W array
    // [3 [250] 756 [201] 914 [244] 931 [529] 1010 [588] 1012 [244]].
    EXPECT_NE(type0.out.find("font DWGDXP obj=16 kind=0x10 "), std::string::npos) << type0.out;
    // The default width is printed first, 1000 as the font gives none that differs, then one line
    // for each CID in the order of W. The text is searched as one block, so an extra or missing
    // line fails.
    EXPECT_NE(type0.out.find("\ndw 1000\ncw 3 250\ncw 756 201\ncw 914 244\ncw 931 529\n"
                             "cw 1010 588\ncw 1012 244\n"),
              std::string::npos)
        << type0.out;
}

}  // namespace
