// Image files placed on pages: the image XObject each kind of file becomes,
// the readers' refusals, fitting into rectangles, page areas and the boxes
// of replaced objects (inside forms, on turned pages, onto quads), undo,
// the files a placement makes and leaves, named groups, the ICC profile
// read back and a page made from an image. Images are made here (our PNG
// writer, cjpeg, Ghostscript).
#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dpd/content/dpimagefile.h"
#include "dpd/content/image/dpimage.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/edit/dpinsertimage.h"
#include "dpd/edit/dpselect.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppageparse.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpname.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/image/kvnimage.h"
#include "global/image/kvntiff.h"
#include "global/io/kvnfile.h"
#include "tests/checkers.h"
#include "tests/dpd/filtertest.h"
#include "tests/dpd/imagefiles.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"

namespace {

// The fixture holds what a test shares: OpenPage sets up the document, Place puts files into it
// and Saved writes it out. A test therefore calls OpenPage (or sets doc itself) before Place.
// GoogleTest builds a new fixture object for each test, so a changed mediaBox or changed rectangle
// never carries over to the next one.
class InsertImageTest : public DocFileTest {
protected:
    // The callback gets column, row and channel and answers one 8-bit sample; at() turns the bare
    // name into the path that is written.
    std::string Png(const std::string& name, int w, int h, int type,
                    const std::function<uint8_t(int, int, int)>& sample) {
        return makePng(at(name), w, h, type, sample);
    }
    std::string GreyPng(const std::string& name, int w, int h) {
        // The ramp x + y wraps at 256: in a 400 x 400 image the sample at (200, 55) is 255 and the
        // one at (200, 56) is 0 again.
        return Png(name, w, h, 3, [](int x, int y, int) { return uint8_t(x + y); });
    }
    std::string Gs(const std::string& device, const std::string& name) {
        return makeRedBlue(device, at(name));
    }
    std::string Cjpeg(const std::string& name, bool grey) { return makeJpeg(at(name), grey); }

