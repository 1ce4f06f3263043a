// Page boxes and rotation: reading with inheritance, defaults and clipping,
// setting, the default matrix and page scaling.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dpname.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// A document whose /Pages node carries `pagesExtra` and whose one page
// carries `pageExtra`.
PdfBuild pageWith(const std::string& pageExtra, const std::string& pagesExtra = "") {
    // Object 3 is the page, and a test that needs more objects numbers them from 4. The extras are
    // pasted into the dictionary text as they stand, so each must be complete key and value pairs.
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 " + pagesExtra + " >>";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R " + pageExtra + " >>";
    return b;
}

// Fixture for one-page documents. A test compares two views of a box: the rectangle in the loaded
// page record and, through Stored, the array in the page dictionary. A setter has to keep both in
// step.
class PageBoxTest : public DocFileTest {
protected:
    // The result is nullptr both when the document does not open and when page 0 does not load. A
    // test that expects a failure therefore checks the error code as well.
    DPPage* Load(const std::string& pageExtra, const std::string& pagesExtra = "") {
        if (!Open(pageWith(pageExtra, pagesExtra).classic())) return nullptr;
        return dpDocGetPage(doc, 0);
    }
    // The page dictionary's own box array, as [l b r t].
    std::vector<float> Stored(DPPage* page, const char* key) {
        // Elements are read through the real member without a look at their type, so this suits
        // arrays written by the box setters. An array parsed from whole numbers holds integers, as
        // the last test reads them. A missing key gives an empty vector.
        std::vector<float> out;
        DPObj* v = dpDictGet(page->pageDict, key, DP_ARRAY);
        for (int32_t i = 0; v && i < v->u.array->count; i++) out.push_back(v->u.array->vector[i].u.r);
        return out;
    }
};

// The order is that of a PDF box array: left, bottom, right, top. The brace initialisers of DPRect
// in this file run top, left, bottom, right instead.
void ExpectRect(const DPRect& r, float l, float b, float rt, float t) {
    EXPECT_FLOAT_EQ(r.left, l);
    EXPECT_FLOAT_EQ(r.bottom, b);
    EXPECT_FLOAT_EQ(r.right, rt);
    EXPECT_FLOAT_EQ(r.top, t);
}

