// The picture writers and the picture export: what each format makes of
// each kind of image (colour type, photometric, compression, palette,
// alpha), the resolution stated, the texts, failures that leave no file,
// names that document text could lead out of their folder, and the small
// helpers (suffixes, photometric codes, inverted rows).
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dpd/content/image/dpimage.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/image/kvnpng.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpic.h"
#include "runway2/pictures/kvnpicexport.h"
#include "runway2/pictures/kvnpicstyle.h"
#include "runway2/pictures/kvnpicwrite.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/runway2/runwaytest.h"
#include "tests/testutil.h"

namespace {

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char b[3];
    for (uint8_t v : bytes) {
        snprintf(b, sizeof b, "%02X", v);
        s += b;
    }
    return s;
}

// A one-page file drawing image XObject /Im0 (object 5) over a 72-point
// square, with further objects numbered from 6.
std::string ImagePdf(const std::string& dict, const std::string& data,
                     const std::vector<std::string>& more = {},
                     const std::string& resource = "/Im0") {
    PdfBuild b = onePage();
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R"
        " /Resources << /XObject << " +
        resource + " 5 0 R >> >> >>";
    b.objects[4] = PdfBuild::stream("", "q 72 0 0 72 10 10 cm " + resource + " Do Q");
    b.objects[5] = PdfBuild::stream("/Type /XObject /Subtype /Image " + dict, data);
    int n = 6;
    for (const std::string& o : more) b.objects[n++] = o;
    return b.classic();
}

// The chunks of a PNG file by type (the first of each).
struct PngFile {
    bool ok = false;
    int depth = -1, colourType = -1;
    uint32_t width = 0, height = 0, perMetre = 0;
    std::vector<std::string> texts;  // "key=value"
    std::vector<uint8_t> palette;
};

uint32_t Be32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
           uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
}

PngFile ReadPng(const std::string& path) {
    PngFile f;
    std::string s = readTextFile(path);
    if (s.size() < 33 || s.compare(1, 3, "PNG") != 0) return f;
    for (size_t at = 8; at + 8 <= s.size();) {
        uint32_t length = Be32(s, at);
        std::string type = s.substr(at + 4, 4);
        std::string body = s.substr(at + 8, length);
        if (type == "IHDR") {
            f.width = Be32(body, 0);
            f.height = Be32(body, 4);
            f.depth = uint8_t(body[8]);
            f.colourType = uint8_t(body[9]);
        } else if (type == "pHYs") {
            f.perMetre = Be32(body, 0);
        } else if (type == "tEXt") {
            size_t zero = body.find('\0');
            f.texts.push_back(body.substr(0, zero) + "=" + body.substr(zero + 1));
        } else if (type == "PLTE") {
            f.palette.assign(body.begin(), body.end());
        }
        at += 12 + length;
    }
    f.ok = true;
    return f;
}

// The decoded samples of a PNG file (palettes expanded), top row first.
std::vector<uint8_t> PngSamples(const std::string& path, const std::string& raw) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return {};
    KVNDecodedImage* image = kvnPNGFileDecompress(file, nullptr);
    if (!image) {
        fclose(file);
        return {};
    }
    int rc = kvnPNGWriteDataToFile(image, raw.c_str());
    kvnPNGImageFree(image, 1);
    if (rc != 0) return {};
    std::string bytes = readTextFile(raw);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

struct TiffFile {
    bool ok = false;
    int photometric = -1, compression = -1, samples = -1, bits = -1, extra = 0;
    int colourMapEntries = 0;
    uint16_t firstRed = 0;
};

TiffFile ReadTiff(const std::string& path) {
    TiffFile f;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return f;
    uint16_t v = 0, n = 0, *extra = nullptr, *red = nullptr, *green = nullptr, *blue = nullptr;
    if (TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &v)) f.photometric = v;
    if (TIFFGetField(t, TIFFTAG_COMPRESSION, &v)) f.compression = v;
    if (TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &v)) f.samples = v;
    if (TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &v)) f.bits = v;
    if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &n, &extra) && n == 1) f.extra = extra[0];
    if (TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue)) {
        f.colourMapEntries = 1 << f.bits;
        f.firstRed = red[0];
    }
    TIFFClose(t);
    f.ok = true;
    return f;
}