    // A one-page document: MediaBox 612 x 792, the content and resources.
    DPDOC* OpenPage(const std::string& content = "", const std::string& resources = "",
                    const std::string& extra = "", std::map<int, std::string> more = {}) {
        PdfBuild b = onePage();
        // mediaBox is read here, so a test that wants another page size must set the member before
        // it calls OpenPage. The extra text lands inside the page dictionary, which is how /Rotate
        // gets there.
        b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [" + mediaBox +
                       "] /Contents 4 0 R /Resources << " + resources + " >> " + extra + " >>";
        b.objects[4] = PdfBuild::stream("", content);
        // These are stored last, so an entry numbered 3 or 4 would replace the page or its
        // content; the tests here number theirs from 5 up.
        for (auto& [n, text] : more) b.objects[n] = text;
        return Open(b.classic());
    }

    // Places the file by the request on page 1; the answer code.
    int Place(DPPlaceInfo& info, const std::string& path) {
        // The request only borrows the characters of path. A caller that passes a temporary string
        // must not read info.sourcePath after the statement ends.
        info.target = doc;
        info.sourcePath = path.c_str();
        // A request without its own rectangle reports into the fixture's, which the next such
        // placement writes again; compare changed before placing anything else.
        if (!info.changedArea) info.changedArea = &changed;
        kvnErrorClear();  // each placement starts clean
        return dpPageInsertImage(&info);
    }
    DPDict* InsertedDict(const DPPlaceInfo& info) { return dpImageGetStreamDict(info.inserted); }

    // Prints left, bottom, right, top, while the brace initialisers of DPRect in these tests start
    // with the top and end with the right edge: {200, 100, 100, 300} prints as "100.0 100.0 300.0
    // 200.0". One decimal keeps float rounding out of the comparisons.
    static std::string Box(const DPRect& r) {
        char text[96];
        snprintf(text, sizeof text, "%.1f %.1f %.1f %.1f", double(r.left), double(r.bottom),
                 double(r.right), double(r.top));
        return text;
    }
    // Writes to the same out.pdf each time, so a second save in a test replaces the first. The
    // checks are EXPECTs: the path is returned even when writing or the qpdf check failed.
    std::string Saved() {
        std::string out = at("out.pdf");
        EXPECT_EQ(dpDocSerialise(out.c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0) << kvnErrorText();
        EXPECT_EQ(qpdfCheck(out).status, 0) << qpdfCheck(out).out;
        return out;
    }
    // Collected as a set, so two calls compare equal whatever the order of the document's list;
    // the tests take one before a refused request and one after it.
    std::set<std::string> TempFiles() {
        std::set<std::string> names;
        for (DPTempFileNode* n = doc->tempFiles; n; n = n->next) names.insert(n->path);
        return names;
    }

    // The area reported by the last placement that went through Place without a rectangle of its
    // own.
    DPRect changed{};
    // Left, bottom, right and top as PDF text, pasted into the page dictionary by OpenPage.
    std::string mediaBox = "0 0 612 792";
};

// Null and values that are not names answer the empty string, so a missing key shows up as a
// failed comparison and not as a crash.
std::string NameOf(DPObj* v) { return v && v->type == DP_NAME ? v->u.name->text : ""; }

// What each kind of file becomes.
TEST_F(InsertImageTest, EachKindOfFileAsAnImageXObject) {
    struct Case {
        const char* what;
        // Kept as a function so that the file is made inside the loop, under the trace that names
        // the case.
        std::function<std::string()> make;
        const char* filter;
        const char* space;  // the name, or "ICCBased" for the array
        int bits;
        bool decode, smask;
    } cases[] = {
        {"grey PNG", [&] { return GreyPng("g.png", 6, 4); }, "FlateDecode", "DeviceGray", 8, false,
         false},
        {"RGB PNG with alpha",
         [&] {
             // Alpha runs 0, 60, 120, 180, 240 over the five columns, so the picture has real
             // transparency to carry; the colour channels are a flat 99.
             return Png("a.png", 5, 3, 6,
                        [](int x, int, int c) { return uint8_t(c == 3 ? x * 60 : 99); });
         },
         "FlateDecode", "DeviceRGB", 8, false, true},
        {"RGB JPEG", [&] { return Cjpeg("rgb.jpg", false); }, "DCTDecode", "DeviceRGB", 8, false,
         false},
        {"grey JPEG", [&] { return Cjpeg("grey.jpg", true); }, "DCTDecode", "DeviceGray", 8, false,
         false},
        {"CMYK JPEG", [&] { return Gs("jpegcmyk", "cmyk.jpg"); }, "DCTDecode", "DeviceCMYK", 8,
         true, false},
        {"RGB TIFF with a profile", [&] { return Gs("tiff24nc", "rgb.tif"); }, "FlateDecode",
         "ICCBased", 8, false, false},
        {"BMP", [&] { return Gs("bmp16m", "rgb.bmp"); }, "FlateDecode", "DeviceRGB", 8, false,
         false},
    };
    // One document takes all the cases: the images pile up on its page and are saved together
    // after the loop.
    ASSERT_NE(OpenPage(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = c.make();
        DPPlaceInfo info{};
        ASSERT_EQ(Place(info, path), 0) << kvnErrorText();
        DPDict* d = InsertedDict(info);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(NameOf(dpDictValue(d, "Filter")), c.filter);
        EXPECT_EQ(dpDictValue(d, "BitsPerComponent")->u.i, c.bits);
        DPObj* cs = dpDictValue(d, "ColorSpace");
        if (std::string(c.space) == "ICCBased") {
            // The raw value is looked at before resolving: the array must be an object of its own
            // that the image refers to, not one written inline. cs above is the same entry with
            // the reference already followed.
            ASSERT_EQ(dpDictRawValue(d, "ColorSpace")->type, DP_REF);
            ASSERT_EQ(cs->type, DP_ARRAY);
            EXPECT_EQ(NameOf(dpArrayGetObj(cs->u.array, 0)), "ICCBased");
            // The second element may be a reference, which dpArrayGetObj leaves as it is, hence
            // the explicit resolve before the stream is read.
            DPObj* profile = dpDocResolve(doc, dpArrayGetObj(cs->u.array, 1));
            ASSERT_EQ(profile->type, DP_STREAM);
            // Three components must agree with the DeviceRGB alternate checked next; an ICCBased
            // space needs N to match its profile.
            EXPECT_EQ(dpDictValue(profile->u.stream->dict, "N")->u.i, 3);
            EXPECT_EQ(NameOf(dpDictValue(profile->u.stream->dict, "Alternate")), "DeviceRGB");
        } else {
            EXPECT_EQ(NameOf(cs), c.space);
        }
        DPObj* decode = dpDictValue(d, "Decode");
        // Compares presence both ways: a missing Decode fails the CMYK case, and an unexpected one
        // fails the others.
        EXPECT_EQ(decode != nullptr, c.decode);
        if (decode) {
            ASSERT_EQ(decode->type, DP_ARRAY);
            std::string values;
            for (int i = 0; i < dpArrayLen(decode->u.array); i++)
                values += std::to_string(int(dpArrayGetObj(decode->u.array, i)->u.r)) + " ";
            // Four pairs of 1 0, one for each CMYK channel. Each pair turns a channel round, so
            // sample 0 reads as full ink and 255 as none.
            EXPECT_EQ(values, "1 0 1 0 1 0 1 0 ");
        }
        DPObj* smask = dpDictValue(d, "SMask");
        EXPECT_EQ(smask != nullptr, c.smask);
        if (smask) {
            DPDict* m = smask->u.stream->dict;
            EXPECT_EQ(NameOf(dpDictValue(m, "ColorSpace")), "DeviceGray");
            EXPECT_EQ(dpDictValue(m, "BitsPerComponent")->u.i, 8);
            // The mask has the width of the 5-pixel image it belongs to.
            EXPECT_EQ(dpDictValue(m, "Width")->u.i, 5);
        }
        // The writer names the image: the placeholder never reaches a file.
        EXPECT_EQ(std::string(dpNameGetStr(dpImageGetResName(info.inserted))), "THE NAME");
    }
    std::string out = Saved();
    EXPECT_EQ(readTextFile(out).find("THE"), std::string::npos);
    // The PNG with alpha is the only case with a mask, so it is the one that puts an smask row in
    // the listing.
    EXPECT_EQ(procRun({"pdfimages", "-list", out}).out.find("smask") != std::string::npos, true);
}

// Samples in memory placed as an image: the XObject's keys, the samples
// read back unchanged from the saved file (also when their compressed bytes
// are too many to stay in memory), the stretch into the rectangle; refused
// requests leave the page and the document's files as they were.
TEST_F(InsertImageTest, SamplesFromMemoryAsAnImageXObject) {
    ASSERT_NE(OpenPage(), nullptr);
    struct Case {
        const char* what;
        int32_t width, height, components;
        bool noise;
        const char* space;
        bool compared;  // read back through pdfimages (PNM; CMYK is not)
    } cases[] = {
        {"grey", 7, 5, 1, false, "DeviceGray", true},
        {"RGB", 7, 5, 3, false, "DeviceRGB", true},
        {"RGB noise, compressed beyond memory", 800, 600, 3, true, "DeviceRGB", true},
        {"CMYK", 3, 2, 4, false, "DeviceCMYK", false},
    };
    // Keeps the samples for the comparison after the save. Each case adds its entry, the
    // uncompared CMYK one too, so made[i] belongs to cases[i].
    std::vector<std::vector<uint8_t>> made;
    DPRect target{200, 100, 100, 300};
    // A fixed start value makes the noise the same on each run, so a failure can be repeated.
    uint32_t seed = 12345;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> samples(size_t(c.width) * size_t(c.height) * size_t(c.components));
        for (size_t i = 0; i < samples.size(); i++) {
            // The unsigned product wraps modulo 2^32 by definition. The next line takes the top
            // byte because the low bits of such a generator repeat after short periods.
            seed = seed * 1664525u + 1013904223u;
            // Without noise the pattern follows the index and wraps at 256: for i = 8 it is 296 +
            // 1 = 297, stored as 41. With noise, 800 x 600 x 3 gives 1440000 bytes that deflate
            // can hardly shrink.
            samples[i] = c.noise ? uint8_t(seed >> 24) : uint8_t(i * 37 + i / 7);
        }
        // Filled by hand and not through Place, since there is no source path to give.
        DPPlaceInfo info{};
        info.target = doc;
        info.targetRect = &target;
        info.targetGiven = 1;
        info.fitType = DP_FIT_STRETCH;
        info.changedArea = &changed;
        ASSERT_EQ(dpPageInsertSamples(&info, samples.data(), c.width, c.height, c.components), 0)
            << kvnErrorText();
        DPDict* d = InsertedDict(info);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(NameOf(dpDictValue(d, "Subtype")), "Image");
        EXPECT_EQ(NameOf(dpDictValue(d, "Filter")), "FlateDecode");
        EXPECT_EQ(NameOf(dpDictValue(d, "ColorSpace")), c.space);
        EXPECT_EQ(dpDictValue(d, "Width")->u.i, c.width);
        EXPECT_EQ(dpDictValue(d, "Height")->u.i, c.height);
        EXPECT_EQ(dpDictValue(d, "BitsPerComponent")->u.i, 8);
        // Stretch fills the target exactly whatever the image's proportions: 7 x 5, 800 x 600 and
        // 3 x 2 all give the same box.
        EXPECT_EQ(Box(info.inserted->bbox), "100.0 100.0 300.0 200.0");
        made.push_back(std::move(samples));
    }
    std::string out = Saved();
    // A prefix, not a file: pdfimages adds a running number and the extension to it.
    const std::string root = at("img");
    ASSERT_EQ(procRun({"pdfimages", out, root}).status, 0);
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // The skipped case still used up a number in pdfimages' output. The file name is built
        // from the case's index, so the two stay in step.
        if (!c.compared) continue;
        // pdfimages writes grey and RGB alike as RGB PPM files.
        char name[32];
        snprintf(name, sizeof name, "-%03zu.ppm", i);
        const std::string pnm = readTextFile(root + name);
        // The exact start of a binary PPM, for example "P6", "7 5" and "255" on three lines, 11
        // bytes in all; the samples follow directly.
        const std::string header =
            "P6\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n255\n";
        ASSERT_EQ(pnm.compare(0, header.size(), header), 0) << pnm.substr(0, 20);
        std::string expected;
        // A grey sample is written three times, as pdfimages repeats it for red, green and blue:
        // the 7 x 5 grey case expects 105 bytes from 35 samples.
        for (uint8_t v : made[i]) expected.append(c.components == 1 ? 3 : 1, char(v));
        // The comparison runs to the end of the file, so surplus bytes fail as well as wrong ones.
        // EXPECT_TRUE on the result keeps over a megabyte of binary out of a failure message.
        EXPECT_TRUE(pnm.compare(header.size(), std::string::npos, expected) == 0);
    }

    // Refused: nothing linked, no file left.
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_EQ(dpPageParse(page), 0);
    // Taken after parsing and before the refused calls: an object appended to the page would move
    // the tail.
    DPVisObj* last = page->listTail;
    std::set<std::string> files = TempFiles();
    // Sixteen bytes cover the largest request below, 2 x 2 x 2 = 8, so the refusals come from the
    // arguments and not from a short buffer.
    const uint8_t some[16] = {};
    struct Bad {
        const char* what;
        const uint8_t* samples;
        int32_t width, height, components;
    } bad[] = {
        {"two components", some, 2, 2, 2},
        {"no width", some, 0, 2, 1},
        {"no samples", nullptr, 2, 2, 1},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        DPPlaceInfo info{};
        info.target = doc;
        EXPECT_EQ(dpPageInsertSamples(&info, b.samples, b.width, b.height, b.components),
                  KVN_ERR_INVALID_ARG);
        EXPECT_EQ(info.inserted, nullptr);
        EXPECT_EQ(page->listTail, last);
        EXPECT_EQ(TempFiles(), files);
    }
    dpPageFree(page);
}

// Files no reader takes, and missing ones: the code and no trace on the page.
TEST_F(InsertImageTest, RefusedFilesLeaveNothingBehind) {
    std::string png = readTextFile(GreyPng("whole.png", 40, 40));
    std::string jpg = readTextFile(Cjpeg("whole.jpg", false));
    std::string tif = readTextFile(Gs("tiff24nc", "whole.tif"));
    // A PNG header claiming 100000 x 100000 grey pixels.
    std::string ihdr = std::string("IHDR") +
                       std::string("\x00\x01\x86\xa0\x00\x01\x86\xa0\x08\x00\x00\x00\x00", 13);
    // A PNG chunk's checksum covers its type and data but not its length field, so ihdr starts
    // with the type. The sum must be right, or the file could be refused for it before its size is
    // looked at.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), uInt(ihdr.size()));
    // The explicit lengths matter: the strings contain zero bytes, at which a plain literal would
    // be cut off.
    std::string huge =
        std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\x00\x00\x00\x0d", 4) + ihdr;
    // PNG stores the checksum with its high byte first, so the shift goes 24, 16, 8, 0.
    for (int i = 3; i >= 0; i--) huge += char(crc >> (8 * i));
    // Skips the good file's own beginning: 8 bytes of signature and a header chunk of 4 + 4 + 13 +
    // 4 = 25 make 33. What follows are the chunks of the 40 x 40 image, far too little data for
    // the size claimed.
    huge += png.substr(33);
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<int> codes;  // any of
    } cases[] = {
        {"text.png", "just some words\n", {KVN_ERR_UNEXPECTED_FORMAT}},
        {"cut.png",
         png.substr(0, png.size() / 2),
         {KVN_ERR_UNEXPECTED_FORMAT, KVN_ERR_READ_FAILED}},
        {"cut.jpg", jpg.substr(0, jpg.size() / 2), {KVN_ERR_UNEXPECTED_FORMAT}},
        {"cut.tif",
         tif.substr(0, tif.size() / 2),
         {KVN_ERR_UNEXPECTED_FORMAT, KVN_ERR_RANGE, KVN_ERR_READ_FAILED}},
        {"huge.png", huge, {KVN_ERR_UNEXPECTED_FORMAT, KVN_ERR_LIMIT}},
    };
    // The one filled rectangle gives the page a known object list of length one to compare
    // against.
    ASSERT_NE(OpenPage("0 0 1 rg 10 10 50 50 re f"), nullptr);
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_EQ(dpPageParse(page), 0);
    DPVisObj* last = page->listTail;
    std::set<std::string> files = TempFiles();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeTextFile(at(c.name), c.bytes);
        DPPlaceInfo info{};
        int rc = Place(info, at(c.name));
        // A row passes with any of its listed codes, because a broken file may be refused at
        // different stages of reading.
        EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), rc), c.codes.end())
            << rc << " " << kvnErrorText();
        // Where no reader knows the format, the message has to name the file.
        if (rc == KVN_ERR_UNEXPECTED_FORMAT && std::string(c.name) == "text.png") {
            EXPECT_NE(std::string(kvnErrorText()).find(at(c.name)), std::string::npos);
        }
        EXPECT_EQ(info.inserted, nullptr);
        EXPECT_EQ(page->listTail, last);
        // The list still ends after the rectangle: listRoot is the head and its next the first
        // object.
        EXPECT_EQ(page->listRoot.next->next, nullptr);
        EXPECT_EQ(TempFiles(), files);
    }
    DPPlaceInfo info{};
    EXPECT_EQ(Place(info, at("missing.png")), KVN_ERR_NOT_EXIST);
    EXPECT_EQ(dpImageReadFile(doc, at("missing.png").c_str()), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_NOT_EXIST);
    dpPageFree(page);
    // After all the refusals the document must still save as a file that qpdf accepts.
    Saved();
}

