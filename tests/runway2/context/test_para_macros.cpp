// The paragraph, story and item macros over paragraphs made by hand:
// ISSNGLLINEPARA, PARACOUNT, ALIGN from the lines and from a tagged element,
// STORY_NUM with its offsets, LABEL through the output map, ANGLE, FOOTID,
// BYLINE through the "Byline" table, and their scope errors.
#include <gtest/gtest.h>

#include <string>

#include "dpd/annot/dpannot.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/geom/quad.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvntable.h"
#include "runway2/context/kvninfotable.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnentity.h"
#include "tests/runway2/output/galleytest.h"

namespace {

// Expands macros over paragraphs built line by line, with the fields of pages[0] set directly
// rather than filled by a page analysis. SetUp lays out four paragraphs in one galley and makes
// the document and style current on the runway. Check then selects a paragraph, clears the error
// state, expands the text and compares the error code and the result. Tests that take away the
// document, style or current page show whether a macro reports a scope error or just writes
// nothing, and they put the page state back where later steps need it.
class ParaMacroTest : public GalleyOutTest {
protected:
    // A galley from x 72 to 300 of: `single`, one line; `ragged`, three
    // lines of unequal length; `justified`, three lines flush at both edges
    // but the last; `centred`, two short lines in the middle.
    Line* single = nullptr;
    Line* ragged = nullptr;
    Line* justified = nullptr;
    Line* centred = nullptr;
    Galley* galley = nullptr;

    void SetUp() override {
        GalleyOutTest::SetUp();
        // At fixes the left and right edges that the alignment tests depend on, while the last
        // MakeLine argument falls by 12 within a paragraph and by 20 or 26 between paragraphs.
        single = At(MakeLine({"7"}, 0, 760), 72, 300);
        ragged = At(MakeLine({"Ragged"}, 0, 740), 72, 300);
        Line* r2 = At(MakeLine({"lines"}, 0, 728), 72, 250);
        Line* r3 = At(MakeLine({"here"}, 0, 716), 72, 200);
        // The last line of this paragraph stops at 150, yet ALIGN is expected to answer justified,
        // so a short last line must not count against it.
        justified = At(MakeLine({"Even"}, 0, 690), 72, 300);
        Line* j2 = At(MakeLine({"edges"}, 0, 678), 72, 300);
        Line* j3 = At(MakeLine({"end"}, 0, 666), 72, 150);
        // Both lines share the middle of the galley: (150 + 222) / 2 and (140 + 232) / 2 are 186,
        // as is (72 + 300) / 2. Moving one edge alone would break the centred cases.
        centred = At(MakeLine({"Middle"}, 0, 640), 150, 222);
        Line* c2 = At(MakeLine({"text"}, 0, 628), 140, 232);
        // Each inner list is one paragraph, and its first line is what the tests hand to
        // currentPara to stand for the whole paragraph.
        galley = MakeGalley({{single}, {ragged, r2, r3}, {justified, j2, j3}, {centred, c2}});
        kvnRunwaySetDoc(runway, doc);
        kvnRunwaySetStyle(runway, style);
    }
    // The runway lets go of the document and style before the base fixture tears down, so it holds
    // no pointer to either of them during that step.
    void TearDown() override {
        kvnRunwaySetDoc(runway, nullptr);
        kvnRunwaySetStyle(runway, nullptr);
        GalleyOutTest::TearDown();
    }

    // Keeps the top and bottom of the line's bounds, replaces the horizontal edges and writes the
    // quad back as an upright rectangle. It changes the line in place and returns the same
    // pointer, so it can wrap a MakeLine call.
    static Line* At(Line* line, float left, float right) {
        DPRect box;
        quadBounds(&box, &line->quad);
        box.left = left;
        box.right = right;
        quadFromRect(&line->quad, &box);
        return line;
    }

    struct Case {
        const char* name;
        Line* para;
        const char* text;
        const char* expanded;
        // When this is not 0 the expanded text is not compared, so the empty strings in the error
        // rows say nothing about the output.
        int rc;
    };
    void Check(const Case& c) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.text);
        // Set even when the runway has no document, so a null pointer here is the only way a case
        // asks for no current paragraph.
        pages[0]->currentPara = c.para;
        kvnErrorClear();  // each expansion starts clean
        const std::string out = Expand(c.text);
        EXPECT_EQ(kvnErrorCode(), c.rc) << kvnErrorText();
        if (c.rc == 0) {
            EXPECT_EQ(out, c.expanded);
        }
    }

    // A structure element of type P whose Layout attribute TextAlign is the
    // name given.
    DPDict* AlignedElement(const char* align) {
        // Builds the smallest element that carries an alignment: S names the type P, and A holds a
        // single attribute dictionary whose owner O is Layout, the owner under which PDF defines
        // TextAlign.
        DPDOC* engine = kvnDocGetEngineDoc(doc);
        DPDict* element = dpDictCreate(engine);
        DPDict* attrs = dpDictCreate(engine);
        DPObj v{};
        EXPECT_EQ(dpDictPutValue(element, "S", dpObjSetName("P", &v)), 0);
        EXPECT_EQ(dpDictPutValue(attrs, "O", dpObjSetName("Layout", &v)), 0);
        EXPECT_EQ(dpDictPutValue(attrs, "TextAlign", dpObjSetName(align, &v)), 0);
        DPObj a{};
        a.type = DP_DICT;
        a.u.dict = attrs;
        EXPECT_EQ(dpDictPutValue(element, "A", &a), 0);
        return element;
    }
};

