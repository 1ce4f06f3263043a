// The picture writers and the picture export: what each format makes of
// each kind of image (colour type, photometric, compression, palette,
// alpha), the resolution stated, the texts, failures that leave no file,
// names that document text could lead out of their folder, and the small
// helpers (suffixes, photometric codes, inverted rows).
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "dpd/content/image/dpimage.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/image/kvncolor.h"
#include "global/image/kvnpng.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpic.h"
#include "runway2/pictures/kvnpicexport.h"
#include "runway2/pictures/kvnpicstyle.h"
#include "runway2/pictures/kvnpicwrite.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/runway2/pictures/picturetest.h"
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
// square (or as `placement` places it), with further objects numbered from 6.
std::string ImagePdf(const std::string& dict, const std::string& data,
                     const std::vector<std::string>& more = {},
                     const std::string& resource = "/Im0",
                     const std::string& placement = "72 0 0 72 10 10") {
    PdfBuild b = onePage();
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R"
        " /Resources << /XObject << " +
        resource + " 5 0 R >> >> >>";
    b.objects[4] = PdfBuild::stream("", "q " + placement + " cm " + resource + " Do Q");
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

class PicWriteTest : public RunwayImageTest {
protected:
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
// ".." component of the name, whoever wrote it, is refused with 6.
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
        {"/Im0", "../[IMAGE_TAG].png", KVN_ERR_BAD_FILENAME, nullptr},  // the template's own too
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

namespace {

uint32_t Le32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
           uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}

// The pixels of a PNG file as 8-bit RGB or RGBA from the top, through
// libpng (8-bit files only: it takes 16 bits as linear light).
std::vector<uint8_t> PngPixels(const std::string& path, bool alpha) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    return pixels;
}

// The pixels of an uncompressed BMP file as RGB from the top, read by its
// header; `bits` receives its bits per pixel.
std::vector<uint8_t> BmpPixels(const std::string& path, int* bits = nullptr) {
    const std::string s = readTextFile(path);
    if (s.size() < 54 || s[0] != 'B' || s[1] != 'M') return {};
    const uint32_t offset = Le32(s, 10), width = Le32(s, 18);
    const int32_t height = int32_t(Le32(s, 22));
    const int depth = uint8_t(s[28]) | uint8_t(s[29]) << 8;
    if (bits) *bits = depth;
    const size_t rowBytes = (size_t(width) * depth + 31) / 32 * 4;
    const uint32_t rows = uint32_t(height < 0 ? -height : height);
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < rows; y++) {
        const size_t row = offset + (height > 0 ? rows - 1 - y : y) * rowBytes;
        for (uint32_t x = 0; x < width; x++) {
            if (depth == 24) {
                const size_t at = row + x * 3;
                out.insert(out.end(), {uint8_t(s[at + 2]), uint8_t(s[at + 1]), uint8_t(s[at])});
                continue;
            }
            const size_t bit = size_t(x) * depth;
            const int index =
                (uint8_t(s[row + bit / 8]) >> (8 - depth - int(bit % 8))) & ((1 << depth) - 1);
            const size_t entry = 54 + size_t(index) * 4;
            out.insert(out.end(),
                       {uint8_t(s[entry + 2]), uint8_t(s[entry + 1]), uint8_t(s[entry])});
        }
    }
    return out;
}

// The pixels of a TIFF file as RGB from the top, as libtiff shows them
// (photometric, palette and alpha applied).
std::vector<uint8_t> TiffPixels(const std::string& path) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return {};
    uint32_t width = 0, height = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    std::vector<uint32_t> raster(size_t(width) * height);
    std::vector<uint8_t> out;
    if (TIFFReadRGBAImageOriented(t, width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
        for (uint32_t p : raster)
            out.insert(out.end(),
                       {uint8_t(TIFFGetR(p)), uint8_t(TIFFGetG(p)), uint8_t(TIFFGetB(p))});
    }
    TIFFClose(t);
    return out;
}

