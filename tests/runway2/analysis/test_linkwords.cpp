// Words of a page cut at the edges of its gathered links, so that no word
// straddles a link.
#include <gtest/gtest.h>

#include <string>

#include "runway2/analysis/kvnwordlist.h"
#include "runway2/document/kvnlinks.h"
#include "tests/runway2/analysis/analysetest.h"

namespace {

class LinkWordsTest : public AnalyseTest {
protected:
    // One word, "Hyperlinked" at 20 points from x 100, under a link whose
    // Rect is given.
    static std::string LinkedWordPage(const std::string& rect) {
        return Pages({"BT /F1 20 Tf 100 700 Td (Hyperlinked) Tj ET"},
                     "/MediaBox [0 0 600 800] /Annots [<< /Type /Annot /Subtype /Link /Rect [" +
                         rect + "] /A << /S /URI /URI (https://a.example/) >> >>]");
    }
};

TEST_F(LinkWordsTest, AWordIsCutWhereALinkBegins) {
    struct Case {
        const char* name;
        const char* rect;
        bool gather;
        int parts;
    } cases[] = {
        {"a link over the word's second half", "150 690 300 730", true, 2},
        {"the same, links not gathered", "150 690 300 730", false, 1},
        {"a link over the whole word", "90 690 300 730", true, 1},
        {"a link over a sliver of the word's height", "150 714 300 730", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(OpenDoc(LinkedWordPage(c.rect)), nullptr);
        if (c.gather) {
            ASSERT_EQ(kvnDocGatherLinks(doc), 0);
        }
        KVNPage* page = BuiltPage();
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(page->geometry.wordCount, 1u);
        EXPECT_EQ(page->geometry.words[0].lastPart + 1, c.parts);
    }
}

}  // namespace
