// Picture macros over the pictures of a built page: numbers, colour space,
// depth, written size, resolution, extension, byte counts, layers, OPI data,
// and their failures out of scope and with wrong arguments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "dpd/content/image/dpimage.h"
#include "dpd/content/visual/dpvisual.h"
#include "global/core/kvnerror.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnproforma.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpic.h"
#include "runway2/pictures/kvnpicstyle.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/runway2/runwaytest.h"
#include "tests/testutil.h"

namespace {

// An image XObject of the size and format, its samples all zero.
std::string ZeroImage(int width, int height, const std::string& space, int bits,
                      const std::string& extra = "") {
    // Any colour space other than /DeviceRGB counts as one component, which fits the grey images
    // built here.
    const int components = space == "/DeviceRGB" ? 3 : 1;
    // Rows are padded to whole bytes: 101 pixels of 1 bit give (101 + 7) / 8 = 13 bytes, and 101
    // RGB pixels of 8 bits give 303.
    const size_t rowBytes = (size_t(width) * components * bits + 7) / 8;
    // The data is written as hexadecimal text, two digits for each byte, and the closing > marks
    // its end for ASCIIHexDecode.
    return PdfBuild::stream("/Type /XObject /Subtype /Image /Width " + std::to_string(width) +
                                " /Height " + std::to_string(height) + " /ColorSpace " + space +
                                " /BitsPerComponent " + std::to_string(bits) +
                                " /Filter /ASCIIHexDecode " + extra,
                            std::string(rowBytes * size_t(height) * 2, '0') + ">");
}

// Builds a one-page PDF with seven images, analyses it and keeps the resulting picture items by
// resource name. Tests expand templates through the Expand that takes a picture, which passes the
// style along, or through the inherited one, which names no picture. The using line is needed
// because the overload declared here would otherwise hide the inherited one.
class PictureMacroTest : public RunwayTest {
protected:
    KVNDoc* doc = nullptr;
    KVNPage* page = nullptr;
    StyleObject* style = nullptr;
    PicStyle* picStyle = nullptr;
    std::map<std::string, PicItem*> byTag;  // the page's pictures by resource name

    void SetUp() override {
        RunwayTest::SetUp();
        PdfBuild b;
        // Layer 8 is listed under OFF in the default configuration and layer 9 is not, so images
        // tied to 8 are hidden and those tied to 9 show.
        b.objects[1] =
            "<< /Type /Catalog /Pages 2 0 R"
            " /OCProperties << /OCGs [8 0 R 9 0 R] /D << /OFF [8 0 R] >> >> >>";
        b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
        b.objects[3] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 400] /Contents 4 0 R"
            " /Resources << /XObject << /RGB 10 0 R /Grey 11 0 R /Bit 12 0 R /Rez 13 0 R"
            " /Opi 14 0 R /Layer 15 0 R /Hidden 16 0 R >> >> >>";
        // The first and fourth numbers of each cm are the placed width and height in points. The
        // 101 x 2 images are placed at 101 x 2 points, one pixel to a point, which gives the 72x72
        // expected of RGB.
        b.objects[4] = PdfBuild::stream("",
                                        "q 101 0 0 2 10 10 cm /RGB Do Q\n"
                                        "q 101 0 0 2 10 40 cm /Grey Do Q\n"
                                        "q 101 0 0 2 10 70 cm /Bit Do Q\n"
                                        "q 144 0 0 72 200 10 cm /Rez Do Q\n"
                                        "q 20 0 0 20 400 10 cm /Opi Do Q\n"
                                        "q 20 0 0 20 400 50 cm /Layer Do Q\n"
                                        "q 20 0 0 20 400 90 cm /Hidden Do Q\n");
        b.objects[8] = "<< /Type /OCG /Name (hidden) >>";
        b.objects[9] = "<< /Type /OCG /Name (shown) >>";
        b.objects[10] = ZeroImage(101, 2, "/DeviceRGB", 8);
        b.objects[11] = ZeroImage(101, 2, "/DeviceGray", 8);
        b.objects[12] = ZeroImage(101, 2, "/DeviceGray", 1);
        b.objects[13] = ZeroImage(300, 150, "/DeviceGray", 1);
        // Two levels of escaping apply to the file name: C++ turns four backslashes into two, and
        // the PDF string turns those into one, leaving C:\pics\photo.tif.
        b.objects[14] = ZeroImage(2, 2, "/DeviceRGB", 8,
                                  "/OPI << /1.3 << /Type /OPI /Version 1.3 /F "
                                  "(C:\\\\pics\\\\photo.tif) /Size [640 480] >> "
                                  ">>");
        b.objects[15] = ZeroImage(2, 2, "/DeviceRGB", 8, "/OC 9 0 R");
        b.objects[16] = ZeroImage(2, 2, "/DeviceRGB", 8, "/OC 8 0 R");
        writeTextFile(at("pictures.pdf"), b.classic());
        doc = kvnDocCreate(runway, at("pictures.pdf").c_str(), KVN_DOC_FEATURES_DEFAULT);
        ASSERT_NE(doc, nullptr) << kvnErrorText();
        page = kvnDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr) << kvnErrorText();
        // The picture list read below is filled by the analysis, so this has to come before the
        // loop over page->pictures.
        ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
        style = kvnStyleCreate(runway);
        ASSERT_NE(style, nullptr);
        picStyle = kvnPicStyleCreate();
        ASSERT_NE(picStyle, nullptr);
        kvnStyleSetPicStyle(style, picStyle);
        // The names come from the IMAGE_TAG macro itself, expanded with the style made above, so
        // the style must exist before this loop runs.
        for (DItem* d = page->pictures; d; d = d->next)
            byTag[Expand(asPicture(d), "[IMAGE_TAG]")] = asPicture(d);
        // The map would merge pictures with equal names, so a size of 6 also shows that the six
        // names differ.
        ASSERT_EQ(byTag.size(), 6u);  // the hidden image makes none
    }
    // The style goes before the picture style it was given, and the page before the document it
    // came from.
    void TearDown() override {
        kvnStyleFree(style);
        kvnPicStyleFree(picStyle);
        kvnPageRelease(page);
        kvnDocFree(doc);
        RunwayTest::TearDown();
    }

    // The template expanded with the picture current; "<null>" on failure.
    std::string Expand(PicItem* pic, const std::string& text) {
        int length = 0;
        // The buffer returned is freed here after its text is copied out. A failed expansion
        // returns null, which free accepts.
        ichar* out = kvnPicExpandTemplateC(pic, style, text.c_str(), &length);
        std::string s = out ? Utf8(out) : "<null>";
        free(out);
        return s;
    }
    using RunwayTest::Expand;
};

