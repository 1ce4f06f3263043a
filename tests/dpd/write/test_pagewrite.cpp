// The content-stream writer: the exact operators written for parsed pages
// (paths, colours, line state, marked and optional content, the ExtGState
// prologue, images and forms), and the rebuilding of a page's Contents.
#include "dpd/write/dppagewrite.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "dpd/content/visual/dpform.h"
#include "dpd/content/dppagestream.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/doc/dptags.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dparray.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextdecor.h"
#include "dpd/write/dpserialise.h"
#include "tests/checkers.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/testutil.h"

namespace {

class PageWriteTest : public DocFileTest {
protected:
    // A one-page document with the content (object 4) and further objects
    // from 5 on; the page parsed.
    // `trusted`: the file reads as one this engine saved, so that its
    // private marks (VanduGroup) rebuild their groups.
    DPPage* Parse(const std::string& content, const std::string& resources = "",
                  const std::vector<std::string>& extra = {}, bool trusted = false) {
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
        b.objects[3] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R /Resources << " +
            resources + " >> >>";
        b.objects[4] = PdfBuild::stream("", content);
        for (size_t i = 0; i < extra.size(); i++) b.objects[int(i) + 5] = extra[i];
        if (!Open(b.classic())) return nullptr;
        if (trusted) doc->validStructure = 1;
        DPPage* page = dpDocGetPage(doc, 0);
        if (page) pages.push_back(page);
        if (page && dpPageParse(page) != 0) return nullptr;
        return page;
    }
    // What the writer makes of the page's whole list.
    std::string Write(DPPage* page, DPDict* formDict = nullptr, const DPMatrix* m = nullptr) {
        std::string path = at("content.txt");
        int rc =
            writeContentStreamFile(page, page->listRoot.next, nullptr, path.c_str(), formDict, m);
        EXPECT_EQ(rc, 0) << kvnErrorText();
        return readTextFile(path);
    }
    static std::vector<float> Numbers(DPObj* array) {
        std::vector<float> v;
        for (int32_t i = 0; array && array->type == DP_ARRAY && i < dpArrayLen(array->u.array);
             i++) {
            DPObj* e = dpArrayGetObj(array->u.array, i);
            v.push_back(e->type == DP_INT ? float(e->u.i) : e->u.r);
        }
        return v;
    }
    void TearDown() override {
        for (DPPage* p : pages) dpPageFree(p);
        DocFileTest::TearDown();
    }
    std::vector<DPPage*> pages;
};

struct TextCase {
    const char* what;
    const char* content;
    const char* resources;
    const char* expected;
};

TEST_F(PageWriteTest, OperatorTextOfParsedContent) {
    const TextCase cases[] = {
        {"empty list", "", "", "\n0 Tr"},
        {"rectangle (re becomes its four sides when read)", "10 20 100 50 re f", "",
         "\n0 Tr\n10 20 m\n110 20 l\n110 70 l\n10 70 l\nh\nf"},
        {"zero width", "0 w 1 0 0 RG 0 0 m 10 10 l S", "",
         "\n0 Tr\n1 0 0 RG\n0 w\n0 0 m\n10 10 l\nS"},
        {"dash then none", "[3 2] 0 d 0 0 m 5 0 l S [] 0 d 0 0 m 5 0 l S", "",
         "\n0 Tr\n[3 2 ] 0 d\n\n0 0 m\n5 0 l\nS\n[] 0 d\n\n0 0 m\n5 0 l\nS"},
        {"same fill twice", "0.5 g 0 0 1 1 re f 2 2 1 1 re f", "",
         "\n0 Tr\n0.5 g\n0 0 m\n1 0 l\n1 1 l\n0 1 l\nh\nf\n2 2 m\n3 2 l\n3 3 l\n2 3 l\nh\nf"},
        {"joins caps miter curves", "1 j 2 J 4 M 0 0 m 1 2 3 4 5 6 c 7 8 9 10 v 11 12 13 14 y h S",
         "", "\n0 Tr\n1 j\n2 J\n4 M\n0 0 m\n1 2 3 4 5 6 c\n7 8 9 10 v\n11 12 13 14 y\nh\nS"},
        {"cmyk fill and stroke", "0 0.1 0.2 0.3 k 0.4 G 0 0 5 5 re B", "",
         "\n0 Tr\n0 0.1 0.2 0.3 k\n0.4 G\n0 0 m\n5 0 l\n5 5 l\n0 5 l\nh\nB"},
        {"lab", "/L cs 50 -0.5 -0.5 sc 0 0 1 1 re f",
         "/ColorSpace << /L [/Lab << /WhitePoint [1 1 1] >>] >>",
         "\n0 Tr\n/L cs\n 50 -0.5 -0.5 sc\n0 0 m\n1 0 l\n1 1 l\n0 1 l\nh\nf"},
        {"separation", "/S1 cs 0.5 sc 0 0 1 1 re f",
         "/ColorSpace << /S1 [/Separation /Spot /DeviceGray {}] >>",
         "\n0 Tr\n/S1 cs\n 0.5 sc\n0 0 m\n1 0 l\n1 1 l\n0 1 l\nh\nf"},
        {"coloured tiling pattern", "/Pattern cs /P1 scn 0 0 9 9 re f", "/Pattern << /P1 5 0 R >>",
         "\n0 Tr\n/Pattern cs\n /P1 scn\n0 0 m\n9 0 l\n9 9 l\n0 9 l\nh\nf"},
        // Patterns the file names but cannot give are written back by name.
        {"pattern that cannot be read", "/Pattern cs /P9 scn 0 0 9 9 re f",
         "/Pattern << /P9 99 0 R >>",
         "\n0 Tr\n/Pattern cs\n /P9 scn\n0 0 m\n9 0 l\n9 9 l\n0 9 l\nh\nf"},
        {"pattern the resources lack, after a good one",
         "/Pattern cs /P1 scn 0 0 9 9 re f /P8 scn 0 0 9 9 re f", "/Pattern << /P1 5 0 R >>",
         "\n0 Tr\n/Pattern cs\n /P1 scn\n0 0 m\n9 0 l\n9 9 l\n0 9 l\nh\nf\n/Pattern cs\n /P8 "
         "scn\n0 0 m\n9 0 l\n9 9 l\n0 9 l\nh\nf"},
        {"uncoloured pattern that cannot be read", "/CP cs 0.5 /P9 scn 0 0 9 9 re f",
         "/ColorSpace << /CP [/Pattern /DeviceGray] >> /Pattern << /P9 99 0 R >>",
         "\n0 Tr\n/CP cs\n 0.5 /P9 scn\n0 0 m\n9 0 l\n9 9 l\n0 9 l\nh\nf"},
        {"marks: empty BDC and BMC, MP Galley", "/P <</MCID 0>> BDC EMC /Span BMC EMC /Galley MP",
         "", "\n0 Tr"},
        {"marked content kept", "/Art BMC 0 0 1 1 re f EMC", "",
         "\n0 Tr\n/Art BMC\n0 0 m\n1 0 l\n1 1 l\n0 1 l\nh\nf\nEMC"},
        {"one OC level for two objects", "/OC /oc1 BDC 0 0 1 1 re f 2 2 1 1 re f EMC",
         "/Properties << /oc1 6 0 R >>",
         "\n0 Tr\n/OC /oc1 BDC\n\n0 0 m\n1 0 l\n1 1 l\n0 1 l\nh\nf\n2 2 m\n3 2 l\n3 3 l\n2 3 "
         "l\nh\nf\nEMC\n"},
        // (The fill reaches past the clip, which therefore stays.)
        {"clip group", "q 0 0 50 50 re W n 1 0 0 rg 0 0 90 9 re f Q", "",
         "\n0 Tr q\n0 0 m\n50 0 l\n50 50 l\n0 50 l\nh\nW\nn\n1 0 0 rg\n0 0 m\n90 0 l\n90 9 l\n0 9 "
         "l\nh\nf Q"},
        {"clip clipping nothing", "q 0 0 50 50 re W n 1 0 0 rg 0 0 9 9 re f Q", "",
         "\n0 Tr\n1 0 0 rg\n0 0 m\n9 0 l\n9 9 l\n0 9 l\nh\nf"},
        {"image", "q 100 0 0 50 72 72 cm /Im1 Do Q", "/XObject << /Im1 7 0 R >>",
         "\n0 Tr\nq\n100 0 0 50 72 72 cm\n/Im1 Do\nQ"},
        {"ri once for two images",
         "/Perceptual ri q 100 0 0 50 72 72 cm /Im1 Do Q q 10 0 0 5 0 0 cm /Im1 Do Q",
         "/XObject << /Im1 7 0 R >>",
         "\n0 Tr\n/Perceptual ri\nq\n100 0 0 50 72 72 cm\n/Im1 Do\nQ\nq\n10 0 0 5 0 0 cm\n/Im1 "
         "Do\nQ"},
        {"locked image", "/VanduLock BMC q 100 0 0 50 72 72 cm /Im1 Do Q EMC",
         "/XObject << /Im1 7 0 R >>",
         "\n0 Tr\nq\n/VanduLock BMC\n\n100 0 0 50 72 72 cm\n/Im1 Do\nEMC\n\nQ"},
        {"unchanged form", "q 2 0 0 2 10 10 cm /Fm1 Do Q", "/XObject << /Fm1 8 0 R >>",
         "\n0 Tr\nq\n2 0 0 2 10 10 cm\n/Fm1 Do\nQ"},
    };
    const std::vector<std::string> extra = {
        // 5: a coloured tiling pattern
        PdfBuild::stream(
            "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 4 4] /XStep 4 /YStep 4 "
            "/Resources << >>",
            "0 0 2 2 re f"),
        // 6: an optional-content group
        "<< /Type /OCG /Name (Layer) >>",
        // 7: an image
        PdfBuild::stream(
            "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
            "/BitsPerComponent 8",
            std::string(1, '\x80')),
        // 8: a form
        PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 5 5 re f"),
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.what);
        DPPage* page = Parse(c.content, c.resources, extra);
        ASSERT_NE(page, nullptr) << kvnErrorText();
        EXPECT_EQ(Write(page), c.expected);
    }
}

