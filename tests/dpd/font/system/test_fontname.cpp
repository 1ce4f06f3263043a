// Font names: reading them from font dictionaries, the bold, italic and
// symbol tests, family names with and without the family-names file,
// normalisation, the copy suffix, styles applied to font records, the
// fontname command, and hostile names.
#include <filesystem>
#include <string>
#include <vector>

#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpfontname.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// Fixture for tests that need fonts inside an open document: OpenFonts builds and opens the file,
// and FontDict and Load then reach a font by its object number. Tests that pass a name straight to
// the name functions need no document and skip OpenFonts.
class FontNameTest : public DocFileTest {
protected:
    DPDOC* OpenFonts(const std::vector<std::string>& fonts) {
        PdfBuild b = onePage();
        // The position in the vector fixes the object number: fonts[0] becomes object 10, fonts[1]
        // object 11. Tests pass these numbers to FontDict and Load, so reordering a list of fonts
        // changes what they load.
        for (size_t i = 0; i < fonts.size(); i++) b.objects[int(10 + i)] = fonts[i];
        return Open(b.classic());
    }
    DPDict* FontDict(int n) { return dpObjAsDict(Get(uint32_t(n))); }
    DPFont* Load(int n) { return dpFontLoadFromDict(doc, FontDict(n)); }

    struct Normalised {
        std::string name, family;
    };
    static Normalised Normalise(const std::string& name, int styleFlag, void* font = nullptr) {
        // The room is the input length plus the terminator, which relies on a normalised name
        // never being longer than its source. The filler is not zero, so a terminator the function
        // forgot to write is not hidden by a cleared buffer.
        std::vector<char> out(name.size() + 1, '\x7f');
        char family[DP_FONT_FAMILY_MAX];
        // EXPECT and not ASSERT, because the fatal form returns without a value and does not
        // compile in a function that returns a struct.
        EXPECT_EQ(dpFontNormaliseName(font, out.data(), name.c_str(), family, styleFlag), 0);
        return {out.data(), family};
    }
    // The engine restarted with the shipped family-names file (a failed
    // load of the file is not retried within one start).
    static void UseShippedWords() {
        // The word lists are settled once per start, so the engine has to go down and come up
        // again before the directory is set. A failing ASSERT here leaves only this helper; the
        // calling test goes on.
        dpdFree();
        ASSERT_EQ(dpdInit(), 0);
        dpSetBuiltInFontsDir(ZV_SOURCE_DIR "/resources");
    }
};

// Normalised names and families by the built-in rules and by the file.
TEST_F(FontNameTest, NormalisedNamesAndFamilies) {
    struct Case {
        const char* name;
        int style;
        const char* norm;
        const char* family;
    };
    // Style 0 keeps the "MT" or "PSMT" ending and style 1 drops it: "Arial-BoldMT" gives
    // "ArialBoldMT" or "ArialBold". The family loses the style word but keeps the separator before
    // it, hence "Arial-" and "Arial,". A plus sign after a six-letter tag drops what stands before
    // it, while in "Garamond+0001" the part behind it goes.
    const Case builtIn[] = {
        {"ABCDEF+Arial-BoldMT", 0, "ArialBoldMT", "Arial-"},
        {"ABCDEF+Arial-BoldMT", 1, "ArialBold", "Arial-"},
        {"TimesNewRomanPSMT", 0, "TimesNewRomanPSMT", "TimesNew"},
        {"TimesNewRomanPSMT", 1, "TimesNewRoman", "TimesNew"},
        // The built-in "It" goes wherever it stands.
        {"ABCDEF+Identity-H", 0, "Identity-H", "Identy-H"},
        {"..Foo*2", 0, "Foo", "Foo"},
        {"Garamond+0001", 0, "Garamond", "Garamond"},
        {"Arial,Bold", 1, "ArialBold", "Arial,"},
    };
    for (const Case& c : builtIn) {
        SCOPED_TRACE(std::string(c.name) + " style " + std::to_string(c.style));
        Normalised n = Normalise(c.name, c.style);
        EXPECT_EQ(n.name, c.norm);
        EXPECT_EQ(n.family, c.family);
    }
    // Working by the built-in rules is a normal case, so none of the names above may leave an
    // error recorded.
    EXPECT_EQ(kvnErrorCode(), 0) << kvnErrorText();

    UseShippedWords();
    const Case withFile[] = {
        {"ABCDEF+Arial-BoldMT", 0, "ArialBoldMT", "Arial-"},
        // At most one word per list: "Italic" (after a letter) from the
        // style words, then "Bold" from the bold words.
        {"Arial-BoldItalicMT", 0, "ArialBoldItalicMT", "Arial-"},
        // "Black" ends the name: cut; "Condensed" then waits its turn in vain.
        {"Helvetica-Condensed-Black", 1, "HelveticaCondensedBlack", "Helvetica-Condensed-"},
    };
    for (const Case& c : withFile) {
        SCOPED_TRACE(std::string("file: ") + c.name);
        Normalised n = Normalise(c.name, c.style);
        EXPECT_EQ(n.name, c.norm);
        EXPECT_EQ(n.family, c.family);
    }
}

