// Images made fit for PDF/A: which images the whole-document pass converts
// and which it leaves (checked in the saved file with pdfimages), the
// converted samples, one conversion for an image under several names, the
// graphics-state keys removed, a failure leaving every image as it was and
// no PNG file behind, and the two callbacks of a PDF/A save.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dpd/content/image/dpimage.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/image/kvncolor.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/pictures/kvnpdfa.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"
#include "tests/runway2/pictures/picturetest.h"
#include "tests/runway2/runwaytest.h"
#include "tests/testutil.h"

namespace {

// One line of pdfimages -list.
struct ListedImage {
    std::string type, colour, encoding;
    int width = 0, height = 0, bits = 0;
};

std::vector<ListedImage> ListImages(const std::string& path) {
    ProcResult r = procRun({"pdfimages", "-list", path});
    std::vector<ListedImage> out;
    std::istringstream lines(r.out);
    std::string line;
    for (int n = 0; std::getline(lines, line); n++) {
        if (n < 2) continue;  // the heading and its rule
        std::istringstream words(line);
        std::string page, num;
        ListedImage i;
        int comps = 0;
        words >> page >> num >> i.type >> i.width >> i.height >> i.colour >> comps >> i.bits >>
            i.encoding;
        out.push_back(i);
    }
    return out;
}

// The pixels of a PNG file as 8-bit RGB from the top.
std::vector<uint8_t> PngRgb(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    return pixels;
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The PNG files of this process's temporary work files.
int TempPngs() {
    const std::string prefix = "vandu" + std::to_string(getpid());
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/tmp")) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && e.path().extension() == ".png") n++;
    }
    return n;
}

// A one-page file: the page's Resources entries, its content and
// objects numbered from 5.
std::string Pdf(const std::string& resources, const std::string& content,
                const std::vector<std::string>& objects) {
    PdfBuild b = onePage();
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R"
        " /Resources << " +
        resources + " >> >>";
    b.objects[4] = PdfBuild::stream("", content);
    int n = 5;
    for (const std::string& o : objects) b.objects[n++] = o;
    return b.classic();
}

std::string Image(const std::string& dict, const std::string& data) {
    return PdfBuild::stream("/Type /XObject /Subtype /Image " + dict, data);
}

// A page drawing image object 5 as /Im0.
std::string OneImage(const std::string& dict, const std::string& data,
                     const std::vector<std::string>& more = {}) {
    std::vector<std::string> objects{Image(dict, data)};
    objects.insert(objects.end(), more.begin(), more.end());
    return Pdf("/XObject << /Im0 5 0 R >>", "q 72 0 0 72 10 10 cm /Im0 Do Q", objects);
}

class PdfaImageTest : public RunwayTest {
protected:
    DPDOC* doc = nullptr;
    int converted = 0;
    std::vector<std::string> removed;  // "KEY from OBJ"

    void TearDown() override {
        dpDocFree(doc);
        RunwayTest::TearDown();
    }

    bool Open(const std::string& bytes) {
        dpDocFree(doc);
        writeTextFile(at("in.pdf"), bytes);
        doc = dpDocOpen(at("in.pdf").c_str(), nullptr, 0);
        return doc != nullptr;
    }

    int Run() {
        converted = 0;
        removed.clear();
        KVNPDFAImageListener listener{
            [](void* user, const KVNPDFAImage*, DPStream*) {
                static_cast<PdfaImageTest*>(user)->converted++;
            },
            [](void* user, DPDict* dict, const char* key) {
                static_cast<PdfaImageTest*>(user)->removed.push_back(
                    std::string(key) + " from " + std::to_string(dpObjIdNumber(dpDictGetId(dict))));
            },
            this};
        kvnErrorClear();  // each pass starts clean
        return kvnMakeImagesPDFACompatibleEx(doc, &listener);
    }