class PicWriteTest : public RunwayTest {
protected:
    KVNDoc* doc = nullptr;
    KVNPage* page = nullptr;

    void TearDown() override {
        kvnPageRelease(page);
        kvnDocFree(doc);
        RunwayTest::TearDown();
    }

    // Opens the file and answers the first image object of its page.
    DPVisObj* Load(const std::string& bytes) {
        kvnPageRelease(page);
        kvnDocFree(doc);
        page = nullptr;
        writeTextFile(at("in.pdf"), bytes);
        doc = kvnDocCreate(runway, at("in.pdf").c_str(), 0);
        if (!doc) return nullptr;
        page = kvnDocGetPage(doc, 0);
        if (!page) return nullptr;
        int status = 0;
        dpPageGetFirstVisual(page->enginePage, &status);
        int32_t count = 0;
        DPVisObj** images = dpPageGetImageArray(page->enginePage, &count, 1);
        DPVisObj* first = count ? images[0] : nullptr;
        free(images);
        return first;
    }

    int Extract(DPVisObj* image, const std::string& name, int32_t type, int noMask = 0,
                const char* title = "T") {
        kvnErrorClear();  // each export starts clean
        static const ichar kCopyright[] = {'(', 'c', ')', ' ', 'M', 'e', 0};
        return kvnImageExtract(page, image, at(name).c_str(), type, kCopyright, title, noMask, 0);
    }

    bool Exists(const std::string& name) { return std::filesystem::exists(at(name)); }
};

