// Fonts for characters a font lacks: same-named faces, substitute names,
// the CJK face, substitutes for whole strings, and the large face that
// non-embedded CID fonts draw with.
#include "dpd/font/system/dpfallback.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/font/system/dpfontfind.h"
#include "tests/dpd/font/system/installedfaces.h"

namespace {

std::string cidFont(const std::string& baseFont) {
    // The descendant is written inline and has no FontDescriptor, so the font carries no program
    // of its own and drawing it depends on an installed face.
    return "<< /Type /Font /Subtype /Type0 /BaseFont /" + baseFont +
           " /Encoding /Identity-H /DescendantFonts [<< /Type /Font /Subtype /CIDFontType2"
           " /BaseFont /" +
           baseFont +
           " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
           " /DW 1000 >>] >>";
}

std::string nameOf(DPFont* font) {
    // Zeroed first, so the result is a terminated string even if nothing is written. A null font
    // becomes "(none)", which lets the tables below state a missing font as plain text.
    char out[256] = {};
    if (font) dpFontGetName(font, out, sizeof out);
    return font ? out : "(none)";
}

class FallbackTest : public InstalledFacesTest {
protected:
    // Both options are set without naming a document, and tests here change them. Resetting them
    // before each test keeps one test's choice from reaching the next.
    void SetUp() override {
        InstalledFacesTest::SetUp();
        dpSetFontSubstMode(0);
        dpSetHelveticaArial(0);
    }
    // The document font of that list name.
    DPFont* DocFont(const char* name) {
        int32_t count = 0;
        // Called for its effect: it builds the document's list, which the search by name then
        // looks through. The count is not needed.
        dpDocGetFontList(doc, &count);
        return dpDocFindFontByListName(doc, name);
    }
};

TEST_F(FallbackTest, StandardSubstituteNamesByClassAndStyle) {
    ASSERT_NE(Open(pageWithFonts({winAnsiFont("Foo")}).classic()), nullptr);
    // One font serves all the cases. Each case overwrites its descriptor flags and passes a name
    // of its own, so the result follows the name argument and not the font's real name, Foo.
    DPFont* font = DocFont("Foo");
    ASSERT_NE(font, nullptr);
    // Flag 1 is FixedPitch and 2 is Serif, so 3 sets both and the fixed pitch wins. Words in the
    // name go before the flags: "FooSans" with flag 2 still gives Arial. Fixed pitch without a
    // style gives plain "Courier", while the bold one gives "CourierNewBold".
    struct Case {
        const char* name;
        uint32_t flags;
        const char* expected;
    } cases[] = {
        {"Foo", 0, "Arial"},
        {"Foo-Bold", 0, "ArialBold"},
        {"Foo-Italic", 0, "ArialItalic"},
        {"Foo-BoldItalic", 0, "ArialBoldItalic"},
        {"Foo", 2, "TimesNewRoman"},  // the Serif flag
        {"Foo-Bold", 2, "TimesNewRomanBold"},
        {"Foo", 3, "Courier"},                      // Serif and FixedPitch
        {"FooMono-Bold", 0, "CourierNewBold"},      // "mono" in the name
        {"FooSerif", 0, "TimesNewRoman"},           // "serif" without "san"
        {"FooSansSerif-Italic", 2, "ArialItalic"},  // "serif" with "san"
        {"FooSans", 2, "Arial"},                    // "san" wins over the flag
    };
    for (const Case& c : cases) {
        font->descriptorFlags = c.flags;
        char out[64];
        dpFontStandardSubstituteName(font, c.name, out, sizeof out);
        EXPECT_STREQ(out, c.expected) << c.name << " flags " << c.flags;
    }
}

TEST_F(FallbackTest, PrefixRulesInOrder) {
    // A rule replaces the beginning of the name and keeps the rest, as "Courier" + "-Bold" becomes
    // "CourierNew" + "-Bold". For "HelveticaNeue-Light" the fall-back rule takes the longer prefix
    // "HelveticaNeue" and gives "Arial-Light"; the plain rule takes only "Helvetica" and leaves
    // "Neue-Light" standing.
    struct Case {
        const char* name;
        int forFallback, helveticaArial;
        const char* expected;  // none: no rule
    } cases[] = {
        {"TimesRoman-Bold", 1, 0, "TimesNewRoman-Bold"},
        {"Times-Italic", 0, 0, "TimesNewRoman-Italic"},
        {"Courier-Bold", 1, 0, "CourierNew-Bold"},
        {"Courier-Bold", 0, 0, nullptr},  // fall-backs only
        {"HelveticaNeue-Light", 1, 1, "Arial-Light"},
        {"HelveticaNeue-Light", 0, 1, "ArialNeue-Light"},  // the substitute has the plain rule
        {"Helvetica-Bold", 1, 0, nullptr},                 // the option is off
        {"Helvetica-Bold", 0, 1, "Arial-Bold"},
        {"Arial", 1, 1, nullptr},
    };
    for (const Case& c : cases) {
        // The option is set for each case, on or off, so no row depends on the one before it.
        dpSetHelveticaArial(c.helveticaArial);
        char out[64] = {};
        int applied = dpFontPrefixSubstituteName(c.name, c.forFallback, out, sizeof out);
        EXPECT_EQ(applied, c.expected ? 1 : 0) << c.name;
        // The buffer has meaning only when a rule applied, so it is not looked at otherwise.
        if (c.expected) {
            EXPECT_STREQ(out, c.expected) << c.name;
        }
    }
}

TEST_F(FallbackTest, FallbackSearchOrder) {
    // The ranges decide which face can answer: only Quill has U+2019, the Times and Arial faces
    // have the Cyrillic block U+0410 to U+044F, and none of these has an ideograph.
    Install("quill.ttf", mappingFace("Quill", {{0x20, 0x7E}, {0x2019, 0x2019}}));
    Install("tnr.ttf", mappingFace("TimesNewRoman", {{0x20, 0x7E}, {0x410, 0x44F}}));
    Install("arial.ttf", mappingFace("Arial", {{0x20, 0x7E}, {0x410, 0x44F}}));
    Install("arialb.ttf", mappingFace("Arial Bold", {{0x20, 0x7E}, {0x410, 0x44F}}));
    // This face does map Hangul, U+AC00 to U+AC0F. The Hangul case below therefore finds nothing
    // because of the search order and not because the glyph is missing.
    Install("simsun.ttf",
            mappingFace("SimSun", {{0x20, 0x7E}, {0x4E00, 0x4E2F}, {0xAC00, 0xAC0F}}));
    ASSERT_NE(Open(pageWithFonts({winAnsiFont("Quill"), winAnsiFont("TimesRoman"),
                                  winAnsiFont("Foo"), winAnsiFont("Foo-Bold")})
                       .classic()),
              nullptr);
    // U+0416 lies in the Cyrillic block that Quill lacks. "Foo" is tried with it in mode 1 and
    // again in mode 0, so the mode alone makes the difference between Arial and no font.
    struct Case {
        const char* op;
        const char* font;
        int character;
        int mode;
        const char* expected;  // "(none)" for no font
    } cases[] = {
        {"same-named installed face", "Quill", 0x2019, 0, "Quill"},
        {"TimesRoman prefix", "TimesRoman", 0x416, 0, "TimesNewRoman"},
        {"class name, mode 1", "Foo", 0x416, 1, "Arial"},
        {"class name, bold", "Foo-Bold", 0x416, 1, "Arial Bold"},
        {"no class name in mode 0", "Foo", 0x416, 0, "(none)"},
        {"CJK reaches SimSun", "Quill", 0x4E2D, 0, "SimSun"},
        {"Hangul stops before SimSun", "Quill", 0xAC00, 0, "(none)"},
    };
    for (const Case& c : cases) {
        // The mode has to be in place before the search, which reads it from the global setting
        // and takes no argument for it.
        dpSetFontSubstMode(c.mode);
        DPFont* font = DocFont(c.font);
        ASSERT_NE(font, nullptr) << c.font;
        DPFont* found = dpFontFindFallbackFont(doc, font, c.character);
        EXPECT_EQ(nameOf(found), c.expected) << c.op;
    }
    // By name alone, and the arguments that give nothing.
    EXPECT_EQ(nameOf(dpDocFindFallbackFont(doc, nullptr, "Quill", 0x2019)), "Quill");
    // An empty name, a null document and a null font each give a null result instead of a crash.
    EXPECT_EQ(dpDocFindFallbackFont(doc, nullptr, "", 0x41), nullptr);
    EXPECT_EQ(dpDocFindFallbackFont(nullptr, nullptr, "Quill", 0x41), nullptr);
    EXPECT_EQ(dpFontFindFallbackFont(doc, nullptr, 0x41), nullptr);
}

TEST_F(FallbackTest, CJKWithoutSimSunFindsNothing) {
    Install("quill.ttf", mappingFace("Quill", kLatinRange));
    ASSERT_NE(Open(pageWithFonts({winAnsiFont("Quill")}).classic()), nullptr);
    // The only installed face has Latin letters, so the last step of the CJK search has nothing to
    // find and the result is null, not some unsuitable face.
    EXPECT_EQ(dpFontFindFallbackFont(doc, DocFont("Quill"), 0x4E2D), nullptr);
}

// "Helvetica" stands in the names file for a built-in face that is no
// installed one: the alias entry of that name answers.
TEST_F(FallbackTest, AliasEntriesAnswerToTheirNames) {
    // The face maps Cyrillic but no ideographs, so the same alias can be seen to answer for U+0416
    // and to fail for U+4E2D.
    Install("quill.ttf", mappingFace("Quill", {{0x20, 0x7E}, {0x410, 0x44F}}));
    writeTextFile(fonts + "/fontAliases.txt", "Quill: Helvetica\n");
    ASSERT_NE(Open(pageWithFonts({winAnsiFont("Helvetica")}).classic()), nullptr);
    // The font found carries the alias name "Helvetica", although the glyphs come from the file of
    // the Quill face.
    EXPECT_EQ(nameOf(dpFontFindFallbackFont(doc, DocFont("Helvetica"), 0x416)), "Helvetica");
    EXPECT_EQ(dpFontFindFallbackFont(doc, DocFont("Helvetica"), 0x4E2D), nullptr);
}

TEST_F(FallbackTest, AFaceThatFailsToLoadIsPassedOver) {
    // Two files with the same face name and the same characters, so either one could satisfy the
    // search and the second can stand in for the first.
    Install("quill1.ttf", mappingFace("Quill", {{0x20, 0x7E}, {0x2019, 0x2019}}));
    Install("quill2.ttf", mappingFace("Quill", {{0x20, 0x7E}, {0x2019, 0x2019}}));
    ASSERT_NE(Open(pageWithFonts({winAnsiFont("Helvetica")}).classic()), nullptr);
    int32_t count = 0;
    // The list is made while both files are intact. Damaging them afterwards leaves the entries in
    // place and makes only the loading fail.
    DPFontList* list = dpFontFindInstalledList(doc, &count);
    ASSERT_EQ(count, 2);
    // The face met first is damaged after the list was made.
    writeTextFile(list[0].filePath, "not a font");
    int drawable = 0;
    DPFont* found = dpFontListFindForChar(doc, list, count, "Quill", 0x2019, &drawable, 0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(drawable, 1);
    // The loaded font is stored in the entry it came from, here the second one.
    EXPECT_EQ(list[1].font, found);
    // The failed load of the first face must leave no error behind once another face has answered,
    // or the caller would take a successful search for a failure.
    EXPECT_EQ(kvnErrorCode(), 0);
    // Damaged alone: none, the load's error recorded.
    writeTextFile(list[1].filePath, "not a font either");
    list[1].font = nullptr;
    // A count of 1 keeps the search to the first entry, whose file is damaged. With no other face
    // to turn to, the result is null and the error stays set for the caller.
    EXPECT_EQ(dpFontListFindForChar(doc, list, 1, "Quill", 0x2019, &drawable, 0), nullptr);
    EXPECT_NE(kvnErrorCode(), 0);
    // Empty lists and names find nothing.
    EXPECT_EQ(dpFontListFindForChar(doc, nullptr, 0, "Quill", 0x41, &drawable, 1), nullptr);
    EXPECT_EQ(dpFontListFindForChar(doc, list, count, "", 0x41, &drawable, 1), nullptr);
}

TEST_F(FallbackTest, SubstitutesForWholeStrings) {
    Install("quill.ttf", mappingFace("Quill", {{0x20, 0x7E}, {0x2019, 0x2019}}));
    Install("tnr.ttf", mappingFace("TimesNewRoman", {{0x20, 0x7E}, {0x410, 0x44F}}));
    ASSERT_NE(Open(pageWithFonts({winAnsiFont("Quill"), winAnsiFont("Times")}).classic()), nullptr);
    // A face is returned even if it covers only part of the text: Quill has "a" but not U+0416, so
    // it comes back with allFound 0. An empty text lacks nothing and gives 1.
    struct Case {
        const char* op;
        const char* name;
        std::u16string text;
        const char* expected;
        int allFound;
    } cases[] = {
        {"every character", "Quill", u"a\u2019b", "Quill", 1},
        {"part of them", "Quill", u"a\u0416", "Quill", 0},
        {"Times prefix", "Times", u"\u0416\u0417", "TimesNewRoman", 1},
        {"no characters", "Quill", u"", "Quill", 1},
        {"unknown name, mode 0", "Nothing", u"a", "(none)", 1},
    };
    for (const Case& c : cases) {
        // -1 is neither of the two possible answers, so a call that left the flag unwritten would
        // show up.
        int all = -1;
        // The cast holds only as long as ichar has the size of char16_t. The length is given in
        // these 16-bit units.
        DPFont* found = dpDocFindSubstituteFont(doc, nullptr, c.name,
                                                reinterpret_cast<const ichar*>(c.text.data()),
                                                int32_t(c.text.size()), &all);
        EXPECT_EQ(nameOf(found), c.expected) << c.op;
        // The flag is compared only when a font was found, so the value in the last row has no
        // effect.
        if (found) {
            EXPECT_EQ(all, c.allFound) << c.op;
        }
    }
    int all = -1;
    const ichar text[] = {u'a', u'\u2019'};
    // The same search, started from a document font instead of a name; both characters are in
    // Quill's ranges.
    EXPECT_EQ(nameOf(dpFontFindSubstituteFont(doc, DocFont("Quill"), text, 2, &all)), "Quill");
    EXPECT_EQ(all, 1);
}

TEST_F(FallbackTest, CJKDefaultIsKeptByTheDocument) {
    // The third argument makes a file of at least this size. It sets the two faces apart, since
    // their characters are the same.
    Install("big.ttf", mappingFace("Bigface", kLatinRange, 300000));
    Install("small.ttf", mappingFace("Smallface", kLatinRange));
    ASSERT_NE(Open(pageWithFonts({winAnsiFont("Helvetica")}).classic()), nullptr);
    // A limit of 100 bytes shuts out both files. The failed search is not remembered: the next
    // call, with a higher limit, still succeeds.
    EXPECT_EQ(dpSystemFontFindCJKDefault(doc, 100), nullptr);  // every file is larger
    const char* chosen = dpSystemFontFindCJKDefault(doc, 10000000);
    ASSERT_NE(chosen, nullptr);
    EXPECT_STREQ(chosen, "Bigface");
    // The same limit that found nothing at first now returns Bigface, because the document's kept
    // choice is given without looking at file sizes again.
    EXPECT_STREQ(dpSystemFontFindCJKDefault(doc, 100), "Bigface");  // kept
}

// The large face: an installed "SimSun" of 10 MB serves every non-embedded
// CID font of the document; a large face that maps too little is rejected;
// small faces never qualify.
TEST_F(FallbackTest, LargeFaceForCIDFontsWithoutProgram) {
    // Size and coverage are varied separately. A face of 9 MB with 300 ideographs is taken, one of
    // 9 MB with Latin letters is not, and one of 7 MB with the same 300 ideographs is not either.
    // SimSun passes with Latin letters alone, so the coverage rule does not apply to it.
    struct Case {
        const char* op;
        std::vector<std::pair<std::string, std::string>> faces;  // file, bytes
        const char* expected;                                    // face name, or none
    } cases[] = {
        {"SimSun of 10 MB",
         {{"simsun.ttf", mappingFace("SimSun", kLatinRange, 10 << 20)}},
         "SimSun"},
        {"large face mapping enough",
         {{"big.ttf", mappingFace("Bigface", {{0x4E00, 0x4E00 + 299}}, 9 << 20)},
          {"small.ttf", mappingFace("Smallface", kLatinRange)}},
         "Bigface"},
        {"large face mapping too little",
         {{"big3.ttf", mappingFace("Bigface", kLatinRange, 9 << 20)},
          {"small3.ttf", mappingFace("Smallface", kLatinRange)}},
         nullptr},
        {"small files only",
         {{"a.ttf", mappingFace("Aface", {{0x4E00, 0x4E00 + 299}}, 7 << 20)},
          {"b.ttf", mappingFace("Bface", kLatinRange)}},
         nullptr},
    };
    // Gives each case its own font directory and PDF name, so that faces written for an earlier
    // case cannot be found by a later one.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        std::string dir = at("fonts" + std::to_string(++n));
        mkdir(dir.c_str(), 0755);
        for (const auto& [file, bytes] : c.faces) writeTextFile(dir + "/" + file, bytes);
        const char* paths[] = {dir.c_str()};
        // The new directory has to be set before the document is opened and its fonts are looked
        // up, or the search would run over the previous case's faces.
        ASSERT_EQ(dpSetSystemFontPath(paths, 1), 0);
        ASSERT_NE(Open(pageWithFonts({cidFont("MissingA"), cidFont("MissingB")}).classic(),
                       "cid" + std::to_string(n) + ".pdf"),
                  nullptr);
        DPFont* a = DocFont("MissingA");
        DPFont* b = DocFont("MissingB");
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // Loading the program of a font that has none is what starts the search for the large face
        // and stores the result in the document.
        RawFontStruct* first = dpFontLoadRawFont(a, nullptr);
        if (!c.expected) {
            EXPECT_EQ(first, nullptr);
            EXPECT_EQ(doc->largeFallbackRaw, nullptr);
            // The limit is 1 GiB, far above any file here, so the null result comes from the faces
            // being unsuitable and not from the limit.
            EXPECT_EQ(dpSystemFontFindForFont(doc, a, int64_t(1) << 30), nullptr);
            continue;
        }
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(doc->largeFallbackRaw, first);
        EXPECT_STREQ(doc->largeFallbackName, c.expected);
        EXPECT_NE(std::string(doc->largeFallbackPath).find(".ttf"), std::string::npos);
        // The program was read from an installed file, so it must not be marked as a temporary
        // one.
        EXPECT_EQ(a->programFileIsTemp, 0);
        // The second font reuses the kept program.
        EXPECT_EQ(dpFontLoadRawFont(b, nullptr), first);
        // Asking directly also gives the same pointer. Both fonts share one program held by the
        // document, so neither can be treated as its sole owner.
        EXPECT_EQ(dpSystemFontFindForFont(doc, b, int64_t(1) << 30), first);
    }
}

}  // namespace