    // Saves the document and lists the images of the file written.
    std::vector<ListedImage> SaveAndList() {
        EXPECT_EQ(dpDocSerialise(at("out.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0)
            << kvnErrorText();
        EXPECT_EQ(procRun({"qpdf", "--check", at("out.pdf")}).status, 0);
        return ListImages(at("out.pdf"));
    }

    // The object the page's resource name refers to now.
    uint32_t Target(DPDict* xobjects, const char* name) {
        DPObj* v = dpDictRawValue(xobjects, name);
        return v && v->type == DP_REF ? dpObjIdNumber(v->u.id) : 0;
    }

    DPDict* Dict(uint32_t number) {
        return dpObjDictOrStreamDict(dpDocGetObj(doc, dpObjIdMake(number, 0)));
    }
};

// Which images the pass converts and which it leaves: converted ones are
// written as DeviceGray or DeviceRGB Flate images of their own pixel size;
// Interpolate goes from every image.
TEST_F(PdfaImageTest, WhichImagesAreConverted) {
    const std::string rgb(12, '\x80'), cmyk(16, '\x40'), grey(4, '\x80');
    const std::string flateRgb = "/Width 2 /Height 2 /BitsPerComponent 8";
    const std::string sepCmyk =
        "[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0]"
        " /C1 [0 1 0 0] /N 1 >>]";
    const std::string sepRgb =
        "[/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1]"
        " /C1 [1 0 0] /N 1 >>]";
    struct Case {
        const char* what;
        std::string dict, data;
        bool converts;
        std::string colourAfter;  // pdfimages' name
    };
    const Case cases[] = {
        {"DeviceRGB stays", "/ColorSpace /DeviceRGB /Interpolate true " + flateRgb, rgb, false,
         "rgb"},
        {"DeviceGray stays", "/ColorSpace /DeviceGray " + flateRgb, grey, false, "gray"},
        {"DeviceCMYK becomes RGB", "/ColorSpace /DeviceCMYK /Interpolate true " + flateRgb, cmyk,
         true, "rgb"},
        {"Lab becomes RGB", "/ColorSpace [/Lab << /WhitePoint [0.95 1 1.09] >>] " + flateRgb, rgb,
         true, "rgb"},
        {"CalRGB becomes RGB", "/ColorSpace [/CalRGB << /WhitePoint [0.95 1 1.09] >>] " + flateRgb,
         rgb, true, "rgb"},
        {"Indexed over CMYK becomes RGB",
         "/ColorSpace [/Indexed /DeviceCMYK 1 <00000000FF000000>] " + flateRgb,
         std::string("\x00\x01\x01\x00", 4), true, "rgb"},
        {"Indexed over RGB stays", "/ColorSpace [/Indexed /DeviceRGB 1 <000000FF0000>] " + flateRgb,
         std::string("\x00\x01\x01\x00", 4), false, "index"},
        {"Separation over CMYK is converted", "/ColorSpace " + sepCmyk + " " + flateRgb, grey, true,
         "gray"},
        {"Separation over RGB stays", "/ColorSpace " + sepRgb + " " + flateRgb, grey, false, "sep"},
        {"an image mask stays", "/ImageMask true /Width 8 /Height 2 /BitsPerComponent 1",
         std::string("\xF0\x0F", 2), false, "-"},
        {"CMYK with a soft mask is left to the conversion",
         "/ColorSpace /DeviceCMYK /SMask 6 0 R " + flateRgb, cmyk, false, "cmyk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(
            Open(OneImage(c.dict, c.data, {Image("/ColorSpace /DeviceGray " + flateRgb, grey)})))
            << kvnErrorText();
        ASSERT_EQ(Run(), 0) << kvnErrorText();
        EXPECT_EQ(converted, c.converts ? 1 : 0);
        const bool interpolated = c.dict.find("Interpolate") != std::string::npos;
        EXPECT_EQ(removed, interpolated ? std::vector<std::string>{"Interpolate from 5"}
                                        : std::vector<std::string>{});
        DPPage* page = dpDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr);
        DPDict* xobjects = dpDictValueDict(page->resources, "XObject");
        const uint32_t now = Target(xobjects, "Im0");
        dpPageFree(page);
        EXPECT_EQ(now != 5, c.converts);
        EXPECT_EQ(dpDictRawEntry(Dict(now), "Interpolate"), nullptr);
        const std::vector<ListedImage> listed = SaveAndList();
        ASSERT_GE(listed.size(), 1u);
        EXPECT_EQ(listed[0].colour, c.colourAfter);
        EXPECT_EQ(listed[0].width, c.dict.find("/Width 8") != std::string::npos ? 8 : 2);
        EXPECT_EQ(listed[0].height, 2);
        if (c.converts) {
            EXPECT_EQ(listed[0].encoding, "image");  // Flate
        }
    }
}

// The converted samples are the engine's conversion of the old ones: CMYK
// through the CMYK-to-RGB conversion, JPEG 2000 decoded (lossless here).
TEST_F(PdfaImageTest, ConvertedSamples) {
    const std::string cmyk(
        "\x00\x00\x00\x00\xFF\x00\x00\x00\x00\xFF\x00\x00\x00\x00\xFF\x00"
        "\x00\x00\x00\xFF\x20\x40\x60\x10",
        24);
    std::vector<uint8_t> want(18);
    convertCMYKtoRGB(want.data(), Bytes(cmyk).data(), 24);
    ASSERT_TRUE(
        Open(OneImage("/ColorSpace /DeviceCMYK /Width 3 /Height 2 /BitsPerComponent 8", cmyk)));
    ASSERT_EQ(Run(), 0) << kvnErrorText();
    EXPECT_EQ(converted, 1);
    SaveAndList();
    ASSERT_EQ(procRun({"pdfimages", "-png", at("out.pdf"), at("cmyk")}).status, 0);
    EXPECT_EQ(PngRgb(at("cmyk-000.png")), want);

    // A JPEG 2000 image in RGB.
    std::string samples;
    for (int i = 0; i < 4 * 3 * 3; i++) samples += char(i * 7);
    writeTextFile(at("in.ppm"), "P6\n4 3\n255\n" + samples);
    if (procRun({"opj_compress", "-i", at("in.ppm"), "-o", at("in.jp2"), "-n", "2"}).status != 0)
        GTEST_SKIP() << "opj_compress did not run";
    ASSERT_TRUE(Open(OneImage("/Filter /JPXDecode /Width 4 /Height 3 /ColorSpace /DeviceRGB",
                              readTextFile(at("in.jp2")))));
    ASSERT_EQ(Run(), 0) << kvnErrorText();
    EXPECT_EQ(converted, 1);
    const std::vector<ListedImage> listed = SaveAndList();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].colour, "rgb");
    EXPECT_EQ(listed[0].encoding, "image");
    EXPECT_EQ(listed[0].width, 4);
    EXPECT_EQ(listed[0].height, 3);
    ASSERT_EQ(procRun({"pdfimages", "-png", at("out.pdf"), at("jpx")}).status, 0);
    EXPECT_EQ(PngRgb(at("jpx-000.png")), Bytes(samples));
}

// JBIG2 images (decoded by a stand-in decoder writing one row 10000001)
// become Flate images of the same samples: a grey image stays grey, a
// stencil mask stays a stencil mask.
TEST_F(PdfaImageTest, Jbig2ImagesKeepWhatTheyAre) {
    const std::string decoder = at("jbig2.sh");
    writeTextFile(decoder, "#!/bin/sh\nprintf 'P4\\n8 1\\n\\201' > \"$4\"\n");
    chmod(decoder.c_str(), 0755);
    ASSERT_EQ(dpSetJBIG2Decoder(decoder.c_str()), 0);
    KVN_ON_EXIT { dpSetJBIG2Decoder(nullptr); };
    struct Case {
        const char* what;
        std::string dict;
        std::string type, colour;
    };
    const Case cases[] = {
        {"grey", "/ColorSpace /DeviceGray /BitsPerComponent 1", "image", "gray"},
        {"stencil mask", "/ImageMask true", "stencil", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Open(OneImage("/Filter /JBIG2Decode /Width 8 /Height 1 " + c.dict, "DATA")));
        ASSERT_EQ(Run(), 0) << kvnErrorText();
        EXPECT_EQ(converted, 1);
        const std::vector<ListedImage> listed = SaveAndList();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].type, c.type);
        EXPECT_EQ(listed[0].colour, c.colour);
        EXPECT_EQ(listed[0].bits, 1);
        EXPECT_EQ(listed[0].encoding, "image");
        // The samples as written: black stays black (0 in grey, paint in a mask).
        ASSERT_TRUE(Open(readTextFile(at("out.pdf"))));
        DPPage* page = dpDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr);
        DPObj* image =
            dpDocResolve(doc, dpDictRawValue(dpDictValueDict(page->resources, "XObject"), "Im0"));
        dpPageFree(page);
        ASSERT_TRUE(image && image->type == DP_STREAM);
        uint8_t bytes[4] = {};
        ASSERT_EQ(dpStreamReset(image->u.stream), 0) << kvnErrorText();
        EXPECT_EQ(dpStreamRead(image->u.stream, bytes, sizeof bytes), 1);
        EXPECT_EQ(bytes[0], 0x7E);
        dpStreamCloseFeeds(image->u.stream);
    }
}