// Paths made by the engine rather than read: a rectangle segment, a path
// without dash after one with a dash, zero line width.
// Tag state kept while one stream is written does not carry into the next.
TEST_F(PageWriteTest, EachStreamStartsWithoutTagWriteState) {
    DPPage* page = Parse("0 0 1 1 re f");
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(dpDocLoadTagInfo(doc), 0);
    ASSERT_NE(doc->structureTree, nullptr);
    doc->structureTree->writeState = dpDictCreate(doc);
    Write(page);
    EXPECT_EQ(doc->structureTree->writeState, nullptr);
}

TEST_F(PageWriteTest, EnginePaths) {
    DPPage* page = Parse("[3 2] 0 d 0 0 m 5 0 l S 0 0 m 5 0 l S");
    ASSERT_NE(page, nullptr);
    DPVisObj* dashed = page->listRoot.next;
    ASSERT_NE(dashed->next, nullptr);
    DPPathObj* plain = dpVisObjAsPath(dashed->next);
    ASSERT_NE(plain, nullptr);
    plain->dash = nullptr;
    plain->lineWidth = 0;
    const float corners[4] = {10, 20, 110, 70};
    plain->segs = dpPathSegCreate(page->objectArena, DP_SEG_RECT, corners, 4);
    EXPECT_EQ(Write(page),
              "\n0 Tr\n[3 2 ] 0 d\n\n0 0 m\n5 0 l\nS\n0 w[] 0 d\n\n10 20 100 50 re\nS");
}

// An ExtGState under a matrix: q, the matrix, gs, the inverse, and the
// level closed before an object without states.
TEST_F(PageWriteTest, PrologueWithMatrix) {
    DPPage* page =
        Parse("/G1 gs q 2 0 0 2 10 10 cm /Im1 Do Q",
              "/ExtGState << /G1 5 0 R >> /XObject << /Im1 6 0 R >>",
              {"<< /Type /ExtGState /ca 0.5 >>",
               PdfBuild::stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace "
                                "/DeviceGray /BitsPerComponent 8",
                                std::string(1, '\x80'))});
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Write(page),
              "\n0 Tr\nq\n2 0 0 2 10 10 cm\n/G1 gs \n0.5 0 0 0.5 -5 -5 cm\nq\n2 0 0 2 10 10 "
              "cm\n/Im1 Do\nQ\n Q");
}

