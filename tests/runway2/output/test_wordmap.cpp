// Word output through the runway's "WordMap" table and the output map, and
// the word runs of single lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"
#include "global/io/kvninputmap.h"
#include "global/io/kvnoutputmap.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/runway2/analysis/analysetest.h"
#include "tests/runway2/analysis/linetest.h"
#include "tests/runway2/runwaytest.h"
#include "tests/testutil.h"

namespace {

// Checks how words become output text, in two groups. The WordMapTest cases build a one-page PDF
// with no content and pass strings or a hand-made line to the writers, so the results depend on
// the loaded "WordMap" table, the features and the style's output map. The GlyphMapTest cases
// analyse a real page and write its words by glyph name, steered by an entry in the engine's input
// map. Both catch what is written and compare it with exact text. Tables stay loaded within a
// test, so the order of its steps matters. Wide copies byte by byte and is right for ASCII text.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class WordMapTest : public RunwayTest {
protected:
    KVNDoc* doc = nullptr;
    KVNPage* page = nullptr;
    StyleObject* style = nullptr;
    KVNOutputMap* map = nullptr;

    void SetUp() override {
        RunwayTest::SetUp();
        style = kvnStyleCreate(runway);
        map = kvnOutputMapCreate();
        ASSERT_NE(style, nullptr);
        ASSERT_NE(map, nullptr);
        ASSERT_EQ(kvnOutputMapSetC(map, '&', "&amp;"), 0);
        kvnStyleSetOutputMap(style, map);
        // The array index is the PDF object number, so "3 0 R" in /Kids means objects[3]. The page
        // has no /Contents: no words come from the file itself.
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
        b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>";
        writeTextFile(at("in.pdf"), b.classic());
        doc = kvnDocCreate(runway, at("in.pdf").c_str(), 0);
        ASSERT_NE(doc, nullptr) << kvnErrorText();
        page = kvnDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr) << kvnErrorText();
        kvnRunwaySetDoc(runway, doc);
    }
    // GoogleTest calls this even when an ASSERT in SetUp has failed, so the pointers may still be
    // null here. The order runs from user to used: the page before its document, the style before
    // the map set on it, and the runway's own clean-up last.
    void TearDown() override {
        kvnPageRelease(page);
        kvnDocFree(doc);
        kvnStyleFree(style);
        kvnOutputMapFree(map);
        RunwayTest::TearDown();
    }

    // A failing ASSERT leaves only this helper; the calling test goes on, though it is marked as
    // failed.
    void LoadWordMap(const std::string& lines) {
        writeTextFile(at("wordmap.txt"), lines);
        ASSERT_EQ(kvnRunwayLoadLut(runway, at("wordmap.txt").c_str(), "WordMap"), 0)
            << kvnErrorText();
    }

    // Passes no word record, only text, so no glyph information takes part. Inside this fixture
    // the function's name hides the type Word, which is why its tests write ::Word for the type.
    std::string Word(const std::string& text, int* rc) {
        const std::u16string wide = Wide(text);
        return CaptureOutput(
            [&] { return outputViaWordMap(page, style, nullptr, wide.c_str(), 0); }, rc);
    }
};