// One image drawn as /A in one form and as /B in another, or under both
// names in one form, is converted once, and both names refer to the one
// new image.
TEST_F(PdfaImageTest, OneImageUnderTwoNames) {
    const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << ";
    struct Case {
        const char* what;
        std::string first, second;  // the two forms' XObject entries
        const char* secondShows;
        uint32_t formOfB;
    } cases[] = {
        {"in two forms", "/A 7 0 R", "/B 7 0 R", "/B Do", 6},
        {"in one form", "/A 7 0 R /B 7 0 R", "/C 7 0 R", "/C Do", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(
            Open(Pdf("/XObject << /F1 5 0 R /F2 6 0 R >>",
                     "q 72 0 0 72 10 10 cm /F1 Do Q q 72 0 0 72 100 10 cm /F2 Do Q",
                     {PdfBuild::stream(form + "/XObject << " + c.first + " >> >>", "/A Do"),
                      PdfBuild::stream(form + "/XObject << " + c.second + " >> >>", c.secondShows),
                      Image("/ColorSpace /DeviceCMYK /Width 2 /Height 2 /BitsPerComponent 8",
                            std::string(16, '\x30'))})));
        ASSERT_EQ(Run(), 0) << kvnErrorText();
        EXPECT_EQ(converted, 1);
        auto xobjectsOf = [this](uint32_t form) {
            return dpDictValueDict(dpDictValueDict(Dict(form), "Resources"), "XObject");
        };
        const uint32_t a = Target(xobjectsOf(5), "A"), b = Target(xobjectsOf(c.formOfB), "B");
        EXPECT_NE(a, 7u);
        EXPECT_EQ(a, b);
        const std::vector<ListedImage> listed = SaveAndList();
        ASSERT_EQ(listed.size(), 2u);
        for (const ListedImage& i : listed) EXPECT_EQ(i.colour, "rgb");
    }
}

// TR, TR2 and HTP go from every graphics state, with or without Type, in
// the page's resources and in a form's.
TEST_F(PdfaImageTest, TransferAndHalftoneKeysGo) {
    const std::string keys = "/TR /Identity /TR2 /Default /HTP [1 2] /LW 2";
    ASSERT_TRUE(Open(Pdf("/ExtGState << /G1 5 0 R /G2 6 0 R >> /XObject << /F 7 0 R >>",
                         "/G1 gs /G2 gs /F Do",
                         {"<< /Type /ExtGState " + keys + " >>", "<< " + keys + " >>",
                          PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1]"
                                           " /Resources << /ExtGState << /G3 8 0 R >> >>",
                                           "/G3 gs"),
                          "<< /TR /Identity >>"})));
    ASSERT_EQ(Run(), 0) << kvnErrorText();
    // The form's resources are walked first.
    EXPECT_EQ(removed,
              (std::vector<std::string>{"TR from 8", "TR from 5", "TR2 from 5", "HTP from 5",
                                        "TR from 6", "TR2 from 6", "HTP from 6"}));
    for (uint32_t n : {5u, 6u, 8u}) {
        for (const char* key : {"TR", "TR2", "HTP"})
            EXPECT_EQ(dpDictRawEntry(Dict(n), key), nullptr);
    }
    EXPECT_NE(dpDictRawEntry(Dict(5), "LW"), nullptr);
    EXPECT_EQ(procRun({"qpdf", "--check", at("in.pdf")}).status, 0);
}

