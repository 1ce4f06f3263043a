// Pictures written through a style: the PIC section with the picture
// current, inside the link over it and after the destination at it; the
// pictures passed over; captions by side; a corpus picture beside
// pdfimages; the annotation of an image box's picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "dpd/annot/dpannot.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvncaption.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnlinks.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpic.h"
#include "runway2/pictures/kvnpicstyle.h"
#include "tests/procrun.h"
#include "tests/runway2/analysis/analysetest.h"

namespace {

// An image XObject of the size, RGB, its samples all zero.
std::string ZeroImage(int width, int height) {
    return PdfBuild::stream("/Type /XObject /Subtype /Image /Width " + std::to_string(width) +
                                " /Height " + std::to_string(height) +
                                " /ColorSpace /DeviceRGB /BitsPerComponent 8"
                                " /Filter /ASCIIHexDecode",
                            std::string(size_t(width * height * 6), '0') + ">");
}

class PictureOutTest : public AnalyseTest {
protected:
    StyleObject* style = nullptr;
    PicStyle* picStyle = nullptr;

    void SetUp() override {
        AnalyseTest::SetUp();
        style = MappedStyle();
        ASSERT_NE(style, nullptr);
        picStyle = kvnPicStyleCreate();
        ASSERT_NE(picStyle, nullptr);
        kvnStyleSetPicStyle(style, picStyle);
    }
    void TearDown() override {
        kvnPicStyleFree(picStyle);
        AnalyseTest::TearDown();
    }

    void LoadStyle(const std::string& sections) {
        ASSERT_EQ(kvnStyleLoad(style, runway, Prefs(sections)), 0) << kvnErrorText();
    }

    // What pictureOutput writes; its answer in *rc.
    std::string Write(PicItem* pic, int noMarkup, int* rc) {
        return CaptureOutput([&] { return pictureOutput(pic, style, noMarkup); }, rc);
    }

    // A page of 600 x 400 drawing /One (1 x 1 pixels) and /Two (2 x 2), each
    // 100 points square, with the annotations and page keys given.
    KVNPage* TwoImages(const std::string& annots = "", const std::string& pageKeys = "") {
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
        b.objects[3] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 400] /Contents 4 0 R"
            " /Resources << /XObject << /One 5 0 R /Two 6 0 R >> >> " +
            pageKeys + (annots.empty() ? std::string() : " /Annots [" + annots + "]") + " >>";
        b.objects[4] = PdfBuild::stream("",
                                        "q 100 0 0 100 50 50 cm /One Do Q\n"
                                        "q 100 0 0 100 300 50 cm /Two Do Q\n");
        b.objects[5] = ZeroImage(1, 1);
        b.objects[6] = ZeroImage(2, 2);
        OpenDoc(b.classic(), KVN_DOC_FEATURES_DEFAULT);
        KVNPage* page = Page(0);
        if (page) {
            EXPECT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
        }
        return page;
    }

    // The page's picture of that pixel width.
    static PicItem* ByWidth(KVNPage* page, int32_t width) {
        for (DItem* d = page ? page->pictures : nullptr; d; d = d->next)
            if (asPicture(d)->pixelWidth == width) return asPicture(d);
        return nullptr;
    }
};