// The pixels of a JPEG file as RGB from the top, through libjpeg.
std::vector<uint8_t> JpegPixels(const std::string& path) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return {};
    jpeg_decompress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_stdio_src(&c, file);
    jpeg_read_header(&c, TRUE);
    c.out_color_space = JCS_RGB;
    jpeg_start_decompress(&c);
    std::vector<uint8_t> out(size_t(c.output_width) * c.output_height * 3);
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = out.data() + size_t(c.output_scanline) * c.output_width * 3;
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    fclose(file);
    return out;
}

// The first pixel's components and whether every pixel has them.
std::vector<int> Uniform(const std::vector<uint8_t>& pixels, size_t components) {
    if (pixels.size() < components) return {};
    for (size_t i = 0; i < pixels.size(); i++)
        if (pixels[i] != pixels[i % components]) return {-1};
    return std::vector<int>(pixels.begin(), pixels.begin() + long(components));
}

// A one-page file drawing an inline image with `dict` and `data` over a
// 72-point square.
std::string InlinePdf(const std::string& dict, const std::string& data) {
    PdfBuild b = onePage();
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R"
        " /Resources << >> >>";
    b.objects[4] =
        PdfBuild::stream("", "q 72 0 0 72 10 10 cm BI " + dict + " ID " + data + "\nEI Q");
    return b.classic();
}

std::string Repeat(const std::string& unit, size_t times) {
    std::string s;
    for (size_t i = 0; i < times; i++) s += unit;
    return s;
}

// A falling Decode shows the inverted samples in every format, from an image
// object (its stream decoded for the write) and from an inline image (its
// samples held by the engine); CMYK is inverted before it is converted.
TEST_F(PicWriteTest, FallingDecodeShowsInEveryFormat) {
    uint8_t cmyk[4] = {0xDF, 0xBF, 0x9F, 0xEF}, cmykRGB[4] = {};
    convertCMYKtoRGB(cmykRGB, cmyk, 4);
    struct Case {
        const char* what;
        std::string dict, inlineDict;
        std::string unit;  // bytes of `pixelsPerUnit` pixels
        int pixelsPerUnit;
        std::vector<int> rgb;
        std::string tiffRaw;  // the TIFF's stored unit where libtiff would convert
    };
    const Case cases[] = {
        {"grey",
         "/ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [1 0]",
         "/CS /G /BPC 8 /D [1 0]",
         "\x30",
         1,
         {0xCF, 0xCF, 0xCF},
         ""},
        {"RGB",
         "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Decode [1 0 1 0 1 0]",
         "/CS /RGB /BPC 8 /D [1 0 1 0 1 0]",
         "\x10\x80\xF0",
         1,
         {0xEF, 0x7F, 0x0F},
         ""},
        {"CMYK",
         "/ColorSpace /DeviceCMYK /BitsPerComponent 8 /Decode [1 0 1 0 1 0 1 0]",
         "/CS /CMYK /BPC 8 /D [1 0 1 0 1 0 1 0]",
         std::string("\x20\x40\x60\x10", 4),
         1,
         {cmykRGB[0], cmykRGB[1], cmykRGB[2]},
         std::string(reinterpret_cast<char*>(cmyk), 4)},
        {"one-bit grey",
         "/ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0]",
         "/CS /G /BPC 1 /D [1 0]",
         "\xFF",
         8,
         {0, 0, 0},
         ""},
        {"4-bit grey",
         "/ColorSpace /DeviceGray /BitsPerComponent 4 /Decode [1 0]",
         "/CS /G /BPC 4 /D [1 0]",
         "\x33",
         2,
         {0xCC, 0xCC, 0xCC},
         ""},
        {"Indexed",
         "/ColorSpace [/Indexed /DeviceRGB 1 <FF000000FF00>] /BitsPerComponent 8 "
         "/Decode [255 0]",
         "/CS [/I /RGB 1 <FF000000FF00>] /BPC 8 /D [255 0]",
         "\xFF",
         1,
         {0xFF, 0, 0},
         ""},
    };
    for (const Case& c : cases) {
        for (bool isInline : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (isInline ? ", inline" : ""));
            const std::string data = Repeat(c.unit, size_t(64 / c.pixelsPerUnit));
            DPVisObj* image = isInline ? Load(InlinePdf("/W 8 /H 8 " + c.inlineDict, data))
                                       : Load(ImagePdf("/Width 8 /Height 8 " + c.dict, data));
            ASSERT_NE(image, nullptr) << kvnErrorText();
            ASSERT_EQ(Extract(image, "d.png", KVN_EXTRACT_PNG), 0) << kvnErrorText();
            EXPECT_EQ(Uniform(PngPixels(at("d.png"), false), 3), c.rgb);
            ASSERT_EQ(Extract(image, "d.bmp", KVN_EXTRACT_BMP), 0) << kvnErrorText();
            EXPECT_EQ(Uniform(BmpPixels(at("d.bmp")), 3), c.rgb);
            ASSERT_EQ(Extract(image, "d.tif", KVN_EXTRACT_TIFF), 0) << kvnErrorText();
            if (c.tiffRaw.empty()) {
                EXPECT_EQ(Uniform(TiffPixels(at("d.tif")), 3), c.rgb);
            } else {
                const std::string raw = TiffRows(at("d.tif"));
                EXPECT_EQ(raw, Repeat(c.tiffRaw, raw.size() / c.tiffRaw.size()));
            }
            ASSERT_EQ(Extract(image, "d.jpg", KVN_EXTRACT_JPEG), 0) << kvnErrorText();
            const std::vector<uint8_t> jpeg = JpegPixels(at("d.jpg"));
            ASSERT_EQ(jpeg.size(), 64u * 3);
            for (size_t i = 0; i < jpeg.size(); i++)
                EXPECT_NEAR(jpeg[i], c.rgb[i % 3], 3) << "sample " << i;
        }
    }
}

}  // namespace

