// The picture style: defaults, both loaders, setters, the file extension
// and the output size and resolution of a picture under each scale mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "global/core/kvnerror.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpic.h"
#include "runway2/pictures/kvnpicstyle.h"
#include "tests/runway2/runwaytest.h"

namespace {

// Checks what the two loaders and the setters store in a picture style, and what extension, output
// size and resolution follow from it. SetUp builds the runway first and then a style with its
// defaults, so each test starts from the same values. Loader tests turn text into preferences with
// Prefs, load them into the shared `style` member and compare fields and return code. TearDown
// frees whatever `style` points to before the runway goes, so a test that replaces the style must
// leave a live one in the member.
class PicStyleTest : public RunwayTest {
protected:
    PicStyle* style = nullptr;

    void SetUp() override {
        RunwayTest::SetUp();
        style = kvnPicStyleCreate();
        ASSERT_NE(style, nullptr);
    }
    void TearDown() override {
        kvnPicStyleFree(style);
        RunwayTest::TearDown();
    }

    // Copies the converted text into a std::string and frees the allocated buffer, so callers own
    // nothing. A null conversion comes back as "", which makes null and empty text look the same
    // in these checks.
    static std::string Text(const ichar* s) {
        char* c = istrtocAlloc(s);
        std::string out = c ? c : "";
        free(c);
        return out;
    }
};

TEST_F(PicStyleTest, DefaultsAreThoseOfAJpegInRgb) {
    // JPEG's bit 0x1 plus 0x3000, the value that loading "jpg" also gives. Loading a section
    // without a file format gives plain 0x1 instead, as the next test shows.
    EXPECT_EQ(style->format, 0x3001u);
    EXPECT_EQ(style->colourFormat, 4);
    EXPECT_EQ(style->quality, 85);
    EXPECT_EQ(style->aliasLimit, 60);
    EXPECT_EQ(style->greekLimit, 4);
    EXPECT_EQ(style->minPixelWidth, 2);
    EXPECT_EQ(style->minPixelHeight, 2);
    EXPECT_EQ(style->scaleMode, KVN_PIC_SCALE_NONE);
    EXPECT_EQ(Text(style->comment), "Taken from page [PAGENUM] of [TITLE]");
    EXPECT_EQ(Text(style->copyright), "[AUTHOR]");
    EXPECT_STREQ(kvnPicStyleGetCMYKProfile(style), "");
    EXPECT_EQ(style->openStream, nullptr);
    EXPECT_STREQ(kvnPicGetExtension(style), "jpeg");
}

TEST_F(PicStyleTest, LoadingReadsTheImageStyleSection) {
    struct Case {
        const char* name;
        const char* section;
        int rc;
        uint32_t format;
        int32_t colour;
    };
    // Formats combine as bits: PNG 0x10 and BMP 0x20 give 0x30, and "tiffm" adds 0x400000 to
    // TIFF's 0x4. The last row ends with 0x10 although the load fails, so the file format is
    // already stored when the scale mode is refused.
    const Case cases[] = {
        {"tiffm is TIFF and multi-page", "File Format =tiffm;\n", 0, 0x400004, 4},
        {"jpg adds the conversions", "File Format =jpg;\n", 0, 0x3001, 4},
        {"png and bmp", "File Format =PNG BMP;\n", 0, 0x30, 4},
        {"no file format: JPEG", "Image Quality =50;\n", 0, 0x1, 4},
        {"gray", "File Format =png;\nColor Format =gray;\n", 0, 0x10, 3},
        {"Gray", "File Format =png;\nColor Format =Gray;\n", 0, 0x10, 3},
        {"Grey", "File Format =png;\nColor Format =Grey;\n", 0, 0x10, 3},
        {"Dither", "File Format =png;\nColor Format =dither;\n", 0, 0x10, 2},
        {"unknown colour: recorded, loading goes on", "Color Format =sepia;\nFile Format =bmp;\n",
         0, 0x20, -1},
        {"unknown file format stops", "File Format =gif;\n", KVN_ERR_UNEXPECTED_FORMAT, 0x1, 4},
        {"unknown scale mode stops", "File Format =png;\nScale Mode =Huge;\n", KVN_ERR_SYNTAX, 0x10,
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh style for each row keeps one row's format or colour from showing up in the next.
        kvnPicStyleFree(style);
        style = kvnPicStyleCreate();
        kvnErrorClear();  // each case starts clean
        KVNPrefs* prefs = Prefs(std::string("[IMAGE STYLE]\n") + c.section);
        EXPECT_EQ(kvnPicStyleLoad(runway, style, prefs), c.rc) << kvnErrorText();
        EXPECT_EQ(style->format, c.format);
        EXPECT_EQ(style->colourFormat, c.colour);
        // An unknown colour does not change the return code, which stays 0; it shows only as -1 in
        // the field and in the error code. That is why the error has to be cleared before the
        // load.
        if (c.colour == -1) {
            EXPECT_EQ(kvnErrorCode(), KVN_ERR_UNEXPECTED_FORMAT);
        }
    }
}

TEST_F(PicStyleTest, LoadingTakesTemplatesScalesAndLimits) {
    KVNPrefs* prefs = Prefs(
        "[IMAGE STYLE]\nFile Format =png;\nImage Quality =0;\nComment =Page [PAGENUM];\n"
        "Copyright =(c) [AUTHOR];\nXScale =50;\nScale Mode =percent;\nGreek Limit =9;\n"
        "Min Pixel Width =7;\nCMYK Profile =profiles/x.icc;\n");
    ASSERT_EQ(kvnPicStyleLoad(runway, style, prefs), 0) << kvnErrorText();
    EXPECT_EQ(style->quality, 85);                      // 0 keeps it
    EXPECT_EQ(Text(style->comment), "Page [PAGENUM]");  // templates stay unexpanded
    EXPECT_EQ(Text(style->copyright), "(c) [AUTHOR]");
    EXPECT_EQ(style->xScale, 50);
    EXPECT_EQ(style->scaleMode, KVN_PIC_SCALE_PERCENT);
    EXPECT_EQ(style->greekLimit, 9);
    // The section names neither this limit nor the minimum height, so both keep their defaults
    // beside the neighbours that were set.
    EXPECT_EQ(style->aliasLimit, 60);
    EXPECT_EQ(style->minPixelWidth, 7);
    EXPECT_EQ(style->minPixelHeight, 2);
    EXPECT_STREQ(kvnPicStyleGetCMYKProfile(style), "profiles/x.icc");
}

TEST_F(PicStyleTest, PlainLoadingReadsEachFormatAsASwitch) {
    KVNPrefs* prefs = Prefs(
        "[IMAGE STYLE]\ntiff =true;\njpeg =false;\npng =1;\nbmp =no;\nScale Mode =Max;\n"
        "XScale =100;\n");
    ASSERT_EQ(kvnPicStyleLoadPrefs(style, prefs), 0) << kvnErrorText();
    // Comparing the whole value, not single bits, also shows that the switches replace the default
    // format instead of adding to it.
    EXPECT_EQ(style->format, uint32_t(KVN_PIC_TIFF | KVN_PIC_PNG));
    EXPECT_EQ(style->scaleMode, KVN_PIC_SCALE_MAX);
    EXPECT_EQ(style->xScale, 100);
    KVNPrefs* bad = Prefs("[IMAGE STYLE]\nScale Mode =Bigger;\n");
    EXPECT_EQ(kvnPicStyleLoadPrefs(style, bad), KVN_ERR_SYNTAX);
}

TEST_F(PicStyleTest, SettersAndTheExtension) {
    EXPECT_EQ(kvnPicStyleSetColourFormat(style, "CMYK"), 0);
    EXPECT_EQ(style->colourFormat, 5);
    // A refused name leaves the earlier 5 in place, unlike the loader, which records -1 for an
    // unknown colour. A null name or a null style is accepted and changes nothing.
    EXPECT_EQ(kvnPicStyleSetColourFormat(style, "Purple"), KVN_ERR_UNEXPECTED_FORMAT);
    EXPECT_EQ(style->colourFormat, 5);
    EXPECT_EQ(kvnPicStyleSetColourFormat(style, nullptr), 0);
    EXPECT_EQ(kvnPicStyleSetColourFormat(nullptr, "RGB"), 0);
    // The numeric setter stores the code even when it reports a range error, so an error here does
    // not mean that the old value was kept.
    EXPECT_EQ(kvnPicStyleSetColourCode(style, 6), KVN_ERR_RANGE);
    EXPECT_EQ(style->colourFormat, 6);
    EXPECT_EQ(kvnPicStyleSetColourCode(style, 1), 0);

    struct Case {
        uint32_t format;
        const char* extension;
    };
    // Where several bits are set, JPEG comes before TIFF (0x5) and PNG before BMP (0x30). No bit
    // at all falls back to "png".
    const Case cases[] = {{0x1, "jpeg"}, {0x5, "jpeg"}, {0x4, "tiff"}, {0x400004, "tiff"},
                          {0x20, "bmp"}, {0x30, "png"}, {0x10, "png"}, {0, "png"}};
    for (const Case& c : cases) {
        kvnPicStyleSetFormat(style, c.format);
        EXPECT_STREQ(kvnPicGetExtension(style), c.extension) << std::hex << c.format;
    }

    // A style object hands its picture style to the page layer.
    StyleObject* object = kvnStyleCreate(runway);
    ASSERT_NE(object, nullptr);
    kvnStyleSetPicStyle(object, style);
    EXPECT_EQ(kvnStyleGetPicStyle(object), style);
    kvnPicStyleSetScale(style, KVN_PIC_SCALE_PERCENT, 50, 25);
    float h = 0, v = 0;
    picStyleGetScale(object, &h, &v);
    EXPECT_EQ(h, 50);
    EXPECT_EQ(v, 25);
    kvnStyleFree(object);  // not its own: the style stays
    // Reading the style after the object is gone shows that the object only borrowed it. TearDown
    // still frees it, so an object that took ownership would cause a second free.
    EXPECT_EQ(style->scaleMode, KVN_PIC_SCALE_PERCENT);
}

TEST_F(PicStyleTest, OutputSizeFollowsTheScaleMode) {
    struct Case {
        const char* name;
        int32_t mode;
        float x, y;
        int32_t pixelWidth, pixelHeight, shownWidth, shownHeight;
        int32_t width, height, dpi;
    };
    // A scale of 0 follows the other one: Max 100 x 0 shrinks 400 to 100, a quarter, so 200
    // becomes 50. The expected dpi is the output width times 72 over the displayed width: 100 * 72
    // / 400 = 18, and for Rez 300 * 72 / 144 = 150.
    const Case cases[] = {
        {"None keeps the size", KVN_PIC_SCALE_NONE, 0, 0, 400, 200, 400, 200, 400, 200, 72},
        {"Max 100 x 0 on 400 x 200", KVN_PIC_SCALE_MAX, 100, 0, 400, 200, 400, 200, 100, 50, 18},
        {"Max 800 never enlarges", KVN_PIC_SCALE_MAX, 800, 0, 400, 200, 400, 200, 400, 200, 72},
        {"Percent 50 x 0 halves both", KVN_PIC_SCALE_PERCENT, 50, 0, 400, 200, 400, 200, 200, 100,
         36},
        {"Set 300 x 0 on 600 x 400", KVN_PIC_SCALE_SET, 300, 0, 600, 400, 600, 400, 300, 200, 36},
        {"Rez 150 on 300 dpi", KVN_PIC_SCALE_REZ, 150, 0, 600, 300, 144, 72, 300, 150, 150},
        {"both scales 0: as None", KVN_PIC_SCALE_SET, 0, 0, 600, 300, 144, 72, 600, 300, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A zeroed item on the stack is enough, since the calculation is given only pixel and
        // displayed sizes; it belongs to no page and needs no freeing.
        PicItem pic{};
        pic.item.kind = KVN_DITEM_PICTURE;
        pic.pixelWidth = c.pixelWidth;
        pic.pixelHeight = c.pixelHeight;
        pic.width = c.shownWidth;
        pic.height = c.shownHeight;
        kvnPicStyleSetScale(style, c.mode, c.x, c.y);
        int32_t width = 0, height = 0;
        float dpi = 72;
        EXPECT_EQ(picComputeResolution(style, &pic, &width, &height, &dpi), 0);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(int32_t(dpi), c.dpi);
    }
    // Without a displayed size the outputs stay as preset.
    PicItem empty{};
    int32_t width = 0, height = 0;
    float dpi = 72;
    EXPECT_EQ(picComputeResolution(style, &empty, &width, &height, &dpi), 0);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(dpi, 72);
}

}  // namespace