TEST_F(FontNameTest, BoldItalicAndSymbolTests) {
    // In the "MM" names the first number decides on bold: 700_600 is bold and 400_600 is not,
    // although its second number is 600. The twenty-digit number does not fit in 64 bits and must
    // still count as heavy instead of wrapping to a small or negative weight.
    struct Case {
        const char* name;
        int bold, italic, symbolic;
    } cases[] = {
        {"Helvetica-Black", 1, 0, 0},
        {"Arial-BoldMT", 1, 0, 0},
        {"MyriadMM_700_600", 1, 0, 0},
        {"MyriadMM_400_600", 0, 0, 0},
        {"Foo-Demi", 1, 0, 0},
        {"Times-Roman", 0, 0, 0},
        {"Arial-ItalicMT", 0, 1, 0},
        {"Helvetica-Oblique", 0, 1, 0},
        {"Wingdings-Regular", 0, 0, 1},
        {"ABCDEF+SymbolMT", 0, 0, 1},
        {"ZapfDingbats", 0, 0, 1},
        {"Webdings", 0, 0, 1},
        {"MyriadMM_99999999999999999999", 1, 0, 0},
    };
    // Both passes expect the same answers. The built-in pass has to come first, since nothing in
    // the loop goes back from the shipped words.
    for (int file = 0; file < 2; file++) {
        if (file) UseShippedWords();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (file ? " with the file" : ""));
            // With a null font there is no record to keep an answer in, so no row can influence a
            // later one.
            EXPECT_EQ(dpFontNameIsBold(nullptr, nullptr, c.name), c.bold);
            EXPECT_EQ(dpFontNameIsItalic(nullptr, nullptr, c.name), c.italic);
            EXPECT_EQ(dpFontNameIsSymbolic(c.name, 0), c.symbolic);
        }
    }
    EXPECT_EQ(dpFontNameIsSymbolic("Arial", 1), 1);
    // The descriptor wins over the name.
    DPFontDescValues forceBold{0x40000, 0}, slanted{32, -12};
    EXPECT_EQ(dpFontNameIsBold(nullptr, &forceBold, "Times-Roman"), 1);
    EXPECT_EQ(dpFontNameIsItalic(nullptr, &slanted, "Times-Roman"), 1);
    // The bold flag alone must not make a font italic: this descriptor has an angle of 0, whereas
    // the slanted one has -12.
    EXPECT_EQ(dpFontNameIsItalic(nullptr, &forceBold, "Times-Roman"), 0);
}

// A font record caches the answers of the name tests.
TEST_F(FontNameTest, FontRecordsCacheStyles) {
    // A zeroed record means that nothing has been asked yet. The checks below show the stored
    // states: 2 for yes, 1 for no.
    DPFont font{};
    EXPECT_EQ(dpFontNameIsBold(&font, nullptr, "Arial-Bold"), 1);
    EXPECT_EQ(font.boldState, 2);
    EXPECT_EQ(dpFontNameIsBold(&font, nullptr, "Arial"), 1);  // the state answers
    EXPECT_EQ(dpFontNameIsItalic(&font, nullptr, "Arial"), 0);
    EXPECT_EQ(font.italicState, 1);
    DPFontDescValues slanted{0, -12};
    // The "no" stored by the call with "Arial" answers here, so the angle of -12, which decides
    // when no font record is given, is not taken into account.
    EXPECT_EQ(dpFontNameIsItalic(&font, &slanted, "Arial"), 0);
    DPFont other{};
    // Unlike the italic state above, a stored "no" for bold is not final: the word "Black" in the
    // name still turns the answer to 1.
    other.boldState = 1;
    EXPECT_EQ(dpFontNameIsBold(&other, nullptr, "Arial-Black"), 1);  // step 3 still runs
    char family[DP_FONT_FAMILY_MAX];
    // The first call works out the family from the name and stores it in the record. The second
    // gets the stored "Verdana-" whatever name it passes, so a record must not be reused for
    // another font.
    dpFontGetFamilyName(&other, family, "Verdana-Bold");
    EXPECT_STREQ(family, "Verdana-");
    dpFontGetFamilyName(&other, family, "Tahoma");
    EXPECT_STREQ(family, "Verdana-");
}