TEST_F(PictureOutTest, LinkDestinationEntityAndSectionNestInOrder) {
    // A link over /Two pointing at the same spot of its own page.
    KVNPage* page = TwoImages(
        "<< /Type /Annot /Subtype /Link /Rect [290 40 410 160] "
        "/Dest [3 0 R /FitR 300 50 400 150] >>");
    ASSERT_NE(page, nullptr);
    LoadStyle(
        "[HYPERLINKS]\nSrc Start =<a href=\"#[TARGET]\">;\nSrc End =</a>;\n"
        "Dest Start =<d id=\"[HYPERDEST]\">;\nDest End =</d>;\n"
        "[PIC]\nStart =<img n=\"[PIC_NUM]\"/>;\nEnd =never;\n");
    const int32_t photo = kvnRunwayFindEntity(runway, "Photo");
    ASSERT_GE(photo, 0);
    ASSERT_EQ(kvnEntitySetMarkup(runway, photo, "<photo>", nullptr, "</photo>", 0), 0);
    ASSERT_EQ(kvnDocGatherLinks(doc), 0);
    PicItem* pic = ByWidth(page, 2);
    ASSERT_NE(pic, nullptr);
    int rc = -1;
    const std::string out = Write(pic, 0, &rc);
    EXPECT_EQ(rc, 0) << kvnErrorText();
    const int target = doc->currentTargetNumber;
    char want[160];
    snprintf(want, sizeof want,
             "<a href=\"#t%d\"><d id=\"t%d\"><photo><img n=\"%02d\"/></photo></d></a>", target,
             target, pic->number);
    EXPECT_EQ(out, want);
    EXPECT_EQ(pic->item.written, 1);
    EXPECT_EQ(page->currentPicture, nullptr);
    // Written once: a second call writes nothing.
    EXPECT_EQ(Write(pic, 0, &rc), "");
    EXPECT_EQ(rc, 0);
    // The destination went with the first writing; the link stays. No
    // markup: the entity's is left out.
    pic->item.written = 0;
    snprintf(want, sizeof want, "<a href=\"#t%d\"><img n=\"%02d\"/></a>", target, pic->number);
    EXPECT_EQ(Write(pic, 1, &rc), want);
}

// Link areas are kept in the unrotated page, pictures as displayed: a link
// over a picture of a turned page still holds it.
TEST_F(PictureOutTest, ALinkOverAPictureOfATurnedPage) {
    KVNPage* page = TwoImages(
        "<< /Type /Annot /Subtype /Link /Rect [290 40 410 160] /A << /S /URI /URI (http://x.y/) >> "
        ">>",
        "/Rotate 90");
    ASSERT_NE(page, nullptr);
    LoadStyle(
        "[HYPERLINKS]\nWeb Start =<a href=\"[URL]\">;\nWeb End =</a>;\n[PIC]\nStart =<img/>;\n");
    ASSERT_EQ(kvnDocGatherLinks(doc), 0);
    PicItem* pic = ByWidth(page, 2);
    ASSERT_NE(pic, nullptr);
    int rc = -1;
    EXPECT_EQ(Write(pic, 1, &rc), "<a href=\"http://x.y/\"><img/></a>");
    EXPECT_EQ(rc, 0) << kvnErrorText();
    // The other picture lies elsewhere: no link.
    PicItem* one = ByWidth(page, 1);
    ASSERT_NE(one, nullptr);
    picStyle->minPixelWidth = picStyle->minPixelHeight = 1;
    EXPECT_EQ(Write(one, 1, &rc), "<img/>");
}