// Boxes read at load time: inheritance, defaults and clipping.
TEST_F(PageBoxTest, BoxesAtLoad) {
    // Both expected boxes are left, bottom, right, top. A CropBox without a usable MediaBox serves
    // as both boxes, which the second row and the row with the empty [0 0 0 0] show. In the
    // clipping row, -50 is raised to 0 and 900 lowered to 800.
    struct Case {
        const char* page;
        const char* pages;
        float media[4];
        float crop[4];
    } cases[] = {
        {"", "", {0, 0, 612, 792}, {0, 0, 612, 792}},
        {"/CropBox [10 10 500 700]", "", {10, 10, 500, 700}, {10, 10, 500, 700}},
        {"", "/MediaBox [0 0 300 400]", {0, 0, 300, 400}, {0, 0, 300, 400}},
        // Written upside down: normalised.
        {"/MediaBox [600 800 0 0]", "", {0, 0, 600, 800}, {0, 0, 600, 800}},
        // Partly outside: clipped; wholly outside: the MediaBox.
        {"/MediaBox [0 0 600 800] /CropBox [-50 100 300 900]", "", {0, 0, 600, 800}, {0, 100, 300, 800}},
        {"/MediaBox [0 0 600 800] /CropBox [700 900 800 1000]", "", {0, 0, 600, 800}, {0, 0, 600, 800}},
        // A MediaBox of five numbers without CropBox gives the default.
        {"/MediaBox [0 0 1 2 3]", "", {0, 0, 612, 792}, {0, 0, 612, 792}},
        {"/MediaBox [0 0 0 0] /CropBox [5 5 50 50]", "", {5, 5, 50, 50}, {5, 5, 50, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " | " + c.pages);
        DPPage* page = Load(c.page, c.pages);
        ASSERT_NE(page, nullptr);
        DPRect media, crop;
        ExpectRect(*dpPageGetMediaBox(page, &media), c.media[0], c.media[1], c.media[2], c.media[3]);
        ExpectRect(*dpPageGetCropBox(page, &crop), c.crop[0], c.crop[1], c.crop[2], c.crop[3]);
    }
}

TEST_F(PageBoxTest, BoxesThatFailTheLoad) {
    // A box with the wrong number of elements is a syntax error; a value that is no array, or an
    // element that is no number, is a type error. The five-number MediaBox above is the contrast:
    // that page still loads.
    struct Case {
        const char* page;
        int code;
    } cases[] = {
        {"/MediaBox [0 0 600 800] /CropBox [0 0 1 2 3]", KVN_ERR_SYNTAX},
        {"/CropBox [0 0 100]", KVN_ERR_SYNTAX},
        {"/MediaBox [0 0 600 800] /CropBox 5", KVN_ERR_TYPE_CHECK},
        {"/MediaBox [0 0 600 800] /BleedBox [0 0 (a) 1]", KVN_ERR_TYPE_CHECK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(Load(c.page), nullptr);
        EXPECT_EQ(kvnErrorCode(), c.code);
    }
}

TEST_F(PageBoxTest, BleedAndTrimBoxes) {
    DPPage* page = Load("/MediaBox [0 0 600 800] /CropBox [10 10 590 790] /BleedBox [0 0 600 800]");
    ASSERT_NE(page, nullptr);
    DPRect bleed, trim;
    // The flags start at the opposite of what is expected, so the getters must write both the 1
    // and the 0.
    int32_t hasBleed = 0, hasTrim = 1;
    dpPageGetBleedBox(page, &bleed, &hasBleed);
    dpPageGetTrimBox(page, &trim, &hasTrim);
    EXPECT_EQ(hasBleed, 1);
    // The BleedBox covers the whole MediaBox but is cut to the CropBox.
    ExpectRect(bleed, 10, 10, 590, 790);
    EXPECT_EQ(hasTrim, 0);
    ExpectRect(trim, 10, 10, 590, 790);

    // Without a rectangle the TrimBox becomes the CropBox, in the record and
    // in the dictionary.
    DPRect small{100, 20, 20, 100};
    // The rectangle is 20 20 100 100. Setting it first gives the nullptr call something to
    // replace.
    EXPECT_EQ(dpPageSetTrimBox(page, &small), 0);
    EXPECT_EQ(dpPageSetTrimBox(page, nullptr), 0);
    dpPageGetTrimBox(page, &trim, nullptr);
    ExpectRect(trim, 10, 10, 590, 790);
    EXPECT_EQ(Stored(page, "TrimBox"), (std::vector<float>{10, 10, 590, 790}));
}

// Rotate is taken modulo 360; only non-multiples of 90 give code 0.
TEST_F(PageBoxTest, RotationCodes) {
    // The code is the number of quarter turns: -270 + 360 = 90 gives 1, and 450 - 360 = 90 gives 1
    // too. A real is rounded first, so 180.2 counts as 180.
    struct Case {
        const char* rotate;
        uint8_t code;
    } cases[] = {{"0", 0},    {"90", 1},    {"180", 2},  {"-180", 2}, {"270", 3},
                 {"-90", 3},  {"360", 0},   {"450", 1},  {"-270", 1}, {"45", 0},
                 {"90.0", 1}, {"-90.0", 3}, {"180.2", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotate);
        // The angle sits on the /Pages node, so each case also depends on inheritance.
        DPPage* page = Load("/MediaBox [0 0 600 800]", std::string("/Rotate ") + c.rotate);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(dpPageGetStoredRotation(page), c.code);
        DPPageRotation rot;
        dpPageGetRotation(page, &rot);
        EXPECT_EQ(rot.code, c.code);
        // An odd code is a quarter turn one way or the other, which swaps width and height.
        EXPECT_FLOAT_EQ(rot.width, c.code & 1 ? 800 : 600);
        EXPECT_FLOAT_EQ(rot.height, c.code & 1 ? 600 : 800);
        kvnErrorClear();  // loading may leave notes of services not built yet
        // This getter gives the angle as written, rounded but not reduced: 450 stays 450 and -90
        // stays -90.
        EXPECT_EQ(dpPageGetRotate(page), int32_t(std::lround(std::atof(c.rotate))));
        EXPECT_EQ(kvnErrorCode(), 0);  // a real angle leaves no error behind
    }
}

TEST_F(PageBoxTest, InheritedMediaBoxWithRotateMinus90) {
    DPPage* page = Load("", "/MediaBox [0 0 300 500] /Rotate -90");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(dpPageGetStoredRotation(page), 3);
    // One call gives both forms: the code 3 as its result and the written -90 through the pointer.
    int32_t degrees = 0;
    EXPECT_EQ(dpPageGetRotateCode(page, &degrees), 3);
    EXPECT_EQ(degrees, -90);
    DPPageRotation rot;
    dpPageGetRotation(page, &rot);
    EXPECT_FLOAT_EQ(rot.width, 500);
    EXPECT_FLOAT_EQ(rot.height, 300);
    EXPECT_EQ(rot.map, rotQuad270);
}

TEST_F(PageBoxTest, SetRotate) {
    DPPage* page = Load("/MediaBox [0 0 600 800]");
    ASSERT_NE(page, nullptr);
    // The angle is normalised before it is stored, so -90 becomes 270 in the dictionary. The
    // rotation record is renewed too, and the 600 by 800 page is now 800 wide.
    EXPECT_EQ(dpPageSetRotate(page, -90), 0);
    EXPECT_EQ(dpDictGet(page->pageDict, "Rotate", DP_INT)->u.i, 270);
    EXPECT_EQ(dpPageGetStoredRotation(page), 3);
    EXPECT_FLOAT_EQ(page->rotation->width, 800);

    // A refused angle must leave the dictionary and the record at the earlier 270.
    EXPECT_EQ(dpPageSetRotate(page, 45), KVN_ERR_RANGE);
    EXPECT_STREQ(kvnErrorText(), "Angle must be multiple of 90 degrees");
    EXPECT_EQ(dpDictGet(page->pageDict, "Rotate", DP_INT)->u.i, 270);
    EXPECT_EQ(dpPageGetStoredRotation(page), 3);
}

// A Rotate of the wrong type does not stop the load; the page counts as unrotated. The getter's 0
// looks like a real angle, and only the error code tells them apart.
TEST_F(PageBoxTest, RotateThatIsNoInteger) {
    DPPage* page = Load("/MediaBox [0 0 600 800] /Rotate /East");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(dpPageGetStoredRotation(page), 0);
    EXPECT_EQ(dpPageGetRotate(page), 0);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_TYPE_CHECK);
    EXPECT_STREQ(kvnErrorText(), "/Rotate should be integer");
}

// The default matrix puts the displayed page's lower-left corner on the
// origin and agrees with the rotation record, also for a MediaBox that does
// not start at 0,0.
TEST_F(PageBoxTest, DefaultMatrixFollowsTheRotationRecord) {
    for (int rotate : {0, 90, 180, 270}) {
        SCOPED_TRACE(rotate);
        DPPage* page = Load("/MediaBox [100 50 400 450] /Rotate " + std::to_string(rotate));
        ASSERT_NE(page, nullptr);
        DPMatrix m;
        dpPageGetDefaultMatrix(page, &m);
        for (DPPoint p : {DPPoint{100, 50}, DPPoint{400, 450}, DPPoint{130, 70}, DPPoint{250, 400}}) {
            // The rotation record works from the MediaBox corner, so 130,70 is passed as 30,20.
            // The matrix takes page coordinates directly and must contain that offset itself.
            DPPoint want{p.x - 100, p.y - 50};
            pageRotPoint(page->rotation, &want);
            EXPECT_NEAR(m.a * p.x + m.c * p.y + m.e, want.x, 1e-3);
            EXPECT_NEAR(m.b * p.x + m.d * p.y + m.f, want.y, 1e-3);
        }
    }
}

TEST_F(PageBoxTest, ScaleModes) {
    enum Mode { AboutCorner = 0, AboutCentre = 1, CutFromBottom = 2, Unknown = 7 };
    // About the centre, half of 600 by 800 is 300 by 400, leaving margins of 150 and 200. For the
    // cut at Rotate 90, the displayed height is the 600 of page width; half of it keeps x from 100
    // to 400. An unknown mode returns 0 and leaves the boxes' extent alone.
    struct Case {
        Mode mode;
        int rotate;
        const char* media;
        float sx, sy;
        float want[4];
    } cases[] = {
        {AboutCentre, 0, "[0 0 600 800]", 0.5f, 0.5f, {150, 200, 450, 600}},
        {AboutCorner, 0, "[10 10 110 210]", 2, 0.5f, {10, 10, 210, 110}},
        // Cut from the bottom as displayed: for Rotate 90 that is the right
        // side of the unrotated page, wherever the MediaBox starts.
        {CutFromBottom, 0, "[0 0 600 800]", 1, 0.5f, {0, 400, 600, 800}},
        {CutFromBottom, 90, "[100 100 700 900]", 1, 0.5f, {100, 100, 400, 900}},
        {CutFromBottom, 270, "[100 100 700 900]", 1, 0.5f, {400, 100, 700, 900}},
        {Unknown, 0, "[0 0 600 800]", 2, 2, {0, 0, 600, 800}},
    };
    for (const auto& c : cases) {
        // Mode and angle in one number: 2090 is mode 2 at 90 degrees.
        SCOPED_TRACE(c.mode * 1000 + c.rotate);
        DPPage* page = Load(std::string("/MediaBox ") + c.media + " /Rotate " + std::to_string(c.rotate));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(dpPageScale(page, nullptr, c.mode, page->rotation, 0, 0, c.sx, c.sy), 0);
        ExpectRect(page->mediaBox, c.want[0], c.want[1], c.want[2], c.want[3]);
        ExpectRect(page->cropBox, c.want[0], c.want[1], c.want[2], c.want[3]);
        EXPECT_EQ(Stored(page, "MediaBox"), (std::vector<float>{c.want[0], c.want[1], c.want[2], c.want[3]}));
        EXPECT_EQ(Stored(page, "TrimBox"), Stored(page, "CropBox"));
    }
}

// Mode 0 scales CropBox, BleedBox and TrimBox about the MediaBox's
// lower-left corner; an existing direct array is written in place.
TEST_F(PageBoxTest, ScaleAboutTheLowerLeftCorner) {
    DPPage* page = Load("/MediaBox [10 10 110 210] /CropBox [20 20 60 60] /TrimBox [30 30 50 50]");
    ASSERT_NE(page, nullptr);
    DPArray* cropArray = dpDictGet(page->pageDict, "CropBox", DP_ARRAY)->u.array;
    // Each edge keeps its scaled distance from the corner 10,10. For the CropBox, x runs from 10 +
    // 10 * 2 = 30 to 10 + 50 * 2 = 110, and y from 10 + 10 * 0.5 = 15 to 10 + 50 * 0.5 = 35.
    EXPECT_EQ(dpPageScale(page, nullptr, 0, nullptr, 0, 0, 2, 0.5f), 0);
    ExpectRect(page->cropBox, 30, 15, 110, 35);
    ExpectRect(page->trimBox, 50, 20, 90, 30);
    EXPECT_EQ(dpDictGet(page->pageDict, "CropBox", DP_ARRAY)->u.array, cropArray);
    EXPECT_EQ(Stored(page, "CropBox"), (std::vector<float>{30, 15, 110, 35}));
}

// Mode 1 keeps the BleedBox and TrimBox inside the new MediaBox.
TEST_F(PageBoxTest, CentreCropClipsBleedAndTrim) {
    DPPage* page = Load("/MediaBox [0 0 600 800] /BleedBox [0 0 600 800] /TrimBox [0 0 100 100]");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(dpPageScale(page, nullptr, 1, nullptr, 0, 0, 0.5f, 0.5f), 0);
    ExpectRect(page->bleedBox, 150, 200, 450, 600);
    // The TrimBox ends at 100,100 and the new MediaBox starts at 150,200. With nothing in common
    // it becomes empty; it does not fall back to the MediaBox as an outside CropBox does at load.
    EXPECT_TRUE(rectIsEmpty(&page->trimBox));
}

TEST_F(PageBoxTest, SetBoxes) {
    DPPage* page = Load("/MediaBox [0 0 600 800]");
    ASSERT_NE(page, nullptr);
    // Top, left, bottom, right: the box is 10 20 500 700.
    DPRect r{700, 10, 20, 500};
    EXPECT_EQ(dpPageSetBoxes(page, &r, 1), 0);
    ExpectRect(page->cropBox, 10, 20, 500, 700);
    ExpectRect(page->mediaBox, 10, 20, 500, 700);
    EXPECT_EQ(Stored(page, "MediaBox"), (std::vector<float>{10, 20, 500, 700}));
    EXPECT_EQ(Stored(page, "CropBox"), (std::vector<float>{10, 20, 500, 700}));

    DPRect all{100, 0, 0, 100};
    EXPECT_EQ(dpPageSetAllBoxes(page, &all), 0);
    for (const char* key : {"MediaBox", "CropBox", "BleedBox", "TrimBox"})
        EXPECT_EQ(Stored(page, key), (std::vector<float>{0, 0, 100, 100})) << key;
    // The dictionary now has a BleedBox entry, yet the record's flag stays 0.
    EXPECT_EQ(page->hasBleedBox, 0);
}

// A box array reached by reference may be shared: storing a box writes a
// new array instead of changing it.
TEST_F(PageBoxTest, StoreBoxLeavesSharedArrays) {
    PdfBuild b = pageWith("/MediaBox 4 0 R");
    b.objects[4] = "[0 0 600 800]";
    ASSERT_TRUE(Open(b.classic()));
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    DPRect r{100, 0, 0, 100};
    EXPECT_EQ(dpPageStoreBox(page, "MediaBox", &r), 0);
    DPObj* shared = Get(4);
    ASSERT_EQ(shared->type, DP_ARRAY);
    // Object 4 still holds its parsed integers, while the page's new array holds reals.
    EXPECT_EQ(shared->u.array->vector[2].u.i, 600);
    EXPECT_EQ(Stored(page, "MediaBox"), (std::vector<float>{0, 0, 100, 100}));
}

}  // namespace
