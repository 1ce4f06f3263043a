// Word output through the runway's "WordMap" table and the output map, and
// the word runs of single lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "global/core/kvnerror.h"
#include "global/io/kvnoutputmap.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/runway2/runwaytest.h"
#include "tests/testutil.h"

namespace {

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
    void TearDown() override {
        kvnPageRelease(page);
        kvnDocFree(doc);
        kvnStyleFree(style);
        kvnOutputMapFree(map);
        RunwayTest::TearDown();
    }

    void LoadWordMap(const std::string& lines) {
        writeTextFile(at("wordmap.txt"), lines);
        ASSERT_EQ(kvnRunwayLoadLut(runway, at("wordmap.txt").c_str(), "WordMap"), 0)
            << kvnErrorText();
    }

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
    LoadWordMap("colour:color\n");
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
    auto line = std::make_unique<Line>();
    memset(line.get(), 0, sizeof(Line));
    ::Word words[3]{};
    const std::u16string text = u"Colour\uE000\uE001&\uE000\uE000\uE001x";
    memcpy(line->text, text.c_str(), (text.size() + 1) * sizeof(ichar));
    line->length = int32_t(text.size());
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

}  // namespace