TEST_F(FontNameTest, CopySuffixes) {
    // Stripped names are interned, so the name table must exist first. This test opens no document
    // and creates the table itself.
    ASSERT_EQ(dpNameTableCreate(), 0);
    // The ".1" ending is removed repeatedly, so "Foo.1.1" loses both. It must be the whole last
    // part: "Foo.12" stays as it is, and ".1" alone leaves an empty name, not null.
    EXPECT_STREQ(dpFontNameStripCopySuffix("Foo.1.1"), "Foo");
    EXPECT_STREQ(dpFontNameStripCopySuffix("Foo.12"), "Foo.12");
    EXPECT_STREQ(dpFontNameStripCopySuffix(".1"), "");
    EXPECT_EQ(dpFontNameStripCopySuffix(nullptr), nullptr);
    EXPECT_EQ(dpFontNameStripCopySuffix(std::string(5000, 'a').c_str()),
              nullptr);  // not internable
}

TEST_F(FontNameTest, NamesOfFontDictionaries) {
    std::string longName(255, 'N');  // the longest name a file can hold
    ASSERT_NE(OpenFonts({"<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Wingdings-Regular >>",
                         "<< /Type /Font /Subtype /Type3 /Name /T3 >>",
                         "<< /Type /Font /Subtype /Type1 >>",
                         "<< /Type /Font /Subtype /TrueType /BaseFont /" + longName + " >>",
                         // GB2312 lead bytes followed by bytes no GB2312 trail takes.
                         "<< /Type /Font /Subtype /TrueType /BaseFont /#B0#FF#A1#20#FE >>"}),
              nullptr);
    char name[100];
    // Object 11 has no BaseFont and falls back to Name, object 12 has neither and gives an empty
    // name with success, and object 13 is cut from 255 to 99 characters to leave room for the
    // terminator. Object 14 must come back byte for byte.
    struct Case {
        int obj;
        std::string name;
    } cases[] = {{10, "ABCDEF+Wingdings-Regular"},
                 {11, "T3"},
                 {12, ""},
                 {13, longName.substr(0, 99)},
                 {14, "\xB0\xFF\xA1 \xFE"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.obj);
        // Filling the buffer anew keeps one row's result from passing for the next one's and makes
        // a missing terminator visible.
        memset(name, 'x', sizeof name);
        EXPECT_EQ(dpFontDictGetName(FontDict(c.obj), name, sizeof name), 0);
        EXPECT_EQ(std::string(name), c.name);
    }
    EXPECT_EQ(kvnErrorCode(), 0) << kvnErrorText();
    DPFont* wingdings = Load(10);
    ASSERT_NE(wingdings, nullptr) << kvnErrorText();
    EXPECT_EQ(dpFontGetName(wingdings, name, sizeof name), 0);
    EXPECT_STREQ(name, "ABCDEF+Wingdings-Regular");
    EXPECT_EQ(dpFontIsSymbolFont(wingdings), 1);
    EXPECT_EQ(dpFontGetNormalisedName(wingdings, name), 0);
    EXPECT_STREQ(name, "WingdingsRegular");
    EXPECT_EQ(dpFontGetName(nullptr, name, sizeof name), KVN_ERR_MISSING_ARGS);
    // The buffer still held "WingdingsRegular" from the call before, so this shows that a refused
    // call empties it too.
    EXPECT_STREQ(name, "");
    EXPECT_EQ(dpFontNameConvertCJK(name, "\xB0\xFF\xA1 \xFE", sizeof name), 0);
    EXPECT_EQ(dpFontNameConvertCJK(name, "Arial", sizeof name), 0);
}

// Long names stay inside their buffers: the family is cut to its room.
TEST_F(FontNameTest, LongNamesStayBounded) {
    std::string name = "ABCDEF+" + std::string(5000, 'a') + "-BoldMT";
    DPFont font{};
    char family[DP_FONT_FAMILY_MAX];
    dpFontGetFamilyName(&font, family, name.c_str());
    EXPECT_EQ(strlen(font.familyName), sizeof font.familyName - 1);
    for (int file = 0; file < 2; file++) {
        if (file) UseShippedWords();
        for (int style = 0; style < 2; style++) {
            Normalised n = Normalise(name, style);
            // The tag and the hyphen go in both styles. Style 0 leaves 5000 letters and "BoldMT",
            // 5006 in all; style 1 leaves 5000 and "Bold", 5004.
            EXPECT_EQ(n.name.size(), style ? 5004u : 5006u);
            EXPECT_LT(n.family.size(), size_t(DP_FONT_FAMILY_MAX));
        }
    }
}