// An image that does not decode, or whose declared size is beyond what
// can be held, ends the pass with that error: no image is replaced (the
// good one before it neither), no Interpolate or TR entry is removed and no
// PNG file stays.
TEST_F(PdfaImageTest, AnImageThatCannotBeConvertedChangesNothing) {
    struct Case {
        const char* what;
        std::string bad;
        int code;  // 0: any
        const char* message;
    } cases[] = {
        {"samples that do not inflate",
         Image("/ColorSpace /DeviceCMYK /Width 2 /Height 2 /BitsPerComponent 8 /Filter "
               "/FlateDecode",
               "this is no deflated data"),
         0, ""},
        {"a declared size of 100000 x 100000",
         Image("/ColorSpace /DeviceCMYK /Width 100000 /Height 100000 /BitsPerComponent 8",
               std::string(16, '\x30')),
         KVN_ERR_LIMIT, "too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int pngsBefore = TempPngs();
        ASSERT_TRUE(Open(Pdf("/XObject << /Good 5 0 R /Bad 6 0 R >> /ExtGState << /G 7 0 R >>",
                             "/G gs /Good Do /Bad Do",
                             {Image("/ColorSpace /DeviceCMYK /Width 2 /Height 2 "
                                    "/BitsPerComponent 8 /Interpolate true",
                                    std::string(16, '\x30')),
                              c.bad, "<< /TR /Identity >>"})));
        const int rc = Run();
        EXPECT_NE(rc, 0);
        if (c.code) {
            EXPECT_EQ(rc, c.code);
        }
        EXPECT_EQ(kvnErrorCode(), rc);
        EXPECT_NE(std::string(kvnErrorText()).find(c.message), std::string::npos) << kvnErrorText();
        EXPECT_EQ(converted, 0);
        EXPECT_TRUE(removed.empty());
        EXPECT_NE(dpDictRawEntry(Dict(5), "Interpolate"), nullptr);
        EXPECT_NE(dpDictRawEntry(Dict(7), "TR"), nullptr);
        DPPage* page = dpDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr);
        DPDict* xobjects = dpDictValueDict(page->resources, "XObject");
        EXPECT_EQ(Target(xobjects, "Good"), 5u);
        EXPECT_EQ(Target(xobjects, "Bad"), 6u);
        dpPageFree(page);
        EXPECT_EQ(TempPngs(), pngsBefore);
    }
}

