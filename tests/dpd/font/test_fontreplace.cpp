// One font put in place of another in the pages' font resources, the font
// preview that dims what is not in the previewed font, and the text record
// made for measuring.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontreplace.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/text/dptextrender.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// The two fonts differ only in BaseFont. With the same subtype and encoding, every code reads the
// same in both, so a refusal in a case below comes from what that case changes.
const char* kArial =
    "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /Encoding /WinAnsiEncoding >>";
const char* kSans =
    "<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans /Encoding /WinAnsiEncoding >>";

// Two pages; `res3` and `res4` their Resources; objects 10 on as given.
std::string TwoPages(const std::string& res3, const std::string& res4,
                     const std::map<int, std::string>& extra) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources " + res3 + " >>";
    b.objects[4] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources " + res4 + " >>";
    // Runs after the fixed objects, so an entry numbered 1 to 4 in `extra` would overwrite the
    // catalogue, the page tree or a page.
    for (const auto& [n, text] : extra) b.objects[n] = text;
    return b.classic();
}

class FontReplaceTest : public DocFileTest {
protected:
    // The base class sets up first. The CMaps path is global state rather than part of a document,
    // so setting it once serves every document the test opens.
    void SetUp() override {
        DocFileTest::SetUp();
        dpSetCMapsPath(ZV_SOURCE_DIR "/resources/cmaps");
        kvnErrorClear();  // the names file beside the CMaps is not needed here
    }
    // Returns a page's font entry as written in the file. The steps down to the Font dictionary
    // follow references, so inline and shared Resources both work, but the last step takes the raw
    // value: the text is "20 0 R", not the font dictionary behind it. A missing entry gives
    // "(none)".
    std::string Entry(int pageObj, const char* key) {
        DPDict* page = dpObjAsDict(Get(uint32_t(pageObj)));
        DPDict* res = dpObjAsDict(dpDocDictValue(doc, page, "Resources"));
        DPDict* fonts = dpObjAsDict(dpDocDictValue(doc, res, "Font"));
        // The dumped text is heap memory that the caller must free, hence the copy into a string
        // first.
        char* text = dpObjDumpStr(dpDictRawValue(fonts, key));
        std::string s = text ? text : "(none)";
        free(text);
        return s;
    }
};

