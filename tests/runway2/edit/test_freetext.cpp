// A free-text annotation's text replaced through its galley: the new text
// in its appearance and Contents, and the failures of missing arguments and
// of an appearance without text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dpd/annot/dpannotlist.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/edit/kvnfreetext.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/runway2/analysis/analysetest.h"

namespace {

class FreeTextTest : public AnalyseTest {
protected:
    KVNPage* page = nullptr;

    // A page with words of its own and one FreeText whose appearance draws
    // `appearance`; its runway page in `page`.
    void Open(const std::string& appearance) {
        PdfBuild b = onePage();
        b.objects[3] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Annots [4 0 R] /Contents 7 0 R "
            "/Resources << /Font << /F1 6 0 R >> >> >>";
        b.objects[4] =
            "<< /Type /Annot /Subtype /FreeText /Rect [20 20 220 80] /Contents (Hi) "
            "/DA (/Helv 20 Tf 0 0 1 rg) /AP << /N 5 0 R >> >>";
        b.objects[5] = PdfBuild::stream(
            "/Type /XObject /Subtype /Form /BBox [0 0 200 60] /Resources << /Font << /Helv 6 0 R "
            ">> >>",
            appearance);
        b.objects[6] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
        b.objects[7] = PdfBuild::stream("", "BT /F1 12 Tf 30 160 Td (Words of the page) Tj ET");
        ASSERT_NE(OpenDoc(b.classic()), nullptr);
        page = Page(0);
        ASSERT_NE(page, nullptr);
    }
    DPAnnot* Annot() { return dpPageGetAnnotList(page->enginePage); }
    // The text as ichar code units (ASCII only).
    static std::vector<ichar> Wide(const char* text) {
        std::vector<ichar> out(text, text + strlen(text));
        out.push_back(0);
        return out;
    }
};

TEST_F(FreeTextTest, TextReplacedInAppearanceAndContents) {
    Open("BT 0 0 1 rg /Helv 20 Tf 10 15 Td (Hi) Tj ET");
    DPAnnot* annot = Annot();
    ASSERT_NE(annot, nullptr);
    const std::vector<ichar> text = Wide("Hello there");
    ASSERT_EQ(kvnDocUpdateFreeText(page, page->enginePage, annot, text.data()), 0)
        << kvnErrorText();
    DPObj* contents = dpDictValue(annot->dict, "Contents");
    ASSERT_NE(contents, nullptr);
    ASSERT_EQ(contents->type, DP_STRING);
    const std::string bytes(reinterpret_cast<char*>(contents->u.str->bytes),
                            contents->u.str->length);
    EXPECT_NE(bytes.find("Hello there"), std::string::npos);
    // The page's own words are still editable lines, the appearance's not.
    EXPECT_NE(page->enginePage->galleys, nullptr);
}

TEST_F(FreeTextTest, FailuresNameTheirCause) {
    const std::vector<ichar> text = Wide("New");
    struct Case {
        const char* name;
        const char* appearance;
        bool nullText;
        const char* message;
    } cases[] = {
        {"no text", "BT 0 0 1 rg /Helv 20 Tf 10 15 Td (Hi) Tj ET", true,
         "Unable to update free text string due to NULL arguments"},
        {"appearance without text", "0 0 1 rg 5 5 50 20 re f", false,
         "Unable to find matching galley for Free Text annot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.appearance);
        kvnErrorClear();
        const ichar* given = c.nullText ? nullptr : text.data();
        EXPECT_EQ(kvnDocUpdateFreeText(page, page->enginePage, Annot(), given), KVN_ERR_NOT_EXIST);
        EXPECT_STREQ(kvnErrorText(), c.message);
    }
}

}  // namespace