// Each kind of image in each format: the PNG colour type and depth, the TIFF
// photometric and compression, the BMP result; 14 where a format cannot
// hold the image, and then no file.
TEST_F(PicWriteTest, EachKindOfImageInEachFormat) {
    struct Case {
        const char* what;
        std::string dict;
        std::string data;
        int pngType, pngDepth;
        int tiffPhotometric, tiffCompression;  // -1: 14, no file
        int bmpResult;
    };
    const std::string rgb(4 * 2 * 3, '\x80');
    const Case cases[] = {
        {"RGB", "/Width 4 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8", rgb, 2, 8, 2,
         COMPRESSION_PACKBITS, 0},
        {"one-bit grey", "/Width 8 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 1",
         std::string("\x0F\xF0", 2), 0, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_PACKBITS, 0},
        {"CMYK", "/Width 2 /Height 2 /ColorSpace /DeviceCMYK /BitsPerComponent 8",
         std::string(16, '\x40'), 2, 8, PHOTOMETRIC_SEPARATED, COMPRESSION_PACKBITS, 0},
        {"Indexed RGB, 8 bits",
         "/Width 2 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 <FF000000FF00>] "
         "/BitsPerComponent 8",
         std::string("\x00\x01", 2), 3, 8, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS, 0},
        {"Indexed RGB, 4 bits",
         "/Width 2 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 <FF000000FF00>] "
         "/BitsPerComponent 4",
         std::string("\x01", 1), 2, 8, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS, 0},
        {"Indexed grey",
         "/Width 2 /Height 1 /ColorSpace [/Indexed /DeviceGray 1 <00FF>] /BitsPerComponent 8",
         std::string("\x00\x01", 2), 0, 8, -1, -1, KVN_ERR_UNEXPECTED_FORMAT},
        {"Indexed CMYK",
         "/Width 2 /Height 1 /ColorSpace [/Indexed /DeviceCMYK 1 <00000000FF000000>] "
         "/BitsPerComponent 8",
         std::string("\x00\x01", 2), 3, 8, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS, 0},
        {"Lab",
         "/Width 2 /Height 1 /ColorSpace [/Lab << /WhitePoint [0.95 1 1.09] >>] "
         "/BitsPerComponent 8",
         std::string("\x80\x80\x80\xFF\x80\x80", 6), 2, 8, PHOTOMETRIC_CIELAB, COMPRESSION_PACKBITS,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DPVisObj* image = Load(ImagePdf(c.dict, c.data));
        ASSERT_NE(image, nullptr) << kvnErrorText();
        ASSERT_EQ(Extract(image, "a.png", KVN_EXTRACT_PNG), 0) << kvnErrorText();
        PngFile png = ReadPng(at("a.png"));
        EXPECT_EQ(png.colourType, c.pngType);
        EXPECT_EQ(png.depth, c.pngDepth);
        const int tiff = Extract(image, "a.tiff", KVN_EXTRACT_TIFF);
        if (c.tiffPhotometric < 0) {
            EXPECT_EQ(tiff, KVN_ERR_UNEXPECTED_FORMAT);
            EXPECT_STREQ(kvnErrorText(), "Cannot output non-rgb paletted TIFF image");
            EXPECT_FALSE(Exists("a.tiff"));
        } else {
            ASSERT_EQ(tiff, 0) << kvnErrorText();
            TiffFile t = ReadTiff(at("a.tiff"));
            EXPECT_EQ(t.photometric, c.tiffPhotometric);
            EXPECT_EQ(t.compression, c.tiffCompression);
            if (t.photometric == PHOTOMETRIC_PALETTE) {
                // 2^bits entries, each byte shifted up by 8.
                EXPECT_EQ(t.colourMapEntries, 1 << t.bits);
                EXPECT_EQ(t.firstRed, 0xFF00);
            }
        }
        const int bmp = Extract(image, "a.bmp", KVN_EXTRACT_BMP);
        EXPECT_EQ(bmp, c.bmpResult) << kvnErrorText();
        EXPECT_EQ(Exists("a.bmp"), c.bmpResult == 0);
        std::filesystem::remove(at("a.png"));
        std::filesystem::remove(at("a.tiff"));
        std::filesystem::remove(at("a.bmp"));
    }
}

// Palette indices past the last entry take the last colour; a 4-bit palette
// image gives the same colours as RGB.
TEST_F(PicWriteTest, PaletteIndicesPastTheEndShowTheLastColour) {
    const std::string space = "[/Indexed /DeviceRGB 1 <FF000000FF00>]";
    for (int bits : {8, 4}) {
        SCOPED_TRACE(bits);
        const std::string data =
            bits == 8 ? std::string("\x00\x01\x05", 3) : std::string("\x01\x50", 2);
        DPVisObj* image = Load(ImagePdf("/Width 3 /Height 1 /ColorSpace " + space +
                                            " /BitsPerComponent " + std::to_string(bits),
                                        data));
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(Extract(image, "p.png", KVN_EXTRACT_PNG), 0) << kvnErrorText();
        EXPECT_EQ(Hex(PngSamples(at("p.png"), at("p.raw"))), "FF000000FF0000FF00");
    }
}

// A soft mask becomes the alpha channel unless the export leaves it out;
// TIFF declares it unassociated.
TEST_F(PicWriteTest, SoftMaskIsTheAlphaUnlessLeftOut) {
    DPVisObj* image = Load(
        ImagePdf("/Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 6 0 R",
                 std::string("\x10\x20\x30\x40\x50\x60", 6),
                 {PdfBuild::stream("/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace "
                                   "/DeviceGray /BitsPerComponent 8",
                                   std::string("\xFF\x33", 2))}));
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(Extract(image, "m.png", KVN_EXTRACT_PNG), 0) << kvnErrorText();
    EXPECT_EQ(ReadPng(at("m.png")).colourType, 6);
    ASSERT_EQ(Extract(image, "n.png", KVN_EXTRACT_PNG, 1), 0) << kvnErrorText();
    EXPECT_EQ(ReadPng(at("n.png")).colourType, 2);
    ASSERT_EQ(Extract(image, "m.tiff", KVN_EXTRACT_TIFF), 0) << kvnErrorText();
    TiffFile t = ReadTiff(at("m.tiff"));
    EXPECT_EQ(t.samples, 4);
    EXPECT_EQ(t.extra, EXTRASAMPLE_UNASSALPHA);
}

// The PNG states the image's resolution in pixels per metre, rounded (300
// dpi: 11811), and its six texts; the title's "[" are text, not macros.
TEST_F(PicWriteTest, PngStatesResolutionAndTexts) {
    // 300 pixels over 72 points: 300 dpi.
    DPVisObj* image =
        Load(ImagePdf("/Width 300 /Height 300 /ColorSpace /DeviceGray "
                      "/BitsPerComponent 8",
                      std::string(300 * 300, '\x7F')));
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(Extract(image, "r.png", KVN_EXTRACT_PNG, 0, "[AUTHOR] and [[x"), 0) << kvnErrorText();
    PngFile png = ReadPng(at("r.png"));
    EXPECT_EQ(png.width, 300u);
    EXPECT_EQ(png.perMetre, 11811u);
    ASSERT_EQ(png.texts.size(), 6u);
    EXPECT_EQ(png.texts[0], "Description=Taken from page 1 of [AUTHOR] and [[x");
    EXPECT_EQ(png.texts[1], "Copyright=(c) Me");
    EXPECT_EQ(png.texts[2], "Document Name=" + at("in.pdf"));
    EXPECT_EQ(png.texts[3], "Page Number=1");
    EXPECT_EQ(png.texts[4], "Software=Written using Vandu Technology");
    EXPECT_EQ(png.texts[5].rfind("Time=", 0), 0u);
}

// JPEG: CMYK becomes RGB, one-bit grey becomes 0 and 255, and the copyright
// comment comes before the free comment.
TEST_F(PicWriteTest, JpegConvertsAndCommentsInOrder) {
    DPVisObj* image =
        Load(ImagePdf("/Width 8 /Height 8 /ColorSpace /DeviceCMYK "
                      "/BitsPerComponent 8",
                      std::string(8 * 8 * 4, '\x20')));
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(Extract(image, "c.jpeg", KVN_EXTRACT_JPEG), 0) << kvnErrorText();
    std::string bytes = readTextFile(at("c.jpeg"));
    size_t copyright = bytes.find("(c) Me"), comment = bytes.find("Taken from page 1 of T");
    ASSERT_NE(copyright, std::string::npos);
    ASSERT_NE(comment, std::string::npos);
    EXPECT_LT(copyright, comment);
    // SOF0: precision, height, width, then the component count.
    size_t sof = bytes.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    EXPECT_EQ(uint8_t(bytes[sof + 9]), 3);
}

// Failures leave no file and an existing file untouched: data that end
// early (the decoder's error), a width of 0.
TEST_F(PicWriteTest, FailuresLeaveNoFile) {
    struct Case {
        const char* what;
        std::string dict;
        std::string data;
        int code;
    };
    const Case cases[] = {
        {"data end early", "/Width 4 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 8",
         std::string(4 * 3 * 2, '\x01'), KVN_ERR_READ_FAILED},
        {"width 0", "/Width 0 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 8",
         std::string(12, '\x01'), KVN_ERR_RANGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DPVisObj* image = Load(ImagePdf(c.dict, c.data));
        ASSERT_NE(image, nullptr);
        for (int type : {KVN_EXTRACT_PNG, KVN_EXTRACT_TIFF, KVN_EXTRACT_BMP, KVN_EXTRACT_JPEG}) {
            SCOPED_TRACE(type);
            EXPECT_EQ(Extract(image, "f.img", type), c.code) << kvnErrorText();
            EXPECT_FALSE(Exists("f.img"));
            writeTextFile(at("old.img"), "before");
            EXPECT_EQ(Extract(image, "old.img", type), c.code);
            EXPECT_EQ(readTextFile(at("old.img")), "before");
        }
        // No temporary file is left beside the target either.
        size_t files = 0;
        for (auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
        EXPECT_EQ(files, 2u);  // in.pdf and old.img
    }
}

// A resource name that climbs out of the folder cannot take the file out
// of the folder the name template names: its slashes become "_", and a
// ".." it still makes a component of the name is refused with 6.
TEST_F(PicWriteTest, ImageTagStaysInTheTemplatesFolder) {
    struct Case {
        const char* resource;
        const char* name;  // under out/deeper
        int rc;
        const char* file;  // the one PNG file expected, or none
    };
    const Case cases[] = {
        {"/..#2F..#2Fx", "[IMAGE_TAG].png", 0, "out/deeper/.._.._x.png"},
        {"/..#5C..#5Cx", "[IMAGE_TAG].png", 0, "out/deeper/.._.._x.png"},
        {"/..", "[IMAGE_TAG]/y.png", KVN_ERR_BAD_FILENAME, nullptr},
        {"/Im0", "../[IMAGE_TAG].png", 0, "out/Im0.png"},  // the caller's own ".." stands
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resource);
        std::filesystem::remove_all(at("out"));
        std::filesystem::create_directories(at("out/deeper"));
        DPVisObj* image =
            Load(ImagePdf("/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
                          std::string(4, '\x10'), {}, c.resource));
        ASSERT_NE(image, nullptr) << kvnErrorText();
        PicItem* item = picCreateFromImage(page, image, 0);
        ASSERT_NE(item, nullptr);
        StyleObject* style = kvnStyleCreate(runway);
        PicStyle* ps = kvnPicStyleCreate();
        kvnPicStyleSetFormat(ps, KVN_PIC_PNG);
        kvnStyleSetPicStyle(style, ps);
        const std::string name = at("out/deeper") + "/" + c.name;
        kvnErrorClear();
        EXPECT_EQ(kvnPicWrite(item, style, name.c_str()), c.rc) << kvnErrorText();
        if (c.file) {
            EXPECT_TRUE(Exists(c.file));
        }
        size_t pngs = 0;
        for (auto& e : std::filesystem::recursive_directory_iterator(dir))
            pngs += e.path().extension() == ".png";
        EXPECT_EQ(pngs, c.file ? 1u : 0u);
        picFree(item);
        kvnStyleFree(style);
        kvnPicStyleFree(ps);
    }
}

// With both the PNG and the BMP bit, BMP is written; with no format bit the
// write fails with 19.
TEST_F(PicWriteTest, FormatBitsChooseTheWriter) {
    DPVisObj* image =
        Load(ImagePdf("/Width 2 /Height 2 /ColorSpace /DeviceRGB "
                      "/BitsPerComponent 8",
                      std::string(12, '\x10')));
    ASSERT_NE(image, nullptr);
    PicItem* item = picCreateFromImage(page, image, 0);
    ASSERT_NE(item, nullptr);
    StyleObject* style = kvnStyleCreate(runway);
    PicStyle* ps = kvnPicStyleCreate();
    kvnStyleSetPicStyle(style, ps);
    kvnPicStyleSetFormat(ps, KVN_PIC_PNG | KVN_PIC_BMP);
    kvnErrorClear();
    ASSERT_EQ(kvnPicWrite(item, style, at("both").c_str()), 0) << kvnErrorText();
    EXPECT_EQ(readTextFile(at("both")).substr(0, 2), "BM");
    kvnPicStyleSetFormat(ps, KVN_PIC_EPS);
    EXPECT_EQ(kvnPicWrite(item, style, at("none").c_str()), KVN_ERR_RANGE);
    EXPECT_STREQ(kvnErrorText(), "Unknown image output format specified");
    picFree(item);
    kvnStyleFree(style);
    kvnPicStyleFree(ps);
}

TEST(PicWriteHelpers, SuffixesPhotometricsAndInvertedRows) {
    struct Suffix {
        const char* name;
        const char* suffix;
        const char* want;
    };
    for (const Suffix& c :
         {Suffix{"a/pic.PNG", ".png", "a/pic.PNG"}, Suffix{"a/pic", ".png", "a/pic.png"},
          Suffix{"pic.png", ".png", "pic.png"}, Suffix{"p", ".png", "p"}}) {
        char* name = strdup(c.name);
        name = addSuffixToImageName(name, c.suffix);
        EXPECT_STREQ(name, c.want) << c.name;
        free(name);
    }
    struct Code {
        const char* space;
        int32_t components;
        int want;
    };
    for (const Code& c :
         {Code{"DeviceN", 2, 0}, Code{"Separation", 1, 0}, Code{"DeviceGray", 1, 1},
          Code{"Mask", 1, 1}, Code{"CalGray", 1, 1}, Code{"DeviceRGB", 3, 2}, Code{"CalRGB", 3, 2},
          Code{"Indexed", 1, 3}, Code{"DeviceCMYK", 4, 5}, Code{"Lab", 3, 8},
          Code{"ICCBased", 1, 1}, Code{"ICCBased", 3, 2}, Code{"ICCBased", 4, 5},
          Code{"ICCBased", 2, -1}, Code{"CalCMYK", 4, -1}, Code{"Pattern", 1, -1}})
        EXPECT_EQ(tiffPhotometric(c.space, c.components), c.want) << c.space << c.components;
    uint8_t row[3] = {0x00, 0x0F, 0xFF};
    invertRow(row, 3);
    EXPECT_EQ(row[0], 0xFF);
    EXPECT_EQ(row[1], 0xF0);
    EXPECT_EQ(row[2], 0x00);
}

}  // namespace

namespace {

// A picture style of the format, held by a new style object; both freed
// with the fixture's helper.
struct StyleHold {
    StyleObject* style;
    PicStyle* pictures;
};

StyleHold MakeStyle(Runway* runway, uint32_t format) {
    StyleHold h{kvnStyleCreate(runway), kvnPicStyleCreate()};
    kvnPicStyleSetFormat(h.pictures, format);
    kvnStyleSetPicStyle(h.style, h.pictures);
    return h;
}

void FreeStyle(StyleHold& h) {
    kvnStyleFree(h.style);
    kvnPicStyleFree(h.pictures);
}

// A render-area picture is rendered only when the document's Illustrations
// feature is on or the picture asks for it, at the size of its area.
TEST_F(PicWriteTest, RenderAreaPicturesFollowTheIllustrationsFeature) {
    ASSERT_NE(Load(ImagePdf("/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                            std::string(12, '\x40'))),
              nullptr);
    const DPRect area{150, 0, 0, 120};
    PicItem* item = picSetupRenderArea(page, &area);
    ASSERT_NE(item, nullptr);
    StyleHold h = MakeStyle(runway, KVN_PIC_PNG);
    doc->features &= ~uint32_t(KVN_FEATURE_ILLUSTRATIONS);
    kvnErrorClear();
    EXPECT_EQ(kvnPicWrite(item, h.style, at("skipped.png").c_str()), 0) << kvnErrorText();
    EXPECT_FALSE(Exists("skipped.png"));
    item->flags |= KVN_PIC_ALWAYS;
    ASSERT_EQ(kvnPicWrite(item, h.style, at("area.png").c_str()), 0) << kvnErrorText();
    PngFile png = ReadPng(at("area.png"));
    EXPECT_EQ(png.width, 120u);
    EXPECT_EQ(png.height, 150u);
    picItemFree(item);
    FreeStyle(h);
}

// Two renders into a multi-page TIFF picture style add two pages to one
// file, finished when the picture style is freed.
TEST_F(PicWriteTest, RendersAppendToAMultiPageTiff) {
    ASSERT_NE(Load(ImagePdf("/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                            std::string(12, '\x40'))),
              nullptr);
    StyleHold h = MakeStyle(runway, KVN_PIC_TIFF | KVN_PIC_MULTI_PAGE);
    const DPRect area{100, 0, 0, 100};
    for (int i = 0; i < 2; i++) {
        kvnErrorClear();
        ASSERT_EQ(kvnPageRenderArea(page, &area, 50, 50, 72, h.style, 1, at("pages.tif").c_str(),
                                    nullptr, 1, 0, 0, 0),
                  0)
            << kvnErrorText();
    }
    FreeStyle(h);
    TIFF* t = TIFFOpen(at("pages.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(t), 2);
    TIFFClose(t);
}

}  // namespace

namespace {

// The rows of a one-page TIFF as libtiff decodes them.
std::string TiffRows(const std::string& path) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return "<none>";
    uint32_t height = 0;
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    std::string rows;
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
    for (uint32_t r = 0; r < height; r++) {
        if (TIFFReadScanline(t, row.data(), r, 0) < 0) rows += "<bad>";
        rows.append(row.begin(), row.end());
    }
    TIFFClose(t);
    return rows;
}

// A CCITT image with a fax bit in the style is copied without re-coding (so
// Group 4 data stay Group 4 under the Group 3 bit) and reads as the
// PackBits file made from its samples.
TEST_F(PicWriteTest, CcittImageIsCopiedUnderAFaxBit) {
    DPVisObj* image =
        Load(readTextFile(std::string(ZV_CORPUS_DIR) + "/imagemagick-CCITTFaxDecode.pdf"));
    ASSERT_NE(image, nullptr);
    PicItem* item = picCreateFromImage(page, image, 0);
    ASSERT_NE(item, nullptr);
    StyleHold plain = MakeStyle(runway, KVN_PIC_TIFF);
    StyleHold fax = MakeStyle(runway, KVN_PIC_TIFF | KVN_PIC_FAX3);
    kvnErrorClear();
    ASSERT_EQ(kvnPicWrite(item, plain.style, at("plain.tif").c_str()), 0) << kvnErrorText();
    ASSERT_EQ(kvnPicWrite(item, fax.style, at("fax.tif").c_str()), 0) << kvnErrorText();
    EXPECT_EQ(ReadTiff(at("plain.tif")).compression, COMPRESSION_PACKBITS);
    EXPECT_EQ(ReadTiff(at("fax.tif")).compression, COMPRESSION_CCITTFAX4);
    const std::string rows = TiffRows(at("plain.tif"));
    EXPECT_EQ(rows.size(), 16u * 2);
    EXPECT_EQ(TiffRows(at("fax.tif")), rows);
    // The strip is the image's coded data, byte for byte.
    uint64_t length = 0;
    uint8_t* raw = dpStreamReadAll(dpObjGetStream(dpImageGetStreamObj(image)), &length);
    ASSERT_NE(raw, nullptr);
    const std::string source(reinterpret_cast<char*>(raw), size_t(length));
    free(raw);
    TIFF* t = TIFFOpen(at("fax.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    std::string strip(size_t(TIFFRawStripSize(t, 0)), '\0');
    TIFFReadRawStrip(t, 0, strip.data(), tmsize_t(strip.size()));
    TIFFClose(t);
    EXPECT_EQ(strip, source);
    picFree(item);
    FreeStyle(plain);
    FreeStyle(fax);
}

}  // namespace

namespace {

// An image stream taken on its own is written like the object drawing it.
TEST_F(PicWriteTest, AnImageStreamIsWrittenOnItsOwn) {
    const std::string samples("\x10\x20\x30\x40\x50\x60\x70\x80\x90\xA0\xB0\xC0", 12);
    DPVisObj* image =
        Load(ImagePdf("/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8", samples));
    ASSERT_NE(image, nullptr);
    KVNImageExtractParams params{};
    params.enginePage = page->enginePage;
    params.stream = dpObjGetStream(dpImageGetStreamObj(image));
    params.path = nullptr;
    kvnErrorClear();
    EXPECT_EQ(kvnImageExtractEx(&params), 0);  // no path: nothing to do
    const std::string path = at("stream.png");
    params.path = path.c_str();
    params.type = KVN_EXTRACT_PNG;
    ASSERT_EQ(kvnImageExtractEx(&params), 0) << kvnErrorText();
    EXPECT_EQ(Hex(PngSamples(path, at("stream.raw"))), Hex({samples.begin(), samples.end()}));
    PngFile png = ReadPng(path);
    ASSERT_EQ(png.texts.size(), 6u);
    EXPECT_EQ(png.texts[0], "Description=Image");  // no page to expand the templates for
}

}  // namespace