// Fonts found nowhere take the standard font of their style.
TEST_F(FontNameTest, FontRecordsApplyStyles) {
    struct Case {
        const char* base;
        const char* standard;
    } cases[] = {{"Arial,BoldItalic", "Helvetica-BoldOblique"},
                 {"Arial-Black", "Helvetica-Bold"},
                 {"TimesNewRoman,Italic", "Times-Italic"},
                 {"CourierNew", "Courier"}};
    std::vector<std::string> fonts;
    for (const Case& c : cases)
        fonts.push_back(std::string("<< /Type /Font /Subtype /TrueType /BaseFont /") + c.base +
                        " >>");
    ASSERT_NE(OpenFonts(fonts), nullptr);
    for (size_t i = 0; i < fonts.size(); i++) {
        SCOPED_TRACE(cases[i].base);
        DPFont* f = Load(int(10 + i));
        ASSERT_NE(f, nullptr) << kvnErrorText();
        // Comparing pointers is enough to tell which standard font was chosen, because the record
        // refers to the built-in table itself. The lookup result is used unchecked, so each name
        // in the standard column must be a built-in one.
        EXPECT_EQ(f->widths, dpBuiltInFontLookup(cases[i].standard)->records);
        EXPECT_EQ(f->kind & DP_FONT_BUILTIN_METRICS, DP_FONT_BUILTIN_METRICS);
        EXPECT_EQ(f->substituted, 1);
    }
    EXPECT_EQ(kvnErrorCode(), 0) << kvnErrorText();
}

// Dictionary comparison takes FontName values as equal when their
// normalised names are.
class FontNameDictTest : public DpTest {};
TEST_F(FontNameDictTest, FontNamesCompareNormalised) {
    // An expected 0 means the walk reached the end without a difference; KVN_ERR_CANCEL is how the
    // callback stops it. "TimesNewRomanPSMT" equals "TimesNewRoman" only when the ending is
    // dropped, so the comparison follows the style 1 form of the name.
    struct Case {
        const char* mine;
        const char* theirs;
        int expected;
    } cases[] = {{"ABCDEF+Arial-BoldMT", "Arial-Bold", 0},
                 {"TimesNewRomanPSMT", "TimesNewRoman", 0},
                 {"Arial", "Times-Roman", KVN_ERR_CANCEL}};
    for (const Case& c : cases) {
        DPDict* mine = dpDictCreate(&doc);
        DPDict* theirs = dpDictCreate(&doc);
        Put(mine, "FontName", Name(c.mine));
        Put(theirs, "FontName", Name(c.theirs));
        EXPECT_EQ(dpDictEnumContents(mine, dpDictEntryMatchCB, theirs), c.expected) << c.mine;
    }
    // The cancel code is a signal between the callback and the walk, so even the differing pair
    // leaves no error recorded.
    EXPECT_EQ(kvnErrorCode(), 0) << kvnErrorText();
}

TEST_F(FontNameTest, PdfBenchFontName) {
    std::string bench = std::string(ZV_BIN_DIR) + "/pdfbench";
    if (!std::filesystem::exists(bench)) GTEST_SKIP() << "benchmarks not built";
    ProcResult r = procRun({bench, "fontname", "ABCDEF+Arial-BoldMT", "Helvetica-Black",
                            "MyriadMM_400_600", "Symbol", std::string(5000, 'a') + "Italic"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The four lines are searched as one string, so their order and adjacency count as well. The
    // kept "MT" shows that the command prints the style 0 form.
    EXPECT_NE(r.out.find("ABCDEF+Arial-BoldMT norm=ArialBoldMT bold=1 italic=0 symbolic=0\n"
                         "Helvetica-Black norm=HelveticaBlack bold=1 italic=0 symbolic=0\n"
                         "MyriadMM_400_600 norm=MyriadMM400600 bold=0 italic=0 symbolic=0\n"
                         "Symbol norm=Symbol bold=0 italic=0 symbolic=1\n"),
              std::string::npos)
        << r.out;
    // For the 5006-character name only the end of the line is checked, which is enough to show
    // that neither the name nor its answers were cut off.
    EXPECT_NE(r.out.find("Italic bold=0 italic=1 symbolic=0\n"), std::string::npos);
}

}  // namespace
