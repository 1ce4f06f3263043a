// Soft masks of images: Luminosity tests, mask images built from mask
// streams and group masks, resolution on the page, and the merged buffer
// of an image with its mask, on pages made by the tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "dpd/content/image/dpimage.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// One page drawing `content`, with XObjects 10, 11, ... named /X0, /X1, ...,
// further objects from 20 on, and ExtGState /G0 at object 30 when given.
std::string maskDoc(const std::string& content, const std::vector<std::string>& xobjects,
                    const std::vector<std::string>& more = {}, const std::string& gs = "") {
    PdfBuild b;
    std::string names;
    // XObjects take numbers 10 to 19 and the further objects 20 to 29, so a test may pass at most
    // ten of each. An eleventh XObject would get number 20 and be overwritten by the first entry
    // of more, which is stored afterwards.
    for (size_t i = 0; i < xobjects.size(); i++) {
        b.objects[10 + int(i)] = xobjects[i];
        names += " /X" + std::to_string(i) + " " + std::to_string(10 + i) + " 0 R";
    }
    for (size_t i = 0; i < more.size(); i++) b.objects[20 + int(i)] = more[i];
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    // Without an ExtGState the page has no such resource at all, so a content stream that uses /G0
    // must come with a non-empty gs.
    std::string extg = gs.empty() ? "" : " /ExtGState << /G0 30 0 R >>";
    if (!gs.empty()) b.objects[30] = gs;
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /XObject <<" + names +
        " >>" + extg + " >> /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("", content);
    return b.classic();
}

// The caller's entries follow the type and subtype. A test therefore states Width, Height and the
// rest itself and must pass as many data bytes as those entries call for.
std::string image(const std::string& dict, const std::string& data) {
    return PdfBuild::stream("/Type /XObject /Subtype /Image " + dict, data);
}

// A repeatable pattern: byte i is (7i + 31 seed) mod 256, so seed 1 starts 31, 38, 45 and seed 2
// starts 62, 69, 76. Different seeds let a test tell the image's samples from the mask's, and as 7
// is odd the pattern repeats only after 256 bytes.
std::string bytes(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = char((i * 7 + size_t(seed) * 31) & 0xFF);
    return s;
}

// Holds the one page a test works on at a time. The page comes from the base fixture's document,
// so it is freed before the base class tears down.
class ImageMaskTest : public DocFileTest {
protected:
    DPPage* page = nullptr;
    void TearDown() override {
        if (page) dpPageFree(page);
        DocFileTest::TearDown();
    }
    // Opens the PDF, parses its first page and returns the image objects in walk order. The
    // objects belong to that page, so pointers from an earlier call must not be used after the
    // next one, which frees the page first. An empty result can also mean failure, which is why
    // the tests check the count before they index.
    std::vector<DPVisObj*> Parse(const std::string& pdf, const std::string& name = "doc.pdf") {
        if (page) dpPageFree(page);
        page = nullptr;
        std::vector<DPVisObj*> out;
        if (!Open(pdf, name)) return out;
        page = dpDocGetPage(doc, 0);
        // When only the parse fails, page stays set, so the next Parse or TearDown still frees it.
        if (!page || dpPageParse(page) != 0) return out;
        // The list root is a head node and not an object, so the walk starts at its next.
        for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o))
            if (dpVisObjIsImage(o)) out.push_back(o);
        return out;
    }
};