TEST_F(WordMapTest, EntriesReplaceWordsKeepingTheirCapital) {
    LoadWordMap("colour:color\nr and d:R&D [PAGENUM]\n");
    kvnDocSetCurrentPage(doc, 0);
    int rc = -1;
    // The wanted text of the raw case is taken from the same macro, so the test doesn't depend on
    // how a page number is formatted.
    const std::string pageNumber =
        CaptureOutput([&] { return kvnDocWriteTemplate(doc, style, u"[PAGENUM]"); }, &rc);
    ASSERT_EQ(rc, 0) << kvnErrorText();
    ASSERT_FALSE(pageNumber.empty());
    struct Case {
        const char* name;
        const char* text;
        bool raw;  // "Raw Map Words"
        std::string wanted;
    };
    // The r and d entry shows both modes. Without the raw feature its target is plain text: the
    // ampersand is mapped and [PAGENUM] stays as written. With it, R&D goes out untouched and the
    // macro is expanded, while the ampersand outside the match still becomes &amp;.
    const Case cases[] = {
        {"lower case", "colour & shape", false, "color &amp; shape"},
        {"capital kept", "Colour & shape", false, "Color &amp; shape"},
        {"inside a phrase", "the Colour", false, "the Color"},
        {"no entry", "Shape & size", false, "Shape &amp; size"},
        {"two matches", "colour, colour", false, "color, color"},
        {"target as text", "r and d", false, "R&amp;D [PAGENUM]"},
        {"raw target: macro expanded, nothing mapped", "our r and d & more", true,
         "our R&D " + pageNumber + " &amp; more"},
        {"raw target with the capital", "Colour", true, "Color"},
    };
    for (const Case& c : cases) {
        // Set for every case, also to 0, so that a raw case doesn't carry over into the next one.
        kvnDocSetFeatures(doc, c.raw ? uint32_t(KVN_FEATURE_RAW_MAP_WORDS) : 0u, 0);
        kvnDocSetCurrentPage(doc, 0);
        const std::string out = Word(c.text, &rc);
        EXPECT_EQ(rc, 0) << c.name << ": " << kvnErrorText();
        EXPECT_EQ(out, c.wanted) << c.name;
    }
}