// The placing tables: a 400 x 400 image into a 200 x 100 rectangle, free
// placements in the page area, and the mends (a free placement fits both
// ways; an alignment code nobody names centres).
TEST_F(InsertImageTest, FittingIntoRectanglesAndAreas) {
    // Set before OpenPage, which reads it. At 1100 high the 1224 x 1584 image no longer fills the
    // page, so its vertical centring can be seen.
    mediaBox = "0 0 612 1100";
    ASSERT_NE(OpenPage(), nullptr);
    std::string square = GreyPng("square.png", 400, 400);
    std::string small = GreyPng("small.png", 100, 50);
    std::string large = GreyPng("large.png", 1224, 1584);
    std::string tall = GreyPng("tall.png", 150, 1300);
    // Left 100, bottom 100, right 300, top 200. Fit scales the 400 square by 100 / 400 to 100 x
    // 100 and has 100 units of width left to align in; Crop scales by 200 / 400 to 200 x 200 and
    // stands out 50 above and below.
    DPRect target{200, 100, 100, 300};
    // An area 100 wide and 1000 high. The 150 x 1300 image needs 100 / 150 for the width and 1000
    // / 1300 for the height; the smaller, 0.667, gives 100 x 866.7, centred from 66.7 to 933.3.
    DPRect tallArea{1000, 0, 0, 100};
    struct Case {
        const char* what;
        std::string path;
        uint8_t fit;
        int32_t h, v;
        bool given;
        // Null means the page's area. There the 1224 x 1584 image is halved to 612 x 792 and
        // centred from 154 to 946, while the 100 x 50 one keeps its size and is not enlarged.
        DPRect* area;
        const char* box;
    } cases[] = {
        {"Fit, left", square, DP_FIT_FIT, 'L', 0, true, nullptr, "100.0 100.0 200.0 200.0"},
        {"Fit, right", square, DP_FIT_FIT, 'R', 0, true, nullptr, "200.0 100.0 300.0 200.0"},
        {"Fit, centre", square, DP_FIT_FIT, 'C', 0, true, nullptr, "150.0 100.0 250.0 200.0"},
        {"Fit, centre by 0", square, DP_FIT_FIT, 0, 0, true, nullptr, "150.0 100.0 250.0 200.0"},
        {"Fit, an unknown code centres", square, DP_FIT_FIT, 'X', 0, true, nullptr,
         "150.0 100.0 250.0 200.0"},
        {"Crop", square, DP_FIT_CROP, 0, 0, true, nullptr, "100.0 50.0 300.0 250.0"},
        {"Stretch", square, DP_FIT_STRETCH, 0, 0, true, nullptr, "100.0 100.0 300.0 200.0"},
        {"natural size", square, DP_FIT_NATURAL, 0, 0, true, nullptr, "100.0 100.0 500.0 500.0"},
        {"free, smaller than the page", small, 0, 0, 0, false, nullptr, "256.0 525.0 356.0 575.0"},
        {"free, larger than the page", large, 0, 0, 0, false, nullptr, "0.0 154.0 612.0 946.0"},
        {"free, fits both ways", tall, 0, 0, 0, false, &tallArea, "0.0 66.7 100.0 933.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DPPlaceInfo info{};
        // Set for the free rows too: only targetGiven decides whether the rectangle counts, and
        // their boxes show that it is ignored.
        info.targetRect = &target;
        info.targetGiven = c.given;
        info.fitType = c.fit;
        info.hAlign = c.h;
        info.vAlign = c.v;
        info.area = c.area;
        ASSERT_EQ(Place(info, c.path), 0) << kvnErrorText();
        EXPECT_EQ(Box(info.inserted->bbox), c.box);
        // For Crop as well this is the whole image's box, 50 to 250 high, not the clipped part.
        EXPECT_EQ(Box(changed), c.box);
        DPVisObj* parent = dpVisObjGetParent(info.inserted);
        if (c.fit == DP_FIT_CROP) {
            // Clipped to the rectangle.
            ASSERT_TRUE(dpGroupIsClip(parent));
            // The first child of the clip group is the clipping shape, and its box is the target
            // rectangle; the image's own box stays larger.
            EXPECT_EQ(Box(dpGroupGetFirstChild(parent)->bbox), "100.0 100.0 300.0 200.0");
        } else {
            EXPECT_EQ(parent, nullptr);
        }
    }
    Saved();
    // Each placement undone, the Crop one's clip with it: the page is empty.
    for (size_t i = 0; i < std::size(cases); i++) {
        DPUndoInfo* undone = dpSelectUndo(doc->selection);
        ASSERT_NE(undone, nullptr) << i;
        dpUndoInfoFree(undone);
    }
    DPPage* page = dpDocGetPage(doc, 0);
    // OpenPage was given no content, so once the last step is undone not one object may be left.
    EXPECT_EQ(page->listRoot.next, nullptr);
    dpPageFree(page);
}

// A page with one 2 x 2 RGB image drawn 100 x 50 at (60, 620), inside a form
// moved by (10, 20) when `inForm`; the image dictionary gets `imageExtra`.
std::map<int, std::string> ImageObjects(const std::string& imageExtra) {
    // Object 5 is the image, with 2 x 2 x 3 = 12 sample bytes; 6 is a form that draws it; 7 is a
    // grey image with 4 bytes that serves as its soft mask. The form draws at (50, 600), and the
    // page's shift by (10, 20) brings that to (60, 620), so the direct cases and the form case
    // share one reference box.
    return {{5, PdfBuild::stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 "
                                 "/ColorSpace /DeviceRGB /BitsPerComponent 8 " +
                                     imageExtra,
                                 std::string(12, '\x80'))},
            {6, PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] "
                                 "/Resources << /XObject << /Im1 5 0 R >> >>",
                                 "q 100 0 0 50 50 600 cm /Im1 Do Q")},
            {7, PdfBuild::stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 "
                                 "/ColorSpace /DeviceGray /BitsPerComponent 8",
                                 std::string(4, '\xff'))}};
}