TEST_F(ImageMaskTest, ResolutionOnThePage) {
    // 600 by 300 pixels drawn 144 by 72 points: 300 pixels per inch both
    // ways, straight, turned by 30 degrees and flipped.
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    // The matrix columns are (144c, 144s) and (-72s, 72c), whose lengths are still 144 and 72
    // points. Turning must therefore leave the measured size at 2 by 1 inches.
    char turned[160];
    snprintf(turned, sizeof turned, "q %.6f %.6f %.6f %.6f 200 200 cm /X0 Do Q", 144 * c, 144 * s,
             -72 * s, 72 * c);
    struct Case {
        const char* name;
        std::string content;
        double xppi, yppi, w, h;
    };
    // Each row gives the expected pixels per inch and then the size in inches. For the stretched
    // one, 288 points are 4 inches and 600 / 4 = 150, while 36 points are half an inch and 300 /
    // 0.5 = 600.
    const Case cases[] = {
        {"straight", "q 144 0 0 72 100 100 cm /X0 Do Q", 300, 300, 2, 1},
        {"turned 30 degrees", turned, 300, 300, 2, 1},
        {"flipped", "q 144 0 0 -72 100 300 cm /X0 Do Q", 300, 300, 2, 1},
        {"stretched", "q 288 0 0 36 100 100 cm /X0 Do Q", 150, 600, 4, 0.5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // At one bit per pixel a row of 600 pixels takes 75 bytes, and there are 300 rows.
        auto images = Parse(maskDoc(k.content, {image("/Width 600 /Height 300 /ColorSpace "
                                                      "/DeviceGray /BitsPerComponent 1",
                                                      bytes(75 * 300, 1))}),
                            std::string(k.name) + ".pdf");
        ASSERT_EQ(images.size(), 1u);
        double x = 0, y = 0, w = 0, h = 0;
        dpImageComputeResolution(page, images[0], &x, &y, &w, &h);
        EXPECT_NEAR(x, k.xppi, 0.05);
        EXPECT_NEAR(y, k.yppi, 0.05);
        EXPECT_NEAR(w, k.w, 1e-3);
        EXPECT_NEAR(h, k.h, 1e-3);
    }
    // A Form group is measured by its box in points: 72 pixels per inch.
    Parse(maskDoc("q 1 0 0 1 10 10 cm /X0 Do Q",
                  {PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [0 0 144 72]",
                                    "0 0 144 72 re f")}),
          "form.pdf");
    // The form is looked for by walking, as it need not be the first object in the list. The
    // search ends with null if there is none, which the next check catches.
    DPVisObj* form = page->listRoot.next;
    while (form && !dpVisObjIsFormGroup(form)) form = dpVisObjWalkNext(form);
    ASSERT_NE(form, nullptr);
    double fx = 0, fy = 0, fw = 0, fh = 0;
    dpImageComputeResolution(page, form, &fx, &fy, &fw, &fh);
    EXPECT_NEAR(fw, 2, 1e-3);
    EXPECT_NEAR(fh, 1, 1e-3);
    EXPECT_NEAR(fx, 72, 1e-3);
    EXPECT_NEAR(fy, 72, 1e-3);
    // Objects that are neither images nor forms measure 0.
    auto none = Parse(maskDoc("0 0 10 10 re f", {}), "path.pdf");
    // Both start at 1, so reading 0 afterwards shows that the call wrote them and did not merely
    // return early. The two size pointers may be null when only the resolution is wanted.
    double x = 1, y = 1;
    dpImageComputeResolution(page, page->listRoot.next, &x, &y, nullptr, nullptr);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

TEST_F(ImageMaskTest, SoftMaskStreamReadAsGray) {
    // The SMask says DeviceRGB and has twice the pixels: it is read as one
    // gray component, measured instead of the image, and the document's
    // stream keeps its own entries.
    auto images = Parse(maskDoc(
        "q 72 0 0 72 0 0 cm /X0 Do Q",
        {image("/Width 4 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 20 0 R",
               bytes(24, 1))},
        {image("/Width 8 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 8", bytes(32, 2))}));
    ASSERT_EQ(images.size(), 1u);
    // The arena is filled in by the build call and owns what was made for the mask. It has to be
    // handed back together with the mask to dpSoftMaskImageFree.
    KVNChain* arena = nullptr;
    int kind = 0, lum = 0;
    DPMatrix m{1, 0, 0, 1, 0, 0};
    DPVisObj* mask =
        dpVisObjBuildSoftMaskImage(page, images[0], &lum, &arena, &m, &kind, nullptr, nullptr);
    ASSERT_NE(mask, nullptr) << kvnErrorText();
    // The kind tells the caller what came back: here a single image object, and for a group mask
    // the head of a display list.
    EXPECT_EQ(kind, DP_SOFT_MASK_IMAGE);
    EXPECT_EQ(lum, 0);
    // The mask stands alone and is not linked into the page's list, though its box is that of the
    // image it covers.
    EXPECT_EQ(mask->next, nullptr);
    EXPECT_EQ(mask->prev, nullptr);
    EXPECT_FLOAT_EQ(mask->bbox.right, images[0]->bbox.right);
    DPPicInfo* info = dpImageGetPicInfo(mask);
    EXPECT_EQ(info->width, 8);
    EXPECT_EQ(info->data->colour.space, DP_CS_DEVICE_GRAY);
    // One byte for each of the 8 by 4 pixels makes 32. Read as the DeviceRGB its dictionary names,
    // the mask would need 96 bytes, more than the stream holds.
    EXPECT_EQ(info->data->dataLength, 32);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info->data->data), 32), bytes(32, 2));
    // The scale is 1, as in the identity matrix passed in, while the cm that places the image
    // scales by 72.
    EXPECT_FLOAT_EQ(info->matrix.a, 1);
    // After this call mask and info are gone, so the checks on the samples had to come first.
    // Those that follow look only at the document.
    dpSoftMaskImageFree(doc, mask, arena);
    // Object 20 is fetched again from the document to show that the change to gray was made
    // elsewhere: its ColorSpace is as written, and no PicInfo entry was left in it.
    DPDict* smask = dpObjDictOrStreamDict(Get(20));
    EXPECT_TRUE(dpObjIsName(dpDictValue(smask, "ColorSpace"), "DeviceRGB"));
    EXPECT_EQ(dpDictValue(smask, "PicInfo"), nullptr);
    // The image covers 72 by 72 points, one inch each way, so the 8 by 4 mask measures 8 and 4.
    // The image's own 4 by 2 pixels would give 4 and 2.
    double x = 0, y = 0;
    dpImageComputeResolution(page, images[0], &x, &y, nullptr, nullptr);
    EXPECT_NEAR(x, 8, 1e-3) << "the mask's pixels are measured";
    EXPECT_NEAR(y, 4, 1e-3);
    EXPECT_EQ(doc->imageMemory, 0) << "the mask's samples are freed";
}

