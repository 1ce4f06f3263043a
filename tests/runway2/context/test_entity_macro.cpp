// The entity macro during output: pro-forma Formats over a runway display
// list of galleys made by hand write each entity's items once, as often as
// the call's suffix allows; a byline's words inside body text are written
// by [Byline] and passed over by the body; Span Markup frames all of an
// entity's items once; an entity missing from the scheme fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnproforma.h"
#include "tests/runway2/output/galleytest.h"

namespace {

class EntityMacroTest : public GalleyOutTest {
protected:
    // Two headline galleys, then a body galley whose second line holds the
    // words "By A. Writer" tagged Byline among body words.
    Galley* first = nullptr;
    Galley* second = nullptr;
    Galley* body = nullptr;

    void SetUp() override {
        GalleyOutTest::SetUp();
        ASSERT_EQ(kvnEntityLoad(runway, Prefs("[ENTITY:Headline]\nStart =<h>;\nEnd =</h>;\n"
                                              "Span Markup =0;\n"
                                              "[ENTITY:Byline]\nStart =<by>;\nEnd =</by>;\n"
                                              "Span Markup =0;\n"
                                              "[ENTITY:Text]\nStart =<text>;\nEnd =</text>;\n")),
                  0)
            << kvnErrorText();
        ASSERT_EQ(kvnProFormaLoad(runway, Prefs("[PROFORMA:Front]\n"
                                                "Format =[Headline*]|[Byline]|[Text+];\n"
                                                "[PROFORMA:Twice]\n"
                                                "Format =[Headline]|[Headline]|[Text?];\n"
                                                "[PROFORMA:Captioned]\n"
                                                "Format =[Text][Caption];\n")),
                  0)
            << kvnErrorText();
        first = MakeGalley({{MakeLine({"Big", "news"}, 0, 780, 0, 20)}});
        second = MakeGalley({{MakeLine({"More", "news"}, 0, 740, 0, 16)}});
        Line* l1 = WithWords(MakeLine({"Body", "starts"}, 0, 700), {"Text", "Text"});
        Line* l2 = WithWords(MakeLine({"here", "By", "A.", "Writer", "says"}, 0, 688),
                         {"Text", "Byline", "Byline", "Byline", "Text"});
        Line* l3 = WithWords(MakeLine({"and", "ends"}, 0, 676), {"Text", "Text"});
        body = MakeGalley({{l1, l2, l3}});
        first->item.entity = second->item.entity = kvnRunwayFindEntity(runway, "Headline");
        body->item.entity = kvnRunwayFindEntity(runway, "Text");
        DItem* items[] = {&first->item, &second->item, &body->item};
        ASSERT_EQ(kvnRunwayAddDisplayItems(runway, items, 3), 0);
    }
    void TearDown() override {
        kvnRunwayClearDisplayList(runway);
        GalleyOutTest::TearDown();
    }

    std::string Write(const char* proForma, int* rc) {
        const int32_t id = kvnRunwayFindProForma(runway, proForma);
        EXPECT_GE(id, 0) << proForma;
        return CaptureOutput([&] { return kvnDocOutputProForma(doc, id, style); }, rc);
    }
};

TEST_F(EntityMacroTest, EachEntityAsOftenAsItsSuffixAllows) {
    int rc = -1;
    const std::string out = Write("Front", &rc);
    ASSERT_EQ(rc, 0) << kvnErrorText();
    SCOPED_TRACE(out);
    // Both headlines, each in its own markup (no Span Markup).
    EXPECT_EQ(Occurrences(out, "<h>"), 2u);
    EXPECT_LT(out.find("Big"), out.find("More"));
    // The byline's words as one line of their own, in the byline's markup.
    const size_t by = out.find("<by>");
    ASSERT_NE(by, std::string::npos);
    EXPECT_EQ(Occurrences(out, "<by>"), 1u);
    EXPECT_EQ(out.substr(by).find("By A. Writer"), out.substr(by).find("By"));
    EXPECT_LT(out.find("Writer"), out.find("</by>"));
    // The body once, without them, inside one pair of Text markup.
    EXPECT_EQ(Occurrences(out, "<text>"), 1u);
    EXPECT_EQ(Occurrences(out, "</text>"), 1u);
    const std::string text = out.substr(out.find("<text>"));
    EXPECT_NE(text.find("here"), std::string::npos);
    EXPECT_NE(text.find("says"), std::string::npos);
    EXPECT_EQ(text.find("Writer"), std::string::npos);
    EXPECT_EQ(Occurrences(out, "Writer"), 1u);
    EXPECT_EQ(Occurrences(out, "Body"), 1u);

    // Written again, the same: written marks and taken words start afresh.
    rc = -1;
    EXPECT_EQ(Write("Front", &rc), out);
    EXPECT_EQ(rc, 0);
}

TEST_F(EntityMacroTest, ACallWithoutRepeatsWritesOneItem) {
    int rc = -1;
    const std::string out = Write("Twice", &rc);
    ASSERT_EQ(rc, 0) << kvnErrorText();
    SCOPED_TRACE(out);
    // The first [Headline] writes the first; the second finds its node
    // written to once already and writes nothing more.
    EXPECT_EQ(Occurrences(out, "<h>"), 1u);
    EXPECT_NE(out.find("Big"), std::string::npos);
    EXPECT_EQ(out.find("More"), std::string::npos);
    EXPECT_NE(out.find("||"), std::string::npos);
    // The body's byline words are body words here.
    EXPECT_NE(out.find("Writer"), std::string::npos);
}

TEST_F(EntityMacroTest, AnEntityOutsideTheSchemeFails) {
    int rc = 0;
    Write("Captioned", &rc);
    EXPECT_EQ(rc, 0) << kvnErrorText();  // Caption is in this scheme
    // A Format naming an entity that the active pro forma's scheme lacks.
    kvnRunwaySetDoc(runway, doc);
    runway->activeProForma = kvnRunwayFindProForma(runway, "Front");
    int length = 0;
    ichar* out = kvnPageExpandTemplateC(pages[0], style, "[Caption]", &length);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_NOT_IN_SCOPE);
    EXPECT_NE(std::string(kvnErrorText()).find("Entity 'Caption' not in scheme for 'Front'"),
              std::string::npos)
        << kvnErrorText();
    free(out);
    kvnRunwaySetDoc(runway, nullptr);
}

}  // namespace