TEST_F(ParaMacroTest, SingleLineParagraphs) {
    // The first text answers for a paragraph of one line and the second for a longer one. A star
    // as first text writes nothing for the single line, and a missing second text writes nothing
    // for the longer paragraph without raising an error.
    const Case cases[] = {
        {"one line", single, "[ISSNGLLINEPARA one many]", "one", 0},
        {"one line, star", single, "[ISSNGLLINEPARA * many]", "", 0},
        {"three lines", ragged, "[ISSNGLLINEPARA one many]", "many", 0},
        {"three lines, star", ragged, "[ISSNGLLINEPARA * many]", "many", 0},
        {"three lines, no second text", ragged, "[ISSNGLLINEPARA one]", "", 0},
        {"one line, no second text", single, "[ISSNGLLINEPARA one]", "one", 0},
        {"too many", single, "[ISSNGLLINEPARA a b c]", "", KVN_ERR_TOO_MANY_ARGS},
        {"no paragraph", nullptr, "[ISSNGLLINEPARA one many]", "", KVN_ERR_NOT_IN_SCOPE},
        {"no paragraph", nullptr, "[PARACOUNT]", "", KVN_ERR_NOT_IN_SCOPE},
    };
    for (const Case& c : cases) Check(c);
    // Check still sets currentPara to a valid line, so the scope error in these two cases can come
    // only from the missing document.
    kvnRunwaySetDoc(runway, nullptr);
    Check({"no document", single, "[ISSNGLLINEPARA one many]", "", KVN_ERR_NOT_IN_SCOPE});
    Check({"no document", single, "[PARACOUNT]", "", KVN_ERR_NOT_IN_SCOPE});
}

TEST_F(ParaMacroTest, ParaCountNumbersThePageParagraphsOnceEach) {
    // Without the page's paragraph statistics there is nothing to count.
    Check({"no statistics", ragged, "[PARACOUNT]", "", 0});
    // The page's paragraph list, newest first (the fixture frees the items).
    for (Line* l : lines) WithWords(l);
    // Each item is pushed on the head, so the list ends up in the reverse of paraItems. The
    // numbers expected below still run down the page, from 0 for `single` to 3 for `centred`.
    for (ParaInfo* p : paraItems) {
        p->item.next = pages[0]->paras;
        pages[0]->paras = &p->item;
        pages[0]->paraCount++;
    }
    int32_t count = 0;
    // The result is the number of paragraphs, not of lines: the galley holds nine lines but gives
    // 4.
    ASSERT_EQ(createParaStatList(pages[0], &count), 4) << kvnErrorText();
    const Case cases[] = {
        {"first", single, "[PARACOUNT]", "0", 0},
        {"second", ragged, "[PARACOUNT]", "1", 0},
        {"third", justified, "[PARACOUNT]", "2", 0},
        {"fourth", centred, "[PARACOUNT]", "3", 0},
    };
    for (const Case& c : cases) Check(c);
    // A later line of a paragraph counts as its paragraph.
    Check({"second line", ragged->next, "[PARACOUNT]", "1", 0});
    // The statistics go first, then the page drops its list and count, because the paragraph items
    // belong to the fixture and must not be reached through the page afterwards.
    paraStatListFree(pages[0]);
    pages[0]->paras = nullptr;
    pages[0]->paraCount = 0;
}