TEST_F(ImageMaskTest, LuminosityAndBackdrop) {
    // This group is isolated and names its colour space directly. The second group below has no /I
    // entry and gives its space as an array, which separates the two properties in the expected
    // results.
    const std::string group = PdfBuild::stream(
        "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S "
        "/Transparency /I true /CS /DeviceRGB >>",
        "0 0 50 50 re f");
    const std::string groupArrayCS = PdfBuild::stream(
        "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S "
        "/Transparency /CS [/CalRGB << /WhitePoint [0.95 1 1.09] >>] >>",
        "0 0 50 50 re f");
    struct Case {
        const char* name;
        std::string gs;
        int luminosity, isolated;
        uint8_t space, count;
    };
    // A backdrop is reported only in the first row. The array colour space and the Alpha mask both
    // give space 0 and count 0 although /BC is present. In the last row S is a string and not a
    // name, so the mask does not count as Luminosity.
    const Case cases[] = {
        {"Luminosity with a backdrop", "<< /SMask << /S /Luminosity /G 20 0 R /BC [1 0 0] >> >>", 1,
         1, DP_CS_DEVICE_RGB, 3},
        {"group colour space as an array",
         "<< /SMask << /S /Luminosity /G 21 0 R /BC [1 0 0] >> >>", 1, 0, 0, 0},
        {"Alpha", "<< /SMask << /S /Alpha /G 20 0 R /BC [1 0 0] >> >>", 0, 1, 0, 0},
        {"S no name", "<< /SMask << /S (Luminosity) /G 20 0 R >> >>", 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parse(maskDoc("/G0 gs 0 0 10 10 re f", {}, {group, groupArrayCS}, c.gs),
              std::string(c.name) + ".pdf");
        DPVisObj* path = page->listRoot.next;
        ASSERT_NE(path, nullptr);
        // The same question is put to the single object and then to the whole list. With one
        // painted path on the page the two answers must agree.
        EXPECT_EQ(dpVisObjSoftMaskIsLuminosity(path), c.luminosity);
        EXPECT_EQ(dpVisListHasLuminosityMask(page->listRoot.next), c.luminosity);
        KVNChain* arena = nullptr;
        // Isolated starts at -1, a value the call does not return here, so an expected 0 proves it
        // was written. The backdrop starts zeroed, so a count of 0 means no components were given.
        int kind = 0, lum = 0, isolated = -1;
        DPSoftMaskBackdrop backdrop{};
        DPMatrix m{1, 0, 0, 1, 0, 0};
        DPVisObj* list =
            dpVisObjBuildSoftMaskImage(page, path, &lum, &arena, &m, &kind, &isolated, &backdrop);
        ASSERT_NE(list, nullptr) << kvnErrorText();
        EXPECT_EQ(kind, DP_SOFT_MASK_LIST);
        // The list holds the content of the mask's group, whose first object is the 50 by 50
        // rectangle, and not the path the mask applies to.
        EXPECT_EQ(list->kind, DP_VIS_PATH);
        EXPECT_EQ(list->prev, nullptr);
        EXPECT_EQ(lum, c.luminosity);
        EXPECT_EQ(isolated, c.isolated);
        EXPECT_EQ(backdrop.space, c.space);
        EXPECT_EQ(backdrop.count, c.count);
        if (c.count) {
            EXPECT_FLOAT_EQ(backdrop.comps[0], 1);
            EXPECT_FLOAT_EQ(backdrop.comps[1], 0);
        }
        EXPECT_EQ(page->listRoot.next, path) << "the page's list is its own";
        // The list lives in the arena built for it, so both are released together in each round,
        // before the next Parse replaces the page.
        dpSoftMaskImageFree(doc, list, arena);
    }
    // Three groups deep.
    Parse(maskDoc("q 0 0 100 100 re W n q 0 0 90 90 re W n q 0 0 80 80 re W n /G0 gs 0 0 10 10 re "
                  "f Q Q Q",
                  {}, {group}, "<< /SMask << /S /Luminosity /G 20 0 R >> >>"),
          "deep.pdf");
    // The mask applies only to the innermost rectangle, so looking at the top-level objects alone
    // would give 0.
    EXPECT_EQ(dpVisListHasLuminosityMask(page->listRoot.next), 1);
    Parse(maskDoc("q 0 0 100 100 re W n 0 0 10 10 re f Q", {}), "none.pdf");
    EXPECT_EQ(dpVisListHasLuminosityMask(page->listRoot.next), 0);
    // An object without a soft mask yields null, and in that case all the output pointers may be
    // null as well.
    EXPECT_EQ(dpVisObjBuildSoftMaskImage(page, page->listRoot.next, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr),
              nullptr);
}

TEST_F(ImageMaskTest, ExportWithMask) {
    // The first pixel carries no ink.
    const std::string cmyk = std::string(4, '\0') + bytes(6 * 4 * 4 - 4, 3), gray = bytes(6 * 4, 4);
    const std::string doc1 = maskDoc(
        "q 60 0 0 40 0 0 cm /X0 Do Q",
        {image("/Width 6 /Height 4 /ColorSpace /DeviceCMYK /BitsPerComponent 8 /SMask 20 0 R",
               cmyk)},
        {image("/Width 6 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8", gray)});
    // The component count includes the mask: mode 0 turns the four inks into three colours and
    // adds one for the mask, making 4, and mode 1 keeps the four inks and makes 5.
    struct Case {
        const char* name;
        int mode;
        int components;
    };
    for (const Case& c : {Case{"CMYK made RGB", 0, 4}, Case{"CMYK kept", 1, 5}}) {
        SCOPED_TRACE(c.name);
        auto images = Parse(doc1, std::string(c.name) + ".pdf");
        ASSERT_EQ(images.size(), 1u);
        DPImageExport rec{};
        ASSERT_EQ(dpImagePrepareExportMask(page, images[0], c.mode, &rec), 1) << kvnErrorText();
        DPImageData* data = dpImageGetPicInfo(images[0])->data;
        // The image's own buffer and length are noted here because the test swaps them further
        // down and then checks that they come back.
        uint8_t* own = data->data;
        int32_t ownLength = data->dataLength;
        EXPECT_EQ(rec.components, c.components);
        // For the 24 pixels this is 96 bytes in mode 0 and 120 in mode 1, without padding between
        // rows.
        ASSERT_EQ(rec.mergedLength, 6 * 4 * c.components);
        for (int p = 0; p < 24; p++) {
            // The samples are interleaved with the mask's last in each pixel. With five
            // components, pixel 2 starts at 10 and its mask sample is at 14.
            EXPECT_EQ(rec.merged[p * c.components + c.components - 1], uint8_t(gray[size_t(p)]));
            if (c.mode == 1) {
                // The third ink is copied unchanged, only at a wider step: for pixel 2, byte 10 of
                // the source lands at byte 12.
                EXPECT_EQ(rec.merged[p * 5 + 2], uint8_t(cmyk[size_t(p * 4 + 2)]));
            }
        }
        if (c.mode == 0) {
            // The bound of 250 leaves room for a conversion that does not reach exactly 255 for a
            // pixel without ink.
            for (int k = 0; k < 3; k++) EXPECT_GE(rec.merged[k], 250) << "no ink is white";
        }
        // The file holds the merged buffer, and the stream reads it.
        FILE* f = fopen(rec.path, "rb");
        ASSERT_NE(f, nullptr);
        std::string file(size_t(rec.mergedLength), '\0');
        EXPECT_EQ(fread(file.data(), 1, file.size(), f), file.size());
        fclose(f);
        EXPECT_EQ(file, std::string(reinterpret_cast<char*>(rec.merged), file.size()));
        // The stream has to be reset before the first read. It must then deliver the same bytes as
        // the file.
        ASSERT_EQ(dpStreamReset(rec.stream), 0);
        std::string read(file.size(), '\0');
        EXPECT_EQ(dpStreamRead(rec.stream, read.data(), uint32_t(read.size())),
                  int64_t(read.size()));
        EXPECT_EQ(read, file);
        EXPECT_EQ(rec.streamValue->type, DP_STREAM);
        // The merged buffer is put in place of the image's own, as it would be while an image is
        // written out. The free call below has to undo this and not release the image's own
        // samples.
        data->data = rec.merged;
        data->dataLength = rec.mergedLength;
        // The path is copied because the record is released before the file's absence can be
        // checked.
        std::string path = rec.path;
        dpImageExportMaskFree(&rec, data);
        EXPECT_EQ(data->data, own);
        EXPECT_EQ(data->dataLength, ownLength);
        EXPECT_NE(access(path.c_str(), F_OK), 0) << "the temporary file is gone";
        dpImageFreeData(doc, images[0]);
    }
    // Images that are not prepared.
    struct Refusal {
        const char* name;
        std::string image;
        std::vector<std::string> more;
    };
    // This mask has the size and depth that the successful export used, so in the rows that share
    // it the reason for refusal lies in the image, or in the first row in the differing widths.
    const std::string smask =
        image("/Width 6 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8", gray);
    // The data lengths fit each format, so no row is refused for short data: six one-bit pixels
    // fill one byte a row, 4 in all, and 16-bit gray takes 6 * 2 * 4 = 48. Samples of the Indexed
    // image are palette indexes and not colour components.
    const Refusal refusals[] = {
        {"mask of another size",
         image("/Width 3 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 20 0 R",
               bytes(12, 1)),
         {smask}},
        {"one-bit image",
         image("/Width 6 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 1 /SMask 20 0 R",
               bytes(4, 1)),
         {smask}},
        {"16-bit image",
         image("/Width 6 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 16 /SMask 20 0 R",
               bytes(48, 1)),
         {smask}},
        {"stencil mask",
         image("/Width 6 /Height 4 /ImageMask true /SMask 20 0 R", bytes(4, 1)),
         {smask}},
        {"Indexed image",
         image("/Width 6 /Height 4 /ColorSpace [/Indexed /DeviceRGB 1 <000000FFFFFF>] "
               "/BitsPerComponent 8 /SMask 20 0 R",
               bytes(24, 1)),
         {smask}},
        {"no mask",
         image("/Width 6 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8", gray),
         {}},
        {"one-bit mask",
         image("/Width 6 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 20 0 R",
               gray),
         {image("/Width 6 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 1", bytes(4, 2))}},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        auto images = Parse(maskDoc("q 60 0 0 40 0 0 cm /X0 Do Q", {r.image}, r.more),
                            std::string(r.name) + ".pdf");
        ASSERT_EQ(images.size(), 1u);
        DPImageData* data = dpImageGetPicInfo(images[0])->data;
        uint8_t* before = data->data;
        DPImageExport rec{};
        // A refusal returns 0, against 1 for a prepared image. It leaves the record without a
        // merged buffer and the image's data pointer as it was, so there is nothing to free.
        EXPECT_EQ(dpImagePrepareExportMask(page, images[0], 0, &rec), 0);
        EXPECT_EQ(rec.merged, nullptr);
        EXPECT_EQ(data->data, before);
    }
}

TEST_F(ImageMaskTest, DataFreeTakesDerivedCopies) {
    auto images = Parse(
        maskDoc("q 60 0 0 40 0 0 cm /X0 Do Q", {image("/Width 6 /Height 4 /ColorSpace /DeviceGray "
                                                      "/BitsPerComponent 8",
                                                      bytes(24, 1))}));
    ASSERT_EQ(images.size(), 1u);
    ASSERT_EQ(dpImagePreLoad(page, images[0]), 0);
    DPImageData* data = dpImageGetPicInfo(images[0])->data;
    EXPECT_EQ(doc->imageMemory, 24);
    // The copy is made by hand with calloc and malloc, because dpImageDataFree takes ownership of
    // it and releases it.
    auto* derived = static_cast<DPImageData*>(calloc(1, sizeof(DPImageData)));
    derived->data = static_cast<uint8_t*>(malloc(72));
    derived->dataLength = 72;
    derived->dataOnHeap = 1;
    data->derived = derived;
    // The count has to be raised by hand, as no loader made this copy. Otherwise freeing its 72
    // bytes would take the total from 24 to -48.
    doc->imageMemory += 72;
    // With 1 as the last argument only the derived copy goes, and the total falls from 96 to 24.
    // With 0, as in the second call, the samples themselves go too.
    dpImageDataFree(doc, data, 1);
    EXPECT_EQ(data->derived, nullptr);
    EXPECT_EQ(doc->imageMemory, 24);
    EXPECT_NE(data->data, nullptr) << "kept";
    dpImageDataFree(doc, data, 0);
    EXPECT_EQ(data->data, nullptr);
    EXPECT_EQ(data->dataLength, 0);
    EXPECT_EQ(doc->imageMemory, 0);
}

// The mask image chained to an image: none before it is read and for images
// without a mask stream (a colour-key Mask array, no mask); the SMask read
// before the Mask; read once; a mask image has no mask of its own; a copy
// of the image does not share it; freeing the image's samples frees it.
TEST_F(ImageMaskTest, ChainedMaskImage) {
    // The two masks differ in width, 3 against 16, so the width alone tells below which stream was
    // read.
    std::string smask =
        image("/Width 3 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8", bytes(6, 2));
    std::string stencil =
        image("/Width 16 /Height 2 /ImageMask true /BitsPerComponent 1", bytes(4, 3));
    std::string rgb = "/Width 4 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 8";
    auto images = Parse(maskDoc(
        "q 40 0 0 40 10 10 cm /X0 Do /X1 Do /X2 Do /X3 Do /X4 Do Q",
        {image(rgb + " /SMask 20 0 R", bytes(48, 1)), image(rgb + " /Mask 21 0 R", bytes(48, 1)),
         image(rgb + " /SMask 20 0 R /Mask 21 0 R", bytes(48, 1)),
         image(rgb + " /Mask [0 10 0 10 0 10]", bytes(48, 1)), image(rgb, bytes(48, 1))},
        {smask, stencil}));
    ASSERT_EQ(images.size(), 5u);
    // The rows stand in the order in which the page draws /X0 to /X4, since images and cases are
    // matched by index.
    struct Case {
        const char* name;
        bool chained;
        int32_t width;  // of the mask image
        bool stencil;
    } cases[] = {{"SMask", true, 3, false},
                 {"Mask stream", true, 16, true},
                 {"both: the SMask", true, 3, false},
                 {"colour key", false, 0, false},
                 {"none", false, 0, false}};
    for (size_t i = 0; i < images.size(); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dpImageGetMaskObj(images[i]), nullptr);
        // The call also succeeds where there is nothing to chain, so a caller must ask for the
        // mask object to learn whether there is one.
        ASSERT_EQ(dpImageChainMask(page, images[i]), 0) << kvnErrorText();
        DPVisObj* mask = dpImageGetMaskObj(images[i]);
        EXPECT_EQ(mask != nullptr, c.chained);
        if (!mask) continue;
        ASSERT_TRUE(dpVisObjIsImage(mask));
        DPPicInfo* info = dpImageGetPicInfo(mask);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->width, c.width);
        ASSERT_NE(info->data, nullptr);
        EXPECT_NE(info->data->data, nullptr);  // the samples are read with it
        EXPECT_EQ(info->data->imageMask != 0, c.stencil);
        // Read once; the chain ends at the mask image.
        EXPECT_EQ(dpImageChainMask(page, images[i]), 0);
        // The same pointer comes back, so the second call did not build another mask image in
        // place of the first.
        EXPECT_EQ(dpImageGetMaskObj(images[i]), mask);
        EXPECT_EQ(dpImageChainMask(page, mask), 0);
        EXPECT_EQ(dpImageGetMaskObj(mask), nullptr);
        // A copy starts without it.
        DPVisObj* copy = dpVisObjCopy(page, page->objectArena, images[i], 0);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(dpImageGetMaskObj(copy), nullptr);
    }
    // The images' samples go, and their mask images with them.
    dpVisListReleaseImages(doc, page->listRoot.next);
    // From here on the mask pointers obtained in the loop are no longer valid. The image objects
    // themselves remain, with the link cleared.
    for (DPVisObj* im : images) EXPECT_EQ(dpImageGetMaskObj(im), nullptr);
    // Without a page the mask cannot be read, and the image stays without.
    EXPECT_NE(dpImageChainMask(nullptr, images[0]), 0);
    // The first image does have an SMask, and its chain was released above, so the failing call
    // really had to read the mask and could not return the earlier one.
    EXPECT_EQ(dpImageGetMaskObj(images[0]), nullptr);
    kvnErrorClear();  // the failure was the point
}

}  // namespace
