// The PDF/A font pass over text objects on made documents: substituted
// fonts replaced by installed fonts or the OpenType twins of the built-in
// ones, TrueType fonts made symbolic and rebuilt, CharSet for Type 1 fonts,
// W rebuilt for CID-keyed CFF fonts, and the failures that stop the pass.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontpdfa.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/font/system/dpfontlisting.h"
#include "dpd/font/system/dpinstalled.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dptext.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/font/fontbuild.h"
#include "tests/dpd/pdfbuild.h"

namespace fs = std::filesystem;

namespace {

// The same folder plays two parts: it holds the built-in fonts and, through Installed(true), also
// serves as the system font folder. Which part a program was found in shows in programSource, 1
// for installed and 2 for built-in.
constexpr const char* kFonts = ZV_SOURCE_DIR "/resources/fonts";

// Fixture for both entry points of the pass: PassOverPage calls the per-text function on objects
// the test already holds, and PassOverDoc runs the whole document and records its notes. A test
// opens a document with Doc or Open, reads the first page through Texts, runs a pass and then
// looks at the dictionaries, the text or the saved file.
class FontEmbedPdfaTest : public DocFileTest {
protected:
    // The page that Texts loaded last, owned by the fixture. A test that frees it early has to set
    // it back to null, or the next Texts or TearDown would free it a second time.
    DPPage* page = nullptr;
    // One entry per change the document pass reported, as "font: change". PassOverDoc empties it
    // first, so it describes the latest run.
    std::vector<std::string> notes;