// Each case opens a fresh two-page document and replaces "Arial" in it. The cases also pin down
// what survives a failure: entries changed before a refusal stay changed, and a malformed entry
// such as `/F0 7` leaves the F1 beside it alone while the next page is still replaced.
TEST_F(FontReplaceTest, ResourcesReplaced) {
    struct Case {
        const char* name;
        std::string doc;
        int replacement;  // object of the replacing font
        int rc;
        // An object number is listed once for each entry changed, so one font reached through two
        // dictionaries gives {10, 10}, while a dictionary shared by both pages gives a single 10.
        std::vector<uint32_t> replaced;                            // object numbers, in order
        // The digit is the page's object number (3 or 4), not its index in the document.
        std::vector<std::pair<std::string, std::string>> entries;  // "page key" -> value
    } cases[] = {
        {"one shared resource dictionary: changed once",
         TwoPages("5 0 R", "5 0 R",
                  {{5, "<< /Font << /F1 10 0 R >> >>"}, {10, kArial}, {20, kSans}}),
         20,
         0,
         {10},
         {{"3 F1", "20 0 R"}, {"4 F1", "20 0 R"}}},
        {"one font object in two dictionaries: once per entry",
         TwoPages("<< /Font << /F1 10 0 R >> >>", "<< /Font << /F9 10 0 R /F2 11 0 R >> >>",
                  {{10, kArial},
                   {11, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"},
                   {20, kSans}}),
         20,
         0,
         {10, 10},
         {{"3 F1", "20 0 R"}, {"4 F9", "20 0 R"}, {"4 F2", "11 0 R"}}},
        {"names match after normalisation",
         TwoPages("<< /Font << /F1 10 0 R >> >>", "<< /Font << /F1 12 0 R >> >>",
                  {{10, kArial},
                   {12,
                    "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Arial "
                    "/Encoding /WinAnsiEncoding >>"},
                   {20, kSans}}),
         20,
         0,
         {10, 12},
         {{"3 F1", "20 0 R"}, {"4 F1", "20 0 R"}}},
        {"an encoding that reads otherwise is refused",
         TwoPages("<< /Font << /F1 10 0 R >> >>", "<< /Font << /F1 13 0 R >> >>",
                  {{10, kArial},
                   {13,
                    "<< /Type /Font /Subtype /TrueType /BaseFont /Arial "
                    "/Encoding /MacRomanEncoding >>"},
                   {20, kSans}}),
         20,
         35,
         {10},
         {{"3 F1", "20 0 R"}, {"4 F1", "13 0 R"}}},
        {"a composite font cannot stand for a simple one",
         TwoPages("<< /Font << /F1 10 0 R >> >>", "<< /Font << >> >>",
                  {{10, kArial},
                   {21,
                    "<< /Type /Font /Subtype /Type0 /BaseFont /LiberationSans /Encoding "
                    "/Identity-H /DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 "
                    "/BaseFont /LiberationSans /CIDSystemInfo << /Registry (Adobe) /Ordering "
                    "(Identity) /Supplement 0 >> >>] >>"}}),
         21,
         35,
         {},
         {{"3 F1", "10 0 R"}}},
        {"an unresolvable reference is left, the next page still walked",
         TwoPages("<< /Font << /F1 99 0 R >> >>", "<< /Font << /F1 10 0 R >> >>",
                  {{10, kArial}, {20, kSans}}),
         20,
         0,
         {10},
         {{"3 F1", "99 0 R"}, {"4 F1", "20 0 R"}}},
        {"a resource that is no dictionary: error at the end, later pages walked",
         TwoPages("<< /Font << /F0 7 /F1 10 0 R >> >>", "<< /Font << /F1 10 0 R >> >>",
                  {{10, kArial}, {20, kSans}}),
         20,
         35,
         {10},
         {{"3 F1", "10 0 R"}, {"4 F1", "20 0 R"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(Open(c.doc), nullptr) << kvnErrorText();
        // The replacing font is loaded again for each case because it must come from the document
        // just opened.
        DPFont* repl = dpFontLoadFromDict(doc, dpObjAsDict(Get(uint32_t(c.replacement))));
        ASSERT_NE(repl, nullptr) << kvnErrorText();
        KVNOwned<KVNBuff, kvnBufferFree> out(kvnBufferCreateX(__FILE__, __LINE__));
        kvnErrorClear();  // each case starts clean
        EXPECT_EQ(dpDocReplaceFont(doc, "Arial", repl, out.get()), c.rc) << kvnErrorText();
        // The filter goes by the wording of the case name. Of the cases that return 35, just the
        // one with "dictionary" in its name skips the message check, so renaming cases can change
        // what is tested.
        if (c.rc == 35 && std::string(c.name).find("dictionary") == std::string::npos) {
            EXPECT_NE(strstr(kvnErrorText(), "cannot replace Arial"), nullptr) << kvnErrorText();
        }
        const auto* ids = static_cast<const uint32_t*>(kvnBufferGetData(out.get()));
        std::vector<uint32_t> got;
        // The buffer holds packed 32-bit ids, four bytes each, with the object number above the
        // low ten bits: object 10 with zeros below is 10240, and 10240 >> 10 gives 10.
        for (size_t i = 0; i < kvnBufferGetLength(out.get()) / 4; i++) got.push_back(ids[i] >> 10);
        EXPECT_EQ(got, c.replaced);
        for (const auto& [where, value] : c.entries) {
            // Splits "4 F9" into page object 4 and key "F9". It reads one digit and skips one
            // space, so a page object number above 9 would not work.
            int page = where[0] - '0';
            EXPECT_EQ(Entry(page, where.substr(2).c_str()), value) << where;
        }
    }
}

TEST_F(FontReplaceTest, FontPreviewDimsOthers) {
    PdfBuild b = onePage();
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
        "/Resources << /Font << /F1 10 0 R /F2 11 0 R >> /XObject << /Im 12 0 R >> >> >>";
    // "Mine" and "Far" share Helvetica, so only position can tell them apart. "Mine", "Other" and
    // the image (10 to 50 both ways) lie inside the previewed square; "Far", at y 180, lies above
    // it. The fill is red so that a change to black shows.
    b.objects[4] =
        PdfBuild::stream("",
                         "q 0 0 100 100 re W f 1 0 0 rg BT /F1 12 Tf 20 50 Td (Mine) Tj ET "
                         "BT /F2 12 Tf 20 30 Td (Other) Tj ET Q "
                         "q 40 0 0 40 10 10 cm /Im Do Q BT /F1 12 Tf 20 180 Td (Far) Tj ET");
    b.objects[10] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    b.objects[11] = "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>";
    b.objects[12] = PdfBuild::stream(
        "/Type /XObject /Subtype /Image /Width 1 /Height 1 "
        "/ColorSpace /DeviceGray /BitsPerComponent 8",
        std::string(1, '\x80'));
    ASSERT_NE(Open(b.classic()), nullptr) << kvnErrorText();
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    // Placed after the null check, so the page is also released when a later ASSERT leaves the
    // test early.
    KVN_ON_EXIT { dpPageFree(page); };
    ASSERT_EQ(dpPageParse(page), 0) << kvnErrorText();
    int status = 0;
    DPVisObj* first = dpPageGetFirstVisual(page, &status);
    // The square from (0, 0) to (100, 100), with y growing upwards.
    DPRect area{100, 0, 0, 100};  // top, left, bottom, right
    dpVisListDimOtherFonts(page, "Helvetica", first, &area);
    int texts = 0, images = 0, clips = 0;
    for (DPVisObj* o = first; o; o = dpVisObjWalkNext(o)) {
        if (DPTextObj* t = dpVisObjAsText(o)) {
            texts++;
            char name[64] = {};
            dpFontGetName(t->font, name, sizeof name);
            std::string n = name;
            // Takes the lower edge whichever way up the box is stored. Only "Far" lies wholly
            // above 150; the other two lines have baselines at 50 and 30.
            if (std::min(o->bbox.top, o->bbox.bottom) > 150) {
                EXPECT_EQ(o->hidden, 1) << "text outside the area";
            } else if (n == "Helvetica") {
                EXPECT_EQ(o->hidden, 0);
                // Text rendering mode 0 is plain fill, held in the low four bits.
                EXPECT_EQ(t->renderMode & 0x0f, 0);
                EXPECT_EQ(t->fill->space, DP_CS_DEVICE_GRAY) << "red text drawn black";
                EXPECT_EQ(t->fill->count, 1);
                EXPECT_EQ(t->fill->comps[0], 0.0f);
            } else {
                EXPECT_EQ(o->hidden, 0);
                // Text in another font stays visible but faint, unlike text outside the area,
                // which is hidden.
                EXPECT_FLOAT_EQ(o->opacity, 0.2f) << n;
            }
        } else if (dpVisObjIsImage(o)) {
            images++;
            EXPECT_EQ(o->hidden, 1) << "an image in the area is hidden";
        } else if (dpVisObjIsClipPath(o)) {
            clips++;
            EXPECT_EQ(o->hidden, 0) << "a clipping path stays";
        }
    }
    // Exact counts keep the loop from passing when the walk finds nothing or skips an object.
    EXPECT_EQ(texts, 3);
    EXPECT_EQ(images, 1);
    EXPECT_GE(clips, 1);
}

TEST_F(FontReplaceTest, TextForMeasuring) {
    PdfBuild b = onePage();
    // The crop box differs from the media box on every side, so the box checks at the end show
    // which one was used: left 10 and top 220, not 0 and 300.
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /CropBox [10 20 110 220] >>";
    b.objects[10] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    ASSERT_NE(Open(b.classic()), nullptr) << kvnErrorText();
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    KVN_ON_EXIT { dpPageFree(page); };
    DPFont* f = dpFontLoadFromDict(doc, dpObjAsDict(Get(10)));
    DPTextObj t;
    // Stale values put in on purpose, so that the opacity of 0 checked below can only come from
    // the initialisation.
    t.opacity = 7;
    t.hScale = 50;
    dpTextInitForMeasure(page, &t, f, 14);
    EXPECT_EQ(t.kind, DP_VIS_TEXT);
    EXPECT_EQ(t.font, f);
    EXPECT_FLOAT_EQ(t.fontSize, 14);
    EXPECT_FLOAT_EQ(t.textSize, 14);
    // The font size is carried by the matrix scale as well as by the size fields, with no rotation
    // or skew.
    EXPECT_FLOAT_EQ(t.textMatrix.a, 14);
    EXPECT_FLOAT_EQ(t.textMatrix.d, 14);
    EXPECT_FLOAT_EQ(t.textMatrix.b, 0);
    // Black here is three RGB components, whereas the preview's black is a single grey one.
    EXPECT_EQ(t.fill->space, DP_CS_DEVICE_RGB);
    EXPECT_EQ(t.fill->count, 3);
    EXPECT_FLOAT_EQ(t.fill->comps[0], 0);
    EXPECT_FLOAT_EQ(t.opacity, 0) << "the record is cleared first";
    EXPECT_FLOAT_EQ(t.bbox.left, 10);
    EXPECT_FLOAT_EQ(t.bbox.top, 220);
}

}  // namespace