TEST_F(PdfaImageTest, MissingArguments) {
    kvnErrorClear();
    EXPECT_EQ(kvnMakeImagesPDFACompatible(nullptr), KVN_ERR_INVALID_ARG);
    EXPECT_STREQ(kvnErrorText(), "DPDoc NULL for kvnMakeImagesPDFACompatible");
    EXPECT_EQ(kvnRenderForPDFA(nullptr, nullptr, nullptr, nullptr), KVN_ERR_MISSING_ARGS);
    EXPECT_STREQ(kvnErrorText(), "arguments missing for kvnRenderForPDFA");
    EXPECT_EQ(pdfaImageCallback(nullptr, nullptr, nullptr), KVN_ERR_MISSING_ARGS);
    EXPECT_STREQ(kvnErrorText(), "Arguments missing for importImageIntoPDF");
}

// The save's callbacks over a runway document: an image object replaced in
// place by an RGB image at its box, and an object's area rendered at 300
// dpi.
class PdfaCallbackTest : public RunwayImageTest {};

TEST_F(PdfaCallbackTest, ImageObjectReplacedInPlace) {
    DPVisObj* image = Load(OneImage(
        "/ColorSpace /DeviceCMYK /Width 2 /Height 2 /BitsPerComponent 8", std::string(16, '\x30')));
    ASSERT_NE(image, nullptr) << kvnErrorText();
    const DPRect box = image->bbox;
    kvnErrorClear();
    ASSERT_EQ(pdfaImageCallback(page->enginePage, image, doc), 0) << kvnErrorText();
    DPVisObj* now = FirstImage();
    ASSERT_NE(now, nullptr);
    EXPECT_NE(now, image);
    EXPECT_NEAR(now->bbox.left, box.left, 0.01);
    EXPECT_NEAR(now->bbox.right, box.right, 0.01);
    EXPECT_NEAR(now->bbox.top, box.top, 0.01);
    EXPECT_NEAR(now->bbox.bottom, box.bottom, 0.01);
    DPDict* dict = dpObjDictOrStreamDict(dpImageGetStreamObj(now));
    EXPECT_TRUE(dpObjIsName(dpDictValue(dict, "ColorSpace"), "DeviceRGB"));
}

TEST_F(PdfaCallbackTest, AreaRenderedAt300Dpi) {
    DPVisObj* image = Load(OneImage("/ColorSpace /DeviceRGB /Width 2 /Height 2 /BitsPerComponent 8",
                                    std::string(12, '\x30')));
    ASSERT_NE(image, nullptr) << kvnErrorText();
    const uint32_t features = doc->features;
    std::string path = at("area.png");
    kvnErrorClear();
    ASSERT_EQ(kvnRenderForPDFA(doc, image, path.data(), page->enginePage), 0) << kvnErrorText();
    EXPECT_EQ(doc->features, features);
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&png, path.c_str()));
    png_image_free(&png);
    EXPECT_NEAR(png.width, 300, 2);  // one inch
    EXPECT_NEAR(png.height, 300, 2);
}

}  // namespace