TEST_F(PictureMacroTest, EachMacroDescribesTheCurrentPicture) {
    struct Case {
        const char* tag;
        const char* text;
        const char* want;
    };
    // NUM_BYTES is the row size times the height: 303 * 2 = 606 for RGB and 13 * 2 = 26 for the
    // 1-bit image. For Rez, 300 pixels over 144 points, or 2 inches, make 150 to the inch. A key
    // missing from the OPI data writes nothing, while OPINAME falls back on its argument when the
    // picture has no OPI data.
    const Case cases[] = {
        // Bytes of a row of the written width: 8-bit RGB, 8-bit grey, 1 bit.
        {"RGB", "[BYTES_PER_LINE] [NUM_BYTES] [PIC_DEPTH] [PIC_SPACE]", "303 606 8 DeviceRGB"},
        {"Grey", "[BYTES_PER_LINE] [NUM_BYTES] [PIC_DEPTH] [PIC_SPACE]", "101 202 8 DeviceGray"},
        {"Bit", "[BYTES_PER_LINE] [NUM_BYTES] [PIC_DEPTH]", "13 26 1"},
        // 300 x 150 pixels placed at 144 x 72 points.
        {"Rez", "[PIC_REZ] [PIX_WIDTH]x[PIX_HEIGHT]", "150x150 300x150"},
        {"RGB", "[PIC_REZ]", "72x72"},
        // OPI values in the engine's text form; the file name without folders.
        {"Opi", "[OPI Size]|[OPI Version]|[OPI Missing]|[OPINAME none]",
         "[ 640 480]|1.30||photo.tif"},
        {"RGB", "[OPI Size]|[OPINAME none]", "|none"},
        // Optional content: a layer that is on, and none at all.
        {"Layer", "[PICLAYER]/[PICLAYERVIS]", "shown/1"},
        {"RGB", "[PICLAYER]/[PICLAYERVIS]", "/1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " " + c.text);
        EXPECT_EQ(Expand(byTag.at(c.tag), c.text), c.want) << kvnErrorText();
    }
    // The numbers: document sequence, place in the sorted list, item number.
    for (auto& [tag, pic] : byTag) {
        SCOPED_TRACE(tag);
        char want[64];
        // The expected text is taken from the item's own fields, so the test fixes which field
        // each macro prints and the padding to two digits, not the numbering itself.
        snprintf(want, sizeof want, "%02d %02d %02d", pic->sequence, pic->number,
                 pic->entityNumber);
        EXPECT_EQ(Expand(pic, "[PIC_COUNT] [PIC_NUM] [PIC_DISP_NUM]"), want);
    }
    EXPECT_EQ(Expand(byTag.at("Rez"), "[PIC_NUM]").size(), 2u);
}

TEST_F(PictureMacroTest, AnImageInALayerThatIsOffIsNotVisible) {
    // The analysis lists no hidden image; an item made for it still tells.
    DPVisObj* hidden = nullptr;
    // The search goes through the engine's list of visible objects, which still contains the
    // hidden image although page->pictures does not.
    for (DPVisObj* o = dpPageGetVisListHead(page->enginePage); o; o = dpVisObjWalkNext(o))
        if (dpVisObjIsImage(o) && dpVisObjIsHidden(page->enginePage, o)) hidden = o;
    ASSERT_NE(hidden, nullptr);
    PicItem* pic = picCreateFromImage(page, hidden, 0);
    ASSERT_NE(pic, nullptr) << kvnErrorText();
    EXPECT_EQ(Expand(pic, "[PICLAYER]/[PICLAYERVIS]"), "hidden/0");
    // This item was made by the test and never joined the page's list, so the test frees it.
    picFree(pic);
}

TEST_F(PictureMacroTest, TheExtensionFollowsTheFirstFormatBit) {
    struct Case {
        uint32_t format;
        const char* want;
    };
    // Where two formats are set, one of them decides: JPEG over PNG, EPS over TIFF, TIFF over BMP.
    // The progressive flag alone names no format and gives an empty extension.
    const Case cases[] = {{KVN_PIC_PNG, ".png"},
                          {KVN_PIC_JPEG | KVN_PIC_PNG, ".jpg"},
                          {KVN_PIC_EPS | KVN_PIC_TIFF, ".eps"},
                          {KVN_PIC_TIFF | KVN_PIC_BMP, ".tif"},
                          {KVN_PIC_BMP, ".bmp"},
                          {KVN_PIC_PROGRESSIVE, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        picStyle->format = c.format;
        EXPECT_EQ(Expand(byTag.at("RGB"), "[PIC_EXT]"), c.want);
    }
}

TEST_F(PictureMacroTest, TheWrittenSizeFollowsThePictureStyle) {
    kvnPicStyleSetScale(picStyle, KVN_PIC_SCALE_PERCENT, 50, 50);
    // Half of 300 x 150 pixels. The style was attached in SetUp, so changing its scale is enough
    // for the next expansion to see it.
    EXPECT_EQ(Expand(byTag.at("Rez"), "[PIX_WIDTH]x[PIX_HEIGHT]"), "150x75");
    // Bytes count the written width: 51 RGB pixels.
    EXPECT_EQ(Expand(byTag.at("RGB"), "[BYTES_PER_LINE] [NUM_BYTES]"), "153 153");
    // A picture style without a displayed size writes 0.
    PicItem* pic = byTag.at("RGB");
    // The item belongs to the page, so its width is saved and put back once the zero case has been
    // checked.
    const int32_t width = pic->width;
    pic->width = 0;
    EXPECT_EQ(Expand(pic, "[PIX_WIDTH] [BYTES_PER_LINE] [NUM_BYTES]"), "0 0 0");
    pic->width = width;
}

TEST_F(PictureMacroTest, OutOfScopeAndWrongArguments) {
    // No picture current: the numbers write 00 and leave no error.
    EXPECT_EQ(Expand("[PIC_COUNT][PIC_NUM][PIC_DISP_NUM]"), "000000");
    EXPECT_EQ(kvnErrorCode(), 0);
    // Where each case is expanded: no active document; a current page with
    // no picture; the OPI picture current.
    enum Scope { kNoDoc, kNoPicture, kPicture };
    struct Case {
        Scope scope;
        const char* text;
        int code;
        // Null only where code is 0, since no message is compared in that case.
        const char* message;  // the whole message, or a part of it with a picture
    };
    const Case cases[] = {
        {kNoDoc, "[PIC_SPACE]", KVN_ERR_NOT_IN_SCOPE,
         "PIC_SPACE macro out of scope, no active document"},
        {kNoDoc, "[PIC_REZ]", KVN_ERR_NOT_IN_SCOPE,
         "PIC_REZ macro out of scope, no active document"},
        {kNoPicture, "[PIC_SPACE]", KVN_ERR_NOT_IN_SCOPE, "PIC_SPACE not in scope"},
        {kNoPicture, "[PIC_DEPTH]", KVN_ERR_NOT_IN_SCOPE,
         "PIC_DEPTH not in scope, no active picture"},
        {kNoPicture, "[PIX_HEIGHT]", KVN_ERR_NOT_IN_SCOPE, "PIX_HEIGHT"},
        {kNoPicture, "[OPINAME x]", KVN_ERR_NOT_IN_SCOPE, "OPINAME"},
        {kNoPicture, "[CAPTION]", KVN_ERR_NOT_IN_SCOPE, "CAPTION not in scope, no active picture"},
        {kNoPicture, "[PIC_NUM]", 0, nullptr},  // 00, and no error
        {kPicture, "[OPI a b]", KVN_ERR_SYNTAX, "key argument required for [OPI]"},
        {kPicture, "[OPINAME a b]", KVN_ERR_SYNTAX, "default argument required for [OPINAME]"},
        {kPicture, "[CAPTION sideways]", KVN_ERR_INVALID_ARG,
         "CAPTION requires left,right,top or bottom"},
        {kPicture, "[CAPTION top bottom]", KVN_ERR_TOO_MANY_ARGS,
         "Too many arguments for CAPTION macro"},
        {kPicture, "[OPI]", KVN_ERR_MISSING_ARGS, "Missing parameters"},
        {kPicture, "[PIC_REZ 2]", KVN_ERR_TOO_MANY_ARGS, "Too many arguments for macro"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        kvnErrorClear();  // each case starts clean
        if (c.scope == kPicture) {
            // The template output names the template around the macro's message.
            EXPECT_EQ(Expand(byTag.at("Opi"), c.text), "<null>");
            EXPECT_NE(std::string(kvnErrorText()).find(c.message), std::string::npos)
                << kvnErrorText();
        } else {
            // Inside this block `page` is this flag and hides the fixture's page pointer.
            const bool page = c.scope == kNoPicture;
            kvnRunwaySetDoc(runway, page ? doc : nullptr);
            kvnRunwaySetStyle(runway, page ? style : nullptr);
            // Set on the document directly: 0 makes its only page current and -1 leaves none, so
            // the kNoPicture cases have a document, a page and a style and lack just the picture.
            doc->currentPage = page ? 0 : -1;
            Expand(c.text);
            if (c.code) {
                EXPECT_STREQ(kvnErrorText(), c.message);
            }
            // Puts back the state SetUp left, so that each case sets up its own scope and the
            // runway no longer refers to the document when TearDown frees it.
            doc->currentPage = -1;
            kvnRunwaySetDoc(runway, nullptr);
            kvnRunwaySetStyle(runway, nullptr);
        }
        // Read after the scope has been undone, so the check also relies on those calls leaving
        // the error code alone.
        EXPECT_EQ(kvnErrorCode(), c.code);
    }
}

TEST_F(PictureMacroTest, CaptionInAFormatTakesAnyNumberOfCaptions) {
    // Here CAPTION stands in a format definition instead of a template, so it is read as an
    // element of the scheme and not expanded to text.
    KVNPrefs* prefs = Prefs("[PROFORMA:Figure]\nFormat =[Photo][CAPTION];\n");
    ASSERT_EQ(kvnProFormaLoad(runway, prefs), 0) << kvnErrorText();
    const int32_t id = kvnRunwayFindProForma(runway, "Figure");
    // 0 is a valid id, and a negative one means that no such name was found.
    ASSERT_GE(id, 0);
    const SchemeNode* scheme = kvnProFormaGetScheme(runway, id);
    ASSERT_NE(scheme, nullptr);
    EXPECT_EQ(scheme->entity, kvnRunwayFindEntity(runway, "Photo"));
    // The scheme is a linked list in the order of the format: Photo, then Caption with
    // KVN_REPEAT_ANY, then the end. The pointer is checked before the lines below read through it.
    ASSERT_NE(scheme->next, nullptr);
    EXPECT_EQ(scheme->next->entity, kvnRunwayFindEntity(runway, "Caption"));
    EXPECT_EQ(scheme->next->repeat, KVN_REPEAT_ANY);
    EXPECT_EQ(scheme->next->next, nullptr);
}

}  // namespace
