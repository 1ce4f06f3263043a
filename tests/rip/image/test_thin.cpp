// Image thinning: one image of a page written alone (with the rest of the
// groups around it) over its own box at its own pixel width.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "global/core/kvnerror.h"
#include "rip/image/ripthin.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/rip/image/ripimagefiles.h"

namespace {

// A grey image of width x height samples all `value`.
std::string GreyImage(int32_t width, int32_t height, uint8_t value) {
    return PdfBuild::stream("/Type /XObject /Subtype /Image /Width " + std::to_string(width) +
                                " /Height " + std::to_string(height) +
                                " /ColorSpace /DeviceGray /BitsPerComponent 8",
                            std::string(size_t(width) * size_t(height), char(value)));
}

// One page of 200 x 200 with image /Im1 (object 5) and form /Fm1 (object 6).
std::string Page(const std::string& content, const std::string& image,
                 const std::string& formContent = "") {
    PdfBuild b = onePage();
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R"
        " /Resources << /XObject << /Im1 5 0 R /Fm1 6 0 R >> >> >>";
    b.objects[4] = PdfBuild::stream("", content);
    b.objects[5] = image;
    b.objects[6] = PdfBuild::stream(
        "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /XObject << /Im1 5 0 R "
        ">> >>",
        formContent);
    return b.classic();
}

// BMP output of a picture style: flag 0x20; colour kind 4.
constexpr uint32_t kBmp = 0x20, kPng = 0x10;

class RipThin : public DocFileTest {
protected:
    void SetUp() override {
        DocFileTest::SetUp();
        page = nullptr;
    }
    void TearDown() override {
        dpPageFree(page);
        DocFileTest::TearDown();
    }
    // The page's N-th image in paint order (1 first).
    DPVisObj* Image(const std::string& pdf, int n = 1) {
        if (!Open(pdf)) return nullptr;
        page = dpDocGetPage(doc, 0);
        int status = 0;
        DPVisObj* first = page ? dpPageGetFirstVisual(page, &status) : nullptr;
        for (DPVisObj* o = first; o; o = dpVisObjWalkNext(o))
            if (dpVisObjIsImage(o) && --n == 0) return o;
        return nullptr;
    }
    std::vector<DPVisObj*> Suppressed() {
        std::vector<DPVisObj*> out;
        int status = 0;
        for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o; o = dpVisObjWalkNext(o))
            if (dpVisObjIsSuppressed(o)) out.push_back(o);
        return out;
    }
    DPPage* page;
};

