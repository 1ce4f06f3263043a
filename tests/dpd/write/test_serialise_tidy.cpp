// The resource clean-up before a save: what a page still draws or names
// keeps its Font and XObject entries, what nothing uses leaves, and pages
// that share a Font dictionary decide together.
#include <map>
#include <string>

#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"

namespace {

using TidyTest = DocFileTest;

// Object 5: the font the cases are about; 12: an image nothing draws.
constexpr const char* kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

std::string Image() {
    return PdfBuild::stream(
        "/Type /XObject /Subtype /Image /Width 1 /Height 1"
        " /ColorSpace /DeviceGray /BitsPerComponent 8",
        "\x80");
}

// A form without Resources of its own that draws the content.
std::string Form(const std::string& content, const std::string& more = "") {
    return PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [0 0 200 200] " + more, content);
}

// One page: the Resources, its content and further objects (numbers 6 and
// up); "extra" goes into the page dictionary.
PdfBuild TidyPage(const std::string& resources, const std::string& content,
                  const std::map<int, std::string>& more, const std::string& extra = "") {
    PdfBuild b = onePage();
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R"
        " /Resources << " +
        resources + " >> " + extra + " >>";
    b.objects[4] = PdfBuild::stream("", content);
    b.objects[5] = kFont;
    for (const auto& [n, text] : more) b.objects[n] = text;
    return b;
}

std::string Keys(DPDict* d) {
    std::string keys;
    for (int32_t i = 0; i < dpDictCount(d); i++)
        keys += (keys.empty() ? "" : " ") + std::string(dpDictEntryKey(dpDictEntryAt(d, i)));
    return keys;
}

// Each case runs the removal on an edited page and names the Font and
// XObject entries left, and whether the page counted one more edit.
TEST_F(TidyTest, RemovalKeepsWhatIsDrawnOrNamed) {
    const std::string glyph = "10 0 d0 BT /F1 1 Tf (b) Tj ET";
    struct Case {
        const char* name;
        PdfBuild pdf;
        const char* fonts;
        const char* xobjects;
        bool modified;
        bool replaceMark = false;  // object 12 carries the PDFAReplaceImage mark
    } cases[] = {
        {"a font used only in a Form group with Resources of its own",
         TidyPage("/Font << /F1 5 0 R >> /XObject << /X1 6 0 R >>", "q /X1 Do Q",
                  {{6, Form("BT /G1 12 Tf 10 10 Td (a) Tj ET",
                            "/Resources << /Font << /G1 5 0 R >> >>")}}),
         "F1", "X1", false},
        {"a font used in a nested form without Resources",
         TidyPage("/Font << /F1 5 0 R >> /XObject << /X1 6 0 R /X2 7 0 R >>", "q /X1 Do Q",
                  {{6, Form("/X2 Do")}, {7, Form("BT /F1 12 Tf 10 10 Td (a) Tj ET")}}),
         "F1", "X1 X2", false},
        {"a font used in a Type 3 glyph procedure",
         TidyPage("/Font << /F1 5 0 R /T3 6 0 R >>", "BT /T3 12 Tf 10 10 Td (a) Tj ET",
                  {{6,
                    "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 10 10]"
                    " /FontMatrix [0.1 0 0 0.1 0 0] /CharProcs << /a 7 0 R >>"
                    " /Encoding << /Type /Encoding /Differences [97 /a] >>"
                    " /FirstChar 97 /LastChar 97 /Widths [10] >>"},
                   {7, PdfBuild::stream("", glyph)}}),
         "F1 T3", "", false},
        {"a font used in an annotation appearance without Resources",
         TidyPage("/Font << /F1 5 0 R >>", "0 0 10 10 re f",
                  {{6, "<< /Type /Annot /Subtype /Square /Rect [0 0 50 50] /AP << /N 7 0 R >> >>"},
                   {7, Form("BT /F1 12 Tf 10 10 Td (c) Tj ET")}},
                  "/Annots [6 0 R]"),
         "F1", "", false},
        {"a font used in a tiling pattern without Resources",
         TidyPage(
             "/Font << /F1 5 0 R >> /Pattern << /P1 6 0 R >>", "/Pattern cs /P1 scn 0 0 50 50 re f",
             {{6, PdfBuild::stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10]"
                                   " /XStep 10 /YStep 10",
                                   "BT /F1 5 Tf (d) Tj ET")}}),
         "F1", "", false},
        {"a font nothing names",
         TidyPage("/Font << /F1 5 0 R /F2 6 0 R >>", "BT /F2 12 Tf 10 10 Td (e) Tj ET",
                  {{6, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}}),
         "F2", "", true},
        {"a font named only in a comment, a string and inline image data",
         TidyPage("/Font << /F1 5 0 R >>",
                  "0 0 10 10 re f % /F1 12 Tf\n/Span << /ActualText (/F1 1 Tf) >> BDC EMC\n"
                  "q 8 0 0 1 0 0 cm BI /W 8 /H 1 /CS /G /BPC 8 ID /F1 1 Tf EI Q",
                  {}),
         "", "", true},
        {"an XObject of Subtype PS nothing draws",
         TidyPage("/XObject << /PS1 6 0 R >>", "0 0 10 10 re f",
                  {{6, PdfBuild::stream("/Type /XObject /Subtype /PS", "")}}),
         "", "PS1", false},
        {"an image nothing draws",
         TidyPage("/XObject << /Im1 12 0 R >>", "0 0 10 10 re f", {{12, Image()}}), "", "", false},
        {"an image nothing draws with the PDFAReplaceImage mark",
         TidyPage("/XObject << /Im1 12 0 R >>", "0 0 10 10 re f", {{12, Image()}}), "", "Im1",
         false, true},
        {"a form named only by an annotation appearance without Resources",
         TidyPage("/XObject << /Fm1 7 0 R >>", "0 0 10 10 re f",
                  {{6,
                    "<< /Type /Annot /Subtype /Square /Rect [0 0 50 50] /AP << /N << /On 8 0 R >> "
                    ">> >>"},
                   {7, Form("0 0 5 5 re f")},
                   {8, Form("/Fm1 Do")}},
                  "/Annots [6 0 R]"),
         "", "Fm1", false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(Open(c.pdf.classic()), nullptr) << kvnErrorText();
        if (c.replaceMark) {
            DPObj mark{};
            mark.type = DP_OPERATOR;
            ASSERT_EQ(dpDictPutValue(Get(12)->u.stream->dict, "PDFAReplaceImage", &mark), 0);
            EXPECT_NE(dpStreamHasPDFAReplaceImage(Get(12)->u.stream->dict), 0);
        }
        DPPage* page = dpDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr) << kvnErrorText();
        ASSERT_EQ(dpPageParse(page), 0) << kvnErrorText();
        dpPageSetModified(page);
        const int32_t edits = page->editCount;
        EXPECT_EQ(dpPageRemoveRedundantResources(page->resources, page), 0);
        EXPECT_EQ(Keys(dpDictValueDict(page->resources, "Font")), c.fonts);
        EXPECT_EQ(Keys(dpDictValueDict(page->resources, "XObject")), c.xobjects);
        EXPECT_EQ(page->editCount != edits, c.modified);
        EXPECT_EQ(dpDictRawEntry(page->pageDict, "dpPageRemoveRedundantResources"), nullptr);
        page->editCount = 0;
        dpPageFree(page);
    }
}