TEST_F(ParaMacroTest, AlignFromLinesAndFromTags) {
    // The texts stand for left, centred, right and justified in that order. With only two texts
    // the justified paragraph has none to pick and gives an empty result, not an error.
    const Case cases[] = {
        {"ragged", ragged, "[ALIGN l c r j]", "l", 0},
        {"justified", justified, "[ALIGN l c r j]", "j", 0},
        {"centred", centred, "[ALIGN l c r j]", "c", 0},
        {"centred, two texts", centred, "[ALIGN l c]", "c", 0},
        {"justified, two texts", justified, "[ALIGN l c]", "", 0},
        {"ragged, one text", ragged, "[ALIGN left]", "left", 0},
        // Neither a paragraph nor an element: nothing to read.
        {"nothing current", nullptr, "[ALIGN l c r j]", "", 0},
    };
    for (const Case& c : cases) Check(c);

    // A tagged element decides whatever the lines say.
    struct Tagged {
        // With the texts a b c d, Start picks a, Center b, End c and Justify d. A name outside
        // these, such as Other, falls back to a, the text for Start.
        const char* align;
        Line* para;
        const char* expanded;
    } tagged[] = {
        {"Justify", ragged, "d"}, {"Center", justified, "b"}, {"End", ragged, "c"},
        {"Start", centred, "a"},  {"Other", centred, "a"},    {"Justify", nullptr, "d"},
    };
    for (const Tagged& t : tagged) {
        // The rows pair an element with lines that disagree, such as Justify over the ragged
        // paragraph, so d can come only from the element. The last row shows that an element is
        // enough without any paragraph.
        pages[0]->currentElement = AlignedElement(t.align);
        Check({t.align, t.para, "[ALIGN a b c d]", t.expanded, 0});
    }
    // Taken off the page before the last case, so that the empty result there is due to the
    // missing document. ALIGN stays silent in that case, where ISSNGLLINEPARA reports a scope
    // error.
    pages[0]->currentElement = nullptr;
    kvnRunwaySetDoc(runway, nullptr);
    Check({"no document", ragged, "[ALIGN l c r j]", "", 0});
}

TEST_F(ParaMacroTest, StoryNumberAndOffsets) {
    // The index counts from 0 and the output from 1, held between 1 and storyCount. Index 2 prints
    // 03, an offset of 5 would give 8 and is held to 04, and -9 would give -6 and is held to 01.
    // The huge offset does not fit in 64 bits and must still end at 04.
    pages[0]->currentStory = 2;
    pages[0]->storyCount = 4;
    const Case cases[] = {
        {"index 2", nullptr, "[STORY_NUM]", "03", 0},
        {"next", nullptr, "[STORY_NUM 1]", "04", 0},
        {"past the last", nullptr, "[STORY_NUM 5]", "04", 0},
        {"before the first", nullptr, "[STORY_NUM -9]", "01", 0},
        {"huge", nullptr, "[STORY_NUM 99999999999999999999]", "04", 0},
        {"too many", nullptr, "[STORY_NUM 1 2]", "", KVN_ERR_TOO_MANY_ARGS},
    };
    for (const Case& c : cases) Check(c);
    // Story fields go back to their empty state, and then page -1 leaves the document with no
    // current page, which is an error with or without an offset.
    pages[0]->currentStory = -1;
    pages[0]->storyCount = 0;
    kvnDocSetCurrentPage(doc, -1);
    Check({"no page", nullptr, "[STORY_NUM]", "", KVN_ERR_NOT_IN_SCOPE});
    Check({"no page", nullptr, "[STORY_NUM 1]", "", KVN_ERR_NOT_IN_SCOPE});
    kvnDocSetCurrentPage(doc, 0);
}

TEST_F(ParaMacroTest, LabelAngleAndFootnoteIds) {
    // LABEL needs a picture or a table.
    Check({"no table", nullptr, "[LABEL]", "", KVN_ERR_NOT_IN_SCOPE});
    EXPECT_STREQ(kvnErrorText(), "LABEL macro out of scope, no active table");
    // A table made without an annotation has no label to give: LABEL then writes nothing and
    // leaves no error, unlike the case above where no table is current.
    TableItem* bare = pageAddTable(pages[0], nullptr);
    ASSERT_NE(bare, nullptr);
    pages[0]->currentTable = &bare->item;
    Check({"no annotation", nullptr, "[LABEL]", "", 0});
    DPDict* annot = dpDictCreate(kvnDocGetEngineDoc(doc));
    ASSERT_EQ(dpAnnotSetIID(annot, "t<1>&b"), 0);
    TableItem* labelled = pageAddTable(pages[0], annot);
    ASSERT_NE(labelled, nullptr);
    pages[0]->currentTable = &labelled->item;
    // The text of the document passes through the output map.
    int length = 0;
    ichar* text = kvnPageExpandTemplateC(pages[0], style, "<t id=\"[LABEL]\">", &length);
    ASSERT_NE(text, nullptr) << kvnErrorText();
    // The literal part of the template keeps its markup, while the label goes through the map: its
    // & becomes &amp;, and its angle brackets come out unchanged.
    EXPECT_EQ(Utf8(text), "<t id=\"t<1>&amp;b\">");
    free(text);
    // Sets again what Check relies on, so the cases below do not depend on the state that the
    // template expansion leaves on the runway.
    kvnRunwaySetDoc(runway, doc);
    kvnRunwaySetStyle(runway, style);
    kvnDocSetCurrentPage(doc, 0);
    pages[0]->currentTable = nullptr;

    pages[0]->currentGlyph.angle = 90;
    Check({"angle", nullptr, "[ANGLE]", "90.00", 0});
    // Two decimals, rounded rather than cut off, since cutting would give -12.34.
    pages[0]->currentGlyph.angle = -12.345;
    Check({"angle", nullptr, "[ANGLE]", "-12.35", 0});

    // The higher of the two numbers wins: 3 and 5 give 5, then 3 and 1 give 3.
    style->footnoteId = 3;
    style->footnoteRef = 5;
    Check({"reference above", nullptr, "[FOOTID]", "5", 0});
    style->footnoteRef = 1;
    Check({"definition above", nullptr, "[FOOTID]", "3", 0});
    kvnRunwaySetStyle(runway, nullptr);
    Check({"no style", nullptr, "[FOOTID]", "", 0});

    kvnDocSetCurrentPage(doc, -1);
    // The style is still unset here, so for FOOTID the missing page counts before the missing
    // style: an error instead of the empty text above.
    for (const char* call : {"[LABEL]", "[ANGLE]", "[FOOTID]", "[GLYPHNAME]"})
        Check({"no page", nullptr, call, "", KVN_ERR_NOT_IN_SCOPE});
    kvnDocSetCurrentPage(doc, 0);
}