TEST_F(RipThin, ImageAloneOrWithItsGroup) {
    struct Case {
        const char* name;
        std::string content;
        std::string form;
        uint8_t left[3];   // the box's left quarter
        uint8_t right[3];  // its right quarter
    };
    const Case cases[] = {
        // Red over the whole page, the image, then blue over its right half:
        // only the image is drawn.
        {"on the page",
         "1 0 0 rg 0 0 200 200 re f q 100 0 0 50 50 50 cm /Im1 Do Q 0 0 1 rg "
         "100 0 100 200 re f",
         "",
         {0x60, 0x60, 0x60},
         {0x60, 0x60, 0x60}},
        // In a form with a blue square over the image's right half: the
        // form is drawn whole, the red page fill not.
        {"in a form group",
         "1 0 0 rg 0 0 200 200 re f q /Fm1 Do Q",
         "q 100 0 0 50 50 50 cm /Im1 Do Q 0 0 1 rg 100 0 100 200 re f",
         {0x60, 0x60, 0x60},
         {0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPVisObj* image = Image(Page(c.content, GreyImage(40, 20, 0x60), c.form));
        ASSERT_NE(image, nullptr);
        std::string out = at("thin.bmp");
        ASSERT_EQ(ripThinImages(page, image, out.c_str(), kBmp, 4), 0) << kvnErrorText();
        TestImage bmp;
        ASSERT_TRUE(ReadBmp24(readTextFile(out), &bmp));
        EXPECT_EQ(bmp.width, 40);
        EXPECT_EQ(bmp.height, 20);
        for (int32_t y = 0; y < bmp.height; y++) {
            EXPECT_EQ(0, memcmp(bmp.at(2, y), c.left, 3)) << "row " << y;
            EXPECT_EQ(0, memcmp(bmp.at(37, y), c.right, 3)) << "row " << y;
        }
        EXPECT_TRUE(Suppressed().empty());
        dpPageFree(page);
        page = nullptr;
    }
}

TEST_F(RipThin, OutputSizeFollowsThePixelWidthAndTheBox) {
    struct Case {
        const char* name;
        std::string cm;
        int32_t pixels;
        int32_t width, height;
        int grey;  // the image's grey in the middle of the output; -1: too thin to show
    };
    const Case cases[] = {
        // Twice as wide as high: 1,200 by 600, stating 72 dpi.
        {"1,200 pixels, box 2:1", "200 0 0 100 0 50", 1200, 1200, 600, 0x30},
        // A flat box is made one point high: 300 pixels over 100 pt give 3.
        {"flat box", "100 0 0 0.0004 50 50", 300, 300, 3, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPVisObj* image = Image(Page("q " + c.cm + " cm /Im1 Do Q", GreyImage(c.pixels, 2, 0x30)));
        ASSERT_NE(image, nullptr);
        std::string out = at("size.bmp");
        ASSERT_EQ(ripThinImages(page, image, out.c_str(), kBmp, 4), 0) << kvnErrorText();
        TestImage bmp;
        ASSERT_TRUE(ReadBmp24(readTextFile(out), &bmp));
        EXPECT_EQ(bmp.width, c.width);
        EXPECT_EQ(bmp.height, c.height);
        EXPECT_EQ(bmp.xPerMetre, 2834);  // 72 dpi at the BMP writer's 1417 / 36
        EXPECT_EQ(bmp.yPerMetre, 2834);
        if (c.grey >= 0) {
            EXPECT_EQ(bmp.at(c.width / 2, c.height / 2)[1], c.grey);
        }
        dpPageFree(page);
        page = nullptr;
    }
}

TEST_F(RipThin, FlagsPutBackAndRefusalsLeaveTheFile) {
    struct Case {
        const char* name;
        std::string cm;
        uint32_t flags;
        int32_t kind;
        int rc;
        const char* message;
        bool undecodable = false;  // DCT data that do not decode: the render fails
    };
    const Case cases[] = {
        {"renders", "100 0 0 50 50 50", kBmp, 4, 0, nullptr},
        {"render fails", "100 0 0 50 50 50", kBmp, 4, KVN_ERR_INVALID_IMAGE, nullptr, true},
        {"CMYK as PNG", "100 0 0 50 50 50", kPng, 5, KVN_ERR_INVALID_ARG,
         "CMYK images supported for Tiff output only"},
        {"zero-width box", "0 0 0 50 50 50", kBmp, 4, KVN_ERR_RANGE, "Image box has no width"},
        {"no format", "100 0 0 50 50 50", 0x400000, 4, KVN_ERR_UNEXPECTED_FORMAT,
         "Unknown image output format specified"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string samples =
            c.undecodable ? PdfBuild::stream(
                                "/Type /XObject /Subtype /Image /Width 8 /Height 4 /ColorSpace "
                                "/DeviceGray /BitsPerComponent 8 /Filter /DCTDecode",
                                "not a JPEG stream")
                          : GreyImage(8, 4, 0x80);
        DPVisObj* image = Image(Page(
            "1 0 0 rg 0 0 20 20 re f q " + c.cm + " cm /Im1 Do Q 0 g 150 150 20 20 re f", samples));
        ASSERT_NE(image, nullptr);
        // The caller had suppressed the first square.
        int status = 0;
        DPVisObj* square = dpPageGetFirstVisual(page, &status);
        ASSERT_NE(square, image);
        dpVisObjSetSuppressed(square, 1);
        std::string out = at("kept.bmp");
        writeTextFile(out, "an earlier file");
        EXPECT_EQ(ripThinImages(page, image, out.c_str(), c.flags, c.kind), c.rc);
        if (c.message) {
            EXPECT_STREQ(kvnErrorText(), c.message);
        }
        EXPECT_EQ(Suppressed(), std::vector<DPVisObj*>{square});
        // No temporary file is left beside it.
        for (auto& e : std::filesystem::directory_iterator(at("")))
            EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
        if (c.rc != 0) {
            EXPECT_EQ(readTextFile(out), "an earlier file");
        } else {
            EXPECT_EQ(readTextFile(out).substr(0, 2), "BM");
        }
        kvnErrorClear();  // the next case starts clean
        dpPageFree(page);
        page = nullptr;
    }
}

TEST_F(RipThin, EveryFormatWritesItsFile) {
    struct Case {
        uint32_t flags;
        int32_t kind;
        std::string magic;
    };
    const Case cases[] = {
        {0x10, 4, "\x89PNG"}, {0x1, 3, "\xFF\xD8\xFF"}, {0x4, 5, "II*"}, {0x20, 1, "BM"}};
    DPVisObj* image = Image(Page("q 100 0 0 50 50 50 cm /Im1 Do Q", GreyImage(8, 4, 0x80)));
    ASSERT_NE(image, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.magic);
        std::string out = at("any");
        unlink(out.c_str());
        ASSERT_EQ(ripThinImages(page, image, out.c_str(), c.flags, c.kind), 0) << kvnErrorText();
        EXPECT_EQ(readTextFile(out).substr(0, c.magic.size()), c.magic);
    }
}

}  // namespace