namespace {

// The soft mask is the alpha as its own Decode gives it, whatever the
// image's Decode does to the colours; a CMYK image with a mask is inverted
// before it is converted.
TEST_F(PicWriteTest, SoftMaskAlphaFollowsTheMasksOwnDecode) {
    const std::string rgb("\x10\x20\x30\x40\x50\x60", 6);
    const std::string cmyk("\x20\x40\x60\x10\xF0\x00\x80\x30", 8);
    const std::string mask("\xFF\x33", 2);
    struct Case {
        const char* what;
        const char* space;
        const std::string* samples;
        bool imageFalls, maskFalls;
    };
    const Case cases[] = {
        {"RGB", "/DeviceRGB", &rgb, false, false},
        {"RGB, image Decode falls", "/DeviceRGB", &rgb, true, false},
        {"RGB, mask Decode falls", "/DeviceRGB", &rgb, false, true},
        {"RGB, both fall", "/DeviceRGB", &rgb, true, true},
        {"CMYK, image Decode falls", "/DeviceCMYK", &cmyk, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool isCMYK = std::string(c.space) == "/DeviceCMYK";
        const int comps = isCMYK ? 4 : 3;
        std::string decode, maskDecode;
        if (c.imageFalls) decode = " /Decode [" + Repeat("1 0 ", size_t(comps)) + "]";
        if (c.maskFalls) maskDecode = " /Decode [1 0]";
        DPVisObj* image = Load(ImagePdf(
            std::string("/Width 2 /Height 1 /ColorSpace ") + c.space +
                " /BitsPerComponent 8 /SMask 6 0 R" + decode,
            *c.samples,
            {PdfBuild::stream("/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace "
                              "/DeviceGray /BitsPerComponent 8" +
                                  maskDecode,
                              mask)}));
        ASSERT_NE(image, nullptr) << kvnErrorText();
        // What each pixel shows: the samples through their Decode, as RGB.
        std::vector<uint8_t> shown(c.samples->begin(), c.samples->end());
        if (c.imageFalls)
            for (uint8_t& v : shown) v = uint8_t(~v);
        std::vector<uint8_t> alpha(mask.begin(), mask.end());
        if (c.maskFalls)
            for (uint8_t& v : alpha) v = uint8_t(~v);
        std::vector<uint8_t> colours = shown;
        if (isCMYK) convertCMYKtoRGB(colours.data(), shown.data(), 8);
        std::vector<uint8_t> rgba;
        for (int p = 0; p < 2; p++) {
            rgba.insert(rgba.end(), colours.begin() + 3 * p, colours.begin() + 3 * p + 3);
            rgba.push_back(alpha[size_t(p)]);
        }
        ASSERT_EQ(Extract(image, "m.png", KVN_EXTRACT_PNG), 0) << kvnErrorText();
        EXPECT_EQ(Hex(PngPixels(at("m.png"), true)), Hex(rgba));
        // TIFF keeps CMYK: the inverted samples and the alpha, unassociated.
        std::vector<uint8_t> stored;
        for (int p = 0; p < 2; p++) {
            const auto& from = isCMYK ? shown : colours;
            stored.insert(stored.end(), from.begin() + comps * p, from.begin() + comps * (p + 1));
            stored.push_back(alpha[size_t(p)]);
        }
        ASSERT_EQ(Extract(image, "m.tif", KVN_EXTRACT_TIFF), 0) << kvnErrorText();
        const std::string rows = TiffRows(at("m.tif"));
        EXPECT_EQ(Hex({rows.begin(), rows.end()}), Hex(stored));
    }
}

// Coded fax runs copied into a TIFF show as the PackBits file made from the
// decoded samples, for either BlackIs1 and either Decode.
TEST_F(PicWriteTest, CopiedFaxRunsShowAsTheImage) {
    // Group 4 runs of a 16 x 4 pattern, coded by libtiff (black is 1).
    const uint8_t pattern[8] = {0xF0, 0x0F, 0xFF, 0x00, 0x3C, 0xC3, 0x00, 0xFF};
    TIFF* t = TIFFOpen(at("g4.tif").c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 16u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 4u);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4u);
    for (uint32_t r = 0; r < 4; r++)
        ASSERT_GE(TIFFWriteScanline(t, const_cast<uint8_t*>(pattern + 2 * r), r, 0), 0);
    TIFFClose(t);
    t = TIFFOpen(at("g4.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    std::string coded(size_t(TIFFRawStripSize(t, 0)), '\0');
    TIFFReadRawStrip(t, 0, coded.data(), tmsize_t(coded.size()));
    TIFFClose(t);
    for (bool blackIs1 : {false, true}) {
        for (bool falls : {false, true}) {
            SCOPED_TRACE(std::string(blackIs1 ? "BlackIs1" : "BlackIs0") +
                         (falls ? ", falling Decode" : ""));
            DPVisObj* image = Load(ImagePdf(
                std::string("/Width 16 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 1 "
                            "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 16 /Rows 4 "
                            "/BlackIs1 ") +
                    (blackIs1 ? "true" : "false") + " >>" + (falls ? " /Decode [1 0]" : ""),
                coded));
            ASSERT_NE(image, nullptr) << kvnErrorText();
            PicItem* item = picCreateFromImage(page, image, 0);
            ASSERT_NE(item, nullptr);
            StyleHold plain = MakeStyle(runway, KVN_PIC_TIFF);
            StyleHold fax = MakeStyle(runway, KVN_PIC_TIFF | KVN_PIC_FAX4);
            kvnErrorClear();
            ASSERT_EQ(kvnPicWrite(item, plain.style, at("plain.tif").c_str()), 0) << kvnErrorText();
            ASSERT_EQ(kvnPicWrite(item, fax.style, at("fax.tif").c_str()), 0) << kvnErrorText();
            EXPECT_EQ(ReadTiff(at("plain.tif")).compression, COMPRESSION_PACKBITS);
            EXPECT_EQ(ReadTiff(at("fax.tif")).compression, COMPRESSION_CCITTFAX4);
            const std::vector<uint8_t> shown = TiffPixels(at("plain.tif"));
            ASSERT_EQ(shown.size(), 16u * 4 * 3);
            EXPECT_EQ(Hex(TiffPixels(at("fax.tif"))), Hex(shown));
            // The pattern's black is black unless exactly one of the two
            // inverts it.
            const bool inverted = blackIs1 != falls;
            EXPECT_EQ(shown[0], inverted ? 0xFF : 0x00);
            picFree(item);
            FreeStyle(plain);
            FreeStyle(fax);
        }
    }
}

// BMP holds 1, 4 and 8 bits: 2-bit indices go out as 4-bit ones (past the
// palette: its last colour), 4-bit grey and 16-bit colour as 8 bits (the
// high byte of the big-endian samples); TIFF keeps 16 bits in the order it
// states, and its ColorMap repeats the last colour past the palette.
TEST_F(PicWriteTest, DepthsBmpCannotHoldAreWidened) {
    struct Case {
        const char* what;
        std::string dict, data;
        int bmpBits;
        std::string bmpHex;
    };
    const Case cases[] = {
        {"Indexed, 2 bits",
         "/Width 4 /Height 1 /ColorSpace [/Indexed /DeviceRGB 2 <FF000000FF000000FF>] "
         "/BitsPerComponent 2",
         "\x1B", 4, "FF000000FF000000FF0000FF"},
        {"grey, 4 bits", "/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 4", "\x3C",
         8, "333333CCCCCC"},
        {"RGB, 16 bits", "/Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 16",
         std::string("\x12\x34\x56\x78\x9A\xBC\xDE\xF0\x01\x02\x03\x04", 12), 24, "12569ADE0103"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DPVisObj* image = Load(ImagePdf(c.dict, c.data));
        ASSERT_NE(image, nullptr) << kvnErrorText();
        ASSERT_EQ(Extract(image, "w.bmp", KVN_EXTRACT_BMP), 0) << kvnErrorText();
        int bits = 0;
        EXPECT_EQ(Hex(BmpPixels(at("w.bmp"), &bits)), c.bmpHex);
        EXPECT_EQ(bits, c.bmpBits);
    }
    // 16-bit TIFF samples read back as the values the PDF holds.
    ASSERT_EQ(Extract(Load(ImagePdf(cases[2].dict, cases[2].data)), "w.tif", KVN_EXTRACT_TIFF), 0)
        << kvnErrorText();
    TIFF* t = TIFFOpen(at("w.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint16_t row[6] = {};
    ASSERT_GE(TIFFReadScanline(t, row, 0, 0), 0);
    TIFFClose(t);
    EXPECT_EQ(row[0], 0x1234);
    EXPECT_EQ(row[3], 0xDEF0);
    EXPECT_EQ(row[5], 0x0304);
    // A 4-bit palette of two colours: entries 2..15 are the second one.
    ASSERT_EQ(Extract(Load(ImagePdf("/Width 2 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 "
                                    "<FF000000FF00>] /BitsPerComponent 4",
                                    "\x0F")),
                      "p.tif", KVN_EXTRACT_TIFF),
              0)
        << kvnErrorText();
    EXPECT_EQ(Hex(TiffPixels(at("p.tif"))), "FF000000FF00");
}

// A 2-bit palette PNG whose indices run past its palette shows the last
// colour there (libpng refuses an index past its PLTE).
TEST_F(PicWriteTest, TwoBitPaletteIndicesPastTheEnd) {
    DPVisObj* image =
        Load(ImagePdf("/Width 3 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 <FF000000FF00>] "
                      "/BitsPerComponent 2",
                      "\x1C"));
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(Extract(image, "p.png", KVN_EXTRACT_PNG), 0) << kvnErrorText();
    EXPECT_EQ(ReadPng(at("p.png")).colourType, 3);
    EXPECT_EQ(Hex(PngPixels(at("p.png"), false)), "FF000000FF0000FF00");
}

// Mirrored placements mirror whole pixels at any depth.
TEST_F(PicWriteTest, MirroredPicturesAtEveryDepth) {
    struct Case {
        const char* what;
        std::string dict, data;
        std::string shown;  // RGB of the pixels left to right, mirrored
    };
    const Case cases[] = {
        {"2-bit grey", "/ColorSpace /DeviceGray /BitsPerComponent 2", "\x1B",
         "FFFFFFAAAAAA555555000000"},
        {"4-bit grey", "/ColorSpace /DeviceGray /BitsPerComponent 4", "\x0F\x5A",
         "AAAAAA555555FFFFFF000000"},
        {"one bit, 3 pixels", "/ColorSpace /DeviceGray /BitsPerComponent 1", "\xC0",
         "000000FFFFFFFFFFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int width = std::string(c.what) == "one bit, 3 pixels" ? 3 : 4;
        DPVisObj* image = Load(ImagePdf("/Width " + std::to_string(width) + " /Height 1 " + c.dict,
                                        c.data, {}, "/Im0", "-72 0 0 72 82 10"));
        ASSERT_NE(image, nullptr) << kvnErrorText();
        for (int32_t type : {KVN_EXTRACT_PNG, KVN_EXTRACT_TIFF, KVN_EXTRACT_BMP}) {
            SCOPED_TRACE(type);
            ASSERT_EQ(Extract(image, "r.img", type), 0) << kvnErrorText();
            const std::vector<uint8_t> shown = type == KVN_EXTRACT_PNG
                                                   ? PngPixels(at("r.img"), false)
                                               : type == KVN_EXTRACT_TIFF ? TiffPixels(at("r.img"))
                                                                          : BmpPixels(at("r.img"));
            EXPECT_EQ(Hex(shown), c.shown);
        }
    }
}

}  // namespace

namespace {

// Rows too wide for 32-bit sizes are refused (28) and an image placed at no
// size is skipped (0), both without a file.
TEST_F(PicWriteTest, OverWideRowsAndNoSizeWriteNoFile) {
    struct Case {
        const char* what;
        std::string pdf;
        int code;
    };
    const Case cases[] = {
        {"rows too wide",
         ImagePdf("/Width 300000000 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
                  "\x01\x02"),
         KVN_ERR_LIMIT},
        {"placed at no size",
         ImagePdf("/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
                  std::string(4, '\x10'), {}, "/Im0", "0 0 0 0 10 10"),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DPVisObj* image = Load(c.pdf);
        ASSERT_NE(image, nullptr) << kvnErrorText();
        for (int32_t type :
             {KVN_EXTRACT_PNG, KVN_EXTRACT_TIFF, KVN_EXTRACT_BMP, KVN_EXTRACT_JPEG}) {
            SCOPED_TRACE(type);
            EXPECT_EQ(Extract(image, "none.img", type), c.code) << kvnErrorText();
            EXPECT_FALSE(Exists("none.img"));
        }
    }
}

// Any ".." component of the final name is refused with 6.
TEST_F(PicWriteTest, ParentStepsInTheNameAreRefused) {
    DPVisObj* image =
        Load(ImagePdf("/Width 2 /Height 2 /ColorSpace /DeviceGray "
                      "/BitsPerComponent 8",
                      std::string(4, '\x10')));
    ASSERT_NE(image, nullptr);
    std::filesystem::create_directories(at("sub"));
    EXPECT_EQ(Extract(image, "sub/../x.png", KVN_EXTRACT_PNG), KVN_ERR_BAD_FILENAME);
    EXPECT_FALSE(Exists("x.png"));
    // A ".." inside a component is a name like any other.
    EXPECT_EQ(Extract(image, "sub/..x.png", KVN_EXTRACT_PNG), 0) << kvnErrorText();
    EXPECT_TRUE(Exists("sub/..x.png"));
}

// The comment made from a long title is cut where it splits neither a
// character nor a doubled "[".
TEST_F(PicWriteTest, LongTitlesAreCutBetweenCharacters) {
    DPVisObj* image =
        Load(ImagePdf("/Width 2 /Height 2 /ColorSpace /DeviceGray "
                      "/BitsPerComponent 8",
                      std::string(4, '\x10')));
    ASSERT_NE(image, nullptr);
    const std::string prefix = "Taken from page 1 of " + std::string(77, 'a');
    struct Case {
        const char* what;
        std::string title;
        std::string description;
    };
    const Case cases[] = {
        {"bracket at the cut", std::string(77, 'a') + "[", prefix},
        {"two bytes at the cut", std::string(77, 'a') + "\xC3\xA9", prefix},
        {"fits", std::string(76, 'a') + "[", "Taken from page 1 of " + std::string(76, 'a') + "["},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Extract(image, "t.png", KVN_EXTRACT_PNG, 0, c.title.c_str()), 0)
            << kvnErrorText();
        PngFile png = ReadPng(at("t.png"));
        ASSERT_EQ(png.texts.size(), 6u);
        EXPECT_EQ(png.texts[0], "Description=" + c.description);
    }
}

}  // namespace

namespace {

// A large image placed tiny has a resolution no header holds: each format
// states what it can (a JPEG's density at most 65535) and the write succeeds.
TEST_F(PicWriteTest, HugeResolutionsAreStatedWithinTheFormats) {
    DPVisObj* image =
        Load(ImagePdf("/Width 300 /Height 300 /ColorSpace /DeviceGray "
                      "/BitsPerComponent 8",
                      std::string(300 * 300, '\x40'), {}, "/Im0", "0.00001 0 0 0.00001 10 10"));
    ASSERT_NE(image, nullptr) << kvnErrorText();
    for (int32_t type : {KVN_EXTRACT_PNG, KVN_EXTRACT_TIFF, KVN_EXTRACT_BMP, KVN_EXTRACT_JPEG}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(Extract(image, "tiny.img", type), 0) << kvnErrorText();
        EXPECT_TRUE(Exists("tiny.img"));
    }
    // JFIF: units, then the densities, after "JFIF\0" and the version.
    const std::string jpeg = readTextFile(at("tiny.img"));
    const size_t jfif = jpeg.find(std::string("JFIF\0", 5));
    ASSERT_NE(jfif, std::string::npos);
    EXPECT_EQ(uint8_t(jpeg[jfif + 7]), 1);
    EXPECT_EQ(uint8_t(jpeg[jfif + 8]) << 8 | uint8_t(jpeg[jfif + 9]), 65535);
}

}  // namespace

namespace {

// Samples that end early with a soft mask: the decoder's error, no file,
// and the samples the mask's preparation read are not kept.
TEST_F(PicWriteTest, ShortSamplesWithASoftMaskLeaveNothingBehind) {
    DPVisObj* image = Load(
        ImagePdf("/Width 4 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 6 0 R",
                 std::string(4 * 3 * 2, '\x20'),
                 {PdfBuild::stream("/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace "
                                   "/DeviceGray /BitsPerComponent 8",
                                   std::string(16, '\x80'))}));
    ASSERT_NE(image, nullptr);
    for (int32_t type : {KVN_EXTRACT_PNG, KVN_EXTRACT_TIFF}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(Extract(image, "short.img", type), KVN_ERR_READ_FAILED) << kvnErrorText();
        EXPECT_FALSE(Exists("short.img"));
        EXPECT_EQ(dpImageGetPicInfo(image)->data->data, nullptr);
    }
}

}  // namespace