TEST_F(WordMapTest, RestAfterTheLastMatchHasItsLimit) {
    const std::string longText(800, 'a');
    int rc = -1;
    // Without a table the text goes through whole.
    EXPECT_EQ(Word(longText, &rc), longText);
    EXPECT_EQ(rc, 0);
    // Loaded only now, because the check above needs a runway with no table.
    LoadWordMap("colour:color\n");
    // The rest after the match is 801 characters here, the space and 800 letters, and is refused;
    // the 699 characters tried below still fit.
    Word("colour " + longText, &rc);
    EXPECT_EQ(rc, KVN_ERR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(kvnErrorText(), "outputViaWordMap");
    kvnErrorClear();  // the next case starts clean
    // The rest (a space and 698 letters) fills the buffer but its end.
    EXPECT_EQ(Word("colour " + std::string(698, 'a'), &rc), "color " + std::string(698, 'a'));
    EXPECT_EQ(rc, 0);
}

TEST_F(WordMapTest, LineRunsGoOutWordByWord) {
    LoadWordMap("colour:color\n");
    TestLine line = MakeTestLine();
    ASSERT_NE(line, nullptr);
    ::Word words[3]{};
    // The marks between the words differ in number, two and then three, yet each group must come
    // out as a single space.
    const std::u16string text = u"Colour\uE000\uE001&\uE000\uE000\uE001x";
    // Copies 14 units, the 13 of the text and its terminator; the length set next leaves the
    // terminator out.
    memcpy(line->text, text.c_str(), (text.size() + 1) * sizeof(ichar));
    line->length = int32_t(text.size());
    // The words carry their text without the marks. These are string literals behind a const_cast,
    // so nothing may write through the words' text pointers.
    const char16_t* own[] = {u"Colour", u"&", u"x"};
    for (int i = 0; i < 3; i++) {
        words[i].text = const_cast<ichar*>(own[i]);
        line->words[i] = &words[i];
    }
    line->wordCount = 3;
    int rc = -1;
    EXPECT_EQ(CaptureOutput([&] { return pageWriteLineRuns(page, style, line.get()); }, &rc),
              "Color &amp; x");
    EXPECT_EQ(rc, 0) << kvnErrorText();
}

// Words of fonts the engine's input map says carry their text in glyph
// names go out glyph by glyph.
class GlyphMapTest : public AnalyseTest {
protected:
    StyleObject* style = nullptr;
    KVNOutputMap* map = nullptr;
    KVNInputMap* input = nullptr;
    // The engine's input map is shared beyond this test, so the one in place before is kept here
    // and put back at the end.
    void* previous = nullptr;
    KVNPage* page = nullptr;

    void SetUp() override {
        AnalyseTest::SetUp();
        style = kvnStyleCreate(runway);
        map = kvnOutputMapCreate();
        input = kvnInputMapCreate();
        ASSERT_TRUE(style && map && input);
        ASSERT_EQ(kvnOutputMapSetC(map, '&', "&amp;"), 0);
        kvnStyleSetOutputMap(style, map);
        previous = dpSetInputMap(input);
        // Helvetica (F1) is the mapped font; Courier (F3) is not.
        OpenDoc(Pages({"BT /F1 10 Tf 50 200 Td (A&b) Tj ET BT /F3 10 Tf 50 150 Td (c&d) Tj ET"}));
        ASSERT_NE(doc, nullptr);
        page = BuiltPage();
        ASSERT_NE(page, nullptr);
        kvnDocSetCurrentPage(doc, 0);
    }
    void TearDown() override {
        // Must come before the map is freed, or the engine would be left pointing at freed memory.
        dpSetInputMap(previous);
        kvnInputMapFree(input);
        kvnStyleFree(style);
        kvnOutputMapFree(map);
        AnalyseTest::TearDown();
    }

    // The Helvetica entry: glyph names used, with a format or start and end.
    KVNFontMap* Entry(const char16_t* start, const char16_t* end, const char16_t* format) {
        // EXPECT is used because ASSERT can't be used in a function that returns a value; callers
        // have to check for null themselves.
        EXPECT_EQ(kvnInputMapSetGlyphFormat(input, "Helvetica", start, end, format), 0);
        KVNFontMap* entry = kvnInputMapFind(input, "Helvetica");
        EXPECT_NE(entry, nullptr);
        // This changes the map's own record, which is consulted when a word is written. Tests can
        // therefore alter the entry after SetUp has already built the page.
        if (entry) entry->glyphNames = 1;
        return entry;
    }

    // Gives the first word with this text, as a pointer into the page's own array.
    Word* W(const char* text) {
        for (uint64_t i = 0; i < page->geometry.wordCount; i++)
            if (Text(page->geometry.words[i]) == text) return &page->geometry.words[i];
        ADD_FAILURE() << "no word " << text;
        return nullptr;
    }

    std::string Out(const char* text, int* rc) {
        ::Word* word = W(text);
        // This text matches no wanted output, and rc keeps the caller's value.
        if (!word) return "<no word>";
        return CaptureOutput([&] { return outputViaWordMap(page, style, word, word->text, 0); },
                             rc);
    }
};

TEST_F(GlyphMapTest, GlyphsGoOutByNameWhenTheFontsEntrySaysSo) {
    struct Case {
        const char* name;
        const char16_t* start;
        const char16_t* end;
        const char16_t* format;
        bool glyphNames;
        bool ignore;
        const char* wordMap;  // "WordMap" lines, or none
        const char* wanted;
    };
    // In the first case A&b has three glyphs, and the middle one goes out as its name, ampersand,
    // between the start and end texts. In the last case the table's key is that whole string,
    // <g>ampersand</g>, so the markup is replaced along with the name.
    const Case cases[] = {
        {"start and end texts around each name, unmapped", u"<g>", u"</g>", nullptr, true, false,
         nullptr, "<g>A</g><g>ampersand</g><g>b</g>"},
        {"the format template reads the glyph", nullptr, nullptr,
         u"{[GLYPHNAME] [CHARVAL] [UCHARVAL]}", true, false, nullptr,
         "{A 41 41}{ampersand 26 26}{b 62 62}"},
        {"glyph names not used: the text as it reads", u"<g>", u"</g>", nullptr, false, false,
         nullptr, "A&amp;b"},
        {"an ignored entry is not used either", u"<g>", u"</g>", nullptr, true, true, nullptr,
         "A&amp;b"},
        // Last: the table stays loaded.
        {"a whole glyph string the word map knows", u"<g>", u"</g>", nullptr, true, false,
         "<g>ampersand</g>:and\n", "<g>A</g>and<g>b</g>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KVNFontMap* entry = Entry(c.start, c.end, c.format);
        ASSERT_NE(entry, nullptr);
        // Both switches are written for every case, since the entry outlives the case that set it.
        entry->glyphNames = c.glyphNames;
        entry->ignore = c.ignore;
        if (c.wordMap) {
            writeTextFile(at("wordmap.txt"), c.wordMap);
            ASSERT_EQ(kvnRunwayLoadLut(runway, at("wordmap.txt").c_str(), "WordMap"), 0)
                << kvnErrorText();
        }
        int rc = -1;
        EXPECT_EQ(Out("A&b", &rc), c.wanted);
        EXPECT_EQ(rc, 0) << kvnErrorText();
        // Courier has no entry: its word is text whatever Helvetica's says.
        EXPECT_EQ(Out("c&d", &rc), "c&amp;d");
    }
}

TEST_F(GlyphMapTest, TheTemplateSeesTheCharactersBoxAndTheMacrosKeepTheLastGlyph) {
    // The @ and ; are there for the loop below, which splits the output at them.
    Entry(nullptr, nullptr, u"[GLYPHNAME]@[POSX];");
    // Glyph names are markup of their own: the style's character map leaves
    // them alone.
    ASSERT_EQ(kvnOutputMapSetC(map, 'p', "P"), 0);
    // The order is top, left, bottom, right. The left edge of 40 is chosen to differ from the
    // text's start at 50: a template that read the galley's box instead of the character's would
    // give 40 and fail the check on the first edge.
    const DPRect galleyBox{250, 40, 190, 90};
    page->geometry.outputArea = galleyBox;
    int rc = -1;
    const std::string out = Out("A&b", &rc);
    EXPECT_EQ(rc, 0) << kvnErrorText();
    // Each character's own left edge: A at the text's start, then further right.
    std::vector<double> lefts;
    std::string names;
    // Each round takes one "name@number;" group and moves past its semicolon. A group without
    // either sign stops the test before substr can use a bad position.
    for (size_t at = 0; at < out.size();) {
        const size_t sign = out.find('@', at);
        const size_t end = out.find(';', at);
        ASSERT_TRUE(sign != std::string::npos && end != std::string::npos) << out;
        names += out.substr(at, sign - at) + " ";
        lefts.push_back(std::stod(out.substr(sign + 1, end - sign - 1)));
        at = end + 1;
    }
    // Had the character map been applied, the middle name would read amPersand.
    EXPECT_EQ(names, "A ampersand b ");
    ASSERT_EQ(lefts.size(), 3u);
    EXPECT_NEAR(lefts[0], 50, 0.5);
    // In Helvetica at 10 points, A and the ampersand are each about 6.7 wide, so the edges lie
    // near 50, 56.7 and 63.3, and a margin of 3 is met easily.
    EXPECT_GT(lefts[1], lefts[0] + 3);
    EXPECT_GT(lefts[2], lefts[1] + 3);
    // The galley's box is back; outside a template the last glyph repeats.
    EXPECT_EQ(page->geometry.outputArea.top, galleyBox.top);
    EXPECT_EQ(page->geometry.outputArea.left, galleyBox.left);
    EXPECT_EQ(Expand("[GLYPHNAME]/[CHARVAL]/[UCHARVAL]"), "b/62/62");
    // Out of page scope the macros fail as the others do.
    kvnDocSetCurrentPage(doc, -1);
    // The expansion's result is dropped; the error it leaves behind is what counts.
    Expand("[GLYPHNAME]");
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_NOT_IN_SCOPE);
    EXPECT_STREQ(kvnErrorText(), "GLYPHNAME macro out of scope, no active page");
}

}  // namespace