TEST_F(ParaMacroTest, BylineThroughItsTable) {
    Check({"no table", nullptr, "[BYLINE]", "", KVN_ERR_NO_SUCH_OBJECT});
    EXPECT_STREQ(kvnErrorText(), "BYLINE macro requires look up table");
    // Each line of the table holds a phrase, a colon and the text that replaces it, so finding "By
    // A. Writer" yields "A. Writer".
    writeTextFile(at("byline.txt"), "By A. Writer:A. Writer\nBy Someone Else:S. Else\n");
    ASSERT_EQ(kvnRunwayLoadLut(runway, at("byline.txt").c_str(), "Byline"), 0) << kvnErrorText();
    // Nothing on the display list.
    Check({"no items", nullptr, "[BYLINE]", "", 0});

    Line* head = MakeLine({"Big", "news"}, 0, 500);
    Line* by = MakeLine({"By", "A.", "Writer"}, 0, 480);
    // This line contains a phrase that is in the table, so the empty result for body text shows
    // that the entity rules it out, not a failed match.
    Line* body = MakeLine({"By", "Someone", "Else", "said"}, 0, 460);
    Galley* headline = MakeGalley({{head}});
    Galley* text = MakeGalley({{body}});
    Galley* byline = MakeGalley({{by}});
    headline->item.entity = kvnRunwayFindEntity(runway, "Headline");
    text->item.entity = kvnRunwayFindEntity(runway, "Text");
    byline->item.entity = kvnRunwayFindEntity(runway, "Byline");
    // Body text is never searched.
    DItem* items[] = {&text->item};
    ASSERT_EQ(kvnRunwayAddDisplayItems(runway, items, 1), 0);
    Check({"body only", nullptr, "[BYLINE]", "", 0});
    kvnRunwayClearDisplayList(runway);
    DItem* all[] = {&headline->item, &text->item, &byline->item};
    ASSERT_EQ(kvnRunwayAddDisplayItems(runway, all, 3), 0);
    Check({"byline item", nullptr, "[BYLINE]", "A. Writer", 0});
    // Without a byline item the headlines are searched.
    byline->item.entity = kvnRunwayFindEntity(runway, "Text");
    // The byline galley still holds the matching line but now counts as Text, so the answer can
    // come only from the line put into the headline.
    headline->paras[0] = by;
    Check({"in the headline", nullptr, "[BYLINE]", "A. Writer", 0});
    headline->paras[0] = head;
    Check({"nowhere", nullptr, "[BYLINE]", "", 0});
    kvnRunwayClearDisplayList(runway);

    // The phrase search follows the chain and names the line it found.
    head->next = by;
    // The search returns the line that holds the phrase and hands back the replacement text
    // through target. On failure it returns null and must also reset target, which still points to
    // the earlier match at the second call.
    const ichar* target = nullptr;
    EXPECT_EQ(wordChainFindLutPhrase(head, kvnRunwayGetLut(runway, "Byline"), &target), by);
    EXPECT_EQ(Utf8(target), "A. Writer");
    head->next = nullptr;
    EXPECT_EQ(wordChainFindLutPhrase(head, kvnRunwayGetLut(runway, "Byline"), &target), nullptr);
    EXPECT_EQ(target, nullptr);
}

}  // namespace