TEST_F(PictureOutTest, PicturesPassedOverAndWritten) {
    KVNPage* page = TwoImages();
    ASSERT_NE(page, nullptr);
    LoadStyle("[PIC]\nStart =<img w=\"[PIX_WIDTH]\"/>;\n");
    const int32_t photo = kvnRunwayFindEntity(runway, "Photo");
    ASSERT_EQ(kvnEntitySetMarkup(runway, photo, "<p>", nullptr, "</p>", 0), 0);
    PicItem* one = ByWidth(page, 1);
    PicItem* two = ByWidth(page, 2);
    ASSERT_NE(one, nullptr);  // listed, but too small to be written
    ASSERT_NE(two, nullptr);
    const DPRect box = two->item.box;
    struct Case {
        const char* name;
        PicItem* pic;
        int32_t minPixels;
        uint32_t features;  // added to the defaults
        int32_t flags;
        bool offPage;
        int noMarkup;
        const char* want;
    };
    const Case cases[] = {
        {"1 x 1 with the default smallest size 2", one, 2, 0, 0, false, 0, ""},
        {"1 x 1 with a smallest size of 1", one, 1, 0, 0, false, 0, "<p><img w=\"1\"/></p>"},
        {"2 x 2", two, 2, 0, 0, false, 0, "<p><img w=\"2\"/></p>"},
        {"2 x 2 under a smallest size of 3", two, 3, 0, 0, false, 0, ""},
        {"no markup", two, 2, 0, 0, false, 1, "<img w=\"2\"/>"},
        {"off the crop box", two, 2, 0, 0, true, 0, ""},
        {"a rendered area without Illustrations", two, 2, 0, KVN_PIC_RENDERED, false, 0, ""},
        {"a rendered area with Illustrations", two, 2, KVN_FEATURE_ILLUSTRATIONS, KVN_PIC_RENDERED,
         false, 0, "<p><img w=\"2\"/></p>"},
        {"a rendered area always rendered", two, 2, 0, KVN_PIC_RENDERED | KVN_PIC_ALWAYS, false, 0,
         "<p><img w=\"2\"/></p>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        picStyle->minPixelWidth = picStyle->minPixelHeight = c.minPixels;
        doc->features = KVN_DOC_FEATURES_DEFAULT | c.features;
        c.pic->flags = c.flags;
        c.pic->item.box = box;
        if (c.offPage) c.pic->item.box = DPRect{900, 700, 800, 800};
        c.pic->item.written = 0;
        const int32_t current = doc->currentPage;
        int rc = -1;
        EXPECT_EQ(Write(c.pic, c.noMarkup, &rc), c.want);
        EXPECT_EQ(rc, 0) << kvnErrorText();
        // Only a picture written is marked: one passed over stays for others.
        EXPECT_EQ(c.pic->item.written, *c.want ? 1 : 0);
        EXPECT_EQ(doc->currentPage, current);  // the current page is given back
    }
    two->flags = 0;
    two->item.box = box;
    doc->features = KVN_DOC_FEATURES_DEFAULT;
    picStyle->minPixelWidth = picStyle->minPixelHeight = 2;

    // The display-item writer hands pictures to it.
    two->item.written = 0;
    int rc = -1;
    EXPECT_EQ(CaptureOutput([&] { return dItemOutput(&two->item, style, 0); }, &rc),
              "<p><img w=\"2\"/></p>");
    EXPECT_EQ(rc, 0) << kvnErrorText();
    EXPECT_EQ(pictureOutput(nullptr, style, 0), KVN_ERR_INVALID_ARG);
    EXPECT_EQ(pictureOutput(two, nullptr, 0), KVN_ERR_INVALID_ARG);
}

// A picture with a one-line text above it and one below, each made its
// caption on that side.
TEST_F(PictureOutTest, CaptionWritesTheCaptionsOfTheSidesAskedFor) {
    std::string content;
    content += "q 200 0 0 200 100 400 cm BI /W 8 /H 8 /BPC 8 /CS /G ID\n" + std::string(64, 'Z') +
               "\nEI Q\n";
    content += "BT /F1 10 Tf 100 610 Td (Plate seen from above) Tj ET\n";
    content += "BT /F1 10 Tf 100 386 Td (Figure under the picture) Tj ET\n";
    OpenDoc(Pages({content}, "/MediaBox [0 0 600 800]"));
    KVNPage* page = Page(0);
    ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
    PicItem* pic = asPicture(page->pictures);
    ASSERT_NE(pic, nullptr);
    Galley* above = nullptr;
    Galley* below = nullptr;
    for (int32_t i = 0; i < page->galleyInfo->count; i++) {
        Galley* g = asGalley(page->galleyInfo->galleys[i]);
        if (g && g->item.box.bottom >= pic->item.box.top) above = g;
        if (g && g->item.box.top <= pic->item.box.bottom) below = g;
    }
    ASSERT_NE(above, nullptr);
    ASSERT_NE(below, nullptr);
    captionListFree(pic->captions);
    pic->captions = nullptr;
    for (auto [galley, side] : {std::pair{below, KVN_CAPTION_BELOW}, {above, KVN_CAPTION_ABOVE}}) {
        auto* c = static_cast<CaptionCandidate*>(kvnMalloc(sizeof(CaptionCandidate), "test"));
        ASSERT_NE(c, nullptr);
        *c = CaptionCandidate{galley, 1, uint8_t(side), pic->captions};
        pic->captions = c;
    }
    pic->captionCount = 2;
    Galley* const chained = above->chainNext;
    struct Case {
        const char* pic;
        const char* want;
    };
    const Case cases[] = {
        {"[CAPTION top]", "<fig><cap>Plate seen from above</cap></fig>"},
        {"[CAPTION bottom]", "<fig><cap>Figure under the picture</cap></fig>"},
        // A second CAPTION of the same side writes it again.
        {"[CAPTION top][CAPTION top]",
         "<fig><cap>Plate seen from above</cap><cap>Plate seen from above</cap></fig>"},
        {"[CAPTION]",
         "<fig><cap>Plate seen from above</cap><cap>Figure under the picture</cap></fig>"},
        {"[CAPTION left]", "<fig></fig>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pic);
        LoadStyle(std::string("[PIC]\nStart =<fig>") + c.pic +
                  "</fig>;\n[CAPTION]\nStart =<cap>;\nEnd =</cap>;\n");
        pic->item.written = 0;
        int rc = -1;
        std::string out = Write(pic, 1, &rc);
        EXPECT_EQ(rc, 0) << kvnErrorText();
        // Words are written with their gaps and a line ends in a break:
        // compare with single spaces and no breaks.
        std::string squeezed;
        for (char ch : out) {
            if (ch == '\n') continue;
            if (!(ch == ' ' && !squeezed.empty() && squeezed.back() == ' ')) squeezed += ch;
        }
        EXPECT_EQ(squeezed, c.want) << out;
        // Still there for the next CAPTION; the chain is left as it was.
        EXPECT_EQ(above->item.written, 0);
        EXPECT_EQ(below->item.written, 0);
        EXPECT_EQ(above->chainNext, chained);
    }
}

// The picture of pdflatex-image.pdf, analysed with the runway, through a PIC
// section naming its size and resolution: what pdfimages -list gives.
TEST_F(PictureOutTest, ACorpusPictureHasTheSizeAndResolutionPdfimagesLists) {
    const std::string path = std::string(ZV_CORPUS_DIR) + "/pdflatex-image.pdf";
    ProcResult listed = procRun({"pdfimages", "-list", path});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::istringstream lines(listed.out);
    std::vector<std::string> want;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string s; fields >> s;) f.push_back(s);
        // page num type width height color comp bpc enc interp object ID x-ppi y-ppi ...
        if (f.size() < 14 || f[2] != "image") continue;
        want.push_back("<img w=\"" + f[3] + "\" h=\"" + f[4] + "\" rez=\"" + f[12] + "x" + f[13] +
                       "\"/>");
    }
    ASSERT_EQ(want, std::vector<std::string>{"<img w=\"300\" h=\"200\" rez=\"72x72\"/>"});

    doc = kvnDocCreate(runway, path.c_str(), KVN_DOC_FEATURES_DEFAULT);
    ASSERT_NE(doc, nullptr) << kvnErrorText();
    KVNPage* page = Page(0);
    ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
    LoadStyle("[PIC]\nStart =<img w=\"[PIX_WIDTH]\" h=\"[PIX_HEIGHT]\" rez=\"[PIC_REZ]\"/>;\n");
    std::string out;
    for (DItem* d = page->pictures; d; d = d->next) {
        int rc = -1;
        out += Write(asPicture(d), 0, &rc);
        EXPECT_EQ(rc, 0) << kvnErrorText();
    }
    EXPECT_EQ(out, want[0]);
}

TEST_F(PictureOutTest, AnImageBoxPictureKeepsItsAnnotation) {
    KVNPage* page = TwoImages(
        "<< /Type /Annot /Subtype /Link /Rect [400 200 500 300] "
        "/A << /S /Vandu#20Image#20Box >> >>");
    ASSERT_NE(page, nullptr);
    PicItem* area = nullptr;
    for (DItem* d = page->pictures; d; d = d->next) {
        PicItem* pic = asPicture(d);
        if (pic->flags & KVN_PIC_RENDERED)
            area = pic;
        else
            EXPECT_EQ(picGetAnnot(pic), nullptr);  // an image of the page has none
    }
    ASSERT_NE(area, nullptr);
    DPDict* annot = picGetAnnot(area);
    ASSERT_NE(annot, nullptr);
    EXPECT_TRUE(dpObjIsName(dpAnnotGetActionType(annot), "Vandu Image Box"));
    EXPECT_EQ(picGetAnnot(nullptr), nullptr);
}

}  // namespace