// A Form group drawn without its matrix, and a regenerated form's
// dictionary: the other entries kept, Filter and Length new, BBox the
// group's box, Matrix the identity.
TEST_F(PageWriteTest, RegeneratedFormKeepsItsEntries) {
    DPPage* page = Parse(
        "q 2 0 0 2 10 10 cm /Fm1 Do Q", "/XObject << /Fm1 5 0 R >>",
        {PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Matrix [1 0 0 1 0 0] "
                          "/Group << /S /Transparency >> /Metadata 6 0 R /Filter /ASCIIHexDecode",
                          "302030203520352072652066>"),
         "<< /Type /Metadata >>"});
    ASSERT_NE(page, nullptr);
    DPVisObj* group = page->listRoot.next;
    ASSERT_TRUE(dpVisObjIsFormGroup(group));
    auto* f = static_cast<DPFormGroupObj*>(group);
    DPStream* before = f->form;
    f->changed = 1;
    std::string text = Write(page);
    ASSERT_NE(f->form, before);
    EXPECT_NE(text.find("\nq\n1 0 0 1 0 0 cm\n/"), std::string::npos) << text;
    DPDict* d = f->form->dict;
    EXPECT_NE(dpDictRawValue(d, "Group"), nullptr);
    EXPECT_NE(dpDictRawValue(d, "Metadata"), nullptr);
    EXPECT_TRUE(dpObjIsName(dpDictValue(d, "Filter"), "FlateDecode"));
    EXPECT_EQ(Numbers(dpDictValue(d, "Matrix")), (std::vector<float>{1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(Numbers(dpDictValue(d, "BBox")), (std::vector<float>{10, 10, 30, 30}));
}

// A page holding the kinds the writer knows, written back through the save
// and rendered by poppler beside its source.
class MadePageTest : public PageWriteTest {
protected:
    std::string Made() {
        const std::string content =
            "q 1 0 0 1 20 20 cm\n"
            "/Sep cs 0.7 sc 0 0 100 50 re f\n"
            "/DN cs 0.2 0.8 sc 110 0 100 50 re f\n"
            "/Idx cs 1 sc 220 0 100 50 re f\n"
            "/LabCS cs 60 20 -30 sc 330 0 100 50 re f\n"
            "0.1 0.5 0.2 0 k 440 0 100 50 re f\n"
            "Q\n"
            "q 4 w 1 0 0 RG [6 3] 2 d 1 j 1 J 30 100 m 200 150 l 300 100 l S\n"
            "[] 0 d 2 J 0 j 3 M 30 200 m 100 260 150 140 250 220 c 300 200 350 250 v 400 220 420 "
            "180 y S Q\n"
            "q 50 300 200 100 re W n 0 0 1 rg 0 280 600 60 re f Q\n"
            "q 300 300 m 500 300 l 400 420 l h 320 320 m 480 320 l 400 400 l h W* n 0 1 0 rg 250 "
            "250 300 200 re f Q\n"
            "q /GS1 gs 1 0 0 rg 100 450 200 100 re f Q\n"
            "q 50 580 100 100 re W n /Sh1 sh Q\n"
            "/Pattern cs /P1 scn 200 580 150 100 re f\n"
            "q 80 0 0 60 400 580 cm /Im1 Do Q\n"
            "q 40 0 0 30 500 700 cm /Im1 Do Q\n"
            "q 30 0 0 30 400 700 cm BI /W 2 /H 2 /BPC 8 /CS /RGB ID " +
            std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\x80\x80\x80", 12) +
            " EI Q\n"
            "q 1 0 0 1 20 700 cm /Fm1 Do Q\n";
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
        b.objects[3] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R /Resources << "
            "/ColorSpace << /Sep [/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
            "/C0 [0 0 0 0] "
            "/C1 [0 1 0.5 0] /N 1 >>] /DN [/DeviceN [/A /B] /DeviceRGB 5 0 R] "
            "/Idx [/Indexed /DeviceRGB 1 <FF000000FF00>] "
            "/LabCS [/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>] >> "
            "/ExtGState << /GS1 << /Type /ExtGState /ca 0.5 /CA 0.5 >> >> "
            "/Shading << /Sh1 << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [50 580 150 680] "
            "/Function "
            "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >> "
            "/Pattern << /P1 6 0 R >> /XObject << /Im1 7 0 R /Fm1 8 0 R >> >> >>";
        b.objects[4] = PdfBuild::stream("", content);
        b.objects[5] =
            PdfBuild::stream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{ 0 }");
        b.objects[6] = PdfBuild::stream(
            "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 "
            "/Resources << >>",
            "1 0 0 rg 0 0 10 10 re f 0 0 1 rg 10 10 10 10 re f");
        b.objects[7] = PdfBuild::stream(
            "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
            "/BitsPerComponent 8",
            std::string("\x00\x55\xaa\xff", 4));
        b.objects[8] = PdfBuild::stream(
            "/Type /XObject /Subtype /Form /BBox [0 0 200 80] /Resources << /XObject << /Fm2 9 0 R "
            ">> >>",
            "0.5 g 0 0 100 40 re f /Fm2 Do");
        b.objects[9] = PdfBuild::stream(
            "/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Matrix [1 0 0 1 100 0]",
            "1 0 0 rg 10 10 30 30 re f");
        return b.classic();
    }
    // Saves the made page edited (and its forms changed); the output path.
    std::string Rewrite(bool forms) {
        return Rewrite(Made(), forms ? "made-forms.pdf" : "made.pdf", forms);
    }
    std::string Rewrite(const std::string& source, const std::string& name, bool forms) {
        DPDOC* d = Open(source, name);
        EXPECT_NE(d, nullptr);
        if (!d) return "";
        DPPage* page = dpDocGetPage(d, 0);
        EXPECT_NE(page, nullptr);
        EXPECT_EQ(dpPageParse(page), 0);
        EXPECT_EQ(dpPageStreamKeepReason(page), nullptr);
        if (forms) dpPageSetFormsChanged(page, 1);
        dpPageSetModified(page);
        dpPageFree(page);
        std::string out = at("out-" + name);
        EXPECT_EQ(dpDocSerialise(out.c_str(), d, 0, 0, 0, 0, nullptr, 0), 0) << kvnErrorText();
        return out;
    }
};

// A page drawing form 5 (/Fm1) scaled by 2; the form and what it uses are
// the caller's, from object 5 on.
PdfBuild FormPage() {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 4 0 R /Resources << "
        "/XObject << /Fm1 5 0 R >> >> >>";
    b.objects[4] = PdfBuild::stream("", "q 2 0 0 2 20 20 cm /Fm1 Do Q");
    return b;
}

// The checked output renders at 72 dpi as its source, pixel for pixel.
void ExpectSameRendering(const std::string& source, const std::string& out) {
    ProcResult check = qpdfCheck(out);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    ProcResult a = pdfToPpm(source, {"-r", "72"});
    ProcResult b = pdfToPpm(out, {"-r", "72"});
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0);
    ASSERT_EQ(a.out.size(), b.out.size());
    size_t differing = 0;
    for (size_t i = 0; i < a.out.size(); i++) differing += a.out[i] != b.out[i];
    EXPECT_EQ(differing, 0u);
}

TEST_F(MadePageTest, RegeneratedPageRendersAsItsSource) {
    for (bool forms : {false, true}) {
        SCOPED_TRACE(forms ? "forms changed" : "forms unchanged");
        std::string out = Rewrite(forms);
        // The content is the writer's (a Flate stream made from the list).
        ProcResult json = qpdfJson(out, {"--json-key=pages"});
        EXPECT_EQ(json.status, 0);
        ExpectSameRendering(at(forms ? "made-forms.pdf" : "made.pdf"), out);
    }
}

// Patterns painted inside forms live in the form's space (its Matrix under
// the matrix it is drawn with): a changed form, whether it could be written
// in place or needs its own stream, and a changed form nested in another,
// render as before.
TEST_F(MadePageTest, PatternsInsideChangedFormsKeepTheirPlace) {
    const std::string patterns = "/Pattern << /P1 6 0 R /P2 7 0 R >>";
    const std::string painting =
        "/Pattern cs /P1 scn 0 0 60 60 re f /P2 scn 70 0 60 60 re f "
        "/Pattern CS /P1 SCN 8 w 10 100 m 140 100 l S";
    struct Case {
        const char* what;
        std::string formEntries;  // beyond Type, Subtype, BBox, Matrix, Resources
        bool nested;              // the patterns are painted by a form inside the form
    };
    const Case cases[] = {
        {"form written in place", "", false},
        {"form with its own stream", "/Group << /S /Transparency >>", false},
        {"form inside a form", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdfBuild b = FormPage();
        const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 150 150] ";
        b.objects[5] = PdfBuild::stream(
            form + "/Matrix [1 0 0 1 5 5] " + c.formEntries + " /Resources << " +
                (c.nested ? "/XObject << /Fm2 8 0 R >>" : patterns) + " >>",
            c.nested ? "0 0 1 rg 0 0 10 10 re f q 0.5 0 0 0.5 10 10 cm /Fm2 Do Q" : painting);
        b.objects[6] = PdfBuild::stream(
            "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
            "/Matrix [1 0 0 1 3 3] /Resources << >>",
            "1 0 0 rg 0 0 5 5 re f 0 0 1 rg 5 5 5 5 re f");
        b.objects[7] =
            "<< /PatternType 2 /Matrix [1 0 0 1 2 2] /Shading << /ShadingType 2 /ColorSpace "
            "/DeviceRGB /Coords [70 0 130 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 "
            "0] /C1 [0 0 1] /N 1 >> >> >>";
        b.objects[8] = PdfBuild::stream(
            form + "/Matrix [1 0 0 1 -4 6] /Resources << " + patterns + " >>", painting);
        std::string out = Rewrite(b.classic(), "patterns.pdf", true);
        ExpectSameRendering(at("patterns.pdf"), out);
    }
}

// Marks around a path that a later read turns back into its state: the
// lock, the redaction mark and a text decoration's id.
TEST_F(PageWriteTest, PathMarks) {
    struct Case {
        const char* what;
        bool locked, redact, decoration;
        const char* before;  // the marks before the path
        const char* after;   // and after its paint operator
    };
    const Case cases[] = {
        {"redact", false, true, false, "\n/Redact BMC\n", "\nEMC\n"},
        {"locked and redact", true, true, false, "\n/VanduLock BMC\n\n/Redact BMC\n",
         "\nEMC\n\nEMC\n"},
        {"decoration", false, false, true, "\n/KvnTDA << /uid /UID >> DP\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DPPage* page = Parse("0 0 m 5 0 l S");
        ASSERT_NE(page, nullptr);
        DPVisObj* path = page->listRoot.next;
        path->locked = c.locked;
        dpVisObjAsPath(path)->markedContent = c.redact;
        std::string before = c.before;
        if (c.decoration) {
            ASSERT_EQ(dpPageDecorationAdd(page, path), 0);
            char uid[32];
            ASSERT_TRUE(dpPageDecorationGetUID(page, path, uid, sizeof uid));
            EXPECT_EQ(strlen(uid), 19u);
            before.replace(before.find("UID"), 3, uid);
        }
        EXPECT_EQ(Write(page), "\n0 Tr" + before + "\n0 0 m\n5 0 l\nS" + c.after);
    }
}

// Editor groups: q (after Q of a floating level), the private tag, the
// written state's colours and line style again (not for Arrows and Border),
// the children, Q for a level the children left open, EMC and Q. The
// read's own entries (PageNo, TagName) live in memory only.
TEST_F(PageWriteTest, EditorGroups) {
    const char* content =
        "/VanduGroup << /VanduGroup /Group /Name (L\\(o\\)go) /N 3 /On true /R 0.5 /K /X >> BDC "
        "1 0 0 rg 0 0 5 5 re f EMC";
    struct Case {
        const char* what;
        uint8_t kind;
        bool untagged;
        bool extGState;  // the child opens a floating level
        const char* expected;
    };
    const std::string tag =
        "\n/VanduGroup\n<< /VanduGroup /Group /K /X /N 3 /Name (L\\(o\\)go) /On true /R 0.5 >>"
        "\nBDC";
    const std::string state = "\n0 g\n0 G\n0 j\n0 J\n10 M\n1 w";
    const std::string child = "\n1 0 0 rg\n0 0 m\n5 0 l\n5 5 l\n0 5 l\nh\nf";
    const Case cases[] = {
        {"select", DP_GROUP_SELECT, false, false, ""},
        {"signature", DP_GROUP_SIGNATURE, false, false, ""},
        {"arrows: no state", DP_GROUP_ARROWS, false, false, ""},
        {"untagged border", DP_GROUP_BORDER, true, false, ""},
        {"level left open", DP_GROUP_SELECT, false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DPPage* page = Parse(content, "/ExtGState << /G1 5 0 R >>", {"<< /ca 0.5 >>"}, true);
        ASSERT_NE(page, nullptr);
        DPVisObj* obj = page->listRoot.next;
        ASSERT_TRUE(dpVisObjIsGroup(obj));
        auto* g = static_cast<DPGroupObj*>(obj);
        ASSERT_EQ(g->groupKind, DP_GROUP_SELECT);
        g->groupKind = c.kind;
        if (c.untagged) g->dict = nullptr;
        std::string expected = "\n0 Tr q";
        if (!c.untagged) expected += tag;
        if (c.kind != DP_GROUP_ARROWS && c.kind != DP_GROUP_BORDER) expected += state;
        if (c.extGState) {
            DPVisObj* path = g->firstChild;
            auto** snapshot =
                static_cast<DPDict**>(kvnChainAllocX(page->objectArena, sizeof(DPDict*)));
            snapshot[0] = dpDictValueDict(dpDictValueDict(page->resources, "ExtGState"), "G1");
            ASSERT_NE(snapshot[0], nullptr);
            path->extGStates = snapshot;
            path->extGStateTop = 0;
            expected += "\nq\n/G1 gs " + child + " Q";
        } else {
            expected += child;
        }
        if (!c.untagged) expected += "\nEMC";
        expected += " Q";
        EXPECT_EQ(Write(page), expected);
    }
}

// Nested optional content: the inner layer's chain opens from its
// outermost Parent, objects under the same layer share one level, and a
// change of layer closes every level and reopens the new chain.
TEST_F(PageWriteTest, OptionalContentParentChains) {
    const std::string a = "\n0 0 m\n1 0 l\n1 1 l\n0 1 l\nh\nf";
    const std::string b = "\n2 2 m\n3 2 l\n3 3 l\n2 3 l\nh\nf";
    const TextCase cases[] = {
        {"nested: one BDC per layer of the chain",
         "/OC /oc1 BDC /OC /oc2 BDC 0 0 1 1 re f 2 2 1 1 re f EMC EMC", nullptr, nullptr},
        {"outer then inner then none",
         "/OC /oc1 BDC 0 0 1 1 re f /OC /oc2 BDC 2 2 1 1 re f EMC EMC "
         "0 0 1 1 re f",
         nullptr, nullptr},
    };
    const std::string expected[] = {
        "\n0 Tr\n/OC /oc1 BDC\n\n/OC /oc2 BDC\n" + a + b + "\nEMC\n\nEMC\n",
        "\n0 Tr\n/OC /oc1 BDC\n" + a + "\nEMC\n\n/OC /oc1 BDC\n\n/OC /oc2 BDC\n" + b +
            "\nEMC\n\nEMC\n" + a,
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].what);
        DPPage* page = Parse(cases[i].content, "/Properties << /oc1 5 0 R /oc2 6 0 R >>",
                             {"<< /Type /OCG /Name (Outer) >>", "<< /Type /OCG /Name (Inner) >>"});
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(Write(page), expected[i]);
    }
}

// A form regenerated by one save is drawn as it was by the next: in page
// space when its stream was written there, in its own space when it keeps
// its patterns' space.
TEST_F(MadePageTest, RegeneratedFormsDrawTheSameOnTheNextSave) {
    const struct {
        const char* what;
        const char* resources;
        const char* content;
    } cases[] = {
        {"page space", "<< >>", "1 0 0 rg 0 0 60 60 re f"},
        {"own space", "<< /Pattern << /P1 6 0 R >> >>", "/Pattern cs /P1 scn 0 0 60 60 re f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PdfBuild b = FormPage();
        b.objects[5] = PdfBuild::stream(
            std::string("/Type /XObject /Subtype /Form /BBox [0 0 150 150] /Matrix [1 0 0 1 5 5] "
                        "/Group << /S /Transparency >> /Resources ") +
                c.resources,
            c.content);
        b.objects[6] = PdfBuild::stream(
            "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
            "/Resources << >>",
            "1 0 0 rg 0 0 5 5 re f 0 0 1 rg 5 5 5 5 re f");
        DPDOC* d = Open(b.classic(), "twice.pdf");
        ASSERT_NE(d, nullptr);
        DPPage* page = dpDocGetPage(d, 0);
        ASSERT_EQ(dpPageParse(page), 0);
        dpPageSetFormsChanged(page, 1);
        const std::string outs[] = {at("first.pdf"), at("second.pdf")};
        for (const std::string& out : outs) {
            dpPageSetModified(page);
            EXPECT_EQ(dpDocSerialise(out.c_str(), d, 0, 0, 0, 0, nullptr, 0), 0) << kvnErrorText();
        }
        dpPageFree(page);
        for (const std::string& out : outs) {
            SCOPED_TRACE(out);
            ExpectSameRendering(at("twice.pdf"), out);
        }
    }
}

// A save of the edited page fails: the target keeps its old bytes and the
// page its stored Contents (object 4).
void ExpectSaveFailsAndKeepsTarget(DPDOC* doc, DPPage* page, const std::string& target) {
    dpPageSetModified(page);
    writeTextFile(target, "old bytes");
    EXPECT_NE(dpDocSerialise(target.c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(readTextFile(target), "old bytes");
    DPObj* contents = dpDictGet(page->pageDict, "Contents", DP_REF);
    ASSERT_NE(contents, nullptr);
    EXPECT_EQ(contents->u.id, dpObjIdMake(4, 0));
}

// A page whose stream cannot be written fails the save, and the target
// stays as it was.
TEST_F(PageWriteTest, FailedPageWriteLeavesTheTarget) {
    DPPage* page = Parse("0 0 10 10 re f");
    ASSERT_NE(page, nullptr);
    dpVisObjAsPath(page->listRoot.next)->paintOp = 99;  // no operator paints it
    ExpectSaveFailsAndKeepsTarget(doc, page, at("target.pdf"));
}

// ---------------------------------------------------------------------------
// Text

const char* const kHelvetica = "/Font << /F1 5 0 R >>";
const char* const kHelveticaObj = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// The text objects of the page's list in order.
std::vector<DPTextObj*> Texts(DPPage* page) {
    std::vector<DPTextObj*> v;
    for (DPVisObj* o = page->listRoot.next; o; o = o->next)
        if (o->kind == DP_VIS_TEXT) v.push_back(dpVisObjAsText(o));
    return v;
}

// The engine switches a case sets, put back after it.
struct TextSwitches {
    int styles = 0;
    int pdfa = 0;
    int exporting = 0;
};

// Exact operators of text runs (Helvetica: a b d 556, c x 500 units).
TEST_F(PageWriteTest, TextRunOperators) {
    struct Case {
        const char* what;
        const char* content;  // inside BT /F1 12 Tf 1 0 0 1 100 700 Tm ... ET
        std::function<void(DPPage*)> prepare;
        TextSwitches switches;
        const char* expected;
    };
    auto code = [](int index, int entry, uint16_t value) {
        return [=](DPPage* page) { Texts(page)[index]->chars->chars[entry].code = value; };
    };
    const Case cases[] = {
        {"three joinable objects",
         "(a) Tj (b) Tj (c) Tj",
         nullptr,
         {},
         "\n0 Tr\nBT\n/F1 1 Tf\n\n12 0 0 12 100 700 Tm\n[(abc)] TJ\nET\n"},
        {"a fourth in another fill colour",
         "(a) Tj (b) Tj (c) Tj 1 0 0 rg (d) Tj",
         nullptr,
         {},
         "\n0 Tr\nBT\n/F1 1 Tf\n\n12 0 0 12 100 700 Tm\n[(abc)] TJ\n1 0 0 rg\n12 0 0 12 "
         "119.344 700 Tm\n[(d)] TJ\nET\n"},
        {"equal gaps",
         "[(a) -100 (b) -100 (c)] TJ",
         nullptr,
         {},
         "\n0 Tr\nBT\n/F1 1 Tf\n\n12 0 0 12 100 700 Tm\n0.099999 Tc\n[(abc)] TJ\nET\n"},
        {"one wider gap",
         "[(a) -100 (b) -100 (c) -300 (d)] TJ",
         nullptr,
         {},
         "\n0 Tr\nBT\n/F1 1 Tf\n\n12 0 0 12 100 700 Tm\n0.099999 Tc\n[(abc) -200.01 (d)] TJ\nET\n"},
        {"every gap different",
         "0.6 Tc [(a) -100 (b) -200 (c) -300 (d)] TJ",
         nullptr,
         {},
         "\n0 Tr\nBT\n/F1 1 Tf\n\n12 0 0 12 100 700 Tm\n0.05 Tc\n[(a) -100.0 (b) -200.01 (c) "
         "-300.0 (d)] TJ\nET\n"},
        {"a lone placeholder", "(a) Tj", code(0, 0, DP_TEXT_SYNTHETIC_SPACE), {}, "\n0 Tr"},
        {"a lone placeholder with text-line styles",
         "(a) Tj",
         code(0, 0, DP_TEXT_SYNTHETIC_SPACE),
         {.styles = 1},
         "\n0 Tr/Space MP\n"},
        {"a leading placeholder",
         "(xab) Tj",
         code(0, 0, DP_TEXT_SYNTHETIC_SPACE),
         {},
         "\n0 Tr\nBT\n/F1 1 Tf\n\n12 0 0 12 106 700 Tm\n[(ab)] TJ\nET\n"},
        {"hidden text, then visible text",
         "(a) Tj 1 0 0 1 100 680 Tm (b) Tj",
         [](DPPage* page) { dpTextSetHidden(nullptr, Texts(page)[0], 1); },
         {},
         "\n0 Tr\nBT\n/F1 1 Tf\n\n3 Tr\n12 0 0 12 100 700 Tm\n[(a)] TJ\n0 Tr\n12 0 0 12 100 "
         "680 Tm\n[(b)] TJ\nET\n"},
        {"a locked group",
         "(a) Tj",
         [](DPPage* page) { Texts(page)[0]->locked = 1; },
         {},
         "\n0 Tr\n/VanduLock BMC\n\nBT\n/F1 1 Tf\n\n12 0 0 12 100 700 Tm\n[(a)] TJ\nET\n\nEMC\n"},
        {"a two-byte code in a simple font",
         "(a) Tj",
         code(0, 0, 0x0141),
         {},
         "\n0 Tr\nBT\n/F1 1 Tf\n\n12 0 0 12 100 700 Tm\n[<0141>] TJ\nET\n"},
        {"an adjustment beyond 32767 in PDF/A",
         "[(a) 70000 (b)] TJ",
         nullptr,
         {.pdfa = 1},
         "\n0 Tr\nBT\n/F1 1 Tf\n\n12 0 0 12 100 700 Tm\n[(a) 32767.0 32767.0 4466.0 (b)] "
         "TJ\nET\n"},
        {"exporting",
         "(a) Tj (b) Tj",
         nullptr,
         {.exporting = 1},
         "\n0 Tr\nBT\n/F1 1 Tf\n\n12 0 0 12 100 700 Tm\n[(a)] TJ\nET\n\nBT\n12 0 0 12 106.672 "
         "700 Tm\n[(b)] TJ\nET\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DPPage* page = Parse(std::string("BT /F1 12 Tf 1 0 0 1 100 700 Tm ") + c.content + " ET",
                             kHelvetica, {kHelveticaObj});
        ASSERT_NE(page, nullptr);
        if (c.prepare) c.prepare(page);
        int styles = dpGetDocStylesActive(), pdfa = dpGetPDFAMode();
        dpSetDocStylesActive(c.switches.styles);
        dpSetPDFAMode(c.switches.pdfa);
        doc->exporting = c.switches.exporting;
        std::string text = Write(page);
        dpSetDocStylesActive(styles);
        dpSetPDFAMode(pdfa);
        doc->exporting = 0;
        EXPECT_EQ(text, c.expected);
    }
}

// A line start reached through many moves is where the written decimals
// put it (a reader sums them in double): 700 - 20 x 6.546 is 569.08, not the
// 569.0796 a float sum gives; the same for Tm, cm and T* with leading.
TEST_F(PageWriteTest, LineStartsReachedByManyMovesKeepTheirDecimals) {
    std::string moves, lines;
    for (int i = 0; i < 20; i++) moves += "0 -6.546 Td ";
    for (int i = 0; i < 40; i++) lines += "T* ";
    const struct {
        std::string content;
        const char* tm;
    } cases[] = {
        {"BT /F1 12 Tf 1 0 0 1 100 700 Tm " + moves + "(a) Tj ET", "12 0 0 12 100 569.08 Tm"},
        {"BT /F1 12 Tf 12.1 TL 1 0 0 1 100.3 700 Tm " + lines + "(a) Tj ET",
         "12 0 0 12 100.3 216 Tm"},
        {"1 0 0 1 0.5 0.25 cm BT /F1 12 Tf 1 0 0 1 99.5 699.75 Tm " + moves + "(a) Tj ET",
         "12 0 0 12 100 569.08 Tm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        DPPage* page = Parse(c.content, kHelvetica, {kHelveticaObj});
        ASSERT_NE(page, nullptr);
        EXPECT_NE(Write(page).find(c.tm), std::string::npos) << Write(page);
    }
}

// The common spacing: the bucket a run's adjustments fall in most often, at
// least twice; the object's own spacing otherwise.
TEST_F(PageWriteTest, TextGapsInGlyphUnits) {
    DPPage* page =
        Parse("BT /F1 10 Tf 2 0 0 2 50 60 Tm [(a) -250 (b)] TJ ET", kHelvetica, {kHelveticaObj});
    ASSERT_NE(page, nullptr);
    std::vector<DPTextObj*> t = Texts(page);
    ASSERT_EQ(t.size(), 2u);
    DPMatrix inverse;
    ASSERT_EQ(calcInverseMatrix(&inverse, &t[0]->textMatrix), 0);
    const CharStringEntry& a = t[0]->chars->chars[0];
    const CharStringEntry& b = t[1]->chars->chars[0];
    double spacing = -1;
    // 250 thousandths of the 20-unit text space, in glyph units.
    EXPECT_NEAR(computeTcHorizontal(t[0], 0, &spacing, &inverse, b.x0, b.y0, a.x1, a.y1), 250,
                0.01);
    EXPECT_EQ(spacing, 0);
    EXPECT_NEAR(computeTcVertical(t[0], 0, &spacing, &inverse, b.x0, b.y0, a.x1, a.y1), 0, 0.01);
}

// A font that cannot be given a resource name fails the page's rewrite:
// the save fails, the target stays, the page keeps its streams.
TEST_F(PageWriteTest, TextFontWithoutResourceNameFailsTheSave) {
    DPPage* page = Parse("BT /F1 12 Tf 100 700 Td (a) Tj ET", kHelvetica, {kHelveticaObj});
    ASSERT_NE(page, nullptr);
    Texts(page)[0]->font->dict = nullptr;  // nothing left to name
    ExpectSaveFailsAndKeepsTarget(doc, page, at("target.pdf"));
}

// With text-line styles a page holding text is no longer kept as stored:
// its text is regenerated, and a galley's text carries its marks.
TEST_F(PageWriteTest, TextLineStylesRegenerateThePage) {
    DPPage* page = Parse("BT /F1 12 Tf 100 700 Td (a) Tj ET", kHelvetica, {kHelveticaObj});
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(dpPageStreamKeepReason(page), nullptr);
    int styles = dpGetDocStylesActive();
    dpSetDocStylesActive(1);
    EXPECT_EQ(dpPageStreamKeepReason(page), nullptr);
    dpPageSetModified(page);
    int rc = dpPageStreamModify(page, 0);
    dpSetDocStylesActive(styles);
    ASSERT_EQ(rc, 0) << kvnErrorText();
    DPObj* contents = dpDictRawValue(page->pageDict, "Contents");
    ASSERT_NE(contents, nullptr);
    EXPECT_EQ(contents->type, DP_REF);
    EXPECT_NE(dpObjIdNumber(contents->u.id), 4u);  // a new stream, not the stored one
}

// A page of text in every form the writer meets, regenerated: it renders
// pixel for pixel as its source and reads as the same text.
TEST_F(MadePageTest, RegeneratedTextRendersAsItsSource) {
    const std::string content =
        // Type 3 glyphs in a 0.01 glyph space, with a TJ gap.
        "BT /T3 12 Tf 40 740 Td (abab) Tj [(a) -300 (b)] TJ ET\n"
        // Vertical CID text.
        "BT /V 20 Tf 560 760 Td <00410042> Tj ET\n"
        // Render modes 0 to 6, each under its own q.
        "q 1 w 1 0 0 RG 0 0 1 rg BT /F1 20 Tf 40 700 Td (Mode0) Tj 1 Tr 0 -24 Td (Mode1) Tj "
        "2 Tr 0 -24 Td (Mode2) Tj 3 Tr 0 -24 Td (Mode3) Tj ET Q\n"
        "q 1 0 0 RG 0 0 1 rg BT 4 Tr /F1 20 Tf 200 700 Td (Mode4) Tj ET Q\n"
        "q 1 0 0 RG 0 0 1 rg BT 5 Tr /F1 20 Tf 200 676 Td (Mode5) Tj ET Q\n"
        "q 1 0 0 RG 0 0 1 rg BT 6 Tr /F1 20 Tf 200 652 Td (Mode6) Tj ET Q\n"
        // Clip text, then a path painted in that clip.
        "q BT 7 Tr /F1 40 Tf 320 640 Td (CLIP) Tj ET 0 0.6 0 rg 300 620 200 80 re f Q\n"
        // Rise, horizontal scaling, character and word spacing.
        "BT /F1 14 Tf 40 560 Td 5 Ts (raised) Tj 0 Ts ( base) Tj ET\n"
        "BT /F1 14 Tf 150 Tz 40 530 Td (wide text) Tj 100 Tz ET\n"
        "BT /F1 14 Tf 1 Tc 6 Tw 40 500 Td (spaced out words) Tj 0 Tc 0 Tw ET\n"
        "BT /F1 14 Tf 40 470 Td [(Kern) -120 (ing) 80 (here)] TJ ET\n"
        // Text in a form and in a clip group.
        "q 1 0 0 1 40 400 cm /Fm1 Do Q\n"
        "q 40 330 120 20 re W n BT /F1 24 Tf 30 332 Td (clipped words) Tj ET Q\n";
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R /Resources << "
        "/Font << /F1 5 0 R /T3 6 0 R /V 9 0 R >> /XObject << /Fm1 12 0 R >> >> >>";
    b.objects[4] = PdfBuild::stream("", content);
    b.objects[5] = kHelveticaObj;
    b.objects[6] =
        "<< /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FontBBox [0 0 100 100] "
        "/CharProcs << /a 7 0 R /b 8 0 R >> /Encoding << /Type /Encoding /Differences [97 /a /b] "
        ">> /FirstChar 97 /LastChar 98 /Widths [100 80] /Resources << >> "
        "/ToUnicode 13 0 R >>";
    b.objects[7] = PdfBuild::stream("", "100 0 0 0 90 90 d1 0 0 90 90 re f");
    b.objects[8] = PdfBuild::stream("", "80 0 0 0 70 70 d1 0 0 70 30 re f 0 40 70 30 re f");
    b.objects[9] =
        "<< /Type /Font /Subtype /Type0 /BaseFont /Helvetica /Encoding /Identity-V "
        "/DescendantFonts [10 0 R] /ToUnicode 11 0 R >>";
    b.objects[10] =
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Helvetica /CIDSystemInfo << /Registry "
        "(Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 /W2 [] >>";
    const char* cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /U def "
        "1 begincodespacerange <0000> <FFFF> endcodespacerange 2 beginbfchar <0041> <0041> "
        "<0042> <0042> endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
    b.objects[11] = PdfBuild::stream("", cmap);
    b.objects[12] = PdfBuild::stream(
        "/Type /XObject /Subtype /Form /BBox [0 0 300 60] /Resources << /Font << /F1 5 0 R >> "
        ">>",
        "0.5 g BT /F1 16 Tf 5 10 Td (text in a form) Tj ET");
    b.objects[13] = PdfBuild::stream(
        "",
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def "
        "1 begincodespacerange <00> <FF> endcodespacerange 2 beginbfchar <61> <0061> <62> "
        "<0062> endbfchar endcmap CMapName currentdict /CMap defineresource pop end end");
    for (bool forms : {false, true}) {
        SCOPED_TRACE(forms ? "forms changed" : "forms unchanged");
        std::string name = forms ? "text-forms.pdf" : "text.pdf";
        std::string out = Rewrite(b.classic(), name, forms);
        ExpectSameRendering(at(name), out);
        ProcResult a = pdfToText(at(name));
        ProcResult r = pdfToText(out);
        EXPECT_NE(a.out.find("spaced out words"), std::string::npos) << a.out << a.err;
        EXPECT_EQ(a.out, r.out);
    }
}

// Forms without Resources of their own draw their text with the page's
// fonts; a regenerated page keeps that text and those fonts, a nested form
// too.
TEST_F(MadePageTest, TextInFormsWithoutResourcesKeepsItsFonts) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 4 0 R /Resources << "
        "/Font << /F1 5 0 R /F2 8 0 R >> /XObject << /Fm1 6 0 R /Fm2 7 0 R >> >> >>";
    b.objects[4] = PdfBuild::stream("",
                                    "BT /F1 12 Tf 20 350 Td (page text) Tj ET "
                                    "q 1 0 0 1 20 200 cm /Fm1 Do Q");
    b.objects[5] = kHelveticaObj;
    b.objects[6] = PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [0 0 300 100]",
                                    "BT /F1 14 Tf 0 50 Td (outer form) Tj ET /Fm2 Do");
    b.objects[7] = PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [0 0 300 40]",
                                    "BT /F2 10 Tf 0 10 Td (nested form) Tj ET");
    b.objects[8] = "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>";
    for (bool forms : {false, true}) {
        SCOPED_TRACE(forms ? "forms changed" : "forms unchanged");
        std::string name = forms ? "bare-forms.pdf" : "bare.pdf";
        std::string out = Rewrite(b.classic(), name, forms);
        ProcResult a = pdfToText(at(name));
        ProcResult r = pdfToText(out);
        EXPECT_NE(r.out.find("nested form"), std::string::npos) << r.out << r.err;
        EXPECT_EQ(a.out, r.out);
        ProcResult fa = pdfFonts(at(name));
        ProcResult fr = pdfFonts(out);
        EXPECT_EQ(fr.status, 0);
        EXPECT_NE(fr.out.find("Courier"), std::string::npos) << fr.out;
        EXPECT_NE(fr.out.find("Helvetica"), std::string::npos) << fr.out;
        ExpectSameRendering(at(name), out);
    }
}

}  // namespace