// The walk goes into groups, so an image inside a form is found too. Answers null when the page
// has none.
DPVisObj* FirstImage(DPPage* page) {
    for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o))
        if (o->kind == DP_VIS_IMAGE) return o;
    return nullptr;
}

// Counts images inside groups as well. One is expected both after replacing and after undoing,
// which shows that the old and the new image are never on the page together.
int CountImages(DPPage* page) {
    int n = 0;
    for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o))
        n += o->kind == DP_VIS_IMAGE;
    return n;
}

// Replacing at a reference object: inside a form (flattened first), on a
// page turned by 90 degrees, onto the reference's quad carrying its masks,
// and undone.
TEST_F(InsertImageTest, ReplacingObjects) {
    std::string square = GreyPng("square.png", 400, 400);
    std::string wide = GreyPng("wide.png", 200, 100);
    struct Case {
        const char* what;
        std::string content, extra, imageExtra, path;
        bool quad;
        // The reference box is 100 x 50 from (60, 620). The square fits as 50 x 50, centred on x =
        // 110. On the turned page the 200 x 100 image stands upright, so its 200 must go into the
        // height of 50: the scale is 0.25 and the box 25 x 50.
        const char* box;
        // The reference's box widened by 4 on each side, even where the new image is narrower: the
        // area the old image leaves must be redrawn too.
        const char* changedBox;
        double angle;
    } cases[] = {
        {"inside a form", "q 1 0 0 1 10 20 cm /Fm1 Do Q", "", "", square, false,
         "85.0 620.0 135.0 670.0", "56.0 616.0 164.0 674.0", 0},
        {"turned page", "q 100 0 0 50 60 620 cm /Im1 Do Q", "/Rotate 90", "", wide, false,
         "97.5 620.0 122.5 670.0", "56.0 616.0 164.0 674.0", 90},
        {"onto its quad, colour-key mask", "q 100 0 0 50 60 620 cm /Im1 Do Q", "",
         "/Mask [0 10 0 10 0 10]", wide, true, "60.0 620.0 160.0 670.0", "56.0 616.0 164.0 674.0",
         0},
        {"onto its quad, soft mask", "q 100 0 0 50 60 620 cm /Im1 Do Q", "", "/SMask 7 0 R", wide,
         true, "60.0 620.0 160.0 670.0", "56.0 616.0 164.0 674.0", 0},
        // Both: the soft mask, which wins over the colour key, goes along.
        {"onto its quad, colour-key and soft mask", "q 100 0 0 50 60 620 cm /Im1 Do Q", "",
         "/Mask [0 10 0 10 0 10] /SMask 7 0 R", wide, true, "60.0 620.0 160.0 670.0",
         "56.0 616.0 164.0 674.0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case opens a document of its own, because the mask entries and the page's rotation
        // are part of the file.
        ASSERT_NE(OpenPage(c.content, "/XObject << /Fm1 6 0 R /Im1 5 0 R >>", c.extra,
                           ImageObjects(c.imageExtra)),
                  nullptr);
        DPPage* page = dpDocGetPage(doc, 0);
        ASSERT_EQ(dpPageParse(page), 0);
        DPVisObj* old = FirstImage(page);
        ASSERT_NE(old, nullptr);
        // Makes sure the starting point is right: only the first case has its image inside a form.
        EXPECT_EQ(dpVisObjGetFormGroup(old) != nullptr, c.content.find("Fm1") != std::string::npos);
        DPPlaceInfo info{};
        // No target is given; the rectangle comes from the reference object itself.
        info.refObject = old;
        info.fitType = DP_FIT_FIT;
        info.replaceOntoQuad = info.ownBox = c.quad;
        ASSERT_EQ(Place(info, c.path), 0) << kvnErrorText();
        DPVisObj* now = info.inserted;
        EXPECT_EQ(Box(now->bbox), c.box);
        EXPECT_EQ(Box(changed), c.changedBox);
        EXPECT_NEAR(quadAngle(&now->quad), c.angle, 0.01);
        // The new image belongs to no form, even when the reference did, because the form has been
        // flattened onto the page.
        EXPECT_EQ(dpVisObjGetFormGroup(now), nullptr);
        // The old object leaves the page but is not gone: the undo further down must bring back
        // this same pointer, so it may not be freed while the undo step holds it.
        EXPECT_FALSE(dpPageHasVisObj(page, old));
        EXPECT_EQ(CountImages(page), 1);
        DPDict* d = InsertedDict(info);
        // The bracket picks out the colour-key array; "/SMask 7 0 R" contains "Mask" but no
        // bracket after it.
        if (c.imageExtra.find("Mask [") != std::string::npos) {
            DPObj* mask = dpDictValue(d, "Mask");
            ASSERT_NE(mask, nullptr);
            ASSERT_EQ(mask->type, DP_ARRAY);
            EXPECT_EQ(dpArrayLen(mask->u.array), 6);
            // The second number is the upper end of the first channel's range, 0 to 10.
            EXPECT_EQ(dpArrayGetObj(mask->u.array, 1)->u.i, 10);
        }
        if (c.imageExtra.find("SMask") != std::string::npos) {
            // Read raw to see the reference itself: the new image has to point at the same object
            // 7, not at a copy of the mask.
            DPObj* smask = dpDictRawValue(d, "SMask");
            ASSERT_NE(smask, nullptr);
            EXPECT_EQ(smask->type, DP_REF);
            EXPECT_EQ(dpObjIdNumber(smask->u.id), 7u);
        }
        // Saved while the replacement stands, so qpdf checks that state; the undo comes only
        // afterwards.
        std::string out = Saved();
        // Undone: the old image back in its place, the new one gone.
        DPUndoInfo* undone = dpSelectUndo(doc->selection);
        ASSERT_NE(undone, nullptr);
        dpUndoInfoFree(undone);
        EXPECT_TRUE(dpPageHasVisObj(page, old));
        EXPECT_FALSE(dpPageHasVisObj(page, now));
        EXPECT_EQ(CountImages(page), 1);
        dpPageFree(page);
    }
}

// The PDF route: a TIFF the reader does not carry (16 bits a sample) is
// converted, and its image keeps the converter's dictionary; a PDF file goes
// to the page placer, which puts its page's objects on the page.
TEST_F(InsertImageTest, TiffsThroughAPdfAndPdfFiles) {
    ASSERT_NE(OpenPage(), nullptr);
    DPPlaceInfo info{};
    ASSERT_EQ(Place(info, Gs("tiff48nc", "deep.tif")), 0) << kvnErrorText();
    DPDict* d = InsertedDict(info);
    ASSERT_NE(d, nullptr);
    // Still 16 bits, so the samples were not reduced to 8 on the way through the PDF.
    EXPECT_EQ(dpDictValue(d, "BitsPerComponent")->u.i, 16);
    EXPECT_EQ(dpDictValue(d, "Width")->u.i, 40);
    // The converted PDF stays attached to the document as a source.
    EXPECT_NE(doc->sourceDocs, nullptr);
    // The 40 x 30 image is smaller than the 612 x 792 page, so it keeps its size and is centred:
    // (612 - 40) / 2 = 286 and (792 - 30) / 2 = 381.
    EXPECT_EQ(Box(info.inserted->bbox), "286.0 381.0 326.0 411.0");
    std::string out = Saved();
    EXPECT_NE(procRun({"pdfimages", "-list", out}).out.find("16"), std::string::npos);
    // The file just saved goes back into the same document. For a PDF the answer is in
    // firstPlaced, the start of the placed objects, and the walk runs from there to the end of the
    // page's list.
    DPPlaceInfo pdf{};
    EXPECT_EQ(Place(pdf, out), 0) << kvnErrorText();
    ASSERT_NE(pdf.firstPlaced, nullptr);
    int images = 0;
    for (DPVisObj* o = pdf.firstPlaced; o; o = dpVisObjWalkNext(o)) images += dpVisObjIsImage(o);
    EXPECT_GE(images, 1);
}

// The files a placement makes belong to the document: a JPEG whose source
// is deleted before the save is still embedded byte for byte, and the
// document takes its files with it.
TEST_F(InsertImageTest, FilesBelongToTheDocument) {
    std::string jpg = Cjpeg("gone.jpg", false);
    // Read before the file is deleted, to compare with what comes out of the saved PDF.
    std::string bytes = readTextFile(jpg);
    ASSERT_NE(OpenPage(), nullptr);
    DPPlaceInfo info{};
    ASSERT_EQ(Place(info, jpg), 0);
    DPPlaceInfo alpha{};
    ASSERT_EQ(Place(alpha, Png("alpha.png", 3, 3, 6, [](int x, int, int) { return uint8_t(x); })),
              0);
    // From here on the save can rely only on what the document kept for itself.
    ASSERT_EQ(kvnDeleteFile(jpg.c_str()), 0);
    std::set<std::string> files = TempFiles();
    EXPECT_GE(files.size(), 3u);
    // An entry with an empty path is accepted; one with a path must exist for as long as the
    // document does.
    for (const std::string& f : files) EXPECT_TRUE(kvnFileExists(f.c_str()) || f.empty()) << f;
    std::string out = Saved();
    // With -j pdfimages writes DCT data out as it is instead of decoding it, which is what allows
    // a byte comparison. The JPEG was placed first, hence number 000.
    ASSERT_EQ(procRun({"pdfimages", "-j", out, at("x")}).status, 0);
    EXPECT_EQ(readTextFile(at("x-000.jpg")), bytes);
    // The paths were copied into files beforehand, as the document's list goes with it. Clearing
    // docs and doc leaves the fixture no pointer to the freed document.
    dpDocFree(doc);
    docs.clear();
    doc = nullptr;
    for (const std::string& f : files) EXPECT_FALSE(kvnFileExists(f.c_str())) << f;
}

// The profile of an image read back; other colour spaces answer none, and
// a profile beyond 64 MB answers 28.
TEST_F(InsertImageTest, IccProfileReadBack) {
    std::string tif = Gs("tiff24nc", "p.tif");
    char converted[512] = "";
    KVNDecodedImage* image = kvnTIFFFileDecompress(tif.c_str(), converted);
    ASSERT_NE(image, nullptr);
    uint32_t length = 0;
    const uint8_t* icc = kvnTIFFImageGetICC(image, &length);
    // Copied with its length, since a profile contains zero bytes, and before the image it was
    // read from is freed.
    std::string profile(reinterpret_cast<const char*>(icc), length);
    dpImageFileFree(image);
    // One byte more than 64 MB once unpacked: 67108864 + 1. Zeros compress to very little, so the
    // limit has to be met by the unpacked size and not by the stream's length in the file.
    std::string big = Deflate(std::string(size_t(64 << 20) + 1, '\0'));
    // Objects 5, 6 and 8 are bare dictionaries with just the entry being read. Object 6 points at
    // a good profile but its array has a third element, so it is the form of the array that gets
    // no answer, not the stream.
    ASSERT_NE(OpenPage("", "", "",
                       {{5, "<< /ColorSpace /DeviceRGB >>"},
                        {6, "<< /ColorSpace [/ICCBased 7 0 R /Extra] >>"},
                        {7, PdfBuild::stream("/N 3 /Filter /FlateDecode", Deflate(profile))},
                        {8, "<< /ColorSpace [/ICCBased 9 0 R] >>"},
                        {9, PdfBuild::stream("/N 3 /Filter /FlateDecode", big)}}),
              nullptr);
    DPPlaceInfo info{};
    ASSERT_EQ(Place(info, tif), 0);
    int64_t size = 0;
    uint8_t* read = dpImageDictGetIccStream(doc, InsertedDict(info), &size);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(read), size_t(size)), profile);
    // The buffer belongs to the caller and is released with free.
    free(read);
    for (int n : {5, 6}) EXPECT_EQ(dpImageDictGetIccStream(doc, Get(n)->u.dict, &size), nullptr);
    kvnErrorClear();  // the big profile's answer alone
    EXPECT_EQ(dpImageDictGetIccStream(doc, Get(8)->u.dict, &size), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_LIMIT);
}