// The drawn-object list holds the fonts of text inside forms: a form that
// takes its font from the page draws it, a font it does not draw is unused.
TEST_F(TidyTest, DrawnObjectsHoldTheFontsOfTextInForms) {
    PdfBuild b = TidyPage("/Font << /F1 5 0 R /F2 6 0 R >> /XObject << /X1 7 0 R >>", "q /X1 Do Q",
                          {{6, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"},
                           {7, Form("BT /F1 12 Tf 10 10 Td (a) Tj ET")}});
    ASSERT_NE(Open(b.classic()), nullptr);
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(dpPageParse(page), 0) << kvnErrorText();
    EXPECT_EQ(dpPageIsObjectUsed(page, Get(5)->u.dict), 1);
    EXPECT_EQ(dpPageIsObjectUsed(page, Get(6)->u.dict), 0);
    EXPECT_EQ(dpPageIsObjectUsed(page, Get(7)->u.stream->dict), 1);
    dpPageFree(page);
}

// Two pages share an indirect Font dictionary and neither draws F2: the
// removal on the first leaves it while the second has no edits, and takes
// it from the shared dictionary (so from both) when the second has edits
// (an edit of its boxes alone, made before it was parsed, counts too).
TEST_F(TidyTest, SharedFontDictionary) {
    for (bool otherEdited : {false, true}) {
        SCOPED_TRACE(otherEdited ? "other page edited" : "other page untouched");
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>";
        for (int page : {3, 4})
            b.objects[page] =
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R"
                " /Resources << /Font 6 0 R >> >>";
        b.objects[5] = PdfBuild::stream("", "BT /F1 12 Tf 10 10 Td (a) Tj ET");
        b.objects[6] = "<< /F1 7 0 R /F2 8 0 R >>";
        b.objects[7] = kFont;
        b.objects[8] = "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>";
        ASSERT_NE(Open(b.classic()), nullptr);
        DPPage* other = dpDocGetPage(doc, 1);
        ASSERT_NE(other, nullptr);
        if (otherEdited) dpPageSetDictModified(other);  // an edited page stays loaded
        dpPageFree(other);
        DPPage* page = dpDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(dpPageParse(page), 0) << kvnErrorText();
        dpPageSetModified(page);
        EXPECT_EQ(dpPageRemoveRedundantResources(page->resources, page), 0);
        EXPECT_EQ(Keys(Get(6)->u.dict), otherEdited ? "F1" : "F1 F2");
        other = dpDocGetPage(doc, 1);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(other->editCount != 0, otherEdited);
        dpPageFree(other);
        page->editCount = 0;
        dpPageFree(page);
        if (otherEdited) dpDocClearModified(doc);
    }
}

}  // namespace