    // These font settings take no document and so outlive one; they are set anew for each test
    // because some tests point them at other folders.
    void SetUp() override {
        DocFileTest::SetUp();
        dpSetFontCachePath(at("fontcache").c_str());
        dpSetBuiltInFontsDir(kFonts);
        ASSERT_EQ(dpSetCMapsPath(ZV_SOURCE_DIR "/resources/cmaps"), 0);
        Installed(true);
    }
    void TearDown() override {
        // The page goes first, while the document it was loaded from is still there for the base
        // class to tear down.
        dpPageFree(page);
        DocFileTest::TearDown();
    }
    // The installed fonts: those of the resources, or none (an empty folder).
    void Installed(bool on) {
        std::string empty = at("nofonts");
        // The empty folder is made in either case, so that a test can switch installed fonts off
        // later. Pointing the search at it gives a list without fonts and keeps fonts of the host
        // machine out of the results.
        fs::create_directories(empty);
        const char* paths[] = {on ? kFonts : empty.c_str()};
        ASSERT_EQ(dpSetSystemFontPath(paths, 1), 0);
    }
    // One page per content, each with the font objects given as F1.
    DPDOC* Doc(const std::map<int, std::string>& fonts, const std::vector<std::string>& contents) {
        PdfBuild b;
        // The given objects go in first, so 1, 2 and the page objects from 30 upwards would
        // overwrite any of the same number. Object 10 has to be among them, as it is the F1 of
        // each page. One page uses 30 and 31, two pages use 30 to 33.
        b.objects = std::map<int, std::string>(fonts.begin(), fonts.end());
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        std::string kids;
        int n = 30;
        for (const std::string& c : contents) {
            b.objects[n] =
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << "
                "/F1 10 0 R >> >> /Contents " +
                std::to_string(n + 1) + " 0 R >>";
            b.objects[n + 1] = PdfBuild::stream("", c);
            kids += std::to_string(n) + " 0 R ";
            n += 2;
        }
        b.objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " +
                       std::to_string(contents.size()) + " >>";
        return Open(b.classic());
    }
    // The first page loaded and parsed, and its text objects.
    std::vector<DPVisObj*> Texts() {
        // The page loaded before is dropped, so visual objects from an earlier call must not be
        // used after this one. Tests that need the texts again take the new list.
        dpPageFree(page);
        page = dpDocGetPage(doc, 0);
        if (!page) return {};
        // The status is not looked at: a page that fails to parse appears as a shorter or empty
        // list, which is why callers check that the list is not empty.
        int status = 0;
        std::vector<DPVisObj*> out;
        for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o; o = dpVisObjWalkNext(o))
            if (o->kind == DP_VIS_TEXT) out.push_back(o);
        return out;
    }
    // The first page's texts, and the first one's font with its program
    // loaded (none when either is missing).
    DPFont* LoadedFont(std::vector<DPVisObj*>* texts) {
        *texts = Texts();
        // Loading the program here is what fills in programSource and programFilePath, which
        // several tests check or change before they run the pass.
        DPFont* font = texts->empty() ? nullptr : dpTextGetFont((*texts)[0]);
        return font && dpFontLoadRawFont(font, kFonts) ? font : nullptr;
    }
    static std::string Text(const std::vector<DPVisObj*>& texts) {
        std::string out;
        for (DPVisObj* t : texts) {
            // Both the wide string and its UTF-8 copy are allocated for the caller and freed here.
            // A text without a Unicode string adds nothing, so missing text shows up as a shorter
            // result.
            ichar* u = dpTextGetUnicharStr(t);
            char* s = u ? istrtoUTF8Alloc(u) : nullptr;
            if (s) out += s;
            free(s);
            free(u);
        }
        return out;
    }
    // Runs the pass over every text object of the first page.
    int PassOverPage(const std::vector<DPVisObj*>& texts) {
        // Stops at the first text that fails and returns its code, leaving the later texts
        // untouched. The two null arguments are the widget and its resources, which plain page
        // text does not have.
        for (DPVisObj* t : texts)
            if (int rc = makeEmbeddedFontPDFACompatible(page, t, nullptr, nullptr)) return rc;
        return 0;
    }
    int PassOverDoc() {
        notes.clear();
        // The callback has no captures so that it can be passed as a plain function pointer; the
        // list of notes travels through the user argument instead.
        return dpDocMakeFontsPDFACompatible(
            doc,
            [](const char* font, const char* change, void* user) {
                static_cast<std::vector<std::string>*>(user)->push_back(std::string(font) + ": " +
                                                                        change);
            },
            &notes);
    }
    int Count(const std::string& change) {
        int n = 0;
        // Counts notes that contain the words, not occurrences, so a note with the words twice
        // still counts once.
        for (const std::string& s : notes) n += s.find(change) != std::string::npos;
        return n;
    }
    DPDict* Dict(int n) { return dpObjAsDict(Get(uint32_t(n))); }
    std::string Dump(DPDict* d, const char* key) {
        // Takes the value without resolving it, so an indirect entry prints as its reference, such
        // as 12 0 R. The tests use this to tell whether an entry was pointed at a new object.
        DPObj* v = d ? dpDictRawValue(d, key) : nullptr;
        if (!v) return "(none)";
        char* text = dpObjDumpStr(v);
        std::string s = text ? text : "";
        free(text);
        return s;
    }
    std::string StreamBytes(DPObj* ref) {
        DPObj* v = ref ? dpDocResolve(doc, ref) : nullptr;
        std::vector<uint8_t> bytes;
        // A missing entry, a value that is no stream and a failed read all give an empty string,
        // which then fails to parse in the test that uses it.
        if (!v || v->type != DP_STREAM || !dpFontStreamBytes(v->u.stream, &bytes)) return "";
        return std::string(bytes.begin(), bytes.end());
    }
    std::string Saved() {
        // Writes the document out in full and reads the file back, so that tests can check what
        // reaches the file as opposed to what is held in memory. A failed write is reported but
        // does not stop the test.
        EXPECT_EQ(dpDocSerialise(at("out.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0)
            << kvnErrorText();
        return readTextFile(at("out.pdf"));
    }
};

// Two Tj operators make two text objects with one font. Tests use the pair to check that a font is
// handled once and that text order is kept, giving HelloWorld when joined.
const std::string kShow = "BT /F1 12 Tf 72 700 Td (Hello) Tj 0 -20 Td (World) Tj ET";

// A substituted font is replaced by an embedded one and its text re-encoded;
// without any font to embed the pass fails with 50 and leaves the text.
TEST_F(FontEmbedPdfaTest, SubstitutedFontsAreReplacedByEmbeddedOnes) {
    // The three cases cover the ways a replacement is found: a usable installed file, a path that
    // leads nowhere with no default font to fall back on, and a built-in program with an OpenType
    // twin.
    struct Case {
        const char* what;
        const char* baseFont;
        bool installed;
        const char* bogusPath;  // the program's file made this (source 1)
        int code;
        const char* newName;  // part of the new font's name
    } cases[] = {
        {"Helvetica from an installed file", "Helvetica", true, nullptr, 0, "Helvetica"},
        {"no installed file, no default font", "Helvetica", false, "/nonexistent/Helvetica.ttf",
         DP_ERR_UNEMBED_FONT, nullptr},
        {"built-in Courier to its OpenType twin", "Courier", false, nullptr, 0,
         "NimbusMonoPS-Regular"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Installed(c.installed);
        ASSERT_NE(Doc({{10, std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + c.baseFont +
                                " /Encoding /WinAnsiEncoding >>"}},
                      {kShow}),
                  nullptr);
        std::vector<DPVisObj*> texts;
        DPFont* old = LoadedFont(&texts);
        ASSERT_NE(old, nullptr) << kvnErrorText();
        if (c.bogusPath) {
            // The record owns its path as malloc memory, so the old one is freed and a strdup copy
            // put in its place. Path and source are changed together, as source 1 makes the pass
            // treat the program as an installed file.
            free(old->programFilePath);
            old->programFilePath = strdup(c.bogusPath);
            old->programSource = 1;
        }
        // Kept in a variable because it is needed again after the pass, when the text already
        // points to another font record.
        const int source = old->programSource;
        // With installed fonts off Helvetica and Courier both come from the built-in folder,
        // source 2; the bogus path case was set to 1 by hand just above.
        EXPECT_EQ(source, c.installed || c.bogusPath ? 1 : 2);
        int rc = PassOverPage(texts);
        EXPECT_EQ(rc, c.code) << kvnErrorText();
        if (c.code) {
            EXPECT_NE(std::string(kvnErrorText()).find("unable to unembed font"),
                      std::string::npos);
            // A failed replacement must leave the page as it was: the text keeps its old font
            // record and the page is not marked as edited, so saving would not rewrite its
            // content.
            EXPECT_EQ(dpTextGetFont(texts[0]), old);
            EXPECT_FALSE(dpPageIsContentEdited(page));
            continue;
        }
        DPFont* made = dpTextGetFont(texts[0]);
        // The text must point to a different record, since the replacement is a new font and not a
        // change to the old one.
        ASSERT_NE(made, old);
        EXPECT_TRUE(dpFontDictIsEmbedded(doc, made->dict));
        char name[200] = "";
        dpFontGetName(made, name, sizeof name);
        EXPECT_NE(std::string(name).find(c.newName), std::string::npos) << name;
        EXPECT_EQ(Text(texts), "HelloWorld");
        EXPECT_TRUE(dpPageIsContentEdited(page));
        if (source == 2) {
            EXPECT_EQ(made->programSource, 2);
        }
        // The page written from its list reads the same with the new font.
        std::string saved = Saved();
        // The space after the name limits the search to exactly this font name, so a longer name
        // that begins with it is not taken for the old font.
        EXPECT_EQ(saved.find(std::string("/BaseFont /") + c.baseFont + " "), std::string::npos);
        // The next case opens another document, so the page of this one is released here and the
        // pointer cleared.
        dpPageFree(page);
        page = nullptr;
    }
}

// The font a pass put in place embeds its own program: a second pass over
// the same open document leaves it, whether it came from an installed file
// or is the OpenType twin of a built-in font.
TEST_F(FontEmbedPdfaTest, ASecondPassChangesNothing) {
    struct Case {
        const char* what;
        const char* baseFont;
        bool installed;
    } cases[] = {
        {"installed Helvetica", "Helvetica", true},
        {"OpenType twin of the built-in Courier", "Courier", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Installed(c.installed);
        // Two pages show the same font, so the first run also has to deal with a font it has
        // already replaced on the page before.
        ASSERT_NE(Doc({{10, std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + c.baseFont +
                                " /Encoding /WinAnsiEncoding >>"}},
                      {kShow, kShow}),
                  nullptr);
        ASSERT_EQ(PassOverDoc(), 0) << kvnErrorText();
        EXPECT_GT(Count("replaced by"), 0);
        auto texts = Texts();
        ASSERT_FALSE(texts.empty());
        DPFont* made = dpTextGetFont(texts[0]);
        ASSERT_TRUE(dpFontDictIsEmbedded(doc, made->dict));
        // The page is given up before the second run, which then works on the document's own state
        // and not on a page this test still holds.
        dpPageFree(page);
        page = nullptr;
        ASSERT_EQ(PassOverDoc(), 0) << kvnErrorText();
        // The message reads notes[0] only when the check fails, and then the list has at least one
        // entry.
        EXPECT_TRUE(notes.empty()) << notes[0];
        texts = Texts();
        ASSERT_FALSE(texts.empty());
        // Compares the record itself and not just the name: another replacement by an equal font
        // would give a different pointer and fail here.
        EXPECT_EQ(dpTextGetFont(texts[0]), made);
        EXPECT_EQ(Text(texts), "HelloWorld");
        dpPageFree(page);
        page = nullptr;
    }
}

// The installed face the substitute came from loads as no usable font (the
// font itself, or a font without a program): the default font stands in.
TEST_F(FontEmbedPdfaTest, TheDefaultFontStandsInForAnUnusableInstalledFace) {
    // The two rounds set up two kinds of unusable face: the very font that is to be replaced,
    // which would lead back to itself, and Times-Roman from object 11, which has no embedded
    // program.
    for (bool itself : {true, false}) {
        SCOPED_TRACE(itself ? "the font itself" : "an unembedded font");
        ASSERT_NE(Doc({{10, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"},
                       {11, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"}},
                      {kShow}),
                  nullptr);
        std::vector<DPVisObj*> texts;
        DPFont* old = LoadedFont(&texts);
        ASSERT_NE(old, nullptr) << kvnErrorText();
        ASSERT_EQ(old->programSource, 1);
        ASSERT_NE(old->programFilePath, nullptr);
        DPFont* unusable = itself ? old : dpFontLoadFromDict(doc, Dict(11));
        ASSERT_NE(unusable, nullptr);
        // The installed entries of the substitute's file hold that font.
        int32_t count = 0;
        // This is the list the pass itself looks in, so writing to the font field of an entry
        // changes what the pass finds for that file.
        DPFontList* list = dpFontListLoadFromCache(doc, &count);
        ASSERT_NE(list, nullptr);
        int held = 0;
        for (int32_t i = 0; i < count; i++)
            if (list[i].filePath && strcmp(list[i].filePath, old->programFilePath) == 0) {
                list[i].font = unusable;
                held++;
            }
        // Without a single matching entry the pass would take the normal path and the test would
        // pass without having tried the fallback.
        ASSERT_GT(held, 0);
        const int rc = PassOverPage(texts);
        // The entries are reset before the result is checked, because a failing ASSERT leaves the
        // test at once and the list would then keep pointing to the planted font.
        for (int32_t i = 0; i < count; i++)
            if (list[i].font == unusable) list[i].font = nullptr;
        ASSERT_EQ(rc, 0) << kvnErrorText();
        DPFont* made = dpTextGetFont(texts[0]);
        ASSERT_NE(made, old);
        EXPECT_TRUE(dpFontDictIsEmbedded(doc, made->dict));
        char name[200] = "";
        dpFontGetName(made, name, sizeof name);
        // The old font was Courier, so the name Helvetica can only come from the default font and
        // not from the installed Courier face.
        EXPECT_STREQ(name, "Helvetica") << "the default font";
        EXPECT_EQ(Text(texts), "HelloWorld");
        dpPageFree(page);
        page = nullptr;
    }
}

// A built-in Type 1 program without its OpenType twin beside it: 50.
TEST_F(FontEmbedPdfaTest, ABuiltInFontWithoutItsTwinFails) {
    std::string dir = at("builtin");
    fs::create_directories(dir);
    // The folder gets the font index and the Type 1 program but no OpenType file, so the built-in
    // font loads as usual and just the search for its twin fails.
    fs::copy_file(ZV_SOURCE_DIR "/resources/fonts.dir", dir + "/fonts.dir");
    // The link target is made absolute first, because a relative one would be looked up from the
    // folder of the link.
    fs::create_symlink(fs::canonical(std::string(kFonts) + "/NimbusMonoPS-Regular.t1"),
                       dir + "/NimbusMonoPS-Regular.t1");
    dpSetBuiltInFontsDir(dir.c_str());
    // With installed fonts on, Courier would come from an installed file and the twin would not be
    // asked for.
    Installed(false);
    ASSERT_NE(Doc({{10, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}}, {kShow}),
              nullptr);
    auto texts = Texts();
    ASSERT_FALSE(texts.empty());
    DPFont* old = dpTextGetFont(texts[0]);
    ASSERT_NE(dpFontLoadRawFont(old, dir.c_str()), nullptr) << kvnErrorText();
    ASSERT_EQ(old->programSource, 2);
    EXPECT_NE(std::string(old->programFilePath).find("NimbusMonoPS-Regular.t1"), std::string::npos);
    EXPECT_EQ(PassOverPage(texts), DP_ERR_UNEMBED_FONT);
    EXPECT_NE(std::string(kvnErrorText()).find("unable to unembed font"), std::string::npos);
    EXPECT_EQ(dpTextGetFont(texts[0]), old);
    // Asks for the twin directly as well, to show that the failure of the pass comes from this
    // lookup.
    EXPECT_EQ(loadOpenTypeTwinFont(doc, old), nullptr);
    dpDocFreePDFAFontList(doc);
}

// A character the replacement cannot show fails the pass, naming the font
// and the character; nothing is re-encoded.
TEST_F(FontEmbedPdfaTest, ACharacterTheReplacementLacksFails) {
    // The ToUnicode map turns code 48, the H of Hello, into U+4E2D. The replacement is chosen by
    // the Unicode text, so it would need a glyph for that character, although Helvetica itself is
    // available as an installed font.
    std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def "
        "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <48> <4E2D> endbfchar "
        "endcmap CMapName currentdict /CMap defineresource pop end end";
    ASSERT_NE(Doc({{10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 11 0 R >>"},
                   {11, PdfBuild::stream("", cmap)}},
                  {kShow}),
              nullptr);
    auto texts = Texts();
    ASSERT_FALSE(texts.empty());
    DPFont* old = dpTextGetFont(texts[0]);
    EXPECT_EQ(PassOverPage(texts), DP_ERR_UNEMBED_FONT);
    std::string message = kvnErrorText();
    EXPECT_NE(message.find("U+4E2D"), std::string::npos) << message;
    EXPECT_EQ(dpTextGetFont(texts[0]), old);
}

// A TrueType program of three glyphs (1000 units, advances 500) with the
// character maps given.
std::string TrueType(const std::vector<fb::CmapRecord>& maps) {
    // The three outlines are alike, as these tests look at character maps and widths and not at
    // shapes. Glyph 0 comes on top, so the maps send A, B and C to glyphs 1, 2 and 3.
    std::vector<std::string> outlines;
    for (int i = 0; i < 3; i++)
        outlines.push_back(fb::simpleGlyph({{{0, 0, true}, {400, 0, true}, {200, 600, true}}}));
    return fb::glyfProgram(outlines, 1000, fb::cmap(maps));
}

TEST_F(FontEmbedPdfaTest, TrueTypeFontsBecomeSymbolicWithOneCharacterMap) {
    // The format 4 segments hold a first code, a last code and a delta: 65 - 64 = 1, so A is glyph
    // 1 and C is glyph 3. The symbol map does the same from 0xF041, where 0xF041 + (1 - 0xF041) =
    // 1.
    const fb::CmapRecord unicode{3, 1, fb::format4({{65, 67, -64, {}}})};
    const fb::CmapRecord symbol{3, 0, fb::format4({{0xF041, 0xF043, int32_t(1 - 0xF041), {}}})};
    const fb::CmapRecord mac{1, 0, fb::format0(4)};
    // Flags 4 marks a symbolic font and 32 a nonsymbolic one. A rebuild is expected in three
    // cases: Differences that the Encoding entry would take with it when removed, more than one
    // character map, and widths that disagree with the program's advances of 500. Otherwise the
    // program stays, and a symbolic font just loses its Encoding.
    struct Case {
        const char* what;
        std::vector<fb::CmapRecord> maps;
        int flags;
        const char* encoding;
        const char* widths;
        int flagsAfter;
        bool encodingKept;
        bool rebuilt;
    } cases[] = {
        {"nonsymbolic, plain WinAnsi: unchanged",
         {unicode},
         32,
         "/WinAnsiEncoding",
         "500 500 500",
         32,
         true,
         false},
        {"nonsymbolic with Differences: symbolic, no Encoding",
         {unicode},
         32,
         "<< /BaseEncoding /WinAnsiEncoding /Differences [66 /C] >>",
         "500 500 500",
         4,
         false,
         true},
        {"symbolic, one cmap, widths agree: only Encoding goes",
         {symbol},
         4,
         "/WinAnsiEncoding",
         "500 500 500",
         4,
         false,
         false},
        {"symbolic with two cmaps: rebuilt",
         {symbol, mac},
         4,
         "/WinAnsiEncoding",
         "500 500 500",
         4,
         false,
         true},
        {"symbolic, widths disagree: rebuilt",
         {symbol},
         4,
         "/WinAnsiEncoding",
         "700 700 700",
         4,
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string program = TrueType(c.maps);
        ASSERT_NE(
            Doc({{10, std::string("<< /Type /Font /Subtype /TrueType /BaseFont /TestTT /FirstChar "
                                  "65 /LastChar 67 /Widths [") +
                          c.widths + "] /Encoding " + c.encoding + " /FontDescriptor 11 0 R >>"},
                 {11, "<< /Type /FontDescriptor /FontName /TestTT /Flags " +
                          std::to_string(c.flags) +
                          " /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 800 /Descent -200 "
                          "/CapHeight 700 /StemV 80 /FontFile2 12 0 R >>"},
                 {12, PdfBuild::stream("", program)}},
                {"BT /F1 12 Tf 72 700 Td (ABC) Tj ET"}),
            nullptr);
        // Loads the page first, so that the font record exists before the pass and the later
        // checks also cover a record that was already in use.
        ASSERT_FALSE(Texts().empty());
        const std::string widthsBefore = Dump(Dict(10), "Widths");
        ASSERT_EQ(PassOverDoc(), 0) << kvnErrorText();
        EXPECT_EQ(Dump(Dict(11), "Flags"), std::to_string(c.flagsAfter));
        EXPECT_EQ(dpDictRawValue(Dict(10), "Encoding") != nullptr, c.encodingKept);
        std::string fontFile = Dump(Dict(11), "FontFile2");
        // Object 12 is the program as the document was made, so any other reference means that the
        // descriptor was pointed at a new stream.
        EXPECT_EQ(fontFile != "12 0 R", c.rebuilt) << fontFile;
        if (c.rebuilt) {
            std::string made = StreamBytes(dpDictRawValue(Dict(11), "FontFile2"));
            // Parses the new program from its stream bytes, which checks what was written and not
            // what the font record remembers.
            DPTrueTypeData* tt = dpTrueTypeParse(reinterpret_cast<const uint8_t*>(made.data()),
                                                 made.size(), nullptr);
            ASSERT_NE(tt, nullptr) << kvnErrorText();
            EXPECT_EQ(tt->cmapRecords.size(), 1u);
            dpTrueTypeDataFree(tt);
            // The program's advances, one per code.
            std::string widths = Dump(Dict(10), "Widths");
            EXPECT_EQ(widths.find("700"), std::string::npos) << widths;
            EXPECT_EQ(widths.find("null"), std::string::npos) << widths;
            // The space after the bracket is how the dump writes arrays. In the last case the
            // dictionary started with 700 three times, so this also shows that the program's
            // advances win over it.
            EXPECT_EQ(Dump(Dict(10), "Widths"), "[ 500 500 500]");
            // The font record reads the rebuilt program from now on.
            RawFontStruct* raw = dpFontLoadRawFont(dpTextGetFont(Texts()[0]), kFonts);
            ASSERT_NE(raw, nullptr) << kvnErrorText();
            ASSERT_NE(raw->trueType, nullptr);
            EXPECT_EQ(raw->trueType->cmapRecords.size(), 1u);
        } else {
            // When the program is kept, Widths has to stay as it was, character for character.
            EXPECT_EQ(Dump(Dict(10), "Widths"), widthsBefore);
        }
        EXPECT_EQ(dpFontIsSymbolic(doc, dpTextGetFont(Texts()[0])), c.flagsAfter & 4 ? 1 : 0);
    }
}

// A rebuilt program's Widths for a font whose table covers every code: the
// codes without a glyph keep the dictionary's width, the three glyphs get
// the program's advances.
TEST_F(FontEmbedPdfaTest, WidthsOfAFullCodeRangeAreRebuilt) {
    const fb::CmapRecord symbol{3, 0, fb::format4({{0xF041, 0xF043, int32_t(1 - 0xF041), {}}})};
    std::string widths;
    // Even codes get 600 and odd codes 700, so a table shifted by one place would show up at once
    // in the codes that keep their width.
    for (int code = 0; code < 65536; code++) widths += code % 2 ? "700 " : "600 ";
    ASSERT_NE(
        Doc({{10,
              "<< /Type /Font /Subtype /TrueType /BaseFont /TestTT /FirstChar 0 /LastChar 65535 "
              "/Widths [" +
                  widths + "] /FontDescriptor 11 0 R >>"},
             {11,
              "<< /Type /FontDescriptor /FontName /TestTT /Flags 4 /FontBBox [0 0 1000 1000] "
              "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 12 "
              "0 R >>"},
             {12, PdfBuild::stream("", TrueType({symbol}))}},
            {"BT /F1 12 Tf 72 700 Td (ABC) Tj ET"}),
        nullptr);
    ASSERT_FALSE(Texts().empty());
    ASSERT_EQ(PassOverDoc(), 0) << kvnErrorText();
    EXPECT_NE(Dump(Dict(11), "FontFile2"), "12 0 R");
    DPObj* rebuilt = dpDictRawValue(Dict(10), "Widths");
    ASSERT_TRUE(rebuilt && rebuilt->type == DP_ARRAY);
    // The table keeps its full length: FirstChar 0 to LastChar 65535 needs 65536 entries.
    ASSERT_EQ(dpArrayLen(rebuilt->u.array), 65536);
    // Looks at both ends of the table and at the borders of the glyph range. Code 64 keeps 600 and
    // 68 keeps 600, while 65, 66 and 67 change from 700, 600 and 700 to 500.
    for (int code : {0, 1, 64, 65, 66, 67, 68, 65534, 65535}) {
        SCOPED_TRACE(code);
        const bool glyph = code >= 65 && code <= 67;
        EXPECT_EQ(dpObjGetInt(dpArrayGetObj(rebuilt->u.array, code)), glyph      ? 500
                                                                      : code % 2 ? 700
                                                                                 : 600);
    }
}

// One Type 1 font on many text objects of two pages gets its CharSet once;
// the marker that says so never reaches the file.
TEST_F(FontEmbedPdfaTest, TypeOneFontsGetTheirCharSetOnce) {
    std::string program = readTextFile(std::string(kFonts) + "/NimbusSans-Regular.t1");
    // A Type 1 file has a clear part, an encrypted part and a trailer. The first ends after eexec
    // and its line end, six characters in all, and the trailer starts at its first row of 64
    // zeros.
    size_t clear = program.find("eexec\r") + 6, trailer = program.find(std::string(64, '0'));
    ASSERT_LT(trailer, program.size());
    // The three lengths must add up to the size of the program: clear, then trailer - clear, then
    // the rest.
    const std::string lengths = "/Length1 " + std::to_string(clear) + " /Length2 " +
                                std::to_string(trailer - clear) + " /Length3 " +
                                std::to_string(program.size() - trailer);
    ASSERT_NE(Doc({{10,
                    "<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular "
                    "/FontDescriptor 11 0 R >>"},
                   {11,
                    "<< /Type /FontDescriptor /FontName /NimbusSans-Regular /Flags 32 "
                    "/FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 800 /Descent -200 "
                    "/CapHeight 700 /StemV 80 /FontFile 12 0 R >>"},
                   {12, PdfBuild::stream(lengths, program)}},
                  {kShow, kShow}),
              nullptr);
    ASSERT_GE(Texts().size(), 2u);
    ASSERT_EQ(PassOverDoc(), 0) << kvnErrorText();
    // Four text objects on two pages share this font, yet one note is expected, since later texts
    // find the font already done.
    EXPECT_EQ(Count("CharSet added"), 1);
    DPObj* set = dpDictRawValue(Dict(11), "CharSet");
    // CharSet is a direct string in the descriptor, so the raw value can be read without resolving
    // a reference.
    ASSERT_TRUE(set && set->type == DP_STRING);
    std::string charSet(reinterpret_cast<const char*>(set->u.str->bytes), set->u.str->length);
    EXPECT_NE(charSet.find("/H"), std::string::npos) << charSet.substr(0, 80);
    EXPECT_NE(charSet.find("/Adieresis"), std::string::npos);
    // The marker lives in the descriptor in memory, where a later pass can see it, and the writer
    // drops it. The next check confirms that on the saved file.
    EXPECT_NE(dpDictRawValue(Dict(11), "CharsetUpdated"), nullptr);
    EXPECT_EQ(Saved().find("CharsetUpdated"), std::string::npos);
    // A second pass finds the font done.
    ASSERT_EQ(PassOverDoc(), 0) << kvnErrorText();
    EXPECT_EQ(Count("CharSet added"), 0);
}

// A CID-keyed CFF font whose W disagrees with its glyphs (500 units each)
// gets W and DW from the program once.
TEST_F(FontEmbedPdfaTest, CidKeyedCffWidthsAreRebuiltOnce) {
    // "500 endchar": every glyph 500 units wide.
    std::string program =
        fb::cidCff(fb::u8(0) + fb::u8(0) + fb::u8(0) + fb::u8(0), fb::csNum(500, false) + "\x0E");
    ASSERT_NE(
        Doc({{10,
              "<< /Type /Font /Subtype /Type0 /BaseFont /Test /Encoding /Identity-H "
              "/DescendantFonts [13 0 R] >>"},
             {13,
              "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Test /CIDSystemInfo << "
              "/Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 11 0 "
              "R /DW 1000 /W [393 [300 300]] >>"},
             {11,
              "<< /Type /FontDescriptor /FontName /Test /Flags 4 /FontBBox [0 0 1000 1000] "
              "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile3 "
              "12 0 R >>"},
             {12, PdfBuild::stream("/Subtype /CIDFontType0C", program)}},
            {"BT /F1 12 Tf 72 700 Td <0189018A> Tj ET", "BT /F1 12 Tf 72 700 Td <0189> Tj ET"}),
        nullptr);
    ASSERT_FALSE(Texts().empty());
    ASSERT_EQ(PassOverDoc(), 0) << kvnErrorText();
    // Both pages show the font but one note is expected: the marker set for the first text makes
    // the later ones skip it.
    EXPECT_EQ(Count("W and DW rebuilt"), 1) << (notes.empty() ? "" : notes[0]);
    std::string w = Dump(Dict(13), "W");
    EXPECT_EQ(w.find("300"), std::string::npos) << w;
    EXPECT_NE(w.find("500"), std::string::npos) << w;
    // This marker sits on the Type 0 font, object 10, while the rebuilt W belongs to the
    // descendant, object 13.
    EXPECT_NE(dpDictRawValue(Dict(10), "WidthsUpdated"), nullptr);
    EXPECT_EQ(Saved().find("WidthsUpdated"), std::string::npos);
}

// A font program that does not load ends the document pass with its error
// before anything changed: the substituted font of the other page stays.
TEST_F(FontEmbedPdfaTest, AProgramThatDoesNotLoadChangesNothing) {
    // Built by hand because Doc gives each page the same F1, and this test needs a different font
    // per page.
    PdfBuild b;
    b.objects = {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                 {2, "<< /Type /Pages /Kids [30 0 R 32 0 R] /Count 2 >>"},
                 {10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                 {20,
                  "<< /Type /Font /Subtype /TrueType /BaseFont /Broken /FirstChar 65 /LastChar 65 "
                  "/Widths [500] /FontDescriptor 21 0 R >>"},
                 {21, "<< /Type /FontDescriptor /FontName /Broken /Flags 32 /FontFile2 22 0 R >>"},
                 {22, PdfBuild::stream("", "not a font program")},
                 {30,
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 "
                  "10 0 R >> >> /Contents 31 0 R >>"},
                 {31, PdfBuild::stream("", kShow)},
                 {32,
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F2 "
                  "20 0 R >> >> /Contents 33 0 R >>"},
                 {33, PdfBuild::stream("", "BT /F2 12 Tf 72 700 Td (A) Tj ET")}};
    std::string bytes = b.classic();
    ASSERT_NE(Open(bytes, "broken.pdf"), nullptr);
    int rc = PassOverDoc();
    EXPECT_NE(rc, 0);
    // The error has to name the font, so that a user can tell which of the document's fonts
    // stopped the pass.
    EXPECT_NE(std::string(kvnErrorText()).find("Broken"), std::string::npos) << kvnErrorText();
    // No note may have been sent, since a note reports a change that was made.
    EXPECT_TRUE(notes.empty());
    auto texts = Texts();
    ASSERT_FALSE(texts.empty());
    char name[100] = "";
    dpFontGetName(dpTextGetFont(texts[0]), name, sizeof name);
    EXPECT_STREQ(name, "Helvetica");
    EXPECT_FALSE(dpPageIsContentEdited(page));
}

// A font resource that a Tf names but no text draws, on the page and in a
// form, is pointed at an embedded font; the page's text is left alone.
TEST_F(FontEmbedPdfaTest, FontResourcesNoTextDrawsAreReplaced) {
    PdfBuild b;
    // Both the page and the form select a font with Tf and end the text object without a Tj, so no
    // text object refers to F1 or F3 and the pass can reach them through the resources alone.
    b.objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [30 0 R] /Count 1 >>"},
        {10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
        {11, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"},
        {12, PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << "
                              "/Font << /F3 11 0 R >> >>",
                              "BT /F3 9 Tf ET")},
        {30,
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 "
         "10 0 R >> /XObject << /X 12 0 R >> >> /Contents 31 0 R >>"},
        {31, PdfBuild::stream("", "BT /F1 12 Tf ET /X Do")}};
    ASSERT_NE(Open(b.classic()), nullptr);
    ASSERT_EQ(PassOverDoc(), 0) << kvnErrorText();
    EXPECT_EQ(Count("resource F1 replaced"), 1);
    EXPECT_EQ(Count("resource F3 replaced"), 1);
    DPDict* pageFonts = dpDictValueDict(dpDictValueDict(Dict(30), "Resources"), "Font");
    // The form is a stream, so its resources are found through the stream's own dictionary; the
    // page is a plain dictionary.
    DPDict* formFonts =
        dpDictValueDict(dpDictValueDict(dpObjDictOrStreamDict(Get(12)), "Resources"), "Font");
    for (DPDict* fonts : {pageFonts, formFonts}) {
        ASSERT_NE(fonts, nullptr);
        // Each Font dictionary here has one entry, so index 0 is the font in question. Its value
        // is a reference and is resolved before the check for an embedded program.
        DPDict* font = dpObjAsDict(dpDocResolve(doc, &dpDictEntryAt(fonts, 0)->value));
        ASSERT_NE(font, nullptr);
        EXPECT_TRUE(dpFontDictIsEmbedded(doc, font));
    }
    // The page is loaded again so that its edited mark can be read; the texts themselves are not
    // needed.
    Texts();
    EXPECT_FALSE(dpPageIsContentEdited(page));
}

// A font resource no page text draws but whose Font dictionary a pattern
// cell or an annotation's appearance also shows text through keeps its
// font: a replacement would read that text's one-byte codes as others.
TEST_F(FontEmbedPdfaTest, FontResourcesOtherContentDrawsThroughAreKept) {
    const std::string helvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    const std::string show = "BT /F1 12 Tf 0 5 Td (A) Tj ET";
    // Object 40 holds the page's resources in both cases. What is shared differs: the pattern uses
    // object 40 as a whole, while the appearance has resources of its own that point to the same
    // Font dictionary, object 41.
    struct Case {
        const char* what;
        std::map<int, std::string> objects;
        std::string page;  // the page dictionary's own entries
        std::string content;
    } cases[] = {
        {"a pattern with the page's resources",
         {{40, "<< /Font << /F1 10 0 R >> /Pattern << /P1 20 0 R >> >>"},
          {20, PdfBuild::stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] "
                                "/XStep 20 /YStep 20 /Resources 40 0 R",
                                show)}},
         "/Resources 40 0 R",
         "/Pattern cs /P1 scn 0 0 100 100 re f"},
        {"an appearance with the page's Font dictionary",
         {{40, "<< /Font 41 0 R >>"},
          {41, "<< /F1 10 0 R >>"},
          {50,
           "<< /Type /Annot /Subtype /FreeText /Rect [0 0 50 20] /Contents (A) /DA (/F1 12 Tf) "
           "/AP << /N 51 0 R >> >>"},
          {51, PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [0 0 50 20] /Resources << "
                                "/Font 41 0 R >>",
                                show)}},
         "/Resources 40 0 R /Annots [50 0 R]",
         "0 0 10 10 re f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdfBuild b;
        // The objects of the case go in first and the common ones after, so a case must keep clear
        // of the numbers 1, 2, 10, 30 and 31.
        b.objects = c.objects;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[2] = "<< /Type /Pages /Kids [30 0 R] /Count 1 >>";
        b.objects[10] = helvetica;
        b.objects[30] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] " + c.page +
                        " /Contents 31 0 R >>";
        b.objects[31] = PdfBuild::stream("", c.content);
        ASSERT_NE(Open(b.classic()), nullptr);
        ASSERT_EQ(PassOverDoc(), 0) << kvnErrorText();
        EXPECT_EQ(Count("replaced"), 0) << notes[0];
        // The pass succeeds and says that it left the font, so the fact that F1 stays unembedded
        // is reported through a note and not as an error.
        EXPECT_EQ(Count("resource F1 kept"), 1);
        DPDict* fonts = dpDictValueDict(Dict(40), "Font");
        ASSERT_NE(fonts, nullptr);
        // The entry must still be the reference to the Helvetica dictionary, not a new font under
        // the same name.
        EXPECT_EQ(Dump(fonts, "F1"), "10 0 R");
    }
}

// A widget appearance's font replaced by a CID font: the appearance's
// resources name the new font, and the widget is marked for a new
// appearance with a marker the file never holds.
TEST_F(FontEmbedPdfaTest, WidgetAppearanceFontsAreReplacedAndMarked) {
    // Object 40 is the widget and 41 the resources of its appearance. F1 there is the same object
    // 10 that the page uses, so the font of the text can be found in them.
    ASSERT_NE(Doc({{10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                   {40, "<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /FT /Tx >>"},
                   {41, "<< /Font << /F1 10 0 R >> >>"}},
                  {kShow}),
              nullptr);
    auto texts = Texts();
    ASSERT_GE(texts.size(), 2u);
    // A text of the page stands for one of the appearance. With a widget and resources given, the
    // function changes three things: the text's font, the F1 entry in the resources and the
    // widget's marker.
    ASSERT_EQ(makeEmbeddedFontPDFACompatible(page, texts[0], Dict(40), Dict(41)), 0)
        << kvnErrorText();
    DPFont* made = dpTextGetFont(texts[0]);
    DPDict* fonts = dpDictValueDict(Dict(41), "Font");
    ASSERT_NE(fonts, nullptr);
    // The entry has to resolve to the dictionary of the very record that the text now uses, so
    // text and resources cannot drift apart.
    EXPECT_EQ(dpObjAsDict(dpDocDictValue(doc, fonts, "F1")), made->dict);
    EXPECT_EQ(dpDictRawValue(made->dict, "OffDisc"), nullptr);
    EXPECT_NE(dpDictRawValue(Dict(40), "RewriteAppearance"), nullptr);
    EXPECT_TRUE(dpPageIsContentEdited(page));
    // The marker asks for a new appearance in this session and must not be written to the file,
    // like the two markers checked in the tests above.
    EXPECT_EQ(Saved().find("RewriteAppearance"), std::string::npos);
    // A font the resources do not list is left to the page's pass.
    DPObj* before = dpDocDictValue(doc, fonts, "F1");
    ASSERT_EQ(makeEmbeddedFontPDFACompatible(page, texts[1], Dict(40), Dict(41)), 0);
    EXPECT_EQ(dpDocDictValue(doc, fonts, "F1"), before);
}

TEST_F(FontEmbedPdfaTest, CharSetNamesAndSymbolicFlag) {
    KVNBuff* names = kvnBufferCreateX();
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(appendCharSetName("A", nullptr, names), 0);
    // This function writes a slash and the name as given and does not filter: .notdef is added
    // like any other name, so leaving it out is up to the caller.
    EXPECT_EQ(appendCharSetName(".notdef", nullptr, names), 0);
    // The length is taken from the buffer instead of relying on a terminating zero.
    EXPECT_EQ(std::string(static_cast<char*>(kvnBufferGetData(names)), kvnBufferGetLength(names)),
              "/A/.notdef");
    kvnBufferFree(names);
    // Without a document and a font the answer is 0, not symbolic, so callers may ask before a
    // font is known.
    EXPECT_EQ(dpFontIsSymbolic(nullptr, nullptr), 0);
}

}  // namespace