// Named groups: Select groups with private properties, at the top level
// and inside Clip groups.
TEST_F(InsertImageTest, NamedGroups) {
    ASSERT_NE(OpenPage("20 20 5 5 re f"), nullptr);
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_EQ(dpPageParse(page), 0);
    // Starts at -1 so that the check for 0 proves the count is written even when the answer is
    // null.
    int32_t count = -1;
    EXPECT_EQ(dpPageGetNamedGroups(page, &count), nullptr);
    EXPECT_EQ(count, 0);
    // A named Select group at the top level, one inside a Clip group, one
    // without properties, and one inside a named group (not entered).
    auto rect = [&](float x) {
        DPVisObj* o = dpVisObjCreate(page->objectArena, DP_VIS_PATH, nullptr);
        o->bbox = DPRect{x + 5, x, x, x + 5};
        return o;
    };
    // Wraps the child in a Select group. The name goes into a dictionary set directly on the
    // group; without a name no dictionary is made, and such a group must not be listed.
    auto select = [&](DPVisObj* child, const char* name) {
        DPVisObj* g = dpGroupCreate(page, DP_GROUP_SELECT, child, nullptr);
        if (name) {
            DPDict* d = dpDictCreate(doc);
            dpDictPutString(d, "VanduName", name);
            dpVisObjAsGroup(g)->dict = d;
        }
        return g;
    };
    // The group "inner" sits inside "a"; as the search does not enter a named group, only "a" may
    // turn up.
    dpVisListInsertAfter(page, page->listTail, select(select(rect(1), "inner"), "a"));
    dpVisListInsertAfter(page, page->listTail, select(rect(2), nullptr));
    DPRect clip{300, 0, 0, 300};
    // The clip group made here is what enters the page's list, with "b" inside it, so finding "b"
    // shows that the search goes into Clip groups.
    dpVisListInsertAfter(page, page->listTail,
                         dpVisObjClipToRect(page, select(rect(3), "b"), &clip));
    KVNBuff* groups = dpPageGetNamedGroups(page, &count);
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(count, 2);
    // The buffer holds pointers to the groups, not copies, so it is read while the page is still
    // held.
    auto** items = static_cast<DPVisObj**>(kvnBufferGetData(groups));
    char name[16];
    std::string names;
    // The small buffer is used again for each group; the text is appended before the next call
    // overwrites it. "ab" also fixes the order as that of the page.
    for (int i = 0; i < count; i++) names += dpGroupGetName(items[i], name, sizeof name);
    EXPECT_EQ(names, "ab");
    kvnBufferFree(groups);
    dpPageFree(page);
}

// A page made from an image: the image fitted into the crop box, and the
// crop box become the image's box.
TEST_F(InsertImageTest, PageFromAnImage) {
    DPDOC* made = dpDocNew();
    ASSERT_NE(made, nullptr);
    docs.push_back(made);
    // Saved works on doc, so a document made without OpenPage has to be set here by hand.
    doc = made;
    ASSERT_EQ(dpDocAppendNewPages(made, 1, 612, 792), 0);
    ASSERT_EQ(dpDocSetPageFromImage(made, GreyPng("a4.png", 1240, 1754).c_str()), 0)
        << kvnErrorText();
    DPPage* page = dpDocGetPage(made, 0);
    DPRect crop{};
    dpPageGetCropBox(page, &crop);
    // The scale is the smaller of 612 / 1240 and 792 / 1754, that is 0.4515: the height fills 792
    // and the width becomes 559.9. Centred, that leaves 26.0 on each side, so the box runs from
    // 26.0 to 586.0.
    EXPECT_EQ(Box(crop), "26.0 0.0 586.0 792.0");
    dpPageFree(page);
    std::string out = Saved();
    // The same left edge must also be found in the written file, not just in the page held in
    // memory.
    EXPECT_NE(pdfInfo(out, {"-box"}).out.find("26.0"), std::string::npos);
}

}  // namespace
